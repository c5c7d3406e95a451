// Publishing to the subscribers of channels: the package subscriber store
// marks, loads and feeds the rows; the engine publishes through every row
// with targets, makes the archive or WebDAV copy from what the subscribers
// give, and reports failed rows without stopping the others.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"
#include "publish/csv_conversion.h"
#include "publish/event_record.h"
#include "tests/events/xml_check.h"
#include "tests/publish_engine/engine_fixture.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using standin::StoreChannel;
using standin::StoreRepository;
using standin::StoreSubscriber;

constexpr char kDefaultAddress[] = "ZOR-MDQ:///;ignore=true";
constexpr StatusCode kScriptedFailure = 0x80AB0003u;

class SubscriberPublishTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    temp_ = std::make_unique<TempDirectory>("zor-subscribers");
    dir_ = temp_->path().string();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    EngineTest::TearDown();
    temp_.reset();
  }
  // One channel of the default repository.
  void Channel(const std::string& name, std::vector<StoreSubscriber> subscribers) {
    StoreRepository r;
    StoreChannel c;
    c.subscribers = std::move(subscribers);
    r.channels.emplace_back(name, std::move(c));
    recorder().SetRepository(kDefaultAddress, r);
  }
  // "MODULE" of every Publish of a publish module, in order.
  std::vector<std::string> Published() {
    std::vector<std::string> out;
    for (auto& c : recorder().Calls())
      if (c.slot == "Publish" && c.module.rfind("ZORPUB", 0) == 0) out.push_back(c.module);
    return out;
  }
  std::unique_ptr<TempDirectory> temp_;
  std::string dir_;
};

TEST_F(SubscriberPublishTest, WithoutDestinationsItFailsAfterTheOptionScan) {
  for (const char* target : {"TO_SUBSCRIBERS", "subscribers", "To_Subscribers"}) {
    SCOPED_TRACE(target);
    host().ClearMessages();
    EXPECT_EQ(Run(NewPackage(1), {target, {{"GENERATED_NAME", "x"}, {"OTHER", "y"}}}), kStatusNoDestinations);
    // GENERATED_NAME is the engine's in a subscriber publish; OTHER nobody's.
    EXPECT_THAT(PublishMessages(), ElementsAre("50:OTHER"));
  }
  EXPECT_THAT(loads(), IsEmpty());
}

TEST_F(SubscriberPublishTest, EveryRowWithTargetsIsPublishedAndCredentialsStayPrivate) {
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""},
                 {"ARCHIVE", dir_, 0, "", ""},
                 {"WEBDAV", "w-dest", 0, "", ""},
                 {"SharePoint", "sp-dest", 0, "", ""}});
  // The SharePoint module keeps no target: its row is not published.
  recorder().Idle("ZORPUBSP", "AddTarget");
  Publish publish{"TO_SUBSCRIBERS",
                  {{"METAUSER", "alice-the-user"},
                   {"METAPASS", "s3cret-pass"},
                   {"FOLDER_PATH", "/folder"},
                   {"CHANNEL_STORE", kDefaultAddress}},
                  {"C1"}};
  EXPECT_EQ(Run(NewPackage(1, "subscribed"), publish), 0u);
  EXPECT_THAT(Published(), ElementsAre("ZORPUBQ", "ZORPUBAR", "ZORPUBWD"));
  EXPECT_THAT(CallsOf("ZORPUBQ", "Publish")[0].targets, ElementsAre("q-dest"));
  EXPECT_THAT(CallsOf("ZORPUBAR", "Publish")[0].targets, ElementsAre(dir_));
  EXPECT_EQ(CallsOf("ZORPUBWD", "Publish")[0].webdavCopy, 0);
  // The repository's credentials and folder go to every row's module as
  // options; the repository address does not.
  for (const char* module : {"ZORPUBQ", "ZORPUBWD"}) {
    SCOPED_TRACE(module);
    EXPECT_THAT(CallsOf(module, "Publish")[0].options,
                ElementsAre("METAUSER=alice-the-user", "METAPASS=s3cret-pass", "FOLDER_PATH=/folder"));
  }
  EXPECT_EQ(CallsOf("ZORPUBSP", "EndPublish").size(), 1u);
  EXPECT_THAT(PublishMessages(), IsEmpty());
  // No credential value in a host message or a log line.
  for (auto& m : host().Messages()) {
    EXPECT_THAT(m.text, Not(HasSubstr("s3cret"))) << m.text;
    EXPECT_THAT(m.text, Not(HasSubstr("alice-the-user")));
    for (auto& a : m.args) {
      EXPECT_THAT(a, Not(HasSubstr("s3cret")));
      EXPECT_THAT(a, Not(HasSubstr("alice-the-user")));
    }
  }
  for (auto& line : host().LoggedLines()) {
    EXPECT_THAT(line.text, Not(HasSubstr("s3cret")));
    EXPECT_THAT(line.text, Not(HasSubstr("alice-the-user")));
  }
}

TEST_F(SubscriberPublishTest, AnEmptyArchivePathIsTakenFromTheFirstSubscriberNode) {
  Channel("C1", {{"QUEUE", "q-dest", 6, "archive-location", dir_}});
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"ARCHIVE_PATH", ""}}, {"C1"}}), 0u);
  auto copy = CallsOf("ZORPUBAR", "Publish");
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].archiveCopy, 1);
  EXPECT_THAT(copy[0].options, ElementsAre("ARCHIVE_PATH=" + dir_));
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish")[0].archiveCopy, 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST_F(SubscriberPublishTest, ArchiveCopyFromSubscribersWithAnEmptyPathOrTheWrongLocation) {
  // No archive path at the node: noted, and used as it is (the module then
  // has no directory and the copy fails).
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"ARCHIVE_PATH", ""}}, {"C1"}}), kStatusArchiveCopyFailed);
  EXPECT_THAT(PublishMessages(), Contains(std::to_string(StatusMessageNumber(kStatusArchivePathEmpty))));
  EXPECT_THAT(PublishMessages(), Contains("53:ARCHIVE"));

  // A WebDAV location where an archive one is wanted.
  UnloadTransports(&table());
  InitTransportTable(&table());
  host().ClearMessages();
  recorder().Reset();
  Channel("C1", {{"QUEUE", "q-dest", 3, "https://dav/loc", dir_}});
  EXPECT_EQ(Run(NewPackage(2), {"TO_SUBSCRIBERS", {{"ARCHIVE_PATH", ""}}, {"C1"}}), kStatusArchiveCopyFailed);
  EXPECT_THAT(PublishMessages(), ElementsAre("365", "50:ARCHIVE_PATH"));
  EXPECT_THAT(CallsOf("ZORPUBAR", "Publish"), IsEmpty());
}

TEST_F(SubscriberPublishTest, WebdavCopyBySubscriberLocationHandsTheModuleTheSubscribers) {
  Channel("C1", {{"QUEUE", "q-dest", 3, "https://dav/loc", ""}});
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"PARENT_URL", ""}}, {"C1"}}), 0u);
  auto add = CallsOf("ZORPUBWD", "AddTarget");
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0].words[2], 0u);  // no text
  EXPECT_EQ(add[0].words[3], 0u);  // length 0
  // The block: the first node's subscriber list twice, then 0.
  ASSERT_EQ(add[0].words.size(), 8u);
  EXPECT_NE(add[0].words[4], 0u);
  EXPECT_NE(add[0].words[5], 0u);
  EXPECT_EQ(add[0].words[6], add[0].words[5]);
  EXPECT_EQ(add[0].words[7], 0u);
  auto copy = CallsOf("ZORPUBWD", "Publish");
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].webdavCopy, 1);
  EXPECT_THAT(copy[0].targets, ElementsAre("<block>"));
  EXPECT_THAT(copy[0].options, IsEmpty());  // PARENT_URL was the subscribers'
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish")[0].webdavCopy, 1);
  // The copy's target is ended with the row.
  auto ended = CallsOf("ZORPUBWD", "EndPublish");
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_THAT(ended[1].targets, ElementsAre("<block>"));
  EXPECT_EQ(ended[1].words[2], 0u);
  EXPECT_THAT(PublishMessages(), IsEmpty());
}

// The WEBDAV row's own publish is no copy, but every other module and the
// event see the copy that was made.
TEST_F(SubscriberPublishTest, TheWebdavRowItselfSeesNoCopy) {
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}, {"WEBDAV", "w-dest", 0, "", ""}});
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"PARENT_URL", "https://dav.example/p"}}, {"C1"}}), 0u);
  auto webdav = CallsOf("ZORPUBWD", "Publish");
  ASSERT_EQ(webdav.size(), 2u);
  EXPECT_EQ(webdav[0].webdavCopy, 1);  // the copy
  EXPECT_THAT(webdav[0].options, ElementsAre("PARENT_URL=https://dav.example/p"));
  EXPECT_EQ(webdav[1].webdavCopy, 0);  // the row
  EXPECT_THAT(webdav[1].targets, ElementsAre("w-dest"));
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish")[0].webdavCopy, 1);
  // The event's package description names the copy, though the WEBDAV row
  // was the last one published.
  auto events = CallsOf("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  XmlCheck event(events[0].document);
  ASSERT_TRUE(event.parsed());
  EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:transport"), "webdav");
  EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:packageUrl"), "https://dav.example/p/package-1");
}

// The event of a subscriber publish: sent through the event modules of the
// channel's subscribers with the package description; a failed event is a
// warning; the event modules are unloaded after every outcome.
TEST_F(SubscriberPublishTest, TheEventDescribesThePackageAndItsArchiveCopy) {
  Channel("C1", {{"QUEUE", "q-dest", 6, "archive-location", dir_}, {"HTTP", "h-dest", 0, "", ""}});
  EXPECT_EQ(Run(NewPackage(3, "with event"), {"TO_SUBSCRIBERS", {{"ARCHIVE_PATH", ""}}, {"C1"}}), 0u);
  auto events = CallsOf("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(CallsOf("ZOREPUBH", "Publish").size(), 1u);
  XmlCheck event(events[0].document);
  ASSERT_TRUE(event.parsed());
  EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:description"), "with event");
  EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:channel"), "C1");
  EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:transport"), "archive");
  // The archive copy's location is the package's.
  std::string url = event.Text("/e:Event/e:Body/p:Package/@p:packageUrl");
  EXPECT_EQ(fs::path(url).parent_path(), fs::path(dir_));
  EXPECT_EQ(CallsOf("ZOREPUBQ", "Terminate").size(), 1u);
  EXPECT_EQ(CallsOf("ZOREPUBH", "Terminate").size(), 1u);
}

TEST_F(SubscriberPublishTest, AFailedEventIsAWarningAfterThePackageWentOut) {
  struct Case {
    const char* name;
    const char* module;
    const char* slot;
    bool eventRequestFails;
  };
  for (Case c : {Case{"event module", "ZOREPUBQ", "Publish", false}, Case{"event store", "ZORESTOR", "Entry", false},
                 Case{"event request", "", "", true}}) {
    SCOPED_TRACE(c.name);
    UnloadTransports(&table());
    InitTransportTable(&table());
    recorder().Reset();
    host().ClearMessages();
    Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
    if (*c.module != 0) recorder().Fail(c.module, c.slot, kScriptedFailure);
    bool callRecordMade = false;
    if (c.eventRequestFails) {
      // The event request is the first 120-byte record after the call record.
      counting().SetFailure([&](int64_t size, uint32_t flags) {
        if (size == static_cast<int64_t>(sizeof(PublishCall)) && flags == 2) callRecordMade = true;
        return callRecordMade && size == static_cast<int64_t>(sizeof(EventRequest)) && flags == 2;
      });
    }
    EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {}, {"C1"}}), kStatusEventFailed);
    counting().SetFailure(nullptr);
    EXPECT_THAT(Published(), ElementsAre("ZORPUBQ"));
    // The event's status was issued as a message.
    EXPECT_FALSE(host().Messages().empty());
    for (auto& call : recorder().Calls())
      if (call.module.rfind("ZOREPUB", 0) == 0 && call.slot == "Entry") {
        EXPECT_EQ(CallsOf(call.module, "Terminate").size(), 1u) << call.module;
      }
  }
}

// The package went out through at least one row, so a failed event after
// a failed row is the partial-failure warning whichever row failed; only
// when no row went out is the result an error (the last row's).
TEST_F(SubscriberPublishTest, AFailedEventAfterAFailedRowIsThePartialWarning) {
  struct Case {
    const char* name;
    std::vector<std::string> failingRows;
    StatusCode expected;
  };
  for (const Case& c : {Case{"first row failed", {"ZORPUBQ"}, kStatusPartialFailure},
                        Case{"second row failed", {"ZORPUBEM"}, kStatusPartialFailure},
                        Case{"every row failed", {"ZORPUBQ", "ZORPUBEM"}, kScriptedFailure}}) {
    for (const char* eventFailure : {"ZOREPUBQ", "ZORESTOR"}) {
      SCOPED_TRACE(std::string(c.name) + ", event failure in " + eventFailure);
      UnloadTransports(&table());
      InitTransportTable(&table());
      recorder().Reset();
      host().ClearMessages();
      Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}, {"EMAIL", "e-dest", 0, "", ""}});
      for (const std::string& module : c.failingRows) recorder().Fail(module, "Publish", kScriptedFailure);
      recorder().Fail(eventFailure, std::string(eventFailure) == "ZORESTOR" ? "Entry" : "Publish",
                      0x80AB0007u);
      EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {}, {"C1"}}), c.expected);
      EXPECT_THAT(Published(), ElementsAre("ZORPUBQ", "ZORPUBEM"));
    }
  }
}

// A package text XML cannot take costs the event nothing: the subscribers
// get it with the text mended or the pair left out, the publish answers 0
// and a message names what changed.
TEST_F(SubscriberPublishTest, AwkwardTextsStillReachTheSubscribers) {
  struct Case {
    const char* name;
    std::string description;
    std::string nameValue;
    uint32_t message;
  };
  const Case cases[] = {
      {"control character in the description", "Q1\x01", "", 353},
      {"name that is no XML name", "ok", "1A=x", 354},
      {"repeated name", "ok", "A=1 A=2", 355},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnloadTransports(&table());
    InitTransportTable(&table());
    recorder().Reset();
    host().ClearMessages();
    Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
    PackageRecord* package = NewPackage(1, c.description);
    if (!c.nameValue.empty()) package->nameValue = records().Text(c.nameValue, &package->nameValueLength);
    EXPECT_EQ(Run(package, {"TO_SUBSCRIBERS", {}, {"C1"}}), 0u);
    auto events = CallsOf("ZOREPUBQ", "Publish");
    ASSERT_EQ(events.size(), 1u);
    XmlCheck event(events[0].document);
    ASSERT_TRUE(event.parsed());
    EXPECT_EQ(event.Text("/e:Event/e:Body/p:Package/@p:channel"), "C1");
    EXPECT_THAT(PublishMessages(), Contains(::testing::StartsWith(std::to_string(c.message))));
  }
}

// The event describes a converted data set by the entry's name, which
// outlives the publish, not by the temporary file deleted at its end.
TEST_F(SubscriberPublishTest, TheEventNamesAConvertedDataSetByItsEntryName) {
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
  PackageRecord* package = NewPackage(1, "with data");
  AddClassDataSet(package);
  ASSERT_EQ(Run(package, {"TO_SUBSCRIBERS", {}, {"C1"}}), 0u);
  auto events = CallsOf("ZOREPUBQ", "Publish");
  ASSERT_EQ(events.size(), 1u);
  XmlCheck event(events[0].document);
  ASSERT_TRUE(event.parsed());
  EXPECT_EQ(event.Text("//p:Entry/p:File/@p:name"), "CLASS.csv");
  EXPECT_EQ(event.Text("//p:Entry/p:File/@p:mimetype"), kCsvMimeType);
  // The package has its data set back.
  ASSERT_NE(package->firstEntry, nullptr);
  EXPECT_EQ(package->firstEntry->head.entryType, static_cast<uint32_t>(kEntryDataSet));
}

TEST_F(SubscriberPublishTest, WebdavCopyWithoutOrWithTheWrongLocation) {
  // No location item: noted, no copy, the rows still go out.
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"COLLECTION_URL", ""}}, {"C1"}}), 0u);
  EXPECT_THAT(PublishMessages(), ElementsAre("376"));
  EXPECT_THAT(Published(), ElementsAre("ZORPUBQ"));
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish")[0].webdavCopy, 0);

  UnloadTransports(&table());
  InitTransportTable(&table());
  host().ClearMessages();
  recorder().Reset();
  Channel("C1", {{"QUEUE", "q-dest", 6, "/an/archive", ""}});
  EXPECT_EQ(Run(NewPackage(2), {"TO_SUBSCRIBERS", {{"COLLECTION_URL", ""}}, {"C1"}}), kStatusWebdavCopyFailed);
  EXPECT_THAT(PublishMessages(), ElementsAre("364"));
  EXPECT_THAT(Published(), IsEmpty());

  // The copy's AddTarget fails.
  UnloadTransports(&table());
  InitTransportTable(&table());
  host().ClearMessages();
  recorder().Reset();
  Channel("C1", {{"QUEUE", "q-dest", 3, "https://dav/loc", ""}});
  recorder().Fail("ZORPUBWD", "AddTarget", kScriptedFailure);
  EXPECT_EQ(Run(NewPackage(3), {"TO_SUBSCRIBERS", {{"COLLECTION_URL", ""}}, {"C1"}}), kStatusWebdavTargetFailed);
  EXPECT_THAT(Published(), IsEmpty());
}

TEST_F(SubscriberPublishTest, StoreAndAllocationFailuresEndThePublish) {
  // The store fails after it loaded its rows: they are ended.
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
  recorder().Fail("ZORPSTOR", "Entry", kScriptedFailure);
  EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {}, {"C1"}}), kScriptedFailure);
  EXPECT_THAT(Published(), IsEmpty());
  EXPECT_EQ(CallsOf("ZORPUBQ", "EndPublish").size(), 1u);

  // A destination node cannot be had.
  UnloadTransports(&table());
  InitTransportTable(&table());
  recorder().Reset();
  Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}});
  size_t loaded = loads().size();
  counting().SetFailure([](int64_t size, uint32_t flags) { return size == 120 && flags == 2; });
  EXPECT_EQ(Run(NewPackage(2), {"TO_SUBSCRIBERS", {}, {"C1", "C2"}}), kStatusNoMemory);
  counting().SetFailure(nullptr);
  EXPECT_EQ(loads().size(), loaded);
}

// A failed row does not stop the others nor the event; the publish ends
// with the warning 0x149836 once a row or the event went out, else with the
// last row's error. A hard option failure of a later row, no row having
// gone out, ends the publish before its event with that error.
TEST_F(SubscriberPublishTest, FailedRowsAndTheirResult) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> failures;  // module, slot
    StatusCode expected;
    std::vector<std::string> published;
  };
  std::vector<Case> cases = {
      {"one row fails", {{"ZORPUBQ", "Publish"}}, kStatusPartialFailure, {"ZORPUBQ", "ZORPUBEM"}},
      {"every row fails, the event goes out", {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}},
       kStatusPartialFailure, {"ZORPUBQ", "ZORPUBEM"}},
      {"every row and the event fail", {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "Publish"}, {"ZOREPUBQ", "Publish"}},
       kScriptedFailure, {"ZORPUBQ", "ZORPUBEM"}},
      {"hard option failure after a failed row", {{"ZORPUBQ", "Publish"}, {"ZORPUBEM", "SetOption"}},
       kScriptedFailure, {"ZORPUBQ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnloadTransports(&table());
    InitTransportTable(&table());
    recorder().Reset();
    host().ClearMessages();
    Channel("C1", {{"QUEUE", "q-dest", 0, "", ""}, {"EMAIL", "e-dest", 0, "", ""}});
    for (auto& [module, slot] : c.failures) recorder().Fail(module, slot, kScriptedFailure);
    EXPECT_EQ(Run(NewPackage(1), {"TO_SUBSCRIBERS", {{"PRIORITY", "1"}}, {"C1"}}), c.expected);
    EXPECT_EQ(Published(), c.published);
    EXPECT_THAT(PublishMessages(), Contains("53:QUEUE"));
    // Every loaded row is ended.
    EXPECT_EQ(CallsOf("ZORPUBQ", "EndPublish").size(), 1u);
    EXPECT_EQ(CallsOf("ZORPUBEM", "EndPublish").size(), 1u);
  }
}

}  // namespace
}  // namespace zor::testing
