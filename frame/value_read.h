#pragma once
// The 80-byte request of a host reader of value text (HostFamily39Slot20):
// the text and where the value it reads goes.
#include <cstddef>
#include <cstdint>

namespace zor {

struct ValueReadRequest {
  int32_t textLength;    // +0x00
  int32_t zero04;        // +0x04
  const char* text;      // +0x08
  int32_t textLength2;   // +0x10: the text's length again
  uint32_t reserved14;
  void* target;          // +0x18: where the value goes
  int32_t targetSize;    // +0x20: 8 for a double
  uint8_t reserved24[0x0C];
  void* memory;          // +0x30: memory object of the current task
  uint8_t reserved38[0x18];
};
static_assert(sizeof(ValueReadRequest) == 80);
static_assert(offsetof(ValueReadRequest, text) == 0x08);
static_assert(offsetof(ValueReadRequest, textLength2) == 0x10);
static_assert(offsetof(ValueReadRequest, target) == 0x18);
static_assert(offsetof(ValueReadRequest, targetSize) == 0x20);
static_assert(offsetof(ValueReadRequest, memory) == 0x30);

}  // namespace zor
