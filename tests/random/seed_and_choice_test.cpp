// What the random-number library takes from the host when it chooses a
// method and draws a default seed: UTF-16 names with trailing blanks, a
// failing session transcoder, the method note of a newly named method, the
// stream's own sink, the default seeds from RDRAND or from the host's clock
// and system values, a forced seed of 2^63 or more, and the uniform
// operation of an RDRAND stream.
#include <string>
#include <vector>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

constexpr uint32_t kNoteWithSeed = 0x8C7FE829u;
// The step by which the stand-in's slot-11 word grows on every call.
constexpr uint64_t kSlot11Step = 0x9E3779B97F4A7C15ull;

class SeedAndChoiceTest : public RngTest {
 protected:
  // A clock that answers the readings in turn and then keeps the last one;
  // counts the reads.
  void Clock(std::vector<double> readings) {
    readings_ = std::move(readings);
    reads_ = 0;
    host().SetClock([this] {
      size_t at = reads_++;
      return readings_[at < readings_.size() ? at : readings_.size() - 1];
    });
  }
  // The stand-in's slot-11 word that the next default seed reads.
  uint64_t NextSlot11Word() { return static_cast<uint64_t>(standin::KernelSlot11Calls(host()) + 1) * kSlot11Step; }

  std::vector<double> readings_;
  size_t reads_ = 0;
  RngMethodDescriptor d_{};
};

TEST_F(SeedAndChoiceTest, Utf16NameWithTrailingBlanks) {
  struct Case {
    std::u16string name;
    int32_t length;  // -1: up to the terminator
    StatusCode status;
    std::u16string method;
  };
  const Case cases[] = {
      {u"XOR64   ", -1, 0, u"XOR64"},
      {u"  xor64 ", -1, 0, u"XOR64"},
      {u"MT64" + std::u16string(20, u' '), -1, 0, u"MT64"},  // the length counts after trimming
      {u"MT64    x", 8, 0, u"MT64"},
      {u"ABCDEFGHIJKLMNOP  ", -1, 0x8C7FE80Bu, u"MTHYBRID"},
      {u"    ", -1, 0, u"MT1998"},  // blanks only: the setting's method
  };
  Setting(u"OSENV.ZOR_RNG_METHOD", u"MT1998");
  for (const Case& c : cases) {
    SCOPED_TRACE(standin::Utf16ToUtf8(c.name));
    EXPECT_EQ(RngChooseMethod(c.name.c_str(), c.length, &d_, kRngStreamNameUtf16), c.status);
    EXPECT_EQ(Wide(d_.wideName), c.method);
  }
}

// The transcoder's failure is reported at severity 4 and the units it did
// write are the name.
TEST_F(SeedAndChoiceTest, FailingSessionTranscoderInMethodChoice) {
  constexpr StatusCode kTranscodeFailure = 0x803FC555u;
  struct Case {
    int64_t convertedBytes;
    StatusCode status;
    std::u16string method;
  };
  const Case cases[] = {
      {6, 0, u"XOR128"},                 // the whole name before the failure
      {3, 0x8C7FE80Bu, u"MTHYBRID"},     // "XOR" names no method
      {0, 0, u"MT32"},                   // nothing: the setting's method
  };
  Setting(u"OSENV.ZOR_RNG_METHOD", u"MT32");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convertedBytes);
    standin::SetTranscodeFailure(host(), kTranscodeFailure, c.convertedBytes);
    host().ClearMessages();
    EXPECT_EQ(RngChooseMethod("XOR128", -1, &d_, 0), c.status);
    EXPECT_EQ(Wide(d_.wideName), c.method);
    ASSERT_EQ(Reports(kTranscodeFailure).size(), 1u);
    EXPECT_EQ(Reports(kTranscodeFailure)[0].severity, 4);
  }
  standin::SetTranscodeFailure(host(), 0);
}

// The method note is issued once per named method: again after the stream
// is pointed at a new name, not when it is initialised again unchanged, nor
// when the request is taken back to no name.
TEST_F(SeedAndChoiceTest, MethodNoteAfterANewName) {
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"NOTE");
  StreamBlock s;
  s->seed = 5;
  struct Step {
    const char* requested;  // "=": unchanged
    std::u16string method;
    size_t notes;
  };
  const Step steps[] = {
      {"MT64", u"MT64", 1}, {"=", u"MT64", 1}, {"XOR64", u"XOR64", 2}, {"=", u"XOR64", 2},
      {"mt32", u"MT32", 3}, {nullptr, u"MTHYBRID", 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.requested ? step.requested : "no name");
    if (step.requested == nullptr || std::string(step.requested) != "=") s->requestedMethod = step.requested;
    RngStreamInit(s.stream());
    EXPECT_EQ(Wide(s->methodName), step.method);
    EXPECT_EQ(Reports(kNoteWithSeed).size(), step.notes);
  }
}

TEST_F(SeedAndChoiceTest, StreamKeepsItsOwnSink) {
  MessageSink own{};
  StreamBlock s, t;
  s->sink = &own;
  RngStreamInit(s.stream());
  EXPECT_EQ(s->sink, &own);
  RngStreamInit(t.stream());
  EXPECT_EQ(t->sink, host().kernel()->messageSink) << "an empty sink takes the kernel's";
}

// Where the host reports RDRAND and the processor has it, the default seeds
// come from RDRAND without reading the clock or the host's values.
TEST_F(SeedAndChoiceTest, DefaultSeedsTakeRdrandFirst) {
  if (!ProcessorHasRdrand()) GTEST_SKIP() << "no RDRAND on this processor";
  if (Rdrand64() == 0 || Rdrand32() == 0) GTEST_SKIP() << "RDRAND delivers no values";
  for (bool reported : {true, false}) {
    SCOPED_TRACE(reported);
    standin::SetRdrandReported(host(), reported);
    Clock({1.0, 2.0});
    const int slot11 = standin::KernelSlot11Calls(host());
    uint64_t s64 = RngDefaultSeed64();
    int32_t s32 = RngDefaultSeed32();
    EXPECT_EQ(reads_ == 0, reported) << "the clock is read only without RDRAND";
    EXPECT_EQ(standin::KernelSlot11Calls(host()) == slot11, reported);
    EXPECT_LT(s64, uint64_t{1} << 53);
    EXPECT_GE(s32, 0);
    EXPECT_LT(s32, 0x7FFFFFFF);
  }
}

// Without RDRAND the 64-bit default seed is fmix64 of the clock in
// nanoseconds plus the host's system value, twice its slot-11 word and 1,
// shifted right by 11 only when above 2048.
TEST_F(SeedAndChoiceTest, SixtyFourBitClockSeed) {
  standin::SetRdrandReported(host(), false);
  struct Case {
    const char* name;
    std::vector<double> clock;
    uint64_t mixedInput;  // 0: from the clock and system value below
    uint64_t systemValue;
  };
  const Case cases[] = {
      {"clock and host values", {5.0, 5.0, 5.5}, 0, 0x1234},
      {"fmix64 gives 2048: not shifted", {1.0, 0.0}, 0x9dcaab442debccd0ull, 0},
      {"fmix64 gives 2049: shifted", {1.0, 0.0}, 0x1082208e833c5ed6ull, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clock(c.clock);
    const uint64_t w = NextSlot11Word();
    uint64_t v = c.systemValue;
    // Choose the system value that makes the sum the wanted input (the
    // clock reads 0 in those cases).
    if (c.mixedInput != 0) v = c.mixedInput - 2 * w - 1;
    standin::SetSystemValue(host(), v);
    const uint64_t nanoseconds = static_cast<uint64_t>(1e9 * c.clock.back());
    const uint64_t mixed = RngFmix64(nanoseconds + v + 2 * w + 1);
    const uint64_t expected = mixed > 2048 ? mixed >> 11 : mixed;
    EXPECT_EQ(RngDefaultSeed64(), expected);
  }
  EXPECT_EQ(RngFmix64(0x9dcaab442debccd0ull), 2048u);
  EXPECT_EQ(RngFmix64(0x1082208e833c5ed6ull), 2049u);
}

// Without RDRAND the 32-bit default seed is the last clock reading times
// the factor 1.0000000000000009, divided by the time the clock took to
// change, modulo 2^32, its low 31 bits.
TEST_F(SeedAndChoiceTest, ThirtyTwoBitClockSeed) {
  standin::SetRdrandReported(host(), false);
  struct Case {
    std::vector<double> clock;
    int32_t seed;
  };
  const Case cases[] = {
      {{1.9, 2.0}, 20},  // 2.0 / 0.1000...09 alone would give 19
      {{2.4, 3.0}, 5},
      {{1000.0, 1000.0, 1000.5}, 2001},
      {{0x1p33 + 1.0, 0x1p33 + 1.5}, 3},       // 2^34 + 3 modulo 2^32
      {{6442450950.0, 6442450951.0}, 7},       // 2^31 + 7 modulo 2^32, without bit 31
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock.back());
    Clock(c.clock);
    EXPECT_EQ(RngDefaultSeed32(), c.seed);
  }
}

// The clock is read again until it changes, at most 10,000,000 times after
// the first reading; a clock that never changes still gives a seed.
TEST_F(SeedAndChoiceTest, BoundedClockReads) {
  standin::SetRdrandReported(host(), false);
  struct Case {
    std::vector<double> clock;
    size_t reads;
    int32_t seed32;
  };
  const Case cases[] = {
      {{7.0, 7.5}, 2, 15},
      {{7.0, 7.0, 7.0, 7.0, 8.0}, 5, 8},
      {{12345.75}, 10000001, 12345},  // no change: x is the reading itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads);
    Clock(c.clock);
    EXPECT_EQ(RngDefaultSeed32(), c.seed32);
    EXPECT_EQ(reads_, c.reads);
    Clock(c.clock);
    RngDefaultSeed64();
    EXPECT_EQ(reads_, c.reads);
  }
}

// A forced seed is taken as an unsigned 64-bit integer: 2^63 and above keep
// their value, for the default seed and for the seed a stream draws.
TEST_F(SeedAndChoiceTest, ForcedSeedOfTwoToTheSixtyThreeOrMore) {
  struct Case {
    double forced;
    uint64_t seed;
  };
  for (const Case& c : {Case{9223372036854775808.0, 0x8000000000000000ull},
                        Case{13835058055282163712.0, 0xC000000000000000ull},
                        Case{18446744073709549568.0, 0xFFFFFFFFFFFFF800ull}}) {
    SCOPED_TRACE(c.seed);
    standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", c.forced);
    EXPECT_EQ(RngDefaultSeed64(), c.seed);
    StreamBlock s;
    s->requestedMethod = "MT64";
    RngStreamInit(s.stream());
    EXPECT_EQ(s->seed, c.seed);
    EXPECT_EQ(s->seedUsed, c.seed);
  }
}

// An RDRAND stream has no uniform of its own: the stream draws through the
// method's default, the uniform double from a whole 64-bit output.
TEST_F(SeedAndChoiceTest, RdrandStreamInstallsItsDefaultUniform) {
  standin::SetRdrandReported(host(), true);
  StreamBlock s;
  s->requestedMethod = "RDRAND";
  EXPECT_EQ(RngStreamInit(s.stream()), 0u);
  ASSERT_EQ(Wide(s->methodName), u"RDRAND");
  const RngOperations& ops = s->method->ops;
  EXPECT_EQ(ops.uniformOverride, nullptr);
  EXPECT_EQ(s->uniform, ops.uniformDefault);
  EXPECT_EQ(s->uniform, ops.uniform64NonZero);
  EXPECT_NE(s->uniform, ops.uniformPlain);
}

}  // namespace
}  // namespace zor::testing
