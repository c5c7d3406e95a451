// The stand-in's text to integer, keyword comparison, upper-casing and
// message texts.
#include <cstring>
#include <string>

#include "frame/host_slots.h"
#include "platform/host/keywords.h"
#include "platform/host/message_format.h"
#include "tests/support/host_test.h"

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
