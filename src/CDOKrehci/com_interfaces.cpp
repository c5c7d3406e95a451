#include "src/CDOKrehci/com_interfaces.h"

#include "frame/com_ids.h"
#include "src/CDOKrehci/html_entry_class.h"

namespace zor {
namespace html_entry_com {

HRESULT InterfaceSupportsErrorInfo(void*, const ComGuid* iid) {
  if (iid == nullptr) return kS_FALSE;
  for (const ComGuid* id : {&kResultPackageHTMLEntryInterface1Id, &kResultPackageHTMLEntryInterface2Id}) {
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

}  // namespace html_entry_com

// pubhtml's InterfaceMap: the two HTML entry interfaces in order, then the
// error-info interface.
const InterfaceMapEntry kInterfaceMap[] = {
    {&kResultPackageHTMLEntryInterface1Id, html_entry_com::Interface1::kFunctions},
    {&kResultPackageHTMLEntryInterface2Id, html_entry_com::Interface2::kFunctions},
    {&kSupportErrorInfoInterfaceId, html_entry_com::kSupportErrorInfoTable},
    {nullptr, nullptr},
};

void HtmlEntryClass::InstallInterfaceMap(ClassObject* classObject) { zor::InstallInterfaceMap(classObject); }

}  // namespace zor
