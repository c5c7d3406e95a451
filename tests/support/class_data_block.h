#pragma once
// A class's class data as its module main allocates it: a zeroed block of
// the class's size from the host's allocator, with the kernel's loggers,
// read back field by field at byte offsets.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "frame/class_frame.h"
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

  struct ExpectedInterface {
    const ComGuid* id;
    size_t vtable;  // offset of the interface's vtable in the class data
  };
  // The interface list: its count at 0x0F0, then from 0x0F8 an entry of 24
  // bytes per interface (id, vtable, a zero word); each vtable starts with the
  // frame's add-ref and release of an interface instance.
  void ExpectInterfaceList(std::initializer_list<ExpectedInterface> interfaces) {
    EXPECT_EQ(At<uint32_t>(0x0F0), interfaces.size());
    size_t entry = 0x0F8;
    for (const ExpectedInterface& expected : interfaces) {
      SCOPED_TRACE(entry);
      EXPECT_EQ(Ptr(entry), expected.id);
      EXPECT_EQ(Ptr(entry + 8), block_ + expected.vtable);
      EXPECT_EQ(At<uint32_t>(entry + 16), 0u);
      EXPECT_EQ(Ptr(expected.vtable), reinterpret_cast<void*>(&InterfaceInstanceAddRef));
      EXPECT_EQ(Ptr(expected.vtable + 8), reinterpret_cast<void*>(&InterfaceInstanceRelease));
      entry += 24;
    }
  }

  uint8_t* block_ = nullptr;
};

}  // namespace zor::testing
