#include "src/CDOKrehci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrehci/html_entry_class.h"

namespace zor {

// pubhtml's InterfaceMap: the two HTML entry interfaces in order, then the
// error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&html_entry_com::Interface1::kIid, html_entry_com::Interface1::kFunctions},
    {&html_entry_com::Interface2::kIid, html_entry_com::Interface2::kFunctions},
    {&kSupportErrorInfoInterfaceId, html_entry_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

void HtmlEntryClass::InstallInterfaceMap(ClassObject* classObject) { zor::InstallInterfaceMap(classObject); }

}  // namespace zor
