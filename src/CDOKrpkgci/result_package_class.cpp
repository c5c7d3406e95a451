// The class data of ResultPackage.
#include "src/CDOKrpkgci/result_package_class.h"

#include "frame/class_data_fill.h"

namespace zor {

namespace rp = result_package_methods;

int ResultPackageClassDataInit(ClassData* cd) {
  // The implementations are copied into the class data at offset 0x140 before ClassDataFill fills
  // the rest; its result of 0 or 2 passes straight back.
  rp::StoreImplementations(ResultPackageImplementations(), ResultPackageFrame::Implementations(cd));
  return ClassDataFill<ResultPackageFrame, rp::Table, ResultPackageClass>(cd);
}

}  // namespace zor
