#pragma once
// The PCG methods PCG64I and PCG32I: an LCG as wide as its output followed
// by the RXS M XS permutation, computed from the state after the step.
#include <cstdint>

namespace zor::rng {

struct Pcg64State {
  uint64_t state;
  uint64_t increment;  // odd once seeded
};
struct Pcg32State {
  uint32_t state;
  uint32_t increment;
};
static_assert(sizeof(Pcg64State) == 16);
static_assert(sizeof(Pcg32State) == 8);

inline uint64_t Pcg64Next64(Pcg64State* st) {
  const uint64_t s = st->state * 6364136223846793005ull + st->increment;
  st->state = s;
  const uint64_t w = (s ^ (s >> ((s >> 59) + 5))) * 12605985483714917081ull;
  return w ^ (w >> 43);
}

inline uint32_t Pcg32Next32(Pcg32State* st) {
  const uint32_t s = st->state * 747796405u + st->increment;
  st->state = s;
  const uint32_t w = (s ^ (s >> ((s >> 28) + 4))) * 277803737u;
  return w ^ (w >> 22);
}

// Stream selection: key k (nonzero) makes the increment 2k + 1 and moves
// the state by 2k.
inline void Pcg64SelectKey(Pcg64State* st, uint64_t k) {
  st->increment = 2 * k + 1;
  st->state += 2 * k;
}
inline void Pcg32SelectKey(Pcg32State* st, uint32_t k) {
  st->increment = 2 * k + 1;
  st->state += 2 * k;
}

}  // namespace zor::rng
