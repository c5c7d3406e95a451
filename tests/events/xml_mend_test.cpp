// The mending of user texts the XML writers share: each control
// character XML cannot carry becomes the session's own question mark, so
// the mended text is a text of the session's encoding. In the EBCDIC
// sessions '?' is 0x6F; 0x3F there is a control character (SUB) that XML
// cannot carry either.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/host/encoding.h"
#include "publish/xml_support.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

class XmlMendTest : public HostTest {};

struct MendCase {
  const char* charset;
  std::string text;      // in the session's encoding
  std::string expected;  // the mended copy
};

void PrintTo(const MendCase& c, std::ostream* os) { *os << c.charset; }

std::string MendCaseName(const ::testing::TestParamInfo<MendCase>& info) {
  std::string name = info.param.charset;
  std::erase(name, '-');
  return name;
}

class XmlMendSessions : public XmlMendTest, public ::testing::WithParamInterface<MendCase> {};

TEST_P(XmlMendSessions, ControlCharactersBecomeTheSessionsQuestionMark) {
  const MendCase& c = GetParam();
  standin::SetSessionCharset(host(), c.charset);
  HostAllocator* pool = host().hostAllocator().get();
  char* mended = nullptr;
  ASSERT_EQ(MendXmlText(c.text.data(), static_cast<int64_t>(c.text.size()), pool, &mended), kStatusOk);
  ASSERT_NE(mended, nullptr);
  EXPECT_EQ(std::string(mended, c.text.size()), c.expected);
  HostFree(pool, mended, static_cast<int64_t>(c.text.size()));
}

// "a", SOH, "b", NUL, "c", TAB: the TAB stays.
const MendCase kMendCases[] = {
    {"UTF-8", std::string("a\x01" "b\0c\t", 6), std::string("a?b?c\t", 6)},
    {"ISO-8859-1", std::string("a\x01" "b\0c\t", 6), std::string("a?b?c\t", 6)},
    {"US-ASCII", std::string("a\x01" "b\0c\t", 6), std::string("a?b?c\t", 6)},
    {"CP037", std::string("\x81\x01\x82\0\x83\x05", 6), std::string("\x81\x6F\x82\x6F\x83\x05", 6)},
    {"CP1047", std::string("\x81\x01\x82\0\x83\x05", 6), std::string("\x81\x6F\x82\x6F\x83\x05", 6)},
};
INSTANTIATE_TEST_SUITE_P(Sessions, XmlMendSessions, ::testing::ValuesIn(kMendCases), MendCaseName);

}  // namespace
}  // namespace zor::testing
