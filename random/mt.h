#pragma once
// State areas and raw draws of the Mersenne Twister methods.
#include <cstdint>

namespace zor {

// MT1998, MT32 and MTHYBRID: 2500 bytes.
struct MtState32 {
  uint32_t words[624];
  int32_t position;  // next word to deliver; 624: twist first
};
static_assert(sizeof(MtState32) == 2500);

// MT64: 2504 bytes.
struct MtState64 {
  uint64_t words[312];
  int32_t position;  // next word to deliver; 312: twist first
  int32_t padding;
};
static_assert(sizeof(MtState64) == 2504);

// Next output of MT19937 that is not zero (zero words are consumed).
uint32_t MtRaw32(void* state);
// Next output of MT19937-64, zero included.
uint64_t MtRaw64(void* state);

}  // namespace zor
