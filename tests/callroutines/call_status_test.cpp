// The caller's status record, its environment record and the start-up
// option its random-number stream is seeded from.
#include <cstring>
#include <string>

#include "callroutines/call_status.h"
#include "platform/host/options.h"
#include "random/rng_stream.h"
#include "tests/callroutines/routine_fixture.h"

namespace zor::testing {
namespace {

class CallStatusTest : public RoutineTest {};

TEST(NumericStatusTest, DecimalFormOfStatuses) {
  struct Case {
    StatusCode status;
    int32_t numeric;
  } cases[] = {
      {0x80149805u, 6590005}, {0x80149806u, 6590006}, {0x80149839u, 6590057}, {0x0014982Du, -6590045},
      {0x00149979u, -6590377}, {0x00000801u, -1},     {0x80000801u, 10001},   {0x40000000u, 0},
      {0x00000000u, 0},        {0x7FC00000u, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(NumericStatus(c.status), c.numeric) << std::hex << c.status;
}

TEST_F(CallStatusTest, StatusRecordKeepsTextAndNumber) {
  standin::SetStatusText(host(), 0x80149839u, "ERROR: too many property names.");
  SetCallStatus(caller(), 0x80149839u);
  CallStatusRecord* record = Environment()->status;
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->numericStatus, 6590057);
  EXPECT_EQ(std::string(record->text, static_cast<size_t>(record->textLength)), "ERROR: too many property names.");

  // A status without bits under the mask records 0, with its text.
  standin::SetStatusText(host(), 0x40000000u, "NOTE: nothing.");
  SetCallStatus(caller(), 0x40000000u);
  EXPECT_EQ(record->numericStatus, 0);
  EXPECT_EQ(record->textLength, 14);

  // Success: 0 and length 0; the old bytes stay.
  SetCallStatus(caller(), 0);
  EXPECT_EQ(record->numericStatus, 0);
  EXPECT_EQ(record->textLength, 0);
  EXPECT_EQ(std::memcmp(record->text, "NOTE: nothing.", 14), 0);

  // The host writes at most 512 bytes.
  standin::SetStatusText(host(), 0x80149806u, std::string(700, 'x'));
  SetCallStatus(caller(), 0x80149806u);
  EXPECT_EQ(record->textLength, 512);
  EXPECT_EQ(Environment()->status, record);  // made once
}

TEST_F(CallStatusTest, EnvironmentIsMadeOnceAndFilled) {
  standin::SetSlot194Field(host(), "AB      ");
  Args args = {RoutineArgument::Number(1), RoutineArgument::NumberVariable()};
  ASSERT_EQ(Call("PACKAGE_END", args), 0u);
  CallerEnvironmentRecord* environment = Environment();
  ASSERT_NE(environment, nullptr);
  ASSERT_EQ(Call("PACKAGE_END", args), 0u);
  EXPECT_EQ(Environment(), environment);
  // The caller's allocator holds the record, the status record and the two tables.
  EXPECT_EQ(standin::CallerAllocator(host(), caller()).liveBlocks(), 4u);

  uint64_t markerBits;
  std::memcpy(&markerBits, &environment->marker, sizeof markerBits);
  EXPECT_EQ(markerBits, 0xC00921FB54442D18u);
  EXPECT_EQ(environment->zero4, 0u);
  EXPECT_NE(environment->stream, nullptr);
  EXPECT_EQ(environment->yearCutoff, 1940);
  EXPECT_EQ(std::string(environment->field72, 8), "AB      ");
  EXPECT_EQ(environment->field72Length, 2);
  ASSERT_NE(environment->hostBuffer, nullptr);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(environment->hostBuffer[i], 0);

  const std::string marked = " .<(+&!$*);^-/,%|";
  ASSERT_NE(environment->specialCharacters, nullptr);
  int count = 0;
  for (int c = 0; c < 256; ++c) {
    bool expected = c != 0 && marked.find(static_cast<char>(c)) != std::string::npos;
    EXPECT_EQ(environment->specialCharacters[c], expected ? 1 : 0) << c;
    count += environment->specialCharacters[c];
  }
  EXPECT_EQ(count, 17);
}

TEST_F(CallStatusTest, EnvironmentWithoutStreamStaysPartialAndTheCallSucceeds) {
  host().taskAllocator().SetFailure([](int64_t size, uint32_t) { return size == 3512; });
  Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text("d"), RoutineArgument::Text(""),
               RoutineArgument::NumberVariable()};
  ASSERT_EQ(Call("PACKAGE_BEGIN", args), 0u);
  EXPECT_EQ(args[3].number, 0.0);
  CallerEnvironmentRecord* environment = Environment();
  ASSERT_NE(environment, nullptr);
  EXPECT_EQ(environment->stream, nullptr);
  EXPECT_EQ(environment->specialCharacters, nullptr);  // filling stopped there
  ASSERT_NE(environment->status, nullptr);
  EXPECT_EQ(environment->status->numericStatus, 0);
  Args end = {RoutineArgument::Number(1), RoutineArgument::NumberVariable()};
  ASSERT_EQ(Call("PACKAGE_END", end), 0u);
  EXPECT_EQ(end[1].number, 0.0);
}

TEST_F(CallStatusTest, FailingYearCutoffLeavesAPartialRecord) {
  standin::SetOption(host(), "YEARCUTOFF", 1900, 0x80FF0666u);
  Args args = {RoutineArgument::Number(1), RoutineArgument::NumberVariable()};
  ASSERT_EQ(Call("PACKAGE_END", args), 0u);
  EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(args[1].number)), 0x80149806u);
  CallerEnvironmentRecord* environment = Environment();
  ASSERT_NE(environment, nullptr);
  EXPECT_NE(environment->stream, nullptr);
  EXPECT_EQ(environment->yearCutoff, 0);
  EXPECT_EQ(environment->field72Length, 0);
  EXPECT_EQ(environment->specialCharacters, nullptr);
  EXPECT_EQ(RecordedStatus(), 6590006);
}

using CallStatusDeathTest = CallStatusTest;
TEST_F(CallStatusDeathTest, NoEnvironmentOrStatusRecordStopsTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int64_t failing : {224, 1048}) {
    EXPECT_EXIT(
        {
          standin::CallerAllocator(host(), caller()).SetFailure([failing](int64_t size, uint32_t) {
            return size == failing;
          });
          SetCallStatus(caller(), 0);
        },
        ::testing::ExitedWithCode(standin::kAbortExitCode), "host abort: code 1016")
        << failing;
  }
}

// Start-up option words for the name -rngseed.
TEST_F(CallStatusTest, StartupOptionWords) {
  struct Case {
    const char* text;
    int32_t value;
    bool minusSkipped;
  } cases[] = {
      {"RNGSEED=12345", 12345, false},
      {"-x rngseed", 1, false},
      {"", 0, false},
      {"-NOECHO -SIZE=4", 0, false},
      {"-x RNGSEED=77", 77, false},
      {"-RNGSEED=77", 0, false},
      {"-RNGSEED=77", 77, true},
      {"RNGS*=5", 5, false},
      {"RNGSEEDX=5", 0, false},
      {"RNGSEED_=5", 0, false},
      {"RNGSEED=3 RNGSEED=9", 9, false},
      {"RNGSEED=3 OTHER=4", 3, false},
      {"RNGSEED=-6", -6, false},
      {"RNGSEED=", 1, false},
      {"RNGSEE", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    standin::SetStartupOptionText(host(), c.text);
    standin::SetCharacterClass(host(), '-', c.minusSkipped ? 0x08 : 0);
    EXPECT_EQ(StartupOptionValue("-rngseed"), c.value);
  }
  EXPECT_EQ(standin::LastStartupOptionSession(host()), host().primaryTask()->session);
}

TEST_F(CallStatusTest, StartupOptionSlotsRunInOrderOnlyForAValue) {
  standin::SetStartupOptionText(host(), "NORNG");
  EXPECT_EQ(StartupOptionValue("-rngseed"), 0);
  EXPECT_TRUE(standin::StartupSlotCalls(host()).empty());
  standin::SetStartupOptionText(host(), "RNGSEED=2");
  EXPECT_EQ(StartupOptionValue("-rngseed"), 2);
  EXPECT_EQ(standin::StartupSlotCalls(host()), (std::vector<std::string>{"108(0,-1)", "138(0,28,1)", "108(0,0)"}));
  standin::SetStartupOptionTextStatus(host(), 0x80FF0999u);
  EXPECT_EQ(StartupOptionValue("-rngseed"), 0);
}

TEST_F(CallStatusTest, CallerStreamIsSeededFromTheStartupOption) {
  standin::SetStartupOptionText(host(), "-echo RNGSEED=12345");
  SetCallStatus(caller(), 0);
  RngStream* stream = Environment()->stream;
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->seed, 12345u);
  EXPECT_EQ(stream->key, 0u);
  RngStream* reference = CreateRngStream(12345, 0);
  ASSERT_NE(reference, nullptr);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(stream->uniform(stream->state), reference->uniform(reference->state));
  HostFree(hostObject()->taskAllocator, reference, 3512);
}

}  // namespace
}  // namespace zor::testing
