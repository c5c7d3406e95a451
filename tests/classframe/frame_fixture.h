#pragma once
// Fixture of the class-frame tests: a stand-in host with the service
// manager running, the test class's metadata entry and loggers at level 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/loggers.h"
#include "platform/host/messages.h"
#include "platform/host/object_service.h"
#include "platform/host/tasks.h"
#include "tests/classframe/test_class.h"
#include "tests/support/host_test.h"

namespace zor::testing {

inline std::string Hex(const void* p) {
  char text[24];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

class FrameTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    FrameTestClass::Reset();
    standin::StartServiceManager(host());
    standin::SetRootLoggerLevel(host(), 3);
  }
  void AddClassMetadata() {
    metadata_ = standin::MetadataBuilderOf(host()).AddClass(FrameTestClass::kClassId, 1, 6,
                                                            "0F1E2D3C-0000-4000-8000-00000000000A",
                                                            "0F1E2D3C-0000-4000-8000-00000000000B", 3, {1});
  }
  // Texts written to a logger, in order.
  std::vector<std::string> Lines(const std::string& logger) {
    std::vector<std::string> out;
    for (const auto& line : host().LoggedLines())
      if (line.logger == logger) out.push_back(line.text);
    return out;
  }
  std::vector<std::string> AppLines() { return Lines("App.FrameTestClass"); }
  ClassMetadata* metadata_ = nullptr;
};

// The test class registered and its class object made, with a call
// context for calls on it.
class InstanceFixture : public FrameTest {
 protected:
  void SetUp() override {
    FrameTest::SetUp();
    AddClassMetadata();
    reg_ = std::make_unique<standin::ClassRegistration>(host(), &FrameTestClassU_MAIN);
    ASSERT_EQ(reg_->Load(), 0u);
    ASSERT_EQ(reg_->Init(), 0u);
    co_ = reg_->classObject();
    context_ = std::make_unique<standin::HostCallContext>(host());
  }
  void TearDown() override {
    context_.reset();
    reg_.reset();
    FrameTest::TearDown();
  }
  CallContext* ctx() { return context_->get(); }
  StatusCode New(InstanceHandle** compRef) { return co_->ops->classNew(co_, ctx(), compRef); }

  std::unique_ptr<standin::ClassRegistration> reg_;
  ClassObject* co_ = nullptr;
  std::unique_ptr<standin::HostCallContext> context_;
};

}  // namespace zor::testing
