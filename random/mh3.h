#pragma once
// MH3: iterates MurmurHash3's 64-bit finaliser on one word. The finalisers
// fmix64 and fmix32 are also the mixing functions of the other methods.
#include <cstdint>

namespace zor::rng {

// MurmurHash3's 64-bit finaliser: a bijection that maps 0 to 0.
constexpr uint64_t MurmurFmix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  x *= 0xC4CEB9FE1A85EC53ull;
  x ^= x >> 33;
  return x;
}

// MurmurHash3's 32-bit finaliser.
constexpr uint32_t MurmurFmix32(uint32_t x) {
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

struct Mh3State {
  uint64_t s;  // the value delivered by the last draw (the seed before the first)
};
static_assert(sizeof(Mh3State) == 8);

inline uint64_t Mh3Next64(Mh3State* st) {
  st->s = MurmurFmix64(st->s);
  return st->s;
}

}  // namespace zor::rng
