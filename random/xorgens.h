#pragma once
// XORGENS: the 64-bit xor4096i generator, a xorshift recurrence over 64
// words whose output is offset by a Weyl sequence.
#include <cstddef>
#include <cstdint>

namespace zor::rng {

struct XorgensState {
  uint64_t x[64];  // xorshift state
  uint64_t w;      // current Weyl value
  int32_t i;       // index of the word the last step replaced, 0 to 63
  uint32_t unused;
};
static_assert(sizeof(XorgensState) == 528);
static_assert(offsetof(XorgensState, w) == 512 && offsetof(XorgensState, i) == 520);

inline constexpr uint64_t kXorgensWeyl = 0x61C8864680B583EBull;

// One step: replaces word i + 1 and returns its new value.
inline uint64_t XorgensStep(XorgensState* st) {
  const uint32_t i = (static_cast<uint32_t>(st->i) + 1) & 63u;
  st->i = static_cast<int32_t>(i);
  uint64_t t = st->x[i];
  t ^= t << 33;
  t ^= t >> 26;
  uint64_t u = st->x[(i + 11) & 63u];
  u ^= u << 27;
  u ^= u >> 29;
  st->x[i] = t ^ u;
  return t ^ u;
}

inline uint64_t XorgensNext64(XorgensState* st) {
  const uint64_t v = XorgensStep(st);
  st->w += kXorgensWeyl;
  return v + (st->w ^ (st->w >> 27));
}

// Builds the whole state from a nonzero seed v (zero is replaced by the
// caller): scrambles v, fills x along the Weyl sequence and warms up.
void XorgensFill(XorgensState* st, uint64_t v);

}  // namespace zor::rng
