#pragma once
// MH3: iterates MurmurHash3's 64-bit finaliser (RngFmix64) on one word.
#include <cstdint>

#include "random/rng_stream.h"

namespace zor::rng {

struct Mh3State {
  uint64_t s;  // the value delivered by the last draw (the seed before the first)
};
static_assert(sizeof(Mh3State) == 8);

inline uint64_t Mh3Next64(Mh3State* st) {
  st->s = RngFmix64(st->s);
  return st->s;
}

}  // namespace zor::rng
