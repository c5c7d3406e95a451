// The stand-in's text to integer, keyword comparison, upper-casing and
// message texts.
#include <cstring>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/keywords.h"
#include "platform/host/message_format.h"
#include "tests/support/host_test.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

class KeywordServicesTest : public HostTest {};

TEST_F(KeywordServicesTest, TextToIntegerTakesSignAndDigits) {
  struct Case {
    const char* text;
    int64_t length;
    StatusCode status;
    int64_t used, value;
  } cases[] = {
      {"12345 rest", 10, 0, 5, 12345}, {"-77x", 4, 0, 3, -77}, {"+8", 2, 0, 2, 8},
      {"42", 1, 0, 1, 4},             {"x1", 2, standin::kStatusNoInteger, 0, -1},
      {"-", 1, standin::kStatusNoInteger, 0, -1}, {"", 0, standin::kStatusNoInteger, 0, -1},
  };
  for (const Case& c : cases) {
    int64_t used = -1, value = -1;
    EXPECT_EQ(kqTextToInteger(c.text, c.length, 0, &used, &value), c.status) << c.text;
    EXPECT_EQ(used, c.used) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
}

TEST_F(KeywordServicesTest, KeywordCompareIgnoresCaseOverNBytes) {
  EXPECT_EQ(kqKeywordCompare("abstract", "ABSTRACT", 8), 0);
  EXPECT_EQ(kqKeywordCompare("Abstracts", "ABSTRACT", 8), 0);
  EXPECT_NE(kqKeywordCompare("abstrakt", "ABSTRACT", 8), 0);
  EXPECT_EQ(kqKeywordCompare("x", "y", 0), 0);
}

TEST_F(KeywordServicesTest, UpcaseChangesAsciiLettersInPlaceOnly) {
  char text[] = "abc_Z9 \xC3\xA9x";
  EXPECT_EQ(kqUpcase(text, 9), 0u);
  EXPECT_STREQ(text, "ABC_Z9 \xC3\xA9x");  // the byte after the length stays
  char untouched[] = "ab";
  EXPECT_EQ(kqUpcase(untouched, 0), 0u);
  EXPECT_STREQ(untouched, "ab");
}

// In every session the letters a to z of the session's own characters fold
// and nothing else does: in CP037 and CP1047 the underscore (0x6D), the
// hyphen and the digits keep their codes, and a keyword compares equal to
// its lower-case form and to nothing else, through kqUpcase,
// kqKeywordCompare, the collating table and kqCollateCompare alike.
class SessionFoldingTest : public InEachSession<KeywordServicesTest> {};

TEST_P(SessionFoldingTest, LettersFoldInTheSessionsCharacters) {
  const bool ascii = std::string(GetParam().charset) == "ASCII";
  const std::string lower = Session(ascii ? "channel_store-09 (x)" : "channel_store-09 (x) \xC3\xA9");
  const std::string upper = Session(ascii ? "CHANNEL_STORE-09 (X)" : "CHANNEL_STORE-09 (X) \xC3\xA9");
  std::string text = lower;
  EXPECT_EQ(kqUpcase(text.data(), static_cast<int64_t>(text.size())), 0u);
  EXPECT_EQ(text, upper);

  const std::string keyword = Session("CHANNEL_STORE");
  const auto n = static_cast<int64_t>(keyword.size());
  struct Case {
    std::string text;
    bool equal;
  } cases[] = {
      {Session("channel_store"), true}, {Session("Channel_Store"), true},  {keyword, true},
      {Session("channel(store"), false}, {Session("CHANNEL-STORE"), false}, {Session("channel_storf"), false},
  };
  const uint8_t* table = hostObject()->collatingTable;
  for (const Case& c : cases) {
    EXPECT_EQ(kqKeywordCompare(c.text.data(), keyword.data(), n) == 0, c.equal) << c.text;
    bool tableEqual = true;
    for (size_t i = 0; i < keyword.size(); ++i)
      tableEqual &= table[static_cast<uint8_t>(c.text[i])] == table[static_cast<uint8_t>(keyword[i])];
    EXPECT_EQ(tableEqual, c.equal) << c.text;
    EXPECT_EQ(kqCollateCompare(c.text.data(), static_cast<int32_t>(n), keyword.data(), static_cast<int32_t>(n)) != 0,
              c.equal)
        << c.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionFoldingTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// The fold table of a CP1047 session names all 26 letters: each of a to z
// folds to its own capital, through kqUpcase and the collating table, and
// no other byte changes. A charset the system's converter does not know is
// refused with a status, and the session keeps the set, the folding and
// the character classes it had.
TEST_F(KeywordServicesTest, TheFoldTableNamesEveryLetterOfTheSessionsSet) {
  ASSERT_EQ(standin::SetSessionCharset(host(), "CP1047"), 0u);
  const std::string lower = TextInCharset("abcdefghijklmnopqrstuvwxyz", "CP1047");
  const std::string upper = TextInCharset("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "CP1047");
  ASSERT_EQ(lower.size(), 26u);
  const std::vector<uint8_t> classes(hostObject()->charClassTable, hostObject()->charClassTable + 256);
  auto expectCp1047Folding = [&] {
    const uint8_t* table = hostObject()->collatingTable;
    for (int b = 0; b < 256; ++b) {
      const size_t letter = lower.find(static_cast<char>(b));
      const char expected = letter != std::string::npos ? upper[letter] : static_cast<char>(b);
      char c = static_cast<char>(b);
      EXPECT_EQ(kqUpcase(&c, 1), 0u);
      EXPECT_EQ(c, expected) << "byte " << b;
      if (letter != std::string::npos) {
        EXPECT_EQ(table[b], table[static_cast<uint8_t>(expected)]) << static_cast<char>('a' + letter);
      }
    }
  };
  expectCp1047Folding();

  EXPECT_EQ(standin::SetSessionCharset(host(), "X-NO-SUCH-CHARSET"), standin::kStatusEncodingUnknown);
  EXPECT_EQ(standin::SessionCharset(host()), "CP1047");
  EXPECT_EQ(standin::SessionBlank(), '\x40');
  expectCp1047Folding();
  EXPECT_EQ(std::vector<uint8_t>(hostObject()->charClassTable, hostObject()->charClassTable + 256), classes);
}

TEST_F(KeywordServicesTest, MessageTextGetWritesWithinTheRoomAndReportsTheCount) {
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  char* write = buffer;
  int64_t room = sizeof buffer;
  ASSERT_EQ(kqMessageTextGet(659, 254, &write, &room, nullptr), 0u);
  EXPECT_EQ(room, 6);
  EXPECT_EQ(std::string(buffer, 7), "a name#");
  // Cut to the room left; nothing past it is touched.
  room = 3;
  ASSERT_EQ(kqMessageTextGet(659, 253, &write, &room, nullptr), 0u);
  EXPECT_EQ(room, 3);
  EXPECT_EQ(std::string(buffer, 7), "an ame#");
  room = 8;
  EXPECT_EQ(kqMessageTextGet(659, 9999, &write, &room, nullptr), standin::kStatusNoMessageText);
  standin::SetMessageTextGetFailure(host(), 0x80FF0042u);
  EXPECT_EQ(kqMessageTextGet(659, 255, &write, &room, nullptr), 0x80FF0042u);
  EXPECT_EQ(standin::MessageTextGetCalls(host()), 4);
}

}  // namespace
}  // namespace zor::testing
