#pragma once
// A class's class data as its module main allocates it: a zeroed block of
// the class's size from the host's allocator, with the kernel's loggers,
// read back field by field at byte offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/class_records.h"
#include "platform/host/loggers.h"
#include "tests/support/host_test.h"

namespace zor::testing {

template <size_t kSize>
class ClassDataBlockTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    standin::KernelLoggers(host());
    block_ = static_cast<uint8_t*>(HostAllocate(host().hostAllocator().get(), kSize, 2));
  }
  void TearDown() override {
    HostFree(host().hostAllocator().get(), block_, kSize);
    HostTest::TearDown();
  }
  ClassData* cd() { return reinterpret_cast<ClassData*>(block_); }
  template <typename T>
  T At(size_t offset) {
    T value;
    std::memcpy(&value, block_ + offset, sizeof value);
    return value;
  }
  void* Ptr(size_t offset) { return At<void*>(offset); }

  uint8_t* block_ = nullptr;
};

}  // namespace zor::testing
