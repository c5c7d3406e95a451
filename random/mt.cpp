// The 32-bit Mersenne Twister methods MT1998, MT32 and MTHYBRID: MT19937
// with three ways of filling the state from a seed, key and substream
// mixing with MurmurHash3_x86_32, and outputs that skip zero words.
#include <cmath>
#include <cstring>

#include "random/method_common.h"
#include "random/mt.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

constexpr int kN = 624;
constexpr int kM = 397;
constexpr uint32_t kMatrix = 0x9908B0DFu;
constexpr uint32_t kUpper = 0x80000000u;
constexpr uint32_t kLower = 0x7FFFFFFFu;
constexpr uint32_t kMixKeyTag = 15;
constexpr uint32_t kMixSubstreamTag = 255;
constexpr uint64_t kStateSize = 2500;
constexpr uint64_t kStateBytes = 2496;

MtState32* St(void* s) { return static_cast<MtState32*>(s); }

inline uint32_t Twisted(uint32_t a, uint32_t b, uint32_t far) {
  uint32_t x = (a & kUpper) | (b & kLower);
  return far ^ (x >> 1) ^ ((x & 1u) ? kMatrix : 0u);
}

void Twist(MtState32* st) {
  uint32_t* mt = st->words;
  int k = 0;
  for (; k < kN - kM; ++k) mt[k] = Twisted(mt[k], mt[k + 1], mt[k + kM]);
  for (; k < kN - 1; ++k) mt[k] = Twisted(mt[k], mt[k + 1], mt[k + kM - kN]);
  mt[kN - 1] = Twisted(mt[kN - 1], mt[0], mt[kM - 1]);
  st->position = 0;
}

inline uint32_t Temper(uint32_t y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

// True when the bits that influence outputs (the top bit of mt[0] and all
// of mt[1..623]) are all zero: such a state never yields a nonzero word.
bool SignificantBitsZero(const uint32_t* mt) {
  if (mt[0] & kUpper) return false;
  for (int k = 1; k < kN; ++k)
    if (mt[k] != 0) return false;
  return true;
}

void Fill1998(MtState32* st, uint32_t s) {
  st->words[0] = s;
  for (int k = 1; k < kN; ++k) st->words[k] = 69069u * st->words[k - 1];
  st->position = kN;
}

void Fill2002(MtState32* st, uint32_t s) {
  st->words[0] = s;
  for (int k = 1; k < kN; ++k) {
    uint32_t p = st->words[k - 1];
    st->words[k] = 1812433253u * (p ^ (p >> 30)) + static_cast<uint32_t>(k);
  }
  st->position = kN;
}

// The 1998 fill of a zero seed would leave every word zero, and the
// generator would never produce an output; such a seed is filled the 2002
// way instead, as MTHYBRID does.
void Fill1998Guarded(MtState32* st, uint32_t s) {
  if (s == 0) {
    Fill2002(st, s);
  } else {
    Fill1998(st, s);
  }
}

void FillHybrid(MtState32* st, uint32_t s) {
  if (s & 0x1FFFu) {
    Fill1998(st, s);
  } else {
    Fill2002(st, s);
  }
}

template <void (*Fill)(MtState32*, uint32_t)>
int32_t Seed32(void* s, uint32_t v) {
  Fill(St(s), rng::Seed32Value(v));
  return 2;
}
template <void (*Fill)(MtState32*, uint32_t)>
int32_t Seed64(void* s, uint64_t v) {
  Fill(St(s), rng::Seed32From64(v));
  return 1;
}
template <void (*Fill)(MtState32*, uint32_t)>
int32_t SeedDouble(void* s, double x) {
  Fill(St(s), rng::SeedDoubleValue32(x));
  return 1;
}

void MixWords(MtState32* st, uint32_t tag, uint32_t v) {
  uint32_t data[3] = {0, tag, v};
  for (int k = 0; k < kN; ++k) {
    data[0] = static_cast<uint32_t>(k);
    st->words[k] = MurmurHash3_x86_32(data, 12, st->words[k]);
  }
}

int32_t Key32(void* s, uint32_t v) {
  if (v == 0) return 0;
  MixWords(St(s), kMixKeyTag, v);
  return 2;
}
int32_t Key64(void* s, uint64_t v) {
  if (v == 0) return 0;
  if (static_cast<uint32_t>(v) != 0) MixWords(St(s), kMixKeyTag, static_cast<uint32_t>(v));
  return 1;
}
int32_t KeyDouble(void* s, double x) {
  if (RngIsMissing(x) || x == 0.0) return 0;
  uint32_t v = static_cast<uint32_t>(RngTruncToI64(std::fmod(x, 4294967296.0)));
  if (v != 0) MixWords(St(s), kMixKeyTag, v);
  return 1;
}
int32_t Substream32(void* s, uint32_t v) {
  if (v != 0) MixWords(St(s), kMixSubstreamTag, v);
  return 2;
}
int32_t Substream64(void* s, uint64_t v) {
  if (static_cast<uint32_t>(v) != 0) MixWords(St(s), kMixSubstreamTag, static_cast<uint32_t>(v));
  return 1;
}

uint64_t StateSize1998() { return RngStateSizeReport("MT1998", kStateSize); }
uint64_t StateSize32() { return RngStateSizeReport("MT32", kStateSize); }
uint64_t StateSizeHybrid() { return RngStateSizeReport("MTHYBRID", kStateSize); }

// Loads the words from bytes. A load that would leave no significant bit
// set is refused (-1) with the state unchanged: the generator could never
// produce an output from it.
int32_t SetStateBytes(void* s, const void* bytes, int32_t n, int32_t options) {
  MtState32* st = St(s);
  uint32_t saved[kN];
  std::memcpy(saved, st->words, sizeof saved);
  int32_t r = RngSetStateBytes(st->words, bytes, n, options, kStateBytes);
  if (r > 0 && SignificantBitsZero(st->words)) {
    std::memcpy(st->words, saved, sizeof saved);
    return -1;
  }
  return r;
}

double UniformOverride(void* s) { return MtRaw32(s) * RngBitsDouble(0x3DEFFFFFFFFFFFFFull); }

template <void (*Fill)(MtState32*, uint32_t)>
void InitMt(RngMethodDescriptor* d, const char* name, const char* description, RngStateSizeFn stateSize) {
  RngMethodInitBase(d, 0x28AF, name, description);
  d->stateBytes = kStateBytes;
  d->stateBits = 19968;
  d->outputBits = 32;
  d->maxSeed = 4294967295ull;
  d->maxKey = 4294967295ull;
  RngOperations& o = d->ops;
  o.stateSize = stateSize;
  o.dumpState32 = &RngDumpState32<625>;
  o.dumpState64 = &RngDumpState64<312>;
  o.setStateBytes = &SetStateBytes;
  o.seed32 = &Seed32<Fill>;
  o.seed64 = &Seed64<Fill>;
  o.seedDouble = &SeedDouble<Fill>;
  o.key32 = &Key32;
  o.key64 = &Key64;
  o.keyDouble = &KeyDouble;
  o.substream32 = &Substream32;
  o.substream64 = &Substream64;
  o.next32 = &MtRaw32;
  o.next64 = &rng::Joined64<&MtRaw32>;
  o.uniformOverride = &UniformOverride;
  // MtRaw32 never delivers 0, so [0, 1) is also the non-zero interval.
  o.uniformDefault = &Uniform32ClosedOpen<&MtRaw32>;
  o.uniformPlain = &Uniform32ClosedOpen<&MtRaw32>;
  RngFillUniform32<&MtRaw32>(d);
}

}  // namespace

uint32_t MtRaw32(void* s) {
  MtState32* st = St(s);
  for (;;) {
    if (st->position >= kN) Twist(st);
    uint32_t y = Temper(st->words[st->position++]);
    if (y != 0) return y;
  }
}

void RngInitMt1998(RngMethodDescriptor* d) {
  InitMt<Fill1998Guarded>(d, "MT1998", "1998 32-bit Mersenne Twister", &StateSize1998);
}
void RngInitMt32(RngMethodDescriptor* d) {
  InitMt<Fill2002>(d, "MT32", "2002 32-bit Mersenne Twister", &StateSize32);
}
void RngInitMthybrid(RngMethodDescriptor* d) {
  InitMt<FillHybrid>(d, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", &StateSizeHybrid);
}

}  // namespace zor
