// The stand-in host's data-set services: registration, open and read,
// descriptors, value getters, the number formatters and failures.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "frame/data_set.h"
#include "frame/host_slots.h"
#include "platform/host/data_sets.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

using standin::TestValue;
using standin::TestVariable;

// Each test gets WORK.CLASS, two observations whose values are all given as text. AGE is numeric
// with a format width of 5 and the kVariableNotWritten flag, as the descriptor checks below
// expect.
class DataSetServicesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    standin::TestDataSet set;
    set.library = "WORK";
    set.member = "CLASS";
    // The third field is false for NAME and true for the numeric AGE.
    TestVariable name{"NAME", "Name", false, 8};
    TestVariable age{"AGE", "", true, 8};
    age.formatWidth = 5;
    age.flags = kVariableNotWritten;
    set.variables = {name, age};
    set.observations = {{TestValue::Text("Al"), TestValue::Text("42.0")},
                        {TestValue::Text("Bea"), TestValue::Text("7.5")}};
    standin::RegisterDataSet(host(), set);
  }

  // Options are parsed into the request first. The library is then written padded with blanks to
  // eight bytes, and the member with an explicit length, replacing whatever the parse left in
  // those fields.
  DataSetHandle* Open(const char* options = nullptr) {
    DataSetOpenRequest request{};
    if (options != nullptr) {
      EXPECT_EQ(kqDataSetNameParse(1, options, &request, 1), kStatusOk);
    }
    std::memcpy(request.library, "WORK    ", 8);
    request.member.length = 5;
    std::memcpy(request.member.name, "CLASS", 5);
    DataSetHandle* handle = nullptr;
    EXPECT_EQ(kqDataSetOpen(&handle, &request), kStatusOk);
    return handle;
  }
};

TEST_F(DataSetServicesTest, OpensDescribesReadsAndCloses) {
  DataSetHandle* handle = Open("OBS=1");
  ASSERT_NE(handle, nullptr);
  int32_t count = 0;
  ASSERT_EQ(kqDataSetVariableCount(handle, &count), kStatusOk);
  EXPECT_EQ(count, 2);
  VariableDescriptor* d = nullptr;
  ASSERT_EQ(kqVariableInfoGet(handle, 2, &d), kStatusOk);
  EXPECT_EQ(std::string(d->name, d->nameLength), "AGE");
  EXPECT_EQ(d->labelLength, 0);
  EXPECT_EQ(d->type, kVariableNumeric);
  EXPECT_EQ(d->formatWidth, 5);
  EXPECT_NE(d->hasFormat, 0);
  EXPECT_EQ(d->flags, kVariableNotWritten);
  char buffer[8];
  // Text cannot be fetched before any read; the host answers bad call.
  EXPECT_EQ(kqVariableTextGet(handle, 1, 4, buffer), standin::kStatusDataSetBadCall);  // nothing read yet
  // The record starts null; a successful read fills it.
  DataSetReadCursor cursor{handle, kDataSetReadFlags, kDataSetReadKind, nullptr};
  ASSERT_EQ(handle->ops->read(&cursor), kStatusOk);
  EXPECT_NE(cursor.record, nullptr);
  ASSERT_EQ(kqVariableTextGet(handle, 1, 4, buffer), kStatusOk);
  // The stored "Al" comes back padded with blanks to the four bytes asked for.
  EXPECT_EQ(std::string(buffer, 4), "Al  ");
  ASSERT_EQ(kqVariableFormattedGet(handle, 2, 5, buffer), kStatusOk);
  EXPECT_EQ(std::string(buffer, 5), "42.0 ");
  // OBS=1 makes the second read the end.
  EXPECT_EQ(handle->ops->read(&cursor), kStatusEndOfData);  // OBS=1
  // The check passes the end status straight through.
  EXPECT_EQ(HostFamily48Slot39(&cursor, kStatusEndOfData, 1), kStatusEndOfData);
  // The data set counts as open until kqDataSetClose is called.
  EXPECT_EQ(standin::OpenDataSets(host()), 1);
  EXPECT_EQ(kqDataSetClose(handle, 0), kStatusOk);
  EXPECT_EQ(standin::OpenDataSets(host()), 0);
}

// Each value goes through three formatters. kqDoubleFormat gives the whole part and returns its
// length; -0.5 keeps its sign as "-0". kqIntegerFormat gives at most 32 fraction digits and
// reports their count. Best12 gives a 12-wide field, so 123456789012 becomes "1.234568E+11".
TEST_F(DataSetServicesTest, NumberFormatters) {
  struct Case {
    double value;
    const char* whole;
    const char* fraction;
    const char* best;
  };
  const Case cases[] = {
      {42, "42", "", "42"},           {42.5, "42", "5", "42.5"},
      {-3.25, "-3", "25", "-3.25"},   {-0.5, "-0", "5", "-0.5"},
      {0.1, "0", "1", "0.1"},         {123456789012.0, "123456789012", "", "1.234568E+11"},
      {1e15, "1000000000000000", "", "1E+15"},
      // 36 fraction digits, cut to the limit of 32.
      {1.2345678901234567e-20, "0", "00000000000000000001234567890123", "1.234568E-20"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    char buffer[400];
    int32_t n = kqDoubleFormat(c.value, buffer);
    EXPECT_EQ(std::string(buffer, n), c.whole);
    int32_t digits = -1;
    ASSERT_EQ(kqIntegerFormat(c.value, 32, &digits, buffer), kStatusOk);
    EXPECT_EQ(std::string(buffer, digits), c.fraction);
    NumberFormatRequest request{};
    request.kind = kNumberFormatBest12;
    request.value = c.value;
    request.buffer = buffer;
    ASSERT_EQ(HostFamily39Slot185(&request), kStatusOk);
    ASSERT_EQ(request.width, 12);
    std::string text(request.text, request.width);
    // The best text is right-aligned, so the leading blanks are stripped before comparing.
    EXPECT_EQ(text.substr(text.find_first_not_of(' ')), c.best);
  }
}

TEST_F(DataSetServicesTest, FailuresAndReports) {
  DataSetOpenRequest request{};
  // An unknown option fails the parse, and the unfilled request then names no registered data set.
  EXPECT_EQ(kqDataSetNameParse(1, "WHERE=(x)", &request, 1), standin::kStatusDataSetOptionUnknown);
  DataSetHandle* handle = nullptr;
  EXPECT_EQ(kqDataSetOpen(&handle, &request), standin::kStatusDataSetNotFound);
  // Only the second call fails: the calls before and after it succeed, and all three are counted.
  standin::FailDataSetOp(host(), "kqDataSetVariableCount", 0x80FF0042u, 2);
  handle = Open();
  int32_t count = 0;
  EXPECT_EQ(kqDataSetVariableCount(handle, &count), kStatusOk);
  EXPECT_EQ(kqDataSetVariableCount(handle, &count), 0x80FF0042u);
  EXPECT_EQ(kqDataSetVariableCount(handle, &count), kStatusOk);
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetVariableCount"), 3);
  // A data set left open is a report when the host finishes.
  std::vector<std::string> reports = host().Finish();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("WORK.CLASS"), std::string::npos);
}

}  // namespace
}  // namespace zor::testing
