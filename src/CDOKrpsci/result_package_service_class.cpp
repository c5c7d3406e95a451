// The class data of ResultPackageService.
#include "src/CDOKrpsci/result_package_service_class.h"

#include "frame/class_data_fill.h"

namespace zor {

namespace ps = result_package_service_methods;

int ResultPackageServiceClassDataInit(ClassData* cd) {
  // The implementation slots at offset 0x110 are filled from ResultPackageServiceImplementations
  // before ClassDataFill writes the rest; its result of 0 or 2 is returned unchanged.
  ps::StoreImplementations(ResultPackageServiceImplementations(), ResultPackageServiceFrame::Implementations(cd));
  return ClassDataFill<ResultPackageServiceFrame, ps::Table, ResultPackageServiceClass>(cd);
}

}  // namespace zor
