#pragma once
// The host services the random-number library uses, in one place: the
// kernel's name-value store, its message sink and its system information.
#include <cstdarg>
#include <cstdint>

#include "frame/clock.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "frame/utf16.h"

namespace zor {

inline KernelObject* RngKernel() { return ModuleKernel(); }

inline MessageSink* RngSink() {
  KernelObject* k = RngKernel();
  return k ? static_cast<MessageSink*>(k->messageSink) : nullptr;
}

inline int32_t kqNameValueTest(KernelObject* k, const char16_t* name, int32_t length) {
  return reinterpret_cast<KqNameValueTestFn>(k->nameValueTest)(k, name, length);
}
inline StatusCode kqNameValueGet(KernelObject* k, const char16_t* name, int32_t length, int32_t type,
                                 void* buffer, int64_t* size) {
  return reinterpret_cast<KqNameValueGetFn>(k->nameValueGet)(k, name, length, type, buffer, size);
}
inline StatusCode kqNameValueSet(KernelObject* k, const char16_t* name, int32_t length, int32_t type,
                                 const void* value, int64_t size) {
  return reinterpret_cast<KqNameValueSetFn>(k->nameValueSet)(k, name, length, 1, type, value, size, 0, 0);
}
inline void* HostKernelSlot11(KernelObject* k) {
  return reinterpret_cast<HostKernelSlot11Fn>(k->kernelSlot11)(k);
}

// Name-value types.
inline constexpr int32_t kNameValueDouble = 2;
inline constexpr int32_t kNameValueInteger = 3;
inline constexpr int32_t kNameValueText = 4;

}  // namespace zor
