// Subscriber publishing through PUBCALL loaded by name, in sessions of
// every encoding the host runs (UTF-8, Latin-1, ASCII, CP037, CP1047), with
// the session's texts and with texts the event document cannot carry as
// they are. The event document the event module received is parsed from
// its bytes by libxml2: each text comes back as given, or with each
// character XML cannot carry replaced and a message naming it.
#include <algorithm>
#include <filesystem>

#include "package/records.h"

#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

constexpr char kDefaultRepository[] = "ZOR-MDQ:///;ignore=true";
constexpr char kGivenRepository[] = "zor-mdq://store.example/sales";
constexpr char kCsvMime[] = "application/x-comma-separated-values";
constexpr uint32_t kMessageSet = 659;
constexpr uint32_t kTextReplaced = 353;
constexpr uint32_t kNameLeftOut = 354;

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
  // The channel at the repository address, with one queue subscriber.
  void Channel(const std::string& address, const std::string& channel) {
    standin::StoreRepository repository;
    standin::StoreChannel c;
    c.subscribers.push_back({"QUEUE", "q.one", 0, "", ""});
    repository.channels.emplace_back(channel, std::move(c));
    recorder().SetRepository(address, std::move(repository));
  }
  // PACKAGE_BEGIN with a description and a name/value text; the new id.
  uint32_t BeginWith(const std::string& description, const std::string& nameValues) {
    Args args = {RoutineArgument::NumberVariable(), RoutineArgument::Text(description),
                 RoutineArgument::Text(nameValues), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Rc("PACKAGE_BEGIN", args, 4), 0);
    return static_cast<uint32_t>(args[0].number);
  }
  // PACKAGE_PUBLISH to the subscribers of the channel, the repository
  // given as CHANNEL_STORE unless empty.
  StatusCode PublishToSubscribers(uint32_t id, const std::string& channel, const std::string& repository) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                 RoutineArgument::NumberVariable(7), RoutineArgument::Text(repository.empty() ? "" : "CHANNEL_STORE")};
    if (!repository.empty()) args.push_back(RoutineArgument::Text(S(repository)));
    args.push_back(RoutineArgument::Text(channel));
    return AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
  }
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

// A package with a file, an HTML page, a data set converted to CSV and
// name/value texts reaches the channel's subscriber, and its event goes out
// with every text in it: the engine's names and fixed values, the default
// repository address, the CSV entry's name and MIME type and the comma
// joining several values are all the session's characters. A host path
// holding characters XML cannot carry in the session (the stand-in's paths
// are the machine's bytes, control characters in an EBCDIC session) is
// written with them replaced, and a message names the attribute.
TEST_P(EverySessionTest, ThePackageAndItsEventReachTheSubscriber) {
  const SessionRepositoryCase& row = GetParam();
  UseSession(row.session.charset);
  const std::string channel = S("Sales \"Q1\" & <West>");
  const std::string address = row.givenRepository ? kGivenRepository : kDefaultRepository;
  Channel(address, channel);
  // The description holds a character the session has, or (ASCII) a byte
  // it has not, which the event shows replaced.
  std::string description = std::string(row.session.charset) == "ASCII" ? "Caf\xE9 <report> & \"notes\""
                                                                         : S("Café <report> & \"notes\"");
  const uint32_t id = BeginWith(description, S("REGION='North & South' CODES=(a, b, c)"));
  const std::string file = WriteFile("notes.txt", "some notes\n");
  const std::string page = WriteFile("page.htm", "<html><body>p</body></html>");
  ASSERT_EQ(AddFile(id, file, 1, S("notes <&>")), 0u);
  ASSERT_EQ(AddHtml(id, page, S("a page")), 0u);
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS"), S("a table")), 0u);

  EXPECT_EQ(PublishToSubscribers(id, channel, row.givenRepository ? kGivenRepository : ""), 0u) << AllMessages();
  // The package went to the subscriber, the data set as CSV named in the
  // session's characters, its text read back from the data set.
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{"q.one"});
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
    EXPECT_EQ(x.AttributeNames(package), "version description channel CODES REGION");
    EXPECT_EQ(x.Text(package + "/@p:version"), "1.0");
    EXPECT_EQ(x.Text(package + "/@p:description"), Shown(description));
    EXPECT_EQ(x.Text(package + "/@p:channel"), "Sales \"Q1\" & <West>");
    EXPECT_EQ(x.Text(package + "/@REGION"), "North & South");
    EXPECT_EQ(x.Text(package + "/@CODES"), "a,b,c");
    const std::string entry = package + "/p:Entries/p:Entry";
    ASSERT_EQ(x.Number("count(" + entry + ")"), 3);
    EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[1]/@p:description"), "notes <&>");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:type"), "text");
    EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:name"), Shown(file));
    EXPECT_EQ(x.Text(entry + "[2]/@p:type"), "html");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:type"), "body");
    EXPECT_EQ(x.Text(entry + "[2]/p:HTML/@p:name"), Shown(page));
    EXPECT_EQ(x.Text(entry + "[3]/@p:type"), "file");
    EXPECT_EQ(x.Text(entry + "[3]/@p:description"), "a table");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:type"), "binary");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:name"), "CLASS.csv");
    EXPECT_EQ(x.Text(entry + "[3]/p:File/@p:mimetype"), kCsvMime);
  }();

  // One message per attribute written with characters replaced.
  std::vector<std::string> replaced;
  if (Replaced(description)) replaced.push_back("description");
  if (Replaced(file)) replaced.push_back("name");
  if (Replaced(page)) replaced.push_back("name");
  std::sort(replaced.begin(), replaced.end());
  EXPECT_EQ(Named(kTextReplaced), replaced);
  EXPECT_TRUE(Named(kNameLeftOut).empty());
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EverySessionTest, ::testing::ValuesIn(SessionRepositoryCases()),
                         SessionRepositoryName);

// ------------------------------------------------------------ awkward texts

struct AwkwardRow {
  const char* name;
  const char* charset;
  // A name/value text of the package (UTF-8, given in the session's
  // characters), or empty; the attribute its pair gives and its value.
  std::string nameValues;
  std::string attribute;
  std::string value;
  // A file of this name (machine bytes) added to the package, or empty;
  // the name the event must show, and whether a message names "name".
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
    ASSERT_EQ(AddFile(id, file, 1, "a file"), 0u);
  }
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS")), 0u);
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
    // character, is replaced.
    {"Utf8LatinByteFile", "UTF-8", "", "", "", "caf\xE9.txt", "caf?.txt", true},
    {"Utf8ControlFile", "UTF-8", "", "", "", "a\x01" "b.txt", "a?b.txt", true},
    {"Latin1File", "ISO-8859-1", "", "", "", "caf\xE9.txt", "caf\xC3\xA9.txt", false},
    {"AsciiHighByteFile", "ASCII", "", "", "", "caf\xE9.txt", "caf?.txt", true},
    {"AsciiLowestHighByteFile", "ASCII", "", "", "", "a\x80" "b.txt", "a?b.txt", true},
};

INSTANTIATE_TEST_SUITE_P(Texts, AwkwardTextTest, ::testing::ValuesIn(kAwkwardRows),
                         [](const ::testing::TestParamInfo<AwkwardRow>& info) { return info.param.name; });

}  // namespace
}  // namespace zor::testing
