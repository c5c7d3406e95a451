// The xorshift, XORGENS, Threefry, subtract-key, RANUNI, PCG and MH3
// methods through their descriptors: descriptor values, seeding, keys,
// substreams, positions, draws, state loading and dumps.
#include <gtest/gtest.h>

#include <Random123/threefry.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <pcg_random.hpp>
#include <string>
#include <vector>

#include "platform/host/messages.h"
#include "platform/host/namevalue.h"
#include "random/mh3.h"
#include "random/pcg.h"
#include "random/ranuni.h"
#include "random/rng_stream.h"
#include "random/subkey.h"
#include "random/threefry.h"
#include "random/xorgens.h"
#include "random/xorshift.h"
#include "tests/random/rng_test_support.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

// All 64 bits set. It is the maxSeed and maxKey of the 64-bit methods, and an edge-value seed and
// key in the stream and dump tests.
constexpr uint64_t kMax64 = ~uint64_t{0};
// Upper bound of seeds and keys for the 32-bit methods, including RANUNI, whose outputs are only
// 31 bits wide.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
// A double built from a fixed bit pattern. The tests pass it where a seed or key is absent and
// expect it to act like zero: seeding falls back to the default seed, and keying returns 0 and
// changes nothing.
const double kMissing = RngBitsDouble(0xFFFF000000000000ull);
// Written to the RNGSEED name-value by ForceDefaultSeed, so every default-seed path lands on a
// state the test can rebuild with an explicit seed64 call.
constexpr uint64_t kForcedSeed = 12345;

using InitFn = void (*)(RngMethodDescriptor*);

// One descriptor and one raw state buffer serve every method in turn. A test must call Init before
// touching d_.ops, and must call it again whenever it switches methods, because the buffer is
// shared.
class MethodTest : public zor::testing::HostTest {
 protected:
  // The 0xA5 fill makes any descriptor byte that the init function forgets stand out: reserved
  // areas and unused slots would then read 0xA5 instead of zero or null. The state is zeroed after
  // init so each method starts from zeros, whatever the previous method left behind.
  void Init(InitFn init) {
    std::memset(&d_, 0xA5, sizeof d_);  // the init must clear everything
    init(&d_);
    std::memset(state_, 0, sizeof state_);
  }
  // Opaque state pointer passed as the first argument of every op.
  void* st() { return state_; }
  template <typename T>
  T* as() {
    // Views the buffer as a method's own state struct, so tests can read fields after an op or
    // plant values before one. The buffer is 16-byte aligned so these casts line up.
    return reinterpret_cast<T*>(state_);
  }
  // Copies the whole 2512-byte buffer, not just the method's state size. Equal snapshots therefore
  // prove that an op wrote nothing anywhere in the buffer.
  std::vector<uint8_t> Snapshot() const { return std::vector<uint8_t>(state_, state_ + sizeof state_); }
  // Forces every default seed to kForcedSeed.
  void ForceDefaultSeed() { standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", double(kForcedSeed)); }
  // Print lines issued at severity 0 since the last call.
  std::vector<std::string> PrintedLines() {
    // Only messages with set 0, number 0 and severity 0 are kept; this is the form in which the
    // dump ops print their lines.
    std::vector<std::string> lines;
    for (const auto& m : host().Messages()) {
      if (m.set == 0 && m.number == 0 && m.severity == 0) lines.push_back(m.text);
    }
    // Clearing here means the next call sees only lines printed after this one.
    host().ClearMessages();
    return lines;
  }

  // Value-initialized here, but Init overwrites all of it before each use.
  RngMethodDescriptor d_{};
  // Larger than every stateSize in kDescriptors (the largest is 528 for XORGENS), so any method's
  // state fits.
  alignas(16) uint8_t state_[2512]{};
};

// ---------------------------------------------------------------------------
// Descriptor values of every method.

struct DescriptorCase {
  // Init function whose descriptor the row checks.
  InitFn init;
  const char* name;
  const char* description;
  // Bytes of state that setStateBytes loads, matching the loaded sizes in SetStateBytes. It is 0
  // for XORGENS and RANUNI, which refuse to load. stateBits is expected to be eight times this.
  uint64_t stateBytes;
  // 64, 32, or 31 for RANUNI. Anything above 32 selects the 53/64-bit uniform slots; 32 and below
  // select the 32-bit slots.
  int32_t outputBits;
  // Storage reported by ops.stateSize, including index, key, increment and buffer words beyond the
  // loaded bytes. For example, XOR1024 loads 128 bytes but stores 136.
  uint64_t stateSize;
  uint64_t maxSeed;
  // Zero for methods without keys. The PCG methods allow one bit less than the full width.
  uint64_t maxKey;
  // Compared as a whole; the test only relies on its kRngHasPosition32 and kRngHasPosition64 bits,
  // which must match the position slots.
  uint32_t flags;
};

// One row per method. RANUNI has an empty description, so its init message shows its name instead.
const DescriptorCase kDescriptors[] = {
    {&RngInitXor64, "XOR64", "64-bit XORSHIFT64*", 8, 64, 8, kMax64, 0, 0x1017},
    {&RngInitXor128, "XOR128", "64-bit XORSHIFT128+", 16, 64, 16, kMax64, 0, 0x1017},
    {&RngInitXor1024, "XOR1024", "64-bit XORSHIFT1024*", 128, 64, 136, kMax64, 0, 0x1017},
    {&RngInitXor4096, "XOR4096", "64-bit XORSHIFT4096*", 512, 64, 520, kMax64, 0, 0x1017},
    {&RngInitXorgens, "XORGENS", "64-bit XORGENS*", 0, 64, 528, kMax64, 0, 0x1013},
    {&RngInitFry2x64, "FRY2X64", "64-bit Random123 2x64-bit Threefry", 16, 64, 56, kMax64, kMax64,
     0x1557},
    {&RngInitFry4x64, "FRY4X64", "64-bit Random123 4x64-bit Threefry", 32, 64, 104, kMax64, kMax64,
     0x1557},
    {&RngInitFry2x32, "FRY2X32", "32-bit Random123 2x32-bit Threefry", 8, 32, 28, kMax32, kMax32,
     0xAAF},
    {&RngInitSubkey32, "SUBKEY32", "32-bit Subtract Key", 4, 32, 8, kMax32, kMax32, 0x82F},
    {&RngInitSubkey64, "SUBKEY64", "64-bit Subtract Key", 8, 64, 16, kMax64, kMax64, 0x1057},
    {&RngInitRanuni, "RANUNI", "", 0, 31, 4, kMax32, 0, 0x80A},
    {&RngInitPcg64i, "PCG64I", "64-bit PCG64i", 8, 64, 16, kMax64, kMax64 >> 1, 0x1057},
    {&RngInitPcg32i, "PCG32I", "32-bit PCG32i", 4, 32, 8, kMax32, kMax32 >> 1, 0x82F},
    {&RngInitMh3, "MH3", "64-bit Murmur Hash 3", 8, 64, 8, kMax64, 0, 0x1017},
};

TEST_F(MethodTest, DescriptorValuesAndSlots) {
  // Each case re-runs Init, so every check below sees a freshly filled and initialized descriptor.
  for (const auto& c : kDescriptors) {
    SCOPED_TRACE(c.name);
    Init(c.init);
    // Name and description capacities are fixed, whatever the method.
    EXPECT_EQ(d_.nameCapacity, 16);
    EXPECT_EQ(d_.descriptionCapacity, 64);
    EXPECT_STREQ(d_.name, c.name);
    EXPECT_STREQ(d_.description, c.description);
    // The expected wide name widens each ASCII character of the narrow name.
    std::u16string wide(c.name, c.name + std::strlen(c.name));
    EXPECT_EQ(std::u16string(d_.wideName), wide);
    EXPECT_EQ(d_.stateBytes, c.stateBytes);
    EXPECT_EQ(d_.stateBits, static_cast<int32_t>(8 * c.stateBytes));
    EXPECT_EQ(d_.outputBits, c.outputBits);
    EXPECT_EQ(d_.flags, c.flags);
    EXPECT_EQ(d_.maxSeed, c.maxSeed);
    EXPECT_EQ(d_.maxKey, c.maxKey);
    // These areas were 0xA5 before init, so zeros here prove that init cleared them.
    for (uint8_t b : d_.reserved136) EXPECT_EQ(b, 0);
    for (uint8_t b : d_.reserved148) EXPECT_EQ(b, 0);
    for (uint8_t b : d_.reserved168) EXPECT_EQ(b, 0);
    // Tail of the name and description arrays is cleared too.
    for (size_t i = std::strlen(c.name); i < sizeof d_.name; ++i) EXPECT_EQ(d_.name[i], 0);

    // Asserted because the next line calls it.
    ASSERT_NE(d_.ops.stateSize, nullptr);
    EXPECT_EQ(d_.ops.stateSize(), c.stateSize);
    // Example: RANUNI's 31 bits and FRY2X32's 32 bits both take the 32-bit slot set; XOR64's 64
    // bits take the 53/64-bit set.
    const bool wide64 = c.outputBits > 32;
    const auto& o = d_.ops;
    // These slots must be non-null for every method; methods without keys or substreams fill them
    // with stubs that return 0, as the keyless test shows.
    for (const void* p : {(const void*)o.dumpState32, (const void*)o.dumpState64,
                          (const void*)o.setStateBytes, (const void*)o.seed32, (const void*)o.seed64,
                          (const void*)o.seedDouble, (const void*)o.key32, (const void*)o.key64,
                          (const void*)o.keyDouble, (const void*)o.substream32,
                          (const void*)o.substream64, (const void*)o.next32, (const void*)o.next64,
                          (const void*)o.uniformDefault, (const void*)o.uniformPlain}) {
      EXPECT_NE(p, nullptr);
    }
    // This slot was 0xA5 before init and must end up null.
    EXPECT_EQ(o.reserved19, nullptr);
    // A position slot exists exactly when its flag bit is set. Only the Threefry rows carry these
    // bits, and FRY2X32 gets only the 32-bit one.
    EXPECT_EQ(o.position32 != nullptr, (c.flags & kRngHasPosition32) != 0);
    EXPECT_EQ(o.position64 != nullptr, (c.flags & kRngHasPosition64) != 0);
    // RANUNI is the only method with its own uniform; streams on RANUNI use it instead of
    // uniformDefault.
    EXPECT_EQ(o.uniformOverride != nullptr, std::string(c.name) == "RANUNI");
    for (RngUniformFn f : {o.uniform32NonZero, o.uniform32Open, o.uniform32OpenClosed,
                           o.uniform32ClosedOpen, o.uniform32Closed}) {
      // The 32-bit and the 53/64-bit sets are exclusive; each method fills exactly one of them.
      EXPECT_EQ(f != nullptr, !wide64);
    }
    for (RngUniformFn f : {o.uniform53NonZero, o.uniform53Open, o.uniform53OpenClosed,
                           o.uniform53ClosedOpen, o.uniform53Closed, o.uniform64NonZero,
                           o.uniform64Open, o.uniform64OpenClosed, o.uniform64ClosedOpen,
                           o.uniform64Closed, o.uniformFull}) {
      EXPECT_EQ(f != nullptr, wide64);
    }
    // The default uniform never returns zero by design of its name and the redraw tests; the plain
    // uniform is the 64-bit closed form, or the 32-bit closed-open form on narrow methods.
    if (wide64) {
      EXPECT_EQ(o.uniformDefault, o.uniform64NonZero);
      EXPECT_EQ(o.uniformPlain, o.uniform64Closed);
    } else {
      EXPECT_EQ(o.uniformDefault, o.uniform32NonZero);
      EXPECT_EQ(o.uniformPlain, o.uniform32ClosedOpen);
    }
  }
}

// The init message carries the description (the name for RANUNI), the
// StateSize message the name and the size.
TEST_F(MethodTest, InitAndStateSizeMessages) {
  // Turns method messages on through the environment name-value, so init and stateSize issue their
  // messages.
  standin::SetNameValueText(host(), u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  // Gives the two message ids a format, so their text can be compared. %hs takes the narrow name
  // or description.
  standin::SetMessageText(host(), 0x8C7FE851u, u"init %hs");
  standin::SetMessageText(host(), 0x8C7FE852u, u"size %hs %llu");
  // For each method, the messages are cleared, then init and stateSize are called, and only
  // messages from those two ids are collected.
  for (const auto& c : kDescriptors) {
    SCOPED_TRACE(c.name);
    host().ClearMessages();
    Init(c.init);
    // Called only for the message it issues; the size value itself is checked in
    // DescriptorValuesAndSlots.
    d_.ops.stateSize();
    std::vector<std::string> texts;
    for (const auto& m : host().Messages()) {
      // Set and number are split out of the full message id by the status helpers, and both ids
      // share a set.
      const bool ours = m.set == StatusMessageSet(0x8C7FE851u) &&
                        (m.number == StatusMessageNumber(0x8C7FE851u) ||
                         m.number == StatusMessageNumber(0x8C7FE852u));
      if (ours) texts.push_back(m.text);
    }
    // Falls back to the name when the description is empty, which applies to RANUNI.
    const std::string shown = *c.description ? c.description : c.name;
    // Exactly one message from init and one from stateSize, in that order.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "init " + shown);
    // For example, XOR1024 prints "size XOR1024 136".
    EXPECT_EQ(texts[1], "size " + std::string(c.name) + " " + std::to_string(c.stateSize));
  }
}

// ---------------------------------------------------------------------------
// Exact outputs after seeding (and keying) through the slots.

enum class Draw { Next64, Next32 };
// One scripted run: seed with the given width, optionally key, then draw and compare each expected
// output in order.
struct OutputCase {
  const char* label;
  InitFn init;
  // 32 calls seed32 with the seed truncated to 32 bits; any other value calls seed64.
  int seedWidth;  // 32 or 64
  uint64_t seed;
  // 32 or 64 picks key32 or key64 after seeding.
  int keyWidth;  // 0: no key
  uint64_t key;
  Draw draw;
  std::vector<uint64_t> outputs;
};

const std::vector<OutputCase>& OutputCases() {
  // Built once on first use. Reading the rows: SUBKEY32 with seed 10 and key 1 gives 9, 8, 7, so
  // each draw subtracts the key from the counter. Next64 on a 32-bit method joins two draws with
  // the first in the high half, giving (9 << 32) + 8. Next32 on a 64-bit method takes the high
  // half, so a SUBKEY64 counter of 5 reads as 0. RANUNI seeded with 2^31 repeats seed 1's first
  // output, while 2^31 − 1 and 2^32 − 2, both multiples of 2^31 − 1, give zeros.
  static const std::vector<OutputCase> cases = {
      {"XOR64", &RngInitXor64, 64, 1, 0, 0, Draw::Next64, {0x47E4CE4B896CDD1Dull, 0xABCFA6A8E079651Dull}},
      {"XOR128", &RngInitXor128, 64, 1, 0, 0, Draw::Next64, {0x757E544F2F528FA6ull, 0xD5723CC46244646Full}},
      {"XOR1024", &RngInitXor1024, 64, 1, 0, 0, Draw::Next64, {0x552C55D2F301432Eull}},
      {"XOR4096", &RngInitXor4096, 64, 1, 0, 0, Draw::Next64, {0x690EA46FFA27E202ull}},
      {"XORGENS", &RngInitXorgens, 64, 1, 0, 0, Draw::Next64,
       {0xB85497A9BA510638ull, 0x68E100A50B479104ull, 0xD00B063876877E9Dull}},
      {"XORGENS seed32", &RngInitXorgens, 32, 1, 0, 0, Draw::Next64,
       {0xB85497A9BA510638ull, 0x68E100A50B479104ull, 0xD00B063876877E9Dull}},
      {"FRY2X64", &RngInitFry2x64, 64, 1, 0, 0, Draw::Next64,
       {0xA6091ABD7B1BB83Full, 0x30171C4DEF4B4450ull, 0x7A439D39CCF4A649ull, 0xC0C4AB383980E7BFull}},
      {"FRY4X64", &RngInitFry4x64, 64, 1, 0, 0, Draw::Next64,
       {0x90CF21ADE14CB4E7ull, 0x669672777274F82Bull, 0xD51444F7B3BEDFCAull, 0xED482234743379D4ull,
        0x655E4E9AE8D61F9Full}},
      {"FRY2X32 Next32", &RngInitFry2x32, 32, 1, 0, 0, Draw::Next32, {0x826B67FD, 0x6DCDC2BB, 0xB5D8AF90}},
      {"FRY2X32 Next64", &RngInitFry2x32, 32, 1, 0, 0, Draw::Next64, {0x826B67FD6DCDC2BBull}},
      {"SUBKEY32", &RngInitSubkey32, 32, 10, 32, 1, Draw::Next32, {9, 8, 7}},
      {"SUBKEY32 Next64", &RngInitSubkey32, 32, 10, 32, 1, Draw::Next64, {(9ull << 32) + 8, (7ull << 32) + 6}},
      {"SUBKEY64 unkeyed", &RngInitSubkey64, 64, 5, 0, 0, Draw::Next64, {5, 5, 5}},
      {"SUBKEY64 unkeyed Next32", &RngInitSubkey64, 64, 5, 0, 0, Draw::Next32, {0, 0}},
      {"SUBKEY64 big key", &RngInitSubkey64, 64, 5, 64, (1ull << 32) + 3, Draw::Next64,
       {5 - ((1ull << 32) + 3), 5 - 2 * ((1ull << 32) + 3)}},
      {"RANUNI", &RngInitRanuni, 32, 1, 0, 0, Draw::Next32, {397204094, 2083249653, 858616159, 557054349}},
      {"RANUNI Next64", &RngInitRanuni, 32, 1, 0, 0, Draw::Next64, {(397204094ull << 32) + 2083249653}},
      {"RANUNI 2^31", &RngInitRanuni, 32, 2147483648ull, 0, 0, Draw::Next32, {397204094}},
      {"RANUNI 2^31-1", &RngInitRanuni, 32, 2147483647ull, 0, 0, Draw::Next32, {0, 0}},
      {"RANUNI 2^32-2", &RngInitRanuni, 32, 4294967294ull, 0, 0, Draw::Next32, {0, 0}},
      {"RANUNI equal halves", &RngInitRanuni, 64, 0x0000000700000007ull, 0, 0, Draw::Next32, {0, 0}},
      {"PCG64I", &RngInitPcg64i, 64, 1, 0, 0, Draw::Next64,
       {13405173934122795743ull, 13321932921745499110ull, 15134393472690040646ull}},
      {"PCG64I Next32", &RngInitPcg64i, 64, 1, 0, 0, Draw::Next32, {3121135275u, 3101754216u, 3523750573u}},
      {"PCG64I keyed", &RngInitPcg64i, 64, 1, 64, 1, Draw::Next64,
       {4498256686212334005ull, 4807253882929805165ull, 3270027543039228471ull}},
      {"PCG32I", &RngInitPcg32i, 32, 1, 0, 0, Draw::Next32, {2751366707u, 239664015u, 2470820579u}},
      {"PCG32I Next64", &RngInitPcg32i, 32, 1, 0, 0, Draw::Next64, {11817030026107878287ull}},
      {"PCG32I keyed", &RngInitPcg32i, 32, 1, 32, 1, Draw::Next32, {1903307361u, 2368677253u, 4239433351u}},
      {"MH3", &RngInitMh3, 64, 1, 0, 0, Draw::Next64,
       {12994781566227106604ull, 9038243705893100514ull, 6536476596838423914ull}},
      {"MH3 Next32", &RngInitMh3, 64, 1, 0, 0, Draw::Next32, {3025583356u, 2104380099u, 1521892053u}},
  };
  // Returned by reference; the vector lives for the rest of the program.
  return cases;
}

TEST_F(MethodTest, ExactOutputs) {
  for (const auto& c : OutputCases()) {
    SCOPED_TRACE(c.label);
    Init(c.init);
    // The key goes on after the seed because seeding resets PCG's increment, as PcgKeys shows;
    // keying first would be undone.
    if (c.seedWidth == 32) {
      d_.ops.seed32(st(), static_cast<uint32_t>(c.seed));
    } else {
      d_.ops.seed64(st(), c.seed);
    }
    if (c.keyWidth == 32) d_.ops.key32(st(), static_cast<uint32_t>(c.key));
    if (c.keyWidth == 64) d_.ops.key64(st(), c.key);
    for (uint64_t want : c.outputs) {
      // Draw width comes from the case, not from the method's outputBits.
      const uint64_t got = c.draw == Draw::Next64 ? d_.ops.next64(st()) : d_.ops.next32(st());
      EXPECT_EQ(got, want);
    }
  }
}

TEST_F(MethodTest, StateAfterSeedingAndDraws) {
  Init(&RngInitXor64);
  // 2 is this method's seed64 result, the same as in kSeedResults.
  EXPECT_EQ(d_.ops.seed64(st(), 1), 2);
  d_.ops.next64(st());
  // XOR64 seeded with 1 holds exactly this word after one draw.
  EXPECT_EQ(as<rng::Xor64State>()->s, 0x2000001u);

  Init(&RngInitXor128);
  d_.ops.seed64(st(), 1);
  // This is the same word that FRY2X64 puts in key word 1 for seed 1, which the Random123 test
  // builds as RngFmix64(seed + 1).
  EXPECT_EQ(as<rng::Xor128State>()->s[1], 0x3ABF2A20650683E7ull);
  // After each draw, word 1 holds exactly the value just returned.
  for (int i = 0; i < 3; ++i) {
    const uint64_t r = d_.ops.next64(st());
    EXPECT_EQ(as<rng::Xor128State>()->s[1], r);
  }

  Init(&RngInitXor1024);
  // A stray index is planted first, to show that seeding resets it to 0.
  as<rng::Xor1024State>()->index = 9;
  d_.ops.seed64(st(), 1);
  EXPECT_EQ(as<rng::Xor1024State>()->index, 0);
  d_.ops.next64(st());
  EXPECT_EQ(as<rng::Xor1024State>()->index, 1);
  // Sixteen draws in all wrap the index from 0 back to 0, one step per 64-bit word of the 128-byte
  // state.
  for (int i = 1; i < 16; ++i) d_.ops.next64(st());
  EXPECT_EQ(as<rng::Xor1024State>()->index, 0);

  Init(&RngInitXorgens);
  // Seeding fixes both the weyl-like word w and the index i; their values for seed 1 are pinned
  // here.
  EXPECT_EQ(d_.ops.seed64(st(), 1), 2);
  EXPECT_EQ(as<rng::XorgensState>()->w, 0x29A816459E1CE041ull);
  EXPECT_EQ(as<rng::XorgensState>()->i, 63);
  const auto seeded64 = Snapshot();
  // seed32 returns 1 where seed64 returned 2, but it must leave byte-for-byte the same state: the
  // 32-bit seed is widened.
  EXPECT_EQ(d_.ops.seed32(st(), 1), 1);
  EXPECT_EQ(Snapshot(), seeded64);

  // Next32 is the high half of the Next64 the same state would give.
  Init(&RngInitXor4096);
  d_.ops.seed64(st(), 77);
  // The state is saved before and after one next64 so the same starting point can be replayed
  // through next32.
  const auto before = Snapshot();
  const uint64_t full = d_.ops.next64(st());
  const auto after = Snapshot();
  std::memcpy(state_, before.data(), before.size());
  // Restoring the saved bytes replays the same step; next32 must give the high half of that 64-bit
  // output and leave the same state.
  EXPECT_EQ(d_.ops.next32(st()), static_cast<uint32_t>(full >> 32));
  EXPECT_EQ(Snapshot(), after);

  // Seeding leaves a subtract-key method's key alone.
  Init(&RngInitSubkey32);
  // The key is set before seeding, so that surviving keys can be checked afterwards.
  d_.ops.key32(st(), 3);
  d_.ops.seed32(st(), 100);
  EXPECT_EQ(as<rng::Subkey32State>()->key, 3u);
  // The counter takes the seed directly; the earlier key still stands at 3.
  EXPECT_EQ(as<rng::Subkey32State>()->counter, 100u);
}

// ---------------------------------------------------------------------------
// Seeding: default seeds, doubles, widths and results.

struct SeedResults {
  // Expected return values of seed32, seed64 and seedDouble for one method. The 64-bit methods
  // give 1, 2, 1 and the 32-bit ones 2, 1, 1.
  InitFn init;
  int32_t seed32, seed64, seedDouble;
};
// Covers every method in kDescriptors, in the same order.
const SeedResults kSeedResults[] = {
    {&RngInitXor64, 1, 2, 1},   {&RngInitXor128, 1, 2, 1},   {&RngInitXor1024, 1, 2, 1},
    {&RngInitXor4096, 1, 2, 1}, {&RngInitXorgens, 1, 2, 1},  {&RngInitFry2x64, 1, 2, 1},
    {&RngInitFry4x64, 1, 2, 1}, {&RngInitFry2x32, 2, 1, 1},  {&RngInitSubkey32, 2, 1, 1},
    {&RngInitSubkey64, 1, 2, 1}, {&RngInitRanuni, 2, 1, 1},  {&RngInitPcg64i, 1, 2, 1},
    {&RngInitPcg32i, 2, 1, 1},  {&RngInitMh3, 1, 2, 1},
};

TEST_F(MethodTest, ZeroAndMissingSeedsTakeTheDefaultSeed) {
  // With the default seed forced, any path that falls back to the default must produce the state
  // of an explicit seed64(kForcedSeed).
  ForceDefaultSeed();
  for (const auto& c : kSeedResults) {
    Init(c.init);
    SCOPED_TRACE(d_.name);
    // The state from the explicit forced seed becomes the target for every other way below.
    EXPECT_EQ(d_.ops.seed64(st(), kForcedSeed), c.seed64);
    const auto want = Snapshot();
    struct Way {
      const char* label;
      int32_t result;
      std::function<int32_t()> seed;
    };
    // Zero, missing, negative, NaN and infinite seeds must all fall back to the default. The
    // forced value given through seed32 and seedDouble must land on the same state as well.
    const std::vector<Way> ways = {
        {"Seed32(0)", c.seed32, [&] { return d_.ops.seed32(st(), 0); }},
        {"Seed64(0)", c.seed64, [&] { return d_.ops.seed64(st(), 0); }},
        {"Seed32(forced)", c.seed32, [&] { return d_.ops.seed32(st(), kForcedSeed); }},
        {"SeedDouble(missing)", c.seedDouble, [&] { return d_.ops.seedDouble(st(), kMissing); }},
        {"SeedDouble(0)", c.seedDouble, [&] { return d_.ops.seedDouble(st(), 0.0); }},
        {"SeedDouble(-7)", c.seedDouble, [&] { return d_.ops.seedDouble(st(), -7.0); }},
        {"SeedDouble(forced)", c.seedDouble, [&] { return d_.ops.seedDouble(st(), double(kForcedSeed)); }},
        {"SeedDouble(NaN)", c.seedDouble,
         [&] { return d_.ops.seedDouble(st(), std::numeric_limits<double>::quiet_NaN()); }},
        {"SeedDouble(inf)", c.seedDouble,
         [&] { return d_.ops.seedDouble(st(), std::numeric_limits<double>::infinity()); }},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(way.label);
      // Dirty the seeded part of the state first, keeping key words.
      d_.ops.seed64(st(), 999);
      // The return value follows the entry point used, not the path taken: a zero seed64 still
      // returns the seed64 result.
      EXPECT_EQ(way.seed(), way.result);
      // Since seed 999 was applied just before, equality shows that this way rewrote every seeded
      // byte.
      EXPECT_EQ(Snapshot(), want);
    }
  }
}

TEST_F(MethodTest, SeedsGivenAsDoubles) {
  for (const auto& c : kSeedResults) {
    Init(c.init);
    SCOPED_TRACE(d_.name);
    d_.ops.seed64(st(), 3);
    const auto three = Snapshot();
    // A whole-valued double seeds exactly like the same integer.
    d_.ops.seedDouble(st(), 3.0);
    EXPECT_EQ(Snapshot(), three);
    // A fractional seed goes through the mantissa mapping.
    const uint64_t limit = d_.outputBits > 32 ? kMax64 : kMax32;
    // The zero check matters because a zero seed would take the default path, and the comparison
    // would then no longer exercise the fractional mapping.
    const uint64_t mapped = RngTruncToU64(RngSeedFromDouble(42.5, limit));
    ASSERT_NE(mapped, 0u);
    d_.ops.seed64(st(), mapped);
    const auto want = Snapshot();
    d_.ops.seedDouble(st(), 42.5);
    EXPECT_EQ(Snapshot(), want);
  }
  // A seed from 2^63 up is kept whole by the 64-bit methods.
  Init(&RngInitMh3);
  // 1.5 × 2^63 is 0xC000000000000000. MH3's state word ends up holding it unchanged, with no
  // folding or clamping above 2^63.
  d_.ops.seedDouble(st(), 9223372036854775808.0 * 1.5);
  EXPECT_EQ(as<rng::Mh3State>()->s, 0xC000000000000000ull);
}

// The 32-bit methods fold a 64-bit seed; a nonzero seed with equal halves
// seeds with 0 and takes no default.
TEST_F(MethodTest, FoldedSeedsOfThe32BitMethods) {
  // Both 32-bit halves are 5.
  const uint64_t equal = 5 * (1ull << 32) + 5;
  Init(&RngInitSubkey32);
  // Equal halves fold to 0, and the counter becomes 0 instead of taking the default seed.
  d_.ops.seed64(st(), equal);
  EXPECT_EQ(as<rng::Subkey32State>()->counter, 0u);
  // Halves 1 and 2 fold to a counter of 3.
  d_.ops.seed64(st(), 0x0000000100000002ull);
  EXPECT_EQ(as<rng::Subkey32State>()->counter, 3u);

  Init(&RngInitPcg32i);
  // PCG32I seeded from a fold of 0 holds state 1 and increment 1.
  d_.ops.seed64(st(), equal);
  EXPECT_EQ(as<rng::Pcg32State>()->state, 1u);
  EXPECT_EQ(as<rng::Pcg32State>()->increment, 1u);

  Init(&RngInitFry2x32);
  // Key word 0 takes the folded seed 0, and key word 1 takes RngFmix32(0 + 1), the same formula
  // the Random123 test uses.
  d_.ops.seed64(st(), equal);
  EXPECT_EQ(as<rng::Fry2x32State>()->key[0], 0u);
  EXPECT_EQ(as<rng::Fry2x32State>()->key[1], RngFmix32(1));

  // The 64-bit methods widen a 32-bit seed.
  Init(&RngInitMh3);
  // A 32-bit seed on a 64-bit method is widened, so it matches seed64 with the same value.
  d_.ops.seed32(st(), 7);
  const auto s32 = Snapshot();
  d_.ops.seed64(st(), 7);
  EXPECT_EQ(Snapshot(), s32);
}

// ---------------------------------------------------------------------------
// Methods without key or substream: the stubs change nothing.

TEST_F(MethodTest, KeylessMethodsIgnoreKeysAndSubstreams) {
  // The methods whose maxKey is 0 and whose flags lack substreams; their key and substream slots
  // are stubs.
  for (InitFn init : {&RngInitXor64, &RngInitXor128, &RngInitXor1024, &RngInitXor4096, &RngInitXorgens,
                      &RngInitRanuni, &RngInitMh3}) {
    Init(init);
    SCOPED_TRACE(d_.name);
    // Seeded first, so the unchanged snapshot proves the stubs wrote nothing.
    d_.ops.seed64(st(), 1234);
    const auto seeded = Snapshot();
    // Every stub returns 0, whichever width or double form is used.
    EXPECT_EQ(d_.ops.key32(st(), 5), 0);
    EXPECT_EQ(d_.ops.key64(st(), 5), 0);
    EXPECT_EQ(d_.ops.keyDouble(st(), 5.0), 0);
    EXPECT_EQ(d_.ops.substream32(st(), 5), 0);
    EXPECT_EQ(d_.ops.substream64(st(), 5), 0);
    EXPECT_EQ(Snapshot(), seeded);
  }
}

// ---------------------------------------------------------------------------
// Threefry.

TEST_F(MethodTest, ThreefrySeedingKeysAndCounters) {
  Init(&RngInitFry2x64);
  // Seed 1 sets counter (1, 0), key word 0 to the seed, and key word 1 to RngFmix64(2).
  EXPECT_EQ(d_.ops.seed64(st(), 1), 2);
  auto* s2 = as<rng::Fry2x64State>();
  EXPECT_EQ(s2->counter[0], 1u);
  EXPECT_EQ(s2->counter[1], 0u);
  EXPECT_EQ(s2->key[0], 1u);
  EXPECT_EQ(s2->key[1], 0x3ABF2A20650683E7ull);
  // Each block yields two 64-bit outputs, and every two draws move counter word 0 on by one.
  d_.ops.next64(st());
  d_.ops.next64(st());
  EXPECT_EQ(s2->counter[0], 2u);
  d_.ops.next64(st());
  d_.ops.next64(st());
  EXPECT_EQ(s2->counter[0], 3u);

  Init(&RngInitFry2x32);
  // 2 is FRY2X32's seed32 result from kSeedResults. Key word 1 is RngFmix32(seed + 1), as in the
  // stream test.
  EXPECT_EQ(d_.ops.seed32(st(), 1), 2);
  EXPECT_EQ(as<rng::Fry2x32State>()->key[0], 1u);
  EXPECT_EQ(as<rng::Fry2x32State>()->key[1], 0x30F4C306u);

  Init(&RngInitFry4x64);
  // Key words 1 to 3 are RngFmix64(seed + 1), (seed + 2) and (seed + 3).
  EXPECT_EQ(d_.ops.seed64(st(), 1), 2);
  auto* s4 = as<rng::Fry4x64State>();
  EXPECT_EQ(s4->key[0], 1u);
  EXPECT_EQ(s4->key[1], 0x3ABF2A20650683E7ull);
  EXPECT_EQ(s4->key[2], 0x0B5181C509F8D8CEull);
  EXPECT_EQ(s4->key[3], 0x47900468A8F01875ull);

  // A counter of (2^64 - 1, x) becomes (0, x + 1) once its block is used.
  Init(&RngInitFry2x64);
  d_.ops.seed64(st(), 1);
  // Counter word 0 is set to its maximum, so using the block carries into word 1: 41 becomes 42.
  s2->counter[0] = kMax64;
  s2->counter[1] = 41;
  d_.ops.next64(st());
  d_.ops.next64(st());
  EXPECT_EQ(s2->counter[0], 0u);
  EXPECT_EQ(s2->counter[1], 42u);
}

// One key or substream call applied to a state seeded with 5, with the expected return value and
// whether any state byte changes.
struct ThreefryKeyCase {
  const char* label;
  InitFn init;
  // Takes the descriptor and state, so that one table can mix key, keyDouble and substream calls.
  std::function<int32_t(RngMethodDescriptor&, void*)> call;
  int32_t result;
  bool changes;
};

TEST_F(MethodTest, ThreefryKeyAndSubstreamResults) {
  // Zero values return 0 or the width code without changing state. Key values return 2 through the
  // native-width slot and 1 through the other. A fraction such as 0.5 returns 1 but truncates to 0
  // and changes nothing. On FRY2X32, 64-bit values with a zero low half change nothing.
  const std::vector<ThreefryKeyCase> cases = {
      {"2x64 Key64(0)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.key64(s, 0); }, 0, false},
      {"2x64 Key32(0)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.key32(s, 0); }, 0, false},
      {"2x64 Key64(9)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.key64(s, 9); }, 2, true},
      {"2x64 Key32(9)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.key32(s, 9); }, 1, true},
      {"2x64 KeyDouble(0)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.keyDouble(s, 0.0); }, 0,
       false},
      {"2x64 KeyDouble(missing)", &RngInitFry2x64,
       [](auto& d, void* s) { return d.ops.keyDouble(s, kMissing); }, 0, false},
      {"2x64 KeyDouble(0.5)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.keyDouble(s, 0.5); }, 1,
       false},
      {"2x64 KeyDouble(9)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.keyDouble(s, 9.0); }, 1,
       true},
      {"2x64 Substream64(0)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.substream64(s, 0); }, 2,
       false},
      {"2x64 Substream32(0)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.substream32(s, 0); }, 1,
       false},
      {"2x64 Substream64(3)", &RngInitFry2x64, [](auto& d, void* s) { return d.ops.substream64(s, 3); }, 2,
       true},
      {"2x32 Key32(9)", &RngInitFry2x32, [](auto& d, void* s) { return d.ops.key32(s, 9); }, 2, true},
      {"2x32 Key64(2^32)", &RngInitFry2x32, [](auto& d, void* s) { return d.ops.key64(s, 1ull << 32); }, 1,
       false},
      {"2x32 Key64(2^32+9)", &RngInitFry2x32,
       [](auto& d, void* s) { return d.ops.key64(s, (1ull << 32) + 9); }, 1, true},
      {"2x32 Substream64(2^32)", &RngInitFry2x32,
       [](auto& d, void* s) { return d.ops.substream64(s, 1ull << 32); }, 1, false},
      {"2x32 Substream32(3)", &RngInitFry2x32, [](auto& d, void* s) { return d.ops.substream32(s, 3); }, 2,
       true},
      {"4x64 Substream64(3)", &RngInitFry4x64, [](auto& d, void* s) { return d.ops.substream64(s, 3); }, 2,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Init(c.init);
    // Each case starts from the same seeded state, so the change check compares against seed 5
    // alone.
    d_.ops.seed64(st(), 5);
    const auto seeded = Snapshot();
    EXPECT_EQ(c.call(d_, st()), c.result);
    // Any differing byte in the whole buffer counts as a change.
    EXPECT_EQ(Snapshot() != seeded, c.changes);
  }

  // Key words: a key is mixed into key word 1, a KeyDouble the same way;
  // a negative double wraps.
  Init(&RngInitFry2x64);
  d_.ops.seed64(st(), 5);
  d_.ops.key64(st(), 9);
  const auto keyed = Snapshot();
  // Seed 5 gives key word 1 = RngFmix64(6); keying XORs in RngFmix64(9).
  EXPECT_EQ(as<rng::Fry2x64State>()->key[1], RngFmix64(6) ^ RngFmix64(9));
  d_.ops.seed64(st(), 5);
  // keyDouble(9.0) must produce exactly the bytes of key64(9).
  d_.ops.keyDouble(st(), 9.0);
  EXPECT_EQ(Snapshot(), keyed);
  d_.ops.seed64(st(), 5);
  // −1.0 wraps to 2^64 − 1 before mixing.
  d_.ops.keyDouble(st(), -1.0);
  EXPECT_EQ(as<rng::Fry2x64State>()->key[1], RngFmix64(6) ^ RngFmix64(kMax64));

  // FRY4X64: the substream goes into key word 2 and leaves the counter.
  Init(&RngInitFry4x64);
  d_.ops.seed64(st(), 5);
  d_.ops.substream64(st(), 3);
  // The substream is mixed into key word 2 the same way: RngFmix64(5 + 2) XOR RngFmix64(3).
  EXPECT_EQ(as<rng::Fry4x64State>()->key[2], RngFmix64(7) ^ RngFmix64(3));
  // The counter stays at its seeded (1, 0).
  EXPECT_EQ(as<rng::Fry4x64State>()->counter[0], 1u);
  EXPECT_EQ(as<rng::Fry4x64State>()->counter[1], 0u);
}

// The stream of a seeded, substreamed and keyed method equals Random123's
// block function over counters 1, 2, 3, ... with the derived key.
TEST_F(MethodTest, ThreefryStreamsMatchRandom123) {
  // Covers seeds 1, a middle value and the maximum, substreams 0 and 7, and keys 0 and a large
  // value, over 3000 blocks each.
  for (uint64_t seed : std::initializer_list<uint64_t>{1, 0xDEADBEEFCAFEull, kMax64}) {
    for (uint64_t sub : std::initializer_list<uint64_t>{0, 7}) {
      for (uint64_t key : std::initializer_list<uint64_t>{0, 0x123456789ull}) {
        SCOPED_TRACE(::testing::Message() << seed << " " << sub << " " << key);
        {
          Init(&RngInitFry2x64);
          d_.ops.seed64(st(), seed);
          // The order is seed, then substream, then key, matching how the reference key and
          // counter are built below.
          d_.ops.substream64(st(), sub);
          d_.ops.key64(st(), key);
          r123::Threefry2x64 ref;
          // On FRY2X64 the substream lives in counter word 1 as RngFmix64(sub); a zero substream
          // leaves that word 0. Counter word 0 starts at 1, so block 0 is skipped.
          r123::Threefry2x64::ctr_type c = {{1, sub ? RngFmix64(sub) : 0}};
          // A zero key adds nothing; a nonzero key is XORed into word 1 after hashing.
          r123::Threefry2x64::key_type k = {{seed, RngFmix64(seed + 1) ^ (key ? RngFmix64(key) : 0)}};
          // incr() steps counter word 0 and carries into word 1, matching the carry shown in
          // ThreefrySeedingKeysAndCounters.
          for (int b = 0; b < 3000; ++b, c.incr()) {
            const auto want = ref(c, k);
            // Outputs come from each block in element order, v[0] then v[1].
            ASSERT_EQ(d_.ops.next64(st()), want.v[0]);
            ASSERT_EQ(d_.ops.next64(st()), want.v[1]);
          }
        }
        {
          Init(&RngInitFry4x64);
          d_.ops.seed64(st(), seed);
          d_.ops.substream64(st(), sub);
          d_.ops.key64(st(), key);
          r123::Threefry4x64 ref;
          // FRY4X64 keeps the substream out of the counter: the counter starts at (1, 0, 0, 0) and
          // the substream goes into key word 2.
          r123::Threefry4x64::ctr_type c = {{1, 0, 0, 0}};
          r123::Threefry4x64::key_type k = {{seed, RngFmix64(seed + 1) ^ (key ? RngFmix64(key) : 0),
                                             RngFmix64(seed + 2) ^ (sub ? RngFmix64(sub) : 0),
                                             RngFmix64(seed + 3)}};
          for (int b = 0; b < 3000; ++b, c.incr()) {
            const auto want = ref(c, k);
            for (int i = 0; i < 4; ++i) ASSERT_EQ(d_.ops.next64(st()), want.v[i]);
          }
        }
        {
          Init(&RngInitFry2x32);
          // The 32-bit method gets the seed, substream and key truncated to 32 bits, and the
          // reference uses the same truncated values.
          const uint32_t s32 = static_cast<uint32_t>(seed);
          d_.ops.seed32(st(), s32);
          d_.ops.substream32(st(), static_cast<uint32_t>(sub));
          d_.ops.key32(st(), static_cast<uint32_t>(key));
          r123::Threefry2x32 ref;
          // As with FRY2X64, the substream sits in counter word 1, here hashed with RngFmix32.
          r123::Threefry2x32::ctr_type c = {{1, sub ? RngFmix32(static_cast<uint32_t>(sub)) : 0}};
          const uint32_t k32 = static_cast<uint32_t>(key);
          r123::Threefry2x32::key_type k = {{s32, RngFmix32(s32 + 1) ^ (k32 ? RngFmix32(k32) : 0)}};
          for (int b = 0; b < 3000; ++b, c.incr()) {
            const auto want = ref(c, k);
            ASSERT_EQ(d_.ops.next32(st()), want.v[0]);
            ASSERT_EQ(d_.ops.next32(st()), want.v[1]);
          }
        }
      }
    }
  }
}

TEST_F(MethodTest, ThreefryPositions) {
  // Right after seeding, a position that names the next output changes
  // nothing.
  struct Same {
    InitFn init;
    uint64_t position;
  };
  // Positions count outputs, so block b, element e is position b × width + e. Position 2 (or 4 for
  // FRY4X64) is block 1, element 0, which is where seeding already stands.
  for (const Same& c : {Same{&RngInitFry2x64, 2}, Same{&RngInitFry4x64, 4}, Same{&RngInitFry2x32, 2}}) {
    Init(c.init);
    SCOPED_TRACE(d_.name);
    d_.ops.seed64(st(), 11);
    std::vector<uint64_t> want;
    // next32 is used for all three methods so one loop serves both widths; on 64-bit methods it
    // draws a whole 64-bit output each time.
    for (int i = 0; i < 6; ++i) want.push_back(d_.ops.next32(st()));
    d_.ops.seed64(st(), 11);
    // FRY2X32 has only the 32-bit position slot.
    if (d_.ops.position64) {
      d_.ops.position64(st(), c.position);
    } else {
      d_.ops.position32(st(), static_cast<uint32_t>(c.position));
    }
    for (uint64_t w : want) EXPECT_EQ(d_.ops.next32(st()), w);
  }

  // Position 3 on FRY2X64: the second output of block 1, then block 2.
  Init(&RngInitFry2x64);
  d_.ops.seed64(st(), 1);
  // Position 3 is block 1, element 1. The two expected values are the second and third FRY2X64
  // outputs in OutputCases.
  d_.ops.position64(st(), 3);
  EXPECT_EQ(d_.ops.next64(st()), 0x30171C4DEF4B4450ull);
  EXPECT_EQ(d_.ops.next64(st()), 0x7A439D39CCF4A649ull);

  // Position 0 reaches block 0, which no seeding reaches.
  d_.ops.seed64(st(), 1);
  d_.ops.position64(st(), 0);
  r123::Threefry2x64 ref;
  // Block 0 uses counter (0, 0) with the seed-1 key (1, RngFmix64(2)).
  const auto block0 = ref({{0, 0}}, {{1, 0x3ABF2A20650683E7ull}});
  EXPECT_EQ(d_.ops.next64(st()), block0.v[0]);
  EXPECT_EQ(d_.ops.next64(st()), block0.v[1]);

  // FRY4X64: a position moves within the substream (key word 2 mixed).
  Init(&RngInitFry4x64);
  d_.ops.seed64(st(), 1);
  d_.ops.substream64(st(), 9);
  // 4 × 1000 + 3 is block 1000, element 3, the last of that block.
  d_.ops.position64(st(), 4 * 1000 + 3);
  r123::Threefry4x64 ref4;
  const auto* s4 = as<rng::Fry4x64State>();
  // The reference uses the stored key words, so the substream mixed into word 2 is included.
  const auto b1000 =
      ref4({{1000, 0, 0, 0}}, {{s4->key[0], s4->key[1], s4->key[2], s4->key[3]}});
  EXPECT_EQ(d_.ops.next64(st()), b1000.v[3]);
  // After the block's last element is taken, the counter names the next block, 1001, and the index
  // is back at 0.
  EXPECT_EQ(s4->counter[0], 1001u);
  EXPECT_EQ(s4->index, 0u);

  // FRY2X32 positions keep counter word 1 (the substream).
  Init(&RngInitFry2x32);
  d_.ops.seed32(st(), 1);
  d_.ops.substream32(st(), 4);
  // 2 × 77 + 1 is block 77, element 1. Counter word 1 keeps RngFmix32(4) from the substream.
  d_.ops.position32(st(), 2 * 77 + 1);
  const auto* s32 = as<rng::Fry2x32State>();
  r123::Threefry2x32 ref32;
  const auto b77 = ref32({{77, RngFmix32(4)}}, {{s32->key[0], s32->key[1]}});
  EXPECT_EQ(d_.ops.next32(st()), b77.v[1]);
}

// ---------------------------------------------------------------------------
// Subtract-key keys.

TEST_F(MethodTest, SubtractKeyKeys) {
  Init(&RngInitSubkey32);
  d_.ops.seed32(st(), 10);
  auto* s32 = as<rng::Subkey32State>();
  // Keying with 0 returns 0.
  EXPECT_EQ(d_.ops.key32(st(), 0), 0);
  EXPECT_EQ(s32->key, 0u);
  // The native width returns 2, and the 64-bit slot returns 1 on this 32-bit method.
  EXPECT_EQ(d_.ops.key32(st(), 4), 2);
  EXPECT_EQ(s32->key, 4u);
  // A zero 64-bit key returns 0 and leaves the existing key 4 in place.
  EXPECT_EQ(d_.ops.key64(st(), 0), 0);
  EXPECT_EQ(s32->key, 4u);
  EXPECT_EQ(d_.ops.key64(st(), 1ull << 32), 1);  // low half 0 is stored
  EXPECT_EQ(s32->key, 0u);
  // A missing or zero double returns 0.
  EXPECT_EQ(d_.ops.keyDouble(st(), kMissing), 0);
  EXPECT_EQ(d_.ops.keyDouble(st(), 0.0), 0);
  EXPECT_EQ(d_.ops.keyDouble(st(), 6.0), 1);
  EXPECT_EQ(s32->key, 6u);
  // 0.5 returns 1 yet stores 0: the double is truncated, unlike a zero key, which returns 0.
  EXPECT_EQ(d_.ops.keyDouble(st(), 0.5), 1);
  EXPECT_EQ(s32->key, 0u);
  // −1.0 wraps to 2^32 − 1.
  EXPECT_EQ(d_.ops.keyDouble(st(), -1.0), 1);
  EXPECT_EQ(s32->key, 0xFFFFFFFFu);
  // Subtracting 2^32 − 1 modulo 2^32 adds 1: a counter of 10 gives 11.
  EXPECT_EQ(d_.ops.next32(st()), 11u);  // the counter grows by one
  // 2^32 + 5 keeps only its low 32 bits, 5.
  EXPECT_EQ(d_.ops.keyDouble(st(), 4294967296.0 + 5.0), 1);
  EXPECT_EQ(s32->key, 5u);
  // Subtract-key methods have keys but no substreams, so both substream slots return 0.
  EXPECT_EQ(d_.ops.substream32(st(), 3), 0);
  EXPECT_EQ(d_.ops.substream64(st(), 3), 0);

  Init(&RngInitSubkey64);
  d_.ops.seed64(st(), 10);
  auto* s64 = as<rng::Subkey64State>();
  // On this 64-bit method the widths swap: key32 returns 1 and key64 returns 2.
  EXPECT_EQ(d_.ops.key32(st(), 7), 1);
  EXPECT_EQ(s64->key, 7u);
  EXPECT_EQ(d_.ops.key64(st(), (1ull << 32) + 3), 2);
  EXPECT_EQ(s64->key, (1ull << 32) + 3);
  // −2.0 wraps to 2^64 − 2.
  EXPECT_EQ(d_.ops.keyDouble(st(), -2.0), 1);
  EXPECT_EQ(s64->key, kMax64 - 1);
  // 2^63 + 4096 is exactly representable as a double, so it is stored without rounding:
  // 0x8000000000001000.
  EXPECT_EQ(d_.ops.keyDouble(st(), 9223372036854775808.0 + 4096.0), 1);
  EXPECT_EQ(s64->key, 0x8000000000001000ull);
  // 0.25 truncates to a key of 0 but still returns 1.
  EXPECT_EQ(d_.ops.keyDouble(st(), 0.25), 1);
  EXPECT_EQ(s64->key, 0u);
  // Keying never moves the counter; it keeps the seed 10.
  EXPECT_EQ(s64->counter, 10u);
}

// ---------------------------------------------------------------------------
// PCG.

TEST_F(MethodTest, PcgMatchesPcgCppThroughTheSlots) {
  // The seeds cover 1, 42, a mixed pattern and the maximum. The keys reach PCG64I's maxKey, 2^63 −
  // 1.
  for (uint64_t s : std::initializer_list<uint64_t>{1, 42, 0xFEDCBA9876543210ull, kMax64}) {
    for (uint64_t k : std::initializer_list<uint64_t>{1, 54, 0x7FFFFFFFFFFFFFFFull}) {
      SCOPED_TRACE(::testing::Message() << s << " " << k);
      Init(&RngInitPcg64i);
      d_.ops.seed64(st(), s);
      d_.ops.key64(st(), k);
      // pcg-cpp's set-sequence RXS M XS engine takes the seed as its state and the key as its
      // stream. Seeding and then keying through the slots must reproduce it for 20000 draws.
      pcg_engines::setseq_rxs_m_xs_64_64 ref(s, k);
      for (int n = 0; n < 20000; ++n) ASSERT_EQ(d_.ops.next64(st()), ref());

      Init(&RngInitPcg32i);
      // The 32-bit key is masked to 31 bits, PCG32I's maxKey.
      const uint32_t s32 = static_cast<uint32_t>(s), k32 = static_cast<uint32_t>(k) & 0x7FFFFFFFu;
      d_.ops.seed32(st(), s32);
      d_.ops.key32(st(), k32);
      pcg_engines::setseq_rxs_m_xs_32_32 ref32(s32, k32);
      for (int n = 0; n < 20000; ++n) ASSERT_EQ(d_.ops.next32(st()), ref32());
    }
  }
}

TEST_F(MethodTest, PcgKeys) {
  Init(&RngInitPcg64i);
  d_.ops.seed64(st(), 1);
  auto* p64 = as<rng::Pcg64State>();
  // Seed 1 gives state 2 and increment 1.
  EXPECT_EQ(p64->state, 2u);
  EXPECT_EQ(p64->increment, 1u);
  // Zero and missing keys return 0.
  EXPECT_EQ(d_.ops.key32(st(), 0), 0);
  EXPECT_EQ(d_.ops.key64(st(), 0), 0);
  EXPECT_EQ(d_.ops.keyDouble(st(), 0.0), 0);
  EXPECT_EQ(d_.ops.keyDouble(st(), kMissing), 0);
  // 0.75 truncates to 0, so the state stays unchanged even though 1 is returned.
  EXPECT_EQ(d_.ops.keyDouble(st(), 0.75), 1);
  EXPECT_EQ(p64->state, 2u);
  // Key 1 makes the increment 2 × 1 + 1 = 3, and the state moves from 2 to 4.
  EXPECT_EQ(d_.ops.key32(st(), 1), 1);
  EXPECT_EQ(p64->state, 4u);
  EXPECT_EQ(p64->increment, 3u);
  d_.ops.seed64(st(), 1);
  EXPECT_EQ(p64->increment, 1u);  // seeding resets the stream
  // keyDouble(1.0) matches key32(1): the state becomes 4 again.
  EXPECT_EQ(d_.ops.keyDouble(st(), 1.0), 1);
  EXPECT_EQ(p64->state, 4u);
  // PCG has keys but no substreams.
  EXPECT_EQ(d_.ops.substream64(st(), 3), 0);

  Init(&RngInitPcg32i);
  d_.ops.seed32(st(), 1);
  auto* p32 = as<rng::Pcg32State>();
  const auto seeded = Snapshot();
  // The low half of 2^32 is 0: key64 returns 1 and leaves the state untouched, as key32(0) does.
  EXPECT_EQ(d_.ops.key64(st(), 1ull << 32), 1);
  EXPECT_EQ(d_.ops.key32(st(), 0), 0);
  EXPECT_EQ(Snapshot(), seeded);
  // The low half 2 gives an increment of 2 × 2 + 1 = 5 and a state of 6.
  EXPECT_EQ(d_.ops.key64(st(), (1ull << 32) + 2), 1);
  EXPECT_EQ(p32->increment, 5u);
  EXPECT_EQ(p32->state, 6u);
  d_.ops.seed32(st(), 1);
  EXPECT_EQ(d_.ops.keyDouble(st(), -1.0), 1);  // wraps to 2^32 - 1
  // 2 × (2^32 − 1) + 1 modulo 2^32 is 0xFFFFFFFF.
  EXPECT_EQ(p32->increment, 0xFFFFFFFFu);
}

// ---------------------------------------------------------------------------
// RANUNI and MH3 specifics.

TEST_F(MethodTest, RanuniUniforms) {
  Init(&RngInitRanuni);
  d_.ops.seed32(st(), 1);
  // The first two values from seed 1. The stream test expects the same first value from a RANUNI
  // stream.
  EXPECT_EQ(d_.ops.uniformOverride(st()), 0.18496256982207418);
  EXPECT_EQ(d_.ops.uniformOverride(st()), 0.9700887156511139);

  // Each 32-bit slot covers its interval: x = 0 and x = 2^31 - 2.
  auto at = [&](uint32_t x, RngUniformFn f) {
    // The value before x: x = 397204094 * prev mod (2^31 - 1); the
    // multiplier's inverse modulo 2^31 - 1 undoes one step.
    uint64_t inv = 1, base = 397204094, e = 2147483647ull - 2;
    // Square-and-multiply computes the multiplier to the power (2^31 − 3) modulo the prime 2^31 −
    // 1, which is its inverse. Every product stays below 2^62, so it fits in 64 bits.
    while (e) {
      if (e & 1) inv = inv * base % 2147483647ull;
      base = base * base % 2147483647ull;
      e >>= 1;
    }
    // Planting the predecessor makes the uniform's own draw land exactly on x.
    as<rng::RanuniState>()->x = static_cast<uint32_t>(x * inv % 2147483647ull);
    return f(st());
  };
  // 2^31 − 2, the largest nonzero value the state can reach modulo 2^31 − 1.
  const uint32_t top = 2147483646u;
  // The closed-open form divides by 2^31, so even the top value stays below 1.
  EXPECT_EQ(at(top, d_.ops.uniform32ClosedOpen), top / 2147483648.0);
  EXPECT_LT(at(top, d_.ops.uniform32ClosedOpen), 1.0);
  EXPECT_LT(at(top, d_.ops.uniform32Open), 1.0);
  // Both forms that include 1 return exactly 1.0 at the top value.
  EXPECT_EQ(at(top, d_.ops.uniform32OpenClosed), 1.0);
  EXPECT_EQ(at(top, d_.ops.uniform32Closed), 1.0);
  EXPECT_GT(at(1, d_.ops.uniform32Open), 0.0);
  // The closed form divides by 2^31 − 2: x = 1 gives 1/2147483646, and the top value gives 1.0.
  EXPECT_EQ(at(1, d_.ops.uniform32Closed), 1.0 / 2147483646.0);

  // A zero state stays zero; the non-zero slot gives up after 99 draws.
  as<rng::RanuniState>()->x = 0;
  // The non-zero slot and the default slot give up and return 0.0; the override returns 0.0 as
  // well.
  EXPECT_EQ(d_.ops.uniform32NonZero(st()), 0.0);
  EXPECT_EQ(d_.ops.uniformDefault(st()), 0.0);
  EXPECT_EQ(d_.ops.uniformOverride(st()), 0.0);
  // On a zero state the open-closed form returns its smallest step, 1/(2^31 − 1), and the open
  // form returns a half step of 2^-31.
  EXPECT_EQ(d_.ops.uniform32OpenClosed(st()), 1.0 / 2147483647.0);
  EXPECT_EQ(d_.ops.uniform32Open(st()), 0.5 / 2147483648.0);
}

TEST_F(MethodTest, Mh3ZeroStateIsAFixedPoint) {
  Init(&RngInitMh3);
  d_.ops.seed64(st(), 99);
  const uint8_t zeros[8] = {};
  // Loading 8 zero bytes returns 2 and replaces the seeded word.
  EXPECT_EQ(d_.ops.setStateBytes(st(), zeros, 8, 0), 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(d_.ops.next64(st()), 0u);
  // The non-zero forms exhaust their redraws and return 0.0, and the state is still 0 afterwards.
  EXPECT_EQ(d_.ops.uniform53NonZero(st()), 0.0);
  EXPECT_EQ(d_.ops.uniform64NonZero(st()), 0.0);
  EXPECT_EQ(d_.ops.uniformFull(st()), 0.0);
  EXPECT_EQ(as<rng::Mh3State>()->s, 0u);
}

// ---------------------------------------------------------------------------
// The uniform conversions on a fixed raw value: SUBKEY64 and SUBKEY32 with
// key 0 deliver their counter on every draw.

class FixedOutputTest : public MethodTest {
 protected:
  // Sets the counter and a zero key before each call, so every draw inside f returns u and earlier
  // calls cannot leak in.
  double At64(uint64_t u, RngUniformFn f) {
    as<rng::Subkey64State>()->counter = u;
    as<rng::Subkey64State>()->key = 0;
    return f(st());
  }
  // The 32-bit counterpart of At64, on SUBKEY32's state.
  double At32(uint32_t u, RngUniformFn f) {
    as<rng::Subkey32State>()->counter = u;
    as<rng::Subkey32State>()->key = 0;
    return f(st());
  }
};

TEST_F(FixedOutputTest, SixtyFourBitConversionEdges) {
  Init(&RngInitSubkey64);
  const auto& o = d_.ops;
  // m53 and m64 are one step of the 53-bit and 64-bit scales.
  const double m53 = std::ldexp(1.0, -53), m64 = std::ldexp(1.0, -64);
  struct Case {
    uint64_t u;
    RngUniformFn f;
    double want;
    const char* label;
  };
  // 2^64 − 1024 is the smallest value where the 64-bit closed form reaches 1.0; one below it gives
  // 1 − 2^-53.
  const uint64_t ones = kMax64, edge = 0xFFFFFFFFFFFFFC00ull;
  // The 53-bit forms use the top 53 bits, z = u >> 11: 2047 gives z = 0, 2048 gives z = 1, and 3
  // << 11 gives z = 3. Rows marked "after 99 draws" see the same value on every redraw and return
  // what the last draw gives.
  const std::vector<Case> cases = {
      {0, o.uniform53Open, m53, "53Open(0)"},
      {0, o.uniform53OpenClosed, m53, "53OpenClosed(0)"},
      {0, o.uniform53ClosedOpen, 0.0, "53ClosedOpen(0)"},
      {0, o.uniform53Closed, 0.0, "53Closed(0)"},
      {0, o.uniform64Open, m64, "64Open(0)"},
      {0, o.uniform64OpenClosed, m64, "64OpenClosed(0)"},
      {0, o.uniform64ClosedOpen, 0.0, "64ClosedOpen(0)"},
      {0, o.uniform64Closed, 0.0, "64Closed(0)"},
      {ones, o.uniform64Closed, 1.0, "64Closed(max)"},
      {ones, o.uniform64OpenClosed, 1.0, "64OpenClosed(max)"},
      {ones, o.uniform53ClosedOpen, 1.0 - m53, "53ClosedOpen(max)"},
      {ones, o.uniform53Open, 1.0 - m53, "53Open(max)"},
      {ones, o.uniform53OpenClosed, 1.0, "53OpenClosed(max)"},
      {ones, o.uniform53Closed, 1.0, "53Closed(max)"},
      {ones, o.uniform64ClosedOpen, 1023.0 / 1024.0, "64ClosedOpen(max)"},
      {ones, o.uniform64Open, 1023.0 / 1024.0, "64Open(max)"},
      {ones, o.uniformFull, 1.0, "Full(max)"},
      {ones, o.uniform64NonZero, 1.0, "64NonZero(max) after 99 draws"},
      {edge, o.uniform64Closed, 1.0, "64Closed(2^64-1024)"},
      {edge, o.uniform64ClosedOpen, 0.0, "64ClosedOpen(2^64-1024)"},
      {edge, o.uniform64Open, 1.0 / 1024.0, "64Open(2^64-1024)"},
      {edge, o.uniformFull, 1.0, "Full(2^64-1024)"},
      {edge - 1, o.uniform64Closed, 1.0 - m53, "64Closed(2^64-1025)"},
      {edge - 1, o.uniform64NonZero, 1.0 - m53, "64NonZero(2^64-1025)"},
      {edge - 1, o.uniformFull, 1.0 - m53, "Full(2^64-1025)"},
      {1ull << 63, o.uniform64NonZero, 0.5, "64NonZero(2^63)"},
      {1, o.uniformFull, m64, "Full(1): 63 bits of the next output"},
      {2047, o.uniform53NonZero, 0.0, "53NonZero(2047) after 99 draws"},
      {2048, o.uniform53NonZero, m53, "53NonZero(2048)"},
      {0, o.uniform64NonZero, 0.0, "64NonZero(0) after 99 draws"},
      {0, o.uniformDefault, 0.0, "Default(0)"},
      {0, o.uniform53NonZero, 0.0, "53NonZero(0)"},
      {0, o.uniformFull, 0.0, "Full(0) after 16 draws"},
      {3, o.uniform53Closed, 0.0, "53Closed(3)"},
      {(3ull << 11), o.uniform53Closed, 4 * m53, "53Closed(odd z)"},
  };
  // Each case re-plants the counter, so the order of the cases does not matter.
  for (const auto& c : cases) EXPECT_EQ(At64(c.u, c.f), c.want) << c.label;
}

// The redrawing conversions stop after exactly 99 draws: with key 1 the
// counter counts the draws.
TEST_F(FixedOutputTest, RedrawBounds) {
  Init(&RngInitSubkey64);
  auto* s = as<rng::Subkey64State>();
  // With key 1 the counter falls by one per draw, so the drop in the counter counts the draws.
  s->key = 1;
  // 500 above 2^64 − 1024, and 99 draws stay above that edge, so every draw rounds to 1.0.
  s->counter = 0xFFFFFFFFFFFFFC00ull + 500;  // every draw rounds to 1.0
  EXPECT_EQ(d_.ops.uniform64NonZero(st()), 1.0);
  // Exactly 99 draws are taken before giving up, and the last one is returned.
  EXPECT_EQ(s->counter, 0xFFFFFFFFFFFFFC00ull + 500 - 99);
  s->counter = 1000;  // every draw has z = 0
  EXPECT_EQ(d_.ops.uniform53NonZero(st()), 0.0);
  EXPECT_EQ(s->counter, 1000u - 99);
  // Subtracting 2^64 − 1 adds 1 per draw.
  s->key = kMax64;  // the counter now grows by one per draw
  // Starting at 2047 − 99, the 99 draws run up to 2047, all with z = 0, so the result is 0.0.
  s->counter = 2047 - 99;  // 99 draws up to 2047, all with z = 0
  EXPECT_EQ(d_.ops.uniform53NonZero(st()), 0.0);
  EXPECT_EQ(s->counter, 2047u);
  // Here the 99th draw is 2048, the first with z = 1, so it is accepted as the last chance.
  s->counter = 2048 - 99;  // the 99th draw is 2048, z = 1
  EXPECT_EQ(d_.ops.uniform53NonZero(st()), std::ldexp(1.0, -53));
  EXPECT_EQ(s->counter, 2048u);

  Init(&RngInitSubkey32);
  auto* s32 = as<rng::Subkey32State>();
  s32->key = 0;
  s32->counter = 0;
  // A zero counter with a zero key yields 0 on every draw, so both the non-zero and default slots
  // return 0.0.
  EXPECT_EQ(d_.ops.uniform32NonZero(st()), 0.0);
  EXPECT_EQ(d_.ops.uniformDefault(st()), 0.0);
  s32->key = 1;
  s32->counter = 1;  // first draw 0, second 2^32 - 1
  // The first draw, 0, is rejected; the second wraps to 2^32 − 1 and gives (2^32 − 1)/2^32.
  EXPECT_EQ(d_.ops.uniform32NonZero(st()), 4294967295.0 / 4294967296.0);
  EXPECT_EQ(s32->counter, 0xFFFFFFFFu);
}

TEST_F(FixedOutputTest, ThirtyTwoBitConversionEdges) {
  Init(&RngInitSubkey32);
  const auto& o = d_.ops;
  const double m32 = std::ldexp(1.0, -32);
  EXPECT_EQ(At32(0, o.uniform32ClosedOpen), 0.0);
  // The open form adds half a step: (0 + 0.5)/2^32.
  EXPECT_EQ(At32(0, o.uniform32Open), m32 / 2);
  // The open-closed form adds a full step: (0 + 1)/2^32.
  EXPECT_EQ(At32(0, o.uniform32OpenClosed), m32);
  EXPECT_EQ(At32(0, o.uniform32Closed), 0.0);
  EXPECT_EQ(At32(0xFFFFFFFFu, o.uniform32Closed), 1.0);
  EXPECT_EQ(At32(0xFFFFFFFFu, o.uniform32OpenClosed), 1.0);
  // The closed-open form never reaches 1: the top value gives 1 − 2^-32.
  EXPECT_EQ(At32(0xFFFFFFFFu, o.uniform32ClosedOpen), 1.0 - m32);
  // uniformPlain on 32-bit methods is the closed-open form.
  EXPECT_EQ(At32(0xFFFFFFFFu, o.uniformPlain), 1.0 - m32);
  // Pinned: 5 maps to exactly 6 steps of 2^-32.
  EXPECT_EQ(At32(5, o.uniform32Closed), 6 * m32);
}

// ---------------------------------------------------------------------------
// Loading state from bytes.

TEST_F(MethodTest, SetStateBytes) {
  // XOR128: 12 bytes complete word 1 by hashing word 0.
  Init(&RngInitXor128);
  d_.ops.seed64(st(), 1);
  uint8_t bytes[32];
  // Bytes 1 to 32, so each loaded byte shows where it came from.
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  // Returns 4. Word 0 takes the first 8 bytes, and the 4 bytes left over do not fill word 1, which
  // is instead RngFmix64 of word 0.
  EXPECT_EQ(d_.ops.setStateBytes(st(), bytes, 12, 0), 4);
  uint64_t w0;
  std::memcpy(&w0, bytes, 8);
  EXPECT_EQ(as<rng::Xor128State>()->s[0], w0);
  EXPECT_EQ(as<rng::Xor128State>()->s[1], RngFmix64(w0));
  // Returns 3. The 6 given bytes are repeated across the 16-byte state, as the expected pattern
  // shows.
  EXPECT_EQ(d_.ops.setStateBytes(st(), bytes, 6, 2), 3);
  const uint8_t repeated[16] = {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4};
  EXPECT_EQ(std::memcmp(state_, repeated, 16), 0);

  // The loaders never touch index, key, increment or buffer words.
  struct Keep {
    // Method whose loaded and stored sizes the row checks.
    InitFn init;
    size_t loaded;  // bytes of state loaded
    size_t size;    // bytes of state storage
  };
  for (const Keep& c : {Keep{&RngInitXor1024, 128, 136}, Keep{&RngInitXor4096, 512, 520},
                        Keep{&RngInitFry2x64, 16, 56}, Keep{&RngInitFry2x32, 8, 28},
                        Keep{&RngInitFry4x64, 32, 104}, Keep{&RngInitSubkey32, 4, 8},
                        Keep{&RngInitSubkey64, 8, 16}, Keep{&RngInitPcg64i, 8, 16},
                        Keep{&RngInitPcg32i, 4, 8}}) {
    Init(c.init);
    SCOPED_TRACE(d_.name);
    // Seeding, keying and one draw give the unloaded words values that differ from the fill byte.
    d_.ops.seed64(st(), 3);
    d_.ops.key64(st(), 2);
    d_.ops.next64(st());
    const auto before = Snapshot();
    // The source is longer than the whole storage, so only the method's limit stops the copy.
    std::vector<uint8_t> src(c.size + 64, 0xEE);
    // Every loader here returns 2 when given more bytes than it loads.
    EXPECT_EQ(d_.ops.setStateBytes(st(), src.data(), static_cast<int32_t>(src.size()), 0), 2);
    // Exactly stateBytes bytes are replaced; every byte after them is unchanged, up to the end of
    // the buffer.
    for (size_t i = 0; i < c.loaded; ++i) ASSERT_EQ(state_[i], 0xEE) << i;
    for (size_t i = c.loaded; i < sizeof state_; ++i) ASSERT_EQ(state_[i], before[i]) << i;
  }

  // SUBKEY32 with 2 bytes: the counter's low bytes replaced, the others cleared.
  Init(&RngInitSubkey32);
  d_.ops.seed32(st(), 0xAABBCCDDu);
  d_.ops.key32(st(), 9);
  const uint8_t two[2] = {0x11, 0x22};
  // Returns 4. The two bytes become the counter's low bytes in little-endian order, giving 0x2211,
  // and the counter's upper bytes are cleared.
  EXPECT_EQ(d_.ops.setStateBytes(st(), two, 2, 0), 4);
  EXPECT_EQ(as<rng::Subkey32State>()->counter, 0x2211u);
  // The key, stored after the counter, keeps its 9.
  EXPECT_EQ(as<rng::Subkey32State>()->key, 9u);

  // XORGENS and RANUNI refuse.
  for (InitFn init : {&RngInitXorgens, &RngInitRanuni}) {
    Init(init);
    d_.ops.seed64(st(), 3);
    const auto seeded = Snapshot();
    // Both refuse with −1 for any nonzero length, and return 0 for an empty load; none of the
    // calls changes a byte.
    EXPECT_EQ(d_.ops.setStateBytes(st(), bytes, 1, 0), -1);
    EXPECT_EQ(d_.ops.setStateBytes(st(), bytes, 32, 2), -1);
    EXPECT_EQ(d_.ops.setStateBytes(st(), bytes, 0, 0), 0);
    EXPECT_EQ(Snapshot(), seeded);
  }
}

// ---------------------------------------------------------------------------
// Dumps.

std::string Line64(std::vector<std::pair<int, uint64_t>> words) {
  // Expected text of one 64-bit dump line.
  std::string s;
  char buf[64];
  for (const auto& [i, w] : words) {
    // The first word is preceded by three spaces and each later word by two; the index is padded
    // to width 3 and the value to 16 hex digits.
    std::snprintf(buf, sizeof buf, "%s%3i: %16llx", s.empty() ? "   " : "  ", i,
                  static_cast<unsigned long long>(w));
    s += buf;
  }
  return s;
}
// Same layout as Line64, with 8-digit hex words.
std::string Line32(std::vector<std::pair<int, uint32_t>> words) {
  std::string s;
  char buf[64];
  for (const auto& [i, w] : words) {
    std::snprintf(buf, sizeof buf, "%s%3i: %8x", s.empty() ? "   " : "  ", i, w);
    s += buf;
  }
  return s;
}
// Printed after the last shown word when the count cuts a dump short.
const char kOmitted[] = "        Further elements omitted.";

TEST_F(MethodTest, Dumps) {
  Init(&RngInitPcg64i);
  d_.ops.seed64(st(), 1);
  d_.ops.key64(st(), 1);
  host().ClearMessages();
  // PCG64I seeded with 1 and keyed with 1 holds state 4 and increment 3, as in PcgKeys. Asking for
  // 10 words prints only the 2 that exist, with no omitted line.
  d_.ops.dumpState64(st(), 10);
  EXPECT_EQ(PrintedLines(), std::vector<std::string>{Line64({{0, 4}, {1, 3}})});

  Init(&RngInitSubkey64);
  d_.ops.seed64(st(), 0x1111111122222222ull);
  d_.ops.key64(st(), 0x3333333344444444ull);
  host().ClearMessages();
  // The 32-bit dump splits each 64-bit word low half first: counter low, counter high, key low,
  // key high.
  d_.ops.dumpState32(st(), 4);
  EXPECT_EQ(PrintedLines(), std::vector<std::string>{Line32(
                                {{0, 0x22222222u}, {1, 0x11111111u}, {2, 0x44444444u}, {3, 0x33333333u}})});

  Init(&RngInitXor128);
  d_.ops.seed64(st(), 1);
  host().ClearMessages();
  // A count of 1 out of 2 words prints word 0 and then the omitted line.
  d_.ops.dumpState64(st(), 1);
  EXPECT_EQ(PrintedLines(), (std::vector<std::string>{Line64({{0, 1}}), kOmitted}));

  Init(&RngInitXor1024);
  d_.ops.seed64(st(), 1);
  host().ClearMessages();
  // 136 bytes are 17 words, printed four per line. Word 16 is the index, which is 0 after seeding.
  d_.ops.dumpState64(st(), 100);
  auto lines = PrintedLines();
  ASSERT_EQ(lines.size(), 5u);  // 17 words: four lines of four, one of one
  EXPECT_EQ(lines[4], Line64({{16, 0}}));
  // Word 0 is the seed 1 and word 1 is RngFmix64(2).
  EXPECT_EQ(lines[0].substr(0, Line64({{0, 1}, {1, RngFmix64(2)}}).size()),
            Line64({{0, 1}, {1, RngFmix64(2)}}));

  Init(&RngInitFry2x32);
  d_.ops.seed32(st(), 1);
  host().ClearMessages();
  // FRY2X32's 28 bytes hold three whole 64-bit words, all printed on one line.
  d_.ops.dumpState64(st(), 50);
  EXPECT_EQ(PrintedLines().size(), 1u);  // three 64-bit words, never the last 32-bit word
  // All seven 32-bit words fit in two lines. Words 4 to 6 are 0 right after seeding with 1.
  d_.ops.dumpState32(st(), 7);
  lines = PrintedLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], Line32({{4, 0}, {5, 0}, {6, 0}}));

  Init(&RngInitRanuni);
  d_.ops.seed32(st(), 5);
  host().ClearMessages();
  // RANUNI's 4-byte state holds no whole 64-bit word, so the 64-bit dump prints nothing; the
  // 32-bit dump shows x = 5.
  d_.ops.dumpState64(st(), 3);
  EXPECT_TRUE(PrintedLines().empty());
  d_.ops.dumpState32(st(), 3);
  EXPECT_EQ(PrintedLines(), std::vector<std::string>{Line32({{0, 5}})});
}

// ---------------------------------------------------------------------------
// Method choice: every accepted name.

TEST_F(MethodTest, MethodChoiceNames) {
  struct Name {
    const char* requested;
    const char* chosen;
  };
  // Aliases map to canonical names, for example "TF", "THREEFRY" and "TF4" to FRY4X64 and "PCG" to
  // PCG64I. Case and surrounding spaces are ignored.
  const Name names[] = {
      {"FRY2X32", "FRY2X32"},   {"FRY2X64", "FRY2X64"},       {"FRY4X64", "FRY4X64"},
      {"MH3", "MH3"},           {"MT", "MT64"},               {"MT1998", "MT1998"},
      {"MT2002", "MT32"},       {"MT32", "MT32"},             {"MT64", "MT64"},
      {"MTHYBRID", "MTHYBRID"}, {"PCG", "PCG64I"},            {"PCG32I", "PCG32I"},
      {"PCG64I", "PCG64I"},     {"RANUNI", "RANUNI"},         {"SUBKEY32", "SUBKEY32"},
      {"SUBKEY64", "SUBKEY64"}, {"TF", "FRY4X64"},            {"TF2", "FRY2X64"},
      {"TF4", "FRY4X64"},       {"THREEFRY", "FRY4X64"},      {"THREEFRY2X32", "FRY2X32"},
      {"THREEFRY2X64", "FRY2X64"}, {"THREEFRY4X64", "FRY4X64"}, {"XOR64", "XOR64"},
      {"XOR128", "XOR128"},     {"XOR1024", "XOR1024"},       {"XOR4096", "XOR4096"},
      {"XORGENS", "XORGENS"},   {"  xorgens ", "XORGENS"},    {"ThreeFry2x32", "FRY2X32"},
      {"pcg", "PCG64I"},        {"mh3", "MH3"},
  };
  for (const Name& n : names) {
    SCOPED_TRACE(n.requested);
    RngMethodDescriptor d{};
    // Success returns 0, and both the narrow and the wide name of the chosen method are filled.
    EXPECT_EQ(RngChooseMethod(n.requested, -1, &d, 0), 0u);
    EXPECT_STREQ(d.name, n.chosen);
    std::u16string wide(n.chosen, n.chosen + std::strlen(n.chosen));
    EXPECT_EQ(std::u16string(d.wideName), wide);
  }
  // The hardware aliases depend on the machine. Without RDRAND the call reports kRngStatusNoRdrand
  // and still fills MTHYBRID.
  for (const char* hard : {"RDRAND", "HARD", "HARDWARE", "TRNG", "trng"}) {
    SCOPED_TRACE(hard);
    RngMethodDescriptor d{};
    const StatusCode s = RngChooseMethod(hard, -1, &d, 0);
    if (RdrandAvailable()) {
      EXPECT_EQ(s, 0u);
      EXPECT_STREQ(d.name, "RDRAND");
    } else {
      EXPECT_EQ(s, kRngStatusNoRdrand);
      EXPECT_STREQ(d.name, "MTHYBRID");
    }
  }
  // Prefixes, unknown widths and names with extra text are rejected, and MTHYBRID is filled in
  // anyway.
  for (const char* unknown : {"XOR", "XOR32", "FRY", "SUBKEY", "PCG16I", "MH", "THREEFRY4X64X"}) {
    SCOPED_TRACE(unknown);
    RngMethodDescriptor d{};
    EXPECT_EQ(RngChooseMethod(unknown, -1, &d, 0), kRngStatusUnknownMethod);
    EXPECT_STREQ(d.name, "MTHYBRID");
  }
  // UTF-16 names.
  RngMethodDescriptor d{};
  // The flag makes the name be read as UTF-16; the leading space and mixed case are still
  // accepted.
  EXPECT_EQ(RngChooseMethod(u" Subkey64", -1, &d, kRngStreamNameUtf16), 0u);
  EXPECT_STREQ(d.name, "SUBKEY64");
}

// ---------------------------------------------------------------------------
// Streams on these methods.

TEST_F(MethodTest, StreamsOnTheseMethods) {
  struct Case {
    const char* name;
    // Stream inputs, and the first next64 values expected after RngStreamInit.
    uint64_t seed, key, substream;
    std::vector<uint64_t> next64;
  };
  const Case cases[] = {
      {"XOR128", 1, 0, 0, {0x757E544F2F528FA6ull, 0xD5723CC46244646Full}},
      {"FRY2X64", 1, 0, 0, {0xA6091ABD7B1BB83Full}},
      {"PCG64I", 1, 1, 5, {}},  // key and substream packed: (1 << 43) | 5
      {"MH3", 1, 0, 0, {12994781566227106604ull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Supplies a stream together with storage for its state.
    testing::StreamBlock block;
    RngStream* stream = block.stream();
    stream->requestedMethod = c.name;
    stream->seed = c.seed;
    stream->key = c.key;
    stream->substream = c.substream;
    // Chooses the method from the requested name, then applies the seed and the key and substream
    // values set above.
    RngStreamInit(stream);
    EXPECT_STREQ(stream->method->name, c.name);
    // Every method here leaves the stream uniform at uniformDefault; only RANUNI differs.
    EXPECT_EQ(stream->uniform, stream->method->ops.uniformDefault);
    if (std::string(c.name) == "PCG64I") {
      // PCG64I has a key but no substream, so key 1 and substream 5 arrive as one key value, (1 <<
      // 43) | 5.
      pcg_engines::setseq_rxs_m_xs_64_64 ref(1, (1ull << 43) | 5);
      for (int i = 0; i < 100; ++i) EXPECT_EQ(stream->method->ops.next64(stream->state), ref());
    }
    // These values equal the matching rows of OutputCases, so a stream seeds a method the same way
    // the slots do.
    for (uint64_t w : c.next64) EXPECT_EQ(stream->method->ops.next64(stream->state), w);
  }

  // A key given to a method without keys is reported and not applied.
  {
    testing::StreamBlock b;
    RngStream* s = b.stream();
    s->requestedMethod = "XOR64";
    s->seed = 1;
    s->key = 3;
    // The key is reported as ignored, and the output equals unkeyed XOR64 with seed 1.
    EXPECT_EQ(RngStreamInit(s), kRngStatusKeyIgnored);
    EXPECT_EQ(s->method->ops.next64(s->state), 0x47E4CE4B896CDD1Dull);
  }

  // Keyed methods without substreams receive key and substream packed into
  // one key value; the subtract-key methods show it as their step.
  struct Packed {
    // Method, key and substream requested, with the expected status and the resulting subtract
    // step.
    const char* method;
    uint64_t key, substream;
    StatusCode status;
    uint64_t step;
  };
  // SUBKEY32 packs as key << 21 | substream and SUBKEY64 as key << 43 | substream. Key 1024 << 21
  // is 2^31, giving 0x80000005, and key 2^20 << 43 is 2^63. Both are reported with
  // kRngStatusKeyRejected, yet the packed value is still stored.
  for (const Packed& c : {Packed{"SUBKEY32", 3, 5, 0, (3u << 21) | 5u},
                          Packed{"SUBKEY32", 1024, 5, kRngStatusKeyRejected, 0x80000005u},
                          Packed{"SUBKEY64", 3, 5, 0, (3ull << 43) | 5u},
                          Packed{"SUBKEY64", 1048576, 5, kRngStatusKeyRejected, (1048576ull << 43) | 5u}}) {
    SCOPED_TRACE(::testing::Message() << c.method << " key " << c.key);
    testing::StreamBlock b;
    RngStream* s = b.stream();
    s->requestedMethod = c.method;
    s->seed = 1000;
    s->key = c.key;
    s->substream = c.substream;
    EXPECT_EQ(RngStreamInit(s), c.status);
    if (std::string(c.method) == "SUBKEY32") {
      EXPECT_EQ(static_cast<rng::Subkey32State*>(s->state)->key, c.step);
      // The counter keeps the seed 1000 whatever happens to the key.
      EXPECT_EQ(static_cast<rng::Subkey32State*>(s->state)->counter, 1000u);
    } else {
      EXPECT_EQ(static_cast<rng::Subkey64State*>(s->state)->key, c.step);
      EXPECT_EQ(static_cast<rng::Subkey64State*>(s->state)->counter, 1000u);
    }
  }

  // RANUNI's stream uniform is its own.
  testing::StreamBlock block;
  RngStream* stream = block.stream();
  // A lowercase name is accepted here too.
  stream->requestedMethod = "ranuni";
  stream->seed = 1;
  EXPECT_EQ(RngStreamInit(stream), 0u);
  // RANUNI streams use the method's override uniform instead of uniformDefault.
  EXPECT_EQ(stream->uniform, stream->method->ops.uniformOverride);
  // Seed 1 gives the same first value as RanuniUniforms.
  EXPECT_EQ(stream->uniform(stream->state), 0.18496256982207418);
}

}  // namespace
}  // namespace zor
