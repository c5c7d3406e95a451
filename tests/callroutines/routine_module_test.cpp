// The routine module as the host meets it: loaded by name, its routines
// registered, then called by name.
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "frame/status.h"
#include "platform/host/call_routines.h"
#include "platform/host/messages.h"
#include "platform/host/namevalue.h"
#include "random/rng_stream.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

using standin::RoutineArgument;

class RoutineModuleTest : public HostTest {};

TEST_F(RoutineModuleTest, LoadedModuleOpensPackagesByName) {
  StatusCode status = 1;
  ASSERT_NE(standin::LoadRoutineModule(host(), "PUBCALL ", &status), nullptr);
  ASSERT_EQ(status, 0u);
  const RoutineDefinition* row = standin::RoutineRow(host(), "package_begin");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->typeMask, 0x1AA95u);
  CallerContext* caller = standin::NewCaller(host());
  for (double expected : {1.0, 2.0}) {
    std::vector<RoutineArgument> args = {RoutineArgument::NumberVariable(), RoutineArgument::Text("A package"),
                                         RoutineArgument::Text("A=1"), RoutineArgument::NumberVariable(5)};
    ASSERT_EQ(standin::CallRoutine(host(), caller, 0, "PACKAGE_BEGIN", args), 0u);
    EXPECT_EQ(args[0].number, expected);
    EXPECT_EQ(args[3].number, 0.0);
  }
  for (double id : {1.0, 2.0}) {
    std::vector<RoutineArgument> args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable(5)};
    ASSERT_EQ(standin::CallRoutine(host(), caller, 0, "PACKAGE_END", args), 0u);
    EXPECT_EQ(args[1].number, 0.0);
  }
}


// The start-up option RNGSEED seeds each calling program's random-number
// stream, made on the program's first routine call. A value of 32 bits is
// applied (one up to 2^32-1 by its bits, with the sign they give); a wider
// one is refused with the message for a seed outside the range of seeds,
// and the stream draws its default seed (forced here) rather than a seed
// cut to 32 bits: 2^32 is no "no seed", 2^32+1 no seed 1.
TEST_F(RoutineModuleTest, TheStartupSeedSeedsTheCallersStreamOrIsRefusedWithItsMessage) {
  constexpr uint32_t kSeedOutOfRange = 0x8C7FE819u;
  constexpr uint64_t kDefault = 777;
  StatusCode status = 1;
  ASSERT_NE(standin::LoadRoutineModule(host(), "PUBCALL ", &status), nullptr);
  standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", static_cast<double>(kDefault));
  standin::SetMessageText(host(), kSeedOutOfRange, u"%.17g|%llu|%.17g");  // value, limit, seed used
  struct Case {
    const char* option;
    uint64_t seed;
    const char* refused;  // the value the message names, or null
  };
  const Case cases[] = {
      {"RNGSEED=12345", 12345, nullptr},
      {"RNGSEED=2147483647", 2147483647, nullptr},
      {"RNGSEED=-2147483648", 0xFFFFFFFF80000000u, nullptr},
      {"RNGSEED=4294967295", 0xFFFFFFFFFFFFFFFFu, nullptr},
      {"RNGSEED=4294967296", kDefault, "4294967296"},
      {"RNGSEED=4294967297", kDefault, "4294967297"},
      {"RNGSEED=-2147483649", kDefault, "-2147483649"},
      {"", kDefault, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    standin::SetStartupOptionText(host(), c.option);
    host().ClearMessages();
    CallerContext* caller = standin::NewCaller(host());
    std::vector<RoutineArgument> args = {RoutineArgument::Number(1), RoutineArgument::NumberVariable(5)};
    ASSERT_EQ(standin::CallRoutine(host(), caller, 0, "PACKAGE_END", args), 0u);
    auto* environment = static_cast<CallerEnvironmentRecord*>(caller->slots[kCallerEnvironmentSlot]);
    ASSERT_NE(environment, nullptr);
    ASSERT_NE(environment->stream, nullptr);
    EXPECT_EQ(environment->stream->seed, c.seed);
    std::vector<std::vector<std::string>> reports;
    for (const auto& m : host().Messages())
      if (m.set == StatusMessageSet(kSeedOutOfRange) && m.number == StatusMessageNumber(kSeedOutOfRange))
        reports.push_back(m.args);
    if (c.refused == nullptr) {
      EXPECT_TRUE(reports.empty());
    } else {
      EXPECT_EQ(reports, (std::vector<std::vector<std::string>>{{c.refused, "4294967295", "0"}}));
    }
  }
}

}  // namespace
}  // namespace zor::testing
