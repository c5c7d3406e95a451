// Uniform conversions, dumps and state loading shared by every method,
// driven by scripted raw outputs.
#include <cmath>
#include <deque>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

// Raw outputs handed out in order; when the script runs out the last value
// repeats. Draws are counted.
struct Script {
  std::deque<uint64_t> values;
  uint64_t last = 0;
  int draws = 0;
  uint64_t Next() {
    ++draws;
    if (!values.empty()) {
      last = values.front();
      values.pop_front();
    }
    return last;
  }
};
uint64_t Scripted64(void* s) { return static_cast<Script*>(s)->Next(); }
uint32_t Scripted32(void* s) { return static_cast<uint32_t>(static_cast<Script*>(s)->Next()); }

template <RngUniformFn Fn>
double Draw(std::initializer_list<uint64_t> values, int* draws = nullptr) {
  Script s;
  s.values.assign(values.begin(), values.end());
  double r = Fn(&s);
  if (draws) *draws = s.draws;
  return r;
}

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kTop = 0xFFFFFFFFFFFFFC00ull;

using ConversionsTest = RngTest;

TEST_F(ConversionsTest, ThirtyTwoBitGroup) {
  int draws = 0;
  EXPECT_EQ(Draw<Uniform32ClosedOpen<Scripted32>>({0}), 0.0);
  EXPECT_EQ(Draw<Uniform32Open<Scripted32>>({0}), 0x1p-33);
  EXPECT_EQ(Draw<Uniform32OpenClosed<Scripted32>>({0}), 0x1p-32);
  EXPECT_EQ(Draw<Uniform32NonZero<Scripted32>>({0, 0, 5}, &draws), 5 * 0x1p-32);
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(Draw<Uniform32NonZero<Scripted32>>({0}, &draws), 0.0);
  EXPECT_EQ(draws, 99);
  EXPECT_EQ(Draw<Uniform32Closed<Scripted32>>({0xFFFFFFFFu}), 1.0);
  EXPECT_EQ(Draw<Uniform32Closed<Scripted32>>({3}), 4 * 0x1p-32);
  EXPECT_EQ(Draw<Uniform32OpenClosed<Scripted32>>({0xFFFFFFFFu}), 1.0);
}

TEST_F(ConversionsTest, FiftyThreeBitGroup) {
  int draws = 0;
  EXPECT_EQ(Draw<Uniform53ClosedOpen<Scripted64>>({kAllOnes}), 1.0 - 0x1p-53);
  EXPECT_EQ(Draw<Uniform53Open<Scripted64>>({kAllOnes}), 1.0 - 0x1p-53);
  EXPECT_EQ(Draw<Uniform53Open<Scripted64>>({0}), 0x1p-53);
  EXPECT_EQ(Draw<Uniform53OpenClosed<Scripted64>>({0}), 0x1p-53);
  EXPECT_EQ(Draw<Uniform53OpenClosed<Scripted64>>({kAllOnes}), 1.0);
  EXPECT_EQ(Draw<Uniform53Closed<Scripted64>>({kAllOnes}), 1.0);
  // Outputs below 2^11 give z = 0 and are drawn again.
  EXPECT_EQ(Draw<Uniform53NonZero<Scripted64>>({2047, 2048}, &draws), 0x1p-53);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(Draw<Uniform53NonZero<Scripted64>>({0}, &draws), 0.0);
  EXPECT_EQ(draws, 99);
}

TEST_F(ConversionsTest, SixtyFourBitGroup) {
  int draws = 0;
  EXPECT_EQ(Draw<Uniform64Closed<Scripted64>>({kAllOnes}), 1.0);
  EXPECT_EQ(Draw<Uniform64OpenClosed<Scripted64>>({kAllOnes}), 1.0);
  EXPECT_EQ(Draw<Uniform64ClosedOpen<Scripted64>>({kAllOnes}), 1023 * 0x1p-10);
  EXPECT_EQ(Draw<Uniform64Closed<Scripted64>>({kTop}), 1.0);
  EXPECT_EQ(Draw<Uniform64ClosedOpen<Scripted64>>({kTop}), 0.0);
  EXPECT_EQ(Draw<Uniform64Open<Scripted64>>({kTop}), 0x1p-10);
  EXPECT_EQ(Draw<Uniform64Open<Scripted64>>({0}), 0x1p-64);
  EXPECT_EQ(Draw<Uniform64OpenClosed<Scripted64>>({0}), 0x1p-64);
  EXPECT_EQ(Draw<Uniform64ClosedOpen<Scripted64>>({kTop - 1}), std::nextafter(1.0, 0.0));
  // NonZero redraws after 0 and after a value that rounds to 1.0.
  EXPECT_EQ(Draw<Uniform64NonZero<Scripted64>>({0, kTop, 1u << 20}, &draws), 0x1p-44);
  EXPECT_EQ(draws, 3);
  EXPECT_EQ(Draw<Uniform64NonZero<Scripted64>>({0}, &draws), 0.0);
  EXPECT_EQ(draws, 99);
  EXPECT_EQ(Draw<Uniform64NonZero<Scripted64>>({kAllOnes}, &draws), 1.0);
  EXPECT_EQ(draws, 99);
}

TEST_F(ConversionsTest, UniformFullUsesEveryBit) {
  int draws = 0;
  EXPECT_EQ(Draw<UniformFull<Scripted64>>({kTop}), 1.0);
  EXPECT_EQ(Draw<UniformFull<Scripted64>>({0}, &draws), 0.0);
  EXPECT_EQ(draws, 16);
  // One leading zero bit of 64: the next output's top bit fills in.
  EXPECT_EQ(Draw<UniformFull<Scripted64>>({1, kAllOnes}, &draws),
            std::ldexp(static_cast<double>(kAllOnes), -127));
  EXPECT_EQ(draws, 2);
  // The sticky low bit: 2^63 + 2^10 lies halfway between two doubles and
  // would round down to even; with its low bit set it rounds up. The same
  // after the next output's bits filled in 63 leading zeros.
  EXPECT_EQ(Draw<UniformFull<Scripted64>>({0x8000000000000400ull}), 0.5 + 0x1p-53);
  EXPECT_EQ(Draw<UniformFull<Scripted64>>({1, 0x800}), (1.0 + 0x1p-52) * 0x1p-64);
  // A zero output, then a full one: at most 2^-64.
  double r = Draw<UniformFull<Scripted64>>({0, 0x8000000000000000ull});
  EXPECT_EQ(r, 0x1p-65);
  // Fifteen zero outputs then 1: the result is below the normal range and
  // still exact.
  std::initializer_list<uint64_t> deep = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EXPECT_EQ(Draw<UniformFull<Scripted64>>(deep), std::ldexp(1.0, -1024));
}

TEST_F(ConversionsTest, DumpsOfSmallStates) {
  const uint64_t words[2] = {0x1122334455667788ull, 0xABCull};
  host().ClearMessages();
  RngDumpWords64(words, 2, 2);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"     0: 1122334455667788    1:              abc"}));
  host().ClearMessages();
  RngDumpWords64(words, 1, 2);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"     0: 1122334455667788", "        Further elements omitted."}));
  host().ClearMessages();
  RngDumpWords64(words, 10, 2);
  EXPECT_EQ(Prints().size(), 1u);
  host().ClearMessages();
  RngDumpWords32(words, 0, 4);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"        Further elements omitted."}));
  host().ClearMessages();
  RngDumpWords32(words, 4, 4);
  EXPECT_EQ(Prints(), (std::vector<std::string>{"     0: 55667788    1: 11223344    2:      abc    3:        0"}));
}

// Every line form of the two dumps, compared as whole texts.
TEST_F(ConversionsTest, DumpLineTexts) {
  const uint64_t words64[8] = {0x1, 0x22, 0x333, 0xFEDCBA9876543210ull, 0x55555, 0x666666, 0x7777777, 0x8};
  host().ClearMessages();
  RngDumpWords64(words64, 7, 8);
  EXPECT_EQ(Prints(), (std::vector<std::string>{
                          "     0:                1    1:               22    2:              333    3: "
                          "fedcba9876543210",
                          "     4:            55555    5:           666666    6:          7777777",
                          "        Further elements omitted.",
                      }));
  const uint32_t words32[4] = {0x89ABCDEFu, 0x12u, 0x0u, 0x345u};
  struct Case {
    int32_t count;
    std::string line;
  };
  const Case cases[] = {
      {1, "     0: 89abcdef"},
      {2, "     0: 89abcdef    1:       12"},
      {3, "     0: 89abcdef    1:       12    2:        0"},
      {4, "     0: 89abcdef    1:       12    2:        0    3:      345"},
  };
  for (const Case& c : cases) {
    host().ClearMessages();
    RngDumpWords32(words32, c.count, c.count);
    EXPECT_EQ(Prints(), std::vector<std::string>{c.line}) << c.count;
  }
}

TEST_F(ConversionsTest, SetStateBytesResults) {
  struct Case {
    uint64_t S;
    int32_t n;
    int32_t options;
    int32_t result;
  };
  const Case cases[] = {
      {16, 0, 0, 0}, {16, -3, 2, 0}, {16, 16, 0, 2}, {16, 40, 1, 2}, {16, 6, 2, 3},
      {16, 12, 1, 1}, {16, 12, 0, 4}, {16, 3, 0, 4}, {4, 2, 0, 4},  {2496, 20, 0, 4},
  };
  unsigned char bytes[40];
  for (int i = 0; i < 40; ++i) bytes[i] = static_cast<unsigned char>(0xA0 + i);
  for (const Case& c : cases) {
    std::vector<unsigned char> state(c.S + 8, 0xEE);
    EXPECT_EQ(RngSetStateBytes(state.data(), bytes, c.n, c.options, c.S), c.result)
        << "S " << c.S << " n " << c.n << " options " << c.options;
    EXPECT_EQ(state[c.S], 0xEE) << "beyond the state bytes";
  }
  // 12 bytes into 16: word 1 becomes fmix64 of word 0.
  std::vector<unsigned char> s(16, 0xEE);
  RngSetStateBytes(s.data(), bytes, 12, 0, 16);
  uint64_t w0, w1;
  std::memcpy(&w0, s.data(), 8);
  std::memcpy(&w1, s.data() + 8, 8);
  EXPECT_EQ(std::memcmp(s.data(), bytes, 8), 0);
  EXPECT_EQ(w1, RngFmix64(w0));
  // 6 bytes repeated: the six, the six again, their first four.
  RngSetStateBytes(s.data(), bytes, 6, 2, 16);
  const unsigned char expect[16] = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1,
                                    0xA2, 0xA3, 0xA4, 0xA5, 0xA0, 0xA1, 0xA2, 0xA3};
  EXPECT_EQ(std::memcmp(s.data(), expect, 16), 0);
  // 3 bytes: the rest of word 0 is cleared before the hashing.
  RngSetStateBytes(s.data(), bytes, 3, 0, 16);
  std::memcpy(&w0, s.data(), 8);
  std::memcpy(&w1, s.data() + 8, 8);
  EXPECT_EQ(w0, 0xA2A1A0u);
  EXPECT_EQ(w1, RngFmix64(w0));
  // A 4-byte state: bytes n to 3 are cleared, nothing is hashed.
  std::vector<unsigned char> s4(8, 0xEE);
  RngSetStateBytes(s4.data(), bytes, 1, 0, 4);
  EXPECT_EQ(s4[0], 0xA0);
  EXPECT_EQ(s4[1], 0);
  EXPECT_EQ(s4[3], 0);
  EXPECT_EQ(s4[4], 0xEE);
  // A method that loads no bytes refuses.
  EXPECT_EQ(RngRefuseStateBytes(s.data(), bytes, 0, 0), 0);
  EXPECT_EQ(RngRefuseStateBytes(s.data(), bytes, 1, 0), -1);
}

TEST_F(ConversionsTest, NearestDoubleIsTheRoundedConversion) {
  std::vector<uint64_t> values = {0, 1, kTop - 1, kTop, kAllOnes, 0x8000000000000000ull, 0x8000000000000400ull,
                                  0x8000000000000401ull, 0x8000000000000C00ull, 0x20000000000001ull,
                                  0x20000000000003ull, 0x7FFFFFFFFFFFFE00ull, 0xFFFFFFFFull, 0x100000000ull};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 200000; ++i) {
    x = RngFmix64(x + static_cast<uint64_t>(i));
    values.push_back(x);
    values.push_back(x >> (i % 64));
    values.push_back(((x | 0x8000000000000000ull) & ~uint64_t{0x7FF}) | (i & 1 ? 0x400u : 0x401u));
  }
  for (uint64_t v : values) ASSERT_EQ(RngNearest(v), static_cast<double>(v)) << std::hex << v;
}

TEST_F(ConversionsTest, TruncatingConversionsMatchTheProcessor) {
  EXPECT_EQ(RngTruncToI64(-1.9), -1);
  EXPECT_EQ(RngTruncToI64(std::nan("")), INT64_MIN);
  EXPECT_EQ(RngTruncToI64(1e300), INT64_MIN);
  EXPECT_EQ(RngTruncToU64(-2.0), ~uint64_t{1});
  EXPECT_EQ(RngTruncToU64(-1e30), 0x8000000000000000ull);
  EXPECT_EQ(RngTruncToU64(0x1p63), 0x8000000000000000ull);
  EXPECT_EQ(RngTruncToU64(18446744073709549568.0), 18446744073709549568ull);
}

}  // namespace
}  // namespace zor::testing
