// The class data of ResultPackageHTMLEntry.
#include "src/CDOKrehci/html_entry_class.h"

#include "frame/class_data_fill.h"

namespace zor {

namespace he = html_entry_methods;

int HtmlEntryClassDataInit(ClassData* cd) {
  // Each method's implementation goes into the class data's slots at offset 0x128 first;
  // ClassDataFill's result (0 or 2) is returned unchanged.
  he::StoreImplementations(HtmlEntryImplementations(), HtmlEntryFrame::Implementations(cd));
  return ClassDataFill<HtmlEntryFrame, he::Table, HtmlEntryClass>(cd);
}

}  // namespace zor
