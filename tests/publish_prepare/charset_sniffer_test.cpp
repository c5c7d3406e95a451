// Charset sniffing of files through the host's file and encoding services.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/options.h"
#include "publish/charset_sniffer.h"
#include "publish/entry_release.h"
#include "publish/event_record.h"
#include "tests/publish_prepare/sniff_fixture.h"
#include "tests/support/session_text.h"

namespace zor {
namespace {

struct Sniffed {
  StatusCode status = 0;
  std::string charset;
  int32_t offset = -1;
};

class CharsetSnifferTest : public testing::SniffFixture {
 protected:
  // Sniffs a file with the encoding text through a DISK reference.
  Sniffed Sniff(const std::string& path, const std::string& encoding) {
    char ref[9] = "        ";
    EXPECT_EQ(kqFileNameAssign(ref, nullptr, kEngineDisk, path.data(), static_cast<int64_t>(path.size()), 0), 0u);
    char* charset = nullptr;
    int32_t length = 0;
    int32_t fourth = -1;
    Sniffed got;
    got.status = CharsetSniffer(pool(), ref, encoding.data(), static_cast<int32_t>(encoding.size()), &charset,
                                &length, &got.offset, &fourth);
    EXPECT_EQ(fourth, 0);
    if (charset != nullptr) got.charset.assign(charset, static_cast<size_t>(length));
    if (charset != nullptr) HostFree(pool(), charset, length);
    kqFileNameDeassign(ref, nullptr);
    return got;
  }
  std::vector<standin::HostMessage> Notes88() { return Messages659(88); }
};

const char kDeclared[] =
    "<html><HEAD><title>x</title><META http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">";

TEST_F(CharsetSnifferTest, DeclaredValueAndEachFallBack) {
  standin::SetSessionCharset(host(), "ISO-8859-1");
  std::string declared = Write("declared.htm", kDeclared);
  std::string bare = Write("bare.htm", "<html><head></head><body>charset=x</body>");
  const auto offset = static_cast<int32_t>(std::string(kDeclared).find("ISO"));
  struct Case {
    const char* file;
    const char* encoding;
    const char* charset;
    int32_t offset;
  };
  const std::vector<Case> cases = {
      {"declared", "", "ISO-8859-1", offset},
      {"declared", "ascii", "ISO-8859-1", offset},
      {"bare", "", "iso-8859-1", 0},            // the session's charset by id
      {"bare", "ascii", "iso-8859-1", 0},       // the session description's charset
      {"bare", "EBCDIC_RS25", "ebcdic1047", 0},
      {"bare", "EBCDIC_RS15", "open_ed-1047", 0},
      {"bare", "windows-1252", "windows-1252", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.encoding);
    Sniffed got = Sniff(std::string(c.file) == "bare" ? bare : declared, c.encoding);
    EXPECT_EQ(got.status, kStatusOk);
    EXPECT_EQ(got.charset, c.charset);
    EXPECT_EQ(got.offset, c.offset);
  }
  EXPECT_TRUE(Notes88().empty());
  // Without a session description name, or without a charset attribute,
  // the session's encoding key itself.
  standin::SetSessionEncodingNamed(host(), false);
  standin::SetEncodingCharsetAttribute(host(), kEncodingLatin1, "");
  EXPECT_EQ(Sniff(bare, "ASCII").charset, "LATIN1");
}

TEST_F(CharsetSnifferTest, Ebcdic1047FileUnderRs25) {
  const std::string text = "<html><head><meta charset=\"utf-8\"></head>";
  std::string ebcdic(text.size(), '\0');
  iconv_t cd = iconv_open("CP1047", "ISO-8859-1");
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* out = ebcdic.data();
  size_t outLeft = ebcdic.size();
  ASSERT_NE(iconv(cd, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1));
  iconv_close(cd);
  Sniffed got = Sniff(Write("e.htm", ebcdic), "EBCDIC_RS25");
  EXPECT_EQ(got.status, kStatusOk);
  EXPECT_EQ(got.charset, "utf-8");
  EXPECT_EQ(got.offset, 27);
  // Without a META, the RS25 fall-back.
  EXPECT_EQ(Sniff(Write("f.htm", std::string(4, '\x4C')), "EBCDIC_RS25").charset, "ebcdic1047");
}

// EBCDIC text files end their lines with NL (0x15): an unquoted value
// ends there under either EBCDIC keyword set, as LF (0x25) ends it.
TEST_F(CharsetSnifferTest, UnquotedValueEndsAtTheEbcdicLineEnd) {
  for (const char* end : {"\u0085", "\n"}) {
    const std::string text = std::string("<html><head><meta charset=ibm-1047") + end + "<title>t</title></head>";
    std::string page;
    ASSERT_TRUE(testing::RecodeFromUtf8(text, "CP1047", &page));
    const std::string path = Write("nl.htm", page);
    for (const char* encoding : {"EBCDIC_RS25", "EBCDIC_RS15"}) {
      SCOPED_TRACE(std::string(encoding) + (end[0] == '\n' ? " LF" : " NL"));
      Sniffed got = Sniff(path, encoding);
      EXPECT_EQ(got.status, kStatusOk);
      EXPECT_EQ(got.charset, "ibm-1047");
      EXPECT_EQ(got.offset, 26);
    }
  }
}

TEST_F(CharsetSnifferTest, ValueOverTwoBuffersIsJoinedOverThreeGivenUp) {
  const std::string text = "<head><meta charset=\"windows-1252\"></head>";
  std::string path = Write("two.htm", text);
  standin::SetFileRecordLength(host(), path, 25);  // the value starts at 21
  EXPECT_EQ(Sniff(path, "").charset, "windows-1252");
  standin::SetFileRecordLength(host(), path, 23);  // 21-22, 23-45: two pieces
  EXPECT_EQ(Sniff(path, "").charset, "windows-1252");
  standin::SetFileRecordLength(host(), path, 5);  // three pieces: the session's charset
  Sniffed got = Sniff(path, "");
  EXPECT_EQ(got.charset, "utf-8");
  EXPECT_EQ(got.offset, 21);
}

TEST_F(CharsetSnifferTest, DifferentDeclaredCharsetIsNoted) {
  std::string path = Write("d.htm", "<head><meta charset=\"iso-8859-1\"></head>");
  Sniffed got = Sniff(path, "UTF-8");
  EXPECT_EQ(got.charset, "iso-8859-1");
  ASSERT_EQ(Notes88().size(), 1u);
  EXPECT_TRUE(Mentions(Notes88()[0], path));
  // A declared value equal to the encoding text (blanks and case aside) is not.
  host().ClearMessages();
  EXPECT_EQ(Sniff(Write("e.htm", "<head><meta charset='Utf-8  '></head>"), "UTF-8").charset, "Utf-8  ");
  EXPECT_TRUE(Notes88().empty());
  // An empty declared value: noted, then the encoding text.
  got = Sniff(Write("f.htm", "<head><meta charset=\"\"></head>"), "UTF-8");
  EXPECT_EQ(got.charset, "UTF-8");
  EXPECT_EQ(Notes88().size(), 1u);
  // GENERIC set: the system-specific name.
  host().ClearMessages();
  standin::SetOption(host(), "GENERIC", 1);
  Sniff(path, "UTF-8");
  ASSERT_EQ(Notes88().size(), 1u);
  EXPECT_TRUE(Mentions(Notes88()[0], "(system-specific pathname)"));
  // A note from the option lookup keeps the value; a failure ends the sniff.
  standin::SetOption(host(), "GENERIC", 0, 0x00149999u);
  got = Sniff(path, "UTF-8");
  EXPECT_EQ(got.status, kStatusOk);
  EXPECT_EQ(got.charset, "iso-8859-1");
  standin::SetOption(host(), "GENERIC", 0, 0x80149999u);
  got = Sniff(path, "UTF-8");
  EXPECT_EQ(got.status, 0x80149999u);
  EXPECT_EQ(got.charset, "");
  EXPECT_EQ(standin::OpenFiles(host()), 0);
}

TEST_F(CharsetSnifferTest, FailuresAreReturnedAndLeaveNothingOpen) {
  std::string path = Write("d.htm", "<head><meta charset=\"iso-8859-1\"></head>");
  counting().SetFailure([](int64_t size, uint32_t) { return size == 10; });
  EXPECT_EQ(Sniff(path, "").status, kStatusNoWorkArea);
  standin::SetFileRecordLength(host(), path, 25);
  counting().SetFailure([](int64_t size, uint32_t) { return size == 4; });  // the carried piece
  EXPECT_EQ(Sniff(path, "").status, kStatusNoWorkArea);
  counting().SetFailure(nullptr);
  for (const char* op : {"kqFileOpen", "kqFileInfo", "read"}) {
    SCOPED_TRACE(op);
    standin::SetFileServiceFailure(host(), op, 0x80FF0A01u);
    EXPECT_EQ(Sniff(path, "").status, 0x80FF0A01u);
    standin::SetFileServiceFailure(host(), op, 0);
  }
  standin::SetEncodingServiceFailure(host(), "kqEncodingOpen", 0x80FF0A02u);
  EXPECT_EQ(Sniff(path, "ASCII").status, 0x80FF0A02u);
  EXPECT_EQ(standin::OpenFiles(host()), 0);
}

TEST_F(CharsetSnifferTest, EntryFilesInOrderFirstFailureStopsAndOldTextsAreReplaced) {
  testing::EntryBuilder b(pool());
  auto* e = b.Make<HtmlEntry>(kEntryHtml);
  e->bodyItems = b.Array<HtmlFileRef>({b.FileRef(Write("b1.htm", "<head><meta charset=a>")), nullptr,
                                       b.FileRef(Write("b2.htm", "<head><meta charset=b>"))});
  e->bodyCount = 3;
  b.SetText(&e->contents.name, &e->contents.nameLength, Write("c.htm", "<head><meta charset=c>"));
  e->contents.nameKind = kNameKindPath;
  standin::AssignFileRef(host(), "FRAMEREF", Write("f.htm", "<head><meta charset=f>"));
  b.SetText(&e->frame.name, &e->frame.nameLength, "frameref");
  e->frame.nameKind = kNameKindFileRef;
  b.SetText(&e->page.name, &e->page.nameLength, Write("p.htm", "<head><meta charset=p>"));
  e->page.nameKind = kNameKindPath;
  e->companions = b.Array<HtmlFileItem>({b.FileItem(Write("x.htm", "<head><meta charset=x>"))});
  e->companionCount = 1;
  // An earlier sniff's text is freed when replaced.
  b.SetText(&e->page.charset, &e->page.charsetLength, "old");

  ASSERT_EQ(SniffHtmlEntryCharsets(pool(), e), kStatusOk);
  std::vector<std::string> order;
  for (const std::string& line : standin::FileServiceLog(host()))
    if (line.rfind("kqFileNameAssign DISK", 0) == 0) order.push_back(line.substr(line.find_last_of('/') + 1));
  EXPECT_EQ(order, (std::vector<std::string>{"b1.htm", "b2.htm", "c.htm", "p.htm", "x.htm"}));
  auto text = [](const HtmlFileRef& f) { return std::string(f.charset, static_cast<size_t>(f.charsetLength)); };
  EXPECT_EQ(text(*e->bodyItems[0]) + text(*e->bodyItems[2]) + text(e->contents) + text(e->frame) + text(e->page) +
                text(e->companions[0]->file),
            "abcfpx");
  EXPECT_EQ(e->frame.charsetOffset, 20);
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"FRAMEREF"});

  // A failure on the frame leaves the page and the companions unsniffed.
  standin::SetFileServiceFailureAt(host(), "kqFileOpen", standin::FileServiceCalls(host(), "kqFileOpen") + 4,
                                   0x80FF0A03u);
  EXPECT_EQ(SniffHtmlEntryCharsets(pool(), e), 0x80FF0A03u);
  EXPECT_EQ(e->frame.charset, nullptr);
  EXPECT_EQ(text(e->page), "p");
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"FRAMEREF"});
  kqFileNameDeassign("FRAMEREF", nullptr);
  EntryRecordRelease(pool(), nullptr, reinterpret_cast<EntryRecord*>(e));
}

// A reference name longer than a reference is refused, not cut: cut to 8
// bytes it would name another assigned reference, whose file would be
// sniffed in its place. Trailing blanks do not count.
TEST_F(CharsetSnifferTest, ReferenceNamesLongerThanAReferenceAreRefused) {
  standin::AssignFileRef(host(), "FRAMEREF", Write("f.htm", "<head><meta charset=f>"));
  struct Case {
    const char* name;
    StatusCode status;
    const char* charset;
  };
  for (const Case& c : {Case{"FRAMEREF.OTHER", kStatusReferenceTooLong, ""}, Case{"FRAMEREF9", kStatusReferenceTooLong, ""},
                        Case{"FRAMEREF   ", kStatusOk, "f"}}) {
    SCOPED_TRACE(c.name);
    testing::EntryBuilder b(pool());
    auto* e = b.Make<HtmlEntry>(kEntryHtml);
    b.SetText(&e->frame.name, &e->frame.nameLength, c.name);
    e->frame.nameKind = kNameKindFileRef;
    EXPECT_EQ(SniffHtmlEntryCharsets(pool(), e), c.status);
    EXPECT_EQ(std::string(e->frame.charset != nullptr ? e->frame.charset : "",
                          static_cast<size_t>(e->frame.charset != nullptr ? e->frame.charsetLength : 0)),
              c.charset);
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    EntryRecordRelease(pool(), nullptr, reinterpret_cast<EntryRecord*>(e));
  }
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"FRAMEREF"});
  kqFileNameDeassign("FRAMEREF", nullptr);
}

}  // namespace
}  // namespace zor
