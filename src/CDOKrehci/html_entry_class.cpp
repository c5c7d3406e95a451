// The class data of ResultPackageHTMLEntry.
#include "src/CDOKrehci/html_entry_class.h"

#include "frame/class_data_fill.h"

namespace zor {

namespace he = html_entry_methods;

int HtmlEntryClassDataInit(ClassData* cd) {
  static constexpr const ComGuid* kIds[2] = {&kResultPackageHTMLEntryInterface1Id,
                                             &kResultPackageHTMLEntryInterface2Id};
  he::StoreImplementations(HtmlEntryImplementations(), HtmlEntryFrame::Implementations(cd));
  return ClassDataFill<HtmlEntryFrame, he::Table, HtmlEntryClass>(cd, kIds);
}

}  // namespace zor
