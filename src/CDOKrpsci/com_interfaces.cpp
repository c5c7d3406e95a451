#include "src/CDOKrpsci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrpsci/result_package_service_class.h"

namespace zor {
namespace result_package_service_com {

HRESULT InterfaceSupportsErrorInfo(void*, const ComGuid* iid) {
  return iid != nullptr && GuidEqual(*iid, kResultPackageServiceInterfaceId) ? kS_OK : kS_FALSE;
}

void* const kSupportErrorInfoTable[4] = {
    reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::QueryInterface),
    reinterpret_cast<void*>(&ComAddRef),
    reinterpret_cast<void*>(&ComInterfaceMembers<kSupportErrorInfoInterfaceId>::Release),
    reinterpret_cast<void*>(&InterfaceSupportsErrorInfo),
};

}  // namespace result_package_service_com

// pubsvc's InterfaceMap: the service interface, then the error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&kResultPackageServiceInterfaceId, result_package_service_com::Interface::kFunctions},
    {&kSupportErrorInfoInterfaceId, result_package_service_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

void ResultPackageServiceClass::InstallInterfaceMap(ClassObject* classObject) {
  zor::InstallInterfaceMap(classObject);
}

}  // namespace zor
