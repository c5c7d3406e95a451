// The stand-in's text to integer and keyword comparison.
#include "frame/host_slots.h"
#include "platform/host/keywords.h"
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

}  // namespace
}  // namespace zor::testing
