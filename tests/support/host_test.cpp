#include "tests/support/host_test.h"

#include "frame/host_access.h"

namespace zor::testing {

void HostTest::SetUp() {
  host_ = std::make_unique<standin::StandInHost>();
  SetModuleHost(host_->host());
}

void HostTest::TearDown() {
  for (const auto& line : host_->Finish()) ADD_FAILURE() << "host report: " << line;
  SetModuleHost(nullptr);
  host_.reset();
}

}  // namespace zor::testing
