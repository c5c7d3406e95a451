#pragma once
// The host services the random-number library uses, in one place: the
// kernel's name-value store, its message sink and its system information.
#include <cstdarg>
#include <cstdint>

#include "frame/clock.h"
#include "frame/host_access.h"
#include "frame/messages.h"
#include "frame/text.h"
#if __has_include("frame/utf16.h")
#include "frame/utf16.h"
#define ZOR_RNG_SHARED_UTF16 1
#endif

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

// UTF-16 helpers of the frame, reached through these names.
inline uint64_t RngUtf16Length(const char16_t* text) {
#ifdef ZOR_RNG_SHARED_UTF16
  return Utf16Length(text);
#else
  uint64_t n = 0;
  while (text != nullptr && text[n] != 0) ++n;
  return n;
#endif
}
inline int32_t RngUtf16TrimmedLength(const char16_t* text, int32_t n) {
#ifdef ZOR_RNG_SHARED_UTF16
  return static_cast<int32_t>(Utf16TrimmedLength(text, n));
#else
  while (n > 0 && text[n - 1] == u' ') --n;
  return n;
#endif
}
inline void RngUtf16UpperCase(char16_t* text, int32_t n) {
#ifdef ZOR_RNG_SHARED_UTF16
  Utf16UpperCase(text, n);
#else
  for (int32_t i = 0; i < n; ++i)
    if (text[i] >= u'a' && text[i] <= u'z') text[i] = static_cast<char16_t>(text[i] - 32);
#endif
}
inline bool RngUtf16EqualNoCase(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength) {
#ifdef ZOR_RNG_SHARED_UTF16
  return Utf16EqualNoCase(a, aLength, b, bLength) != 0;
#else
  if (aLength != bLength) return false;
  auto up = [](char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; };
  for (int64_t i = 0; i < aLength; ++i)
    if (up(a[i]) != up(b[i])) return false;
  return true;
#endif
}

// Name-value types.
inline constexpr int32_t kNameValueDouble = 2;
inline constexpr int32_t kNameValueInteger = 3;
inline constexpr int32_t kNameValueText = 4;

}  // namespace zor
