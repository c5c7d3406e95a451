// Method choice by name: names and aliases, trimming, the setting and the
// fallbacks to MTHYBRID.
#include "tests/random/rng_test_support.h"

namespace zor::testing {
namespace {

class ChooseTest : public RngTest {
 protected:
  // A length of -1 makes the name run to its terminator. Later cases pass explicit lengths, which
  // cut the name.
  StatusCode Choose(const char* name, uint64_t flags = 0) { return RngChooseMethod(name, -1, &d, flags); }
  std::u16string Chosen() { return Wide(d.wideName); }
  RngMethodDescriptor d{};
};

// Every accepted name and the canonical name of its method.
struct NameCase {
  const char* name;
  const char16_t* method;
};
// Aliases map onto canonical methods: HARD, HARDWARE and TRNG to RDRAND; MT to MT64; MT2002 to
// MT32; PCG to PCG64I; TF, TF4 and THREEFRY to FRY4X64.
const NameCase kNames[] = {
    {"FRY2X32", u"FRY2X32"},   {"FRY2X64", u"FRY2X64"},           {"FRY4X64", u"FRY4X64"},
    {"HARD", u"RDRAND"},       {"HARDWARE", u"RDRAND"},           {"MH3", u"MH3"},
    {"MT", u"MT64"},           {"MT1998", u"MT1998"},             {"MT2002", u"MT32"},
    {"MT32", u"MT32"},         {"MT64", u"MT64"},                 {"MTHYBRID", u"MTHYBRID"},
    {"PCG", u"PCG64I"},        {"PCG32I", u"PCG32I"},             {"PCG64I", u"PCG64I"},
    {"RANUNI", u"RANUNI"},     {"RDRAND", u"RDRAND"},             {"SUBKEY32", u"SUBKEY32"},
    {"SUBKEY64", u"SUBKEY64"}, {"TF", u"FRY4X64"},                {"TF2", u"FRY2X64"},
    {"TF4", u"FRY4X64"},       {"THREEFRY", u"FRY4X64"},          {"THREEFRY2X32", u"FRY2X32"},
    {"THREEFRY2X64", u"FRY2X64"}, {"THREEFRY4X64", u"FRY4X64"},   {"TRNG", u"RDRAND"},
    {"XOR64", u"XOR64"},       {"XOR128", u"XOR128"},             {"XOR1024", u"XOR1024"},
    {"XOR4096", u"XOR4096"},   {"XORGENS", u"XORGENS"},
};

// Whether a method is part of this build: its name, asked for directly,
// is not answered with the unknown-name fallback.
bool Built(const char16_t* method) {
  RngMethodDescriptor probe{};
  std::string name;
  // Narrowing each char16_t to a char is enough for these ASCII method names.
  for (const char16_t* p = method; *p; ++p) name += static_cast<char>(*p);
  // 0x8C7FE80B is the status that the fallback tests below expect for a name that is not known.
  return RngChooseMethod(name.c_str(), -1, &probe, 0) != 0x8C7FE80Bu;
}

TEST_F(ChooseTest, EveryNameInAnyCase) {
  // The processor is reported to have RDRAND, so the hardware aliases are accepted and not
  // refused.
  standin::SetRdrandReported(host(), true);
  for (const NameCase& c : kNames) {
    if (!Built(c.method)) continue;
    std::string lower;
    for (const char* p = c.name; *p; ++p) lower += static_cast<char>(std::tolower(*p));
    for (const std::string& name : {std::string(c.name), lower, "  " + lower + "   "}) {
      // d is filled with 0xAB before each call, so a name left over from the previous case cannot
      // make the check pass.
      std::memset(&d, 0xAB, sizeof d);
      EXPECT_EQ(Choose(name.c_str()), 0u) << name;
      EXPECT_EQ(Chosen(), c.method) << name;
    }
    // The same as UTF-16.
    std::u16string wide;
    for (const char* p = c.name; *p; ++p) wide += static_cast<char16_t>(*p);
    // With kRngStreamNameUtf16 the name is read as UTF-16 text.
    EXPECT_EQ(RngChooseMethod(wide.c_str(), -1, &d, kRngStreamNameUtf16), 0u);
    EXPECT_EQ(Chosen(), c.method);
  }
  // The methods of this part are always built.
  for (const char16_t* m : {u"MT64", u"MT1998", u"MT32", u"MTHYBRID", u"RDRAND"}) EXPECT_TRUE(Built(m));
}

TEST_F(ChooseTest, UnknownAndTooLongNamesFallBack) {
  struct Case {
    const char* name;
    StatusCode status;
    std::u16string method;
  };
  // A prefix such as "XOR" is not accepted, and 16 letters are too many. Trailing blanks are
  // trimmed before the length is judged, but an inner blank stays. An empty or blank name gives
  // MTHYBRID with status 0.
  const Case cases[] = {
      {"XOR", 0x8C7FE80Bu, u"MTHYBRID"},
      {"ABCDEFGHIJKLMNOP", 0x8C7FE80Bu, u"MTHYBRID"},  // 16 letters
      {"MT64                    ", 0, u"MT64"},      // length judged after trimming
      {"M T64", 0x8C7FE80Bu, u"MTHYBRID"},
      {"QRNG", 0x8C7FE80Bu, u"MTHYBRID"},
      {"", 0, u"MTHYBRID"},
      {"     ", 0, u"MTHYBRID"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Choose(c.name), c.status) << c.name;
    EXPECT_EQ(Chosen(), c.method) << c.name;
  }
  // A null name gives the default method with success, and so does a null descriptor.
  EXPECT_EQ(RngChooseMethod(nullptr, 5, &d, 0), 0u);
  EXPECT_EQ(Chosen(), u"MTHYBRID");
  EXPECT_EQ(RngChooseMethod("MT64", -1, nullptr, 0), 0u);
  // An explicit length counts: "MT64" cut to "MT".
  EXPECT_EQ(RngChooseMethod("MT64", 2, &d, 0), 0u);
  EXPECT_EQ(Chosen(), u"MT64");
  // "MT1998" cut to 4 characters is "MT19", which is unknown.
  EXPECT_EQ(RngChooseMethod("MT1998", 4, &d, 0), 0x8C7FE80Bu);
}

TEST_F(ChooseTest, SettingGivesTheDefaultMethod) {
  struct Case {
    const char16_t* setting;
    StatusCode status;
    std::u16string method;
  };
  // The setting is read only when the requested name is blank. It matches in any case ("mt1998")
  // but is not trimmed. An empty setting gives the default, and a 20-letter setting is too long.
  const Case cases[] = {
      {u"mt1998", 0, u"MT1998"},
      {u" MT64", 0x8C7FE80Bu, u"MTHYBRID"},  // the setting is not trimmed
      {u"MT64 ", 0x8C7FE80Bu, u"MTHYBRID"},
      {u"", 0, u"MTHYBRID"},
      {u"ABCDEFGHIJKLMNOPQRST", 0x8C7FE80Bu, u"MTHYBRID"},
  };
  for (const Case& c : cases) {
    Setting(u"OSENV.ZOR_RNG_METHOD", c.setting);
    EXPECT_EQ(Choose("   "), c.status) << standin::Utf16ToUtf8(c.setting);
    EXPECT_EQ(Chosen(), c.method);
  }
  // A requested name wins over the setting.
  Setting(u"OSENV.ZOR_RNG_METHOD", u"MT1998");
  EXPECT_EQ(Choose("MT32"), 0u);
  EXPECT_EQ(Chosen(), u"MT32");
}

TEST_F(ChooseTest, RdrandNeedsTheProcessor) {
  standin::SetRdrandReported(host(), false);
  for (const char* name : {"RDRAND", "hard", "HARDWARE", "trng"}) {
    // When RDRAND is not reported, every hardware alias fails with 0x8C7FE80C and MTHYBRID is
    // chosen.
    EXPECT_EQ(Choose(name), 0x8C7FE80Cu) << name;
    EXPECT_EQ(Chosen(), u"MTHYBRID");
  }
  standin::SetRdrandReported(host(), true);
  // A processor record whose first word is 1, or no record at all, also refuses RDRAND. Each
  // condition is reset before the next check.
  standin::SetProcessorRecordFirstWord(host(), 1);
  EXPECT_EQ(Choose("RDRAND"), 0x8C7FE80Cu);
  standin::SetProcessorRecordFirstWord(host(), 0);
  standin::SetProcessorRecordMissing(host(), true);
  EXPECT_EQ(Choose("RDRAND"), 0x8C7FE80Cu);
  standin::SetProcessorRecordMissing(host(), false);
  EXPECT_EQ(Choose("RDRAND"), 0u);
  EXPECT_EQ(Chosen(), u"RDRAND");
}

TEST_F(ChooseTest, InitMessagesOfAFallback) {
  Setting(u"OSENV.ZOR_RNG_MESSAGES", u"ALL");
  standin::SetRdrandReported(host(), false);
  host().ClearMessages();
  Choose("RDRAND");
  // With ZOR_RNG_MESSAGES set to ALL, a refused RDRAND gives two reports with this number, and the
  // first has severity 2.
  auto inits = Reports(0x8C7FE851u);
  ASSERT_EQ(inits.size(), 2u);
  EXPECT_EQ(inits[0].severity, 2);
}

TEST_F(ChooseTest, FailingTranscoderLeavesAnEmptyName) {
  standin::SetTranscodeFailure(host(), 0x803FC555u);
  Setting(u"OSENV.ZOR_RNG_METHOD", u"MT32");
  // The requested name fails to transcode and becomes empty, so the setting's MT32 is chosen and
  // not MT64. The transcode status is reported once.
  EXPECT_EQ(Choose("MT64"), 0u);
  EXPECT_EQ(Chosen(), u"MT32");
  EXPECT_EQ(Reports(0x803FC555u).size(), 1u);
}

}  // namespace
}  // namespace zor::testing
