#pragma once
// The stream the drawing-speed benchmarks draw from: a block of the size the
// call routines allocate, initialised for the named method with seed 5489,
// on one stand-in host shared by the whole run.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame/host_access.h"
#include "platform/host/standin_host.h"
#include "random/rng_stream.h"

namespace zor::testing {

inline zor::standin::StandInHost& BenchHost() {
  static zor::standin::StandInHost* host = [] {
    auto* h = new zor::standin::StandInHost();
    zor::SetModuleHost(h->host());
    return h;
  }();
  return *host;
}

struct BenchStream {
  explicit BenchStream(const char* method) {
    BenchHost();
    // aligned_alloc wants a size that is a multiple of the alignment.
    const size_t size = (kRngStreamAllocationSize + 15) & ~size_t{15};
    memory = static_cast<unsigned char*>(std::aligned_alloc(16, size));
    std::memset(memory, 0, kRngStreamAllocationSize);
    s = reinterpret_cast<RngStream*>(memory);
    s->state = memory + kRngStreamHeaderSize;
    s->method = &s->embeddedMethod;
    s->requestedMethod = method;
    s->seed = 5489;
    RngStreamInit(s);
  }
  ~BenchStream() { std::free(memory); }
  BenchStream(const BenchStream&) = delete;
  BenchStream& operator=(const BenchStream&) = delete;
  unsigned char* memory;
  RngStream* s;
};

}  // namespace zor::testing
