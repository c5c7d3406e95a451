// The 64-bit Mersenne Twister method MT64: MT19937-64 with its published
// seeding, key and substream mixing with MurmurHash3Words64 and the full
// set of 64-bit uniform conversions.
#include <cmath>

#include "random/method_common.h"
#include "random/mt.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

constexpr int kN = 312;
constexpr int kM = 156;
constexpr uint64_t kMatrix = 0xB5026F5AA96619E9ull;
// The twist joins the top 33 bits of one word with the low 31 bits of the next (33 + 31 = 64).
constexpr uint64_t kUpper = 0xFFFFFFFF80000000ull;
constexpr uint64_t kLower = 0x7FFFFFFFull;
constexpr uint64_t kMixKeyTag = 15;
constexpr uint64_t kMixSubstreamTag = 255;

MtState64* St(void* s) { return static_cast<MtState64*>(s); }

inline uint64_t Twisted(uint64_t a, uint64_t b, uint64_t far) {
  uint64_t x = (a & kUpper) | (b & kLower);
  return far ^ (x >> 1) ^ ((x & 1u) ? kMatrix : 0u);
}

// Updates the words in place in three runs, so no index needs a modulo. Words 0..155 read mt[k +
// 156], which is still old; words 156..310 read mt[k - 156], which is already new; word 311 wraps
// to mt[0] and mt[155]. Position 0 then delivers from the fresh block.
void Twist(MtState64* st) {
  uint64_t* mt = st->words;
  int k = 0;
  for (; k < kN - kM; ++k) mt[k] = Twisted(mt[k], mt[k + 1], mt[k + kM]);
  for (; k < kN - 1; ++k) mt[k] = Twisted(mt[k], mt[k + 1], mt[k + kM - kN]);
  mt[kN - 1] = Twisted(mt[kN - 1], mt[0], mt[kM - 1]);
  st->position = 0;
}

// Position kN makes the first draw twist. Seed 0 still gives a usable state: words[1] = 0 + 1 = 1.
void Fill(MtState64* st, uint64_t s) {
  st->words[0] = s;
  for (int k = 1; k < kN; ++k) {
    uint64_t p = st->words[k - 1];
    st->words[k] = 6364136223846793005ull * (p ^ (p >> 62)) + static_cast<uint64_t>(k);
  }
  st->position = kN;
}

// Returns 1 here and 2 from Seed64, where the argument width matches the 64-bit words.
int32_t Seed32(void* s, uint32_t v) {
  Fill(St(s), rng::Seed64Value(v));
  return 1;
}
int32_t Seed64(void* s, uint64_t v) {
  Fill(St(s), rng::Seed64Value(v));
  return 2;
}
int32_t SeedDouble(void* s, double x) {
  Fill(St(s), rng::SeedDoubleValue64(x));
  return 1;
}

// Rehashes every word, using its index, the tag and the value as data and its old contents as the
// seed. The tag keeps a key and a substream of equal value from giving the same state.
void MixWords(MtState64* st, uint64_t tag, uint64_t v) {
  uint64_t data[3] = {0, tag, v};
  for (int k = 0; k < kN; ++k) {
    data[0] = static_cast<uint64_t>(k);
    st->words[k] = MurmurHash3Words64(data, 3, st->words[k]);
  }
}

int32_t Key32(void* s, uint32_t v) {
  if (v == 0) return 0;
  MixWords(St(s), kMixKeyTag, v);
  return 1;
}
int32_t Key64(void* s, uint64_t v) {
  if (v == 0) return 0;
  MixWords(St(s), kMixKeyTag, v);
  return 2;
}
int32_t KeyDouble(void* s, double x) {
  if (RngIsMissing(x) || x == 0.0) return 0;
  // Reduces modulo 2^64 and truncates: -3 stays -3 and wraps to 2^64 - 3. A value of 0.5 truncates
  // to 0, which still reports 1 but mixes nothing.
  uint64_t v = RngTruncToU64(std::fmod(x, 18446744073709551616.0));
  if (v != 0) MixWords(St(s), kMixKeyTag, v);
  return 1;
}
int32_t Substream32(void* s, uint32_t v) {
  if (v != 0) MixWords(St(s), kMixSubstreamTag, v);
  return 1;
}
int32_t Substream64(void* s, uint64_t v) {
  if (v != 0) MixWords(St(s), kMixSubstreamTag, v);
  return 2;
}

uint64_t StateSize() { return RngStateSizeReport("MT64", 2504); }

}  // namespace

uint64_t MtRaw64(void* s) {
  MtState64* st = St(s);
  if (st->position >= kN) Twist(st);
  uint64_t x = st->words[st->position++];
  x ^= (x >> 29) & 0x5555555555555555ull;
  x ^= (x << 17) & 0x71D67FFFEDA60000ull;
  x ^= (x << 37) & 0xFFF7EEE000000000ull;
  x ^= x >> 43;
  return x;
}

void RngInitMt64(RngMethodDescriptor* d) {
  RngMethodInitBase(d, 0x1157, "MT64", "64-bit Mersenne Twister");
  d->stateBytes = 2496;
  d->stateBits = 19968;
  d->outputBits = 64;
  d->maxSeed = UINT64_MAX;
  d->maxKey = UINT64_MAX;
  RngOperations& o = d->ops;
  o.stateSize = &StateSize;
  // The dumps cover all 2504 bytes (626 or 313 words, position and padding included). A load
  // writes only the 2496 bytes of words and leaves position as it is.
  o.dumpState32 = &RngDumpState32<626>;
  o.dumpState64 = &RngDumpState64<313>;
  o.setStateBytes = &RngSetStateBytesOf<2496>;
  o.seed32 = &Seed32;
  o.seed64 = &Seed64;
  o.seedDouble = &SeedDouble;
  o.key32 = &Key32;
  o.key64 = &Key64;
  o.keyDouble = &KeyDouble;
  o.substream32 = &Substream32;
  o.substream64 = &Substream64;
  o.next32 = &rng::High32<&MtRaw64>;
  o.next64 = &MtRaw64;
  // MtRaw64 can return 0, so the default uniform uses the non-zero form.
  o.uniformDefault = &Uniform64NonZero<MtRaw64>;
  o.uniformPlain = &Uniform64Closed<MtRaw64>;
  RngFillUniform64<MtRaw64>(d);
}

}  // namespace zor
