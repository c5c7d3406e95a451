// The status look-up: a value to its row of frame/status.def, as the
// stand-in host, the examples and test failure messages show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "callroutines/call_status.h"
#include "frame/status.h"
#include "platform/host/status_names.h"
#include "tests/support/status_matchers.h"

namespace zor {
namespace {

using standin::DescribeStatus;

TEST(StatusNamesTest, AValueReadsAsTheNameAndMeaningOfItsFirstRow) {
  EXPECT_EQ(DescribeStatus(0x80149811u),
            "0x80149811 kStatusNoRetrievedPackage (the session has no retrieved package with that id)");
  // A value with several meanings is named by its first row, not by a
  // later ..._ALSO row.
  EXPECT_EQ(DescribeStatus(kStatusUnknownTarget),
            "0x80149808 kStatusUnknownTransport (no transport of that keyword)");
  EXPECT_EQ(DescribeStatus(0), "0x00000000 kStatusOk (success)");
  // The stand-in host's own rows carry their namespace.
  EXPECT_EQ(standin::StatusName(standin::kStatusRoutineUnknown), "standin::kStatusValueNotReadable");
  // A message row is found as a status row is.
  EXPECT_EQ(standin::StatusName(kRngMsgMethodNote), "kRngMsgMethodNote");
}

TEST(StatusNamesTest, BitsOutsideTheCompareMaskDoNotHideTheName) {
  // The host may set bits 22 to 30; the value compares equal under the mask.
  EXPECT_EQ(standin::StatusName(0x80C0080Bu), "kStatusNotThisModulesOption");
  EXPECT_EQ(DescribeStatus(0x80149FFFu), "0x80149FFF (no row of frame/status.def has this value)");
}

TEST(StatusNamesTest, EveryRowIsFoundUnderItsValueAndHasAMeaning) {
  for (const StatusRow& row : status_table::kRows) {
    SCOPED_TRACE(row.name);
    const StatusRow* found = FindStatusRow(row.value);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->value, row.value);
    EXPECT_FALSE(found->otherMeaning) << "a value is named by an ..._ALSO row: " << found->name;
    EXPECT_GT(std::strlen(row.meaning), 0u);
  }
}

TEST(StatusNamesTest, AFailedMatchNamesBothStatuses) {
  ::testing::StringMatchResultListener listener;
  auto matcher = ::testing::SafeMatcherCast<StatusCode>(zor::testing::IsStatus(kStatusNoOpenPackage));
  EXPECT_FALSE(matcher.MatchAndExplain(kStatusNoRetrievedPackage, &listener));
  EXPECT_THAT(listener.str(), ::testing::HasSubstr("kStatusNoRetrievedPackage"));
  EXPECT_THAT(::testing::DescribeMatcher<StatusCode>(zor::testing::IsStatus(kStatusNoOpenPackage)),
              ::testing::HasSubstr("0x80149806 kStatusNoOpenPackage (no open package with that id)"));
  EXPECT_THAT(kStatusNoOpenPackage, zor::testing::IsStatus(kStatusNoOpenPackage));
}

// The numeric form the status page gives: message set x 10000 + message
// number, positive for a failure, negative for a warning.
TEST(StatusNamesTest, NumericStatusOfThePagesExamples) {
  EXPECT_EQ(NumericStatus(0x80149811u), 6590017);
  EXPECT_EQ(NumericStatus(kStatusPartialFailure), -6590054);
  EXPECT_EQ(NumericStatus(kStatusEndOfFile), -1);
  EXPECT_EQ(NumericStatus(0), 0);
}

}  // namespace
}  // namespace zor
