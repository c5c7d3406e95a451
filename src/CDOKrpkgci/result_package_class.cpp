// The class data of ResultPackage.
#include "src/CDOKrpkgci/result_package_class.h"

#include "frame/class_data_fill.h"

namespace zor {

namespace rp = result_package_methods;

int ResultPackageClassDataInit(ClassData* cd) {
  static constexpr const ComGuid* kIds[3] = {&kResultPackageInterface1Id, &kResultPackageInterface2Id,
                                             &kResultPackageInterface3Id};
  rp::StoreImplementations(ResultPackageImplementations(), ResultPackageFrame::Implementations(cd));
  return ClassDataFill<ResultPackageFrame, rp::Table, ResultPackageClass>(cd, kIds);
}

}  // namespace zor
