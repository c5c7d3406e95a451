// pubhtml's ResultPackageHTMLEntry as the host reaches it: PUBOBJ, PUBSVC
// and PUBHTML loaded by name and their classes registered from the
// modules' descriptors; a package's AddHTMLEntry, called late-bound, makes
// a real HTML entry object, whose members are then found by name and
// invoked with VARIANTs through pubhtml's COM proxies, the host's call
// service and the module's dispatch and method wrappers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "platform/host/call_service.h"
#include "platform/host/options.h"
#include "platform/host/stream_objects.h"
#include "src/CDOKrehci/html_entry_class.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/htmlentry/module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;

// Interface rows of the COM objects (the class's InterfaceMap order).

std::string MetaCharsetPage(const char* charset) {
  return std::string("<html><head><meta charset=\"") + charset + "\"></head><body>x</body></html>";
}

class HtmlEntryModuleTest : public HtmlModuleTest {
 protected:
  // A string property read by name.
  std::u16string String(LateBoundObject& object, size_t iface, const char16_t* name) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(object.Get(iface, name, &r), kS_OK) << Narrow(name);
    EXPECT_EQ(r.vt, VT_BSTR) << Narrow(name);
    std::u16string out = r.vt == VT_BSTR && r.bstrVal != nullptr ? std::u16string(r.bstrVal) : u"";
    VariantClear(&r);
    return out;
  }
  static std::string Narrow(const char16_t* text) { return std::string(text, text + std::char_traits<char16_t>::length(text)); }

  // A listing by name: its columns (url, encoding and, with three
  // outputs, MIME type).
  std::vector<std::vector<std::u16string>> List(LateBoundObject& object, size_t iface, const char16_t* name,
                                                int outputs, HRESULT* hr = nullptr) {
    SAFEARRAY* arrays[3] = {nullptr, nullptr, nullptr};
    std::vector<VARIANT> arguments;
    for (int i = 0; i < outputs; ++i) arguments.push_back(ArrayOutput(&arrays[i]));
    VARIANT r;
    VariantInit(&r);
    const HRESULT result = object.Invoke(iface, name, arguments, &r);
    if (hr != nullptr) *hr = result;
    else EXPECT_EQ(result, kS_OK) << Narrow(name);
    std::vector<std::vector<std::u16string>> columns;
    for (int i = 0; i < outputs; ++i) {
      columns.push_back(Column(arrays[i]));
      SafeArrayDestroy(arrays[i]);
    }
    VariantClear(&r);
    return columns;
  }
  // A new entry of `package` whose one body item is the file at `path`,
  // listed by name: its URLs and encodings.
  std::vector<std::vector<std::u16string>> ListedBody(InstanceHandle* package, const std::u16string& path,
                                                      const std::u16string& url, const std::u16string& encoding) {
    HtmlEntryArguments a;
    a.bodyName = path;
    a.bodyURL = url;
    a.encoding = encoding;
    InstanceHandle* entry = AddHtmlEntry(package, a);
    if (entry == nullptr) return {};
    LateBoundObject html(entry);
    return List(html, kFirst, u"ListBodyItems", 2);
  }
};

TEST_F(HtmlEntryModuleTest, TheModuleRegistersTheClassFromItsDescriptor) {
  ASSERT_NE(htmlClass_, nullptr);
  EXPECT_TRUE(GuidEqual(htmlClass_->classId, kResultPackageHTMLEntryClassId));
  const ClassData* cd = htmlClass_->classData;
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(cd->interfaceCount, 2u);
  EXPECT_EQ(std::string(cd->className, cd->classNameLength), "ResultPackageHTMLEntry");
  // The internal methods Init and EntryAddr have no dispatch entry.
  auto* const* dispatch =
      reinterpret_cast<void* const*>(reinterpret_cast<const uint8_t*>(cd) + kHtmlEntryLayout.dispatch());
  EXPECT_NE(dispatch[2 + he::kListBodyItems], nullptr);
  EXPECT_EQ(dispatch[2 + he::kInit], nullptr);
  EXPECT_EQ(dispatch[2 + he::kEntryAddr], nullptr);
  // The module's own InterfaceMap: both interfaces, then error info.
  const auto* map = static_cast<const InterfaceMapEntry*>(htmlClass_->interfaceMap);
  ASSERT_NE(map, nullptr);
  EXPECT_TRUE(GuidEqual(*map[0].iid, kResultPackageHTMLEntryInterface1Id));
  EXPECT_TRUE(GuidEqual(*map[1].iid, kResultPackageHTMLEntryInterface2Id));
  EXPECT_TRUE(GuidEqual(*map[2].iid, kSupportErrorInfoInterfaceId));
  EXPECT_EQ(map[3].iid, nullptr);
}

// An entry whose body is a pattern of a numbered series of pages, with a
// frame, answers every attribute, listing and companion member by name.
TEST_F(HtmlEntryModuleTest, AnEntryAddedByNameAnswersByName) {
  InstanceHandle* package = NewPackage("pages");
  ASSERT_NE(package, nullptr);
  WriteFile("site/page.htm", MetaCharsetPage("ISO-8859-1"));
  WriteFile("site/page1.htm", MetaCharsetPage("windows-1252"));
  WriteFile("site/page2.htm", MetaCharsetPage("UTF-8"));
  const std::string frame = WriteFile("site/frame.htm", MetaCharsetPage("ISO-8859-1"));
  const std::string picture = WriteFile("site/picture.htm", MetaCharsetPage("UTF-8"));
  const std::string style = WriteFile("site/style.htm", MetaCharsetPage("ISO-8859-1"));

  HtmlEntryArguments first;
  first.description = u"first";
  InstanceHandle* firstEntry = AddHtmlEntry(package, first);
  HtmlEntryArguments a;
  a.description = u"a page";
  a.bodyName = Wide((archive_ / "site" / "page*.htm").string());
  a.bodyURL = u"p*.htm";
  a.frameName = Wide(frame);
  a.frameURL = u"frame.htm";
  a.encoding = u"utf-8";
  InstanceHandle* entry = AddHtmlEntry(package, a);
  ASSERT_NE(firstEntry, nullptr);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->classObject, htmlClass_) << "the object is pubhtml's";

  LateBoundObject html(entry);
  ASSERT_EQ(html.InterfaceCount(), 3u);
  // The third is the error-info interface: no member is found on it.
  DISPID id = 0;
  EXPECT_EQ(html.Find(2, u"Description", &id), kE_NOINTERFACE);
  EXPECT_EQ(String(html, kFirst, u"Description"), u"a page");
  EXPECT_EQ(String(html, kFirst, u"FrameURL"), u"frame.htm");
  EXPECT_EQ(String(html, kSecond, u"FrameEncoding"), u"") << "nothing sniffed before a listing or an open";

  VARIANT r;
  VariantInit(&r);
  for (size_t iface : {kFirst, kSecond}) {
    ASSERT_EQ(html.Get(iface, u"Index", &r), kS_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, 1) << "the second entry of the package";
    VariantClear(&r);
  }
  ASSERT_EQ(html.Get(kFirst, u"FrameIncluded", &r), kS_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, kVariantTrue);
  VariantClear(&r);
  {
    LateBoundObject other(firstEntry);
    ASSERT_EQ(other.Get(kFirst, u"FrameIncluded", &r), kS_OK);
    EXPECT_EQ(r.boolVal, 0) << "an entry without a frame";
    VariantClear(&r);
    ASSERT_EQ(other.Get(kFirst, u"Index", &r), kS_OK);
    EXPECT_EQ(r.lVal, 0);
    VariantClear(&r);
  }

  // ResultPackage answers the owning package as an object.
  ASSERT_EQ(html.Get(kFirst, u"ResultPackage", &r), kS_OK);
  ASSERT_EQ(r.vt, VT_DISPATCH);
  EXPECT_EQ(PackageOf(r.pdispVal), package);
  Release(r.pdispVal);
  VariantInit(&r);

  // The body pattern was expanded into three pages, each sniffed.
  EXPECT_EQ(List(html, kFirst, u"ListBodyItems", 2),
            (std::vector<std::vector<std::u16string>>{{u"p.htm", u"p1.htm", u"p2.htm"},
                                                      {u"ISO-8859-1", u"windows-1252", u"UTF-8"}}));

  // Companions: a path with a URL, and one past the end of the url array
  // (no URL); AddCompanions_2 is a member of interface 2 only, and only
  // there do the companions show their MIME types.
  ASSERT_EQ(html.Invoke(kFirst, u"AddCompanions", {Integers({1, 2}), Texts({Wide(picture), Wide(style) + u"  "}),
                                                    Texts({u"picture.htm"})},
                        &r),
            kS_OK);
  EXPECT_EQ(html.Find(kFirst, u"AddCompanions_2", &id), kDISP_E_UNKNOWNNAME);
  EXPECT_EQ(html.Find(kFirst, u"ListCompanions_2", &id), kDISP_E_UNKNOWNNAME);
  ASSERT_EQ(html.Invoke(kSecond, u"AddCompanions_2",
                        {Integers({1}), Texts({Wide(picture)}), Texts({u"again.htm"}), Texts({u"text/html"})}, &r),
            kS_OK);
  EXPECT_EQ(List(html, kFirst, u"ListCompanions", 2),
            (std::vector<std::vector<std::u16string>>{{u"picture.htm", u"", u"again.htm"},
                                                      {u"UTF-8", u"ISO-8859-1", u"UTF-8"}}));
  EXPECT_EQ(List(html, kSecond, u"ListCompanions_2", 3),
            (std::vector<std::vector<std::u16string>>{{u"picture.htm", u"", u"again.htm"},
                                                      {u"UTF-8", u"ISO-8859-1", u"UTF-8"},
                                                      {u"", u"", u"text/html"}}));
  // The frame is not a body item or a companion: still not sniffed.
  EXPECT_EQ(String(html, kFirst, u"FrameEncoding"), u"");

  // A failure reaches the client: type and name of different lengths.
  EXPECT_NE(html.Invoke(kFirst, u"AddCompanions", {Integers({1, 1}), Texts({Wide(picture)}), Texts({})}, &r), kS_OK);
  EXPECT_EQ(List(html, kFirst, u"ListCompanions", 2)[0].size(), 3u) << "nothing added";

  bool dispatched = true;
  for (const auto& call : standin::ServedCalls(host())) dispatched = dispatched && call.dispatched;
  EXPECT_TRUE(dispatched) << "the module's own dispatch ran every call";
}

// An entry whose pages are EBCDIC text (encoding EBCDIC_RS25) lists the
// charset its page declares unquoted before the page's line end, NL
// (0x15), as it lists one declared before LF.
TEST_F(HtmlEntryModuleTest, AnEbcdicPageDeclaresItsCharsetBeforeItsLineEnd) {
  InstanceHandle* package = NewPackage("ebcdic pages");
  ASSERT_NE(package, nullptr);
  for (const char* end : {"\u0085", "\n"}) {
    SCOPED_TRACE(end[0] == '\n' ? "LF" : "NL");
    std::string page;
    ASSERT_TRUE(RecodeFromUtf8(std::string("<html><head><meta charset=ibm-1047") + end +
                                   "<title>t</title></head><body>x</body></html>",
                               "CP1047", &page));
    EXPECT_EQ(ListedBody(package, Wide(WriteFile(end[0] == '\n' ? "lf.htm" : "nl.htm", page)), u"page.htm",
                         u"EBCDIC_RS25"),
              (std::vector<std::vector<std::u16string>>{{u"page.htm"}, {u"ibm-1047"}}));
  }
}

// ------------------------------------------------------------ sessions

// A COM client in each session encoding the host runs. The client's texts
// (paths, URLs, encoding texts) reach the entry in the session's
// characters; every charset the entry hands back — sniffed from the page,
// or a fall-back — reads as the client's own text, while the entry keeps
// the charset for the transports in host encoding 28.
class HtmlEntrySessionTest : public InEachSession<HtmlEntryModuleTest> {
 protected:
  void SetUp() override {
    InEachSession<HtmlEntryModuleTest>::SetUp();
    package_ = NewPackage("session pages");
  }
  // The client's text of a UTF-8 text.
  static std::u16string U(const std::string& utf8) {
    std::string bytes;
    EXPECT_TRUE(Recode(utf8, "UTF-8", "UTF-16LE", &bytes)) << utf8;
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i)
      text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return text;
  }
  bool Ascii() const { return std::string(GetParam().charset) == "ASCII"; }
  // A file in a directory whose name holds a character every session but
  // ASCII has; its full path (UTF-8, as the machine names it).
  std::string PageFile(const std::string& name, const std::string& bytes) {
    return WriteFile((Ascii() ? "pages/" : "pag\xC3\xA9s/") + name, bytes);
  }
  // The session's charset attribute, the fall-back of the encoding text ASCII.
  std::string SessionCharsetName() const {
    const std::string charset = GetParam().charset;
    return charset == "UTF-8" ? "utf-8" : charset == "ISO-8859-1" ? "iso-8859-1" : charset == "ASCII" ? "us-ascii"
           : charset == "CP037" ? "ibm037" : "ibm-1047";
  }
  // The arguments of the messages 659/88 so far, as UTF-8.
  std::vector<std::string> Notes88() {
    std::vector<std::string> out;
    for (const auto& m : host().Messages()) {
      if (m.set != 659 || m.number != 88 || m.args.size() != 1) continue;
      std::string utf8;
      out.push_back(Recode(m.args[0], GetParam().charset, "UTF-8", &utf8) ? utf8 : "<undecodable>");
    }
    return out;
  }

  InstanceHandle* package_ = nullptr;
};

std::string HtmlPage(const std::string& head) {
  return "<html><head>" + head + "<title>t</title></head><body>x</body></html>";
}
std::string Declaring(const std::string& charset) {
  return HtmlPage("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" + charset + "\">");
}

// Each body page listed with the charset its HEAD declares, matched with
// the keywords its encoding text chooses, or the fall-back: an EBCDIC page
// under EBCDIC_RS25, a UTF-8 page declaring utf-8, and the fall-backs of
// EBCDIC_RS25, EBCDIC_RS15 and ASCII.
TEST_P(HtmlEntrySessionTest, ListBodyItemsHandsEveryCharsetAsTheClientsText) {
  struct Case {
    const char* label;
    const char* pageCharset;  // the iconv name the page is written in
    std::string page;         // UTF-8
    const char* encoding;     // the entry's encoding text
    std::string listed;       // "": the session's charset attribute
  };
  const Case cases[] = {
      {"EBCDIC page under EBCDIC_RS25", "CP037", Declaring("ibm-1047"), "EBCDIC_RS25", "ibm-1047"},
      {"EBCDIC page of CP1047 under EBCDIC_RS25", "CP1047", Declaring("IBM-1047"), "EBCDIC_RS25", "IBM-1047"},
      {"UTF-8 page declaring utf-8", "UTF-8", Declaring("utf-8"), "utf-8", "utf-8"},
      {"UTF-8 page, no encoding text", "UTF-8", Declaring("windows-1252"), "", "windows-1252"},
      {"Latin-1 page under ASCII", "ISO-8859-1", Declaring("ISO-8859-1"), "ASCII", "ISO-8859-1"},
      {"EBCDIC_RS25 without a declaration", "CP037", HtmlPage(""), "EBCDIC_RS25", "ebcdic1047"},
      {"EBCDIC_RS15 without a declaration", "CP037", HtmlPage(""), "EBCDIC_RS15", "open_ed-1047"},
      // The encoding text's keywords in any case, as the session's letters.
      {"ebcdic_rs25 in lower case", "CP037", HtmlPage(""), "ebcdic_rs25", "ebcdic1047"},
      {"Ebcdic_Rs15 in mixed case", "CP037", HtmlPage(""), "Ebcdic_Rs15", "open_ed-1047"},
      {"EBCDIC page under ebcdic_rs25", "CP1047", Declaring("ibm-1047"), "ebcdic_rs25", "ibm-1047"},
      {"Latin-1 page under ascii", "ISO-8859-1", Declaring("ISO-8859-1"), "ascii", "ISO-8859-1"},
      {"ASCII without a declaration", "ISO-8859-1", HtmlPage(""), "ASCII", ""},
      {"another encoding text without a declaration", "UTF-8", HtmlPage(""), "x-mac-roman", "x-mac-roman"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string bytes;
    ASSERT_TRUE(Recode(c.page, "UTF-8", c.pageCharset, &bytes));
    EXPECT_EQ(ListedBody(package_, U(PageFile("body" + std::to_string(n++) + ".htm", bytes)), u"page.htm",
                         U(c.encoding)),
              (std::vector<std::vector<std::u16string>>{{u"page.htm"},
                                                        {U(c.listed.empty() ? SessionCharsetName() : c.listed)}}));
  }
  EXPECT_TRUE(Notes88().empty()) << "a declaration equal to the encoding text is no note";
}

// The frame, contents and page, each opened with the caller's encoding:
// the getters answer the sniffed charsets as the client's texts, and the
// stream is told the file's charset and the caller's encoding in the
// session's characters.
TEST_P(HtmlEntrySessionTest, TheGettersAndTheStreamTakeTheCharsetAsSessionText) {
  HtmlEntryArguments a;
  a.bodyName = U(PageFile("body.htm", Declaring("utf-8")));
  a.bodyURL = u"body.htm";
  a.frameName = U(PageFile("frame.htm", Declaring("ISO-8859-1")));
  a.frameURL = u"frame.htm";
  a.contentsName = U(PageFile("contents.htm", Declaring("windows-1252")));
  a.contentsURL = u"contents.htm";
  std::string ebcdic;
  ASSERT_TRUE(Recode(Declaring("ibm-1047"), "UTF-8", "CP1047", &ebcdic));
  a.pageName = U(PageFile("page.htm", ebcdic));
  a.pageURL = u"page.htm";
  a.encoding = u"EBCDIC_RS25";
  InstanceHandle* entry = AddHtmlEntry(package_, a);
  ASSERT_NE(entry, nullptr);
  LateBoundObject html(entry);
  struct File {
    const char16_t* open;
    const char16_t* getter;
    const char* charset;
  };
  // Under EBCDIC_RS25 the ASCII pages declare nothing the EBCDIC keywords
  // match: they get the fall-back; the EBCDIC page its own charset.
  const File files[] = {{u"OpenFrame", u"FrameEncoding", "ebcdic1047"},
                        {u"OpenContents", u"ContentsEncoding", "ebcdic1047"},
                        {u"OpenPage", u"PageEncoding", "ibm-1047"}};
  for (const File& f : files) {
    SCOPED_TRACE(Narrow(f.open));
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(html.Invoke(kFirst, f.open, {Integer(1), testing::Text(u"x-caller")}, &r), kS_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(r.pdispVal), ctx());
    EXPECT_EQ(String(html, kSecond, f.getter), U(f.charset));
    const auto opens = standin::StreamOpens(host());
    ASSERT_FALSE(opens.empty());
    EXPECT_EQ(opens.back().fileEncoding, Session(f.charset));
    EXPECT_EQ(opens.back().callerEncoding, Session("x-caller"));
  }
}

// A declared charset other than the encoding text is noted (659/88) with
// the file's path, or with "(system-specific pathname)" when the host's
// GENERIC option says so, either one in the session's characters; the
// listing keeps the declared charset.
TEST_P(HtmlEntrySessionTest, ADifferentDeclaredCharsetIsNotedInTheSessionsCharacters) {
  const std::string path = PageFile("declared.htm", Declaring("windows-1252"));
  for (int generic : {0, 1}) {
    SCOPED_TRACE(generic);
    standin::SetOption(host(), "GENERIC", generic);
    host().ClearMessages();
    EXPECT_EQ(ListedBody(package_, U(path), u"declared.htm", u"utf-8"),
              (std::vector<std::vector<std::u16string>>{{u"declared.htm"}, {u"windows-1252"}}));
    EXPECT_EQ(Notes88(), std::vector<std::string>{generic != 0 ? "(system-specific pathname)" : path});
  }
}

// A client's texts padded with blanks reach the entry padded with the
// session's blank (0x40 in CP037 and CP1047): a companion's path, URL and
// MIME type are kept without it, so the file is found and sniffed and the
// listing shows the texts as written.
TEST_P(HtmlEntrySessionTest, CompanionTextsAreKeptWithoutTheSessionsTrailingBlanks) {
  HtmlEntryArguments a;
  a.bodyName = U(PageFile("body.htm", Declaring("utf-8")));
  a.bodyURL = u"body.htm";
  InstanceHandle* entry = AddHtmlEntry(package_, a);
  ASSERT_NE(entry, nullptr);
  LateBoundObject html(entry);
  const std::string picture = PageFile("picture.htm", Declaring("ISO-8859-1"));
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(html.Invoke(kSecond, u"AddCompanions_2",
                        {Integers({1}), Texts({U(picture) + u"   "}), Texts({u"picture.htm  "}),
                         Texts({u"text/html "})},
                        &r),
            kS_OK);
  EXPECT_EQ(List(html, kSecond, u"ListCompanions_2", 3),
            (std::vector<std::vector<std::u16string>>{{u"picture.htm"}, {u"ISO-8859-1"}, {u"text/html"}}));
}

// A body name pattern, in the session's characters, expands into the
// numbered series of pages in its directory: its `*` and the digits before
// it are read in the session's characters, and the names and URLs made
// for the series hold the session's digits. A URL pattern starting with
// its `*`, or a name whose `*` follows a lone digit, is refused.
TEST_P(HtmlEntrySessionTest, ABodyPatternExpandsInTheSessionsCharacters) {
  for (const char* page : {"page.htm", "page1.htm", "page2.htm", "page3.htm", "1.htm"})
    PageFile(page, Declaring("utf-8"));
  const std::string some = PageFile("other.htm", Declaring("utf-8"));
  const std::string dir = some.substr(0, some.size() - std::string("other.htm").size());
  struct Case {
    const char* bodyName;
    const char16_t* bodyURL;
    std::vector<std::u16string> urls;  // empty: refused
  };
  const Case cases[] = {
      {"page*.htm", u"p*.htm", {u"p.htm", u"p1.htm", u"p2.htm", u"p3.htm"}},
      {"page1*.htm", u"p1*.htm", {u"p1.htm", u"p2.htm", u"p3.htm"}},
      {"page2*.htm", u"pages/p02*.htm", {u"pages/p02.htm", u"pages/p3.htm"}},
      {"page*.htm", u"*p.htm", {}},
      {"1*.htm", u"p*.htm", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bodyName) + " " + Narrow(c.bodyURL));
    HtmlEntryArguments a;
    a.bodyName = U(dir + c.bodyName);
    a.bodyURL = c.bodyURL;
    if (c.urls.empty()) {
      void* refused = nullptr;
      EXPECT_NE(TryAddHtmlEntry(package_, a, &refused), kS_OK);
      EXPECT_EQ(refused, nullptr);
      continue;
    }
    InstanceHandle* entry = AddHtmlEntry(package_, a);
    ASSERT_NE(entry, nullptr);
    LateBoundObject html(entry);
    EXPECT_EQ(List(html, kFirst, u"ListBodyItems", 2)[0], c.urls);
  }
}

// A series ends at the first number without a file of exactly the name the
// pattern makes in the session's characters: beside the missing page a
// directory of its name, a file of its name in capitals (ASCII or not) and
// one with a trailing blank are no pages, and the pages after the gap are
// not in the series.
TEST_P(HtmlEntrySessionTest, ASeriesEndsAtTheFirstPageWithoutAFileOfExactlyItsName) {
  const std::string name = Ascii() ? "seite" : "seit\xC3\xA9";      // seité
  const std::string capitals = Ascii() ? "SEITE" : "SEIT\xC3\x89";  // SEITÉ
  for (const std::string& page : {name + ".htm", name + "1.htm", name + "2.htm", capitals + "3.htm",
                                  name + "3.htm ", name + "4.htm"})
    PageFile(page, Declaring("utf-8"));
  const std::string some = PageFile("other.htm", Declaring("utf-8"));
  const std::string dir = some.substr(0, some.size() - std::string("other.htm").size());
  std::filesystem::create_directories(dir + name + "3.htm");
  HtmlEntryArguments a;
  a.bodyName = U(dir + name + "*.htm");
  a.bodyURL = u"s*.htm";
  InstanceHandle* entry = AddHtmlEntry(package_, a);
  ASSERT_NE(entry, nullptr);
  LateBoundObject html(entry);
  EXPECT_EQ(List(html, kFirst, u"ListBodyItems", 2)[0], (std::vector<std::u16string>{u"s.htm", u"s1.htm", u"s2.htm"}));
}

// A companion directory (GPATH) named by a path in the session's
// characters gives one companion per file; GPATH_URL, in the session's
// characters, is the prefix of their URLs joined with the session's slash,
// and NONE in any case stands for no prefix.
TEST_P(HtmlEntrySessionTest, CompanionUrlsFollowGpathUrlInTheSessionsCharacters) {
  PageFile("dir/f0.gif", "x");
  const std::string one = PageFile("dir/f1.gif", "x");
  const std::string dir = one.substr(0, one.size() - std::string("/f1.gif").size());
  const std::string body = PageFile("body.htm", Declaring("utf-8"));
  struct Case {
    const char* gpathUrl;
    std::vector<std::u16string> urls;
  };
  const Case cases[] = {
      {"NONE", {u"f0.gif", u"f1.gif"}},
      {"none", {u"f0.gif", u"f1.gif"}},
      {"u", {u"u/f0.gif", u"u/f1.gif"}},
      {"u/", {u"u/f0.gif", u"u/f1.gif"}},
      {"NONE/", {u"NONE/f0.gif", u"NONE/f1.gif"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gpathUrl);
    ValueArray* properties = Strings({{Session("GPATH"), Session(dir)}, {Session("GPATH_URL"), Session(c.gpathUrl)}});
    void* entryObject = nullptr;
    EXPECT_EQ(Call(package_, result_package_methods::kAddHTMLEntry_2, Session("html").c_str(),
                   static_cast<const char*>(nullptr), properties, int64_t{1}, Session(body).c_str(),
                   Session("body.htm").c_str(), int64_t{1}, static_cast<const char*>(nullptr),
                   static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                   static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                   static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), &entryObject),
              0u);
    DestroyArray(properties);
    ASSERT_NE(entryObject, nullptr);
    Hold(entryObject);
    LateBoundObject html(PackageOf(entryObject));
    auto urls = List(html, kFirst, u"ListCompanions", 2)[0];
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, c.urls);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, HtmlEntrySessionTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
