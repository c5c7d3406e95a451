/*
 * Checks the UTF-16 helpers against the case tables and the host's language services. Changes runs
 * a mapping over every 16-bit unit and keeps the ones it alters, and ExceptionCount counts the
 * rows of a pair table that ends in a {0, 0} row. The upper and lower tests pin the table sizes,
 * the 128-unit blocks that hold mappings and sample mappings. They also count how many units reach
 * the host's case mapping, with language services turned off and left on. The other tests cover
 * no-case equality, length, skipping, searching, trimming and translation, including empty, null
 * and negative counts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/case_tables.h"
#include "frame/utf16.h"
#include "platform/host/language.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using Utf16Test = testing::HostTest;

// Every code unit a table changes, as (unit, mapping).
template <typename Map>
std::vector<std::pair<char16_t, char16_t>> Changes(Map map) {
  std::vector<std::pair<char16_t, char16_t>> out;
  // The counter is 32-bit so the loop can reach 0xFFFF and then stop; a char16_t counter would
  // wrap to 0 and never end.
  for (uint32_t u = 0; u < 0x10000; ++u) {
    char16_t m = map(static_cast<char16_t>(u));
    if (m != u) out.emplace_back(static_cast<char16_t>(u), m);
  }
  return out;
}

// Counts rows up to the first {0, 0} row without checking N, so every table passed in must end
// with that row.
template <size_t N>
size_t ExceptionCount(const uint16_t (&list)[N][2]) {
  size_t n = 0;
  while (list[n][0] != 0 || list[n][1] != 0) ++n;
  return n;
}

TEST_F(Utf16Test, UpperTableCountsAndNamedRows) {
  // 671 is the number of units whose upper-case mapping differs from the unit itself.
  EXPECT_EQ(Changes(&Utf16UpperUnit).size(), 671u);
  ASSERT_EQ(ExceptionCount(case_tables::kUpperExceptions), 20u);
  EXPECT_EQ(case_tables::kUpperExceptions[0][0], 0x017F);
  EXPECT_EQ(case_tables::kUpperExceptions[0][1], 0x0053);
  EXPECT_EQ(case_tables::kUpperExceptions[1][0], 0x0253);
  EXPECT_EQ(case_tables::kUpperExceptions[1][1], 0x0181);

  // Among the units 0-127 exactly a-z change.
  for (char16_t u = 0; u < 128; ++u) {
    // Lower-case ASCII letters sit 32 above their capitals, e.g. 'a' 0x61 maps to 'A' 0x41.
    char16_t expected = (u >= u'a' && u <= u'z') ? static_cast<char16_t>(u - 32) : u;
    EXPECT_EQ(Utf16UpperUnit(u), expected) << int(u);
  }
  // The mapped blocks are exactly the listed ones.
  std::vector<int> blocks;
  // kBlocks has one slot per 128-unit block, 512 × 128 = 0x10000, and a negative slot means the
  // block has no mappings; e.g. b = 60 gives 0x1E00.
  for (int b = 0; b < 512; ++b) {
    if (case_tables::kBlocks[b] >= 0) blocks.push_back(b * 128);
  }
  EXPECT_EQ(blocks, (std::vector<int>{0x0000, 0x0080, 0x0100, 0x0180, 0x0200, 0x0280, 0x0380, 0x0400, 0x0480,
                                      0x0500, 0x0580, 0x1080, 0x1E00, 0x1E80, 0x1F00, 0x1F80, 0x2100, 0x2480,
                                      0xFF00}));
}

TEST_F(Utf16Test, UpperCaseWithoutLanguageServicesUsesTheTable) {
  standin::SetLanguageServicesPresent(host(), false);
  struct Case {
    char16_t from, to;
  } cases[] = {
      {0x00FF, 0x0178}, {0x1F80, 0x1F88}, {0x017F, 0x0053}, {0x0253, 0x0181}, {0x0258, 0x018E},
      {0x00B5, 0x00B5}, {0x0131, 0x0131}, {0x0180, 0x0180}, {0x01BF, 0x01BF}, {0x0219, 0x0219},
      {u'a', u'A'},     {u'Z', u'Z'},     {0x00E9, 0x00C9}, {0x0451, 0x0401}, {0x03C9, 0x03A9},
      {0xFF41, 0xFF21}, {0x24D0, 0x24B6}, {0x2170, 0x2160}, {0x1F78, 0x1FF8}, {0xD800, 0xD800},
  };
  for (const Case& c : cases) {
    char16_t text[1] = {c.from};
    Utf16UpperCase(text, 1);
    EXPECT_EQ(int(text[0]), int(c.to)) << std::hex << int(c.from);
  }
  std::u16string text = u"aé";
  Utf16UpperCase(text.data(), 0);  // count 0 changes nothing
  EXPECT_EQ(text, u"aé");
  Utf16UpperCase(text.data(), 1);  // exactly count units
  EXPECT_EQ(text, u"Aé");
  EXPECT_EQ(standin::CaseMapCalls(host()), 0);
}

TEST_F(Utf16Test, UpperCaseAbove127GoesToLanguageServices) {
  std::u16string text = u"aé\u0131\u00FF";
  Utf16UpperCase(text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(standin::CaseMapCalls(host()), 3);  // 'a' stays with the table
  EXPECT_EQ(text, u"AÉI\u0178");                 // the host's mapping replaces the unit
}

TEST_F(Utf16Test, LowerTableCountsAndEqualNoCase) {
  EXPECT_EQ(Changes(&Utf16LowerUnit).size(), 706u);
  EXPECT_EQ(ExceptionCount(case_tables::kLowerExceptions), 19u);

  struct Case {
    std::u16string a, b;
    int32_t expected;
  } cases[] = {
      {u"Mt64", u"MT64", 1},
      {u"MT64", u"MT6", 0},
      {u"\u0130", u"\u0069", 0},
      {u"\u018E", u"\u0258", 1},
      {u"\u0178", u"\u00FF", 1},
      {u"\u1E9E", u"\u00DF", 0},
      {u"", u"", 1},
      {u"\u10A0", u"\u10D0", 1},
      {u"\u1FF8", u"\u1F78", 1},
      {u"\u0370", u"\u0371", 0},  // outside the mapped ranges
      {std::u16string(1, char16_t{0xD800}), std::u16string(1, char16_t{0xD800}), 1},
      {u"xorgens", u"XORGENS", 1},
  };
  for (const Case& c : cases) {
    // Returns 1 for equal and 0 otherwise; texts of different lengths, such as "MT64" and "MT6",
    // compare as 0.
    EXPECT_EQ(Utf16EqualNoCase(c.a.data(), static_cast<int64_t>(c.a.size()), c.b.data(),
                               static_cast<int64_t>(c.b.size())),
              c.expected)
        << std::hex << int(c.a.empty() ? 0 : c.a[0]);
  }
}

TEST_F(Utf16Test, LengthSkipFindTrim) {
  EXPECT_EQ(Utf16Length(nullptr), 0);
  EXPECT_EQ(Utf16Length(u""), 0);
  EXPECT_EQ(Utf16Length(u"App.ResultPackage"), 17);

  // Skip: every start alignment and run length around the 8-unit steps.
  alignas(16) char16_t buffer[64];
  // Each offset from 0 to 7 starts the scan at a different 2-byte alignment. Runs up to 39 cross
  // several 8-unit steps, and offset plus the count of 50 stays within the 64 units.
  for (int offset = 0; offset < 8; ++offset) {
    for (int run = 0; run < 40; ++run) {
      for (auto& u : buffer) u = u' ';
      if (run < 50 - offset) buffer[offset + run] = u'x';
      EXPECT_EQ(Utf16SkipChar(buffer + offset, 50, u' '), run) << offset << '/' << run;
    }
  }
  for (auto& u : buffer) u = u' ';
  // A buffer that holds only the skipped unit, a count of 0 and a null buffer all give -1.
  EXPECT_EQ(Utf16SkipChar(buffer, 64, u' '), -1);
  EXPECT_EQ(Utf16SkipChar(buffer, 0, u' '), -1);
  EXPECT_EQ(Utf16SkipChar(nullptr, 5, u' '), -1);

  const std::u16string text = u"a=b;c";
  EXPECT_EQ(Utf16FindChar(text.data(), 5, u';'), 3);
  EXPECT_EQ(Utf16FindChar(text.data(), 3, u';'), -1);
  EXPECT_EQ(Utf16FindChar(text.data(), 0, u'a'), -1);
  EXPECT_EQ(Utf16FindChar(nullptr, 5, u'a'), -1);
  EXPECT_EQ(Utf16FindFirstOf(text.data(), 5, u";=", 2), 1);
  EXPECT_EQ(Utf16FindFirstOf(text.data(), 5, u"xy", 2), -1);
  EXPECT_EQ(Utf16FindFirstOf(text.data(), -1, u"a", 1), -1);
  EXPECT_EQ(Utf16FindFirstOf(text.data(), 5, nullptr, 1), -1);

  EXPECT_EQ(Utf16TrimmedLength(u"ab  ", 4), 2);
  // Only the first count units are looked at, so "ab " trims to 2.
  EXPECT_EQ(Utf16TrimmedLength(u"ab  ", 3), 2);
  EXPECT_EQ(Utf16TrimmedLength(u"    ", 4), 0);
  EXPECT_EQ(Utf16TrimmedLength(u"a\tb\t", 4), 4);  // only U+0020 is a blank
}

TEST_F(Utf16Test, TranslateTakesTheFirstMatchOnce) {
  std::u16string text = u"a-b_c-";
  // '-' becomes '_' and '_' becomes '-': a replaced unit is not looked up
  // again; the second '-' entry is never reached.
  Utf16Translate(text.data(), static_cast<int32_t>(text.size()), u"_-x", u"-_-", 3);
  EXPECT_EQ(text, u"a_b-c_");
  // The fourth argument lists the units looked up and the third their replacements. With count 2
  // only "a_" is scanned, so the '_' at index 1 becomes 'Z' and the one at index 5 stays.
  Utf16Translate(text.data(), 2, u"Z", u"_", 1);
  EXPECT_EQ(text, u"aZb-c_");
}

}  // namespace
}  // namespace zor
