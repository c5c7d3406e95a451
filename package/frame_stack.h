#pragma once
// A stack of work frames, each in a zero-filled block of a host allocator,
// for the walks and parses of the package model that must not recurse.
#include <cstdint>

#include "frame/host_object.h"
#include "frame/status.h"

namespace zor {

template <typename Value>
struct StackFrame {
  StackFrame* below;
  Value value;
};

// Puts a frame holding `value` on *top. kStatusNoMemory leaves *top as it was.
template <typename Value>
StatusCode PushFrame(HostAllocator* a, StackFrame<Value>** top, const Value& value) {
  auto* frame = static_cast<StackFrame<Value>*>(HostAllocate(a, sizeof(StackFrame<Value>), 0x2002));
  if (frame == nullptr) return kStatusNoMemory;
  frame->below = *top;
  frame->value = value;
  *top = frame;
  return 0;
}

// Takes the frame on *top off and frees it; *top must be set.
template <typename Value>
void PopFrame(HostAllocator* a, StackFrame<Value>** top) {
  StackFrame<Value>* frame = *top;
  *top = frame->below;
  HostFree(a, frame, sizeof(StackFrame<Value>));
}

}  // namespace zor
