// PACKAGE_PUBLISH through PUBCALL loaded by name, on packages the
// host-language module fills, with the stand-in transport modules.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "package/records.h"
#include "frame/host_extensions.h"
#include "platform/host/data_sets.h"
#include "platform/host/extensions.h"
#include "platform/host/files.h"
#include "platform/host/streams.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/events/xml_check.h"
#include "tests/support/expat_check.h"
#include "tests/support/expat_check.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

constexpr StatusCode kNoRequester = 0x80149849u;
constexpr StatusCode kUnknownTarget = 0x80149808u;
constexpr StatusCode kEventFailed = 0x00149931u;
constexpr StatusCode kRepositoryIsFile = 0x80149989u;
constexpr StatusCode kRepositoryKind = 0x80149809u;

class PublishTest : public ModuleRoutineTest {
 protected:
  void SetUp() override {
    ModuleRoutineTest::SetUp();
    // The tests read what the transports were handed.
    standin::ModuleRecorder::Get().KeepPublishedBytes(true);
    standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}, {"Age", "", true, 8}}, {}};
    table.observations = {{standin::TestValue::Text("Alfred"), standin::TestValue::Number(14)}};
    standin::RegisterDataSet(host(), table);
  }

  // PACKAGE_PUBLISH(id, target, rc, names, values..., destinations...).
  StatusCode Publish(Args& args, char mode = 0) { return AsStatus(Rc("PACKAGE_PUBLISH", args, 3, mode)); }
  static Args Call(double id, const std::string& target, const std::string& names, Args rest) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(target), RoutineArgument::NumberVariable(7),
                 RoutineArgument::Text(names)};
    for (auto& a : rest) args.push_back(a);
    return args;
  }
  // The recorded calls of a slot of a module.
  std::vector<standin::ModuleCall> Slot(const std::string& module, const std::string& slot) {
    std::vector<standin::ModuleCall> out;
    for (auto& c : recorder().Calls(module))
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  // Publishes the package to the subscribers of `channel` (`target` is the
  // keyword in the session's characters), expecting 0 and one event: that
  // event's document (empty when there was none).
  std::string SubscriberEvent(uint32_t id, const std::string& channel,
                              const std::string& target = "TO_SUBSCRIBERS") {
    Args args = Call(id, target, "", {RoutineArgument::Text(channel)});
    EXPECT_EQ(Publish(args), 0u);
    auto events = Slot("ZOREPUBQ", "Publish");
    EXPECT_EQ(events.size(), 1u);
    return events.size() == 1 ? events[0].document : std::string();
  }
  // Channels of the default repository, each with queue subscribers (the
  // store's transport keyword as the session's characters give it).
  void Channels(const std::vector<std::pair<std::string, std::vector<std::string>>>& channels,
                const std::string& queue = "QUEUE") {
    standin::StoreRepository repository;
    for (const auto& [name, destinations] : channels) {
      standin::StoreChannel channel;
      for (const std::string& d : destinations) channel.subscribers.push_back({queue, d, 0, "", ""});
      repository.channels.emplace_back(name, std::move(channel));
    }
    recorder().SetRepository(kDefaultRepository, std::move(repository));
  }
  // "status 0x........" messages, in order.
  std::vector<std::string> StatusMessages() {
    std::vector<std::string> out;
    for (const auto& m : host().Messages())
      if (m.text.rfind("status 0x", 0) == 0) out.push_back(m.text);
    return out;
  }
  // Everything a publish made is gone and no transport module is loaded.
  void ExpectCleanAfter(int64_t blocksBefore) {
    EXPECT_EQ(PoolBlocks(), blocksBefore);
    EXPECT_TRUE(TransportModulesLoaded().empty());
  }
  // A package with a file and a data set; the pool's blocks with it.
  uint32_t FilledPackage(int64_t* blocks) {
    uint32_t id = Begin("A package");
    EXPECT_EQ(AddFile(id, WriteFile("notes.txt", "some notes\n")), 0u);
    EXPECT_EQ(AddDataSet(id, "WORK", "CLASS"), 0u);
    *blocks = PoolBlocks();
    return id;
  }
};

TEST_F(PublishTest, ToArchiveReturnsTheStoredNameAndPathAndReadsBack) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "archive").string();
  Args args = Call(id, "to_archive", "generated_name, Archive_FullPath",
                   {RoutineArgument::TextVariable("", 100), RoutineArgument::TextVariable("", 300),
                    RoutineArgument::Text(root)});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[2].number, 0.0);
  std::string name = args[4].text;
  std::string path = args[5].text;
  EXPECT_EQ(name, "package-1-1");
  EXPECT_EQ(path, (std::filesystem::absolute(root) / name).string());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path) / "package.zor"));
  // The generated name stays the package's; everything else of the call went.
  EXPECT_EQ(PoolBlocks(), blocks + 1);
  EXPECT_TRUE(TransportModulesLoaded().empty());

  double session = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {path}, &session), 0u);
  Args out = {RoutineArgument::Number(session),   RoutineArgument::NumberVariable(),
              RoutineArgument::NumberVariable(),  RoutineArgument::TextVariable("", 40),
              RoutineArgument::NumberVariable(),  RoutineArgument::TextVariable("", 40),
              RoutineArgument::TextVariable("", 40), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_FIRST", out, 8), 0);
  EXPECT_EQ(out[1].number, static_cast<double>(id));
  EXPECT_EQ(out[2].number, 2.0);
  EXPECT_EQ(out[3].text, "A package");
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, ToQueueOffersUpperCaseNamesAndValuesAsGiven) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  Args args = Call(id, "TO_QUEUE", " priority ,,Label,", {RoutineArgument::Text("High"), RoutineArgument::Text(""),
                                                         RoutineArgument::Text("Mixed Case"),
                                                         RoutineArgument::Text("QUEUE.ONE")});
  EXPECT_EQ(Publish(args), 0u);
  std::vector<std::string> options;
  for (auto& c : Slot("ZORPUBQ", "SetOption")) options.push_back(c.texts[0] + "=" + c.texts[1]);
  EXPECT_EQ(options, (std::vector<std::string>{"PRIORITY=High", "=", "LABEL=Mixed Case"}));
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{"QUEUE.ONE"});
  // A queue gets the data set as it is: no CSV conversion.
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 0);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

// A queue publish with ARCHIVE_PATH: the archive module stores the package
// first and the queue's publish sees the copy in its call record.
TEST_F(PublishTest, ToQueueWithArchivePathMakesTheArchiveCopy) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "copies").string();
  std::filesystem::create_directories(root);
  Args args = Call(id, "TO_QUEUE", "ARCHIVE_PATH", {RoutineArgument::Text(root), RoutineArgument::Text("QUEUE.ONE")});
  EXPECT_EQ(Publish(args), 0u);
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].archiveCopy, 1);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{"QUEUE.ONE"});
  // The copy is a stored package in the archive path.
  int stored = 0;
  for (const auto& d : std::filesystem::directory_iterator(root))
    stored += std::filesystem::exists(d.path() / "package.zor") ? 1 : 0;
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

// A subscriber publish through PUBCALL: the event module receives one
// event document, checked as bytes: it parses, names the event after the
// first channel, and carries the package description with every text
// escaped, the converted data set by its entry name and the nested
// package nested inside its entry.
TEST_F(PublishTest, ToSubscribersHandsTheEventModuleTheEventDocument) {
  const std::string channel = "Q1 \"East\" & <West>";
  Channels({{channel, {"q.one", "q.two"}}});
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Sales <report> & \"notes\""),
                RoutineArgument::Text("REGION='North & South' CODE=7"), RoutineArgument::NumberVariable(),
                RoutineArgument::Text("ABSTRACT"), RoutineArgument::Text("a > b, 'c'")};
  ASSERT_EQ(Rc("PACKAGE_BEGIN", begin, 4), 0);
  const auto id = static_cast<uint32_t>(begin[0].number);
  ASSERT_EQ(AddFile(id, WriteFile("notes.txt", "some notes\n"), 1, "notes <&>"), 0u);
  ASSERT_EQ(AddDataSet(id, "WORK", "CLASS"), 0u);
  const uint32_t nested = Begin("inner");
  ASSERT_EQ(AddFile(nested, WriteFile("inner.txt", "inner\n")), 0u);
  ASSERT_EQ(AddNested(id, nested), 0u);
  Args args = Call(id, "TO_SUBSCRIBERS", "", {RoutineArgument::Text(channel)});
  EXPECT_EQ(Publish(args), 0u);
  // The package went to the channel's queue subscribers.
  ASSERT_EQ(Slot("ZORPUBQ", "Publish").size(), 1u);
  EXPECT_EQ(Slot("ZORPUBQ", "Publish")[0].targets, (std::vector<std::string>{"q.one", "q.two"}));

  auto events = Slot("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].archiveCopy, 1);  // a subscriber event
  EXPECT_EQ(events[0].targets, (std::vector<std::string>{"q.one", "q.two"}));
  const std::string& bytes = events[0].document;
  EXPECT_EQ(bytes.rfind("<?xml", 0), 0u) << bytes;
  // Markup in the texts is escaped, never written as it stands.
  EXPECT_EQ(bytes.find("<report>"), std::string::npos);
  EXPECT_EQ(bytes.find("<West>"), std::string::npos);
  EXPECT_NE(bytes.find("&lt;report&gt; &amp; &quot;notes&quot;"), std::string::npos) << bytes;
  XmlCheck x(bytes);
  ASSERT_TRUE(x.parsed()) << bytes;
  EXPECT_EQ(x.Text("name(/*)"), "zor-event:Event");
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage." + channel);
  EXPECT_EQ(x.Text("concat(local-name(/e:Event/*[1]), ' ', local-name(/e:Event/*[2]))"), "Header Body");
  EXPECT_EQ(x.Number("count(/e:Event/*)"), 2);
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:Version"), "1.0");
  EXPECT_EQ(x.Number("count(/e:Event/e:Header/e:SentAt)"), 1);
  EXPECT_EQ(x.Number("count(/e:Event/e:Body/*)"), 1);
  const std::string package = "/e:Event/e:Body/p:Package";
  EXPECT_EQ(x.AttributeNames(package), "version description abstract channel CODE REGION");
  EXPECT_EQ(x.Text(package + "/@p:description"), "Sales <report> & \"notes\"");
  EXPECT_EQ(x.Text(package + "/@p:abstract"), "a > b, 'c'");
  EXPECT_EQ(x.Text(package + "/@p:channel"), channel);
  EXPECT_EQ(x.Text(package + "/@REGION"), "North & South");
  EXPECT_EQ(x.Text(package + "/@CODE"), "7");
  const std::string entry = package + "/p:Entries/p:Entry";
  ASSERT_EQ(x.Number("count(" + entry + ")"), 3);
  EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "file");
  EXPECT_EQ(x.Text(entry + "[1]/@p:description"), "notes <&>");
  EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:type"), "text");
  EXPECT_EQ(x.Text(entry + "[1]/p:File/@p:name"), (dir() / "notes.txt").string());
  // The data set went out as CSV, described by the name that outlives the publish.
  EXPECT_EQ(x.Text(entry + "[2]/p:File/@p:name"), "CLASS.csv");
  EXPECT_EQ(x.Text(entry + "[3]/@p:type"), "nestedpackage");
  EXPECT_EQ(x.Text(entry + "[3]/p:Package/@p:description"), "inner");
  EXPECT_EQ(x.Number("count(" + entry + "[3]/p:Package/@p:channel)"), 0);  // a nested package has none
  EXPECT_EQ(x.Text(entry + "[3]/p:Package/p:Entries/p:Entry/p:File/@p:name"), (dir() / "inner.txt").string());
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
  EXPECT_EQ(End(nested), 0u);
}

// A subscriber publish from a host program in each session encoding, whose
// texts are in the session's characters: each name/value pair of the
// package is an attribute of the event's package description when its name
// is an XML name every parser reads (decided on its characters, not its
// bytes), and is left out, with message 659/354 naming it, when it is not;
// the event goes out either way, and expat reads it as libxml2 does.
using SessionPublishTest = InEachSession<PublishTest>;

TEST_P(SessionPublishTest, NameValueNamesReachTheEventOrAreLeftOutNamed) {
  struct Row {
    const char* utf8;
    bool plain;
  };
  const Row rows[] = {
      {"Region", true},       {"caf\xC3\xA9", true}, {"Preis\xE2\x82\xAC", false}, {"x\xC2\xB7y", true},
      {"Temp\xC2\xB0" "C", false}, {"m\xC2\xB2", false},  {"a\xC3\x97" "b", false},   {"a\xC2\xA0" "b", false},
      {"\xC2\xB7x", false},   {"1A", false},          {"xmlns", false},            {"a:b", false},
      // Names under the fifth edition's rules only, which expat refuses.
      {"N\xF0\x9F\x98\x80", false}, {"\xE2\xB0\x80x", false}, {"x\xE2\x80\xBFy", false}, {"\xE2\x85\xA0", false},
      {"\xF0\x90\x80\x80", false},
  };
  // One name/value text with every row the session's charset has, each
  // pair with a value of its own.
  std::string nameValues;
  std::vector<std::pair<const Row*, std::string>> given;  // the row and its value
  for (const Row& row : rows) {
    const std::string value = "v" + std::to_string(given.size() + 1);
    std::string pair;
    if (!InSession(std::string(row.utf8) + "=" + value + " ", &pair)) continue;
    nameValues += pair;
    given.emplace_back(&row, value);
  }
  ASSERT_GE(given.size(), 4u);
  const std::string channel = Session("C1");
  Channels({{channel, {Session("q.one")}}}, Session("QUEUE"));
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text(Session("names")),
                RoutineArgument::Text(nameValues), RoutineArgument::NumberVariable()};
  ASSERT_EQ(Rc("PACKAGE_BEGIN", begin, 4), 0);
  const auto id = static_cast<uint32_t>(begin[0].number);
  host().ClearMessages();
  // The target keyword and the channel in the session's characters.
  Args args = Call(id, Session("TO_SUBSCRIBERS"), "", {RoutineArgument::Text(channel)});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(End(id), 0u);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(Slot("ZORPUBQ", "Publish").size(), 1u);
  auto events = Slot("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  XmlCheck x(events[0].document);
  ASSERT_TRUE(x.parsed()) << events[0].document;
  EXPECT_EQ(ExpatVerdict(events[0].document), "read") << events[0].document;
  const std::string package = "/e:Event/e:Body/p:Package";
  std::vector<std::string> leftOut;
  double written = 0;
  for (const auto& [row, value] : given) {
    SCOPED_TRACE(row->utf8);
    const std::string attribute = package + "/@*[namespace-uri()='' and name()='" + row->utf8 + "']";
    EXPECT_EQ(x.Number("count(" + attribute + ")"), row->plain ? 1 : 0);
    if (row->plain) {
      EXPECT_EQ(x.Text(attribute), value);
      ++written;
    } else {
      leftOut.push_back(Session(std::string(row->utf8) + "=" + value));
    }
  }
  EXPECT_EQ(x.Number("count(" + package + "/@*[namespace-uri()=''])"), written);
  std::vector<std::string> named;
  for (const auto& m : host().Messages())
    if (m.set == 659 && m.number == 354) named.push_back(m.args.empty() ? "" : m.args[0]);
  std::sort(named.begin(), named.end());
  std::sort(leftOut.begin(), leftOut.end());
  EXPECT_EQ(named, leftOut);
}

// The event's SentAt in each session is the 18-character date-time the
// host's DATETIME format writes at width 19, without the blank the host
// pads it with, which is the session's own blank.
TEST_P(SessionPublishTest, SentAtIsTheDateTimeWithoutTheSessionsBlank) {
  standin::SetDateTimeNow(host(), 366.0 * 86400 + 3661);
  const std::string channel = Session("C1");
  Channels({{channel, {Session("q.one")}}}, Session("QUEUE"));
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text(Session("dated")),
                RoutineArgument::Text(""), RoutineArgument::NumberVariable()};
  ASSERT_EQ(Rc("PACKAGE_BEGIN", begin, 4), 0);
  const auto id = static_cast<uint32_t>(begin[0].number);
  const std::string event = SubscriberEvent(id, channel, Session("TO_SUBSCRIBERS"));
  EXPECT_EQ(End(id), 0u);
  XmlCheck x(event);
  ASSERT_TRUE(x.parsed()) << event;
  EXPECT_EQ(x.Text("/e:Event/e:Header/e:SentAt"), "01JAN1961:01:01:01");
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionPublishTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

// The event's subscriber store gets the channel's node carrying the
// SubscriberList the package's store left in the package publish's node:
// the same list, not one of its own.
TEST_F(PublishTest, TheEventStoreNodeCarriesThePackagePublishSubscriberList) {
  Channels({{"C1", {"q.one", "q.two"}}});
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  Args args = Call(id, "TO_SUBSCRIBERS", "", {RoutineArgument::Text("C1")});
  EXPECT_EQ(Publish(args), 0u);
  auto package = recorder().Calls("ZORPSTOR");
  auto event = recorder().Calls("ZORESTOR");
  EXPECT_EQ(Slot("ZOREPUBQ", "Publish").size(), 1u);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
  ASSERT_EQ(package.size(), 1u);
  ASSERT_EQ(event.size(), 1u);
  ASSERT_EQ(package[0].nodes.size(), 1u);
  const standin::StoreNode& node = package[0].nodes[0];
  EXPECT_EQ(node.destination, "C1");
  ASSERT_NE(node.subscribers, nullptr);
  EXPECT_EQ(node.subscriberTexts, (std::vector<std::string>{"q.one", "q.two"}));
  ASSERT_EQ(event[0].nodes.size(), 1u);
  EXPECT_EQ(event[0].nodes[0].destination, "C1");
  EXPECT_EQ(event[0].nodes[0].subscribers, node.subscribers);
  EXPECT_EQ(event[0].nodes[0].subscriberTexts, node.subscriberTexts);
}

// The repository address is tested for its kind: a given address by both
// lookups, the default one by the event's lookup only. A default address
// answering another kind leaves the package published and loses only the
// event, with a warning and the lookup's status in a message.
TEST_F(PublishTest, TheEventLookupTestsTheDefaultAddressKind) {
  Channels({{"C1", {"q.one"}}});
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  struct Case {
    const char* name;
    int32_t kind;
    StatusCode result;
    const char* status;  // the event lookup's, in a message; null: the event went out
  };
  const Case cases[] = {
      {"a repository", kUriKindRepository, 0u, nullptr},
      {"a file", kUriKindFile, kEventFailed, "status 0x80149989"},
      {"http", kUriKindHttp, kEventFailed, "status 0x80149809"},
      {"another kind", kUriKindOther, kEventFailed, "status 0x80149809"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    Channels({{"C1", {"q.one"}}});
    host().ClearMessages();
    standin::SetUriKind(host(), kDefaultRepository, c.kind);
    Args args = Call(id, "TO_SUBSCRIBERS", "", {RoutineArgument::Text("C1")});
    EXPECT_EQ(Publish(args), c.result);
    // The package's lookup took the default address as it is.
    EXPECT_EQ(recorder().Calls("ZORPSTOR").size(), 1u);
    EXPECT_EQ(Slot("ZORPUBQ", "Publish").size(), 1u);
    EXPECT_EQ(recorder().Calls("ZORESTOR").size(), c.status == nullptr ? 1u : 0u);
    EXPECT_EQ(Slot("ZOREPUBQ", "Publish").size(), c.status == nullptr ? 1u : 0u);
    EXPECT_EQ(StatusMessages(), c.status == nullptr ? std::vector<std::string>{} : std::vector<std::string>{c.status});
    ExpectCleanAfter(blocks + 1);
  }
  // A given address of another kind is refused by the package's lookup
  // already: nothing goes out.
  const std::string given = "zor-mdq://elsewhere/store";
  for (const auto& [kind, status] : {std::pair{kUriKindFile, kRepositoryIsFile}, std::pair{kUriKindOther, kRepositoryKind}}) {
    SCOPED_TRACE(kind);
    recorder().Reset();
    standin::SetUriKind(host(), given, kind);
    Args args = Call(id, "TO_SUBSCRIBERS", "CHANNEL_STORE", {RoutineArgument::Text(given), RoutineArgument::Text("C1")});
    EXPECT_EQ(Publish(args), status);
    EXPECT_TRUE(recorder().Calls("ZORPSTOR").empty());
    EXPECT_TRUE(Slot("ZORPUBQ", "Publish").empty());
    ExpectCleanAfter(blocks + 1);
  }
  EXPECT_EQ(End(id), 0u);
}

// A subscriber publish to a queue, an e-mail and an archive subscriber
// (rows in that order) whose rows fail in every order. Once a row or the
// event went out the caller gets the partial-failure warning, whatever the
// publish ended with, a hard option failure of a later row included: a
// caller retrying on an error would send the package or its event twice.
// When nothing went out, the error stays. A hard failure ends the rows
// before the event; failed rows do not. A row that answers a warning went
// out.
TEST_F(PublishTest, APublishThatWentOutToSomeSubscribersEndsWithTheWarning) {
  constexpr StatusCode kPartialFailure = 0x00149836u;
  constexpr StatusCode kHard = 0x80005678u;
  constexpr StatusCode kRowWarning = 0x00149924u;
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> failures;  // module, slot
    StatusCode result;
    std::vector<std::string> wentOut;  // the event module last
    size_t eventCalls;
    bool queueWarns = false;  // the queue's Publish answers a warning
  };
  const Case cases[] = {
      {"email fails then the archive option", {{"ZORPUBEM", "Publish"}, {"ZORPUBAR", "SetOption"}},
       kPartialFailure, {"ZORPUBQ"}, 0},
      {"queue fails then the archive option", {{"ZORPUBQ", "Publish"}, {"ZORPUBAR", "SetOption"}},
       kPartialFailure, {"ZORPUBEM"}, 0},
      {"email option after the queue went out", {{"ZORPUBEM", "SetOption"}}, kPartialFailure, {"ZORPUBQ"}, 0},
      {"queue option first", {{"ZORPUBQ", "SetOption"}}, kHard, {}, 0},
      {"every row fails then the archive option",
       {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZORPUBAR", "SetOption"}}, kHard, {}, 0},
      {"every row fails, the event goes out",
       {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZORPUBAR", "Publish"}}, kPartialFailure,
       {"ZOREPUBQ"}, 1},
      {"every row and the event fail",
       {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZORPUBAR", "Publish"}, {"ZOREPUBQ", "Publish"}}, kHard,
       {}, 1},
      {"one row and the event fail",
       {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZOREPUBQ", "Publish"}}, kPartialFailure, {"ZORPUBAR"},
       1},
      // A row that answers a warning delivered.
      {"the queue answers a warning, the other rows and the event fail",
       {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZORPUBAR", "Publish"}, {"ZOREPUBQ", "Publish"}},
       kPartialFailure, {"ZORPUBQ"}, 1, true},
  };
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "q.one", 0, "", ""}, {"EMAIL", "e.one", 0, "", ""}, {"ARCHIVE", "a.one", 0, "", ""}};
    standin::StoreRepository repository;
    repository.channels.emplace_back("C1", std::move(channel));
    recorder().SetRepository(kDefaultRepository, std::move(repository));
    for (const auto& [module, slot] : c.failures)
      recorder().Fail(module, slot, c.queueWarns && std::string_view(module) == "ZORPUBQ" ? kRowWarning : kHard);
    Args args = Call(id, "TO_SUBSCRIBERS", "PRIORITY", {RoutineArgument::Text("1"), RoutineArgument::Text("C1")});
    EXPECT_EQ(Publish(args), c.result);
    std::vector<std::string> wentOut;
    for (const char* module : {"ZORPUBQ", "ZORPUBEM", "ZORPUBAR", "ZOREPUBQ"})
      for (const auto& call : Slot(module, "Publish"))
        if (!StatusFailed(call.result)) wentOut.push_back(module);
    EXPECT_EQ(wentOut, c.wentOut);
    EXPECT_EQ(Slot("ZOREPUBQ", "Publish").size(), c.eventCalls);
    ExpectCleanAfter(blocks + 1);
  }
  EXPECT_EQ(End(id), 0u);
}

// A channel that is not UTF-8 in a UTF-8 session: the event still goes
// out, its name and the package's channel written with each such byte
// replaced and a message naming each attribute.
TEST_F(PublishTest, AChannelThatIsNotUtf8StillGetsItsEvent) {
  const std::string channel = "Quart\txFigur1es\\ S\x9E\x9Arept";
  Channels({{channel, {"q.one"}}});
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  const std::string event = SubscriberEvent(id, channel);
  XmlCheck x(event);
  ASSERT_TRUE(x.parsed()) << event;
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage.Quart\txFigur1es\\ S??rept");
  EXPECT_EQ(x.Text("/e:Event/e:Body/p:Package/@p:channel"), "Quart\txFigur1es\\ S??rept");
  std::vector<std::string> named;
  for (const auto& m : host().Messages())
    if (m.set == 659 && m.number == 353 && m.args.size() == 1) named.push_back(m.args[0]);
  EXPECT_EQ(named, (std::vector<std::string>{"name", "channel"}));
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, EmailConvertsToCsvAndEndFindsTheDataSetAsItWas) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  // Asked for, the transport information may still not come back: nothing
  // is freed for it and the variable is emptied.
  recorder().Idle("ZORPUBEM", "PublishReturning");
  Args args = Call(id, "TO_EMAIL", "ARCHIVE_FULLPATH", {RoutineArgument::TextVariable("old", 50),
                                                         RoutineArgument::Text("someone@example.org")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[4].text, "");
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 1);
  EntryRecord* second = OpenPackage(id)->firstEntry->head.next;
  EXPECT_EQ(second->head.entryType, kEntryDataSet);
  EXPECT_EQ(EntryAs<DataSetEntry>(second)->transformation, 1u);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  ExpectCleanAfter(blocks);  // the idle module named no package
  EXPECT_EQ(End(id), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(standin::TempFileDir(host())));
}

// The CSV's temporary file loses its last lines when the close cannot
// write them (a full disk): the publish fails with the host's status and
// ships nothing, rather than sending a cut file as a success. A write that
// fails part-way ends it the same way.
TEST_F(PublishTest, ACsvFileThatCannotBeCompletedFailsThePublish) {
  constexpr StatusCode kDiskFull = 0x80FF0A70u;
  for (const char* op : {"kqFileClose", "write"}) {
    SCOPED_TRACE(op);
    recorder().Reset();
    int64_t blocks = 0;
    uint32_t id = FilledPackage(&blocks);
    // The CSV file is the publish's first file written and closed; its
    // second line (the labels) is the write that fails.
    standin::SetFileServiceFailureAt(host(), op, standin::FileServiceCalls(host(), op) + (*op == 'w' ? 2 : 1),
                                     kDiskFull);
    Args args = Call(id, "TO_EMAIL", "", {RoutineArgument::Text("someone@example.org")});
    EXPECT_EQ(Publish(args), kDiskFull);
    standin::SetFileServiceFailureAt(host(), op, 0, 0);
    EXPECT_TRUE(Slot("ZORPUBEM", "Publish").empty());
    EXPECT_TRUE(Slot("ZORPUBEM", "PublishReturning").empty());
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(standin::TempFileDir(host())));
    ExpectCleanAfter(blocks);
    EXPECT_EQ(End(id), 0u);
  }
}

TEST_F(PublishTest, ArgumentFailuresPublishNothing) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  struct Case {
    const char* what;
    Args args;
    StatusCode status;
  } cases[] = {
      {"id not a number", Call(std::nan(""), "TO_QUEUE", "", {RoutineArgument::Text("d")}), 0x80149859u},
      {"id not open", Call(id + 1, "TO_QUEUE", "", {RoutineArgument::Text("d")}), kNoOpenPackage},
      {"more names than values", Call(id, "TO_QUEUE", "A,B", {RoutineArgument::Text("1")}), 0x80149839u},
      {"full path into a literal", Call(id, "TO_ARCHIVE", "ARCHIVE_FULLPATH", {RoutineArgument::Text("x")}),
       0x8014996Fu},
      {"generated name into a literal", Call(id, "TO_ARCHIVE", "X,generated_name",
                                             {RoutineArgument::Text("1"), RoutineArgument::Text("x")}),
       0x8014997Au},
      {"two channels", Call(id, "to_subscribers", "", {RoutineArgument::Text("c1"), RoutineArgument::Text("c2")}),
       0x80149883u},
      {"no requester", Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")}), kNoRequester},
      {"unknown transport", Call(id, "TO_NOWHERE", "", {RoutineArgument::Text("d")}), kUnknownTarget},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Publish(c.args), c.status);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(c.args[2].number)), c.status);
    ExpectCleanAfter(blocks);
  }
  for (const char* module : {"ZORPUBQ", "ZORPUBAR", "ZORPUBR"}) EXPECT_TRUE(Slot(module, "Publish").empty());
  Args mapped = Call(id + 1, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(mapped), kNoOpenPackage);
  EXPECT_EQ(mapped[2].number, -2146134010.0);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AGeneratedNameTooLongForItsVariableIsCut) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  Args args = Call(id, "TO_ARCHIVE", "GENERATED_NAME,ARCHIVE_FULLPATH",
                   {RoutineArgument::TextVariable("########", 8), RoutineArgument::TextVariable("kept", 100),
                    RoutineArgument::Text((dir() / "a").string())});
  EXPECT_EQ(Publish(args), 0x149979u);
  EXPECT_EQ(args[2].number, 1350009.0);
  EXPECT_EQ(args[4].text, "package-");
  EXPECT_EQ(args[5].text.substr(0, 4), "kept");  // not filled
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AnEndedNestedPackageIsNotOpen) {
  uint32_t a = Begin("A");
  uint32_t b = Begin("B");
  uint32_t c = Begin("C");
  ASSERT_EQ(AddNested(a, b), 0u);
  ASSERT_EQ(AddNested(b, c), 0u);
  ASSERT_EQ(End(c), 0u);  // B's entry loses C
  Args args = Call(a, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNestedNotOpen);
  ASSERT_EQ(End(b), 0u);
  args = Call(a, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNestedNotOpen);
  EXPECT_EQ(End(a), 0u);
}

TEST_F(PublishTest, RequesterWithoutItsOwnArgumentsGetsTheCallsAndCsv) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  standin::SetRequester(host(), 0, 0, 0, {});
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("back")});
  EXPECT_EQ(Publish(args), 0u);
  auto published = Slot("ZORPUBR", "Publish");
  ASSERT_EQ(published.size(), 1u);
  // The data set went as CSV and is put back afterwards.
  bool csv = false;
  for (auto& e : published[0].entries) csv |= e.name == "CLASS.csv" && e.bytes.find("Alfred") != std::string::npos;
  EXPECT_TRUE(csv);
  EXPECT_EQ(EntryAs<DataSetEntry>(OpenPackage(id)->firstEntry->head.next)->head.entryType, kEntryDataSet);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, RequesterSuppliesTheArgumentsAndGetsTheStatus) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  CallerContext* requester = standin::SetRequester(
      host(), 1, 0, 0,
      {RoutineArgument::Number(id), RoutineArgument::Text("ignored"), RoutineArgument::NumberVariable(55),
       RoutineArgument::Text("GENERATED_NAME"), RoutineArgument::TextVariable("", 4)});
  auto recorded = [](CallerContext* c) {
    return static_cast<CallerEnvironmentRecord*>(c->slots[kCallerEnvironmentSlot])->status->numericStatus;
  };
  ASSERT_EQ(End(id + 5), kNoOpenPackage);  // leaves a status in the caller's record
  int32_t callersBefore = recorded(caller());
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[2].number, 0.0);
  EXPECT_EQ(recorded(caller()), callersBefore);
  std::vector<RoutineArgument> theirs = standin::RequesterArguments(host());
  EXPECT_EQ(theirs[4].text, "ZORP");
  EXPECT_EQ(theirs[2].number, 1350009.0);
  EXPECT_NE(recorded(requester), 0);
  EXPECT_EQ(Slot("ZORPUBR", "Publish").size(), 1u);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, RequesterSuppliesItsOwnTarget) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "requested").string();
  standin::SetRequester(host(), 0, 1, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("to_archive"),
                         RoutineArgument::NumberVariable(9), RoutineArgument::Text(""), RoutineArgument::Text(root)});
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(standin::RequesterArguments(host())[2].number, 0.0);  // stale value cleared
  EXPECT_EQ(Slot("ZORPUBAR", "Publish").size(), 1u);
  EXPECT_TRUE(Slot("ZORPUBR", "Publish").empty());
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 0);  // no CSV for an archive

  // A target of the requester that names no transport.
  standin::SetRequester(host(), 0, 1, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("TO_MOON"),
                         RoutineArgument::NumberVariable(), RoutineArgument::Text(""), RoutineArgument::Text("x")});
  args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(standin::RequesterArguments(host())[2].number)),
            kUnknownTarget);
  // A requester block that cannot stand in: a numeric argument 4.
  standin::SetRequester(host(), 1, 0, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("x"), RoutineArgument::NumberVariable(),
                         RoutineArgument::Number(4)});
  args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNoRequester);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, ModeXTranscodesTargetNamesValuesAndDestinations) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  standin::SetTranscoderMap(host(), '~', '_');
  Args args = Call(id, "TO~QUEUE", "my~option", {RoutineArgument::Text("a~b"), RoutineArgument::Text("Q~1")});
  EXPECT_EQ(Publish(args, 'x'), 0u);
  auto options = Slot("ZORPUBQ", "SetOption");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].texts, (std::vector<std::string>{"MY_OPTION", "a_b"}));
  EXPECT_EQ(Slot("ZORPUBQ", "Publish")[0].targets, std::vector<std::string>{"Q_1"});
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AllocationFailuresLeaveNothingBehind) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  // Each size the call allocates: the request, the arrays, the copy of
  // the names and the channel's zero-terminated copy.
  for (int64_t size : {int64_t{136}, int64_t{16}, int64_t{8}, int64_t{5}, int64_t{6}}) {
    SCOPED_TRACE(size);
    standin::SetCountingPoolAllocFailure(host(), [size](int64_t n, uint32_t) { return n == size; });
    Args args = Call(id, "TO_SUBSCRIBERS", "AB,CD", {RoutineArgument::Text("1"), RoutineArgument::Text("2"),
                                                     RoutineArgument::Text("CHAN5")});
    EXPECT_EQ(Publish(args), kStatusNoMemory);
    standin::SetCountingPoolAllocFailure(host(), nullptr);
    ExpectCleanAfter(blocks);
  }
  EXPECT_EQ(End(id), 0u);
}

}  // namespace
}  // namespace zor::testing
