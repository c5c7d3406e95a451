#pragma once
// A stand-in host with the package routines registered (linked in) and one
// calling program.
#include <string>
#include <vector>

#include "callroutines/routine_main.h"
#include "frame/call_routine.h"
#include "platform/host/call_routines.h"
#include "tests/support/host_test.h"

namespace zor::testing {

using standin::RoutineArgument;
using Args = std::vector<RoutineArgument>;

class RoutineTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(standin::RegisterRoutines(host(), &PackageRoutineMain), 0u);
    caller_ = standin::NewCaller(host());
  }
  CallerContext* caller() { return caller_; }
  StatusCode Call(const char* name, Args& args, char mode = 0) {
    return standin::CallRoutine(host(), caller_, mode, name, args);
  }
  CallerEnvironmentRecord* Environment() {
    return static_cast<CallerEnvironmentRecord*>(caller_->slots[kCallerEnvironmentSlot]);
  }
  // The numeric status the caller's last call recorded.
  int32_t RecordedStatus() { return Environment()->status->numericStatus; }

 private:
  CallerContext* caller_ = nullptr;
};

}  // namespace zor::testing
