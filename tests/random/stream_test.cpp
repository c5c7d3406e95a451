// Stream initialisation and seeding, default seeds, seed conversion and
// the RDRAND method.
#include <algorithm>
#include <cmath>
#include <random>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

// The tests expect this bit pattern to be read as a missing value, which the seed conversion
// treats like 0.
const double kMissing = RngBitsDouble(0xFFFFFFFF00000000ull);

class StreamTest : public RngTest {
 protected:
  // Forces the default seed to 777, so every stream initialised without a seed gets 777 and its
  // draws can be compared with a fixed reference.
  void SetUp() override {
    RngTest::SetUp();
    standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", 777.0);
  }
  // Shared block for tests that need a single stream; tests that need several streams, or a fresh
  // one per case, build local blocks.
  StreamBlock s;
};

TEST_F(StreamTest, FreshStreamRunsTheDefaultMethod) {
  // Clearing the method pointer and writing wrong magic values shows that init rebuilds these
  // fields rather than keeping what it finds.
  s->method = nullptr;
  s->headMagic = 5;
  s->tailMagic = 6;
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  EXPECT_EQ(s->method, &s->embeddedMethod);
  EXPECT_EQ(s->headMagic, 123456789u);
  EXPECT_EQ(s->tailMagic, 987654321u);
  EXPECT_EQ(Wide(s->methodName), u"MTHYBRID");
  EXPECT_EQ(s->requestedMethod, s->embeddedMethod.name);
  EXPECT_EQ(s->sink, host().kernel()->messageSink);
  EXPECT_EQ(s->stateStorageSize, 2500u);
  EXPECT_EQ(s->initialised, 1);
  EXPECT_EQ(s->seed, 777u);  // the forced default seed
  EXPECT_EQ(s->seedUsed, 777u);
  // For a 32-bit method the hash is RngFmix32 of the seed; a later test shows that a 64-bit method
  // stores the low 32 bits of RngFmix64 instead.
  EXPECT_EQ(s->seedHash, RngFmix32(777));
  // The override is the stream's uniform operation for the 32-bit MT.
  EXPECT_EQ(s->uniform, s->embeddedMethod.ops.uniformOverride);
  // Work area reset.
  double d;
  int32_t i;
  // Init resets the three doubles at byte offsets 256, 328 and 384 and the word at 376 to fixed
  // values, so these offsets tie the test to the block layout.
  for (size_t off : {256u, 328u, 384u}) {
    std::memcpy(&d, reinterpret_cast<char*>(s.stream()) + off, 8);
    EXPECT_EQ(d, -3.141592653589793);
  }
  std::memcpy(&i, reinterpret_cast<char*>(s.stream()) + 376, 4);
  EXPECT_EQ(static_cast<uint32_t>(i), 0x80000001u);
  // No method was named: no note.
  EXPECT_EQ(s->streamFlags & kRngStreamNoteIssued, 0u);
  // The stream draws what MTHYBRID seeded with 777 (1998 fill) draws.
  RngMethodDescriptor ref{};
  // Holds the reference generator's state; it is larger than the 2500 bytes the stream reports for
  // its own state.
  alignas(8) unsigned char st[2512];
  RngInitMt1998(&ref);
  ref.ops.seed32(st, 777);
  // ASSERT stops at the first mismatch, so a wrong seed gives one failure instead of a hundred.
  for (int k = 0; k < 100; ++k) ASSERT_EQ(s->method->ops.next32(s->state), ref.ops.next32(st));
}

TEST_F(StreamTest, SeedAsDoubleAndItsWarning) {
  // ALL lets the informational method note appear as well as the warnings.
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  s->requestedMethod = "MT64";
  s->seed = 99;
  // A nonzero seedAsDouble replaces seed. 42.0 is whole, so it becomes 42 without warning
  // 0x8C7FE818.
  s->seedAsDouble = 42.0;
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  EXPECT_EQ(s->seed, 42u);
  EXPECT_TRUE(Reports(0x8C7FE818u).empty());
  ASSERT_EQ(Reports(0x8C7FE829u).size(), 1u);  // method note with the seed
  EXPECT_NE(s->streamFlags & kRngStreamNoteIssued, 0u);
  // 42.5 has a fraction, so it goes through RngSeedFromDouble with an all-ones limit and raises
  // 0x8C7FE818. The note count stays at 1 because kRngStreamNoteIssued is already set.
  s->seedAsDouble = 42.5;
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  EXPECT_EQ(Reports(0x8C7FE818u).size(), 1u);
  EXPECT_EQ(static_cast<double>(s->seed), RngSeedFromDouble(42.5, ~uint64_t{0}));
  EXPECT_EQ(Reports(0x8C7FE829u).size(), 1u) << "the note is issued once";
  // A missing value counts as 0 and is written back as 0.
  s->seed = 5;
  s->seedAsDouble = kMissing;
  RngStreamInit(s.stream());
  EXPECT_EQ(s->seedAsDouble, 0.0);
  EXPECT_EQ(s->seed, 5u);
  // A double that converts to 0 draws a default seed silently.
  s->seedAsDouble = -5.0;
  host().ClearMessages();
  RngStreamInit(s.stream());
  EXPECT_EQ(s->seed, 777u);
  EXPECT_TRUE(Reports(0x8C7FE818u).empty());
}

TEST_F(StreamTest, MessageArguments) {
  // Catalogue texts that show every argument, so the argument lists are
  // checked in order and type.
  standin::SetMessageText(host(), 0x8C7FE818u, u"%g %llu %s %llu %llu");
  standin::SetMessageText(host(), 0x8C7FE82Au, u"%hs %llu %llu %llu %llu");
  standin::SetMessageText(host(), 0x8C7FE851u, u"%hs");
  standin::SetMessageText(host(), 0x8C7FE852u, u"%hs %llu");
  standin::SetMessageText(host(), 0x8C7FE81Bu, u"%g %llu %s");
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  // The lower-case name is reported as MT32, which shows that matching ignores case.
  s->requestedMethod = "mt32";
  s->seedAsDouble = 42.5;
  s->key = 9;
  s->keyAsDouble = 0.5;
  RngStreamInit(s.stream());
  // Gives the text of the last report with that code, or "none" so that a missing report shows up
  // as a readable mismatch.
  auto text = [&](uint32_t n) { return Reports(n).empty() ? std::string("none") : Reports(n).back().text; };
  EXPECT_EQ(text(0x8C7FE851u), "2002 32-bit Mersenne Twister");
  EXPECT_EQ(text(0x8C7FE852u), "MT32 2500");
  const std::string seed = std::to_string(s->seed);
  // The arguments are the double, the 32-bit limit 4294967295 that RngSeedFromDouble is also given
  // for 32-bit values, the method name, and the converted seed twice.
  EXPECT_EQ(text(0x8C7FE818u), "42.5 4294967295 MT32 " + seed + " " + seed);
  EXPECT_EQ(text(0x8C7FE81Bu), "0.5 4294967295 MT32");
  EXPECT_EQ(text(0x8C7FE82Au), "2002 32-bit Mersenne Twister " + seed + " " + seed + " 9 9");
}

TEST_F(StreamTest, DirectMessageArguments) {
  standin::SetMessageText(host(), 0x8C7FE8C8u, u"%.*s %.*s %lld %lld");
  standin::SetMessageText(host(), 0x8C7FE8C9u, u"%.*s %.*s");
  standin::SetMessageText(host(), 0x8C7FE8CAu, u"%.*s");
  // "1x" is not a plain number, so kqnrlimit reports 0x8C7FE8C8 with the text, the name and the
  // two bounds shown below. The plain "1" that follows produces 0x8C7FE8CA with only the name.
  Setting(u"L", u"1x");
  kqnrlimit(u"L", 0, 100);
  Setting(u"L", u"1");
  kqnrlimit(u"L", 0, 100);
  // The value is reported upper-cased as LOUD under code 0x8C7FE8C9 because it is not the allowed
  // "NO".
  Setting(u"K", u"loud ");
  kqnrlook(u"K", 0, 4, u"NO", 9, static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(Reports(0x8C7FE8C8u).at(0).text, "1x L -9007199254740992 9007199254740992");
  EXPECT_EQ(Reports(0x8C7FE8CAu).at(0).text, "L");
  EXPECT_EQ(Reports(0x8C7FE8C9u).at(0).text, "LOUD K");
}

TEST_F(StreamTest, StatusOrderAndMessages) {
  // WARN hides notes, so each case below expects only its listed warning codes.
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"WARN");
  // RDRAND is reported as available so that its initialisation path runs.
  standin::SetRdrandReported(host(), true);
  struct Case {
    const char* method;
    uint64_t seed, key;
    double keyDouble;
    StatusCode status;
    std::vector<uint32_t> messages;
  };
  // RDRAND warns about a given seed (0x8C7FE817) and a given key (0x8C7FE81A), and seed 0 changes
  // its status. An unknown name falls back silently. A fractional or negative key double, or an
  // MT32 key of 2^32, gives 0x8C7FE810. A key double equal to the key is accepted.
  const Case cases[] = {
      {"RDRAND", 5, 0, 0, 0x8C7FE80Du, {0x8C7FE817u}},
      {"RDRAND", 5, 3, 0, 0x8C7FE80Du, {0x8C7FE817u, 0x8C7FE81Au}},
      {"RDRAND", 0, 3, 0, 0x8C7FE80Fu, {0x8C7FE81Au}},
      {"NOSUCH", 5, 3, 0, 0x8C7FE80Bu, {}},  // MTHYBRID takes seed and key
      {"MT64", 5, 0, 2.5, 0x8C7FE810u, {0x8C7FE81Bu}},
      {"MT64", 5, 0, -1.0, 0x8C7FE810u, {0x8C7FE81Bu}},
      {"MT32", 5, uint64_t{1} << 32, 0, 0x8C7FE810u, {0x8C7FE81Cu}},
      {"MT32", 5, 7, 7.0, 0, {}},
  };
  for (const Case& c : cases) {
    StreamBlock b;
    b->requestedMethod = c.method;
    b->seed = c.seed;
    b->key = c.key;
    b->keyAsDouble = c.keyDouble;
    host().ClearMessages();
    EXPECT_EQ(RngStreamInit(b.stream()), c.status) << c.method;
    EXPECT_EQ(static_cast<uint32_t>(b->status), c.status);
    std::vector<uint32_t> seen;
    // Only the four warning codes are collected, so other messages from init do not affect the
    // comparison.
    for (auto& m : host().Messages())
      for (uint32_t n : {0x8C7FE817u, 0x8C7FE81Au, 0x8C7FE81Bu, 0x8C7FE81Cu})
        if (IsReport(m, n)) seen.push_back(n);
    EXPECT_EQ(seen, c.messages) << c.method;
  }
  // A null stream gives the same code from both entry points.
  EXPECT_EQ(RngStreamInit(nullptr), 0x803FC002u);
  EXPECT_EQ(RngApplySeedKey(nullptr), 0x803FC002u);
}

TEST_F(StreamTest, RejectedKeyIsStillApplied) {
  s->requestedMethod = "MT64";
  s->seed = 5489;
  s->key = 1;
  s->keyAsDouble = 2.5;
  // The key double 2.5 is refused, but the first MT64 draw is still that of seed 5489 keyed by 1.
  EXPECT_EQ(RngStreamInit(s.stream()), 0x8C7FE810u);
  EXPECT_EQ(s->method->ops.next64(s->state), 6936987810591046093ull);
}

TEST_F(StreamTest, SeedSubstreamKeyOrderForMt32) {
  s->requestedMethod = "MT32";
  s->seed = 5489;
  s->substream = 7;
  s->key = 1;
  // The two expected draws pin the order in which seed, substream and key are applied.
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  EXPECT_EQ(s->method->ops.next32(s->state), 4243653906u);
  EXPECT_EQ(s->method->ops.next32(s->state), 1585425481u);
  // Re-initialising with the same request keeps the method and re-seeds.
  RngMethodDescriptor* before = s->method;
  // Re-init re-seeds the existing method, so the first draw repeats.
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  EXPECT_EQ(s->method, before);
  EXPECT_EQ(s->method->ops.next32(s->state), 4243653906u);
  // A new name chooses again.
  s->requestedMethod = "MT64";
  s->substream = 7;
  RngStreamInit(s.stream());
  EXPECT_EQ(Wide(s->methodName), u"MT64");
  EXPECT_EQ(s->method->ops.next64(s->state), 17424517088704323374ull);
  // MT64 keeps the method's default uniform, whereas MTHYBRID uses uniformOverride.
  EXPECT_EQ(s->uniform, s->method->ops.uniformDefault);
}

// A keyed method without substreams, recording what it receives.
struct Recorded {
  std::vector<std::string> calls;
};
// Global because the recording ops receive only the state pointer, and the tests pass no context
// through it.
Recorded* g_recorded = nullptr;
// The comma expression records the call and then returns 0.
int32_t RecSeed32(void*, uint32_t v) { return g_recorded->calls.push_back("seed32 " + std::to_string(v)), 0; }
int32_t RecSeed64(void*, uint64_t v) { return g_recorded->calls.push_back("seed64 " + std::to_string(v)), 0; }
int32_t RecKey32(void*, uint32_t v) { return g_recorded->calls.push_back("key32 " + std::to_string(v)), 0; }
int32_t RecKey64(void*, uint64_t v) { return g_recorded->calls.push_back("key64 " + std::to_string(v)), 0; }

TEST_F(StreamTest, PackedKeyAndSubstream) {
  Recorded rec;
  g_recorded = &rec;
  struct Case {
    int32_t width;
    uint64_t key, substream;
    std::vector<std::string> calls;
    StatusCode status;
  };
  // For 32-bit output the key sits above 21 substream bits, so 3 << 21 | 5 = 6291461. For 64-bit
  // output it sits above 43 bits, so 2 << 43 | 5 = 17592186044421. A substream too wide for its
  // field is refused with no key call. A key that overflows raises 0x8C7FE810, yet the packed
  // value, cut to the output width, is still passed.
  const Case cases[] = {
      {32, 3, 5, {"seed32 9", "key32 6291461"}, 0},
      {32, 1024, 1, {"seed32 9", "key32 2147483649"}, 0x8C7FE810u},  // applied after the error
      {32, 1, (1u << 21) - 1, {"seed32 9", "key32 4194303"}, 0},
      {32, 1, 1u << 21, {"seed32 9"}, 0x8C7FE810u},  // too wide: refused
      {64, 2, 5, {"seed64 9", "key64 17592186044421"}, 0},
      {64, 1048576, 0, {"seed64 9", "key64 9223372036854775808"}, 0x8C7FE810u},
      {32, 4096, 0, {"seed32 9", "key32 0"}, 0x8C7FE810u},  // cut to 32 bits
      {64, 1, uint64_t{1} << 43, {"seed64 9"}, 0x8C7FE810u},
  };
  for (const Case& c : cases) {
    rec.calls.clear();
    StreamBlock b;
    RngMethodDescriptor& d = b->embeddedMethod;
    // Even with only 32-bit flags set, the 64-bit-width cases expect seed64 and key64, so the
    // output width chooses the call.
    d.flags = kRngHasSeed32 | kRngHasKey32;
    d.outputBits = c.width;
    d.ops.seed32 = &RecSeed32;
    d.ops.seed64 = &RecSeed64;
    d.ops.key32 = &RecKey32;
    d.ops.key64 = &RecKey64;
    b->seed = 9;
    b->key = c.key;
    b->substream = c.substream;
    host().ClearMessages();
    EXPECT_EQ(RngApplySeedKey(b.stream()), c.status) << c.key << " " << c.substream;
    EXPECT_EQ(rec.calls, c.calls);
    // initialised is set even when an error status is returned.
    EXPECT_EQ(b->initialised, 1);
  }
  g_recorded = nullptr;
}

TEST_F(StreamTest, DefaultSeeds) {
  // Forced by the setting: both return it, nothing else is consulted.
  int before = standin::SystemInfoCalls(host());
  EXPECT_EQ(RngDefaultSeed64(), 777u);
  EXPECT_EQ(RngDefaultSeed32(), 777);
  EXPECT_EQ(standin::SystemInfoCalls(host()), before);
  // From the clock, without RDRAND: never 0, 32-bit ones below 2^31 - 1.
  standin::RemoveNameValue(host(), u"kqbug.RNGSEED");
  standin::SetRdrandReported(host(), false);
  double t = 1000.0;
  // Each clock read advances by 0.001, so each default seed sees a new time.
  host().SetClock([&] { return t += 0.001; });
  for (int i = 0; i < 50; ++i) {
    // Multiplying by i varies the host system value from one round to the next.
    standin::SetSystemValue(host(), static_cast<uint64_t>(i) * 0x1234567ull);
    uint64_t s64 = RngDefaultSeed64();
    int32_t s32 = RngDefaultSeed32();
    EXPECT_NE(s64, 0u);
    EXPECT_LT(s64, uint64_t{1} << 53);
    EXPECT_GT(s32, 0);
    EXPECT_LT(s32, 0x7FFFFFFF);
  }
  EXPECT_GT(standin::KernelSlot11Calls(host()), 0);
}

TEST_F(StreamTest, DrawnSeedFollowsTheOutputWidth) {
  // The forced seed 2^40 + 5: the 64-bit default keeps it, the 32-bit
  // default keeps its low 32 bits.
  standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", 1099511627781.0);
  for (int round = 0; round < 2; ++round) {
    StreamBlock a, b;
    a->requestedMethod = "MT64";
    b->requestedMethod = "MTHYBRID";
    RngStreamInit(a.stream());
    RngStreamInit(b.stream());
    EXPECT_EQ(a->seed, 1099511627781ull);
    EXPECT_EQ(a->seedHash, static_cast<uint32_t>(RngFmix64(1099511627781ull)));
    // MTHYBRID takes the 32-bit default, so 2^40 + 5 keeps only its low word, 5.
    EXPECT_EQ(b->seed, 5u);
    EXPECT_EQ(b->seedHash, RngFmix32(5));
  }
  // A negative 32-bit default is widened with its sign.
  standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", 2147483648.0);
  StreamBlock c;
  RngStreamInit(c.stream());
  EXPECT_EQ(c->seed, 0xFFFFFFFF80000000ull);
  EXPECT_EQ(c->seedHash, RngFmix32(0x80000000u));
}

TEST_F(StreamTest, ClockThatNeverChangesStillYieldsASeed) {
  standin::RemoveNameValue(host(), u"kqbug.RNGSEED");
  standin::SetRdrandReported(host(), false);
  host().SetClock([] { return 0.0; });
  EXPECT_NE(RngDefaultSeed64(), 0u);
  EXPECT_EQ(RngDefaultSeed32(), 1);  // a zero clock value becomes 1
  // Clock 0 and host values that sum to 0 would make the 64-bit default 0:
  // it becomes 1. The stand-in's slot 11 word grows by a fixed step per call.
  const uint64_t step = 0x9E3779B97F4A7C15ull;
  // w predicts the slot 11 word for the next call from the call count. The system value is chosen
  // so that, with the clock at 0, the parts combine to 0.
  uint64_t w = static_cast<uint64_t>(standin::KernelSlot11Calls(host()) + 1) * step;
  standin::SetSystemValue(host(), 0 - (2 * w + 1));
  EXPECT_EQ(RngDefaultSeed64(), 1u);
}

TEST_F(StreamTest, ClockSeedOfThirtyTwoBitsIsNeverZero) {
  standin::RemoveNameValue(host(), u"kqbug.RNGSEED");
  standin::SetRdrandReported(host(), false);
  // 2^31 - 1, then 2^31: the clock value scaled by the step is 2^31 and
  // loses its only bit to the 31-bit mask; 0 would mean "no seed".
  std::vector<double> readings = {2147483647.0, 2147483648.0};
  size_t at = 0;
  // Returns the readings in order and then repeats the last one.
  host().SetClock([&] { return readings[std::min(at++, readings.size() - 1)]; });
  EXPECT_EQ(RngDefaultSeed32(), 1);
}

TEST_F(StreamTest, SeedFromDouble) {
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  // 7 is above the limit 5 and is mapped back into range as 3. A value equal to the limit (5, 5)
  // is kept.
  EXPECT_EQ(RngSeedFromDouble(7, 5), 3.0);
  EXPECT_EQ(RngSeedFromDouble(-3, 100), 0.0);
  EXPECT_EQ(RngSeedFromDouble(kMissing, 100), 0.0);
  EXPECT_EQ(RngSeedFromDouble(5, 5), 5.0);
  EXPECT_EQ(RngSeedFromDouble(4294967295.0, 4294967295ull), 4294967295.0);
  // A value far above the limit lands in 1 .. limit - 1 and is a whole number.
  double y = RngSeedFromDouble(1e30, 4294967295ull);
  EXPECT_GE(y, 1.0);
  EXPECT_LE(y, 4294967294.0);
  EXPECT_EQ(y, std::floor(y));
  EXPECT_TRUE(Reports(0x8C7FE819u).empty());
  // The mantissa is spread over at most 2^53 values: 1.5 * 2^64 maps to
  // the middle of 1 .. 2^53 with a 64-bit limit, of 1 .. 2^32 - 1 with a
  // 32-bit one.
  EXPECT_EQ(RngSeedFromDouble(0x1.8p64, ~uint64_t{0}), 0x1p52);
  EXPECT_EQ(RngSeedFromDouble(0x1.8p64, 4294967295ull), 2147483647.0);
  // A limit of 1 maps below 1: the error is issued.
  EXPECT_EQ(RngSeedFromDouble(7, 1), 0.0);
  EXPECT_EQ(Reports(0x8C7FE819u).size(), 1u);
}

TEST_F(StreamTest, RdrandMethod) {
  standin::SetRdrandReported(host(), false);
  RngMethodDescriptor d{};
  // With RDRAND reported unavailable, every op returns zero or does nothing.
  RngInitRdrand(&d);
  EXPECT_EQ(d.flags, 0x3801u);
  EXPECT_STREQ(d.description, "Intel RDRAND");
  int dummy = 0;
  EXPECT_EQ(d.ops.next32(&dummy), 0u);
  EXPECT_EQ(d.ops.next64(&dummy), 0u);
  // A zero draw maps to 2^-33 and 2^-64 in the open uniforms, so they do not return 0 here.
  EXPECT_EQ(d.ops.uniform32Open(&dummy), 0x1p-33);
  EXPECT_EQ(d.ops.uniform64Open(&dummy), 0x1p-64);
  EXPECT_EQ(d.ops.uniformFull(&dummy), 0.0);
  EXPECT_EQ(d.ops.uniform64NonZero(&dummy), 0.0);
  EXPECT_EQ(d.ops.setStateBytes(&dummy, "abc", 3, 0), 0);
  EXPECT_EQ(d.ops.seed32(&dummy, 5), 0);
  EXPECT_EQ(d.ops.key64(&dummy, 5), 0);
  EXPECT_EQ(d.ops.stateSize(), 0u);
  host().ClearMessages();
  d.ops.dumpState32(&dummy, 10);
  d.ops.dumpState64(&dummy, 10);
  EXPECT_TRUE(Prints().empty());
  // dummy stays 0, which shows that no op wrote through the state pointer.
  EXPECT_EQ(dummy, 0);
}

TEST_F(StreamTest, RdrandStreamsDiffer) {
  if (!ProcessorHasRdrand()) GTEST_SKIP() << "no RDRAND on this processor";
  standin::SetRdrandReported(host(), true);
  // The ops return 0 when RDRAND gives nothing, so the comparisons below would be meaningless.
  if (Rdrand64() == 0) GTEST_SKIP() << "RDRAND delivers no values";
  StreamBlock a, b;
  a->requestedMethod = "RDRAND";
  b->requestedMethod = "RDRAND";
  RngStreamInit(a.stream());
  RngStreamInit(b.stream());
  EXPECT_EQ(Wide(a->methodName), u"RDRAND");
  // Two streams drawing different words shows that they do not share a fixed seed.
  EXPECT_NE(a->method->ops.next64(a->state), b->method->ops.next64(b->state));
  double u = a->uniform(a->state);
  EXPECT_GT(u, 0.0);
  EXPECT_LT(u, 1.0);
}

}  // namespace
}  // namespace zor::testing
