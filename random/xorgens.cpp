#include "random/xorgens.h"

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
  st->i = 63;
  for (int k = 0; k < 4 * 64; ++k) XorgensStep(st);
}

}  // namespace zor::rng
