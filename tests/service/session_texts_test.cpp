// Texts between a session and its clients, programs and logs: one table of
// cases through pubobj and pubsvc (a COM client, late-bound where the
// client's text is UTF-16) and PUBCALL (a host program), loaded by name,
// each run in Latin-1, CP037 and CP1047 with every text in the session's
// characters; the rows about conversion run in UTF-8 too. A row's outcome
// is the same in every 8-bit session: secret property values masked in
// every trace, a text the session cannot hold refused with nothing made or
// sent, a file the host names stored under its file name and read back,
// the status text readable, and a charset declared as the entry names it
// not noted as different. Then, in every session: a client's text with a
// NUL inside refused, and a program's in every routine, secrets masked in
// property arrays of any shape, a traced byte that is no character of the
// session shown by its code, and a status text with one question mark per
// character the session lacks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "frame/value_array.h"
#include "package/records.h"
#include "platform/host/call_routines.h"
#include "platform/host/encoding.h"
#include "platform/host/loggers.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/session_text.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace he = html_entry_methods;
namespace rp = result_package_methods;

constexpr char kRepository[] = "ZOR-MDQ:///;ignore=true";
constexpr const char* kNone = nullptr;
constexpr uint32_t kMessageSet = 659;
constexpr uint32_t kCharsetDiffers = 88;

const SessionCharset kUtf8 = {"Utf8", "UTF-8"};
const SessionCharset kAscii = {"Ascii", "ASCII"};
const std::vector<SessionCharset> kEightBit = {
    {"Latin1", "ISO-8859-1"}, {"Cp037", "CP037"}, {"Cp1047", "CP1047"}};

std::string Hex(int64_t status) {
  char text[20];
  std::snprintf(text, sizeof text, "%X", static_cast<uint32_t>(status));
  return text;
}

// What Invoke's argument-error word holds before a call: a call that
// reports no argument leaves it so.
constexpr uint32_t kNoArgument = 99;

// A late-bound call's answer: S_OK, or its refusal and the argument
// Invoke named (its place in the client's reversed list), if it named one.
std::string Answer(HRESULT hr, uint32_t argumentError) {
  if (hr == kS_OK) return "S_OK";
  return "refused " + Hex(hr) + (argumentError == kNoArgument ? "" : " at " + std::to_string(argumentError));
}

std::u16string Utf16Of(const std::string& utf8) {
  std::string bytes;
  EXPECT_TRUE(Recode(utf8, "UTF-8", "UTF-16LE", &bytes)) << utf8;
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

std::string Utf8Of(const std::u16string& wide) {
  std::string bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  std::string utf8;
  return Recode(bytes, "UTF-16LE", "UTF-8", &utf8) ? utf8 : "<undecodable>";
}

// The texts a client or program of one session gives.
class SessionOf {
 public:
  void Use(const char* charset) { charset_ = charset; }
  const char* charset() const { return charset_; }
  // The UTF-8 text in the session's characters; false when it has none.
  bool Holds(const std::string& utf8) const {
    std::string text;
    return RecodeFromUtf8(utf8, charset_, &text);
  }
  std::string S(const std::string& utf8) const { return TextInCharset(utf8, charset_); }
  // The session's bytes as UTF-8.
  std::string Utf8(const std::string& bytes) const {
    std::string utf8;
    return Recode(bytes, charset_, "UTF-8", &utf8) ? utf8 : "<undecodable>";
  }
  std::string Path(const std::string& machine) const { return SessionPathInCharset(machine, charset_); }

 private:
  const char* charset_ = "ISO-8859-1";
};

// ------------------------------------------------------------ pubobj and pubsvc

class TextClient : public ServiceModuleTest, public SessionOf {
 public:
  // The session, its channel C1 (and a channel named by each of `channels`
  // the session can hold) with one queue subscriber.
  void Start(const char* charset, const std::vector<std::string>& channels = {}) {
    Use(charset);
    standin::SetSessionCharset(host(), charset);
    standin::ModuleRecorder::Get().KeepPublishedBytes(true);
    standin::StoreRepository repository;
    std::vector<std::string> names = {"C1"};
    for (const std::string& c : channels)
      if (Holds(c)) names.push_back(c);
    for (const std::string& name : names) {
      standin::StoreChannel c;
      c.subscribers = {{S("QUEUE"), S("q.one"), 0, "", ""}};
      repository.channels.emplace_back(S(name), std::move(c));
    }
    standin::ModuleRecorder::Get().SetRepository(kRepository, std::move(repository));
  }
  StatusCode Create(const std::string& description) {
    return Service(ps::kCreateResultPackage, S(description).c_str(), "", static_cast<ValueArray*>(nullptr), &package_);
  }
  void* package() const { return package_; }
  void Adopt(void* package) { package_ = package; }
  PackageRecord* Record() {
    PackageRecord* record = nullptr;
    return package_ != nullptr && Call(PackageOf(package_), rp::kPackageAddr, &record) == 0 ? record : nullptr;
  }
  // Sends the package to C1's subscribers with the properties (may be null).
  StatusCode Send(ValueArray* properties = nullptr) {
    ValueArray* destinations = List({S("C1")});
    const StatusCode status =
        Service(ps::kSendIt, Record(), S("TO_SUBSCRIBERS").c_str(), properties, destinations, static_cast<void**>(nullptr));
    DestroyArray(destinations, 1);
    return status;
  }
  // The event documents the event module received.
  std::vector<std::string> Events() {
    std::vector<std::string> out;
    for (auto& call : Calls("ZOREPUBQ", "Publish")) out.push_back(call.document);
    return out;
  }
  std::string EventText(const std::string& xpath) {
    std::vector<std::string> events = Events();
    if (events.size() != 1) return "<" + std::to_string(events.size()) + " events>";
    XmlCheck x(events[0]);
    return x.parsed() ? x.Text(xpath) : "<unparsed>";
  }
  // A file in the test's directory; its path in the session's characters.
  std::string File(const std::string& name, const std::string& text) {
    const std::filesystem::path path = archive_ / name;
    std::ofstream(path.string(), std::ios::binary) << text;
    return Path(path.string());
  }
  size_t MessageCount(uint32_t number) {
    size_t n = 0;
    for (const auto& m : host().Messages()) n += m.set == kMessageSet && m.number == number ? 1 : 0;
    return n;
  }
  void TearDown() override {
    Release(package_);
    ServiceModuleTest::TearDown();
  }
  InstanceHandle* service() { return service_; }
  using ServiceModuleTest::Call;
  using ServiceModuleTest::host;
  using ServiceModuleTest::PackageOf;
  using ServiceModuleTest::Release;
  using ServiceModuleTest::StorePackage;
  using ServiceModuleTest::DestroyArray;
  using ServiceModuleTest::Strings;
  using ServiceModuleTest::TrackedPackages;

 private:
  void* package_ = nullptr;
};

// What a late-bound call of the service's CreateResultPackage with the
// description gives: the package's description read back through its
// getter and published in the package's XML, or the refusal.
std::string CreatedLateBound(TextClient& c, const std::string& description) {
  const int before = c.TrackedPackages();
  LateBoundObject service(c.service());
  VARIANT made;
  VariantInit(&made);
  const std::u16string text = Utf16Of(description);
  uint32_t argumentError = kNoArgument;
  const HRESULT hr = service.Invoke(0, u"CreateResultPackage", {Text(text.c_str()), Missing(), Missing()}, &made,
                                    DISPATCH_METHOD, &argumentError);
  if (hr != kS_OK) {
    return Answer(hr, argumentError) + ", packages made " + std::to_string(c.TrackedPackages() - before) + ", events " +
           std::to_string(c.Events().size());
  }
  if (made.vt != VT_DISPATCH) return "no package";
  c.Adopt(made.pdispVal);
  LateBoundObject package(TextClient::PackageOf(made.pdispVal));
  VARIANT got;
  VariantInit(&got);
  const HRESULT read = package.Get(0, u"Description", &got);
  const std::string shown = read == kS_OK && got.vt == VT_BSTR ? Utf8Of(got.bstrVal) : "refused " + Hex(read);
  VariantClear(&got);
  const StatusCode sent = c.Send();
  return "made, description " + shown + ", send " + Hex(sent) + ", published " +
         c.EventText("/e:Event/e:Body/p:Package/@p:description");
}

// What a late-bound Publish of a package to the subscribers of the
// channel gives.
std::string PublishedLateBound(TextClient& c, const std::string& channel) {
  if (c.Create("A package") != 0) return "no package";
  LateBoundObject package(TextClient::PackageOf(c.package()));
  VARIANT none;
  VariantInit(&none);
  const std::u16string name = Utf16Of(channel);
  uint32_t argumentError = kNoArgument;
  const HRESULT hr = package.Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), Texts({name})}, &none,
                                    DISPATCH_METHOD, &argumentError);
  const std::string events = std::to_string(c.Events().size());
  if (hr != kS_OK) return Answer(hr, argumentError) + ", events " + events;
  return "published, events " + events + ", channel " + c.EventText("/e:Event/e:Body/p:Package/@p:channel");
}

// The properties the latest level-2 trace of the method shows.
std::string TracedProperties(TextClient& c, const std::string& method) {
  std::string shown = "<no " + method + " trace>";
  for (const auto& line : c.host().LoggedLines()) {
    const size_t at = line.text.find("properties=");
    if (line.text.find(method) != std::string::npos && at != std::string::npos)
      shown = line.text.substr(at, line.text.find(')', at) + 1 - at);
  }
  return shown;
}

// How often the secrets (UTF-8) appear in the host's log lines and
// messages, as UTF-8 or in the session's characters.
size_t SecretsShown(TextClient& c, const std::vector<std::string>& secrets) {
  std::vector<std::string> texts;
  for (const auto& line : c.host().LoggedLines()) texts.push_back(line.text);
  for (const auto& m : c.host().Messages()) {
    texts.push_back(m.text);
    texts.insert(texts.end(), m.args.begin(), m.args.end());
  }
  size_t shown = 0;
  for (const std::string& t : texts)
    for (const std::string& secret : secrets)
      for (const std::string& form : {secret, c.S(secret)}) shown += t.find(form) != std::string::npos ? 1 : 0;
  return shown;
}

// ------------------------------------------------------------ PUBCALL

class TextProgram : public ModuleRoutineTest, public SessionOf {
 public:
  void Start(const char* charset) {
    Use(charset);
    standin::SetSessionCharset(host(), charset);
  }
  // The text of the caller's status record, as UTF-8.
  std::string StatusText() {
    const auto* environment = static_cast<const CallerEnvironmentRecord*>(caller()->slots[kCallerEnvironmentSlot]);
    if (environment == nullptr || environment->status == nullptr) return "<no status record>";
    const CallStatusRecord* record = environment->status;
    return Utf8(std::string(record->text, static_cast<size_t>(record->textLength)));
  }
  using ModuleRoutineTest::AddFile;
  using ModuleRoutineTest::AsStatus;
  using ModuleRoutineTest::Begin;
  using ModuleRoutineTest::dir;
  using ModuleRoutineTest::End;
  using ModuleRoutineTest::host;
  using ModuleRoutineTest::OpenPackage;
  using ModuleRoutineTest::PackageBlock;
  using ModuleRoutineTest::Rc;
  using ModuleRoutineTest::recorder;
  using ModuleRoutineTest::Retrieve;
  using ModuleRoutineTest::SessionBlock;
  using ModuleRoutineTest::WriteFile;
};

// ------------------------------------------------------------ the table

// Texts no 8-bit session has a form for: a character of none of them,
// four of it, one among letters, and the euro sign among letters and digits.
const std::string kYi = "\xEA\xA5\x88";  // U+A948

struct TextRow {
  const char* name;
  std::string (*client)(TextClient&);
  std::string (*program)(TextProgram&);
  // The outcome in every 8-bit session, and in UTF-8 (empty: the row does
  // not run there).
  std::string expected;
  std::string expectedUtf8;
};

std::string CreatedRow(TextClient& c, const std::string& text) { return CreatedLateBound(c, text); }

const TextRow kTextRows[] = {
    // The trace of SendIt at level 2 shows its properties; every secret
    // value is masked, in the session's characters, and no trace, log line
    // or message holds one, as the session's bytes or as UTF-8.
    {"SecretsAreMaskedInTraces",
     [](TextClient& c) {
       standin::SetRootLoggerLevel(c.host(), 2);
       if (c.Create("A package") != 0) return std::string("no package");
       ValueArray* properties =
           c.Strings({{c.S("METAPASS"), c.S("s3cret-pass")}, {c.S("dbPwd"), c.S("pw9q")}, {c.S("user"), c.S("bob")}});
       const StatusCode sent = c.Send(properties);
       c.DestroyArray(properties);
       return "send " + Hex(sent) + ", " + TracedProperties(c, "SendIt") + ", secrets shown " +
              std::to_string(SecretsShown(c, {"s3cret", "pw9q"}));
     },
     nullptr,
     "send 0, properties=[3x2](\"METAPASS\",\"********\",\"dbPwd\",\"********\",\"user\",\"bob\"), secrets shown 0",
     "send 0, properties=[3x2](\"METAPASS\",\"********\",\"dbPwd\",\"********\",\"user\",\"bob\"), secrets shown 0"},
    // A description the session can hold comes back and goes out as given.
    {"DescriptionTheSessionHolds", [](TextClient& c) { return CreatedRow(c, "caf\xC3\xA9 cr\xC3\xA8me"); }, nullptr,
     "made, description caf\xC3\xA9 cr\xC3\xA8me, send 0, published caf\xC3\xA9 cr\xC3\xA8me",
     "made, description caf\xC3\xA9 cr\xC3\xA8me, send 0, published caf\xC3\xA9 cr\xC3\xA8me"},
    // One it cannot is refused: no package, nothing published.
    {"DescriptionOfOneCharacterNoSessionHas", [](TextClient& c) { return CreatedRow(c, kYi); }, nullptr,
     "refused 80020005 at 2, packages made 0, events 0",
     "made, description " + kYi + ", send 0, published " + kYi},
    {"DescriptionOfFourSuch", [](TextClient& c) { return CreatedRow(c, kYi + kYi + kYi + kYi); }, nullptr,
     "refused 80020005 at 2, packages made 0, events 0",
     "made, description " + kYi + kYi + kYi + kYi + ", send 0, published " + kYi + kYi + kYi + kYi},
    {"DescriptionWithOneAmongLetters", [](TextClient& c) { return CreatedRow(c, "x" + kYi + "y"); }, nullptr,
     "refused 80020005 at 2, packages made 0, events 0",
     "made, description x" + kYi + "y, send 0, published x" + kYi + "y"},
    {"DescriptionWithTheEuroSign", [](TextClient& c) { return CreatedRow(c, "cost \xE2\x82\xAC" "5"); }, nullptr,
     "refused 80020005 at 2, packages made 0, events 0",
     "made, description cost \xE2\x82\xAC" "5, send 0, published cost \xE2\x82\xAC" "5"},
    // A channel the session cannot name: refused, no event goes out.
    {"SubscriberChannelNoSessionHas",
     [](TextClient& c) {
       c.Start(c.charset(), {"x" + kYi + "y"});
       return PublishedLateBound(c, "x" + kYi + "y");
     },
     nullptr, "refused 80020005 at 0, events 0", "published, events 1, channel x" + kYi + "y"},
    // A file named through a host reference (kind 4) is stored in the
    // archive under the file name of its path and read back from there.
    {"HostNamedFileToTheArchiveAndBack", nullptr,
     [](TextProgram& p) {
       const uint32_t id = p.Begin(p.S("A package"));
       const std::string file = p.WriteFile("notes.txt", "some notes\n");
       const StatusCode added = p.AddFile(id, p.Path(file), 4, p.S("a file"));
       const std::string archive = (p.dir() / "archive").string();
       std::filesystem::create_directories(archive);
       Args publish = {RoutineArgument::Number(id),
                       RoutineArgument::Text(p.S("TO_ARCHIVE")),
                       RoutineArgument::NumberVariable(7),
                       RoutineArgument::Text(p.S("ARCHIVE_PATH, ARCHIVE_FULLPATH")),
                       RoutineArgument::Text(p.Path(archive)),
                       RoutineArgument::TextVariable("", 400)};
       const StatusCode published = TextProgram::AsStatus(p.Rc("PACKAGE_PUBLISH", publish, 3));
       std::string out = "add " + Hex(added) + ", publish " + Hex(published);
       const std::string fullPath = publish[5].text.substr(0, publish[5].text.find_last_not_of(p.S(" ")) + 1);
       double session = 0;
       const StatusCode retrieved = published == 0 ? p.Retrieve(p.S("archive"), {fullPath}, &session) : 1;
       out += ", retrieve " + Hex(retrieved);
       const RetrievalBlock* block = p.SessionBlock();
       const PackageRecord* package = block != nullptr && block->first != nullptr ? block->first->first : nullptr;
       if (retrieved == 0 && package != nullptr && package->firstEntry != nullptr) {
         const auto* f = EntryAs<FileEntry>(package->firstEntry);
         const std::filesystem::path copy =
             p.Utf8(std::string(f->fileName, static_cast<size_t>(f->fileNameLength)));
         std::ifstream in(copy, std::ios::binary);
         const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         out += ", copy " + copy.filename().string() + " holding " + std::to_string(bytes.size()) + " bytes";
       }
       if (retrieved == 0) {
         Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
         p.Rc("PACKAGE_TERM", term, 2);
       }
       p.End(id);
       return out;
     },
     "add 0, publish 0, retrieve 0, copy 0001-notes.txt holding 11 bytes",
     "add 0, publish 0, retrieve 0, copy 0001-notes.txt holding 11 bytes"},
    // The text of the status a routine failed with, as the program reads
    // it from its status record: the host's text in the session's
    // characters.
    {"StatusTextAfterAFailedRoutine", nullptr,
     [](TextProgram& p) {
       const StatusCode ended = p.End(999);
       standin::SetStatusText(p.host(), ended, "ERROR: no package 999 is open (d\xC3\xA9j\xC3\xA0 ended?).");
       p.End(999);
       return "end " + Hex(ended) + ", text " + p.StatusText();
     },
     "end 80149806, text ERROR: no package 999 is open (d\xC3\xA9j\xC3\xA0 ended?).",
     "end 80149806, text ERROR: no package 999 is open (d\xC3\xA9j\xC3\xA0 ended?)."},
    // An HTML file declaring UTF-8 for an entry whose encoding text is
    // utf-8: the same charset, whatever the session's case table says of
    // its bytes; a different one is still noted.
    {"DeclaredCharsetAsTheEntryNamesIt",
     [](TextClient& c) {
       std::string out;
       for (const char* encoding : {"utf-8", "Latin1"}) {
         c.host().ClearMessages();
         if (c.Create("A package") != 0) return std::string("no package");
         const std::string body =
             c.File(std::string("page-") + encoding + ".htm",
                    "<html><head><meta charset=\"UTF-8\"></head><body>x</body></html>");
         void* entry = nullptr;
         const StatusCode added = c.Call(TextClient::PackageOf(c.package()), rp::kAddHTMLEntry, c.S("a page").c_str(),
                                         kNone, int64_t{1}, body.c_str(), c.S("page.htm").c_str(), int64_t{1}, kNone,
                                         kNone, int64_t{1}, kNone, kNone, int64_t{1}, kNone, kNone,
                                         c.S(encoding).c_str(), &entry);
         // The entry lists its body with the charset sniffed from it.
         ValueArray* urls = nullptr;
         ValueArray* charsets = nullptr;
         const StatusCode listed =
             entry != nullptr ? c.Call(TextClient::PackageOf(entry), he::kListBodyItems, &urls, &charsets) : 1;
         std::string shown;
         if (listed == 0 && charsets != nullptr && charsets->rows == 1)
           shown = c.Utf8(static_cast<const char*>(ValueArrayCell(charsets, 0, 0)));
         if (urls != nullptr) c.DestroyArray(urls, 1);
         if (charsets != nullptr) c.DestroyArray(charsets, 1);
         c.Release(entry);
         c.Release(c.package());
         c.Adopt(nullptr);
         out += std::string(out.empty() ? "" : "; ") + encoding + ": add " + Hex(added) + ", list " + Hex(listed) +
                " " + shown + ", notes " + std::to_string(c.MessageCount(kCharsetDiffers));
       }
       return out;
     },
     nullptr, "utf-8: add 0, list 0 UTF-8, notes 0; Latin1: add 0, list 0 UTF-8, notes 1",
     "utf-8: add 0, list 0 UTF-8, notes 0; Latin1: add 0, list 0 UTF-8, notes 1"},
};

struct TextCase {
  const TextRow* row;
  SessionCharset session;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.row->name << " " << c.session.label; }
std::string TextCaseName(const ::testing::TestParamInfo<TextCase>& info) {
  return std::string(info.param.row->name) + info.param.session.label;
}
std::vector<TextCase> TextCases(bool program) {
  std::vector<TextCase> cases;
  for (const TextRow& row : kTextRows) {
    if ((row.program != nullptr) != program) continue;
    for (const SessionCharset& s : kEightBit) cases.push_back({&row, s});
    if (!row.expectedUtf8.empty()) cases.push_back({&row, kUtf8});
  }
  return cases;
}
const std::string& Expected(const TextCase& c) {
  return std::string(c.session.charset) == "UTF-8" ? c.row->expectedUtf8 : c.row->expected;
}

class TextClientTest : public TextClient, public ::testing::WithParamInterface<TextCase> {};
class TextProgramTest : public TextProgram, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextClientTest, IsTheSameInEverySession) {
  Start(GetParam().session.charset);
  EXPECT_EQ(GetParam().row->client(*this), Expected(GetParam()));
}

TEST_P(TextProgramTest, IsTheSameInEverySession) {
  Start(GetParam().session.charset);
  EXPECT_EQ(GetParam().row->program(*this), Expected(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Texts, TextClientTest, ::testing::ValuesIn(TextCases(false)), TextCaseName);
INSTANTIATE_TEST_SUITE_P(Texts, TextProgramTest, ::testing::ValuesIn(TextCases(true)), TextCaseName);

// The way back: a stored package's bytes, read late-bound through the
// description's getter and its entries' descriptions listed in an array.
// Where they are no text of the session (0xE9 alone in UTF-8 or ASCII) the
// call refuses them, handing out neither text nor any of its arrays
// (Invoke names the refused array's place; a result has none), rather
// than hand them on as another encoding's characters; where they
// are (Latin-1) they come back. The module refuses the name/value pairs it
// converts itself.
struct StoredBytesCase {
  SessionCharset session;
  const char* description;  // through the getter
  const char* pairs;        // GetNameValuePairs: an array the module makes
  const char* listed;       // ListEntries: three arrays, descriptions among them
};
void PrintTo(const StoredBytesCase& c, std::ostream* os) { *os << c.session.label; }
class StoredBytesTest : public TextClient, public ::testing::WithParamInterface<StoredBytesCase> {};

TEST_P(StoredBytesTest, TheGetterHandsOnlyTheSessionsText) {
  Start(GetParam().session.charset);
  const std::u16string path = Utf16Of(StorePackage("stored", "description 4:caf\xE9\nnameValue 6:K=caf\xE9\n"
                                                                 "entry 2:10\ndescription 4:caf\xE9\n"));
  LateBoundObject service(this->service());
  VARIANT browsed;
  VariantInit(&browsed);
  ASSERT_EQ(service.Invoke(0, u"BrowseResultPackage", {standin::variant::Text(u"FROM_ARCHIVE"), standin::variant::Text(path.c_str()), Missing()},
                           &browsed),
            kS_OK);
  ASSERT_EQ(browsed.vt, VT_DISPATCH);
  Adopt(browsed.pdispVal);
  LateBoundObject package(PackageOf(browsed.pdispVal));
  VARIANT got;
  VariantInit(&got);
  const HRESULT read = package.Get(0, u"Description", &got);
  EXPECT_EQ(read == kS_OK && got.vt == VT_BSTR ? Utf8Of(got.bstrVal) : "refused " + Hex(read) +
                                                                          (got.vt == VT_EMPTY ? "" : ", a value"),
            GetParam().description);
  VariantClear(&got);
  VariantInit(&got);
  const HRESULT paired = package.Invoke(0, u"GetNameValuePairs", {}, &got);
  std::string pairs = "refused " + Hex(paired) + (got.vt == VT_EMPTY ? "" : ", a value");
  if (paired == kS_OK && got.vt == (VT_ARRAY | VT_BSTR)) {
    const std::vector<std::u16string> names = Column(got.parray, 0);
    const std::vector<std::u16string> values = Column(got.parray, 1);
    pairs.clear();
    for (size_t i = 0; i < names.size() && i < values.size(); ++i) pairs += Utf8Of(names[i]) + "=" + Utf8Of(values[i]);
  }
  EXPECT_EQ(pairs, GetParam().pairs);
  VariantClear(&got);
  SAFEARRAY* arrays[3] = {};
  VariantInit(&got);
  uint32_t argumentError = kNoArgument;
  const HRESULT entries = package.Invoke(
      0, u"ListEntries",
      {standin::variant::Text(u""), ArrayOutput(&arrays[0], VT_I4), ArrayOutput(&arrays[1]), ArrayOutput(&arrays[2], VT_I4)},
      &got, DISPATCH_METHOD, &argumentError);
  std::string listed = Answer(entries, argumentError);
  for (SAFEARRAY* array : arrays) listed += array != nullptr ? ", an array" : "";
  if (entries == kS_OK && arrays[1] != nullptr) {
    listed.clear();
    for (const std::u16string& d : Column(arrays[1])) listed += Utf8Of(d);
  }
  EXPECT_EQ(listed, GetParam().listed);
  for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
}

INSTANTIATE_TEST_SUITE_P(Sessions, StoredBytesTest,
                         ::testing::Values(StoredBytesCase{kUtf8, "refused 80020005", "refused 803FE808",
                                                           "refused 80020005 at 1"},
                                           StoredBytesCase{kAscii, "refused 80020005", "refused 803FE808",
                                                           "refused 80020005 at 1"},
                                           StoredBytesCase{{"Latin1", "ISO-8859-1"}, "caf\xC3\xA9", "K=caf\xC3\xA9",
                                                           "caf\xC3\xA9"}),
                         [](const auto& info) { return std::string(info.param.session.label); });


// ------------------------------------------------------------ a NUL inside a client's text

// A word of the session's characters: with a letter outside ASCII where
// the session has one.
std::string SessionWord(const TextClient& c) {
  return c.Holds("caf\xC3\xA9") ? "caf\xC3\xA9" : "cafe";
}

// A client's text with a NUL inside: `before`, the NUL, `after` (UTF-8),
// padded with blanks as a host pads.
std::u16string WithNul(const std::string& before, const std::string& after) {
  return Utf16Of(before) + u'\0' + Utf16Of(after) + u"   ";
}

// A text argument or an element of a string array (a middle one, the last
// one) holding a NUL, inside it or as its last character, passed
// late-bound in every session. The modules take
// C strings, which would end at the NUL (a description cut, a file name
// naming another file): the call is refused with DISP_E_TYPEMISMATCH and
// the argument's place, before any module code runs, and nothing is made,
// added or sent.
struct NulCase {
  const char* name;
  // The call on the service or on a new package of the client; its answer,
  // the argument Invoke named and the object it handed out.
  HRESULT (*call)(TextClient& c, LateBoundObject& service, LateBoundObject& package, VARIANT* made,
                  uint32_t* argumentError);
  uint32_t argument;  // its place in the client's reversed list
};

const NulCase kNulCases[] = {
    {"the description of a new package",
     [](TextClient& c, LateBoundObject& service, LateBoundObject&, VARIANT* made, uint32_t* argumentError) {
       return service.Invoke(0, u"CreateResultPackage", {Text(WithNul(SessionWord(c), "cd")), Missing(), Missing()},
                             made, DISPATCH_METHOD, argumentError);
     },
     2},
    {"the name/value text of a new package",
     [](TextClient& c, LateBoundObject& service, LateBoundObject&, VARIANT* made, uint32_t* argumentError) {
       return service.Invoke(0, u"CreateResultPackage",
                             {Text(u"A package"), Text(WithNul("K=" + SessionWord(c), "x")), Missing()}, made,
                             DISPATCH_METHOD, argumentError);
     },
     1},
    {"the last cell of a new package's properties",
     [](TextClient& c, LateBoundObject& service, LateBoundObject&, VARIANT* made, uint32_t* argumentError) {
       const std::u16string abstract = Utf16Of(SessionWord(c));
       const std::u16string namespaces = WithNul("p='urn:p'", " q='urn:q'");
       SAFEARRAY* properties = standin::StringSafeArray({{u"ABSTRACT", abstract}, {u"NAMESPACES", namespaces}});
       return service.Invoke(0, u"CreateResultPackage",
                             {Text(u"A package"), Missing(), standin::variant::StringArray(properties)}, made,
                             DISPATCH_METHOD, argumentError);
     },
     0},
    {"the file name of a file entry",
     [](TextClient& c, LateBoundObject&, LateBoundObject& package, VARIANT* made, uint32_t* argumentError) {
       const std::string path = c.Utf8(c.File("n.txt", "some notes\n"));
       return package.Invoke(0, u"AddFileEntry",
                             {Text(Utf16Of(SessionWord(c))), Missing(), Integer(1),
                              Text(WithNul(path, "/../../etc/zzz")), Boolean(true), Text(u"text/plain")},
                             made, DISPATCH_METHOD, argumentError);
     },
     2},
    {"the description of a file entry",
     [](TextClient& c, LateBoundObject&, LateBoundObject& package, VARIANT* made, uint32_t* argumentError) {
       const std::u16string path = Utf16Of(c.Utf8(c.File("n.txt", "some notes\n")));
       return package.Invoke(0, u"AddFileEntry",
                             {Text(WithNul(SessionWord(c), "d")), Missing(), Integer(1), Text(path), Boolean(true),
                              Text(u"text/plain")},
                             made, DISPATCH_METHOD, argumentError);
     },
     5},
    {"the description of a new package, a NUL last",
     [](TextClient& c, LateBoundObject& service, LateBoundObject&, VARIANT* made, uint32_t* argumentError) {
       return service.Invoke(0, u"CreateResultPackage", {Text(Utf16Of(SessionWord(c)) + u'\0'), Missing(), Missing()},
                             made, DISPATCH_METHOD, argumentError);
     },
     2},
    {"the last cell of a new package's properties, a NUL last",
     [](TextClient& c, LateBoundObject& service, LateBoundObject&, VARIANT* made, uint32_t* argumentError) {
       const std::u16string abstract = Utf16Of(SessionWord(c));
       const std::u16string namespaces = Utf16Of("p='urn:p'") + u'\0';
       SAFEARRAY* properties = standin::StringSafeArray({{u"ABSTRACT", abstract}, {u"NAMESPACES", namespaces}});
       return service.Invoke(0, u"CreateResultPackage",
                             {Text(u"A package"), Missing(), standin::variant::StringArray(properties)}, made,
                             DISPATCH_METHOD, argumentError);
     },
     0},
    {"the description of a file entry, a NUL last",
     [](TextClient& c, LateBoundObject&, LateBoundObject& package, VARIANT* made, uint32_t* argumentError) {
       const std::u16string path = Utf16Of(c.Utf8(c.File("n.txt", "some notes\n")));
       return package.Invoke(0, u"AddFileEntry",
                             {Text(Utf16Of(SessionWord(c)) + u'\0'), Missing(), Integer(1), Text(path), Boolean(true),
                              Text(u"text/plain")},
                             made, DISPATCH_METHOD, argumentError);
     },
     5},
    {"the last channel of a publish, a NUL last",
     [](TextClient&, LateBoundObject&, LateBoundObject& package, VARIANT* made, uint32_t* argumentError) {
       return package.Invoke(0, u"Publish", {Text(u"TO_SUBSCRIBERS"), Missing(), Texts({u"C1", u"C1", std::u16string(u"C1") + u'\0'})},
                             made, DISPATCH_METHOD, argumentError);
     },
     0},
    {"a middle channel of a publish",
     [](TextClient&, LateBoundObject&, LateBoundObject& package, VARIANT* made, uint32_t* argumentError) {
       return package.Invoke(0, u"Publish",
                             {Text(u"TO_SUBSCRIBERS"), Missing(), Texts({u"C1", WithNul("C1", "x"), u"C1"})}, made,
                             DISPATCH_METHOD, argumentError);
     },
     0},
};

class NulTextTest : public TextClient, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  // The package's entries, as its EntryCount reads.
  int Entries() {
    LateBoundObject package(PackageOf(this->package()));
    VARIANT count;
    VariantInit(&count);
    return package.Get(0, u"EntryCount", &count) == kS_OK && count.vt == VT_I4 ? count.lVal : -1;
  }
};

TEST_P(NulTextTest, IsRefusedWithItsPlaceAndNothingIsStored) {
  Start(GetParam().charset);
  for (const NulCase& nul : kNulCases) {
    SCOPED_TRACE(nul.name);
    Release(package());
    ASSERT_EQ(Create("A package"), 0u);
    const int packages = TrackedPackages();
    const size_t events = Events().size();
    LateBoundObject service(this->service());
    LateBoundObject package(PackageOf(this->package()));
    VARIANT made;
    VariantInit(&made);
    uint32_t argumentError = kNoArgument;
    const HRESULT hr = nul.call(*this, service, package, &made, &argumentError);
    if (made.vt == VT_DISPATCH) Release(made.pdispVal);
    EXPECT_EQ(Answer(hr, argumentError) + ", packages made " + std::to_string(TrackedPackages() - packages) +
                  ", entries " + std::to_string(Entries()) + ", events " + std::to_string(Events().size() - events),
              "refused 80020005 at " + std::to_string(nul.argument) + ", packages made 0, entries 0, events 0");
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, NulTextTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// ------------------------------------------------------------ a NUL inside a program's text

// What a program has made when it calls a routine: an open package with a
// file entry, the package stored in the archive and a retrieval session
// over the stored copy; and the files and directories it names (texts of
// the session).
struct ProgramWorld {
  double package = 0;
  double session = 0;
  std::string notes;    // a text file
  std::string page;     // an HTML file
  std::string archive;  // the archive's directory
  std::string stored;   // the stored package's directory
};

// A routine's arguments, every text in the session's characters, as a
// call that does its work takes them.
using ProgramArgs = Args (*)(TextProgram& p, const ProgramWorld& w);

Args BeginArgs(TextProgram& p, const ProgramWorld&) {
  return {RoutineArgument::NumberVariable(),
          RoutineArgument::Text(p.S("A package")),
          RoutineArgument::Text(p.S("term=autumn")),
          RoutineArgument::NumberVariable(),
          RoutineArgument::Text(p.S("ABSTRACT, NAMESPACES")),
          RoutineArgument::Text(p.S("An abstract")),
          RoutineArgument::Text(p.S("p='urn:p'"))};
}
Args QueueArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.package), RoutineArgument::Text(p.S("TO_QUEUE")),
          RoutineArgument::NumberVariable(7), RoutineArgument::Text(p.S("PRIORITY")),
          RoutineArgument::Text(p.S("5")),    RoutineArgument::Text(p.S("q.one"))};
}
Args ArchiveArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.package), RoutineArgument::Text(p.S("TO_ARCHIVE")),
          RoutineArgument::NumberVariable(7), RoutineArgument::Text(p.S("ARCHIVE_PATH")),
          RoutineArgument::Text(w.archive)};
}
Args FirstArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.session),
          RoutineArgument::NumberVariable(),
          RoutineArgument::NumberVariable(),
          RoutineArgument::TextVariable("", 80),
          RoutineArgument::NumberVariable(),
          RoutineArgument::TextVariable("", 80),
          RoutineArgument::TextVariable("", 80),
          RoutineArgument::NumberVariable(),
          RoutineArgument::Text(p.S("ABSTRACT")),
          RoutineArgument::TextVariable("", 80)};
}
Args AddFileArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.package), RoutineArgument::Text(w.notes), RoutineArgument::Number(1),
          RoutineArgument::Text(p.S("a file")), RoutineArgument::NumberVariable()};
}
Args AddHtmlArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.package), RoutineArgument::Text(w.page), RoutineArgument::Text(p.S("a page")),
          RoutineArgument::NumberVariable()};
}
Args AddDataSetArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::Number(w.package), RoutineArgument::Text(p.S("WORK")), RoutineArgument::Text(p.S("CLASS")),
          RoutineArgument::Text(p.S("a table")), RoutineArgument::NumberVariable()};
}
Args RetrieveArgs(TextProgram& p, const ProgramWorld& w) {
  return {RoutineArgument::NumberVariable(), RoutineArgument::Text(p.S("ARCHIVE")), RoutineArgument::NumberVariable(),
          RoutineArgument::Text(w.stored)};
}

// One character argument of a routine given with a NUL inside: its text,
// a `~`, the NUL and one more letter; or with a NUL last: its text, a `~`
// and the NUL. The routines, and the module that
// adds entries and opens sessions, hand their texts on as C strings,
// which would end at the NUL: a description or name/value text cut, a
// keyword, a property name or a destination another one, a file or the
// archive's directory another one (ending in `~`). In mode x the host's
// transcoder changes the text (it turns the `~` into a blank), and a text
// it changed was taken up to its first zero byte: cut to the text before
// the NUL, under a success. Every such call is refused with
// kStatusTextHoldsZeroByte and changes nothing: no package begun, no
// entry added, nothing published, no session opened or walked. The same
// call without the NUL does its work.
struct NulArgumentCase {
  const char* name;
  const char* routine;
  ProgramArgs args;
  int32_t spoiled;  // the argument given the NUL, from 1
  int32_t rc;       // the rc argument, from 1
};

const NulArgumentCase kNulArguments[] = {
    {"the description of a new package", "PACKAGE_BEGIN", &BeginArgs, 2, 4},
    {"the name/value text of a new package", "PACKAGE_BEGIN", &BeginArgs, 3, 4},
    {"the property names of a new package", "PACKAGE_BEGIN", &BeginArgs, 5, 4},
    {"the abstract of a new package", "PACKAGE_BEGIN", &BeginArgs, 6, 4},
    {"the namespaces of a new package", "PACKAGE_BEGIN", &BeginArgs, 7, 4},
    {"the target of a publish", "PACKAGE_PUBLISH", &QueueArgs, 2, 3},
    {"the property names of a publish", "PACKAGE_PUBLISH", &QueueArgs, 4, 3},
    {"a property value of a publish", "PACKAGE_PUBLISH", &QueueArgs, 5, 3},
    {"the destination of a publish", "PACKAGE_PUBLISH", &QueueArgs, 6, 3},
    {"the archive path of a publish", "PACKAGE_PUBLISH", &ArchiveArgs, 5, 3},
    {"the property names of a walk", "PACKAGE_FIRST", &FirstArgs, 9, 8},
    {"the path of a file entry", "ZOR_ADD_FILE", &AddFileArgs, 2, 5},
    {"the description of a file entry", "ZOR_ADD_FILE", &AddFileArgs, 4, 5},
    {"the body path of an HTML entry", "ZOR_ADD_HTML", &AddHtmlArgs, 2, 4},
    {"the description of an HTML entry", "ZOR_ADD_HTML", &AddHtmlArgs, 3, 4},
    {"the library of a data-set entry", "ZOR_ADD_DATASET", &AddDataSetArgs, 2, 5},
    {"the member of a data-set entry", "ZOR_ADD_DATASET", &AddDataSetArgs, 3, 5},
    {"the description of a data-set entry", "ZOR_ADD_DATASET", &AddDataSetArgs, 4, 5},
    {"the transport keyword of a retrieval", "ZOR_RETRIEVE", &RetrieveArgs, 2, 3},
    {"the stored package a retrieval opens", "ZOR_RETRIEVE", &RetrieveArgs, 4, 3},
};

struct NulProgramCase {
  SessionCharset session;
  char mode;
};
void PrintTo(const NulProgramCase& c, std::ostream* os) {
  *os << c.session.label << " mode " << (c.mode != 0 ? c.mode : '0');
}
std::vector<NulProgramCase> NulProgramCases() {
  std::vector<NulProgramCase> cases;
  for (const SessionCharset& s : kSessionCharsets)
    for (char mode : {char{0}, 'x'}) cases.push_back({s, mode});
  return cases;
}

class NulArgumentTest : public TextProgram, public ::testing::WithParamInterface<NulProgramCase> {
 protected:
  // What the program has: open packages and the entries of its own, what
  // went out, its sessions and where its walk stands.
  std::string Held(const ProgramWorld& w) {
    int packages = 0;
    const OpenPackageBlock* block = PackageBlock();
    for (const PackageRecord* p = block != nullptr ? block->first : nullptr; p != nullptr; p = p->next) ++packages;
    const PackageRecord* own = OpenPackage(static_cast<uint32_t>(w.package));
    int published = 0;
    for (const standin::ModuleCall& call : recorder().Calls()) published += call.slot == "Publish" ? 1 : 0;
    int sessions = 0;
    const RetrievalSession* walked = nullptr;
    for (const RetrievalSession* s = SessionBlock() != nullptr ? SessionBlock()->first : nullptr; s != nullptr;
         s = s->next) {
      ++sessions;
      if (s->id == static_cast<int32_t>(w.session)) walked = s;
    }
    return "packages " + std::to_string(packages) + ", entries " +
           std::to_string(own != nullptr ? own->entryCount : -1) + ", published " + std::to_string(published) +
           ", sessions " + std::to_string(sessions) + ", walk at the first " +
           (walked != nullptr && walked->cursor == walked->first ? "yes" : "no");
  }
};

TEST_P(NulArgumentTest, IsRefusedAndChangesNothing) {
  Start(GetParam().session.charset);
  const char mode = GetParam().mode;
  ProgramWorld w;
  w.notes = Path(WriteFile("notes.txt", "some notes\n"));
  w.page = Path(WriteFile("page.htm", "<html><body>x</body></html>"));
  std::filesystem::create_directories(dir() / "archive");
  w.archive = Path((dir() / "archive").string());
  w.package = Begin(S("A package"));
  ASSERT_EQ(AddFile(w.package, w.notes, 1, S("a file")), 0u);
  Args stored = {RoutineArgument::Number(w.package), RoutineArgument::Text(S("TO_ARCHIVE")),
                 RoutineArgument::NumberVariable(7), RoutineArgument::Text(S("ARCHIVE_PATH, ARCHIVE_FULLPATH")),
                 RoutineArgument::Text(w.archive), RoutineArgument::TextVariable("", 400)};
  ASSERT_EQ(Rc("PACKAGE_PUBLISH", stored, 3), 0);
  w.stored = stored[5].text.substr(0, stored[5].text.find_last_not_of(S(" ")) + 1);
  ASSERT_EQ(Retrieve(S("ARCHIVE"), {w.stored}, &w.session), 0u);
  if (mode == 'x') standin::SetTranscoderMap(host(), static_cast<uint8_t>(S("~")[0]), static_cast<uint8_t>(S(" ")[0]));

  for (const bool last : {false, true})
  for (const NulArgumentCase& c : kNulArguments) {
    SCOPED_TRACE(::testing::Message() << c.name << (last ? ", a NUL last" : ", a NUL inside"));
    Args args = c.args(*this, w);
    std::string& text = args[static_cast<size_t>(c.spoiled - 1)].text;
    text += S("~") + std::string(1, '\0') + (last ? std::string() : S("x"));
    const std::string before = Held(w);
    const StatusCode status = AsStatus(Rc(c.routine, args, c.rc, mode));
    EXPECT_EQ("status " + Hex(status) + ", " + Held(w), "status " + Hex(kStatusTextHoldsZeroByte) + ", " + before);
    // Without the NUL the call does its work (what it made is let go).
    Args plain = c.args(*this, w);
    EXPECT_EQ(AsStatus(Rc(c.routine, plain, c.rc, mode)), 0u) << "without the NUL";
    if (std::string(c.routine) == "PACKAGE_BEGIN") {
      EXPECT_EQ(End(plain[0].number), 0u);
    }
    if (std::string(c.routine) == "ZOR_RETRIEVE") {
      Args term = {RoutineArgument::Number(plain[0].number), RoutineArgument::NumberVariable()};
      EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
    }
  }
  Args term = {RoutineArgument::Number(w.session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
  EXPECT_EQ(End(w.package), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, NulArgumentTest, ::testing::ValuesIn(NulProgramCases()),
                         [](const auto& info) {
                           return std::string(info.param.session.label) + (info.param.mode == 'x' ? "ModeX" : "");
                         });

// ------------------------------------------------------------ secrets in arrays of any shape

// A property array whose first column (or only column) names a secret is
// masked before a level-2 trace shows it, whatever its shape: one column
// (a one-dimensional array, names and values one after another), two,
// three; through SendIt and a late-bound CreateResultPackage, in every
// session. A call the module then refuses for the array's shape traces no
// value either, and no log line or message holds one.
struct SecretShapeCase {
  const char* name;
  std::vector<std::vector<std::string>> properties;
  std::string shown;  // the traced array, as UTF-8
  StatusCode status;  // of both calls
};

const std::vector<std::string> kShapeSecrets = {"Zr01", "Qk77"};
const SecretShapeCase kSecretShapes[] = {
    {"OneColumn", {{"METAPASS"}, {"Zr01"}, {"Qk77"}}, "[3x1](\"METAPASS\",\"********\",\"********\")", 0x80149839u},
    {"OneColumnSecretInTheMiddle",
     {{"user"}, {"bob"}, {"xPWDy"}, {"Zr01"}},
     "[4x1](\"user\",\"bob\",\"xPWDy\",\"********\")",
     0x80149839u},
    {"TwoColumns",
     {{"user", "bob"}, {"MetaPass  ", "Zr01"}, {"Passphrase", "Qk77"}},
     "[3x2](\"user\",\"bob\",\"MetaPass  \",\"********\",\"Passphrase\",\"********\")",
     0},
    {"ThreeColumns",
     {{"user", "bob", "x"}, {"METAPASS", "Zr01", "Qk77"}},
     "[2x3](\"user\",\"bob\",\"x\",\"METAPASS\",\"********\",\"********\")",
     0x80149839u},
};

struct SecretShapeParam {
  const SecretShapeCase* shape;
  SessionCharset session;
};
void PrintTo(const SecretShapeParam& p, std::ostream* os) { *os << p.shape->name << " " << p.session.label; }
std::vector<SecretShapeParam> SecretShapeParams() {
  std::vector<SecretShapeParam> params;
  for (const SecretShapeCase& shape : kSecretShapes)
    for (const SessionCharset& session : kSessionCharsets) params.push_back({&shape, session});
  return params;
}

class SecretShapeTest : public TextClient, public ::testing::WithParamInterface<SecretShapeParam> {};

TEST_P(SecretShapeTest, TracesNoValueOfASecret) {
  const SecretShapeCase& shape = *GetParam().shape;
  Start(GetParam().session.charset);
  standin::SetRootLoggerLevel(host(), 2);
  ASSERT_EQ(Create("A package"), 0u);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<std::u16string>> wide;
  for (const auto& row : shape.properties) {
    rows.emplace_back();
    wide.emplace_back();
    for (const std::string& cell : row) {
      rows.back().push_back(S(cell));
      wide.back().push_back(Utf16Of(cell));
    }
  }
  ValueArray* properties = Strings(rows);
  const StatusCode sent = Send(properties);
  DestroyArray(properties, shape.properties[0].size() > 1 ? 2 : 1);
  const std::string sendTrace = TracedProperties(*this, "SendIt");

  std::vector<std::vector<std::u16string_view>> views;
  for (const auto& row : wide) views.emplace_back(row.begin(), row.end());
  LateBoundObject service(this->service());
  VARIANT made;
  VariantInit(&made);
  const HRESULT created =
      service.Invoke(0, u"CreateResultPackage",
                     {testing::Text(u"A package"), Missing(),
                      standin::variant::StringArray(standin::StringSafeArray(views))},
                     &made);
  if (made.vt == VT_DISPATCH) Release(made.pdispVal);

  EXPECT_EQ("send " + Hex(sent) + ", " + sendTrace + "; create " + Hex(created) + ", " +
                TracedProperties(*this, "CreateResultPackage") + "; secrets shown " +
                std::to_string(SecretsShown(*this, kShapeSecrets)),
            "send " + Hex(shape.status) + ", properties=" + shape.shown + "; create " + Hex(shape.status) +
                ", properties=" + shape.shown + "; secrets shown 0");
}

INSTANTIATE_TEST_SUITE_P(Shapes, SecretShapeTest, ::testing::ValuesIn(SecretShapeParams()),
                         [](const auto& info) {
                           return std::string(info.param.shape->name) + info.param.session.label;
                         });

// The masked copy of a property array is made of the host's memory: where
// the host's allocators refuse it, the level-2 trace shows no values at
// all, never the array as given. SendIt with a secret in a two-column
// array, stepped over its allocations (memory refused from the n-th on)
// in every session: whatever n, no secret in any log line or message;
// the steps trace the array masked where the copy was made and without
// its values where it was not.
class SecretShortageTest : public TextClient, public ::testing::WithParamInterface<SessionCharset> {};

TEST_P(SecretShortageTest, TracesNoValueWhenTheMaskedCopyCannotBeMade) {
  Start(GetParam().charset);
  standin::SetRootLoggerLevel(host(), 2);
  ASSERT_EQ(Create("A package"), 0u);
  const SecretShapeCase& shape = kSecretShapes[2];
  ASSERT_EQ(std::string(shape.name), "TwoColumns");
  std::vector<std::vector<std::string>> rows;
  for (const auto& row : shape.properties) {
    rows.emplace_back();
    for (const std::string& cell : row) rows.back().push_back(S(cell));
  }
  std::set<std::string> traced;  // the traces of the array the steps wrote
  bool met = true;
  int n = 0;
  while (met && n < 1000) {
    ++n;
    ValueArray* properties = Strings(rows);
    ValueArray* destinations = List({S("C1")});
    const size_t lines = host().LoggedLines().size();
    host().FailAllocationsFrom(n, standin::StandInHost::AllocationFailure::kRefused);
    Service(ps::kSendIt, Record(), S("TO_SUBSCRIBERS").c_str(), properties, destinations, static_cast<void**>(nullptr));
    met = host().AllocationsCounted() >= n;
    host().FailAllocationsFrom(0, standin::StandInHost::AllocationFailure::kRefused);
    DestroyArray(destinations, 1);
    DestroyArray(properties, 2);
    const std::vector<standin::LoggedLine> logged = host().LoggedLines();
    for (size_t l = lines; l < logged.size(); ++l) {
      const size_t at = logged[l].text.find("properties=");
      if (logged[l].text.find("SendIt") != std::string::npos && at != std::string::npos)
        traced.insert(logged[l].text.substr(at, logged[l].text.find(')', at) + 1 - at));
    }
  }
  EXPECT_FALSE(met) << "still short of memory after " << n << " steps";
  EXPECT_EQ(SecretsShown(*this, kShapeSecrets), 0u);
  std::string all;
  for (const std::string& t : traced) all += t + "\n";
  EXPECT_EQ(traced.count("properties=" + shape.shown), 1u) << all;
  EXPECT_TRUE(std::any_of(traced.begin(), traced.end(),
                          [](const std::string& t) { return t.find("bob") == std::string::npos; }))
      << "no step traced the array without its values:\n" << all;
}

INSTANTIATE_TEST_SUITE_P(Sessions, SecretShortageTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// ------------------------------------------------------------ a traced byte that is no character of the session

// A level-2 trace of CreateResultPackage shows its description in the
// log's own characters (UTF-8): a byte that is no character of the session
// (one outside ASCII in an ASCII session, one that starts or continues no
// whole sequence in UTF-8) shows as \xNN, never as the raw byte, which
// would leave the log no longer UTF-8; in Latin-1, CP037 and CP1047 every
// byte is a character and shows as one.
struct TracedByteCase {
  SessionCharset session;
  std::string description;  // the session's bytes
  const char* shown;        // as UTF-8
};
void PrintTo(const TracedByteCase& c, std::ostream* os) { *os << c.session.label; }
class TracedByteTest : public TextClient, public ::testing::WithParamInterface<TracedByteCase> {};

TEST_P(TracedByteTest, ShowsAsItsCharacterOrItsCode) {
  Start(GetParam().session.charset);
  standin::SetRootLoggerLevel(host(), 2);
  void* made = nullptr;
  Service(ps::kCreateResultPackage, GetParam().description.c_str(), "", static_cast<ValueArray*>(nullptr), &made);
  Adopt(made);
  std::string shown = "<no CreateResultPackage trace>";
  for (const auto& line : host().LoggedLines()) {
    const size_t at = line.text.find("description=\"");
    if (line.text.find("CreateResultPackage") == std::string::npos || at == std::string::npos) continue;
    const size_t from = at + std::strlen("description=\"");
    shown = line.text.substr(from, line.text.find('"', from) - from);
  }
  EXPECT_EQ(shown, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, TracedByteTest,
    ::testing::Values(
        // A byte that starts no sequence, a lead byte before an ASCII
        // letter, and a sequence the text ends inside.
        TracedByteCase{kUtf8, "caf\xC3\xA9 a\xFF" "b\xC3" "c\xE2\x82", "caf\xC3\xA9 a\\xFFb\\xC3c\\xE2\\x82"},
        TracedByteCase{kAscii, "cafe \x80\xE9\xFF", "cafe \\x80\\xE9\\xFF"},
        TracedByteCase{{"Latin1", "ISO-8859-1"}, "caf\xE9 \xFF", "caf\xC3\xA9 \xC3\xBF"},
        TracedByteCase{{"Cp037", "CP037"}, TextInCharset("caf\xC3\xA9 ", "CP037") + "\xFF\x20",
                       "caf\xC3\xA9 \xC2\x9F\xC2\x80"},
        TracedByteCase{{"Cp1047", "CP1047"}, TextInCharset("caf\xC3\xA9 ", "CP1047") + "\xFF\x20",
                       "caf\xC3\xA9 \xC2\x9F\xC2\x80"}),
    [](const auto& info) { return std::string(info.param.session.label); });

// ------------------------------------------------------------ the status text in a session that lacks a character

// The text of a failed routine's status as the program reads it: each
// character the session has no form for (two, three or four bytes in
// UTF-8) becomes one of the session's own question marks.
struct StatusTextCase {
  SessionCharset session;
  const char* text;  // as UTF-8
};
void PrintTo(const StatusTextCase& c, std::ostream* os) { *os << c.session.label; }
class StatusTextTest : public TextProgram, public ::testing::WithParamInterface<StatusTextCase> {};

TEST_P(StatusTextTest, HasOneQuestionMarkPerCharacterTheSessionLacks) {
  Start(GetParam().session.charset);
  const StatusCode ended = End(999);
  standin::SetStatusText(host(), ended, "ERROR: d\xC3\xA9j\xC3\xA0 5\xE2\x82\xAC " + kYi + " \xF0\x9F\x93\xA6.");
  End(999);
  EXPECT_EQ(StatusText(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, StatusTextTest,
    ::testing::Values(StatusTextCase{kAscii, "ERROR: d?j? 5? ? ?."},
                      StatusTextCase{{"Latin1", "ISO-8859-1"}, "ERROR: d\xC3\xA9j\xC3\xA0 5? ? ?."},
                      StatusTextCase{{"Cp037", "CP037"}, "ERROR: d\xC3\xA9j\xC3\xA0 5? ? ?."},
                      StatusTextCase{{"Cp1047", "CP1047"}, "ERROR: d\xC3\xA9j\xC3\xA0 5? ? ?."},
                      StatusTextCase{kUtf8, "ERROR: d\xC3\xA9j\xC3\xA0 5\xE2\x82\xAC \xEA\xA5\x88 \xF0\x9F\x93\xA6."}),
    [](const auto& info) { return std::string(info.param.session.label); });

}  // namespace
}  // namespace zor::testing
