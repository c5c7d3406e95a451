// The status look-up: a value to its row of frame/status.def, as the
// stand-in host, the examples and test failure messages show it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "callroutines/call_status.h"
#include "frame/status.h"
#include "platform/host/status_names.h"
#include "tests/support/status_matchers.h"

namespace zor {
namespace {

using standin::DescribeStatus;

TEST(StatusNamesTest, AValueReadsAsTheNameAndMeaningOfItsRow) {
  EXPECT_EQ(DescribeStatus(0x80149811u),
            "0x80149811 kStatusNoRetrievedPackage (the session has no retrieved package with that id)");
  EXPECT_EQ(DescribeStatus(0), "0x00000000 kStatusOk (success)");
  // The stand-in host's own rows carry their namespace, and each has a
  // value of its own: its value names it alone.
  EXPECT_EQ(standin::StatusName(standin::kStatusModuleNotFound), "standin::kStatusModuleNotFound");
  for (const StatusRow& row : status_table::kRows) {
    if (!row.standIn) continue;
    SCOPED_TRACE(row.name);
    EXPECT_EQ(standin::StatusName(row.value), row.name);
  }
  // A message row is found as a status row is.
  EXPECT_EQ(standin::StatusName(kRngMsgMethodNote), "kRngMsgMethodNote");
}

// A value that several rows share means something else in each subsystem
// that answers it; the value alone does not tell which, so every row is
// named, the first row first.
TEST(StatusNamesTest, AValueSharedBySeveralRowsNamesEveryOne) {
  EXPECT_EQ(DescribeStatus(kStatusUnknownTarget),
            "0x80149808 kStatusUnknownTransport (no transport of that keyword) or "
            "kStatusUnknownTarget (a publish target names no transport)");
  EXPECT_EQ(DescribeStatus(kStatusNoRetrievedPackageOfId),
            "0x80149821 kStatusNoSession (no retrieval session with that id) or "
            "kStatusNoRetrievedPackageOfId (no session holds a retrieved package with that id)");
  EXPECT_EQ(standin::StatusName(kStatusMoreNamesThanValues),
            "kStatusPropertiesNotTwoColumns or kStatusMoreNamesThanValues or kStatusTypeAndNameCountsDiffer");
  // Every ..._ALSO row is named wherever its value is printed.
  for (const StatusRow& row : status_table::kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_THAT(DescribeStatus(row.value), ::testing::HasSubstr(std::string(" ") + row.name + " (" + row.meaning + ")"));
  }
}

// An HRESULT of OLE Automation or of the host's call service has no row of
// status.def; it reads as the name and meaning of its own row, which the
// status page lists. A value neither table has says so.
TEST(StatusNamesTest, AnOleAutomationHResultReadsAsItsNameAndMeaning) {
  EXPECT_EQ(DescribeStatus(0x8002000Eu), "0x8002000E DISP_E_BADPARAMCOUNT (more or fewer arguments than the member takes)");
  for (const standin::OleStatusRow& row : standin::kOleStatusRows) {
    SCOPED_TRACE(row.name);
    const auto value = static_cast<StatusCode>(row.value);
    EXPECT_EQ(FindStatusRow(value), nullptr);
    EXPECT_EQ(standin::StatusName(value), row.name);
    EXPECT_THAT(DescribeStatus(value), ::testing::HasSubstr(std::string(" ") + row.name + " (" + row.meaning + ")"));
  }
  for (StatusCode named : {0x80004005u, 0x80020005u, 0x8002000Eu, 0x80004002u, 0x80020003u, 0x80020006u, 0x8007000Eu,
                           0x80070057u})
    EXPECT_NE(standin::FindOleStatusRow(named), nullptr) << std::hex << named;
  EXPECT_EQ(DescribeStatus(0x80020009u), "0x80020009 (no row of frame/status.def has this value)")
      << "DISP_E_EXCEPTION: nothing answers it";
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
