#pragma once
// Texts of a test in a session's character set: a UTF-8 text recoded
// through iconv, as the stand-in host transcodes; and a fixture run once in
// each session encoding.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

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

// The text in one charset recoded into another (iconv names); false when
// a character has no form there or the text is broken.
inline bool Recode(const std::string& text, const char* fromCharset, const char* toCharset, std::string* out) {
  out->clear();
  iconv_t cd = iconv_open(toCharset, fromCharset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string room(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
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

// The UTF-8 text in the charset (an iconv name); false when a character
// has no form there.
inline bool RecodeFromUtf8(const std::string& utf8, const char* charset, std::string* out) {
  return Recode(utf8, "UTF-8", charset, out);
}

// The UTF-8 text in the charset; the test fails when it has no form there.
inline std::string TextInCharset(const std::string& utf8, const char* charset) {
  std::string text;
  EXPECT_TRUE(RecodeFromUtf8(utf8, charset, &text)) << utf8 << " in " << charset;
  return text;
}

// A text of the charset as a fixed-width host variable holds it: padded to
// the width with the charset's blank, as the host pads (0x40 in CP037 and
// CP1047).
inline std::string PaddedInCharset(const std::string& text, size_t width, const char* charset) {
  const std::string blank = TextInCharset(" ", charset);
  return text + std::string(width > text.size() ? width - text.size() : 0, blank.empty() ? ' ' : blank[0]);
}

// The session's text of a path on the machine (whose names are UTF-8):
// UTF-8 and ASCII sessions name files in the machine's own bytes.
inline std::string SessionPathInCharset(const std::string& machine, const char* charset) {
  const std::string name = charset;
  return name == "UTF-8" || name == "ASCII" ? machine : TextInCharset(machine, charset);
}

// What an XML document shows for the session's bytes of a text, as UTF-8:
// each character as it is, and a question mark for each byte that is no
// character of the session or a character XML 1.0 cannot carry (a control
// character other than TAB, LF and CR, U+FFFE, U+FFFF). *replaced says
// whether any was.
inline std::string AsXmlWrites(const std::string& bytes, const char* charset, bool* replaced) {
  *replaced = false;
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    size_t taken = 0;
    std::string wide;
    // The shortest piece that is one character of the session.
    for (size_t n = 1; n <= 4 && at + n <= bytes.size() && taken == 0; ++n) {
      if (Recode(bytes.substr(at, n), charset, "UTF-32LE", &wide) && wide.size() == 4) taken = n;
    }
    uint32_t code = 0;
    for (int k = 3; taken != 0 && k >= 0; --k) code = (code << 8) | static_cast<unsigned char>(wide[k]);
    const bool carried = taken != 0 && (code >= 0x20 || code == 0x9 || code == 0xA || code == 0xD) &&
                         code != 0xFFFE && code != 0xFFFF;
    std::string utf8;
    if (carried && Recode(bytes.substr(at, taken), charset, "UTF-8", &utf8)) {
      out += utf8;
      at += taken;
    } else {
      out += '?';
      *replaced = true;
      at += 1;
    }
  }
  return out;
}

// A session and the repository of a subscriber publish: the default one,
// or one given as CHANNEL_STORE.
struct SessionRepositoryCase {
  SessionCharset session;
  bool givenRepository;
};
inline std::vector<SessionRepositoryCase> SessionRepositoryCases() {
  std::vector<SessionRepositoryCase> cases;
  for (const SessionCharset& s : kSessionCharsets)
    for (bool given : {false, true}) cases.push_back({s, given});
  return cases;
}
inline void PrintTo(const SessionRepositoryCase& c, std::ostream* os) {
  *os << c.session.label << (c.givenRepository ? " CHANNEL_STORE" : " default repository");
}
inline std::string SessionRepositoryName(const ::testing::TestParamInfo<SessionRepositoryCase>& info) {
  return std::string(info.param.session.label) + (info.param.givenRepository ? "ChannelStore" : "DefaultRepository");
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
  std::string Session(const std::string& utf8) { return TextInCharset(utf8, GetParam().charset); }
};

}  // namespace zor::testing
