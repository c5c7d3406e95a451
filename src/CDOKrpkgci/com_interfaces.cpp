/*
 * Defines pubobj's InterfaceMap, in which each of the three ResultPackage interfaces sits at its
 * position in kInterfaceIds (0 to 2), the error-info interface follows at 3, and a null pair ends
 * the map.
 */
#include "src/CDOKrpkgci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrpkgci/result_package_class.h"

namespace zor {

// pubobj's InterfaceMap: the three ResultPackage interfaces in order, then
// the error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&result_package_com::Interface1::kIid, result_package_com::Interface1::kFunctions},
    {&result_package_com::Interface2::kIid, result_package_com::Interface2::kFunctions},
    {&result_package_com::Interface3::kIid, result_package_com::Interface3::kFunctions},
    {&kSupportErrorInfoInterfaceId, result_package_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

// The call is qualified because the unqualified name would find this static member first and call
// itself.
void ResultPackageClass::InstallInterfaceMap(ClassObject* classObject) { zor::InstallInterfaceMap(classObject); }

}  // namespace zor
