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
  return k ? k->messageSink : nullptr;
}

// Sets a name-value entry in the scope the library keeps its settings in.
inline StatusCode RngNameValueSet(KernelObject* k, const char16_t* name, int32_t length, int32_t type,
                                  const void* value, int64_t size) {
  return kqNameValueSet(k, name, length, 1, type, value, size, 0, 0);
}

// Name-value types.
inline constexpr int32_t kNameValueDouble = 2;
inline constexpr int32_t kNameValueInteger = 3;
inline constexpr int32_t kNameValueText = 4;

}  // namespace zor
