#include "src/CDOKrpkgci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrpkgci/result_package_class.h"

namespace zor {
namespace result_package_com {

HRESULT InterfaceSupportsErrorInfo(void*, const ComGuid* iid) {
  for (const ComGuid* id : {&kResultPackageInterface1Id, &kResultPackageInterface2Id, &kResultPackageInterface3Id}) {
    if (GuidEqual(*iid, *id)) return kS_OK;
  }
  return kS_FALSE;
}

void* const kSupportErrorInfoTable[4] = {
    reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::QueryInterface),
    reinterpret_cast<void*>(&ComAddRef),
    reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::Release),
    reinterpret_cast<void*>(&InterfaceSupportsErrorInfo),
};

}  // namespace result_package_com

// pubobj's InterfaceMap: the three ResultPackage interfaces in order, then
// the error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&kResultPackageInterface1Id, result_package_com::Interface1::kFunctions},
    {&kResultPackageInterface2Id, result_package_com::Interface2::kFunctions},
    {&kResultPackageInterface3Id, result_package_com::Interface3::kFunctions},
    {&kSupportErrorInfoInterfaceId, result_package_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

void ResultPackageClass::InstallInterfaceMap(ClassObject* classObject) { zor::InstallInterfaceMap(classObject); }

}  // namespace zor
