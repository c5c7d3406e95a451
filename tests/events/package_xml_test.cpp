// The package description: the Package element with its attributes, one
// Entry per entry with the child its type asks for, nested packages, the
// packageUrl, and how the writing ends when something fails.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/extensions.h"
#include "platform/host/files.h"
#include "publish/event_record.h"
#include "tests/events/writer_fixture.h"

namespace zor::testing {
namespace {

class PackageXmlTest : public WriterTest {
 protected:
  void SetUp() override {
    WriterTest::SetUp();
    // The fixture's package starts empty, and its destination node carries the channel "Sales".
    package_ = arena_.Package();
    node_.text = arena_.Text("Sales", &node_.length);
  }

  StatusCode Write(bool withNode = true) {
    MakeDocument();
    return WritePackageXml(document_, root_, nullptr, sink_, package_, withNode ? &node_ : nullptr, false, &call_,
                           pool());
  }

  void SetMember(LibraryMemberEntry* e, const std::string& member) {
    std::memcpy(e->member, member.data(), std::min<size_t>(member.size(), sizeof e->member));
    e->memberLength = static_cast<uint16_t>(member.size());
  }

  PackageRecord* package_ = nullptr;
  EventDestinationNode node_{};
  PublishCall call_{};
};

TEST_F(PackageXmlTest, TopLevelPackageCarriesItsAttributesInOrder) {
  package_->description = arena_.Text("Quarter", &package_->descriptionLength);
  package_->abstractText = arena_.Text("Figures", &package_->abstractLength);
  ASSERT_EQ(Write(), 0u);
  XmlCheck x(Written());
  ASSERT_TRUE(x.parsed());
  EXPECT_EQ(x.Number("count(/*/p:Package)"), 1);
  EXPECT_EQ(x.Text("name(/*/p:Package)"), "zor-publish:Package");
  // Attributes come in a fixed order: version, description, abstract, channel.
  EXPECT_EQ(x.AttributeNames("/*/p:Package"), "version description abstract channel");
  EXPECT_EQ(x.Text("/*/p:Package/@p:version"), "1.0");
  EXPECT_EQ(x.Text("/*/p:Package/@p:description"), "Quarter");
  EXPECT_EQ(x.Text("/*/p:Package/@p:abstract"), "Figures");
  EXPECT_EQ(x.Text("/*/p:Package/@p:channel"), "Sales");
  EXPECT_EQ(x.Number("count(/*/p:Package/p:Entries)"), 1);
  // The Entries element is written even when the package has no entries.
  EXPECT_EQ(x.Number("count(/*/p:Package/p:Entries/*)"), 0);
}

TEST_F(PackageXmlTest, NameValueTextBecomesAttributesWithoutNamespace) {
  standin::SetSessionCharset(host(), "ISO-8859-1");
  // Four pairs: A=1, a list B=(x y) written as "x,y", an empty quoted Empty that is still written,
  // and a Latin-1 é that arrives as UTF-8.
  package_->nameValue = arena_.Text("A=1 B=(x y) Empty='' C=caf\xE9", &package_->nameValueLength);
  ASSERT_EQ(Write(false), 0u);
  XmlCheck x(Written());
  ASSERT_TRUE(x.parsed());
  EXPECT_EQ(x.Text("/*/p:Package/@A"), "1");
  EXPECT_EQ(x.Text("/*/p:Package/@B"), "x,y");
  EXPECT_EQ(x.Number("count(/*/p:Package/@Empty)"), 1);
  EXPECT_EQ(x.Text("/*/p:Package/@Empty"), "");
  EXPECT_EQ(x.Text("/*/p:Package/@C"), "caf\xC3\xA9");  // Latin-1 arrives as UTF-8
  EXPECT_EQ(x.Text("/*/p:Package/@p:channel"), "");    // no destination: an empty channel
  // The name/value attributes follow the package's own.
  EXPECT_EQ(x.AttributeNames("/*/p:Package").substr(0, 16), "version channel ");
}

TEST_F(PackageXmlTest, EveryEntryTypeGetsItsElement) {
  const std::string text = File("report.txt");
  const std::string bin = File("data.bin");
  const std::string csv = File("class.csv");
  const std::string body = File("body.html");
  const std::string frame = File("frame.html");
  const std::string page = File("page.html");
  const std::string view = File("view.txt");
  AssignRef("BODYREF", body);
  AssignRef("CSVTMP1", csv);

  // Entries are written in the order they are added here. The expected table numbers them 1 to 19,
  // including the unloaded nested package, the DMDB entry and the unknown type.
  auto* nested = arena_.Entry<NestedPackageEntry>(package_, kEntryNestedPackage);
  nested->package = arena_.Package();
  nested->package->description = arena_.Text("Inner", &nested->package->descriptionLength);
  nested->package->nameValue = arena_.Text("K=v", &nested->package->nameValueLength);
  auto* innerRef = arena_.Entry<ReferenceEntry>(nested->package, kEntryReference);
  // Reference type 9 is written as "url" (the nested entry and entry 14).
  innerRef->referenceType = 9;
  innerRef->reference = arena_.Text("http://inner/", &innerRef->referenceLength);
  // An entry with no record keeps its type attribute "nestedpackage" but gets no child (entry 2).
  arena_.Entry(package_, kEntryNestedPackage);  // never loaded: no record

  auto* html = arena_.Entry<HtmlEntry>(package_, kEntryHtml);
  html->bodyCount = 3;
  html->bodyItems = arena_.Array<HtmlFileRef>({arena_.FileRef("BODYREF", kNameKindFileRef, "http://b/"),
                                               arena_.FileRef("other1", kNameKindPath),
                                               arena_.FileRef("other2", kNameKindPath)});
  arena_.SetFile(&html->frame, frame, kNameKindPath);
  arena_.SetFile(&html->page, page, kNameKindPath, "http://p/");
  auto* bodyless = arena_.Entry<HtmlEntry>(package_, kEntryHtml);
  bodyless->bodyCount = 1;  // a count without items describes no body
  arena_.SetFile(&bodyless->contents, frame, kNameKindPath);

  // The dataset entry is reached through the same LibraryMemberEntry layout as the member entries,
  // and gets a Dataset element named CLASS.
  SetMember(reinterpret_cast<LibraryMemberEntry*>(arena_.Entry(package_, kEntryDataSet)), "CLASS");
  auto* textFile = arena_.Entry<FileEntry>(package_, kEntryTextFile);
  textFile->fileName = arena_.Text(text, &textFile->fileNameLength);
  textFile->nameKind = kNameKindPath;
  textFile->head.mimeType = arena_.Text("text/plain", &textFile->head.mimeTypeLength);
  textFile->head.description = arena_.Text("Notes", &textFile->head.descriptionLength);
  textFile->head.nameValue = arena_.Text("Lang=en", &textFile->head.nameValueLength);
  auto* binFile = arena_.Entry<FileEntry>(package_, kEntryBinaryFile);
  binFile->fileName = arena_.Text(bin, &binFile->fileNameLength);
  binFile->nameKind = kNameKindPath;
  // A CSV conversion's file is described by its entry's name, not by its
  // temporary file (which the publish deletes).
  auto* csvFile = arena_.Entry<FileEntry>(package_, kEntryBinaryFile);
  csvFile->fileName = arena_.Text("CLASS.csv", &csvFile->fileNameLength);
  csvFile->nameKind = kNameKindTempFileRef;
  // The temporary reference is stored padded with a blank to its eight bytes.
  std::memcpy(csvFile->tempFileRef, "CSVTMP1 ", 8);
  csvFile->head.mimeType = arena_.Text("text/csv", &csvFile->head.mimeTypeLength);

  SetMember(arena_.Entry<LibraryMemberEntry>(package_, kEntryMddb), "CUBE");
  // The DMDB entry is expected as entry 10: an Entry with no attributes and no child.
  SetMember(arena_.Entry<LibraryMemberEntry>(package_, kEntryDmdb), "DM");
  auto* fdb = arena_.Entry<LibraryMemberEntry>(package_, kEntryFdb);
  SetMember(fdb, "FORM");
  fdb->head.nameValue = arena_.Text("Skip=me", &fdb->head.nameValueLength);
  // The member field holds 32 bytes whatever the length says.
  SetMember(arena_.Entry<LibraryMemberEntry>(package_, kEntryView), std::string(32, 'V') + "overflow");
  // Types 1, 9 and 6 are expected as "html", "url" and "url" (entries 13 to 15).
  const uint32_t referenceTypes[] = {1, 9, 6};
  for (uint32_t type : referenceTypes) {
    auto* r = arena_.Entry<ReferenceEntry>(package_, kEntryReference);
    r->referenceType = type;
    r->reference = arena_.Text("ref" + std::to_string(type), &r->referenceLength);
  }
  SetMember(arena_.Entry<LibraryMemberEntry>(package_, kEntryCatalog), "CAT");
  const uint32_t viewerTypes[] = {1, 2};
  // Viewer types 1 and 2 are expected as "html" and "text" (entries 17 and 18).
  for (uint32_t type : viewerTypes) {
    auto* v = arena_.Entry<ViewerEntry>(package_, kEntryViewer);
    v->fileName = arena_.Text(view, &v->fileNameLength);
    v->nameKind = kNameKindPath;
    v->viewerType = type;
  }
  // Type 13 is expected as entry 19, an Entry with neither attributes nor children.
  arena_.Entry(package_, 13);  // a type this writer does not know

  ASSERT_EQ(Write(), 0u);
  XmlCheck x(Written());
  ASSERT_TRUE(x.parsed());
  auto entry = [](int n) { return "/*/p:Package/p:Entries/p:Entry[" + std::to_string(n) + "]"; };
  // 19 entries: every entry added, the unloaded nested package, the DMDB entry and the unknown
  // type included.
  EXPECT_EQ(x.Number("count(/*/p:Package/p:Entries/p:Entry)"), 19);

  struct Expect {
    int entry;
    const char* type;   // "" for an Entry without attributes
    const char* child;  // XPath of the child below the Entry, "" for none
    std::vector<std::pair<std::string, std::string>> attributes;  // of the child, in order
  };
  const std::vector<Expect> expected = {
      {1, "nestedpackage", "p:Package", {{"version", "1.0"}, {"description", "Inner"}, {"K", "v"}}},
      {2, "nestedpackage", "", {}},
      {3, "html", "p:HTML[1]", {{"type", "body"}, {"name", body}, {"url", "http://b/"}}},
      {3, "html", "p:HTML[2]", {{"type", "frame"}, {"name", frame}}},
      {3, "html", "p:HTML[3]", {{"type", "page"}, {"name", page}, {"url", "http://p/"}}},
      {4, "html", "p:HTML", {{"type", "contents"}, {"name", frame}}},
      {5, "dataset", "p:Dataset", {{"name", "CLASS"}}},
      {6, "file", "p:File", {{"type", "text"}, {"name", text}, {"mimetype", "text/plain"}}},
      {7, "file", "p:File", {{"type", "binary"}, {"name", bin}}},
      {8, "file", "p:File", {{"type", "binary"}, {"name", "CLASS.csv"}, {"mimetype", "text/csv"}}},
      {9, "mddb", "p:MDDB", {{"name", "CUBE"}}},
      {10, "", "", {}},
      {11, "fdb", "p:FDB", {{"name", "FORM"}}},
      {12, "sqlview", "p:SQLView", {{"name", std::string(32, 'V')}}},
      {13, "reference", "p:Reference", {{"type", "html"}, {"reference", "ref1"}}},
      {14, "reference", "p:Reference", {{"type", "url"}, {"reference", "ref9"}}},
      {15, "reference", "p:Reference", {{"type", "url"}, {"reference", "ref6"}}},
      {16, "catalog", "p:Catalog", {{"name", "CAT"}}},
      {17, "viewer", "p:Viewer", {{"type", "html"}, {"name", view}}},
      {18, "viewer", "p:Viewer", {{"type", "text"}, {"name", view}}},
      {19, "", "", {}},
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.entry);
    const std::string at = entry(e.entry);
    EXPECT_EQ(x.Text(at + "/@p:type"), e.type);
    // An untyped entry must have no attribute and no child node of any kind.
    if (*e.type == '\0') {
      EXPECT_EQ(x.Number("count(" + at + "/@*|" + at + "/node())"), 0);
      continue;
    }
    // A typed entry with no child expected, such as the unloaded nested package, must have no
    // element below it.
    if (*e.child == '\0') {
      EXPECT_EQ(x.Number("count(" + at + "/*)"), 0);
      continue;
    }
    const std::string child = at + "/" + e.child;
    ASSERT_EQ(x.Number("count(" + child + ")"), 1);
    std::string names;
    for (const auto& [name, value] : e.attributes) {
      names += (names.empty() ? "" : " ") + name;
      // K comes from the nested package's name/value text, which is written without a namespace;
      // every other attribute is prefixed.
      const std::string attribute = name == "K" ? "@K" : "@p:" + name;
      EXPECT_EQ(x.Text(child + "/" + attribute), value) << name;
    }
    // The names are compared as one string, so the attributes' order is checked too.
    EXPECT_EQ(x.AttributeNames(child), names);
  }
  EXPECT_EQ(x.Number("count(" + entry(3) + "/p:HTML)"), 3);  // one body of three
  EXPECT_EQ(x.AttributeNames(entry(6)), "type description Lang");
  EXPECT_EQ(x.Text(entry(6) + "/@p:description"), "Notes");
  EXPECT_EQ(x.AttributeNames(entry(11)), "type");  // FDB: no name/value attributes
  // The nested package is an ordinary element: no channel, packageUrl or
  // transport, and its own entries inside it.
  EXPECT_EQ(x.Number("count(" + entry(1) + "/p:Package/p:Entries/p:Entry)"), 1);
  EXPECT_EQ(x.Text(entry(1) + "/p:Package/p:Entries/p:Entry/p:Reference/@p:reference"), "http://inner/");
}

TEST_F(PackageXmlTest, PackageUrlAndTransport) {
  standin::SetSessionCharset(host(), "ISO-8859-1");
  struct Case {
    const char* name;
    std::string url;
    int32_t asItStands;
    std::string path;
    int32_t archive, webdav;
    const char* packageUrl;  // null: no attribute
    const char* transport;   // null: no attribute
  };
  // A URL goes out unchanged when it is a URI or is marked to go as it stands. A file path becomes
  // a file URI, with é first turned into UTF-8 and then percent-encoded as %C3%A9. With both copy
  // flags set, "webdav" is written. packagePath is used only when there is no URL.
  const Case cases[] = {
      {"a URL as it stands", "http://host/pkg", 0, "/ignored", 1, 0, "http://host/pkg", "archive"},
      {"a file path with a blank and a Latin-1 letter", "/data/my pkg/caf\xE9.zip", 0, "", 0, 1,
       "file://localhost/data/my%20pkg/caf%C3%A9.zip", "webdav"},
      {"marked to go as it stands", "not a uri", 1, "", 1, 1, "not a uri", "webdav"},
      {"the package path", "", 0, "/archive/pkg1", 0, 0, "/archive/pkg1", nullptr},
      {"nothing known", "", 0, "", 0, 0, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // call_ is reset so that no earlier case's URL, path or flags carry over.
    call_ = PublishCall{};
    if (!c.url.empty()) call_.packageUrl = arena_.Text(c.url, &call_.packageUrlLength);
    if (!c.path.empty()) call_.packagePath = arena_.Text(c.path, &call_.packagePathLength);
    call_.urlAsItStands = c.asItStands;
    call_.archiveCopy = c.archive;
    call_.webdavCopy = c.webdav;
    ASSERT_EQ(Write(), 0u);
    XmlCheck x(Written());
    ASSERT_TRUE(x.parsed());
    EXPECT_EQ(x.Number("count(/*/p:Package/@p:packageUrl)"), c.packageUrl != nullptr ? 1 : 0);
    if (c.packageUrl != nullptr) {
      EXPECT_EQ(x.Text("/*/p:Package/@p:packageUrl"), c.packageUrl);
    }
    EXPECT_EQ(x.Number("count(/*/p:Package/@p:transport)"), c.transport != nullptr ? 1 : 0);
    if (c.transport != nullptr) {
      EXPECT_EQ(x.Text("/*/p:Package/@p:transport"), c.transport);
    }
    EXPECT_EQ(x.AttributeNames("/*/p:Package"),
              std::string("version channel") + (c.packageUrl ? " packageUrl" : "") + (c.transport ? " transport" : ""));
  }
  // This is checked after all five cases, so the writes leave no URI-service objects open.
  EXPECT_EQ(standin::OpenExtensionObjects(host()), 2);  // the document and its service only
}

TEST_F(PackageXmlTest, FileUriThatCannotBeBuiltIsLeftOutWithMessages) {
  // A plain path needs a built file URI, and building it is made to fail here.
  call_.packageUrl = arena_.Text("/data/pkg", &call_.packageUrlLength);
  standin::FailExtensionOperation(host(), "UriBuild");
  host().ClearMessages();
  ASSERT_EQ(Write(), 0u);
  XmlCheck x(Written());
  EXPECT_EQ(x.Number("count(/*/p:Package/@p:packageUrl)"), 0);
  EXPECT_EQ(x.Number("count(/*/p:Package/p:Entries)"), 1);
  std::vector<standin::HostMessage> messages = host().Messages();
  ASSERT_GE(messages.size(), 1u);
  // The writing still succeeds without packageUrl, and the last message issued is set 659, number
  // 293.
  EXPECT_EQ(messages.back().set, 659u);
  EXPECT_EQ(messages.back().number, 293u);
}

TEST_F(PackageXmlTest, FailuresEndTheWritingWithAStatus) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    StatusCode status;
  };
  // Each helper returns an arrange step, so a case only sets the package text when it runs.
  auto nameValue = [this](const char* text) {
    return [this, text] { package_->nameValue = arena_.Text(text, &package_->nameValueLength); };
  };
  auto file = [this](const std::string& path, uint32_t kind) {
    return [this, path, kind] {
      auto* f = arena_.Entry<FileEntry>(package_, kEntryTextFile);
      f->fileName = arena_.Text(path, &f->fileNameLength);
      f->nameKind = kind;
    };
  };
  const Case cases[] = {
      {"a name/value text that does not parse", nameValue("A=(x"), kStatusNameValueListUnparsable},
      {"a quoted name the grammar refuses", nameValue("'a<b'=1"), kStatusNameValueListUnparsable},
      {"no room for the table of the pairs' names (64 slots of 16 bytes)",
       [this, nameValue] {
         // With A repeated, the names table is needed. The failure hook fails only a 1024-byte
         // allocation with flags 2, so every other allocation still succeeds.
         nameValue("A=1 B=2 A=3")();
         host().hostAllocator().SetFailure([](int64_t size, uint32_t flags) { return size == 1024 && flags == 2; });
       },
       kStatusNoMemory},
      {"a file the host cannot find",
       [this, file] {
         file("/no/such/file", kNameKindPath)();
         // The status from the file service comes back as the writer's status, unchanged.
         standin::SetFileServiceFailure(host(), "kqFileInfo", standin::kStatusFileNotFound);
       },
       standin::kStatusFileNotFound},
      {"a reference that is not assigned", file("NOREF", kNameKindFileRef), standin::kStatusFileRefUnknown},
      {"an XML operation that reports its status",
       [this] { standin::FailExtensionOperation(host(), "XmlAttributeSet", 1); }, standin::kStatusXmlRefused},
      {"an XML operation that reports nothing",
       [this] { standin::FailExtensionOperation(host(), "XmlElementCreate", 0, false); }, kStatusServiceNotHad},
      {"a URI service that cannot be loaded",
       [this] {
         // A packageUrl is set so that the unloadable URI service is needed for this write.
         call_.packageUrl = arena_.Text("http://h/", &call_.packageUrlLength);
         standin::SetExtensionLoadable(host(), u"kqeuri", false);
       },
       kStatusServiceNotHad},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    package_ = arena_.Package();
    call_ = PublishCall{};
    c.arrange();
    // Each case gets a new sink, since an earlier case's failed write may have left messages in
    // it.
    MessageSinkRelease(sink_);
    sink_ = kqMessageSinkCreate(0, 0);
    MakeDocument();
    EXPECT_EQ(WritePackageXml(document_, root_, nullptr, sink_, package_, &node_, false, &call_, pool()), c.status);
    // All faults are undone after the case, because each one would otherwise break the cases after
    // it.
    standin::SetExtensionLoadable(host(), u"kqeuri", true);
    standin::ClearExtensionFailures(host());
    standin::SetFileServiceFailure(host(), "kqFileInfo", 0);
    host().hostAllocator().SetFailure(nullptr);
  }
}

// A text XML cannot carry costs only itself: the description, abstract,
// channel, entry description or name/value value is written with each
// control character replaced, a name/value pair whose name is no XML name
// is left out, and a repeated name keeps one value; each time a message
// (set 659) names what changed, and the rest of the document is written.
TEST_F(PackageXmlTest, AwkwardTextsAreMendedOrLeftOutWithAMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* xpath;     // the attribute as written (count 0 when left out)
    const char* expected;  // its value, or null when it is left out
    uint32_t message;
    const char* argument;
  };
  auto nameValue = [this](const char* text) {
    return [this, text] { package_->nameValue = arena_.Text(text, &package_->nameValueLength); };
  };
  // Tab is kept and vertical tab 0x0B is replaced; each control byte gives one '?'. For a
  // name/value value, the message quotes the whole pair.
  const Case cases[] = {
      {"description", [this] { package_->description = arena_.Text("Q1\x01\x1F end", &package_->descriptionLength); },
       "/*/p:Package/@p:description", "Q1?? end", 353, "description"},
      {"abstract", [this] { package_->abstractText = arena_.Text("a\tb\x0B", &package_->abstractLength); },
       "/*/p:Package/@p:abstract", "a\tb?", 353, "abstract"},
      {"channel", [this] { node_.text = arena_.Text(std::string("Sa\0les", 6), &node_.length); },
       "/*/p:Package/@p:channel", "Sa?les", 353, "channel"},
      {"entry description",
       [this] {
         auto* r = arena_.Entry<ReferenceEntry>(package_, kEntryReference);
         r->reference = arena_.Text("http://h/", &r->referenceLength);
         // The literal is split so that 'b' is not read as part of the \x07 hex escape.
         r->head.description = arena_.Text("line\x07" "bell", &r->head.descriptionLength);
       },
       "//p:Entry/@p:description", "line?bell", 353, "description"},
      {"name/value value", nameValue("A='x\x02y' B=2"), "/*/p:Package/@A", "x?y", 353, "A=x\x02y"},
      {"name starting with a digit", nameValue("1A=x B=2"), "/*/p:Package/@*[name()='1A']", nullptr, 354, "1A=x"},
      {"name that would declare a namespace", nameValue("xmlns=urn:x B=2"), "/*/p:Package/@xmlns", nullptr, 354,
       "xmlns=urn:x"},
      {"prefixed name", nameValue("a:b=1 B=2"), "/*/p:Package/@*[name()='a:b']", nullptr, 354, "a:b=1"},
      {"repeated name", nameValue("A=1 B=2 A=(3 4)"), "/*/p:Package/@A", "1", 355, "A=3,4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    package_ = arena_.Package();
    node_.text = arena_.Text("Sales", &node_.length);
    c.arrange();
    host().ClearMessages();
    ASSERT_EQ(Write(), 0u);
    XmlCheck x(Written());
    ASSERT_TRUE(x.parsed());
    if (c.expected == nullptr) {
      EXPECT_EQ(x.Number(std::string("count(") + c.xpath + ")"), 0);
    } else {
      EXPECT_EQ(x.Text(c.xpath), c.expected);
    }
    // Whenever a name/value text is set, B=2 must still be written beside the mended or dropped
    // pair.
    if (package_->nameValue != nullptr) {
      EXPECT_EQ(x.Text("/*/p:Package/@B"), "2");
    }
    EXPECT_EQ(x.Number("count(/*/p:Package/p:Entries)"), 1);
    int named = 0;
    for (const auto& m : host().Messages()) {
      if (m.set != 659 || m.number != c.message) continue;
      named++;
      ASSERT_EQ(m.args.size(), 1u);
      EXPECT_EQ(m.args[0], c.argument);
    }
    // Each case must issue exactly one message of its number in set 659.
    EXPECT_EQ(named, 1);
  }
}

// In a UTF-8 session a byte that is not part of a character XML carries
// (in a description, the channel or a reference) is replaced by '?' one
// for one, with a message naming the attribute;
// whole characters around it stay. In a Latin-1 session the same bytes are
// characters and are written as such. (An option list that is not UTF-8
// never gets here: the name/value parser refuses it.)
TEST_F(PackageXmlTest, BytesThatAreNotUtf8InAUtf8SessionAreReplaced) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  // Each byte outside a valid UTF-8 character gives one '?'. For example, E2 82 before 'a' gives
  // two, and the surrogate ED A0 80 gives three. The € and the 4-byte character stay whole, and
  // only the stray 0x80 between them is replaced.
  const Case cases[] = {
      {"a stray continuation byte", "Sa\x9Ales", "Sa?les"},
      {"a lead byte at the end", "Sales\xC3", "Sales?"},
      {"a lead byte before ASCII", "S\xE2\x82" "ales", "S??ales"},
      {"an overlong slash", "a\xC0\xAF" "b", "a??b"},
      {"a surrogate", "a\xED\xA0\x80" "b", "a???b"},
      {"U+FFFE", "a\xEF\xBF\xBE" "b", "a???b"},
      {"bytes no sequence starts with", "\xF8\xFF" "x", "??x"},
      {"whole characters kept", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\x80 \xF0\x9F\x98\x80",
       "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC? \xF0\x9F\x98\x80"},
      {"with a control character", "Quart\x01xFigur1es\\ S\x9E\x9Arept", "Quart?xFigur1es\\ S??rept"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    package_ = arena_.Package();
    node_.text = arena_.Text(c.text, &node_.length);
    package_->description = arena_.Text(c.text, &package_->descriptionLength);
    auto* r = arena_.Entry<ReferenceEntry>(package_, kEntryReference);
    r->reference = arena_.Text(c.text, &r->referenceLength);
    r->head.description = arena_.Text(c.text, &r->head.descriptionLength);
    host().ClearMessages();
    ASSERT_EQ(Write(), 0u);
    XmlCheck x(Written());
    ASSERT_TRUE(x.parsed()) << Written();
    EXPECT_EQ(x.Text("/*/p:Package/@p:channel"), c.expected);
    EXPECT_EQ(x.Text("/*/p:Package/@p:description"), c.expected);
    EXPECT_EQ(x.Text("//p:Entry/@p:description"), c.expected);
    EXPECT_EQ(x.Text("//p:Reference/@p:reference"), c.expected);
    std::vector<std::string> named;
    for (const auto& m : host().Messages())
      if (m.set == 659 && m.number == 353 && m.args.size() == 1) named.push_back(m.args[0]);
    // Messages come in writing order: the package description, the channel, the entry's
    // description, then its reference.
    EXPECT_EQ(named, (std::vector<std::string>{"description", "channel", "description", "reference"}));
  }
  standin::SetSessionCharset(host(), "ISO-8859-1");
  package_ = arena_.Package();
  node_.text = arena_.Text("Sa\xE9les\xC3", &node_.length);
  host().ClearMessages();
  ASSERT_EQ(Write(), 0u);
  XmlCheck latin1(Written());
  ASSERT_TRUE(latin1.parsed());
  // Read as Latin-1, C3 is the character Ã, which is written as UTF-8 C3 83, and no message is
  // issued.
  EXPECT_EQ(latin1.Text("/*/p:Package/@p:channel"), "Sa\xC3\xA9les\xC3\x83");
  EXPECT_TRUE(host().Messages().empty());
}

// A name longer than a reference is refused: cut to 8 bytes it would name
// another assigned reference, whose path would describe the entry.
TEST_F(PackageXmlTest, FileReferenceNamesLongerThanAReferenceAreRefused) {
  const std::string path = File("long.txt");
  AssignRef("LONGREF1", path);
  auto* f = arena_.Entry<FileEntry>(package_, kEntryTextFile);
  f->fileName = arena_.Text("LONGREF1.EXTRA.TEXT", &f->fileNameLength);
  f->nameKind = kNameKindFileRef;
  // The 19-byte name is refused, not cut down to LONGREF1.
  EXPECT_EQ(Write(), kStatusReferenceTooLong);
  // Trailing blanks are no part of the name.
  package_ = arena_.Package();
  f = arena_.Entry<FileEntry>(package_, kEntryTextFile);
  f->fileName = arena_.Text("LONGREF1    ", &f->fileNameLength);
  f->nameKind = kNameKindFileRef;
  // A new sink replaces the one used by the refused write.
  MessageSinkRelease(sink_);
  sink_ = kqMessageSinkCreate(0, 0);
  ASSERT_EQ(Write(), 0u);
  XmlCheck x(Written());
  // The File's name is the path that LONGREF1 points to, not the reference name.
  EXPECT_EQ(x.Text("//p:File/@p:name"), path);
}

}  // namespace
}  // namespace zor::testing
