// The object face of ResultPackageHTMLEntry: its COM interfaces (the
// InterfaceMap, the error-info answer and the proxies of both interfaces).
#include <gtest/gtest.h>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

// The module's InterfaceMap: the two interfaces in order, then error info;
// error info is supported on the class's own interfaces only.
TEST(HtmlEntryComTest, InterfaceMapAndErrorInfo) {
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[0].iid, kResultPackageHTMLEntryInterface1Id));
  EXPECT_EQ(kInterfaceMap[0].table, html_entry_com::Interface1::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[1].iid, kResultPackageHTMLEntryInterface2Id));
  EXPECT_EQ(kInterfaceMap[1].table, html_entry_com::Interface2::kFunctions);
  ASSERT_TRUE(GuidEqual(*kInterfaceMap[2].iid, kSupportErrorInfoInterfaceId));
  EXPECT_EQ(kInterfaceMap[2].table, html_entry_com::kSupportErrorInfoTable);
  EXPECT_EQ(kInterfaceMap[3].iid, nullptr);

  const struct {
    const ComGuid* iid;
    HRESULT expected;
  } cases[] = {
      {&kResultPackageHTMLEntryInterface1Id, kS_OK},
      {&kResultPackageHTMLEntryInterface2Id, kS_OK},
      {&IID_IDispatch, kS_FALSE},
      {&IID_IUnknown, kS_FALSE},
      {&kSupportErrorInfoInterfaceId, kS_FALSE},
      {&kResultPackageInterface1Id, kS_FALSE},
      {&kResultPackageInterface2Id, kS_FALSE},
      {&kResultPackageInterface3Id, kS_FALSE},
      {&kResultPackageServiceInterfaceId, kS_FALSE},
      {nullptr, kS_FALSE},
  };
  // Through the error-info table's own slot 3, as a client calls it.
  auto supports = reinterpret_cast<ComSupportsErrorInfoFn>(html_entry_com::kSupportErrorInfoTable[3]);
  for (const auto& c : cases) EXPECT_EQ(supports(nullptr, c.iid), c.expected);
}

}  // namespace
}  // namespace zor::testing
