// NameValuePairsToArray: (name, value) rows of new and kept lists.
#include <string>
#include <vector>

#include "package/name_value.h"
#include "platform/host/values.h"
#include "tests/package_records/nv_test_support.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using testing::ParseText;
using testing::ShowList;
using Rows = std::vector<std::vector<std::string>>;

// Fixture: ToArray wraps NameValuePairsToArray with the host allocator and a TestCallContext,
// whose bracket and error counters the tests then read.
class PairsToArrayTest : public testing::HostTest {
 protected:
  HostAllocator* allocator() { return host().hostAllocator().get(); }
  StatusCode ToArray(NameValueNode** list, const char* text, uint32_t flags, ValueArray** out) {
    // A null text is passed with length 0, so a kept-list case adds no new pairs.
    int32_t length = text != nullptr ? static_cast<int32_t>(std::string(text).size()) : 0;
    return NameValuePairsToArray(list, text, &length, flags, allocator(), out, context);
  }
  // Rows of the array, which is then destroyed.
  Rows TakeRows(ValueArray* array) {
    Rows rows = standin::ValueArrayRows(array);
    EXPECT_EQ(array->columns, 2u);
    // The array is destroyed through the context here, so no test has to free it after reading its
    // rows.
    context.DestroyArray(array);
    return rows;
  }
  standin::TestCallContext context;
};

TEST_F(PairsToArrayTest, RowsOfANewList) {
  NameValueNode* list = nullptr;
  ValueArray* array = nullptr;
  ASSERT_EQ(ToArray(&list, "A=1 B=(x,y) C D='q r'", kNvAppendRows, &array), kStatusOk);
  // A list value gives one row per element, with the name only on the first: B=(x,y) yields {B,x}
  // and {"",y}. A bare name gets an empty value column, and the quotes of 'q r' are dropped from
  // the row.
  EXPECT_EQ(TakeRows(array), (Rows{{"A", "1"}, {"B", "x"}, {"", "y"}, {"C", ""}, {"D", "q r"}}));
  // The new list is kept.
  EXPECT_EQ(ShowList(list), "A=1;B=L(x|y);C;D='q r'");
  // Every value call ran inside the bracket.
  EXPECT_EQ(context.bracketBegins(), 1 + 9);
  // Begins and ends must pair up, so no bracket is left open after the conversion.
  EXPECT_EQ(context.bracketEnds(), context.bracketBegins());
  EXPECT_EQ(standin::ValueCallsOutsideBracket(host()), 0);
  NameValueListFree(list, allocator());
}

TEST_F(PairsToArrayTest, RowsOfTheKeptListWithoutText) {
  NameValueNode* list = nullptr;
  ASSERT_EQ(ParseText(hostObject(), &list, "K=(1,2) L", 0, allocator()), kStatusOk);
  ValueArray* array = nullptr;
  // With no text and kNvWithExisting, the rows come from the list already parsed, K=(1,2) L.
  ASSERT_EQ(ToArray(&list, nullptr, kNvAppendRows | kNvWithExisting, &array), kStatusOk);
  EXPECT_EQ(TakeRows(array), (Rows{{"K", "1"}, {"", "2"}, {"L", ""}}));
  EXPECT_EQ(ShowList(list), "K=L(1|2);L");
  NameValueListFree(list, allocator());
}

TEST_F(PairsToArrayTest, BlocksFollowTheOrderFlags) {
  struct Case {
    uint32_t flags;
    Rows rows;
    const char* list;
  } cases[] = {
      {kNvAppendRows | kNvWithExisting, {{"K", "1"}, {"A", "2"}, {"B", "3"}}, "K=1;A=2;B=3"},
      {kNvPrepend | kNvWithExisting, {{"B", "3"}, {"A", "2"}, {"K", "1"}}, "B=3;A=2;K=1"},
      {kNvAppendRows, {{"A", "2"}, {"B", "3"}}, "K=1;A=2;B=3"},
  };
  // With kNvWithExisting the rows cover the kept K=1 as well as A and B, and kNvPrepend reverses
  // both the rows and the list to B=3;A=2;K=1. Without kNvWithExisting only A and B become rows,
  // though the list still gains them after K.
  for (const auto& c : cases) {
    NameValueNode* list = nullptr;
    ASSERT_EQ(ParseText(hostObject(), &list, "K=1", 0, allocator()), kStatusOk);
    ValueArray* array = nullptr;
    ASSERT_EQ(ToArray(&list, "A=2 B=3", c.flags, &array), kStatusOk);
    EXPECT_EQ(TakeRows(array), c.rows) << std::hex << c.flags;
    EXPECT_EQ(ShowList(list), c.list) << std::hex << c.flags;
    NameValueListFree(list, allocator());
  }
}

TEST_F(PairsToArrayTest, WithoutAnArrayOnlyLinks) {
  NameValueNode* list = nullptr;
  // A null out-array makes the call only link the parsed nodes into the list, so no bracket is
  // opened.
  ASSERT_EQ(ToArray(&list, "A=1", kNvAppendRows, nullptr), kStatusOk);
  EXPECT_EQ(ShowList(list), "A=1");
  EXPECT_EQ(context.bracketBegins(), 0);
  NameValueListFree(list, allocator());
}

TEST_F(PairsToArrayTest, AParseFailureGoesThroughTheErrorSetter) {
  NameValueNode* list = nullptr;
  ValueArray* array = nullptr;
  // The empty list () fails to parse. The status goes once through the context's error setter, and
  // neither an array nor list nodes are left behind.
  EXPECT_EQ(ToArray(&list, "A=()", kNvAppendRows, &array), kNvEmptyList);
  EXPECT_EQ(context.get()->status, kNvEmptyList);
  EXPECT_EQ(context.errorSetCalls(), 1);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(list, nullptr);
}

TEST_F(PairsToArrayTest, AFailingValueLeavesNothing) {
  NameValueNode* list = nullptr;
  ASSERT_EQ(ParseText(hostObject(), &list, "K=1", 0, allocator()), kStatusOk);
  // The array itself, then each string in turn.
  for (int failAt = 0; failAt < 8; ++failAt) {
    int calls = 0;
    // The predicate fails the call whose zero-based index equals failAt: the array first, then
    // each string. Each turn of the loop therefore fails one point later.
    standin::SetValueFailure(host(), [&](int64_t) { return calls++ == failAt; });
    ValueArray* array = nullptr;
    // Every failure must give kStatusNoMemory and no array, and must leave the kept list at K=1
    // with no A or B linked.
    EXPECT_EQ(ToArray(&list, "A=2 B=(3,4)", kNvAppendRows | kNvWithExisting, &array), kStatusNoMemory) << failAt;
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(ShowList(list), "K=1");
  }
  // Cleared so that later value calls succeed again.
  standin::SetValueFailure(host(), nullptr);
  NameValueListFree(list, allocator());
}

}  // namespace
}  // namespace zor
