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
  } cases[] = {
      {"ab" + std::string(14, ' '), 2},
      {std::string(16, ' '), 0},
      {std::string("ab\0", 3) + std::string(5, ' '), 3},  // a zero byte is significant
      {"a\t  ", 2},                                        // so is a tab
      {"abcdefghijklmnop", 16},
      {" x" + std::string(23, ' '), 2},  // blanks across 8-byte words
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimmedLength(c.text.data(), c.text.size()), c.expected) << '"' << c.text << '"';
  EXPECT_EQ(TrimmedLength(nullptr, 10), 0u);
  EXPECT_EQ(TrimmedLength("abc", 0), 0u);
}

TEST_F(TextTest, BlankPadCopyTruncatesOrPads) {
  char field[12];
  std::memset(field, '#', sizeof field);
  BlankPadCopy("0123456789", 10, field, 4);
  EXPECT_EQ(std::string(field, 5), "0123#");  // 4 bytes, no blank written

  std::memset(field, '#', sizeof field);
  BlankPadCopy("ab", 2, field, 8);
  EXPECT_EQ(std::string(field, 9), "ab      #");

  std::memset(field, '#', sizeof field);
  BlankPadCopy("ab", 0, field, 3);
  EXPECT_EQ(std::string(field, 4), "   #");
  std::memset(field, '#', sizeof field);
  BlankPadCopy(nullptr, 5, field, 3);
  EXPECT_EQ(std::string(field, 4), "   #");
}

TEST_F(TextTest, BlankPadCopyHandlesOverlap) {
  char buffer[] = "xxabcdef";
  BlankPadCopy(buffer + 2, 4, buffer, 6);  // source after the field
  EXPECT_EQ(std::string(buffer, 8), "abcd  ef");
  char buffer2[] = "abcdef__";
  BlankPadCopy(buffer2, 3, buffer2 + 2, 6);  // source before the field
  EXPECT_EQ(std::string(buffer2, 8), "ababc   ");
}

}  // namespace
}  // namespace zor
