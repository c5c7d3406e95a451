#pragma once
// Texts of a session whose character set is not UTF-8, for the tests that
// publish from such sessions: a UTF-8 text in the session's bytes, and
// what an event document must show for the session's bytes of a text, each
// character XML cannot carry replaced by a question mark, through iconv.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace zor::testing {

// One session of the tables: the iconv name the stand-in takes and a short
// name for the test names.
struct SessionCase {
  const char* charset;
  const char* tag;
};

inline const std::vector<SessionCase>& AllSessions() {
  static const std::vector<SessionCase> sessions = {
      {"UTF-8", "Utf8"}, {"ISO-8859-1", "Latin1"}, {"ASCII", "Ascii"}, {"CP037", "Cp037"}, {"CP1047", "Cp1047"}};
  return sessions;
}

// A session and the repository of a subscriber publish: the default one,
// or one given as CHANNEL_STORE.
struct SessionRepositoryCase {
  SessionCase session;
  bool givenRepository;
};

inline std::vector<SessionRepositoryCase> SessionRepositoryCases() {
  std::vector<SessionRepositoryCase> cases;
  for (const SessionCase& s : AllSessions())
    for (bool given : {false, true}) cases.push_back({s, given});
  return cases;
}

inline void PrintTo(const SessionRepositoryCase& c, std::ostream* os) {
  *os << c.session.tag << (c.givenRepository ? " CHANNEL_STORE" : " default repository");
}

inline std::string SessionRepositoryName(const ::testing::TestParamInfo<SessionRepositoryCase>& info) {
  return std::string(info.param.session.tag) + (info.param.givenRepository ? "ChannelStore" : "DefaultRepository");
}

// `text` converted from one charset to another; false when a character has
// no form there or the text is broken.
inline bool Convert(const std::string& text, const char* from, const char* to, std::string* out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string buffer(text.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* target = buffer.data();
  size_t targetLeft = buffer.size();
  bool ok = iconv(cd, &in, &inLeft, &target, &targetLeft) != static_cast<size_t>(-1) && inLeft == 0;
  iconv_close(cd);
  if (ok) out->assign(buffer.data(), buffer.size() - targetLeft);
  return ok;
}

// A UTF-8 text in the session's bytes (the test fails when it has no form
// there).
inline std::string InSession(const std::string& utf8, const char* charset) {
  std::string out;
  EXPECT_TRUE(Convert(utf8, "UTF-8", charset, &out)) << utf8 << " in " << charset;
  return out;
}

// What the event document shows for the session's bytes of a text: each
// character as UTF-8, and a question mark for each byte that is no
// character of the session or a character XML 1.0 cannot carry (a control
// character other than TAB, LF and CR, U+FFFE, U+FFFF). *replaced says
// whether any was.
inline std::string AsWritten(const std::string& bytes, const char* charset, bool* replaced) {
  *replaced = false;
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    size_t taken = 0;
    std::string wide;
    // The shortest piece that is one character of the session.
    for (size_t n = 1; n <= 4 && at + n <= bytes.size() && taken == 0; ++n) {
      if (Convert(bytes.substr(at, n), charset, "UTF-32LE", &wide) && wide.size() == 4) taken = n;
    }
    uint32_t code = 0;
    for (int k = 3; taken != 0 && k >= 0; --k) code = (code << 8) | static_cast<unsigned char>(wide[k]);
    bool carried = taken != 0 && (code >= 0x20 || code == 0x9 || code == 0xA || code == 0xD) && code != 0xFFFE &&
                   code != 0xFFFF;
    std::string utf8;
    if (carried && Convert(bytes.substr(at, taken), charset, "UTF-8", &utf8)) {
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

}  // namespace zor::testing
