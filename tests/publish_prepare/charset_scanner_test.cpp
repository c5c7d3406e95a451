// The charset scanner alone, over buffers of bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/charset_scanner.h"

namespace zor {
namespace {

struct Scanned {
  ScanOutcome outcome = ScanOutcome::kMore;
  std::string value;
  int64_t offset = 0;
};

// Feeds the buffers in order, keeping a carried piece as the sniffer does.
Scanned ScanBuffers(const std::vector<std::string>& buffers) {
  CharsetScanner scanner(PlainCharsetKeywords());
  std::string carried;
  Scanned result;
  for (const std::string& b : buffers) {
    result.outcome = scanner.Scan(b.data(), b.size());
    if (result.outcome == ScanOutcome::kMore) {
      if (scanner.carryFrom() < b.size()) carried = b.substr(scanner.carryFrom());
      continue;
    }
    if (result.outcome == ScanOutcome::kValue)
      result.value = carried + b.substr(scanner.valueFrom(), scanner.valueTo() - scanner.valueFrom());
    break;
  }
  result.offset = scanner.valueOffset();
  return result;
}

struct Case {
  const char* name;
  std::vector<std::string> buffers;
  ScanOutcome outcome;
  const char* value;
  int64_t offset;
};

TEST(CharsetScannerTest, FindsTheDeclaredValueOrEndsWithout) {
  const std::string content = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">";
  const auto contentOffset = static_cast<int64_t>(content.find("ISO"));
  const std::vector<Case> cases = {
      {"content attribute", {content + "</head>"}, ScanOutcome::kValue, "ISO-8859-1", contentOffset},
      {"mixed-case keywords", {"<HeAd><MeTa ChArSeT=koi8-r></hEaD>"}, ScanOutcome::kValue, "koi8-r", 20},
      {"quoted directly", {"<head><meta charset=\"utf-8\">"}, ScanOutcome::kValue, "utf-8", 21},
      {"single-quoted", {"<head><meta charset='utf-8' x>"}, ScanOutcome::kValue, "utf-8", 21},
      {"unquoted ends at >", {"<head><meta charset=utf-8></head> later \" text"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted ends at blank", {"<head><meta charset=utf-8 /></head>"}, ScanOutcome::kValue, "utf-8", 20},
      {"empty quoted value", {"<head><meta charset=\"\">"}, ScanOutcome::kValue, "", 21},
      // The HEAD start tag is optional: a META before BODY counts as the head's.
      {"meta before head", {"<meta charset=x><head></head>"}, ScanOutcome::kValue, "x", 14},
      {"meta after head", {"<head></head><meta charset=x>"}, ScanOutcome::kNoValue, "", 0},
      {"meta in comment", {"<head><!-- <meta charset=x> --></head>"}, ScanOutcome::kNoValue, "", 0},
      {"comment then meta", {"<head><!-- - -- x --><meta charset=y>"}, ScanOutcome::kValue, "y", 35},
      {"no head", {"<html><body>charset=x</body>"}, ScanOutcome::kMore, "", 0},
      {"meta without charset", {"<head><meta name=c content=d><meta charset=z>"}, ScanOutcome::kValue, "z", 43},
      {"header is not head", {"<body><header><meta charset=x>"}, ScanOutcome::kMore, "", 0},
      {"meta after header before body", {"<header><meta charset=x>"}, ScanOutcome::kValue, "x", 22},
      {"head with attributes", {"<head lang=\"en\"><meta charset=utf-8>"}, ScanOutcome::kValue, "utf-8", 30},
      {"head with a blank", {"<head ><meta charset=x>"}, ScanOutcome::kValue, "x", 21},
      // A head opened with attributes is closed by its end tag like any.
      {"meta after a head with attributes", {"<head lang=\"en\"></head><meta charset=x>"}, ScanOutcome::kNoValue,
       "", 0},
      {"head with profile", {"<head profile=\"http://p/\"><meta charset=\"a\">"}, ScanOutcome::kValue, "a", 41},
      {"head name ends at a line break", {"<head\n><meta charset=x>"}, ScanOutcome::kValue, "x", 21},
      {"unquoted ends at LF", {"<head><meta charset=utf-8\n></head>"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted ends at TAB", {"<head><meta charset=utf-8\t/></head>"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted ends at CR", {"<head><meta charset=utf-8\r\n></head>"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted ends at NL", {"<head><meta charset=utf-8\x85<title>"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted ends at ;", {"<head><meta content=\"text/html; charset=koi8-r; x\">"}, ScanOutcome::kValue, "koi8-r",
       40},
      {"unquoted ends at a double quote", {"<head><meta content=\"text/html; charset=koi8-r\">"}, ScanOutcome::kValue,
       "koi8-r", 40},
      {"unquoted ends at a single quote", {"<head><meta content='text/html; charset=koi8-r'>"}, ScanOutcome::kValue,
       "koi8-r", 40},
      {"unquoted runs over other punctuation", {"<head><meta charset=a/b,c=d<e:f.g>"}, ScanOutcome::kValue,
       "a/b,c=d<e:f.g", 20},
      {"unquoted ends at the first end byte", {"<head><meta charset=x;y z>"}, ScanOutcome::kValue, "x", 20},
      {"unquoted at the buffer's last byte", {"<head><meta charset=utf-8", ">"}, ScanOutcome::kValue, "utf-8", 20},
      {"unquoted, the file ends inside it", {"<head><meta charset=utf-8"}, ScanOutcome::kMore, "", 20},
      {"unquoted and empty", {"<head><meta charset=>"}, ScanOutcome::kValue, "", 20},
      {"quoted keeps the other quote", {"<head><meta charset=\"a'b;c d\">"}, ScanOutcome::kValue, "a'b;c d", 21},
      {"single-quoted keeps the double quote", {"<head><meta charset='a\"b'>"}, ScanOutcome::kValue, "a\"b", 21},
      {"body name ends at NL", {"<body\x85><meta charset=x>"}, ScanOutcome::kMore, "", 0},
      {"no head element", {"<!doctype html><meta charset=\"utf-8\">"}, ScanOutcome::kValue, "utf-8", 30},
      {"no head, other tags first", {"<!doctype html><html lang=en><br><meta charset=y><body>"}, ScanOutcome::kValue,
       "y", 47},
      {"no head, meta in body", {"<!doctype html><body class=a><meta charset=x>"}, ScanOutcome::kMore, "", 0},
      {"over two buffers", {"<head><meta charset=\"ut", "f-8\">"}, ScanOutcome::kValue, "utf-8", 21},
      {"keyword over buffers", {"<he", "ad><me", "ta char", "set=", "\"", "utf-8\">"}, ScanOutcome::kValue, "utf-8",
       21},
      {"over three buffers", {"<head><meta charset=\"u", "tf-", "8\">"}, ScanOutcome::kNoValue, "", 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scanned got = ScanBuffers(c.buffers);
    EXPECT_EQ(got.outcome, c.outcome);
    EXPECT_EQ(got.value, c.value);
    EXPECT_EQ(got.offset, c.offset);
  }
}

TEST(CharsetScannerTest, EveryBufferSplitGivesTheSameValue) {
  const std::string file = "<!doctype html><html><HEAD><title>t</title><META content='text/html; charset=windows-1252'>";
  const Scanned whole = ScanBuffers({file});
  ASSERT_EQ(whole.value, "windows-1252");
  for (size_t cut = 1; cut < file.size(); ++cut) {
    SCOPED_TRACE(cut);
    Scanned got = ScanBuffers({file.substr(0, cut), file.substr(cut)});
    EXPECT_EQ(got.value, "windows-1252");
    EXPECT_EQ(got.offset, whole.offset);
  }
}

}  // namespace
}  // namespace zor
