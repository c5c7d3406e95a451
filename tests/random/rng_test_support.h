#pragma once
// Shared pieces of the random-number library tests: a stream block as the
// call routines allocate it, and access to the messages the library sent.
#include <gtest/gtest.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/messages.h"
#include "platform/host/namevalue.h"
#include "platform/host/sysinfo.h"
#include "platform/host/text_format.h"
#include "random/mt.h"
#include "random/rng_stream.h"
#include "tests/support/host_test.h"

namespace zor::testing {

// Whether this processor executes RDRAND (CPUID function 1, ECX bit 30).
// The stand-in's flag only decides what the library is told; whether the
// instruction may run is the real processor's answer.
inline bool ProcessorHasRdrand() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30)) != 0;
#else
  return false;
#endif
}

// A zero-filled stream block of the size the call routines allocate, with
// State and its two aliases at byte 1000.
struct StreamBlock {
  StreamBlock() : memory(static_cast<unsigned char*>(std::malloc(kRngStreamAllocationSize))) {
    std::memset(memory.get(), 0, kRngStreamAllocationSize);
    stream()->state = memory.get() + kRngStreamHeaderSize;
    stream()->stateAlias1 = stream()->state;
    stream()->stateAlias2 = stream()->state;
    stream()->method = &stream()->embeddedMethod;
    stream()->creatorOne = 1;
  }
  RngStream* stream() { return reinterpret_cast<RngStream*>(memory.get()); }
  RngStream* operator->() { return stream(); }
  RngMethodDescriptor* method() { return stream()->method; }
  void* state() { return stream()->state; }

  struct Free {
    void operator()(unsigned char* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned char, Free> memory;
};

// The set and number under which the stand-in records a report of status s.
inline bool IsReport(const standin::HostMessage& m, uint32_t s) {
  return m.set == StatusMessageSet(s) && m.number == StatusMessageNumber(s) && m.severity != 0;
}

class RngTest : public HostTest {
 protected:
  // Reports of status s recorded so far.
  std::vector<standin::HostMessage> Reports(uint32_t s) {
    std::vector<standin::HostMessage> out;
    for (auto& m : host().Messages())
      if (m.set != 0 || m.number != 0)
        if (IsReport(m, s)) out.push_back(m);
    return out;
  }
  // Texts of the prints (set and number 0) recorded so far.
  std::vector<std::string> Prints() {
    std::vector<std::string> out;
    for (auto& m : host().Messages())
      if (m.set == 0 && m.number == 0) out.push_back(m.text);
    return out;
  }
  void Setting(const std::u16string& name, const std::u16string& value) {
    standin::SetNameValueText(host(), name, value);
  }
};

inline std::u16string Wide(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

}  // namespace zor::testing
