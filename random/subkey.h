#pragma once
// The subtract-key methods SUBKEY32 and SUBKEY64: every draw subtracts the
// key from the counter and delivers the new counter.
#include <cstdint>

namespace zor::rng {

struct Subkey32State {
  uint32_t counter;  // the value delivered by the last draw
  uint32_t key;      // the amount subtracted per draw
};
struct Subkey64State {
  uint64_t counter;
  uint64_t key;
};
static_assert(sizeof(Subkey32State) == 8);
static_assert(sizeof(Subkey64State) == 16);

inline uint32_t Subkey32Next32(Subkey32State* st) {
  st->counter -= st->key;
  return st->counter;
}
inline uint64_t Subkey64Next64(Subkey64State* st) {
  st->counter -= st->key;
  return st->counter;
}

}  // namespace zor::rng
