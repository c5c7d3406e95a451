// Every message the random-number library issues, pinned in one table:
// its number, its level and each argument with its type. The catalogue
// text registered for a number converts every argument with the type the
// message promises (%.17g a double, %llu an unsigned 64-bit integer, %s a
// UTF-16 text, %hs an 8-bit text, %.*s a length and a UTF-16 text), so an
// argument passed with another type or in another order shows up in the
// arguments the stand-in records.
#include <cmath>
#include <functional>
#include <limits>

#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

struct MessageRow {
  std::string label;
  uint32_t number;
  int level;    // 1 information, 2 note, 3 warning, 4 error
  bool direct;  // reported straight to the sink, not filtered
  std::function<void()> trigger;
  std::vector<std::string> args;
};

// Catalogue texts: one conversion per argument, of the argument's type.
const std::pair<uint32_t, const char16_t*> kCatalogue[] = {
    {0x8C7FE817u, u"%.17g|%s"},
    {0x8C7FE818u, u"%.17g|%llu|%s|%llu|%llu"},
    {0x8C7FE819u, u"%.17g|%llu|%.17g"},
    {0x8C7FE81Au, u"%.17g|%s"},
    {0x8C7FE81Bu, u"%.17g|%llu|%s"},
    {0x8C7FE81Cu, u"%llu|%llu|%s"},
    {0x8C7FE828u, u"%hs"},
    {0x8C7FE829u, u"%hs|%llu|%llu"},
    {0x8C7FE82Au, u"%hs|%llu|%llu|%llu|%llu"},
    {0x8C7FE851u, u"%hs"},
    {0x8C7FE852u, u"%hs|%llu"},
    {0x8C7FE8C8u, u"%.*s|%.*s|%lld|%lld"},
    {0x8C7FE8C9u, u"%.*s|%.*s"},
    {0x8C7FE8CAu, u"%.*s"},
};

// Initialises a fresh stream as the call routines would, with the given
// method, seed and key.
struct StreamRequest {
  const char* method;
  uint64_t seed = 0;
  uint64_t key = 0;
  double seedAsDouble = 0.0;
  double keyAsDouble = 0.0;
};
std::function<void()> Init(StreamRequest r) {
  return [r] {
    StreamBlock b;
    b->requestedMethod = r.method;
    b->seed = r.seed;
    b->key = r.key;
    b->seedAsDouble = r.seedAsDouble;
    b->keyAsDouble = r.keyAsDouble;
    RngStreamInit(b.stream());
  };
}

// A seeding slot of a method called directly with a double seed.
std::function<void()> SeedSlot(void (*init)(RngMethodDescriptor*), double x) {
  return [init, x] {
    StreamBlock b;
    init(b.method());
    b.method()->ops.seedDouble(b.state(), x);
  };
}

struct MethodText {
  const char* name;
  const char* shown;  // the description, or the name when there is none
  uint64_t stateSize;
};
const MethodText kMethods[] = {
    {"XOR64", "64-bit XORSHIFT64*", 8},
    {"XOR128", "64-bit XORSHIFT128+", 16},
    {"XOR1024", "64-bit XORSHIFT1024*", 136},
    {"XOR4096", "64-bit XORSHIFT4096*", 520},
    {"XORGENS", "64-bit XORGENS*", 528},
    {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 56},
    {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 104},
    {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 28},
    {"RDRAND", "Intel RDRAND", 0},
    {"SUBKEY32", "32-bit Subtract Key", 8},
    {"SUBKEY64", "64-bit Subtract Key", 16},
    {"RANUNI", "RANUNI", 4},
    {"PCG64I", "64-bit PCG64i", 16},
    {"PCG32I", "32-bit PCG32i", 8},
    {"MH3", "64-bit Murmur Hash 3", 8},
    {"MT64", "64-bit Mersenne Twister", 2504},
    {"MT1998", "1998 32-bit Mersenne Twister", 2500},
    {"MT32", "2002 32-bit Mersenne Twister", 2500},
    {"MTHYBRID", "Hybrid 1998/2002 32-bit Mersenne Twister", 2500},
};

std::vector<MessageRow> Rows() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<MessageRow> rows = {
      {"seed for a method without seed", 0x8C7FE817u, 3, false, Init({"RDRAND", 5}), {"5", "RDRAND"}},
      {"double seed for a method without seed", 0x8C7FE817u, 3, false, Init({"RDRAND", 0, 0, 2.5}),
       {"2.5", "RDRAND"}},
      {"double seed changed", 0x8C7FE818u, 3, false, Init({"MT64", 0, 0, 42.5}),
       {"42.5", "18446744073709551615", "MT64", "2955487255461888", "2955487255461888"}},
      {"seed mapped below 1", 0x8C7FE819u, 4, false, [] { RngSeedFromDouble(7, 1); }, {"7", "1", "0"}},
      {"NaN seed through a slot", 0x8C7FE819u, 4, false, SeedSlot(&RngInitXor64, nan),
       {"nan", "9007199254740992", "0"}},
      {"infinite seed through a slot", 0x8C7FE819u, 4, false, SeedSlot(&RngInitMt32, inf),
       {"inf", "4294967295", "0"}},
      {"NaN seed of a stream", 0x8C7FE819u, 4, false, Init({"MT64", 0, 0, nan}), {"nan", "9007199254740992", "0"}},
      {"key for a method without key", 0x8C7FE81Au, 3, false, Init({"XOR64", 5, 3}), {"3", "XOR64"}},
      {"double key for a method without key", 0x8C7FE81Au, 3, false, Init({"XORGENS", 5, 0, 0, 1.5}),
       {"1.5", "XORGENS"}},
      {"fractional double key", 0x8C7FE81Bu, 4, false, Init({"MT32", 5, 0, 0, 2.5}),
       {"2.5", "4294967295", "MT32"}},
      {"double key 2^64", 0x8C7FE81Bu, 4, false, Init({"MT64", 5, 0, 0, 0x1p64}),
       {"1.8446744073709552e+19", "18446744073709551615", "MT64"}},
      {"double key 2^63 for PCG64I", 0x8C7FE81Bu, 4, false, Init({"PCG64I", 5, 0, 0, 0x1p63}),
       {"9.2233720368547758e+18", "9223372036854775807", "PCG64I"}},
      {"key above the limit", 0x8C7FE81Cu, 4, false, Init({"MT32", 5, uint64_t{1} << 32}),
       {"4294967296", "4294967295", "MT32"}},
      {"32-bit key packed with the substream", 0x8C7FE81Cu, 4, false, Init({"SUBKEY32", 5, 1024}),
       {"1024", "1023", "SUBKEY32"}},
      {"64-bit key packed with the substream", 0x8C7FE81Cu, 4, false, Init({"SUBKEY64", 5, 1048576}),
       {"1048576", "1048575", "SUBKEY64"}},
      {"note without seed", 0x8C7FE828u, 2, false, Init({"RDRAND"}), {"Intel RDRAND"}},
      {"note with seed", 0x8C7FE829u, 2, false, Init({"XOR64", 5}), {"64-bit XORSHIFT64*", "5", "5"}},
      {"note with seed, no description", 0x8C7FE829u, 2, false, Init({"RANUNI", 6}), {"RANUNI", "6", "6"}},
      {"note with seed and key", 0x8C7FE82Au, 2, false, Init({"MT64", 5, 9}),
       {"64-bit Mersenne Twister", "5", "5", "9", "9"}},
      {"limit text unusable", 0x8C7FE8C8u, 4, true,
       [] {
         standin::SetNameValueText(*standin::StandInHost::Active(), u"L", u"1x");
         kqnrlimit(u"L", 0, 100);
       },
       {"1x", "L", "-9007199254740992", "9007199254740992"}},
      {"unknown keyword", 0x8C7FE8C9u, 4, true,
       [] {
         standin::SetNameValueText(*standin::StandInHost::Active(), u"K", u"loud ");
         kqnrlook(u"K", 0, 4, u"NO", 9, static_cast<const char16_t*>(nullptr));
       },
       {"LOUD", "K"}},
      {"limit used up", 0x8C7FE8CAu, 2, true,
       [] {
         standin::SetNameValueText(*standin::StandInHost::Active(), u"L", u"1");
         kqnrlimit(u"L", 0, 100);
       },
       {"L"}},
  };
  for (const MethodText& m : kMethods) {
    rows.push_back({std::string("init ") + m.name, 0x8C7FE851u, 1, false, Init({m.name, 5}), {m.shown}});
    rows.push_back({std::string("state size ") + m.name, 0x8C7FE852u, 1, false, Init({m.name, 5}),
                    {m.name, std::to_string(m.stateSize)}});
  }
  return rows;
}

// The MESSAGES keyword that shows a level, and the one just above it.
const char16_t* ShowingLevel(int level) {
  static const char16_t* const kKeywords[] = {u"ALL", u"INFO", u"NOTE", u"WARN", u"ERROR", u"NONE"};
  return kKeywords[level];
}

class MessageTableTest : public RngTest {
 protected:
  void SetUp() override {
    RngTest::SetUp();
    standin::SetNameValueDouble(host(), u"kqbug.RNGSEED", 777.0);
    // RDRAND is chosen only for what the library is told; no row draws.
    standin::SetRdrandReported(host(), true);
    for (const auto& [number, text] : kCatalogue) standin::SetMessageText(host(), number, text);
  }
  // Runs a row's trigger with the minimum level set by keyword, on fresh
  // limits; returns the reports of the row's number.
  std::vector<standin::HostMessage> Run(const MessageRow& row, const char16_t* keyword) {
    Setting(u"OSENV.ZOR_RNG_MESSAGES", keyword);
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_NOTE_LIMIT");
    standin::RemoveNameValue(host(), u"OSENV.ZOR_RNG_ERROR_LIMIT");
    host().ClearMessages();
    row.trigger();
    return Reports(row.number);
  }
};

TEST_F(MessageTableTest, NumberLevelAndTypedArguments) {
  for (const MessageRow& row : Rows()) {
    SCOPED_TRACE(row.label);
    // Shown at its own level (a direct message even when nothing is).
    auto shown = Run(row, row.direct ? u"NONE" : ShowingLevel(row.level));
    EXPECT_EQ(shown.size(), 1u);
    if (shown.size() != 1u) continue;
    EXPECT_EQ(shown[0].args, row.args);
    // Information messages are shown as notes; the others at their level.
    EXPECT_EQ(shown[0].severity, row.level == 1 ? 2 : row.level);
    // A filtered message is hidden once the minimum level is above it.
    if (!row.direct) {
      EXPECT_TRUE(Run(row, ShowingLevel(row.level + 1)).empty());
    }
  }
}

}  // namespace
}  // namespace zor::testing
