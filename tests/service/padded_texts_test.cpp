// Texts a host pads: a host hands fixed-width texts padded with its own
// blank, 0x40 in CP037 and CP1047. One table of such texts, each given as
// a client or program of the session gives it, through pubobj and pubsvc
// (a COM client of the service) and PUBCALL (a host program), loaded by
// name: each row's outcome is the same in Latin-1, CP037 and CP1047, the
// blanks never part of the text. Where a row says so it runs again in
// CP037 and CP1047 with its texts padded with ASCII's blank (0x20), which
// there is a character (U+0080), not a blank: it stays part of the text.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "package/name_value.h"
#include "package/records.h"
#include "platform/host/call_routines.h"
#include "platform/host/encoding.h"
#include "platform/host/formats.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/session_text.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr const char* kNone = nullptr;

// The sessions whose blanks differ: the space, and 0x40.
const SessionCharset kPaddingSessions[] = {
    {"Latin1", "ISO-8859-1"}, {"Cp037", "CP037"}, {"Cp1047", "CP1047"}};

// A status as the outcomes show it.
std::string Hex(StatusCode status) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", status);
  return text;
}

// What one session's texts are: the charset, its texts and its padding.
class SessionTexts {
 public:
  void Use(const char* charset) { charset_ = charset; }
  // Pads with ASCII's blank (0x20) instead of the session's.
  void PadWithAsciiBlanks() { asciiBlanks_ = true; }
  // A UTF-8 text in the session's characters.
  std::string S(const std::string& utf8) const { return TextInCharset(utf8, charset_); }
  // The session's text padded as a host pads a fixed-width text: four of
  // the session's blanks after it (or of ASCII's, when asked).
  std::string Padded(const std::string& sessionText) const {
    if (asciiBlanks_) return sessionText + "    ";
    return PaddedInCharset(sessionText, sessionText.size() + 4, charset_);
  }
  std::string Pad(const std::string& utf8) const { return Padded(S(utf8)); }
  // A session's text as UTF-8.
  std::string Utf8(const char* text, int64_t length) const {
    std::string utf8;
    const std::string bytes(text != nullptr ? text : "", text != nullptr ? static_cast<size_t>(length) : 0);
    return Recode(bytes, charset_, "UTF-8", &utf8) ? utf8 : "<undecodable>";
  }
  const char* charset() const { return charset_; }

 private:
  const char* charset_ = "ISO-8859-1";
  bool asciiBlanks_ = false;
};

// ------------------------------------------------------------ pubobj and pubsvc

// A COM client of the session: it makes a package through the service,
// adds one entry and sends the package to a channel's subscriber; the
// event's texts are read back as UTF-8.
class PaddedClient : public ServiceModuleTest, public SessionTexts {
 public:
  void Start(const char* charset) {
    Use(charset);
    standin::SetSessionCharset(host(), charset);
    OneQueueSubscriber([this](const std::string& text) { return S(text); });
  }
  // A file written in the test's directory; its path in the session's
  // characters (the machine names files in UTF-8).
  std::string File(const std::string& name, const std::string& text = "<html><body>x</body></html>") {
    const std::filesystem::path path = archive_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path.string(), std::ios::binary) << text;
    return SessionPathInCharset(path.string(), charset());
  }
  std::string Dir(const std::string& name) {
    std::filesystem::create_directories(archive_ / name);
    return SessionPathInCharset((archive_ / name).string(), charset());
  }
  // A new package of the service, described by the session's text.
  StatusCode Create(const std::string& description, const std::string& nameValues = "",
                    ValueArray* properties = nullptr) {
    return Service(ps::kCreateResultPackage, description.c_str(), nameValues.c_str(), properties, &package_);
  }
  InstanceHandle* Package() { return PackageOf(package_); }
  PackageRecord* Record() {
    PackageRecord* record = nullptr;
    return Call(Package(), rp::kPackageAddr, &record) == 0 ? record : nullptr;
  }
  EntryRecord* FirstEntry() {
    PackageRecord* record = Record();
    return record != nullptr ? record->firstEntry : nullptr;
  }
  // Keeps an entry object handed out, released with the package.
  void** Entry() { return &entries_.emplace_back(nullptr); }
  // Sends the package to the subscribers of C1; the event's bytes are kept.
  StatusCode Send() {
    ValueArray* destinations = List({S("C1")});
    const StatusCode status = Service(ps::kSendIt, Record(), S("TO_SUBSCRIBERS").c_str(),
                                      static_cast<ValueArray*>(nullptr), destinations, static_cast<void**>(nullptr));
    DestroyArray(destinations, 1);
    auto events = Calls("ZOREPUBQ", "Publish");
    event_ = events.size() == 1 ? events[0].document : std::string();
    return status;
  }
  // Attributes of the event's first entry, as "name=value" pairs; a
  // path shows the test's directory as <dir>.
  std::string Shown(const std::vector<std::string>& attributes) {
    XmlCheck x(event_);
    if (!x.parsed()) return " <no event>";
    std::string out;
    for (const std::string& a : attributes) {
      std::string value = x.Text("/e:Event/e:Body/p:Package/p:Entries/p:Entry[1]/" + a);
      if (const std::string dir = archive_.string(); value.rfind(dir, 0) == 0) value = "<dir>" + value.substr(dir.size());
      out += " " + a + "=" + value;
    }
    return out;
  }
  // Adding, then sending, then the attributes the event shows.
  std::string AddedAndSent(StatusCode added, const std::vector<std::string>& attributes) {
    if (added != 0) return "add " + Hex(added);
    const StatusCode sent = Send();
    return "add 0, send " + Hex(sent) + (sent == 0 ? Shown(attributes) : "");
  }
  void TearDown() override {
    for (void* entry : entries_) Release(entry);
    Release(package_);
    ServiceModuleTest::TearDown();
  }
  using ServiceModuleTest::Call;
  using ServiceModuleTest::DestroyArray;
  using ServiceModuleTest::Strings;
  using ServiceModuleTest::Text;

 private:
  void* package_ = nullptr;
  std::vector<void*> entries_;
  std::string event_;
};

// The body arguments of AddHTMLEntry_2 after the description: the
// properties, a body of type 1 with its url, and no frame, contents or page.
StatusCode AddHtml(PaddedClient& c, ValueArray* properties, const std::string& body, const std::string& url) {
  return c.Call(c.Package(), rp::kAddHTMLEntry_2, c.S("pages").c_str(), kNone, properties, int64_t{1}, body.c_str(),
                url.c_str(), int64_t{1}, kNone, kNone, int64_t{1}, kNone, kNone, int64_t{1}, kNone, kNone, kNone,
                c.Entry());
}

// ------------------------------------------------------------ PUBCALL

// A host program of the session.
class PaddedProgram : public ModuleRoutineTest, public SessionTexts {
 public:
  void Start(const char* charset) {
    Use(charset);
    standin::SetSessionCharset(host(), charset);
  }
  using ModuleRoutineTest::AddFile;
  using ModuleRoutineTest::AsStatus;
  using ModuleRoutineTest::Begin;
  using ModuleRoutineTest::caller;
  using ModuleRoutineTest::End;
  using ModuleRoutineTest::host;
  using ModuleRoutineTest::OpenPackage;
  using ModuleRoutineTest::Rc;
  using ModuleRoutineTest::recorder;
  using ModuleRoutineTest::WriteFile;
};

// ------------------------------------------------------------ the table

// Four of ASCII's blanks in CP037 or CP1047, as UTF-8.
const std::string kFourU0080 = "\xC2\x80\xC2\x80\xC2\x80\xC2\x80";

struct PaddedRow {
  const char* name;
  // The outcome through pubobj and pubsvc, or through PUBCALL.
  std::string (*client)(PaddedClient&);
  std::string (*program)(PaddedProgram&);
  // The outcome in every session.
  std::string expected;
  // The outcome in CP037 and CP1047 with the texts padded with ASCII's
  // blank; empty: the row does not run so.
  std::string expectedAsciiBlanks = {};
};

const PaddedRow kPaddedRows[] = {
    {"CreateResultPackageDescription",
     [](PaddedClient& c) {
       const StatusCode created = c.Create(c.Pad("A package"));
       if (created != 0) return "create " + Hex(created);
       std::string utf8;
       Recode(c.Text(c.Package(), rp::kDescriptionGet), c.charset(), "UTF-8", &utf8);
       const StatusCode sent = c.Send();
       return "description=" + utf8 + ", send " + Hex(sent);
     },
     nullptr, "description=A package, send 0"},
    {"FilePathAndMimeType",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       return c.AddedAndSent(c.Call(c.Package(), rp::kAddFileEntry, c.Pad("a file").c_str(), kNone, int64_t{1},
                                    c.Padded(c.File("notes.txt", "notes\n")).c_str(), uint8_t{1},
                                    c.Pad("text/plain").c_str(), c.Entry()),
                             {"@p:description", "p:File/@p:name", "p:File/@p:mimetype"});
     },
     nullptr, "add 0, send 0 @p:description=a file p:File/@p:name=<dir>/notes.txt p:File/@p:mimetype=text/plain"},
    // A late-bound client's texts are UTF-16, padded with U+0020, which
    // reach the module as the session's blanks.
    {"LateBoundFilePath",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       std::string utf8;
       Recode(c.File("late.txt", "late\n"), c.charset(), "UTF-8", &utf8);
       const std::u16string path(utf8.begin(), utf8.end());
       const std::u16string padded = path + u"    ";
       LateBoundObject object(c.Package());
       VARIANT entry;
       VariantInit(&entry);
       const HRESULT added = object.Invoke(0, u"AddFileEntry",
                                           {Text(u"a file    "), Text(u""), Integer(1), Text(padded.c_str()),
                                            Boolean(true), Text(u"text/plain    ")},
                                           &entry);
       if (added == kS_OK && entry.vt == VT_DISPATCH) *c.Entry() = entry.pdispVal;
       return c.AddedAndSent(static_cast<StatusCode>(added), {"@p:description", "p:File/@p:name", "p:File/@p:mimetype"});
     },
     nullptr, "add 0, send 0 @p:description=a file p:File/@p:name=<dir>/late.txt p:File/@p:mimetype=text/plain"},
    {"HtmlBodyName",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       return c.AddedAndSent(AddHtml(c, nullptr, c.Padded(c.File("page.htm")), c.Pad("page.htm")),
                             {"p:HTML/@p:name", "p:HTML/@p:url"});
     },
     nullptr, "add 0, send 0 p:HTML/@p:name=<dir>/page.htm p:HTML/@p:url=page.htm"},
    {"HtmlBodyPattern",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       for (const char* name : {"site/page.htm", "site/page1.htm", "site/page2.htm"}) c.File(name);
       const StatusCode added = AddHtml(c, nullptr, c.Padded(c.Dir("site") + c.S("/page*.htm")), c.Pad("p*.htm"));
       const EntryRecord* e = c.FirstEntry();
       const std::string items =
           e != nullptr ? ", items " + std::to_string(EntryAs<HtmlEntry>(e)->bodyCount) : std::string();
       return c.AddedAndSent(added, {"p:HTML/@p:name", "p:HTML/@p:url"}) + items;
     },
     nullptr, "add 0, send 0 p:HTML/@p:name=<dir>/site/page.htm p:HTML/@p:url=p.htm, items 3"},
    {"HtmlGpathAndNestedName",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       c.File("images/a.gif", "GIF");
       ValueArray* properties = c.Strings({{c.S("GPATH"), c.Padded(c.Dir("images"))},
                                           {c.S("GPATH_URL"), c.Pad("img")},
                                           {c.S("NESTED_NAME"), c.Pad("pages")}});
       const StatusCode added = AddHtml(c, properties, c.File("page.htm"), c.S("page.htm"));
       c.DestroyArray(properties);
       std::string stored;
       if (const EntryRecord* e = c.FirstEntry()) {
         const auto* h = EntryAs<HtmlEntry>(e);
         stored = ", gpath_url=" + c.Utf8(h->gpathUrl, h->gpathUrlLength) +
                  ", nested_name=" + c.Utf8(h->nestedName, h->nestedNameLength);
       }
       return c.AddedAndSent(added, {"p:HTML/@p:name"}) + stored;
     },
     nullptr, "add 0, send 0 p:HTML/@p:name=<dir>/page.htm, gpath_url=img, nested_name=pages"},
    {"ViewerDescriptionPathAndMimeType",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       return c.AddedAndSent(c.Call(c.Package(), rp::kAddViewerEntry, c.Pad("v").c_str(), kNone,
                                    static_cast<ValueArray*>(nullptr), int64_t{1},
                                    c.Padded(c.File("viewer.htm")).c_str(), uint8_t{0}, c.Pad("text/html").c_str(),
                                    kNone, c.Entry()),
                             {"@p:description", "p:Viewer/@p:name", "p:Viewer/@p:mimetype"});
     },
     nullptr,
     "add 0, send 0 @p:description=v p:Viewer/@p:name=<dir>/viewer.htm p:Viewer/@p:mimetype=text/html"},
    {"ReferenceDescriptionAndReference",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       return c.AddedAndSent(c.Call(c.Package(), rp::kAddReferenceEntry, c.Pad("r").c_str(), kNone,
                                    c.Pad("URL").c_str(), c.Pad("https://example.com/r").c_str(), c.Entry()),
                             {"@p:description", "p:Reference/@p:reference"});
     },
     nullptr, "add 0, send 0 @p:description=r p:Reference/@p:reference=https://example.com/r"},
    {"DatasetOptionsValue",
     [](PaddedClient& c) {
       c.Create(c.S("A package"));
       ValueArray* properties = c.Strings({{c.S("DATASET_OPTIONS"), c.Pad("OBS=1")}});
       const StatusCode added = c.Call(c.Package(), rp::kAddLibraryMemberEntry, c.S("a table").c_str(), kNone,
                                       properties, c.S("DATA").c_str(), c.S("WORK").c_str(), c.S("CLASS").c_str(),
                                       c.Entry());
       c.DestroyArray(properties);
       const EntryRecord* e = c.FirstEntry();
       if (added != 0 || e == nullptr) return "add " + Hex(added);
       const auto* d = EntryAs<DataSetEntry>(e);
       return "add 0, options=" + c.Utf8(d->datasetOptions, d->datasetOptionsLength);
     },
     nullptr, "add 0, options=OBS=1"},
    // A package's name/value text, parsed where it is read, and an
    // entry's, stored without its blanks: the event carries the values
    // as given.
    {"NameValueTexts",
     [](PaddedClient& c) {
       const StatusCode created = c.Create(c.S("A package"), c.Pad("term=autumn"));
       if (created != 0) return "create " + Hex(created);
       const StatusCode added =
           c.Call(c.Package(), rp::kAddFileEntry, c.S("a file").c_str(), c.Pad("kind=notes").c_str(), int64_t{1},
                  c.File("notes.txt", "notes\n").c_str(), uint8_t{1}, c.S("text/plain").c_str(), c.Entry());
       const EntryRecord* e = c.FirstEntry();
       const std::string stored =
           e != nullptr ? ", stored " + c.Utf8(e->head.nameValue, e->head.nameValueLength) : std::string();
       return c.AddedAndSent(added, {"@kind", "../../@term"}) + stored;
     },
     nullptr, "add 0, send 0 @kind=notes ../../@term=autumn, stored kind=notes",
     "add 0, send 0 @kind=notes" + kFourU0080 + " ../../@term=autumn" + kFourU0080 + ", stored kind=notes" +
         kFourU0080},
    // EXPIRATION_DATETIME is read by the host's DATETIME reader.
    {"ExpirationDateTimeValue",
     [](PaddedClient& c) {
       ValueArray* properties = c.Strings({{c.S("EXPIRATION_DATETIME"), c.Pad("01JAN2030:12:30:00")}});
       const StatusCode created = c.Create(c.S("A package"), "", properties);
       c.DestroyArray(properties);
       if (created != 0) return "create " + Hex(created);
       double given = 0;
       standin::ReadDateTime("01JAN2030:12:30:00", &given);
       const PackageRecord* record = c.Record();
       return std::string("create 0, expiration ") +
              (record == nullptr ? "unread" : record->expiration == given ? "as given" : "another");
     },
     nullptr, "create 0, expiration as given", "create C014985C"},
    // PACKAGE_BEGIN's name/value text: stored without its blanks, and
    // parsed.
    {"BeginNameValueText", nullptr,
     [](PaddedProgram& p) {
       Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(p.S("A package")),
                    RoutineArgument::Text(p.Pad("term=autumn")), RoutineArgument::NumberVariable()};
       const StatusCode begun = PaddedProgram::AsStatus(p.Rc("PACKAGE_BEGIN", args, 4));
       const PackageRecord* record = p.OpenPackage(static_cast<uint32_t>(args[0].number));
       if (begun != 0 || record == nullptr) return "begin " + Hex(begun);
       std::string out = "stored " + p.Utf8(record->nameValue, record->nameValueLength) + ", pairs";
       for (const NameValueNode* n = record->nameValueList; n != nullptr; n = n->next)
         out += " " + p.Utf8(n->name, n->nameLength) + "=" +
                (n->valueCount == 1 ? p.Utf8(n->values[0].text, n->values[0].length) : "?");
       p.End(args[0].number);
       return out;
     },
     "stored term=autumn, pairs TERM=autumn",
     "stored term=autumn" + kFourU0080 + ", pairs TERM=autumn" + kFourU0080},
    // The 8-character field the host fills for the calling program.
    {"HostFilledCallerField", nullptr,
     [](PaddedProgram& p) {
       standin::SetSlot194Field(p.host(), p.Padded(p.S("AB")) + p.Padded(""));
       const uint32_t id = p.Begin(p.S("A package"));
       const auto* environment =
           static_cast<const CallerEnvironmentRecord*>(p.caller()->slots[kCallerEnvironmentSlot]);
       std::string out = environment != nullptr
                             ? "field=" + p.Utf8(environment->field72, environment->field72Length)
                             : std::string("no environment");
       p.End(id);
       return out;
     },
     "field=AB"},
    // Mode x: the host's transcoding turns the program's `~` into the
    // session's blank, after the texts were trimmed.
    {"ModeXTargetAndDestination", nullptr,
     [](PaddedProgram& p) {
       const uint32_t id = p.Begin(p.S("A package"));
       p.AddFile(id, p.S(p.WriteFile("notes.txt", "notes\n")), 1, p.S("a file"));
       standin::SetTranscoderMap(p.host(), static_cast<uint8_t>(p.S("~")[0]), static_cast<uint8_t>(p.S(" ")[0]));
       Args args = {RoutineArgument::Number(id), RoutineArgument::Text(p.S("QUEUE~~")),
                    RoutineArgument::NumberVariable(7), RoutineArgument::Text(p.S("~")),
                    RoutineArgument::Text(p.S("q.one~"))};
       const StatusCode published = PaddedProgram::AsStatus(p.Rc("PACKAGE_PUBLISH", args, 3, 'x'));
       std::string targets;
       for (auto& call : p.recorder().Calls("ZORPUBQ"))
         for (const std::string& t : call.slot == "Publish" ? call.targets : std::vector<std::string>{})
           targets += " " + p.Utf8(t.data(), static_cast<int64_t>(t.size()));
       p.End(id);
       return "publish " + Hex(published) + ", targets" + targets;
     },
     "publish 0, targets q.one"},
};

struct PaddedCase {
  const PaddedRow* row;
  SessionCharset session;
  bool asciiBlanks;
  const std::string& expected() const { return asciiBlanks ? row->expectedAsciiBlanks : row->expected; }
};
void PrintTo(const PaddedCase& c, std::ostream* os) {
  *os << c.row->name << " " << c.session.label << (c.asciiBlanks ? " padded with 0x20" : "");
}
std::string PaddedCaseName(const ::testing::TestParamInfo<PaddedCase>& info) {
  return std::string(info.param.row->name) + info.param.session.label + (info.param.asciiBlanks ? "AsciiBlanks" : "");
}
// The rows that run through pubobj and pubsvc, or through PUBCALL, in each
// session, and with ASCII's blanks in the sessions where that is no blank.
std::vector<PaddedCase> PaddedCases(bool program) {
  std::vector<PaddedCase> cases;
  for (const PaddedRow& row : kPaddedRows) {
    if ((row.program != nullptr) != program) continue;
    for (const SessionCharset& s : kPaddingSessions) cases.push_back({&row, s, false});
    if (!row.expectedAsciiBlanks.empty())
      for (const SessionCharset& s : kPaddingSessions)
        if (TextInCharset(" ", s.charset) != " ") cases.push_back({&row, s, true});
  }
  return cases;
}

class PaddedClientTest : public PaddedClient, public ::testing::WithParamInterface<PaddedCase> {};
class PaddedProgramTest : public PaddedProgram, public ::testing::WithParamInterface<PaddedCase> {};

TEST_P(PaddedClientTest, TheSessionsBlanksAreNoPartOfTheText) {
  Start(GetParam().session.charset);
  if (GetParam().asciiBlanks) PadWithAsciiBlanks();
  EXPECT_EQ(GetParam().row->client(*this), GetParam().expected());
}

TEST_P(PaddedProgramTest, TheSessionsBlanksAreNoPartOfTheText) {
  Start(GetParam().session.charset);
  if (GetParam().asciiBlanks) PadWithAsciiBlanks();
  EXPECT_EQ(GetParam().row->program(*this), GetParam().expected());
}

INSTANTIATE_TEST_SUITE_P(Texts, PaddedClientTest, ::testing::ValuesIn(PaddedCases(false)), PaddedCaseName);
INSTANTIATE_TEST_SUITE_P(Texts, PaddedProgramTest, ::testing::ValuesIn(PaddedCases(true)), PaddedCaseName);

}  // namespace
}  // namespace zor::testing
