#pragma once
// RANUNI: the multiplicative congruential generator
// x <- 397204094 x mod (2^31 - 1).
#include <cstdint>

namespace zor::rng {

struct RanuniState {
  uint32_t x;  // the value delivered by the last draw (the seed before the first)
};
static_assert(sizeof(RanuniState) == 4);

inline constexpr uint32_t kRanuniModulus = 2147483647u;
inline constexpr uint64_t kRanuniMultiplier = 397204094u;

// One step; returns the new x (0 to 2^31 - 2). The product is folded once
// (2^31 leaves 1 modulo 2^31 - 1); one subtraction completes the reduction
// for every 32-bit x.
inline uint32_t RanuniNext32(RanuniState* st) {
  const uint64_t p = kRanuniMultiplier * st->x;
  uint64_t y = (p & 0x7FFFFFFFu) + (p >> 31);
  if (y >= kRanuniModulus) y -= kRanuniModulus;
  st->x = static_cast<uint32_t>(y);
  return st->x;
}

// The method's own uniform: one step, x / (2^31 - 1).
inline double RanuniStep(RanuniState* st) {
  return static_cast<double>(RanuniNext32(st)) / 2147483647.0;
}

}  // namespace zor::rng
