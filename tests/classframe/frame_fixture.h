#pragma once
// Fixture of the class-frame tests: a stand-in host with the service
// manager running, the test class's metadata entry and loggers at level 3.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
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

}  // namespace zor::testing
