#include "random/ranuni.h"

#include "random/method_common.h"

namespace zor {
namespace rng {
namespace {

RanuniState* St(void* state) { return static_cast<RanuniState*>(state); }

uint32_t RanuniDraw(void* state) { return RanuniNext32(St(state)); }
double RanuniUniform(void* state) { return RanuniStep(St(state)); }

// The 32-bit uniform slots scale the values 0 .. 2^31 - 2 onto their
// intervals: by 2^-31 for the half-open and non-zero forms (the largest
// value stays below 1), by 1 / (2^31 - 1) after adding 1 for (0, 1], and by
// 1 / (2^31 - 2) for [0, 1], so that each interval is reached at both ends
// where it is closed.
constexpr double kTwoM31 = 1.0 / 2147483648.0;
double RanuniNonZero(void* state) {
  uint32_t x = RanuniDraw(state);
  for (int i = 1; x == 0 && i < kRngRedraws; ++i) x = RanuniDraw(state);
  return x * kTwoM31;
}
double RanuniOpen(void* state) { return (RanuniDraw(state) + 0.5) * kTwoM31; }
double RanuniOpenClosed(void* state) { return (RanuniDraw(state) + 1.0) / 2147483647.0; }
double RanuniClosedOpen(void* state) { return RanuniDraw(state) * kTwoM31; }
double RanuniClosed(void* state) { return RanuniDraw(state) / 2147483646.0; }

uint64_t RanuniStateSize() { return RngStateSizeReport("RANUNI", 4); }

}  // namespace
}  // namespace rng

void RngInitRanuni(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"RANUNI", nullptr, 0x80A, 0, 31, kMax32, 0});
  d->ops.stateSize = &RanuniStateSize;
  d->ops.dumpState32 = &RngDumpState32<1>;
  d->ops.dumpState64 = &RngDumpState64<0>;
  d->ops.setStateBytes = &RngRefuseStateBytes;
  FillSeeding<uint32_t, &SetWord0<uint32_t>>(d);  // x is word 0
  FillNoKeyNoSubstream(d);
  d->ops.next32 = &RanuniDraw;
  d->ops.next64 = &Joined64<&RanuniDraw>;
  d->ops.uniformOverride = &RanuniUniform;
  d->ops.uniform32NonZero = &RanuniNonZero;
  d->ops.uniform32Open = &RanuniOpen;
  d->ops.uniform32OpenClosed = &RanuniOpenClosed;
  d->ops.uniform32ClosedOpen = &RanuniClosedOpen;
  d->ops.uniform32Closed = &RanuniClosed;
  d->ops.uniformDefault = &RanuniNonZero;
  d->ops.uniformPlain = &RanuniClosedOpen;
}

}  // namespace zor
