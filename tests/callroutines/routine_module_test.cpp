// The routine module as the host meets it: loaded by name, its routines
// registered, then called by name.
#include "platform/host/call_routines.h"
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

}  // namespace
}  // namespace zor::testing
