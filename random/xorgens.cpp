/*
 * Seeds and registers XORGENS: the reseed hook hands the seed to XorgensFill, which scrambles it,
 * fills the 64 words along the Weyl sequence and discards 256 steps before any draw, and each draw
 * goes through XorgensNext64.
 */
#include "random/xorgens.h"

#include "random/method_common.h"

namespace zor::rng {

namespace {
inline uint64_t ScramblePass(uint64_t v) {
  v ^= v << 10;
  v ^= v >> 15;
  v ^= v << 4;
  v ^= v >> 13;
  return v;
}
}  // namespace

void XorgensFill(XorgensState* st, uint64_t v) {
  for (int k = 0; k < 64; ++k) v = ScramblePass(v);
  uint64_t w = v;
  for (int k = 0; k < 64; ++k) {
    v = ScramblePass(v);
    w += kXorgensWeyl;
    st->x[k] = v + w;
  }
  st->w = w;
  // 63 makes the first step replace word 0, since XorgensStep advances i before using it.
  st->i = 63;
  // Four passes over all 64 words mix the filled values before the first output.
  for (int k = 0; k < 4 * 64; ++k) XorgensStep(st);
}

}  // namespace zor::rng

namespace zor {
namespace rng {
namespace {

uint64_t XorgensStateSize() { return RngStateSizeReport("XORGENS", 528); }
void XorgensReseed(void* state, uint64_t v) { XorgensFill(static_cast<XorgensState*>(state), v); }

}  // namespace
}  // namespace rng

void RngInitXorgens(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"XORGENS", "64-bit XORGENS*", 0x1013, 0, 64, kMax64, 0});
  d->ops.stateSize = &XorgensStateSize;
  d->ops.dumpState32 = &RngDumpState32<132>;
  d->ops.dumpState64 = &RngDumpState64<66>;
  d->ops.setStateBytes = &RngRefuseStateBytes;
  FillSeeding<uint64_t, &XorgensReseed>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<XorgensState, &XorgensNext64>>(d);
}

}  // namespace zor
