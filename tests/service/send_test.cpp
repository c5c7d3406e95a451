// Sending packages through the real pubsvc module: the engine on a copy of
// the service's table, the modules it loaded kept by the service, property
// names upper-cased in the caller's array, and the sent package browsed
// back as a new object.
#include <fstream>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/host/tasks.h"
#include "platform/host/values.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/events/xml_check.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr StatusCode kStatusPublishFailed = 0xC003C846u;
constexpr StatusCode kStatusNothingReturned = 0x8014986Eu;
constexpr StatusCode kStatusSendScripted = 0x80FF0A02u;

class SendTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    ASSERT_EQ(Service(ps::kCreateResultPackage, "Sent package", "", static_cast<ValueArray*>(nullptr), &package_),
              0u);
    ASSERT_EQ(Call(PackageOf(package_), rp::kPackageAddr, &record_), 0u);
  }
  void TearDown() override {
    Release(package_);
    ServiceModuleTest::TearDown();
  }
  StatusCode Send(const char* transport, ValueArray* properties, ValueArray* destinations, void** retval = nullptr) {
    return Service(ps::kSendIt, record_, transport, properties, destinations, retval);
  }

  void* package_ = nullptr;
  PackageRecord* record_ = nullptr;
};

TEST_F(SendTest, TheServiceKeepsTheModulesTheEngineLoaded) {
  ValueArray* properties = Strings({{"queue_name", "q1"}});
  ValueArray* destinations = List({"first", "second"});
  ASSERT_EQ(Send("QUEUE", properties, destinations), 0u);
  EXPECT_EQ(standin::ValueArrayRows(properties), (std::vector<std::vector<std::string>>{{"QUEUE_NAME", "q1"}}))
      << "the caller's array holds the upper-cased name";
  auto options = Calls("ZORPUBQ", "SetOption");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].texts, (std::vector<std::string>{"QUEUE_NAME", "q1"}));
  auto published = Calls("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].targets, (std::vector<std::string>{"first", "second"}));

  // A second send finds the module loaded in the service.
  ASSERT_EQ(Send("QUEUE", nullptr, nullptr), 0u);
  EXPECT_EQ(Calls("ZORPUBQ", "Entry").size(), 1u);
  EXPECT_EQ(Calls("ZORPUBQ", "Publish").size(), 2u);
  EXPECT_TRUE(Calls("ZORPUBQ", "Terminate").empty()) << "the module stays until the service ends";
  DestroyArray(properties);
  DestroyArray(destinations, 1);

  EndService();
  EXPECT_EQ(Calls("ZORPUBQ", "Terminate").size(), 1u);
  Release(package_);
  package_ = nullptr;
}

TEST_F(SendTest, FailuresBeforeAndAfterPublishing) {
  // Three columns: nothing is published.
  ValueArray* three = Strings({{"A", "B", "C"}});
  EXPECT_EQ(Send("QUEUE", three, nullptr), kStatusPropertiesNotTwoColumns);
  EXPECT_TRUE(Calls("ZORPUBQ", "Publish").empty());
  DestroyArray(three);

  // The engine fails: its status is posted, the send answers its own; the
  // module it loaded is kept all the same.
  standin::ModuleRecorder::Get().Fail("ZORPUBQ", "Publish", kStatusSendScripted, {}, 1);
  EXPECT_EQ(Send("QUEUE", nullptr, nullptr), kStatusPublishFailed);
  auto posted = standin::PostedStatuses(host());
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), kStatusSendScripted);
  ASSERT_EQ(Send("QUEUE", nullptr, nullptr), 0u);
  EXPECT_EQ(Calls("ZORPUBQ", "Entry").size(), 1u);

  // A returned package asked of a module that returns none: the package
  // was published, but there is nothing to browse.
  standin::ModuleRecorder::Get().Fail("ZORPUBQ", "PublishReturning", kStatusNotThisModulesOption);
  void* retval = nullptr;
  EXPECT_EQ(Send("QUEUE", nullptr, nullptr, &retval), kStatusNothingReturned);
  EXPECT_EQ(retval, nullptr);
  EXPECT_FALSE(Calls("ZORPUBQ", "PublishReturning").empty());
}

// An engine warning (bit 31 clear): the send succeeds and the warning is
// posted for the caller to see.
TEST_F(SendTest, AnEngineWarningIsPostedAndTheSendSucceeds) {
  constexpr StatusCode kWarning = 0x00FF0A03u;
  standin::ModuleRecorder::Get().Fail("ZORPUBQ", "Publish", kWarning, {}, 1);
  const size_t before = standin::PostedStatuses(host()).size();
  EXPECT_EQ(Send("QUEUE", nullptr, nullptr), 0u);
  auto posted = standin::PostedStatuses(host());
  ASSERT_EQ(posted.size(), before + 1) << "the warning was dropped";
  EXPECT_EQ(posted.back(), kWarning);
}

TEST_F(SendTest, EmptyArraysPublishNothingExtra) {
  ValueArray* properties = Strings({});
  ValueArray* destinations = List({});
  ASSERT_EQ(Send("QUEUE", properties, destinations), 0u);
  auto published = Calls("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_TRUE(published[0].targets.empty());
  EXPECT_TRUE(published[0].options.empty());
  EXPECT_TRUE(Calls("ZORPUBQ", "SetOption").empty());
  DestroyArray(properties);
  DestroyArray(destinations, 1);

  // Rows without a column (a client's array of 2 x 0) hold no element, so
  // no destination either.
  ValueArray* noColumns = Strings({{}, {}});
  ASSERT_EQ(Send("QUEUE", nullptr, noColumns), 0u);
  published = Calls("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 2u);
  EXPECT_TRUE(published[1].targets.empty());
  DestroyArray(noColumns);
}

TEST_F(SendTest, ReturnedPackageIsReadBackThroughTheArchive) {
  ValueArray* properties = Strings({{"archive_path", archive_.string()}});
  void* retval = nullptr;
  ASSERT_EQ(Send("ARCHIVE", properties, nullptr, &retval), 0u);
  ASSERT_NE(retval, nullptr);
  InstanceHandle* copy = PackageOf(retval);
  EXPECT_NE(copy, PackageOf(package_));
  EXPECT_EQ(Text(copy, rp::kDescriptionGet), "Sent package");
  EXPECT_EQ(Calls("ZORPUBAR", "Entry").size(), 1u) << "the browse found the adopted module";
  EXPECT_EQ(Calls("ZORRETAR", "RetrievePackage").size(), 1u);
  Release(retval);
  DestroyArray(properties);
}

// A subscriber send through the service, of a package with an HTML entry
// (body and frame pages) and a viewer entry, to two channels: the event
// module receives one event document describing both entries, and the
// event store's nodes, one per channel, each carry the subscriber list the
// package's store made for the first channel.
TEST_F(SendTest, ToSubscribersDescribesHtmlAndViewerEntriesInTheEvent) {
  auto write = [this](const std::string& name, const std::string& text) {
    std::ofstream((archive_ / name).string(), std::ios::binary) << text;
    return (archive_ / name).string();
  };
  const std::string body = write("body.htm", "<html><head><meta charset=\"utf-8\"></head><body>b</body></html>");
  const std::string frame = write("frame.htm", "<html><head></head><body>f</body></html>");
  const std::string viewer = write("viewer.htm", "<html><body>v</body></html>");
  void* html = nullptr;
  ASSERT_EQ(Call(PackageOf(package_), rp::kAddHTMLEntry, "pages & more", static_cast<const char*>(nullptr),
                 int64_t{1}, body.c_str(), "body.htm", int64_t{1}, frame.c_str(), "frame.htm", int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), &html),
            0u);
  void* view = nullptr;
  ASSERT_EQ(Call(PackageOf(package_), rp::kAddViewerEntry, "a <viewer>", static_cast<const char*>(nullptr),
                 static_cast<ValueArray*>(nullptr), int64_t{1}, viewer.c_str(), uint8_t{0}, "text/html",
                 static_cast<const char*>(nullptr), &view),
            0u);
  standin::StoreRepository repository;
  for (const char* channel : {"C1", "C2"}) {
    standin::StoreChannel c;
    c.subscribers = {{"QUEUE", std::string("q.") + channel, 0, "", ""}};
    repository.channels.emplace_back(channel, std::move(c));
  }
  standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
  ValueArray* destinations = List({"C1", "C2"});
  ASSERT_EQ(Send("TO_SUBSCRIBERS", nullptr, destinations), 0u);
  DestroyArray(destinations, 1);
  ASSERT_EQ(Calls("ZORPUBQ", "Publish").size(), 1u);
  EXPECT_EQ(Calls("ZORPUBQ", "Publish")[0].targets, (std::vector<std::string>{"q.C1", "q.C2"}));

  auto events = Calls("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].archiveCopy, 1);
  const std::string& bytes = events[0].document;
  EXPECT_EQ(bytes.find("<viewer>"), std::string::npos);
  XmlCheck x(bytes);
  ASSERT_TRUE(x.parsed()) << bytes;
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage.C1");
  const std::string package = "/e:Event/e:Body/p:Package";
  EXPECT_EQ(x.Text(package + "/@p:description"), "Sent package");
  EXPECT_EQ(x.Text(package + "/@p:channel"), "C1");
  const std::string entry = package + "/p:Entries/p:Entry";
  ASSERT_EQ(x.Number("count(" + entry + ")"), 2);
  EXPECT_EQ(x.Text(entry + "[1]/@p:type"), "html");
  EXPECT_EQ(x.Text(entry + "[1]/@p:description"), "pages & more");
  EXPECT_EQ(x.Number("count(" + entry + "[1]/*)"), 2);
  EXPECT_EQ(x.AttributeNames(entry + "[1]/p:HTML[1]"), "type name url");
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[1]/@p:type"), "body");
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[1]/@p:name"), body);
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[1]/@p:url"), "body.htm");
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[2]/@p:type"), "frame");
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[2]/@p:name"), frame);
  EXPECT_EQ(x.Text(entry + "[1]/p:HTML[2]/@p:url"), "frame.htm");
  EXPECT_EQ(x.Text(entry + "[2]/@p:type"), "viewer");
  EXPECT_EQ(x.Text(entry + "[2]/@p:description"), "a <viewer>");
  EXPECT_EQ(x.AttributeNames(entry + "[2]/p:Viewer"), "type name mimetype");
  EXPECT_EQ(x.Text(entry + "[2]/p:Viewer/@p:type"), "html");
  EXPECT_EQ(x.Text(entry + "[2]/p:Viewer/@p:name"), viewer);
  EXPECT_EQ(x.Text(entry + "[2]/p:Viewer/@p:mimetype"), "text/html");

  auto stores = Calls("ZORPSTOR", "Entry");
  auto eventStores = Calls("ZORESTOR", "Entry");
  ASSERT_EQ(stores.size(), 1u);
  ASSERT_EQ(eventStores.size(), 1u);
  ASSERT_EQ(stores[0].nodes.size(), 2u);
  ASSERT_NE(stores[0].nodes[0].subscribers, nullptr);
  EXPECT_EQ(stores[0].nodes[0].subscriberTexts, std::vector<std::string>{"q.C1"});
  ASSERT_EQ(eventStores[0].nodes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(eventStores[0].nodes[i].destination, stores[0].nodes[i].destination);
    EXPECT_EQ(eventStores[0].nodes[i].subscribers, stores[0].nodes[0].subscribers);
    EXPECT_EQ(eventStores[0].nodes[i].subscriberTexts, std::vector<std::string>{"q.C1"});
  }
  Release(view);
  Release(html);
}

// A send to subscribers whose every row fails (a queue, an e-mail and an
// archive subscriber): the event still goes out, so the send succeeds with
// the partial-failure warning posted, and a caller does not send it again.
// When the event fails too, nothing went out and the send fails. A row that
// answers a warning delivered: with it the send succeeds the same way,
// whatever the other rows and the event answer.
TEST_F(SendTest, ASendWhoseEveryRowFailsFailsOnlyWhenItsEventFailsToo) {
  constexpr StatusCode kPartialFailure = 0x00149836u;
  constexpr StatusCode kRowWarning = 0x00149924u;
  struct Case {
    const char* name;
    StatusCode queueAnswers;
    bool eventFails;
    StatusCode result;
    size_t rowsOut;
    size_t eventsOut;
  };
  for (const Case& c : {Case{"the event goes out", kStatusSendScripted, false, 0u, 0, 1},
                        Case{"the event fails", kStatusSendScripted, true, kStatusPublishFailed, 0, 0},
                        Case{"the queue answers a warning, the event fails", kRowWarning, true, 0u, 1, 0}}) {
    SCOPED_TRACE(c.name);
    auto& recorder = standin::ModuleRecorder::Get();
    recorder.Reset();
    standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "q.one", 0, "", ""}, {"EMAIL", "e.one", 0, "", ""}, {"ARCHIVE", "a.one", 0, "", ""}};
    standin::StoreRepository repository;
    repository.channels.emplace_back("C1", std::move(channel));
    recorder.SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
    recorder.Fail("ZORPUBQ", "Publish", c.queueAnswers);
    for (const char* module : {"ZORPUBEM", "ZORPUBAR"}) recorder.Fail(module, "Publish", kStatusSendScripted);
    if (c.eventFails) recorder.Fail("ZOREPUBQ", "Publish", kStatusSendScripted);
    const size_t posted = standin::PostedStatuses(host()).size();
    ValueArray* destinations = List({"C1"});
    EXPECT_EQ(Send("TO_SUBSCRIBERS", nullptr, destinations), c.result);
    DestroyArray(destinations, 1);
    size_t rowsOut = 0;
    for (const char* module : {"ZORPUBQ", "ZORPUBEM", "ZORPUBAR"}) {
      ASSERT_EQ(Calls(module, "Publish").size(), 1u) << module;
      rowsOut += StatusFailed(Calls(module, "Publish")[0].result) ? 0 : 1;
    }
    EXPECT_EQ(rowsOut, c.rowsOut);
    size_t eventsOut = 0;
    for (const auto& call : Calls("ZOREPUBQ", "Publish")) eventsOut += call.result == 0 ? 1 : 0;
    EXPECT_EQ(eventsOut, c.eventsOut);
    if (c.result == 0) {
      auto after = standin::PostedStatuses(host());
      ASSERT_GT(after.size(), posted);
      EXPECT_EQ(after.back(), kPartialFailure);
    }
  }
}

TEST_F(SendTest, PackagePublishReachesTheServiceEndToEnd) {
  ValueArray* properties = Strings({{"archive_path", archive_.string()}});
  void* retval = nullptr;
  // The package's own PublishReturningPackage walks up to the service.
  ASSERT_EQ(Call(PackageOf(package_), rp::kPublishReturningPackage, "TO_ARCHIVE", properties,
                 static_cast<ValueArray*>(nullptr), &retval),
            0u);
  ASSERT_NE(retval, nullptr);
  EXPECT_EQ(Text(PackageOf(retval), rp::kDescriptionGet), "Sent package");
  Release(retval);
  DestroyArray(properties);
}


// Packages that hold a nested package are sent through their own Publish.
// The engine's check that a package does not hold itself (by id, at any
// depth) is skipped by the service: a browsed package is given a new id,
// which a nested package read from the store may carry too, and such a
// package is sent all the same.
TEST_F(SendTest, APackageHoldingANestedPackageIsSentWithItsNestedEntry) {
  // Made: a copy of another package added as an entry.
  void* source = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "Inner", "", static_cast<ValueArray*>(nullptr), &source), 0u);
  void* nested = nullptr;
  ASSERT_EQ(Call(PackageOf(package_), rp::kAddEntry, source, &nested), 0u);

  // Browsed: the nested package stored with the id the browse will give.
  int32_t next = 0;
  ASSERT_EQ(Service(ps::kPackageIdGet, &next), 0u);
  const std::string id = std::to_string(next);
  const std::string path =
      StorePackage("self", "id 2:77\ndescription 6:Stored\nentry 1:1\npackage 11:nested-0001\n");
  StorePackage("self/nested-0001", "id " + std::to_string(id.size()) + ":" + id + "\ndescription 5:Inner\n");
  void* browsed = nullptr;
  ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), static_cast<ValueArray*>(nullptr), &browsed),
            0u);
  PackageRecord* stored = nullptr;
  ASSERT_EQ(Call(PackageOf(browsed), rp::kPackageAddr, &stored), 0u);
  ASSERT_EQ(stored->packageId, static_cast<uint32_t>(next));
  ASSERT_EQ(EntryAs<NestedPackageEntry>(stored->firstEntry)->package->packageId, static_cast<uint32_t>(next))
      << "the package seems to hold itself";

  struct Case {
    const char* what;
    void* package;
  };
  const Case cases[] = {{"made", package_}, {"browsed", browsed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = Calls("ZORPUBQ", "Publish").size();
    EXPECT_EQ(Call(PackageOf(c.package), rp::kPublish, "QUEUE", static_cast<ValueArray*>(nullptr),
                   static_cast<ValueArray*>(nullptr)),
              0u);
    auto published = Calls("ZORPUBQ", "Publish");
    EXPECT_EQ(published.size(), before + 1);
    if (published.size() != before + 1 || published.back().entries.size() != 1) {
      ADD_FAILURE() << "the package was not sent with its one nested entry";
      continue;
    }
    EXPECT_EQ(published.back().entries[0].type, static_cast<uint32_t>(kEntryNestedPackage));
    EXPECT_EQ(published.back().entries[0].depth, 0);
  }
  for (void* p : {browsed, nested, source}) Release(p);
}

}  // namespace
}  // namespace zor::testing
