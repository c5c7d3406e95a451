/*
 * Defines pubsvc's InterfaceMap: the single service interface at position 0, the error-info
 * interface after it, and a null pair to end the map.
 */
#include "src/CDOKrpsci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrpsci/result_package_service_class.h"

namespace zor {

// pubsvc's InterfaceMap: the service interface, then the error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&result_package_service_com::Interface::kIid, result_package_service_com::Interface::kFunctions},
    {&kSupportErrorInfoInterfaceId, result_package_service_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

// Qualified, because the unqualified name would find this static member and call itself.
void ResultPackageServiceClass::InstallInterfaceMap(ClassObject* classObject) {
  zor::InstallInterfaceMap(classObject);
}

}  // namespace zor
