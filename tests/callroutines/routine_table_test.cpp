// The routine table and descriptors, the host's argument check and the
// frame every handler follows.
#include <cmath>
#include <cstring>
#include <limits>

#include "tests/callroutines/routine_fixture.h"

namespace zor::testing {
namespace {

class RoutineTableTest : public RoutineTest {};

// PackageRoutineMain(1) returns the definition table. A maxArguments of 0 does not cap the count
// at zero: HostChecksCountsAndTypes below accepts PACKAGE_BEGIN with 9 arguments.
TEST_F(RoutineTableTest, DefinitionsDescribeTheSevenRoutines) {
  struct Row {
    const char* name;
    uint16_t min, max;
    uint32_t mask;
  };
  const Row expected[] = {
      {"PACKAGE_BEGIN", 4, 0, 0x1AA95},       {"PACKAGE_PUBLISH", 5, 0, 0x2451},
      {"PACKAGE_END", 2, 2, 0x29},            {"PACKAGE_FIRST", 8, 11, 0x3ABB5D69},
      {"PACKAGE_NEXT", 8, 11, 0x3ABB5D69},    {"PACKAGE_TERM", 2, 2, 0x29},
      {"PACKAGE_DESTROY", 2, 2, 0x29},
  };
  // The live-block count taken before and after shows that request type 1 makes exactly one host
  // block. The test frees that block itself at the end, with size 16.
  size_t before = host().hostAllocator().liveBlocks();
  auto* definitions = static_cast<const CallRoutineDefinitions*>(PackageRoutineMain(1));
  ASSERT_NE(definitions, nullptr);
  ASSERT_EQ(definitions->count, 7u);
  for (int i = 0; i < 7; ++i) {
    const RoutineDefinition& row = definitions->table[i];
    SCOPED_TRACE(expected[i].name);
    // The name is copied into a zeroed 24-byte buffer and all 24 bytes are compared, so the
    // padding must be zero. For example, "PACKAGE_END" fills bytes 0 to 10, and bytes 11 to 23
    // must all be 0.
    char name[24] = {};
    std::memcpy(name, expected[i].name, std::strlen(expected[i].name));
    EXPECT_EQ(std::memcmp(row.name, name, sizeof name), 0);  // zero-padded
    EXPECT_EQ(row.minArguments, expected[i].min);
    EXPECT_EQ(row.maxArguments, expected[i].max);
    EXPECT_EQ(row.word28, 0x42u);
    EXPECT_EQ(row.word32, 1u);
    EXPECT_EQ(row.typeMask, expected[i].mask);
  }
  EXPECT_EQ(host().hostAllocator().liveBlocks(), before + 1);
  HostFree(hostObject()->hostAllocator, const_cast<CallRoutineDefinitions*>(definitions), 16);
}

TEST_F(RoutineTableTest, HandlersFollowAZeroWordInTableOrder) {
  // Request type 2 returns pointer words. Word 0 is null, and words 1 to 7 are the handlers, so
  // word i+1 belongs to definitions->table[i].
  auto* words = static_cast<void* const*>(PackageRoutineMain(2));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words[0], nullptr);
  const CallRoutineHandler order[] = {&PACKAGE_BEGIN, &PACKAGE_PUBLISH, &PACKAGE_END,    &PACKAGE_FIRST,
                                      &PACKAGE_NEXT,  &PACKAGE_TERM,    &PACKAGE_DESTROY};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(words[i + 1], reinterpret_cast<void*>(order[i])) << i;
  // The 64 bytes freed are eight pointer words of 8 bytes each: the leading null plus seven
  // handlers.
  HostFree(hostObject()->hostAllocator, const_cast<void**>(words), 64);
}

// Only request types 1 and 2 are answered. Types 0 and 3 return null and leave the live-block
// count unchanged.
TEST_F(RoutineTableTest, OtherRequestTypesGiveNullAndAllocateNothing) {
  size_t before = host().hostAllocator().liveBlocks();
  EXPECT_EQ(PackageRoutineMain(0), nullptr);
  EXPECT_EQ(PackageRoutineMain(3), nullptr);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), before);
}

using RoutineTableDeathTest = RoutineTableTest;
TEST_F(RoutineTableDeathTest, DescriptorWithoutMemoryStopsTheHost) {
  // The threadsafe style runs the death statement in a freshly started child. The failing
  // allocator hook set inside EXPECT_EXIT therefore stops only that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int64_t type : {1, 2}) {
    EXPECT_EXIT(
        {
          host().hostAllocator().SetFailure([](int64_t, uint32_t) { return true; });
          PackageRoutineMain(type);
        },
        ::testing::ExitedWithCode(standin::kAbortExitCode), "host abort: code 1016")
        << type;
  }
}

// The host refuses a call whose count or argument types do not fit the
// definition; the handler does not run then.
TEST_F(RoutineTableTest, HostChecksCountsAndTypes) {
  // num() and txt() make variables, which the host may write to. Number() and Text() make
  // literals, which are refused where the definition asks for a variable, as the id, rc and value
  // cases show.
  auto num = [] { return RoutineArgument::NumberVariable(); };
  auto txt = [] { return RoutineArgument::TextVariable(); };
  struct Case {
    const char* what;
    const char* routine;
    Args args;
    bool accepted;
  };
  std::vector<Case> cases = {
      {"BEGIN with 3", "PACKAGE_BEGIN", {num(), txt(), txt()}, false},
      {"BEGIN with 4", "PACKAGE_BEGIN", {num(), txt(), txt(), num()}, true},
      {"BEGIN with 9", "PACKAGE_BEGIN", {num(), txt(), txt(), num(), txt(), num(), txt(), num(), txt()}, true},
      {"BEGIN id literal", "PACKAGE_BEGIN", {RoutineArgument::Number(1), txt(), txt(), num()}, false},
      {"BEGIN rc literal", "PACKAGE_BEGIN", {num(), txt(), txt(), RoutineArgument::Number(0)}, false},
      {"BEGIN numeric description", "PACKAGE_BEGIN", {num(), num(), txt(), num()}, false},
      {"BEGIN literal texts", "PACKAGE_BEGIN",
       {num(), RoutineArgument::Text("d"), RoutineArgument::Text(""), num()}, true},
      {"END with 1", "PACKAGE_END", {num()}, false},
      {"END with 2", "PACKAGE_END", {RoutineArgument::Number(1), num()}, true},
      {"END with 3", "PACKAGE_END", {num(), num(), num()}, false},
      {"END character id", "PACKAGE_END", {txt(), num()}, false},
      {"TERM with 2", "PACKAGE_TERM", {num(), num()}, true},
      {"DESTROY with 3", "PACKAGE_DESTROY", {num(), num(), num()}, false},
      {"FIRST with 7", "PACKAGE_FIRST", {num(), num(), num(), txt(), num(), txt(), txt()}, false},
      {"FIRST with 8", "PACKAGE_FIRST", {num(), num(), num(), txt(), num(), txt(), txt(), num()}, true},
      {"NEXT with 11", "PACKAGE_NEXT",
       {num(), num(), num(), txt(), num(), txt(), txt(), num(), txt(), num(), txt()}, true},
      {"NEXT with 12", "PACKAGE_NEXT",
       {num(), num(), num(), txt(), num(), txt(), txt(), num(), txt(), num(), txt(), num()}, false},
      {"NEXT value literal", "PACKAGE_NEXT",
       {num(), num(), num(), txt(), num(), txt(), txt(), num(), txt(), RoutineArgument::Number(1)}, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Counting handler runs around each call shows that a refused call never reaches the handler,
    // and an accepted one reaches it exactly once.
    int before = standin::RoutineHandlerCalls(host());
    StatusCode status = Call(c.routine, c.args);
    EXPECT_EQ(status == 0, c.accepted) << std::hex << status;
    EXPECT_EQ(standin::RoutineHandlerCalls(host()) - before, c.accepted ? 1 : 0);
  }
  Args unknown = {num(), num()};
  EXPECT_EQ(Call("PACKAGE_NONE", unknown), standin::kStatusRoutineUnknown);
  // The accepted BEGIN calls opened packages 1 to 3; the accepted END closed 1.
  for (double id : {2, 3}) {
    Args end = {RoutineArgument::Number(id), num()};
    ASSERT_EQ(Call("PACKAGE_END", end), 0u);
    EXPECT_EQ(end[1].number, 0.0) << id;
  }
}

// The rc variable, the last BEGIN argument and the second END argument, is overwritten on every
// accepted call, whatever it held before.
TEST_F(RoutineTableTest, RcTakesTheStatusOrTheHostsMapping) {
  // A success leaves 0 over whatever the variable held.
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("d"), RoutineArgument::Text(""),
                RoutineArgument::NumberVariable(77)};
  ASSERT_EQ(Call("PACKAGE_BEGIN", begin), 0u);
  EXPECT_EQ(begin[3].number, 0.0);
  EXPECT_EQ(RecordedStatus(), 0);

  // No such package: 0x80149806 read as a signed integer.
  Args end = {RoutineArgument::Number(5), RoutineArgument::NumberVariable(3)};
  ASSERT_EQ(Call("PACKAGE_END", end), 0u);
  // 0x80149806 is 2148833286 unsigned. Minus 2^32 that gives -2146134010, the signed value written
  // to rc.
  EXPECT_EQ(end[1].number, -2146134010.0);
  // The environment records 6590006 for this failure, and it stays the same under mode '8' below;
  // only the rc variable follows the mode.
  EXPECT_EQ(RecordedStatus(), 6590006);

  // Mode '8': the host's mapping of the status.
  standin::SetStatusMap(host(), 0x80149806u, 4711);
  // With mode '8', rc receives the value SetStatusMap paired with the status (4711) instead of the
  // raw status.
  ASSERT_EQ(Call("PACKAGE_END", end, '8'), 0u);
  EXPECT_EQ(end[1].number, 4711.0);
  EXPECT_EQ(RecordedStatus(), 6590006);

  Args close = {RoutineArgument::Number(1), RoutineArgument::NumberVariable(9)};
  // A successful call still writes 0 to rc in mode '8'.
  ASSERT_EQ(Call("PACKAGE_END", close, '8'), 0u);
  EXPECT_EQ(close[1].number, 0.0);
}

TEST_F(RoutineTableTest, PublishWithoutOpenPackagesSetsItsOwnRc) {
  Args publish = {RoutineArgument::Number(1), RoutineArgument::Text("TO_ARCHIVE"), RoutineArgument::NumberVariable(5),
                  RoutineArgument::Text(""), RoutineArgument::Text("")};
  // PUBLISH keeps its rc in the third argument (index 2), not the last one. With no open package,
  // it gets the same status END gives for an unknown id.
  ASSERT_EQ(Call("PACKAGE_PUBLISH", publish), 0u);
  EXPECT_EQ(publish[2].number, -2146134010.0);
  EXPECT_EQ(RecordedStatus(), 6590006);
}

// ArgumentId refuses any double whose exponent bits are all ones: infinities and NaNs. Otherwise
// it truncates toward zero and stores the value as 32 bits. For example, -2.9 becomes -2, which is
// 0xFFFFFFFE.
TEST(ArgumentIdTest, RefusesAllOnesExponentsAndTruncates) {
  const double inf = std::numeric_limits<double>::infinity();
  // This pattern sets the sign and all eleven exponent bits with a nonzero mantissa, so it is a
  // NaN and falls under the exponent check.
  uint64_t missingBits = 0xFFFF000000000000u;  // a host missing value
  double missing;
  std::memcpy(&missing, &missingBits, sizeof missing);
  for (double refused : {inf, -inf, std::nan(""), missing}) {
    uint32_t id = 7;
    EXPECT_FALSE(ArgumentId(refused, &id)) << refused;
  }
  struct Case {
    double value;
    uint32_t id;
  } cases[] = {{2.9, 2},          {-2.9, 0xFFFFFFFEu},         {0.0, 0},
               {2147483647.0, 0x7FFFFFFFu}, {2147483648.0, 0x80000000u}, {-2147483649.0, 0x80000000u},
               {1e300, 0x80000000u}, {-2147483648.0, 0x80000000u}};
  for (const Case& c : cases) {
    uint32_t id = 7;
    EXPECT_TRUE(ArgumentId(c.value, &id)) << c.value;
    EXPECT_EQ(id, c.id) << c.value;
  }
}

}  // namespace
}  // namespace zor::testing
