/*
 * Tests the frame's byte-field text helpers. Each takes the blank byte as an argument, so an
 * EBCDIC session's 0x40 acts exactly as a space does elsewhere. TrimmedLength and Justify find the
 * significant text up to the last non-blank. BlankPadCopy fills a fixed field, cutting or padding
 * the source. IntToDecimalField writes a right-aligned number, or stars when it does not fit. The
 * search and comparison helpers answer -1 or 0 on null, empty or negative-length input, and
 * NamesEqualNoCase uses a collating table unless the host's collation is switched on.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "frame/text.h"
#include "platform/host/language.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using TextTest = testing::HostTest;

TEST_F(TextTest, TrimmedLengthDropsOnlyTrailingBlanks) {
  struct Case {
    std::string text;
    uint64_t expected;
    char blank;
  } cases[] = {
      {"ab" + std::string(14, ' '), 2, ' '},
      {std::string(16, ' '), 0, ' '},
      {std::string("ab\0", 3) + std::string(5, ' '), 3, ' '},  // a zero byte is significant
      {"a\t  ", 2, ' '},                                        // so is a tab
      {"abcdefghijklmnop", 16, ' '},
      {" x" + std::string(23, ' '), 2, ' '},  // blanks across 8-byte words
      {"", 0, ' '},
      // An EBCDIC session's blank (0x40); there the space is a byte like any other.
      {"\xC1\xC2" + std::string(21, '\x40'), 2, '\x40'},
      {"\xC1 " + std::string(9, '\x40'), 2, '\x40'},
      {std::string(9, '\x40'), 0, '\x40'},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TrimmedLength(c.text.data(), c.text.size(), c.blank), c.expected) << '"' << c.text << '"';
  // A null text counts as empty whatever length comes with it.
  EXPECT_EQ(TrimmedLength(nullptr, 10, ' '), 0u);
  EXPECT_EQ(TrimmedLength("abc", 0, ' '), 0u);
}

TEST_F(TextTest, BlankPadCopyTruncatesOrPads) {
  char field[12];
  std::memset(field, '#', sizeof field);
  // A source longer than the field is cut to the field's 4 bytes, and the fifth byte keeps its
  // '#'.
  BlankPadCopy("0123456789", 10, field, 4, ' ');
  EXPECT_EQ(std::string(field, 5), "0123#");  // 4 bytes, no blank written

  std::memset(field, '#', sizeof field);
  BlankPadCopy("ab", 2, field, 8, ' ');
  EXPECT_EQ(std::string(field, 9), "ab      #");

  std::memset(field, '#', sizeof field);
  // A zero length or a null source leaves the whole field blank.
  BlankPadCopy("ab", 0, field, 3, ' ');
  EXPECT_EQ(std::string(field, 4), "   #");
  std::memset(field, '#', sizeof field);
  BlankPadCopy(nullptr, 5, field, 3, ' ');
  EXPECT_EQ(std::string(field, 4), "   #");

  // Padded with an EBCDIC session's blank.
  std::memset(field, '#', sizeof field);
  BlankPadCopy("\xC1", 1, field, 4, '\x40');
  EXPECT_EQ(std::string(field, 5), "\xC1\x40\x40\x40#");
}

TEST_F(TextTest, BlankPadCopyHandlesOverlap) {
  char buffer[] = "xxabcdef";
  // Overlap is handled like memmove. Here "abcd" moves 2 to the left, the last 2 field bytes
  // become blanks, and bytes 6 and 7 are left alone.
  BlankPadCopy(buffer + 2, 4, buffer, 6, ' ');  // source after the field
  EXPECT_EQ(std::string(buffer, 8), "abcd  ef");
  char buffer2[] = "abcdef__";
  BlankPadCopy(buffer2, 3, buffer2 + 2, 6, ' ');  // source before the field
  // Here "abc" moves 2 to the right, and the rest of the 6-byte field at offset 2 is blank.
  EXPECT_EQ(std::string(buffer2, 8), "ababc   ");
}

TEST_F(TextTest, JustifyMovesTheSignificantText) {
  struct Case {
    int mode;
    const char* expected;
    int32_t start;
  } cases[] = {
      {'C', "   abc    ", 3}, {'c', "   abc    ", 3}, {'R', "       abc", 7}, {'r', "       abc", 7},
      {'L', "abc       ", 0}, {'l', "abc       ", 0}, {'x', "  abc     ", 2}, {'n', "  abc     ", 2},
  };
  // 'C' and 'c' centre, 'R' and 'r' right-align, 'L' and 'l' left-align, and any other mode leaves
  // the text where it is. Centred, the 7 spare blanks around "abc" split as 3 before and 4 after.
  for (const Case& c : cases) {
    char field[] = "  abc     ";
    int32_t length = -1, start = -1;
    Justify(field, 10, c.mode, &length, &start, ' ');
    EXPECT_EQ(std::string(field, 10), c.expected) << static_cast<char>(c.mode);
    EXPECT_EQ(length, 3) << static_cast<char>(c.mode);
    EXPECT_EQ(start, c.start) << static_cast<char>(c.mode);
  }
}

TEST_F(TextTest, JustifyEdgeCases) {
  char blank[] = "      ";
  int32_t length = -1, start = -1;
  // An all-blank field reports length 0 and start 0 and is left unchanged.
  Justify(blank, 6, 'R', &length, &start, ' ');
  EXPECT_EQ(length, 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(std::string(blank), "      ");

  char field[] = "ab";
  length = start = -1;
  // Width 0 writes nothing and reports 0 for both outputs.
  Justify(field, 0, 'R', &length, &start, ' ');
  EXPECT_EQ(length, 0);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(std::string(field), "ab");

  // An inner blank stays; an even number of spare blanks splits evenly.
  char inner[] = " a b  ";
  // Null length and start pointers are accepted. "a b" is 3 bytes with 3 spare, which splits as 1
  // before and 2 after, exactly where it already is.
  Justify(inner, 6, 'C', nullptr, nullptr, ' ');
  EXPECT_EQ(std::string(inner), " a b  ");
  char even[] = "ab    ";
  Justify(even, 6, 'C', &length, &start, ' ');
  // "ab" with 4 spare splits as 2 before and 2 after.
  EXPECT_EQ(std::string(even), "  ab  ");
  EXPECT_EQ(start, 2);

  // A field padded with an EBCDIC session's blank (0x40): that byte is the
  // blank, moved and refilled, and 0x20 is a byte like any other.
  char ebcdic[] = "@@a b@@@";
  Justify(ebcdic, 8, 'L', &length, &start, '@');
  EXPECT_EQ(std::string(ebcdic), "a b@@@@@");
  EXPECT_EQ(length, 3);
  EXPECT_EQ(start, 0);
}

// Each field is first filled with '#', so the byte at the width shows whether anything was written
// beyond the field.
TEST_F(TextTest, IntToDecimalFieldTable) {
  struct Case {
    int32_t value;
    int32_t width;
    const char* expected;
    StatusCode status;
  } cases[] = {
      {-7, 2, "-7", 0},
      {-17, 2, "**", kStatusFieldTooNarrow},
      {0, 3, "  0", 0},
      {0, 1, "0", 0},
      {123, 3, "123", 0},
      {1234, 3, "***", kStatusFieldTooNarrow},
      {-1, 1, "*", kStatusFieldTooNarrow},
      {INT32_MIN, 11, "-2147483648", 0},
      {INT32_MIN, 10, "**********", kStatusFieldTooNarrow},
      {INT32_MAX, 12, "  2147483647", 0},
  };
  // A value that does not fit fills the whole width with '*' and returns kStatusFieldTooNarrow.
  // For example, -17 needs 3 bytes but gets 2, and INT32_MIN needs 11 but gets 10.
  for (const Case& c : cases) {
    char field[16];
    std::memset(field, '#', sizeof field);
    EXPECT_EQ(IntToDecimalField(c.value, field, c.width), c.status) << c.value << " in " << c.width;
    EXPECT_EQ(std::string(field, static_cast<size_t>(c.width)), c.expected) << c.value << " in " << c.width;
    EXPECT_EQ(field[c.width], '#');  // nothing written past the field
  }
}

TEST_F(TextTest, NamesEqualNoCaseThroughTheCollatingTable) {
  EXPECT_EQ(NamesEqualNoCase("", 0, "", 0), 1);
  EXPECT_EQ(NamesEqualNoCase("abc", 3, "ABC", 3), 1);
  EXPECT_EQ(NamesEqualNoCase("abc", 3, "abd", 3), 0);
  // Different lengths are unequal even when the longer name only adds a blank.
  EXPECT_EQ(NamesEqualNoCase("abc", 3, "abc ", 4), 0);
  // Bytes above 127 are taken unsigned: only the table decides.
  EXPECT_EQ(NamesEqualNoCase("\xE9", 1, "\xC9", 1), 0);
  EXPECT_EQ(NamesEqualNoCase("\xE9", 1, "\xE9", 1), 1);
  // None of the comparisons above reached the host's collation compare.
  EXPECT_EQ(standin::CollateCompareCalls(host()), 0);
}

TEST_F(TextTest, NamesEqualNoCaseThroughTheHostCollation) {
  // With host collation on, each equal-length comparison makes one host call, while a length
  // mismatch is settled before any call.
  standin::SetCollateNames(host(), true);
  EXPECT_EQ(NamesEqualNoCase("Name", 4, "NAME", 4), 1);
  EXPECT_EQ(NamesEqualNoCase("Name", 4, "Nome", 4), 0);
  EXPECT_EQ(standin::CollateCompareCalls(host()), 2);
  EXPECT_EQ(NamesEqualNoCase("abc", 3, "abcd", 4), 0);  // lengths first, no call
  EXPECT_EQ(standin::CollateCompareCalls(host()), 2);
}

TEST_F(TextTest, SearchesTable) {
  const char text[] = "ab.cd,ef";
  // FindByte answers the index of the first match or -1, and the length bounds the search: "." at
  // index 2 is outside a length of 2.
  EXPECT_EQ(FindByte(text, 8, '.'), 2);
  EXPECT_EQ(FindByte(text, 8, 'z'), -1);
  EXPECT_EQ(FindByte(text, 2, '.'), -1);
  EXPECT_EQ(FindByte(text, 0, 'a'), -1);
  EXPECT_EQ(FindByte(nullptr, 8, 'a'), -1);
  EXPECT_EQ(FindByte("\xFF", 1, 0xFF), 0);

  // FindFirstOf answers the first position holding any byte of the set. A null text, a null set or
  // a negative length gives -1.
  EXPECT_EQ(FindFirstOf(text, 8, ",.", 2), 2);
  EXPECT_EQ(FindFirstOf(text, 8, "xyz", 3), -1);
  EXPECT_EQ(FindFirstOf(text, 8, nullptr, 3), -1);
  EXPECT_EQ(FindFirstOf(nullptr, 8, ",", 1), -1);
  EXPECT_EQ(FindFirstOf(text, -1, ",", 1), -1);

  struct Case {
    const char* text;
    int32_t length;
    const char* pattern;
    int32_t patternLength;
    int32_t expected;
  } cases[] = {
      {"", 0, "x", 0, 0},            // empty pattern: 0 even for an empty text
      {"abc", 3, "abcd", 4, -1},     // pattern longer than the text
      {"", 0, "a", 1, -1},           // empty text
      {"xxabab", 6, "ab", 2, 2},     // first occurrence
      {"xxabab", 6, "ab", -1, 2},    // zero-terminated pattern
      {"xxabab", 6, nullptr, -1, 0}, // null zero-terminated pattern
      {"xxabab", 6, "", -1, 0},
      {"abcab", 5, "cab", 3, 2},     // at the very end
      {"abcab", 4, "cab", 3, -1},    // length bounds the text
      {"aaa", 3, "ab", 2, -1},
  };
  // A patternLength of -1 means the pattern is zero-terminated. A null or empty pattern matches at
  // 0, and a pattern longer than the bounded text gives -1.
  for (const Case& c : cases) {
    EXPECT_EQ(FindSubstring(c.text, c.length, c.pattern, c.patternLength), c.expected)
        << '"' << c.text << "\" / " << (c.pattern ? c.pattern : "(null)") << ' ' << c.patternLength;
  }
}

TEST_F(TextTest, CStringLengthAndAllBytesEqual) {
  // A null pointer counts as an empty string.
  EXPECT_EQ(CStringLength(nullptr), 0);
  EXPECT_EQ(CStringLength(""), 0);
  EXPECT_EQ(CStringLength("abc"), 3);

  // The byte value comes first, and a count of zero or less answers 1 without regard to the
  // pointer.
  EXPECT_EQ(AllBytesEqual(32, "        ", 8), 1);
  EXPECT_EQ(AllBytesEqual(32, "       x", 8), 0);
  EXPECT_EQ(AllBytesEqual(32, "x", 0), 1);
  EXPECT_EQ(AllBytesEqual(32, nullptr, -3), 1);
  // Bytes are read unsigned, so -1 never equals 0xFF while 255 does.
  EXPECT_EQ(AllBytesEqual(-1, "\xFF\xFF", 1), 0);  // bytes are unsigned: 255, never -1
  EXPECT_EQ(AllBytesEqual(255, "\xFF\xFF", 2), 1);
}

}  // namespace
}  // namespace zor
