// Names of name/value pairs as attribute names, in every session encoding.
// A name is decided on its characters, decoded from the session's
// encoding: it must be a name under every edition of XML 1.0, the fifth
// edition's NameStartChar and NameChar and the earlier editions' character
// classes both (without the colon of a prefix, and never "xmlns"), so that
// libxml2 and expat both read it. A name that is one is written as given,
// any other pair is left out with message 659/354 naming it, and the
// other pairs are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "publish/event_record.h"
#include "publish/xml_support.h"
#include "tests/events/writer_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/fuzz/xml_text.h"
#include "tests/support/expat_check.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

struct Name {
  const char* label;
  const char* utf8;
  bool plain;  // decided per character from the productions
};

// Each row in every session whose charset has its characters.
const Name kNames[] = {
    {"ascii letters", "Name", true},
    {"underscore first", "_x", true},
    {"digit after a letter", "A1", true},
    {"hyphen and full stop inside", "a-b.c", true},
    {"digit first", "1A", false},
    {"hyphen first", "-a", false},
    {"full stop first", ".a", false},
    {"colon of a prefix", "a:b", false},
    {"colon first", ":a", false},
    {"namespace declaration", "xmlns", false},
    {"latin letters", "caf\xC3\xA9", true},                // U+00E9 in [#xD8-#xF6]
    {"latin capital first", "\xC3\x91" "and\xC3\xBA", true},  // U+00D1, U+00FA
    {"middle dot inside", "x\xC2\xB7y", true},             // U+00B7 is a NameChar
    {"middle dot first", "\xC2\xB7x", false},              // ... but no NameStartChar
    {"degree sign", "Temp\xC2\xB0" "C", false},            // U+00B0
    {"superscript two", "m\xC2\xB2", false},               // U+00B2
    {"multiplication sign", "a\xC3\x97" "b", false},       // U+00D7, between the letter ranges
    {"division sign", "a\xC3\xB7" "b", false},             // U+00F7
    {"no-break space", "a\xC2\xA0" "b", false},            // U+00A0
    {"combining accent inside", "e\xCC\x81", true},        // U+0301
    {"combining accent first", "\xCC\x81" "e", false},
    {"ideographs", "\xE6\x97\xA5\xE6\x9C\xAC", true},      // U+65E5 U+672C
    {"hangul syllable", "\xED\x95\x9C", true},             // U+D55C
    {"greek letters", "\xCE\xA9mega", true},               // U+03A9
    {"devanagari sign inside", "\xE0\xA4\x95\xE0\xA4\x83", true},  // U+0915 U+0903
    // Names of the fifth edition only: expat refuses the whole document.
    {"euro sign", "Preis\xE2\x82\xAC", false},             // U+20AC, no Letter
    {"undertie inside", "x\xE2\x80\xBF" "y", false},        // U+203F
    {"undertie first", "\xE2\x80\xBF" "a", false},
    {"roman numeral one", "\xE2\x85\xA0", false},          // U+2160
    {"glagolitic capital first", "\xE2\xB0\x80x", false},  // U+2C00
    {"emoji after a letter", "N\xF0\x9F\x98\x80", false},  // U+1F600
    {"beyond the BMP", "\xF0\x90\x80\x80", false},          // U+10000
    {"CJK extension A", "\xE3\x90\x80", false},            // U+3400
    {"devanagari sign first", "\xE0\xA4\x83", false},       // U+0903 may only follow
};

// Bytes that are no characters of the session's encoding are no name.
struct RawName {
  const char* charset;
  const char* label;
  std::string bytes;
  bool plain;
};
const RawName kRawNames[] = {
    {"UTF-8", "a lone Latin-1 byte", "caf\xE9", false},
    {"UTF-8", "an overlong form", "a\xC1\x81", false},
    {"UTF-8", "U+FFFE", "a\xEF\xBF\xBE", false},
    {"ASCII", "a byte above 0x7F", "caf\xE9", false},
    {"ISO-8859-1", "a C1 control", "a\x85" "b", false},
    {"ISO-8859-1", "that byte as a letter", "caf\xE9", true},
};

class XmlNameTest : public InEachSession<WriterTest> {
 protected:
  bool Plain(const std::string& name) {
    bool plain = false;
    EXPECT_EQ(CheckPlainXmlName(name.data(), static_cast<int64_t>(name.size()), pool(), &plain), kStatusOk);
    return plain;
  }
  // A document whose root "Holder" (namespace "urn:test") is named in the
  // session's characters.
  void MakeSessionDocument() {
    if (document_ != nullptr) XmlRelease(document_);
    document_ = nullptr;
    if (xml_ == nullptr) xml_ = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
    ASSERT_NE(xml_, nullptr);
    prefix_ = Session("t");
    uri_ = Session("urn:test");
    rootName_ = Session("Holder");
    XmlDocumentBlock block{};
    block.encodingId = ModuleHost()->sessionEncoding->encodingId;
    block.one = 1;
    block.prefix = prefix_.data();
    block.prefixLength = static_cast<int64_t>(prefix_.size());
    block.namespaceUri = uri_.data();
    block.namespaceUriLength = static_cast<int64_t>(uri_.size());
    block.rootName = rootName_.data();
    block.rootNameLength = static_cast<int64_t>(rootName_.size());
    block.flags = kXmlDocumentFlags;
    document_ = XmlDocumentCreate(xml_, &block, sink_);
    ASSERT_NE(document_, nullptr);
    root_ = XmlDocumentRoot(document_);
  }
  std::vector<std::string> Messages354() {
    std::vector<std::string> out;
    for (const auto& m : host().Messages())
      if (m.set == 659 && m.number == kXmlMessageNameLeftOut) out.push_back(m.args.empty() ? "" : m.args[0]);
    return out;
  }

  std::string prefix_, uri_, rootName_;
};

TEST_P(XmlNameTest, NamesAreDecidedOnTheirCharacters) {
  int decided = 0;
  for (const Name& n : kNames) {
    std::string name;
    if (!InSession(n.utf8, &name)) continue;
    SCOPED_TRACE(n.label);
    EXPECT_EQ(Plain(name), n.plain);
    ++decided;
  }
  EXPECT_GE(decided, 10);
  for (const RawName& r : kRawNames) {
    if (std::string(r.charset) != GetParam().charset) continue;
    SCOPED_TRACE(r.label);
    EXPECT_EQ(Plain(r.bytes), r.plain);
  }
  bool plain = true;
  EXPECT_EQ(CheckPlainXmlName(nullptr, 0, pool(), &plain), kStatusOk);
  EXPECT_FALSE(plain);
}

// The table's answers are the parsers' own: expat reads an attribute of
// each name the check takes and refuses the others, and libxml2 reads
// every one taken. (A prefix and "xmlns" are refused for what they mean,
// not their characters; they are left to the check above.)
using XmlNameParsersTest = WriterTest;

// Every character of the BMP, alone and after a letter, in a UTF-8
// session: taken exactly when the fifth edition's productions and libxml2's
// tables of the earlier editions' classes (Letter, Digit, CombiningChar,
// Extender) both take it there (the fuzz targets' oracle).
TEST_F(XmlNameParsersTest, EveryCharacterOfTheBmpIsDecidedByBothEditions) {
  int wrong = 0;
  for (uint32_t c = 1; c <= 0xFFFD && wrong < 10; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (c == ':') continue;  // a prefix, refused for what it means
    std::string utf8;
    if (c < 0x80) {
      utf8 = std::string(1, static_cast<char>(c));
    } else if (c < 0x800) {
      utf8 = {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      utf8 = {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    }
    const bool start = fuzz::XmlNameCharacter(c, true);
    const bool inside = fuzz::XmlNameCharacter(c, false);
    bool plain = false;
    ASSERT_EQ(CheckPlainXmlName(utf8.data(), static_cast<int64_t>(utf8.size()), pool(), &plain), kStatusOk);
    if (plain != start) ++wrong;
    EXPECT_EQ(plain, start) << std::hex << "U+" << c << " first";
    const std::string after = "A" + utf8;
    ASSERT_EQ(CheckPlainXmlName(after.data(), static_cast<int64_t>(after.size()), pool(), &plain), kStatusOk);
    if (plain != inside) ++wrong;
    EXPECT_EQ(plain, inside) << std::hex << "U+" << c << " after a letter";
  }
}

TEST_F(XmlNameParsersTest, ExpatAndLibxml2ReadExactlyTheNamesTaken) {
  std::vector<std::string> documents;
  std::vector<const Name*> rows;
  for (const Name& n : kNames) {
    if (std::string(n.utf8).find(':') != std::string::npos || std::string(n.utf8) == "xmlns") continue;
    documents.push_back(std::string("<a ") + n.utf8 + "=\"1\"/>");
    rows.push_back(&n);
  }
  const std::vector<std::string> verdicts = ExpatVerdicts(documents);
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i]->label);
    EXPECT_EQ(verdicts[i] == "read", rows[i]->plain) << verdicts[i];
    if (rows[i]->plain) {
      EXPECT_TRUE(XmlCheck(documents[i]).parsed());
    }
  }
}

// A name longer than the check keeps room for on the stack is decided the
// same way (its UTF-8 form is made in a work area, freed again).
TEST_P(XmlNameTest, LongNamesAreDecidedWhole) {
  std::string letters;
  for (int i = 0; i < 700; ++i) letters += i % 2 == 0 ? "\xC3\xA9" : "x";  // U+00E9, x
  std::string name;
  ASSERT_EQ(InSession(letters, &name), GetParam().charset != std::string("ASCII"));
  if (name.empty()) return;
  EXPECT_TRUE(Plain(name));
  EXPECT_FALSE(Plain(Session(letters + "\xC2\xB0")));
  EXPECT_FALSE(Plain(Session("1" + letters)));
}

// Through the name/value writer into a document of the host's XML
// service: every name the check takes is one the service writes, and a
// pair whose name is none costs only itself.
TEST_P(XmlNameTest, PairsWithoutAnXmlNameAreLeftOutWithAMessage) {
  std::vector<std::string> written;
  for (const Name& n : kNames) {
    std::string text;
    if (!InSession(std::string(n.utf8) + "=1 B=2", &text)) continue;
    SCOPED_TRACE(n.label);
    MakeSessionDocument();
    host().ClearMessages();
    ASSERT_EQ(WriteNameValueAttributes(text.data(), static_cast<int32_t>(text.size()), root_, sink_, pool()), 0u);
    XmlCheck x(Written());
    ASSERT_TRUE(x.parsed());
    written.push_back(Written());
    EXPECT_EQ(x.Text("/*/@B"), "2");
    if (n.plain) {
      EXPECT_EQ(x.Text(std::string("/*/@*[name()='") + n.utf8 + "']"), "1");
      EXPECT_EQ(x.Number("count(/*/@*)"), 2);
      EXPECT_TRUE(Messages354().empty());
    } else {
      EXPECT_EQ(x.Number("count(/*/@*)"), 1);
      EXPECT_EQ(Messages354(), std::vector<std::string>{Session(std::string(n.utf8) + "=1")});
    }
  }
  // Every document written is one expat reads as well.
  for (const std::string& verdict : ExpatVerdicts(written)) EXPECT_EQ(verdict, "read");
}

INSTANTIATE_TEST_SUITE_P(Sessions, XmlNameTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
