// Publishing through PUBCALL loaded by name, in sessions of every encoding
// the host runs (UTF-8, Latin-1, ASCII, CP037, CP1047), as a host program
// of the session calls it: every text of a call (keywords, property names,
// values, channels, the store's transport keywords) in the session's
// characters, and texts the event document cannot carry as they are. The
// event document the event module received is parsed from its bytes by
// libxml2: each text comes back as given, or with each character XML
// cannot carry replaced and a message naming it. Paths are the machine's
// bytes: the stand-in's file services take them so.
#include <algorithm>
#include <filesystem>

#include "package/name_value.h"
#include "package/records.h"
#include "random/rng_stream.h"

#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

constexpr char kGivenRepository[] = "zor-mdq://store.example/sales";
constexpr char kCsvMime[] = "application/x-comma-separated-values";
constexpr uint32_t kMessageSet = 659;
constexpr uint32_t kOutputCutMessage = 30;
constexpr uint32_t kUnusedProperty = 50;
constexpr uint32_t kTransportFailed = 53;
constexpr uint32_t kEventModuleFailed = 265;
constexpr uint32_t kTextReplaced = 353;
constexpr uint32_t kNameLeftOut = 354;
constexpr StatusCode kReservedPrefix = 0x80149895u;
constexpr StatusCode kOutputCut = 0x0014982Du;
constexpr StatusCode kScriptedFailure = 0x80AB0003u;

// The publishing program of one session: its texts in the session's bytes.
class SessionProgramTest : public ModuleRoutineTest {
 protected:
  void UseSession(const char* charset) {
    charset_ = charset;
    standin::SetSessionCharset(host(), charset);
    // The data set the package carries, named and filled in the session's characters.
    standin::TestDataSet table{S("WORK"), S("CLASS"), {{S("Name"), "", false, 8}, {S("Age"), "", true, 8}}, {}};
    table.observations = {{standin::TestValue::Text(S("Alfred")), standin::TestValue::Number(14)}};
    standin::RegisterDataSet(host(), table);
    standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  }
  // A UTF-8 text in the session's bytes.
  std::string S(const std::string& utf8) { return TextInCharset(utf8, charset_); }
  // The session's text of a path on the machine (whose names are UTF-8):
  // UTF-8 and ASCII sessions name files in the machine's own bytes.
  std::string SessionPath(const std::string& machine) {
    const std::string charset = charset_;
    return charset == "UTF-8" || charset == "ASCII" ? machine : S(machine);
  }
  // The session's bytes of a text as the event document must show them.
  std::string Shown(const std::string& bytes) {
    bool replaced = false;
    return AsXmlWrites(bytes, charset_, &replaced);
  }
  bool Replaced(const std::string& bytes) {
    bool replaced = false;
    AsXmlWrites(bytes, charset_, &replaced);
    return replaced;
  }
  // The channel at the repository address, with one queue subscriber; the
  // store's texts are the session's characters.
  void Channel(const std::string& address, const std::string& channel) {
    standin::StoreRepository repository;
    standin::StoreChannel c;
    c.subscribers.push_back({S("QUEUE"), S("q.one"), 0, "", ""});
    repository.channels.emplace_back(channel, std::move(c));
    recorder().SetRepository(address, std::move(repository));
  }
  // PACKAGE_BEGIN with a description, a name/value text and the given
  // package properties (names, then one value each); the new id.
  uint32_t BeginWith(const std::string& description, const std::string& nameValues, const std::string& names = "",
                     const std::vector<std::string>& values = {}) {
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(description),
                 RoutineArgument::Text(nameValues), RoutineArgument::NumberVariable()};
    if (!names.empty()) args.push_back(RoutineArgument::Text(names));
    for (const std::string& v : values) args.push_back(RoutineArgument::Text(v));
    EXPECT_EQ(Rc("PACKAGE_BEGIN", args, 4), 0);
    return static_cast<uint32_t>(args[0].number);
  }
  // PACKAGE_PUBLISH to the subscribers of the channel, the repository
  // given as CHANNEL_STORE unless empty.
  StatusCode PublishToSubscribers(uint32_t id, const std::string& channel, const std::string& repository) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(S("TO_SUBSCRIBERS")),
                 RoutineArgument::NumberVariable(7), RoutineArgument::Text(repository.empty() ? "" : S("CHANNEL_STORE"))};
    if (!repository.empty()) args.push_back(RoutineArgument::Text(S(repository)));
    args.push_back(RoutineArgument::Text(channel));
    return AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
  }
  bool Ebcdic() const { return std::string(charset_).rfind("CP", 0) == 0; }
  std::vector<standin::ModuleCall> Slot(const std::string& module, const std::string& slot) {
    std::vector<standin::ModuleCall> out;
    for (auto& c : recorder().Calls(module))
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  // The event document the event module received (empty: none).
  std::string EventBytes() {
    auto events = Slot("ZOREPUBQ", "Publish");
    return events.size() == 1 ? events[0].document : std::string();
  }
  // The arguments of the messages 659/number, as UTF-8, sorted.
  std::vector<std::string> Named(uint32_t number) {
    std::vector<std::string> out;
    for (const auto& m : host().Messages()) {
      if (m.set != kMessageSet || m.number != number || m.args.size() != 1) continue;
      std::string utf8;
      out.push_back(Recode(m.args[0], charset_, "UTF-8", &utf8) ? utf8 : "<undecodable " + m.args[0] + ">");
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Messages 659/number so far.
  size_t MessageCount(uint32_t number) {
    size_t n = 0;
    for (const auto& m : host().Messages()) n += m.set == kMessageSet && m.number == number ? 1 : 0;
    return n;
  }
  // Every message so far, for a failure's report.
  std::string AllMessages() {
    std::string out;
    for (const auto& m : host().Messages()) {
      out += std::to_string(m.set) + "/" + std::to_string(m.number) + " " + m.text;
      for (const auto& a : m.args) out += " [" + a + "]";
      out += "\n";
    }
    return out;
  }
  const char* charset_ = "UTF-8";
};

// ------------------------------------------------------------ every session

class EverySessionTest : public SessionProgramTest, public ::testing::WithParamInterface<SessionRepositoryCase> {};

// A package with a file, an HTML page, a data set converted to CSV,
// name/value texts, an abstract and namespaces, begun and published to
// TO_SUBSCRIBERS (with CHANNEL_STORE naming the repository, or the default
// one) by a program whose every text is in the session's characters,
// reaches the channel's subscriber, and its event goes out with every text
// in it: the engine's names and fixed values, the default repository
// address, the CSV entry's name and MIME type and the comma joining several
// values are all the session's characters. The description's lines are
// joined at the session's line feed with the session's blank; byte 0x0A,
// a character of its own in CP037 and CP1047, stays. The paths the program
// names its files by, in the session's characters, are written as given.
TEST_P(EverySessionTest, ThePackageAndItsEventReachTheSubscriber) {
  const SessionRepositoryCase& row = GetParam();
  UseSession(row.session.charset);
  const std::string channel = S("Sales \"Q1\" & <West>");
  const std::string address = row.givenRepository ? kGivenRepository : kDefaultRepository;
  Channel(address, channel);
  // The description holds a character the session has, or (ASCII) a byte
  // it has not, which the event shows replaced; then the session's line
  // feed, and byte 0x0A before its last word.
  const bool ascii = std::string(row.session.charset) == "ASCII";
  const std::string first = ascii ? "Caf\xE9 <report> & \"notes\"" : S("Café <report> & \"notes\"");
  const std::string description = first + S("\nsecond line") + "\x0A" + S("third");
  // Joined: each line feed becomes a blank; 0x0A is one only where it is
  // the session's line feed.
  const std::string joined = first + S(" second line") + (Ebcdic() ? "\x0A" : S(" ")) + S("third");
  // PACKAGE_BEGIN's property names with the session's comma and blanks.
  const uint32_t id =
      BeginWith(description, S("REGION='North & South' CODES=(a, b, c)"), S(" abstract , Namespaces"),
                {S("An abstract\nin two lines"), S("x='urn:example:x' y='urn:example:y'")});
  ASSERT_NE(id, 0u) << AllMessages();
  {
    const PackageRecord* record = OpenPackage(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->description, static_cast<size_t>(record->descriptionLength)), joined);
    EXPECT_EQ(std::string(record->abstractText, static_cast<size_t>(record->abstractLength)),
              S("An abstract in two lines"));
    std::vector<std::string> prefixes;
    for (const NameValueNode* n = record->namespaceList; n != nullptr; n = n->next)
      prefixes.emplace_back(n->name, static_cast<size_t>(n->nameLength));
    EXPECT_EQ(prefixes, (std::vector<std::string>{S("x"), S("y")}));
  }
  const std::string file = WriteFile("notes.txt", "some notes\n");
  const std::string page = WriteFile("page.htm", "<html><body>p</body></html>");
  ASSERT_EQ(AddFile(id, SessionPath(file), 1, S("notes <&>")), 0u);
  ASSERT_EQ(AddHtml(id, SessionPath(page), S("a page")), 0u);
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);

  EXPECT_EQ(PublishToSubscribers(id, channel, row.givenRepository ? kGivenRepository : ""), 0u) << AllMessages();
  // CHANNEL_STORE was the engine's own, used property.
  EXPECT_EQ(MessageCount(kUnusedProperty), 0u) << AllMessages();
  // The package went to the subscriber, the data set as CSV named in the
  // session's characters, its text read back from the data set.
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{S("q.one")});
  bool csv = false;
  for (auto& e : published[0].entries) csv |= e.name == S("CLASS.csv") && e.bytes.find("Alfred") != std::string::npos;
  EXPECT_TRUE(csv);

  // The event document is checked apart, so that the package is ended
  // whatever its checks find.
  [&] {
    const std::string bytes = EventBytes();
    ASSERT_FALSE(bytes.empty()) << "no event";
    EXPECT_EQ(bytes.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << bytes;
    XmlCheck x(bytes);
    ASSERT_TRUE(x.parsed()) << bytes;
    EXPECT_EQ(x.Text("name(/*)"), "zor-event:Event");
    EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage.Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text("/e:Event/e:Header/e:Version"), "1.0");
    const std::string package = "/e:Event/e:Body/p:Package";
    EXPECT_EQ(x.Text("name(" + package + ")"), "zor-publish:Package");
    EXPECT_EQ(x.AttributeNames(package), "version description abstract channel CODES REGION");
    EXPECT_EQ(x.Text(package + "/@p:version"), "1.0");
    EXPECT_EQ(x.Text(package + "/@p:description"), Shown(joined));
    EXPECT_EQ(x.Text(package + "/@p:abstract"), "An abstract in two lines");
    EXPECT_EQ(x.Text(package + "/@p:channel"), "Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text(package + "/@REGION"), "North & South");
    EXPECT_EQ(x.Text(package + "/@CODES"), "a,b,c");
    const std::string entry = package + "/p:Entries/p:Entry";
    ASSERT_EQ(x.Number("count(" + entry + ")"), 3);
    EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[1]/@p:description"), "notes <&>");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:type"), "text");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:name"), file);
    EXPECT_EQ(x.Text(entry + "[2]/@p:type"), "html");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:type"), "body");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:name"), page);
    EXPECT_EQ(x.Text(entry + "[3]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[3]/@p:description"), "a table");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:type"), "binary");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:name"), "CLASS.csv");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:mimetype"), kCsvMime);
  }();

  // One message per attribute written with characters replaced.
  std::vector<std::string> replaced;
  if (Replaced(joined)) replaced.push_back("description");
  EXPECT_EQ(Named(kTextReplaced), replaced);
  EXPECT_TRUE(Named(kNameLeftOut).empty());
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EverySessionTest, ::testing::ValuesIn(SessionRepositoryCases()),
                         SessionRepositoryName);

// ------------------------------------------------------------ transports

class SessionTargetTest : public SessionProgramTest, public ::testing::WithParamInterface<SessionCharset> {};

// A package published by a program of the session to a transport named by
// its keyword, in any case, reaches that transport's module: QUEUE with
// its destinations, TO_ARCHIVE with the properties split at the session's
// comma and blanks, the option its module knows handed to it by its name,
// and the two the engine fills (ARCHIVE_FULLPATH, GENERATED_NAME) found by
// theirs and filled. The archive directory is a path in the session's
// characters; the package's full path comes back in them.
TEST_P(SessionTargetTest, TheTransportKeywordReachesItsModule) {
  UseSession(GetParam().charset);
  const uint32_t id = BeginWith(S("A package"), "");
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);

  Args queue = {RoutineArgument::Number(id), RoutineArgument::Text(S("queue")), RoutineArgument::NumberVariable(7),
                RoutineArgument::Text(""), RoutineArgument::Text(S("q.one")), RoutineArgument::Text(S("q.two"))};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", queue, 3)), 0u) << AllMessages();
  auto queued = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].targets, (std::vector<std::string>{S("q.one"), S("q.two")}));

  const std::string machineArchive = (dir() / "archive").string();
  std::filesystem::create_directories(machineArchive);
  const std::string archive = SessionPath(machineArchive);
  Args toArchive = {RoutineArgument::Number(id),
                    RoutineArgument::Text(S("To_Archive")),
                    RoutineArgument::NumberVariable(7),
                    RoutineArgument::Text(S("ARCHIVE_PATH, archive_fullpath ,Generated_Name")),
                    RoutineArgument::Text(archive),
                    RoutineArgument::TextVariable("", 400),
                    RoutineArgument::TextVariable("", 100)};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", toArchive, 3)), 0u) << AllMessages();
  std::vector<standin::ModuleCall> archived = Slot("ZORPUBAR", "PublishReturning");
  ASSERT_EQ(archived.size(), 1u) << AllMessages();
  EXPECT_EQ(archived[0].options, std::vector<std::string>{S("ARCHIVE_PATH") + "=" + archive});
  const std::string fullPath = toArchive[5].text;
  const std::string generated = toArchive[6].text;
  EXPECT_FALSE(generated.empty());
  EXPECT_EQ(fullPath.rfind(archive, 0), 0u) << fullPath;
  std::string machineFullPath = fullPath;
  if (SessionPath("/") != "/") {
    ASSERT_TRUE(Recode(fullPath, charset_, "UTF-8", &machineFullPath));
  }
  EXPECT_TRUE(std::filesystem::is_directory(machineFullPath)) << machineFullPath;

  // Read back through the same transport: a text output cut to its
  // variable is reported by its name, in the session's characters.
  double session = 0;
  ASSERT_EQ(Retrieve(S("archive"), {fullPath}, &session), 0u) << AllMessages();
  Args first = {RoutineArgument::Number(session),     RoutineArgument::NumberVariable(),
                RoutineArgument::NumberVariable(),    RoutineArgument::TextVariable("", 4),
                RoutineArgument::NumberVariable(),    RoutineArgument::TextVariable("", 40),
                RoutineArgument::TextVariable("", 40), RoutineArgument::NumberVariable()};
  host().ClearMessages();
  EXPECT_EQ(AsStatus(Rc("PACKAGE_FIRST", first, 8)), kOutputCut);
  EXPECT_EQ(first[3].text, S("A pa"));
  EXPECT_EQ(Named(kOutputCutMessage), std::vector<std::string>{"DESCRIPTION"});
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionTargetTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// When the subscriber's transport and its event module both fail, the
// messages that say which (659/53 and 659/265) name the transport by its
// keyword in the session's characters.
TEST_P(SessionTargetTest, FailedTransportsAreNamedInTheSessionsCharacters) {
  UseSession(GetParam().charset);
  Channel(kDefaultRepository, S("C1"));
  const uint32_t id = BeginWith(S("A package"), "");
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);
  recorder().Fail("ZORPUBQ", "Publish", kScriptedFailure);
  recorder().Fail("ZOREPUBQ", "Publish", kScriptedFailure);
  EXPECT_EQ(PublishToSubscribers(id, S("C1"), ""), kScriptedFailure) << AllMessages();
  EXPECT_EQ(Named(kTransportFailed), std::vector<std::string>{"QUEUE"}) << AllMessages();
  EXPECT_EQ(Named(kEventModuleFailed), std::vector<std::string>{"QUEUE"}) << AllMessages();
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

// NAMESPACES declaring the system's own prefix, in the session's
// characters, is refused and no package is begun; the same letters in
// another case are a prefix like any other.
TEST_P(SessionTargetTest, TheReservedNamespacePrefixIsTheSessionsZor) {
  UseSession(GetParam().charset);
  Args refused = {RoutineArgument::NumberVariable(), RoutineArgument::Text(S("A package")), RoutineArgument::Text(""),
                  RoutineArgument::NumberVariable(), RoutineArgument::Text(S("NAMESPACES")),
                  RoutineArgument::Text(S("zor='urn:example:z'"))};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_BEGIN", refused, 4)), kReservedPrefix);
  EXPECT_EQ(PackageBlock(), nullptr);
  const uint32_t id = BeginWith(S("A package"), "", S("NAMESPACES"), {S("ZOR='urn:example:z'")});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(End(id), 0u);
}

// A program's character variables come padded with the session's blank
// (0x40 in CP037 and CP1047), and a literal may end in its blanks: every
// text is taken without them. The description, name/value text, property
// name and value are stored as written; the target keyword and the queue
// are found by their words.
TEST_P(SessionTargetTest, TheSessionsTrailingBlanksAreNotPartOfAText) {
  UseSession(GetParam().charset);
  Args begin = {RoutineArgument::NumberVariable(),
                RoutineArgument::Text(S("A package   ")),
                RoutineArgument::TextVariable(S("k=v"), 24),
                RoutineArgument::NumberVariable(),
                RoutineArgument::TextVariable(S("ABSTRACT"), 24),
                RoutineArgument::TextVariable(S("An abstract"), 40)};
  ASSERT_EQ(Rc("PACKAGE_BEGIN", begin, 4), 0) << AllMessages();
  const auto id = static_cast<uint32_t>(begin[0].number);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(MessageCount(kUnusedProperty), 0u) << AllMessages();
  {
    const PackageRecord* record = OpenPackage(id);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->description, static_cast<size_t>(record->descriptionLength)), S("A package"));
    EXPECT_EQ(std::string(record->nameValue, static_cast<size_t>(record->nameValueLength)), S("k=v"));
    EXPECT_EQ(std::string(record->abstractText, static_cast<size_t>(record->abstractLength)), S("An abstract"));
  }
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);
  Args queue = {RoutineArgument::Number(id), RoutineArgument::TextVariable(S("QUEUE"), 16),
                RoutineArgument::NumberVariable(7), RoutineArgument::TextVariable("", 16),
                RoutineArgument::TextVariable(S("q.one"), 16)};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", queue, 3)), 0u) << AllMessages();
  auto queued = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(queued.size(), 1u) << AllMessages();
  EXPECT_EQ(queued[0].targets, std::vector<std::string>{S("q.one")});
  EXPECT_EQ(End(id), 0u);
}

// A name/value name is upper-cased in the session's characters; a letter
// whose capital the session cannot show (y with diaeresis and the micro
// sign: their capitals are not in Latin-1, CP037 or CP1047) stays as it
// is, and the package is begun. (ASCII has none of these letters.)
TEST_P(SessionTargetTest, ANameKeepsALetterWhoseCapitalTheSessionCannotShow) {
  UseSession(GetParam().charset);
  std::string nameValues;
  if (!RecodeFromUtf8("\u00FF\u00E5\u00B5=1", charset_, &nameValues)) GTEST_SKIP() << "no such letters";
  const std::string expected = std::string(charset_) == "UTF-8" ? "\u0178\u00C5\u039C" : S("\u00FF\u00C5\u00B5");
  const uint32_t id = BeginWith(S("A package"), nameValues);
  ASSERT_NE(id, 0u) << AllMessages();
  const PackageRecord* record = OpenPackage(id);
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->nameValueList, nullptr);
  EXPECT_EQ(std::string(record->nameValueList->name, static_cast<size_t>(record->nameValueList->nameLength)),
            expected);
  EXPECT_EQ(End(id), 0u);
}

// The host's start-up options, in the session's characters, seed the
// caller's random stream of a program of the session: the option's name
// (in any case, or cut with `*`), the blanks between words, its `=` and
// the digits of its value are the session's; a name followed by a letter
// or `_` is another option's.
TEST_P(SessionTargetTest, TheStartupOptionSeedsTheCallersStream) {
  UseSession(GetParam().charset);
  standin::SetStartupOptionText(host(), S("-NOECHO RNGSEED=3 rngs*=77 RNGSEEDX=5 RNGSEED_=6 OTHER=4"));
  const uint32_t id = BeginWith(S("A package"), "");
  ASSERT_NE(id, 0u);
  const auto* environment = static_cast<const CallerEnvironmentRecord*>(caller()->slots[kCallerEnvironmentSlot]);
  ASSERT_NE(environment, nullptr);
  ASSERT_NE(environment->stream, nullptr);
  EXPECT_EQ(environment->stream->seed, 77u);
  EXPECT_EQ(End(id), 0u);
}

// ------------------------------------------------------------ awkward texts

struct AwkwardRow {
  const char* name;
  const char* charset;
  // A name/value text of the package (UTF-8, given in the session's
  // characters), or empty; the attribute its pair gives and its value.
  std::string nameValues;
  std::string attribute;
  std::string value;
  // A file of this name (the machine's bytes) added to the package by its
  // path in the session's characters, or empty; the name the event must
  // show, and whether a message names "name".
  std::string fileName;
  std::string shownFileName;
  bool fileReplaced;
};

void PrintTo(const AwkwardRow& row, std::ostream* os) { *os << row.name; }

class AwkwardTextTest : public SessionProgramTest, public ::testing::WithParamInterface<AwkwardRow> {};

// No text a program can put into a package loses its event: a value is
// written in the session's characters as given, several values joined by
// the session's comma; a file name holding a byte that is no character of
// the session, or a control character, is written with it replaced and a
// message naming the attribute. (Names that are no XML names have tests of
// their own.)
TEST_P(AwkwardTextTest, TheEventGoesOutWithTheTextAsGivenOrReplaced) {
  const AwkwardRow& row = GetParam();
  UseSession(row.charset);
  Channel(kDefaultRepository, S("C1"));
  const uint32_t id = BeginWith(S("A package"), S(row.nameValues));
  std::string file;
  if (!row.fileName.empty()) {
    file = WriteFile(row.fileName, "some notes\n");
    ASSERT_EQ(AddFile(id, SessionPath(file), 1, S("a file")), 0u);
  }
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);
  EXPECT_EQ(PublishToSubscribers(id, S("C1"), ""), 0u) << AllMessages();
  EXPECT_EQ(Slot("ZORPUBQ", "Publish").size(), 1u);
  [&] {
    const std::string bytes = EventBytes();
    ASSERT_FALSE(bytes.empty()) << "no event";
    XmlCheck x(bytes);
    ASSERT_TRUE(x.parsed()) << bytes;
    const std::string package = "/e:Event/e:Body/p:Package";
    if (!row.attribute.empty()) {
      EXPECT_EQ(x.Number("count(" + package + "/@*[name()='" + row.attribute + "'])"), 1) << bytes;
      EXPECT_EQ(x.Text(package + "/@*[name()='" + row.attribute + "']"), row.value);
    }
    if (!file.empty()) {
      const std::string shown = (std::filesystem::path(file).parent_path() / row.shownFileName).string();
      EXPECT_EQ(x.Text(package + "/p:Entries/p:Entry[1]/p:File/@p:name"), shown);
    }
    EXPECT_EQ(Named(kTextReplaced), row.fileReplaced ? std::vector<std::string>{"name"} : std::vector<std::string>{});
    EXPECT_TRUE(Named(kNameLeftOut).empty());
  }();
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

const AwkwardRow kAwkwardRows[] = {
    // Values: any character of the session is written as given.
    {"Utf8DegreeValue", "UTF-8", "UNIT='Temp\xC2\xB0" "C' PRICE=Preis\xE2\x82\xAC", "UNIT", "Temp\xC2\xB0" "C",
     "", "", false},
    {"Latin1DegreeValue", "ISO-8859-1", "UNIT='Temp\xC2\xB0" "C'", "UNIT", "Temp\xC2\xB0" "C", "", "", false},
    {"Cp037DegreeValue", "CP037", "UNIT='Temp\xC2\xB0" "C'", "UNIT", "Temp\xC2\xB0" "C", "", "", false},
    {"Cp1047ListValue", "CP1047", "UNITS=(m, \xC2\xB0" "C)", "UNITS", "m,\xC2\xB0" "C", "", "", false},
    // Paths: a byte that is no character of the session, or a control
    // character, is replaced; any character the session has reads as given.
    {"Utf8LatinByteFile", "UTF-8", "", "", "", "caf\xE9.txt", "caf?.txt", true},
    {"Utf8ControlFile", "UTF-8", "", "", "", "a\x01" "b.txt", "a?b.txt", true},
    {"Latin1File", "ISO-8859-1", "", "", "", "caf\xC3\xA9.txt", "caf\xC3\xA9.txt", false},
    {"Cp037File", "CP037", "", "", "", "caf\xC3\xA9 [1].txt", "caf\xC3\xA9 [1].txt", false},
    {"AsciiHighByteFile", "ASCII", "", "", "", "caf\xE9.txt", "caf?.txt", true},
    {"AsciiLowestHighByteFile", "ASCII", "", "", "", "a\x80" "b.txt", "a?b.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Texts, AwkwardTextTest, ::testing::ValuesIn(kAwkwardRows),
                         [](const ::testing::TestParamInfo<AwkwardRow>& info) { return info.param.name; });

}  // namespace
}  // namespace zor::testing
