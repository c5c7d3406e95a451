// The generator cores against implementations written elsewhere: Random123's
// Threefry, pcg-cpp's RXS M XS engines, the standard library's minimal
// standard engine, and xorshift64* and xor4096i transcribed from their
// published descriptions.
#include <gtest/gtest.h>

#include <Random123/threefry.h>

#include <cstdint>
#include <pcg_random.hpp>
#include <random>

#include "random/mh3.h"
#include "random/pcg.h"
#include "random/ranuni.h"
#include "random/threefry.h"
#include "random/xorgens.h"
#include "random/xorshift.h"
#include "tests/support/host_test.h"

namespace zor::rng {
namespace {

using GeneratorCoreTest = zor::testing::HostTest;

// Counters and keys for the long comparison runs: a fixed sequence that
// covers small values, carries and all-ones words.
class WordSource {
 public:
  explicit WordSource(uint64_t seed) : s_(seed) {}
  // Each call advances s_ by a fixed step and mixes it. About one result in 16 is 0, one is all
  // ones, and one is a 4-bit value, so edge words and carries come up often.
  uint64_t Next() {
    s_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = RngFmix64(s_);
    switch (z & 15u) {
      case 0: return 0;
      case 1: return ~uint64_t{0};
      case 2: return z >> 60;
      default: return z;
    }
  }

 private:
  uint64_t s_;
};

// Fixed outputs for an all-zero counter and key catch a broken round before the long comparison
// runs.
TEST_F(GeneratorCoreTest, ThreefryZeroBlocks) {
  const uint64_t z64[4] = {0, 0, 0, 0};
  uint64_t out2[2];
  // The same zero array serves as both counter and key.
  ThreefryBlock2<uint64_t>(z64, z64, out2);
  EXPECT_EQ(out2[0], 0xC2B6E3A8C2C69865ull);
  EXPECT_EQ(out2[1], 0x6F81ED42F350084Dull);

  const uint32_t z32[2] = {0, 0};
  uint32_t out32[2];
  ThreefryBlock2<uint32_t>(z32, z32, out32);
  EXPECT_EQ(out32[0], 0x6B200159u);
  EXPECT_EQ(out32[1], 0x99BA4EFEu);

  uint64_t out4[4];
  ThreefryBlock4x64(z64, z64, out4);
  EXPECT_EQ(out4[0], 0x09218EBDE6C85537ull);
  EXPECT_EQ(out4[1], 0x55941F5266D86105ull);
  EXPECT_EQ(out4[2], 0x4BD25E16282434DCull);
  EXPECT_EQ(out4[3], 0xEE29EC846BD2E40Bull);
}

TEST_F(GeneratorCoreTest, Threefry2x64MatchesRandom123) {
  r123::Threefry2x64 ref;
  WordSource src(1);
  for (int n = 0; n < 200000; ++n) {
    r123::Threefry2x64::ctr_type c = {{src.Next(), src.Next()}};
    r123::Threefry2x64::key_type k = {{src.Next(), src.Next()}};
    const auto want = ref(c, k);
    uint64_t got[2];
    ThreefryBlock2<uint64_t>(c.v, k.v, got);
    ASSERT_EQ(got[0], want.v[0]) << n;
    ASSERT_EQ(got[1], want.v[1]) << n;
  }
}

TEST_F(GeneratorCoreTest, Threefry2x32MatchesRandom123) {
  r123::Threefry2x32 ref;
  WordSource src(2);
  for (int n = 0; n < 200000; ++n) {
    const uint64_t a = src.Next(), b = src.Next();
    // Each 64-bit source word is split into its low and high 32-bit halves.
    r123::Threefry2x32::ctr_type c = {{static_cast<uint32_t>(a), static_cast<uint32_t>(a >> 32)}};
    r123::Threefry2x32::key_type k = {{static_cast<uint32_t>(b), static_cast<uint32_t>(b >> 32)}};
    const auto want = ref(c, k);
    uint32_t got[2];
    ThreefryBlock2<uint32_t>(c.v, k.v, got);
    ASSERT_EQ(got[0], want.v[0]) << n;
    ASSERT_EQ(got[1], want.v[1]) << n;
  }
}

TEST_F(GeneratorCoreTest, Threefry4x64MatchesRandom123) {
  r123::Threefry4x64 ref;
  WordSource src(3);
  for (int n = 0; n < 100000; ++n) {
    r123::Threefry4x64::ctr_type c = {{src.Next(), src.Next(), src.Next(), src.Next()}};
    r123::Threefry4x64::key_type k = {{src.Next(), src.Next(), src.Next(), src.Next()}};
    const auto want = ref(c, k);
    uint64_t got[4];
    ThreefryBlock4x64(c.v, k.v, got);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(got[i], want.v[i]) << n << " word " << i;
  }
}

// The stream over counters 1, 2, 3, ... equals Random123 block by block, and
// the counter carries into its next word.
TEST_F(GeneratorCoreTest, ThreefryCounterRunsMatchRandom123) {
  Fry4x64State st{};
  // counter[0] starts 4 below all ones. Its wrap carries into counter[1], which is all ones and
  // wraps to 0, carrying again into counter[2] so that 7 becomes 8.
  st.counter[0] = ~uint64_t{0} - 3;
  st.counter[1] = ~uint64_t{0};
  st.counter[2] = 7;
  for (int i = 0; i < 4; ++i) st.key[i] = 0x1234567ull * (i + 1);
  r123::Threefry4x64 ref;
  r123::Threefry4x64::ctr_type c = {{st.counter[0], st.counter[1], st.counter[2], st.counter[3]}};
  const r123::Threefry4x64::key_type k = {{st.key[0], st.key[1], st.key[2], st.key[3]}};
  for (int block = 0; block < 5000; ++block) {
    const auto want = ref(c, k);
    // ThreefryNext returns a block's four words one per call before moving to the next counter.
    for (int i = 0; i < 4; ++i) ASSERT_EQ(ThreefryNext(&st), want.v[i]) << block;
    c.incr();
  }
  EXPECT_EQ(st.counter[1], 0u);
  EXPECT_EQ(st.counter[2], 8u);

  Fry2x32State s32{};
  // This value is 256 below the wrap, so the 5000 blocks wrap counter[0] once and counter[1] ends
  // at 1.
  s32.counter[0] = 0xFFFFFF00u;
  s32.key[0] = 99;
  s32.key[1] = 0xDEADBEEFu;
  r123::Threefry2x32 ref32;
  r123::Threefry2x32::ctr_type c32 = {{s32.counter[0], 0}};
  const r123::Threefry2x32::key_type k32 = {{99, 0xDEADBEEFu}};
  for (int block = 0; block < 5000; ++block) {
    const auto want = ref32(c32, k32);
    ASSERT_EQ(ThreefryNext(&s32), want.v[0]);
    ASSERT_EQ(ThreefryNext(&s32), want.v[1]);
    c32.incr();
  }
  EXPECT_EQ(s32.counter[1], 1u);

  // The all-ones counter wraps to all zeros.
  Fry2x64State s2{};
  s2.counter[0] = s2.counter[1] = ~uint64_t{0};
  // Two calls use up one 2x64 block; the increment then wraps both all-ones words to 0.
  ThreefryNext(&s2);
  ThreefryNext(&s2);
  EXPECT_EQ(s2.counter[0], 0u);
  EXPECT_EQ(s2.counter[1], 0u);
}

TEST_F(GeneratorCoreTest, Pcg64MatchesPcgCpp) {
  WordSource src(4);
  for (int run = 0; run < 50; ++run) {
    const uint64_t s = src.Next();
    // The shift caps keys at 2^63 - 1.
    const uint64_t k = src.Next() >> 1;  // keys up to 2^63 - 1
    pcg_engines::setseq_rxs_m_xs_64_64 ref(s, k);
    // Starting from {s + 1, 1} and selecting the key only when it is nonzero reproduces pcg-cpp's
    // engine built from (s, k).
    Pcg64State st{s + 1, 1};
    if (k != 0) Pcg64SelectKey(&st, k);
    for (int n = 0; n < 20000; ++n) ASSERT_EQ(Pcg64Next64(&st), ref()) << run << " " << n;
  }
}

TEST_F(GeneratorCoreTest, Pcg32MatchesPcgCpp) {
  WordSource src(5);
  for (int run = 0; run < 50; ++run) {
    const uint32_t s = static_cast<uint32_t>(src.Next());
    const uint32_t k = static_cast<uint32_t>(src.Next()) >> 1;  // up to 2^31 - 1
    pcg_engines::setseq_rxs_m_xs_32_32 ref(s, k);
    Pcg32State st{s + 1, 1};
    if (k != 0) Pcg32SelectKey(&st, k);
    for (int n = 0; n < 20000; ++n) ASSERT_EQ(Pcg32Next32(&st), ref()) << run << " " << n;
  }
}

TEST_F(GeneratorCoreTest, RanuniMatchesMinimalStandardEngine) {
  RanuniState one{1};
  EXPECT_EQ(RanuniNext32(&one), 397204094u);
  EXPECT_EQ(RanuniNext32(&one), 2083249653u);
  EXPECT_EQ(RanuniNext32(&one), 858616159u);
  EXPECT_EQ(RanuniNext32(&one), 557054349u);
  RanuniState st{1};
  uint32_t x = 0;
  for (int n = 0; n < 10000; ++n) x = RanuniNext32(&st);
  EXPECT_EQ(x, 10939054u);

  // Seeds across the whole 32-bit range; the reference reduces its seed
  // modulo 2^31 - 1 first, so seeds that are multiples of it are left out.
  for (uint32_t seed : {1u, 2u, 12345u, 2147483646u, 2147483648u, 3000000000u, 4294967293u,
                        4294967295u}) {
    // The reference engine uses the same multiplier and the modulus 2^31 - 1.
    std::linear_congruential_engine<uint_fast32_t, 397204094, 0, 2147483647> ref(seed);
    RanuniState s{seed};
    for (int n = 0; n < 100000; ++n) ASSERT_EQ(RanuniNext32(&s), ref()) << seed << " " << n;
  }
  // Multiples of the modulus reach the fixed point 0.
  for (uint32_t seed : {0u, 2147483647u, 4294967294u}) {
    RanuniState s{seed};
    EXPECT_EQ(RanuniNext32(&s), 0u);
    EXPECT_EQ(RanuniNext32(&s), 0u);
  }
}

TEST_F(GeneratorCoreTest, RanuniUniform) {
  RanuniState st{1};
  EXPECT_EQ(RanuniStep(&st), 0.18496256982207418);
  EXPECT_EQ(RanuniStep(&st), 0.9700887156511139);
}

// xorshift64* as published: the three shifts, then the multiplication.
uint64_t ReferenceXorshift64Star(uint64_t& x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x * UINT64_C(2685821657736338717);
}

TEST_F(GeneratorCoreTest, Xor64MatchesXorshift64Star) {
  Xor64State st{1};
  EXPECT_EQ(Xor64Next64(&st), 0x47E4CE4B896CDD1Dull);
  // Starting from 1, x >> 12 and x >> 27 are 0 and x << 25 sets bit 25, which gives 0x2000001.
  EXPECT_EQ(st.s, 0x2000001u);
  EXPECT_EQ(Xor64Next64(&st), 0xABCFA6A8E079651Dull);
  WordSource src(6);
  for (int run = 0; run < 20; ++run) {
    // Odd seeds are never 0.
    uint64_t ref = src.Next() | 1;
    Xor64State s{ref};
    for (int n = 0; n < 50000; ++n) ASSERT_EQ(Xor64Next64(&s), ReferenceXorshift64Star(ref));
  }
}

TEST_F(GeneratorCoreTest, XorshiftValues) {
  Xor128State x128{{1, RngFmix64(2)}};
  EXPECT_EQ(x128.s[1], 0x3ABF2A20650683E7ull);
  EXPECT_EQ(Xor128Next64(&x128), 0x757E544F2F528FA6ull);
  // The output equals the updated second word.
  EXPECT_EQ(x128.s[1], 0x757E544F2F528FA6ull);
  EXPECT_EQ(Xor128Next64(&x128), 0xD5723CC46244646Full);
  EXPECT_EQ(x128.s[1], 0xD5723CC46244646Full);

  Xor1024State x1024{};
  x1024.s[0] = 1;
  for (uint64_t k = 1; k < 16; ++k) x1024.s[k] = RngFmix64(1 + k);
  EXPECT_EQ(Xor1024Next64(&x1024), 0x552C55D2F301432Eull);
  // The index moves by one per call and wraps to 0 after 16 calls.
  EXPECT_EQ(x1024.index, 1);
  for (int n = 1; n < 16; ++n) Xor1024Next64(&x1024);
  EXPECT_EQ(x1024.index, 0);

  Xor4096State x4096{};
  x4096.s[0] = 1;
  for (uint64_t k = 1; k < 64; ++k) x4096.s[k] = RngFmix64(1 + k);
  EXPECT_EQ(Xor4096Next64(&x4096), 0x690EA46FFA27E202ull);
  EXPECT_EQ(x4096.index, 1);
}

// xor4096i (64-bit words) as published: seeding with scrambling, Weyl
// sequence and warm-up, then the output step.
class ReferenceXor4096i {
 public:
  // Seed 0 is replaced by all ones and scrambled by 64 xorshift rounds to give the Weyl start. The
  // 64 words are then filled with Weyl offsets, and 256 steps are discarded.
  explicit ReferenceXor4096i(uint64_t seed) {
    const int r = 64, s = 53;
    uint64_t v = seed != 0 ? seed : ~seed;
    for (int k = 64; k > 0; k--) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
    }
    w_ = v;
    for (int k = 0; k < r; k++) {
      v ^= v << 10;
      v ^= v >> 15;
      v ^= v << 4;
      v ^= v >> 13;
      x_[k] = v + (w_ += kWeyl);
    }
    i_ = r - 1;
    for (int k = 4 * r; k > 0; k--) {
      uint64_t t = x_[i_ = (i_ + 1) & (r - 1)];
      t ^= t << 33;
      t ^= t >> 26;
      uint64_t u = x_[(i_ + (r - s)) & (r - 1)];
      u ^= u << 27;
      u ^= u >> 29;
      x_[i_] = t ^ u;
    }
  }
  // Steps the word ring and returns the new word plus the Weyl value mixed with its own shift.
  uint64_t operator()() {
    const int r = 64, s = 53;
    uint64_t t = x_[i_ = (i_ + 1) & (r - 1)];
    t ^= t << 33;
    t ^= t >> 26;
    uint64_t v = x_[(i_ + (r - s)) & (r - 1)];
    v ^= v << 27;
    v ^= v >> 29;
    x_[i_] = (v ^= t);
    w_ += kWeyl;
    return v + (w_ ^ (w_ >> 27));
  }
  // Exposed so the test can compare the Weyl state right after seeding.
  uint64_t w() const { return w_; }

 private:
  static constexpr uint64_t kWeyl = 0x61C8864680B583EBull;
  uint64_t x_[64];
  uint64_t w_;
  int i_;
};

TEST_F(GeneratorCoreTest, XorgensMatchesXor4096i) {
  XorgensState st{};
  XorgensFill(&st, 1);
  EXPECT_EQ(st.w, 0x29A816459E1CE041ull);
  // After seeding, the reference sets the index to 63 and advances it 256 times modulo 64, which
  // brings it back to 63.
  EXPECT_EQ(st.i, 63);
  EXPECT_EQ(XorgensNext64(&st), 0xB85497A9BA510638ull);
  EXPECT_EQ(XorgensNext64(&st), 0x68E100A50B479104ull);
  EXPECT_EQ(XorgensNext64(&st), 0xD00B063876877E9Dull);

  WordSource src(7);
  for (int run = 0; run < 20; ++run) {
    const uint64_t seed = src.Next() | 1;
    ReferenceXor4096i ref(seed);
    XorgensState s{};
    XorgensFill(&s, seed);
    ASSERT_EQ(s.w, ref.w());
    for (int n = 0; n < 50000; ++n) ASSERT_EQ(XorgensNext64(&s), ref()) << run << " " << n;
  }
}

TEST_F(GeneratorCoreTest, Mh3Values) {
  Mh3State st{1};
  EXPECT_EQ(Mh3Next64(&st), 12994781566227106604ull);
  EXPECT_EQ(Mh3Next64(&st), 9038243705893100514ull);
  EXPECT_EQ(Mh3Next64(&st), 6536476596838423914ull);
  Mh3State zero{0};
  // A zero state yields 0.
  EXPECT_EQ(Mh3Next64(&zero), 0u);
  // Pinned here because other tests compare seed hashes with RngFmix32.
  EXPECT_EQ(RngFmix32(2), 0x30F4C306u);
}

}  // namespace
}  // namespace zor::rng
