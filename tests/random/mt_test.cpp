// The Mersenne Twister methods against libstdc++'s engines and
// libmurmurhash, and the exact values of their seeding and mixing.
#include <murmurhash.h>

#include <limits>
#include <random>
#include <sstream>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

// Each test fills d by calling one method's init function through Init, then drives that method
// only through the slots in d.ops on the raw state bytes. Tests that compare two methods add a
// second descriptor and buffer of their own.
class MtTest : public RngTest {
 protected:
  // A descriptor and state for one method, seeded through Seed32 or Seed64.
  void Init(void (*init)(RngMethodDescriptor*)) { init(&d); }
  RngMethodDescriptor d{};
  // 2512 bytes covers the largest stateSize checked here (2504 for MT64). Zero-initialised, so
  // bytes a method never writes stay equal between buffers compared with memcmp.
  alignas(8) unsigned char state[2512] = {};
};

// Next outputs of a std::mt19937 with zero outputs removed.
uint32_t NextNonZero(std::mt19937& e) {
  // MT32 skips a zero word instead of delivering it (see the zero-word check below), so the
  // reference must drop zeros too or the two sequences fall out of step.
  for (;;) {
    uint32_t v = static_cast<uint32_t>(e());
    if (v != 0) return v;
  }
}

TEST_F(MtTest, Mt32FollowsMt19937WithoutZeros) {
  // 1 and 0xFFFFFFFF are the smallest and largest seeds; MT32's maxSeed is 0xFFFFFFFF in the
  // descriptor table.
  for (uint32_t seed : {5489u, 1u, 0x12345678u, 0xFFFFFFFFu}) {
    Init(&RngInitMt32);
    d.ops.seed32(state, seed);
    std::mt19937 ref(seed);
    // 20000 outputs need at least 33 tables of 624 words (32 × 624 = 19968), so many regenerations
    // are compared, not just the first fill.
    for (int i = 1; i <= 20000; ++i) {
      uint32_t got = d.ops.next32(state);
      ASSERT_EQ(got, NextNonZero(ref)) << "seed " << seed << " output " << i;
      // Fixed values for seed 5489 catch a change that would move the method and the reference
      // together.
      const uint32_t first[3] = {3499211612u, 581869302u, 3890346734u};
      if (seed == 5489 && i <= 3) {
        EXPECT_EQ(got, first[i - 1]);
      }
      if (seed == 5489 && i == 10000) {
        EXPECT_EQ(got, 4123659995u);
      }
    }
  }
}

// 8192 is 2^13, the smallest nonzero seed with its low 13 bits clear.
TEST_F(MtTest, MthybridChoosesTheFillByTheLowSeedBits) {
  // Low 13 bits zero: the 2002 fill, as std::mt19937.
  for (uint32_t seed : {0x12340000u, 8192u}) {
    Init(&RngInitMthybrid);
    d.ops.seed32(state, seed);
    std::mt19937 ref(seed);
    if (seed == 0x12340000u) {
      // The method's first draw is pinned and the reference is advanced past its own first output,
      // so the loop below starts both at the second output.
      EXPECT_EQ(d.ops.next32(state), 2681334973u);
      (void)NextNonZero(ref);
    }
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(d.ops.next32(state), NextNonZero(ref));
  }
  // Otherwise the 1998 fill: same outputs as MT1998.
  RngMethodDescriptor d98{};
  alignas(8) unsigned char s98[2512] = {};
  RngInitMt1998(&d98);
  Init(&RngInitMthybrid);
  // 4357 has low bits set, so MTHYBRID must take the 1998 fill and match MT1998 draw for draw.
  d.ops.seed32(state, 4357);
  d98.ops.seed32(s98, 4357);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(d.ops.next32(state), d98.ops.next32(s98));
}

TEST_F(MtTest, Mt1998FillStreamedIntoMt19937ReproducesTheMethod) {
  Init(&RngInitMt1998);
  d.ops.seed32(state, 4357);
  // The 1998 fill, written as the engine's text state (words, then index).
  std::ostringstream text;
  // Each word is the previous one times 69069, wrapping modulo 2^32, starting with the seed
  // itself.
  uint32_t w = 4357;
  for (int k = 0; k < 624; ++k) {
    text << w << ' ';
    w *= 69069u;
  }
  // Index 624 marks the table as used up, so the reference's first draw regenerates from these
  // words, as the method does after its fill.
  text << 624;
  std::mt19937 ref;
  std::istringstream in(text.str());
  in >> ref;
  // A failed parse would leave ref in its default state and the comparison would fail for the
  // wrong reason.
  ASSERT_TRUE(in);
  const uint32_t first[3] = {3510405877u, 4290933890u, 2191955339u};
  for (int i = 0; i < 20000; ++i) {
    uint32_t got = d.ops.next32(state);
    ASSERT_EQ(got, NextNonZero(ref)) << i;
    if (i < 3) {
      EXPECT_EQ(got, first[i]);
    }
  }
}

TEST_F(MtTest, Mt64FollowsMt19937_64) {
  for (uint64_t seed : {uint64_t{5489}, uint64_t{1}, uint64_t{0xFEDCBA9876543210ull}}) {
    Init(&RngInitMt64);
    d.ops.seed64(state, seed);
    std::mt19937_64 ref(seed);
    for (int i = 1; i <= 20000; ++i) {
      uint64_t got = d.ops.next64(state);
      // No zero skipping here: MT64 is compared output for output with std::mt19937_64.
      ASSERT_EQ(got, ref()) << i;
      if (seed == 5489 && i == 1) {
        EXPECT_EQ(got, 14514284786278117030ull);
      }
      if (seed == 5489 && i == 2) {
        EXPECT_EQ(got, 4620546740167642908ull);
      }
      if (seed == 5489 && i == 10000) {
        EXPECT_EQ(got, 9981545732273789042ull);
      }
    }
  }
  // Seed32 takes the same fill; Next32 is the high half of one output.
  Init(&RngInitMt64);
  // Seed32 of 5489 gives the same fill as Seed64 of 5489. Next32 returns 3379370268, the high half
  // of the first 64-bit output 14514284786278117030. The next Next64 returns the second output, so
  // Next32 used up a whole 64-bit output.
  d.ops.seed32(state, 5489);
  EXPECT_EQ(d.ops.next32(state), 3379370268u);
  EXPECT_EQ(d.ops.next64(state), 4620546740167642908ull);
}

TEST_F(MtTest, MurmurHashMatchesLibmurmurhash) {
  std::mt19937 gen(7);
  for (int i = 0; i < 2000; ++i) {
    unsigned char data[40];
    for (auto& b : data) b = static_cast<unsigned char>(gen());
    uint32_t seed = static_cast<uint32_t>(gen());
    // Lengths 0 to 40 cover the empty input, every tail length of a 4-byte block, and the whole
    // 40-byte buffer.
    int32_t len = i % 41;
    uint32_t ref = 0;
    lmmh_x86_32(data, static_cast<unsigned>(len), seed, &ref);
    ASSERT_EQ(MurmurHash3_x86_32(data, len, seed), ref) << len;
  }
  // The 64-bit word variant: for an even count, the XOR of the two halves
  // of MurmurHash3_x64_128 over the bytes.
  for (int i = 0; i < 500; ++i) {
    uint64_t words[4] = {gen(), gen(), gen(), gen()};
    // The seed is cut to 32 bits because lmmh_x64_128 takes a 32-bit seed.
    uint64_t seed = static_cast<uint32_t>(gen());
    uint64_t out[2] = {};
    lmmh_x64_128(words, 32, static_cast<uint32_t>(seed), out);
    ASSERT_EQ(MurmurHash3Words64(words, 4, seed), out[0] ^ out[1]);
  }
  // An odd word count falls outside the even-count relation above, so its result is pinned by
  // value instead.
  const uint64_t words[3] = {0, 15, 1};
  EXPECT_EQ(MurmurHash3Words64(words, 3, 0), 0x0F7FAD90537AAF7Full);
}

TEST_F(MtTest, KeyAndSubstreamMixing) {
  Init(&RngInitMt32);
  d.ops.seed32(state, 5489);
  // Key32 with key 1 returns 2 and leaves position at 624, so the next draw regenerates from the
  // keyed table.
  EXPECT_EQ(d.ops.key32(state, 1), 2);
  EXPECT_EQ(reinterpret_cast<MtState32*>(state)->position, 624);
  EXPECT_EQ(d.ops.next32(state), 2013684548u);
  EXPECT_EQ(d.ops.next32(state), 1665026597u);

  d.ops.seed32(state, 5489);
  // Applying substream 7 before the same key gives outputs different from key 1 alone.
  d.ops.substream32(state, 7);
  d.ops.key32(state, 1);
  EXPECT_EQ(d.ops.next32(state), 4243653906u);
  EXPECT_EQ(d.ops.next32(state), 1585425481u);

  Init(&RngInitMt64);
  d.ops.seed64(state, 5489);
  EXPECT_EQ(d.ops.key64(state, 1), 2);
  EXPECT_EQ(d.ops.next64(state), 6936987810591046093ull);
  EXPECT_EQ(d.ops.next64(state), 15960607415961747451ull);
  d.ops.seed64(state, 5489);
  d.ops.substream64(state, 7);
  d.ops.key64(state, 1);
  EXPECT_EQ(d.ops.next64(state), 17424517088704323374ull);
  EXPECT_EQ(d.ops.next64(state), 3144838717032251291ull);
}

TEST_F(MtTest, ZeroOrMissingKeysAndSubstreamsChangeNothing) {
  // An unset key is passed as this bit pattern; keyDouble must treat it like 0.0.
  const double missing = RngBitsDouble(0xFFFF000000000000ull);
  for (auto init : {&RngInitMt32, &RngInitMt64}) {
    Init(init);
    d.ops.seed32(state, 99);
    unsigned char before[2512];
    // The whole buffer is compared afterwards, so any write by a zero key or substream, even past
    // the words, fails the test.
    std::memcpy(before, state, sizeof before);
    d.ops.key32(state, 0);
    d.ops.key64(state, 0);
    d.ops.substream32(state, 0);
    d.ops.substream64(state, 0);
    EXPECT_EQ(d.ops.keyDouble(state, 0.0), 0);
    EXPECT_EQ(d.ops.keyDouble(state, missing), 0);
    // 0x500000000 has a zero low 32-bit half; for MT32 this key must also change nothing.
    if (init == &RngInitMt32) d.ops.key64(state, 0x500000000ull);  // low half zero
    EXPECT_EQ(std::memcmp(before, state, sizeof before), 0);
  }
}

TEST_F(MtTest, KeyDoubleWrapsLikeTheIntegerKey) {
  // -1.0 wraps to 2^32 - 1 for the 32-bit methods; 2^32 + 1 reduces to 1.
  RngMethodDescriptor d2{};
  alignas(8) unsigned char s2[2512] = {};
  Init(&RngInitMt32);
  RngInitMt32(&d2);
  d.ops.seed32(state, 5);
  d2.ops.seed32(s2, 5);
  // keyDouble(-1.0) returns 1 and keys MT32 exactly as key32(0xFFFFFFFF). Only the 2500 bytes of
  // MT32's state are compared.
  EXPECT_EQ(d.ops.keyDouble(state, -1.0), 1);
  d2.ops.key32(s2, 0xFFFFFFFFu);
  EXPECT_EQ(std::memcmp(state, s2, 2500), 0);
  d.ops.seed32(state, 5);
  d2.ops.seed32(s2, 5);
  // 4294967297 is 2^32 + 1, and it keys the state like key32(1).
  d.ops.keyDouble(state, 4294967297.0);
  d2.ops.key32(s2, 1);
  EXPECT_EQ(std::memcmp(state, s2, 2500), 0);
  // MT64: a negative key is its two's complement.
  Init(&RngInitMt64);
  RngInitMt64(&d2);
  d.ops.seed64(state, 5);
  d2.ops.seed64(s2, 5);
  d.ops.keyDouble(state, -2.0);
  // ~1 is 0xFFFFFFFFFFFFFFFE, the 64-bit two's complement of -2.
  d2.ops.key64(s2, ~uint64_t{1});
  EXPECT_EQ(std::memcmp(state, s2, 2504), 0);
}

TEST_F(MtTest, SeedingEntriesAgree) {
  RngMethodDescriptor d2{};
  alignas(8) unsigned char s2[2512] = {};
  Init(&RngInitMt32);
  RngInitMt32(&d2);
  // Seed64 folds the halves; SeedDouble takes whole numbers as they are.
  d.ops.seed64(state, 0x0000000100000002ull);
  d2.ops.seed32(s2, 3);
  EXPECT_EQ(std::memcmp(state, s2, 2500), 0);
  // A whole-number double seed returns 1 and seeds exactly like the same integer through seed32.
  EXPECT_EQ(d.ops.seedDouble(state, 1234.0), 1);
  d2.ops.seed32(s2, 1234);
  EXPECT_EQ(std::memcmp(state, s2, 2500), 0);
}

TEST_F(MtTest, DefaultSeedWhenZeroOrNegative) {
  // RNGSEED is the default seed; a seed of 0 must give the same state as an explicit seed of
  // 12345.
  standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", 12345.0);
  RngMethodDescriptor d2{};
  alignas(8) unsigned char s2[2512] = {};
  for (auto init : {&RngInitMt32, &RngInitMt1998, &RngInitMt64}) {
    Init(init);
    init(&d2);
    d2.ops.seed64(s2, 12345);
    d.ops.seed32(state, 0);
    EXPECT_EQ(std::memcmp(state, s2, 2504), 0);
    d.ops.seed64(state, 0);
    EXPECT_EQ(std::memcmp(state, s2, 2504), 0);
    // A negative, NaN or infinite double seed takes the default seed too.
    for (double x : {-4.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
      // Seeding 999 first means that a seedDouble which did nothing would leave a different state
      // and fail the comparison.
      d.ops.seed64(state, 999);
      d.ops.seedDouble(state, x);
      EXPECT_EQ(std::memcmp(state, s2, 2504), 0) << d.name << " " << x;
    }
  }
}

TEST_F(MtTest, Mt1998NeverFillsAnAllZeroState) {
  // Seed64 with equal halves makes the 32-bit seed 0; the 1998 fill of 0
  // would be all zero, so it is filled the 2002 way and draws terminate.
  Init(&RngInitMt1998);
  d.ops.seed64(state, 0x0000000500000005ull);
  // std::mt19937(0) gives the 2002 fill of seed 0, which the method must reproduce, with zeros
  // skipped.
  std::mt19937 ref(0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(d.ops.next32(state), NextNonZero(ref));
}

TEST_F(MtTest, SetStateBytesKeepsPositionAndRefusesADeadState) {
  Init(&RngInitMt32);
  d.ops.seed32(state, 1);
  (void)d.ops.next32(state);
  auto* st = reinterpret_cast<MtState32*>(state);
  ASSERT_EQ(st->position, 1);
  std::vector<unsigned char> bytes(3000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 1);
  // Of the 3000 bytes offered, only the first 2496 (624 words) are taken. The call returns 2 and
  // keeps position 1 from the earlier draw.
  EXPECT_EQ(d.ops.setStateBytes(state, bytes.data(), 3000, 0), 2);
  EXPECT_EQ(st->position, 1);
  EXPECT_EQ(std::memcmp(st->words, bytes.data(), 2496), 0);

  // All-zero bytes leave no significant bit: refused, state unchanged.
  std::vector<unsigned char> zeros(2496, 0);
  unsigned char before[2500];
  std::memcpy(before, state, 2500);
  EXPECT_EQ(d.ops.setStateBytes(state, zeros.data(), 2496, 0), -1);
  // A short load of 8 zero bytes with option 0x2 is refused as well.
  EXPECT_EQ(d.ops.setStateBytes(state, zeros.data(), 8, 0x2), -1);
  EXPECT_EQ(std::memcmp(before, state, 2500), 0);
  // Only the low 31 bits of word 0 set: still no output possible.
  std::vector<unsigned char> low(2496, 0);
  // Bytes 0 and 3 set bits 0–7 and 24–30 of word 0, with bit 31 clear; the test expects this to be
  // refused.
  low[0] = 0xFF;
  low[3] = 0x7F;
  EXPECT_EQ(d.ops.setStateBytes(state, low.data(), 2496, 0), -1);
  // Setting byte 3 to 0x80 turns on bit 31, so the load is accepted and a nonzero draw follows.
  low[3] = 0x80;
  EXPECT_EQ(d.ops.setStateBytes(state, low.data(), 2496, 0), 2);
  EXPECT_NE(d.ops.next32(state), 0u);

  // MT64 takes an all-zero load and yields zeros, within the bounds.
  Init(&RngInitMt64);
  d.ops.seed64(state, 1);
  // Unlike the 32-bit methods, MT64 accepts the all-zero load. Every draw and uniform conversion
  // then returns 0.
  EXPECT_EQ(d.ops.setStateBytes(state, zeros.data(), 2496, 0), 2);
  EXPECT_EQ(d.ops.next64(state), 0u);
  EXPECT_EQ(d.ops.next32(state), 0u);
  EXPECT_EQ(d.ops.uniform64NonZero(state), 0.0);
  EXPECT_EQ(d.ops.uniform53NonZero(state), 0.0);
  EXPECT_EQ(d.ops.uniformFull(state), 0.0);
}

// The word that tempers to y (tempering is invertible).
uint32_t Untemper(uint32_t y) {
  // A right shift of 18 is at least half of 32 bits, so one XOR undoes it. The masked left shift
  // of 15 only changes bits 17 and up, whose sources (bits 2–16) are left unchanged, so one XOR
  // undoes that step too.
  y ^= y >> 18;
  y ^= (y << 15) & 0xEFC60000u;
  uint32_t x = y;
  // Each round fixes 7 more low bits; 5 rounds cover 35 ≥ 32 bits.
  for (int i = 0; i < 5; ++i) x = y ^ ((x << 7) & 0x9D2C5680u);
  y = x;
  // Each round fixes 11 more high bits; 3 rounds cover 33 ≥ 32 bits.
  for (int i = 0; i < 3; ++i) x = y ^ (x >> 11);
  return x;
}

TEST_F(MtTest, UniformsOfTheThirtyTwoBitMethods) {
  Init(&RngInitMt32);
  auto* st = reinterpret_cast<MtState32*>(state);
  d.ops.seed32(state, 1);
  // Placing the untempered word at position 0 makes the next draw temper it back to exactly y,
  // with no regeneration.
  auto draw = [&](uint32_t y, RngUniformFn fn) {
    st->words[0] = Untemper(y);
    st->position = 0;
    return fn(state);
  };
  // The largest output: 1.0 for the closed ends, just below 1 otherwise.
  EXPECT_EQ(draw(0xFFFFFFFFu, d.ops.uniform32OpenClosed), 1.0);
  EXPECT_EQ(draw(0xFFFFFFFFu, d.ops.uniform32Closed), 1.0);
  EXPECT_EQ(draw(0xFFFFFFFFu, d.ops.uniformOverride), 0.9999999997671692);
  EXPECT_EQ(draw(0xFFFFFFFFu, d.ops.uniform32ClosedOpen), 1.0 - 0x1p-32);
  // The smallest output is 1 (0 is never delivered).
  EXPECT_EQ(draw(1, d.ops.uniformOverride), 2.328306436538696e-10);
  EXPECT_EQ(draw(1, d.ops.uniformDefault), 0x1p-32);
  EXPECT_EQ(draw(1, d.ops.uniform32NonZero), 0x1p-32);
  // The open interval adds half a step: (1 + 0.5) × 2^-32.
  EXPECT_EQ(draw(1, d.ops.uniform32Open), 1.5 * 0x1p-32);
  EXPECT_EQ(draw(1, d.ops.uniform32Closed), 0x1p-31);
  // A zero word is skipped: the next word is delivered.
  st->words[0] = 0;
  st->words[1] = Untemper(77);
  st->position = 0;
  EXPECT_EQ(d.ops.next32(state), 77u);
  st->words[0] = Untemper(5);
  st->words[1] = 0;
  st->words[2] = Untemper(6);
  st->position = 0;
  // The two 32-bit outputs fill the high and then the low half, and the zero word between them is
  // skipped.
  EXPECT_EQ(d.ops.next64(state), (uint64_t{5} << 32) | 6u);
  // The 32-bit methods fill no 64-bit conversion slot.
  EXPECT_EQ(d.ops.uniform53NonZero, nullptr);
  EXPECT_EQ(d.ops.uniformFull, nullptr);
}

TEST_F(MtTest, DescriptorsOfTheFourMethods) {
  struct Row {
    void (*init)(RngMethodDescriptor*);
    const char* name;
    const char* description;
    uint32_t flags;
    int32_t outputBits;
    uint64_t maxSeed;
    uint64_t stateSize;
  };
  const Row rows[] = {
      {&RngInitMt1998, "MT1998", "1998 32-bit Mersenne Twister", 0x28AF, 32, 0xFFFFFFFFull, 2500},
      {&RngInitMt32, "MT32", "2002 32-bit Mersenne Twister", 0x28AF, 32, 0xFFFFFFFFull, 2500},
      {&RngInitMthybrid, "MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 0x28AF, 32, 0xFFFFFFFFull, 2500},
      {&RngInitMt64, "MT64", "64-bit Mersenne Twister", 0x1157, 64, ~uint64_t{0}, 2504},
  };
  for (const Row& r : rows) {
    // Filling d with 0xAB first means any field the init leaves unwritten shows up as a mismatch.
    std::memset(&d, 0xAB, sizeof d);
    r.init(&d);
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(Wide(d.wideName), std::u16string(r.name, r.name + std::strlen(r.name)));
    EXPECT_STREQ(d.description, r.description);
    EXPECT_EQ(d.nameCapacity, 16);
    EXPECT_EQ(d.descriptionCapacity, 64);
    EXPECT_EQ(d.flags, r.flags);
    EXPECT_EQ(d.outputBits, r.outputBits);
    // 2496 bytes is 624 × 4 or 312 × 8, and 19968 is 2496 × 8. stateSize adds the position: 2500
    // for the 32-bit methods, 2504 for MT64.
    EXPECT_EQ(d.stateBytes, 2496u);
    EXPECT_EQ(d.stateBits, 19968);
    EXPECT_EQ(d.maxSeed, r.maxSeed);
    EXPECT_EQ(d.maxKey, r.maxSeed);
    EXPECT_EQ(d.ops.stateSize(), r.stateSize);
    EXPECT_EQ(d.ops.reserved19, nullptr);
    EXPECT_EQ(d.ops.position32, nullptr);
    EXPECT_EQ(d.ops.position64, nullptr);
    EXPECT_EQ(d.ops.uniformOverride != nullptr, r.outputBits == 32);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&d);
    // The init must zero these padding bytes rather than leave the 0xAB pattern.
    for (size_t i : {136u, 140u, 148u, 168u}) EXPECT_EQ(bytes[i], 0) << r.name << " byte " << i;
  }
}

TEST_F(MtTest, DumpsShowTheWordsAndPosition) {
  Init(&RngInitMt32);
  d.ops.seed32(state, 5489);
  host().ClearMessages();
  d.ops.dumpState32(state, 625);
  auto lines = Prints();
  // 624 words at four per line make 156 lines. Word 0 is 0x1571, which is 5489, and the final line
  // shows position 624 as 0x270.
  ASSERT_EQ(lines.size(), 157u);  // 156 lines of four words and Position
  EXPECT_EQ(lines[0], "     0:     1571    1: 4d98ee96    2: af25f095    3: afd9ba96");
  EXPECT_EQ(lines.back(), "   624:      270");
  host().ClearMessages();
  // With a count of 624 the position line is replaced by the omission line.
  d.ops.dumpState32(state, 624);
  lines = Prints();
  ASSERT_EQ(lines.size(), 157u);
  EXPECT_EQ(lines.back(), "        Further elements omitted.");
  Init(&RngInitMt64);
  d.ops.seed64(state, 5489);
  host().ClearMessages();
  d.ops.dumpState64(state, 313);
  lines = Prints();
  // 312 words at four per line make 78 lines plus position 312, shown as 0x138.
  ASSERT_EQ(lines.size(), 79u);
  EXPECT_EQ(lines.back(), "   312:              138");
}

}  // namespace
}  // namespace zor::testing
