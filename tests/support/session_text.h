#pragma once
// Texts of a test in a session's character set: a UTF-8 text recoded
// through iconv, as the stand-in host transcodes; and a fixture run once in
// each session encoding.
#include <gtest/gtest.h>
#include <iconv.h>

#include <ostream>
#include <string>

#include "platform/host/encoding.h"

namespace zor::testing {

// A session encoding a test runs in: a short label for test names and the
// iconv name of its charset (what standin::SetSessionCharset takes).
struct SessionCharset {
  const char* label;
  const char* charset;
};
// The five session encodings.
inline constexpr SessionCharset kSessionCharsets[] = {
    {"Utf8", "UTF-8"}, {"Latin1", "ISO-8859-1"}, {"Ascii", "ASCII"}, {"Cp037", "CP037"}, {"Cp1047", "CP1047"},
};
inline void PrintTo(const SessionCharset& session, std::ostream* os) { *os << session.label; }
// The name printer of a test parameterised by the session.
struct SessionLabel {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return info.param.label;
  }
};

// The UTF-8 text in the charset (an iconv name); false when a character
// has no form there.
inline bool RecodeFromUtf8(const std::string& utf8, const char* charset, std::string* out) {
  out->clear();
  iconv_t cd = iconv_open(charset, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string room(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* to = room.data();
  size_t toLeft = room.size();
  const bool ok = iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  room.resize(room.size() - toLeft);
  *out = std::move(room);
  return true;
}

// A test fixture (one with host()) run in the session encoding of its
// parameter, with the test's texts in the session's characters.
template <typename Fixture>
class InEachSession : public Fixture, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    standin::SetSessionCharset(this->host(), GetParam().charset);
  }
  // The text in the session's charset; false when it has no form there.
  bool InSession(const std::string& utf8, std::string* text) { return RecodeFromUtf8(utf8, GetParam().charset, text); }
  std::string Session(const std::string& utf8) {
    std::string text;
    EXPECT_TRUE(InSession(utf8, &text)) << utf8;
    return text;
  }
};

}  // namespace zor::testing
