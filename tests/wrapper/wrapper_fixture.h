#pragma once
// A ResultPackage instance for driving the method wrappers directly: its
// class data built by ResultPackageClassDataInit, a class object with
// component metadata, an instance handle whose ComponentImpl points at the
// test implementations, and a CallContext of the stand-in host with the
// value appenders and trace texts of the wrapper stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/class_records.h"
#include "platform/host/object_service.h"
#include "src/CDOKrpkgci/result_package_class.h"
#include "tests/support/host_test.h"
#include "tests/support/wrapper_context.h"
#include "tests/wrapper/test_model.h"

namespace zor::testing {

class WrapperTest : public HostTest {
 public:
  using HostTest::host;

 protected:
  void SetUp() override;
  void TearDown() override;

 public:
  // Lines written by the loggers of method k (application logger), in order.
  std::vector<std::string> TraceLines(unsigned k, int level = -1);
  // The performance logger's lines of method k.
  std::vector<std::string> MeasureLines(unsigned k);
  // Call events (kind 19) delivered so far: their call-state bytes.
  std::vector<int> CallEventStates();
  // compRef as the traces print it.
  std::string CompRefText() const;
  // Sets the level of a logger by name.
  void Level(const std::string& name, uint32_t level);
  static std::string AppLoggerName(unsigned k);

  ClassData* classData_ = nullptr;
  ClassObject classObject_{};
  ClassMetadata metadata_{};
  MethodDescriptor descriptors_[40]{};
  ComponentImpl component_{};
  InstanceHandle compRef_{};
  void* implementations_[result_package_methods::kMethodCount] = {};
  MemoryContext* instanceMemory_ = nullptr;
  std::unique_ptr<WrapperCallContext> context_;
};

}  // namespace zor::testing
