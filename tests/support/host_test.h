#pragma once
// Test fixture: every test runs on a fresh stand-in host, with the module
// state of statically linked code pointing at it. The test fails on any
// host report: a leak, a free of the wrong size, an unserved slot.
#include <gtest/gtest.h>

#include <memory>

#include "platform/host/standin_host.h"

namespace zor::testing {

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  standin::StandInHost& host() { return *host_; }
  HostObject* hostObject() { return host_->host(); }

 private:
  std::unique_ptr<standin::StandInHost> host_;
};

}  // namespace zor::testing
