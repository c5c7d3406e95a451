// The RDRAND method: every raw output comes from the processor's hardware
// random-number instruction. Also the availability test and the raw draws
// that the default seeds use.
#include <cstring>

#include "random/rng_stream.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
// Defined only for x86-64 builds; elsewhere Rdrand32 and Rdrand64 always return 0.
#define ZOR_HAVE_RDRAND_INSTRUCTION 1
#endif

namespace zor {
namespace {

// Attempts before a draw that keeps reporting "no value ready" gives up.
constexpr int kRdrandRetries = 32;

#ifdef ZOR_HAVE_RDRAND_INSTRUCTION
// After kRdrandRetries failures the result is 0, which cannot be told apart from a drawn zero.
__attribute__((target("rdrnd"))) uint32_t Instruction32() {
  unsigned int v = 0;
  for (int i = 0; i < kRdrandRetries; ++i) {
    if (_rdrand32_step(&v)) return v;
  }
  return 0;
}
__attribute__((target("rdrnd"))) uint64_t Instruction64() {
  unsigned long long v = 0;
  for (int i = 0; i < kRdrandRetries; ++i) {
    if (_rdrand64_step(&v)) return v;
  }
  return 0;
}
#endif

// Availability is checked on every draw; without the instruction each output is 0.
uint32_t Next32(void*) { return RdrandAvailable() ? Rdrand32() : 0; }
uint64_t Next64(void*) { return RdrandAvailable() ? Rdrand64() : 0; }

uint64_t StateSize() { return RngStateSizeReport("RDRAND", 0); }
void NoDump(void*, int32_t) {}
int32_t NoStateBytes(void*, const void*, int32_t, int32_t) { return 0; }

}  // namespace

int RdrandAvailable() {
  uint8_t buffer[360] = {};
  RngProcessorInfo(buffer);
  const uint8_t* record;
  // The record pointer sits at byte 344 of the processor information. With no record, or a nonzero
  // first word, the answer is 0; otherwise it is bit 30 of the word at record byte 116.
  std::memcpy(&record, buffer + 344, sizeof record);
  if (record == nullptr) return 0;
  uint32_t first, features;
  std::memcpy(&first, record, 4);
  if (first != 0) return 0;
  std::memcpy(&features, record + 116, 4);
  return (features >> 30) & 1u;
}

uint32_t Rdrand32() {
#ifdef ZOR_HAVE_RDRAND_INSTRUCTION
  return Instruction32();
#else
  return 0;
#endif
}

uint64_t Rdrand64() {
#ifdef ZOR_HAVE_RDRAND_INSTRUCTION
  return Instruction64();
#else
  return 0;
#endif
}

// A method without state: seeds, keys and substreams are ignored, dumps print nothing and a state
// load reports 0.
void RngInitRdrand(RngMethodDescriptor* d) {
  RngMethodInitBase(d, 0x3801, "RDRAND", "Intel RDRAND");
  RngOperations& o = d->ops;
  o.stateSize = &StateSize;
  o.dumpState32 = &NoDump;
  o.dumpState64 = &NoDump;
  o.setStateBytes = &NoStateBytes;
  o.seed32 = &RngIgnore32;
  o.seed64 = &RngIgnore64;
  o.seedDouble = &RngIgnoreDouble;
  o.key32 = &RngIgnore32;
  o.key64 = &RngIgnore64;
  o.keyDouble = &RngIgnoreDouble;
  o.substream32 = &RngIgnore32;
  o.substream64 = &RngIgnore64;
  o.next32 = &Next32;
  o.next64 = &Next64;
  // Raw draws can be 0, so the default uniform uses the non-zero form. Both the 32-bit and the
  // 64-bit conversion sets are filled.
  o.uniformDefault = &Uniform64NonZero<Next64>;
  o.uniformPlain = &Uniform64Closed<Next64>;
  RngFillUniform32<Next32>(d);
  RngFillUniform64<Next64>(d);
}

}  // namespace zor
