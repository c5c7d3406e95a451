// Publishing one event: the target resolved to an event transport or to
// the subscribers of the destinations, the short event of a package, the
// full event of a caller's record, properties offered to every module,
// and what a failure leaves behind.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "platform/host/extensions.h"
#include "platform/host/files.h"
#include "platform/host/status_notes.h"
#include "platform/host/streams.h"
#include "platform/modules/subscriber_store.h"
#include "publish/event_record.h"
#include "tests/events/record_arena.h"
#include "tests/events/xml_check.h"
#include "tests/support/temp_directory.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

using standin::StoreChannel;
using standin::StoreRepository;
using standin::StoreSubscriber;

// Channel store address under which each test registers its repository; one test also passes it
// back in as the CHANNEL_STORE property.
constexpr char kDefaultAddress[] = "ZOR-MDQ:///;ignore=true";
// Status scripted into injected failures, so a case can check that PublishEvent hands it back
// unchanged rather than turning it into a status of its own.
constexpr StatusCode kScripted = 0x80AB0003u;

// Builds a repository whose channels keep the order of the given pairs; each subscriber list is
// moved into its channel, so the argument is left empty.
StoreRepository Channels(std::vector<std::pair<std::string, std::vector<StoreSubscriber>>> channels) {
  StoreRepository r;
  for (auto& [name, subscribers] : channels) {
    StoreChannel c;
    c.subscribers = std::move(subscribers);
    r.channels.emplace_back(name, std::move(c));
  }
  return r;
}

// Fixture around one EventRequest that each test points at a target, destinations, properties and
// either the package or a caller's record before calling PublishEvent.
class PublishEventTest : public TransportTest {
 protected:
  // The base SetUp must run first, since host() and pool() come from it; the clock is then fixed
  // so the SentAt header checked later is always the same text.
  void SetUp() override {
    TransportTest::SetUp();
    standin::SetDateTimeNow(host(), kSentAt);
    InitEventTransportTable(&table_);
    // The package gets the description "Monthly", which the subscriber event later carries as
    // p:description; Text stores its length in descriptionLength.
    package_ = arena_.Package();
    package_->description = arena_.Text("Monthly", &package_->descriptionLength);
    request_.pool = pool();
    request_.table = &table_;
    request_.package = package_;
    // The request holds only pointers into this fixture, so the table, call and package must live
    // as long as the fixture does.
    request_.publishCall = &call_;
  }
  // Transports are unloaded before the base teardown, while the host they were loaded into still
  // exists.
  void TearDown() override {
    UnloadEventTransports(&table_);
    TransportTest::TearDown();
  }

  // The length comes from the std::string, not from the copied text, so an embedded NUL would
  // still be counted.
  void Target(const std::string& target) {
    request_.target = arena_.Text(target, nullptr);
    request_.targetLength = static_cast<uint32_t>(target.size());
  }
  // Fills parallel name and value arrays; they are members so the data() pointers handed to the
  // request stay valid until the next call, which clears and repoints all of them.
  void Properties(const std::vector<std::pair<std::string, std::string>>& properties) {
    names_.clear();
    nameLengths_.clear();
    values_.clear();
    valueLengths_.clear();
    for (const auto& [name, value] : properties) {
      names_.push_back(arena_.Text(name, nullptr));
      nameLengths_.push_back(static_cast<int32_t>(name.size()));
      values_.push_back(arena_.Text(value, nullptr));
      valueLengths_.push_back(static_cast<int32_t>(value.size()));
    }
    request_.propertyCount = static_cast<int32_t>(properties.size());
    request_.propertyNames = names_.data();
    request_.propertyNameLengths = nameLengths_.data();
    request_.propertyValues = values_.data();
    request_.propertyValueLengths = valueLengths_.data();
  }
  // Same scheme as Properties; an empty list sets the count to zero.
  void Destinations(const std::vector<std::string>& destinations) {
    destinations_.clear();
    destinationLengths_.clear();
    for (const std::string& d : destinations) {
      destinations_.push_back(arena_.Text(d, nullptr));
      destinationLengths_.push_back(static_cast<int32_t>(d.size()));
    }
    request_.destinationCount = static_cast<int32_t>(destinations.size());
    request_.destinations = destinations_.data();
    request_.destinationLengths = destinationLengths_.data();
  }
  // Picks the host messages of catalogue set 659 with the given number, in the order the host
  // recorded them.
  std::vector<standin::HostMessage> CatalogueMessages(uint32_t number) {
    std::vector<standin::HostMessage> out;
    for (auto& m : host().Messages())
      if (m.set == 659 && m.number == number) out.push_back(m);
    return out;
  }

  EventTransportTable table_{};
  RecordArena arena_;
  PackageRecord* package_ = nullptr;
  PublishCall call_{};
  EventRequest request_{};
  std::vector<const char*> names_, values_, destinations_;
  std::vector<int32_t> nameLengths_, valueLengths_, destinationLengths_;
};

// A target names its transport without regard to case and with an optional "to_" prefix; any other
// prefix or name is reported as unknown and loads no module.
TEST_F(PublishEventTest, TargetsNameTheirEventTransport) {
  struct Case {
    const char* target;
    const char* module;  // null: no transport
  };
  const Case cases[] = {{"HTTP", "ZOREPUBH"}, {"to_Http", "ZOREPUBH"}, {"queue", "ZOREPUBQ"},
                        {"TO_QUEUE", "ZOREPUBQ"}, {"FROM_QUEUE", nullptr}, {"HTTPS", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    recorder().Reset();
    Target(c.target);
    Destinations({"dest-1"});
    // The argument sets are counted before the call so that exactly one new set can be required
    // when the target is unknown.
    const size_t argumentSets = standin::StatusArgumentSets(host()).size();
    StatusCode s = PublishEvent(&request_);
    EXPECT_EQ(request_.record, nullptr);  // the short event is gone again
    if (c.module == nullptr) {
      EXPECT_EQ(s, kStatusUnknownTransport);
      auto sets = standin::StatusArgumentSets(host());
      ASSERT_EQ(sets.size(), argumentSets + 1);
      ASSERT_EQ(sets.back().size(), 2u);
      // The unknown-target status carries two arguments: the target's length as an integer, then
      // the target text itself.
      EXPECT_EQ(standin::StatusArgumentInteger(sets.back()[0]), static_cast<int32_t>(std::strlen(c.target)));
      EXPECT_EQ(sets.back()[1], c.target);
      EXPECT_TRUE(recorder().Calls().empty());
      continue;
    }
    EXPECT_EQ(s, 0u);
    auto publishes = CallsOf(c.module, "Publish");
    ASSERT_EQ(publishes.size(), 1u);
    EXPECT_EQ(publishes[0].archiveCopy, 0);  // not a subscriber event
    EXPECT_EQ(publishes[0].targets, std::vector<std::string>{"dest-1"});
    XmlCheck x(publishes[0].document);
    ASSERT_TRUE(x.parsed()) << publishes[0].document;
    // A plain transport event keeps the bare package name; only subscriber events add the
    // destination to it.
    EXPECT_EQ(x.Text("/e:Event/@e:name"), "ZORPackage");  // no destination nodes
    EXPECT_EQ(CallsOf(c.module, "EndPublish").size(), 1u);
    // Unloading and reinitialising gives the next case a table with no module loaded, so its
    // CallsOf counts start from nothing.
    UnloadEventTransports(&table_);
    InitEventTransportTable(&table_);
  }
}

// The event name is the package name plus "." and the first destination; an empty first
// destination leaves the bare name, as the second case shows.
TEST_F(PublishEventTest, SubscriberEventIsNamedAfterTheFirstDestination) {
  struct Case {
    std::vector<std::string> destinations;
    const char* name;
  };
  const Case cases[] = {{{"D1", "D2"}, "ZORPackage.D1"}, {{"", "D2"}, "ZORPackage"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    // The repository holds one channel named after the first destination, with a queue subscriber
    // and an HTTP subscriber, so both modules get loaded.
    recorder().SetRepository(kDefaultAddress, Channels({{c.destinations[0], {{"QUEUE", "q1", 0, "", ""},
                                                                               {"HTTP", "h1", 0, "", ""}}}}));
    Target("To_Subscribers");
    Destinations(c.destinations);
    ASSERT_EQ(PublishEvent(&request_), 0u);
    EXPECT_EQ(request_.record, nullptr);
    auto queue = CallsOf("ZOREPUBQ", "Publish");
    auto http = CallsOf("ZOREPUBH", "Publish");
    ASSERT_EQ(queue.size(), 1u);
    ASSERT_EQ(http.size(), 1u);
    EXPECT_EQ(queue[0].archiveCopy, 1);  // a subscriber event
    // Equal last words show that both modules were handed the same event record, not one record
    // each.
    EXPECT_EQ(queue[0].words.back(), http[0].words.back());  // one event record for both
    EXPECT_EQ(queue[0].document, http[0].document);
    XmlCheck x(queue[0].document);
    ASSERT_TRUE(x.parsed()) << queue[0].document;
    EXPECT_EQ(x.Text("/e:Event/@e:name"), c.name);
    // The header holds exactly Version and SentAt, nothing more.
    EXPECT_EQ(x.Number("count(/e:Event/e:Header/*)"), 2);
    EXPECT_EQ(x.Text("/e:Event/e:Header/e:Version"), "1.0");
    EXPECT_EQ(x.Text("/e:Event/e:Header/e:SentAt"), "01JAN1961:01:01:01");
    EXPECT_EQ(x.Text("/e:Event/e:Body/p:Package/@p:description"), "Monthly");
    EXPECT_EQ(x.Text("/e:Event/e:Body/p:Package/@p:channel"), c.destinations[0]);
    UnloadEventTransports(&table_);
    InitEventTransportTable(&table_);
  }
}

TEST_F(PublishEventTest, EveryPropertyIsOfferedToEveryModuleAndNoCredentialLeaks) {
  recorder().SetRepository(kDefaultAddress, Channels({{"C", {{"QUEUE", "q1", 0, "", ""}, {"HTTP", "h1", 0, "", ""}}}}));
  Target("SUBSCRIBERS");
  Destinations({"C"});
  Properties({{"CHANNEL_STORE", kDefaultAddress},
              {"METAUSER", "alice"},
              {"METAPASS", "s3cret-pass"},
              {"FOLDER_PATH", "/f"},
              {"PLAIN", "1"}});
  // The HTTP module refuses PLAIN with this status; the refusal is not a failure, and PLAIN is
  // still offered to it.
  recorder().Fail("ZOREPUBH", "SetOption", 0x8000080Bu, "PLAIN");  // only the queue module takes it
  ASSERT_EQ(PublishEvent(&request_), 0u);
  const std::vector<std::string> all = {"CHANNEL_STORE=" + std::string(kDefaultAddress), "METAUSER=alice",
                                        "METAPASS=s3cret-pass", "FOLDER_PATH=/f", "PLAIN=1"};
  for (const char* module : {"ZOREPUBQ", "ZOREPUBH"}) {
    SCOPED_TRACE(module);
    auto offers = CallsOf(module, "SetOption");
    // Each module is offered all five properties, in the order the caller gave them.
    ASSERT_EQ(offers.size(), 5u);
    for (size_t i = 0; i < offers.size(); ++i) EXPECT_EQ(offers[i].texts[0] + "=" + offers[i].texts[1], all[i]);
  }
  EXPECT_EQ(CallsOf("ZOREPUBQ", "Publish")[0].options.size(), 5u);
  // A refused option is left out of that module's publish options: five for the queue module, four
  // for HTTP.
  EXPECT_EQ(CallsOf("ZOREPUBH", "Publish")[0].options.size(), 4u);
  EXPECT_TRUE(CatalogueMessages(266).empty());  // a package event reports no unused property
  // Neither the password nor the user name may appear in any host message, whether in its text or
  // in any of its arguments.
  for (const auto& m : host().Messages()) {
    std::string all_text = m.text;
    for (const auto& a : m.args) all_text += a;
    EXPECT_EQ(all_text.find("s3cret-pass"), std::string::npos) << all_text;
    EXPECT_EQ(all_text.find("alice"), std::string::npos) << all_text;
  }
  // The logged lines are checked for the password only.
  for (const auto& line : host().LoggedLines()) EXPECT_EQ(line.text.find("s3cret-pass"), std::string::npos);
}

TEST_F(PublishEventTest, OneFailingModuleDoesNotStopTheOther) {
  recorder().SetRepository(kDefaultAddress, Channels({{"C", {{"QUEUE", "q1", 0, "", ""}, {"HTTP", "h1", 0, "", ""}}}}));
  recorder().Fail("ZOREPUBQ", "Publish", kScripted);
  Target("SUBSCRIBERS");
  Destinations({"C"});
  // One module failing gives the whole event this status, yet the other module still publishes and
  // both modules are ended.
  EXPECT_EQ(PublishEvent(&request_), kStatusEventModuleFailed);
  EXPECT_EQ(CallsOf("ZOREPUBH", "Publish").size(), 1u);
  EXPECT_EQ(CallsOf("ZOREPUBQ", "EndPublish").size(), 1u);
  EXPECT_EQ(CallsOf("ZOREPUBH", "EndPublish").size(), 1u);
  auto failed = CatalogueMessages(265);
  ASSERT_EQ(failed.size(), 1u);
  // The failure message names the subscriber kind whose module failed.
  EXPECT_EQ(failed[0].args, std::vector<std::string>{"QUEUE"});
  // Slot 140 is written twice, once before the release and once to restore it, and it ends at
  // zero.
  EXPECT_EQ(standin::Slot140Calls(host()), 2);  // set for the release, then restored
  EXPECT_EQ(standin::Slot140Setting(host()), 0u);
}

TEST_F(PublishEventTest, FailuresStillEndEveryLoadedModule) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    StatusCode status;
    int endPublishes;
  };
  // Without destinations no module is ever loaded, so no EndPublish is expected; in every later
  // case both modules were loaded before the failure, so both must be ended.
  const Case cases[] = {
      {"subscribers without destinations", [this] { Destinations({}); }, kStatusNoDestinations, 0},
      {"a store that fails after loading the rows",
       [this] { recorder().Fail("ZORESTOR", "Entry", kScripted); }, kScripted, 2},
      {"a module refusing an option", [this] { recorder().Fail("ZOREPUBQ", "SetOption", kScripted); }, kScripted, 2},
      {"the short event cannot be written",
       [this] { standin::FailExtensionOperation(host(), "XmlQualifiedElementCreate", 0, false); }, kStatusServiceNotHad,
       2},
      {"the short event's record cannot be had",
       [this] { host().hostAllocator().SetFailure([](int64_t size, uint32_t) { return size == 224; }); },
       kStatusNoMemory, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    recorder().SetRepository(kDefaultAddress,
                             Channels({{"C", {{"QUEUE", "q1", 0, "", ""}, {"HTTP", "h1", 0, "", ""}}}}));
    Target("SUBSCRIBERS");
    Destinations({"C"});
    Properties({{"P", "1"}});
    c.arrange();
    EXPECT_EQ(PublishEvent(&request_), c.status);
    // Injected failures are cleared straight after the call, so the checks, the unload and the
    // next case run against a working host.
    host().hostAllocator().SetFailure(nullptr);
    standin::ClearExtensionFailures(host());
    // Whatever failed, the short event built for the package is released and the request's record
    // is null again.
    EXPECT_EQ(request_.record, nullptr);
    EXPECT_EQ(static_cast<int>(CallsOf("ZOREPUBQ", "EndPublish").size() + CallsOf("ZOREPUBH", "EndPublish").size()),
              c.endPublishes);
    UnloadEventTransports(&table_);
    InitEventTransportTable(&table_);
  }
}

TEST_F(PublishEventTest, CallersRecordGoesInFullAndKeepsOnlyItsTexts) {
  // The record comes from the host pool because the test frees it with EventRecordFree; the name
  // is copied without a terminator, and its length is set separately.
  auto* record = static_cast<EventRecord*>(HostAllocate(pool(), sizeof(EventRecord), 2));
  record->name = static_cast<char*>(HostAllocate(pool(), 5, 0));
  std::memcpy(record->name, "Alert", 5);
  record->nameLength = 5;
  // With no package set, the caller's record is what gets published.
  request_.package = nullptr;
  request_.record = record;
  Target("QUEUE");
  Properties({{"TAKEN", "1"}, {"UNUSED", "2"}});
  // The queue module refuses UNUSED, so it should be the only property reported as unused.
  recorder().Fail("ZOREPUBQ", "SetOption", 0x8000080Bu, "UNUSED");
  ASSERT_EQ(PublishEvent(&request_), 0u);
  auto publishes = CallsOf("ZOREPUBQ", "Publish");
  ASSERT_EQ(publishes.size(), 1u);
  XmlCheck x(publishes[0].document);
  ASSERT_TRUE(x.parsed());
  EXPECT_EQ(x.Text("/e:Event/@e:name"), "Alert");
  EXPECT_EQ(x.Number("count(/e:Event/e:Body)"), 1);
  // The caller's stream is closed; the record and its texts stay the caller's.
  EXPECT_EQ(request_.record, record);
  // Publishing closes the caller's stream and clears the stream fields, leaving no stream open on
  // the host.
  EXPECT_EQ(record->stream, nullptr);
  EXPECT_EQ(record->streamBytes, 0);
  EXPECT_EQ(standin::OpenStreams(host()), 0);
  auto unused = CatalogueMessages(266);
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].args, std::vector<std::string>{"UNUSED"});
  // The record stays the caller's, so the caller frees it.
  EventRecordFree(pool(), record);
}

// A caller's text other than the event's name goes to the XML service as it
// stands: one the service cannot carry fails the event with the service's
// status before any module is offered it, and leaves no document behind.
TEST_F(PublishEventTest, CallersRecordWithATextXmlCannotCarryFailsAndSendsNothing) {
  struct Case {
    const char* name;
    std::string text;
    int field;  // 0 identity, 1 priority, 2 sent from, 3 user name
  };
  const Case cases[] = {
      {"a control character in the identity", "id\x01", 0},
      {"a NUL in the priority", std::string("h\0i", 3), 1},
      {"an escape in the sender", "host\x1B[0m", 2},
      {"a form feed in the user name", "a\fb", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    auto* record = static_cast<EventRecord*>(HostAllocate(pool(), sizeof(EventRecord), 2));
    // Each text gets a buffer of exactly its own size with no terminator, so an embedded NUL
    // reaches the XML service as one more byte.
    auto set = [&](char** field, int32_t* length, const std::string& text) {
      *field = static_cast<char*>(HostAllocate(pool(), static_cast<int64_t>(text.size()), 0));
      std::memcpy(*field, text.data(), text.size());
      *length = static_cast<int32_t>(text.size());
    };
    set(&record->name, &record->nameLength, "Alert");
    // Field pointers are indexed by Case::field, so each case puts its bad text into exactly one
    // field and leaves the others null.
    char** fields[] = {&record->identity, &record->priority, &record->sentFrom, &record->user};
    int32_t* lengths[] = {&record->identityLength, &record->priorityLength, &record->sentFromLength,
                          &record->userLength};
    set(fields[c.field], lengths[c.field], c.text);
    request_.package = nullptr;
    request_.record = record;
    Target("QUEUE");
    EXPECT_EQ(PublishEvent(&request_), standin::kStatusXmlBadText);
    EXPECT_TRUE(CallsOf("ZOREPUBQ", "Publish").empty());
    EXPECT_EQ(record->stream, nullptr);
    EXPECT_EQ(record->buffer, nullptr);
    EXPECT_EQ(standin::OpenStreams(host()), 0);
    // A refused text leaves neither a stream nor an XML object open.
    EXPECT_EQ(standin::OpenExtensionObjects(host()), 0);
    EventRecordFree(pool(), record);
    UnloadEventTransports(&table_);
    InitEventTransportTable(&table_);
  }
}

// A body file read in records: a read that fails, wherever it falls, fails
// the event before any module is offered it, never ends the body where it
// failed. The last case's file is refused whole (a second root follows
// after the first record), while what came before the failed read would
// be a sound body of its own.
TEST_F(PublishEventTest, CallersBodyWhoseReadFailsFailsTheEventAndSendsNothing) {
  TempDirectory dir("zor-event-body");
  std::string items;
  // One hundred items; the size bounds pin the file to what the name threeRecords claims, so each
  // read number in the cases falls where its case name says.
  for (int i = 0; i < 100; ++i) items += "<item n=\"" + std::to_string(i) + "\">value</item>";
  const std::string threeRecords = (dir.path() / "body.xml").string();
  std::ofstream(threeRecords, std::ios::binary) << "<Alert xmlns=\"urn:a\">" << items << "</Alert>";
  ASSERT_GT(std::filesystem::file_size(threeRecords), 2048u);
  ASSERT_LT(std::filesystem::file_size(threeRecords), 3072u);
  const std::string secondRoot = (dir.path() / "two-roots.xml").string();
  // A whole root followed by padding and then a second root; the second root arrives only after
  // the first read.
  std::ofstream(secondRoot, std::ios::binary) << "<Alert/>" << std::string(1100, ' ') << "<Second/>";
  // The file reference is assigned once for all cases and released only after the loop.
  standin::AssignFileRef(host(), "ALERTREF", threeRecords);
  struct Case {
    const char* name;
    std::string file;
    uint32_t kind;
    int failedRead;  // 0: none fails
  };
  const Case cases[] = {
      {"no read fails", threeRecords, kNameKindPath, 0},
      {"the first read", threeRecords, kNameKindPath, 1},
      {"a read in the middle", threeRecords, kNameKindPath, 2},
      {"the read that would have answered the end", threeRecords, kNameKindPath, 4},
      {"the same, the body named by reference", "ALERTREF", kNameKindFileRef, 4},
      {"the read after a first record that holds a whole root", secondRoot, kNameKindPath, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    host().ClearMessages();
    auto* record = static_cast<EventRecord*>(HostAllocate(pool(), sizeof(EventRecord), 2));
    record->name = arena_.Text("Alert", &record->nameLength);
    record->bodyFile = arena_.Text(c.file, &record->bodyFileLength);
    record->bodyFileKind = c.kind;
    request_.package = nullptr;
    request_.record = record;
    Target("QUEUE");
    // Reads are counted beforehand, so failedRead counts from the start of this publish rather
    // than from the start of the test.
    const int readsBefore = standin::FileServiceCalls(host(), "read");
    if (c.failedRead != 0)
      standin::SetFileServiceFailureAt(host(), "read", readsBefore + c.failedRead, standin::kStatusFileReadFailed);
    const StatusCode s = PublishEvent(&request_);
    // The failure is cleared at once, so the fixture's later file calls succeed.
    standin::SetFileServiceFailure(host(), "read", 0);
    auto publishes = CallsOf("ZOREPUBQ", "Publish");
    if (c.failedRead == 0) {
      EXPECT_EQ(s, 0u);
      ASSERT_EQ(publishes.size(), 1u);
      XmlCheck x(publishes[0].document);
      ASSERT_TRUE(x.parsed());
      EXPECT_EQ(x.Number("count(/e:Event/e:Body/*/*)"), 100);
    } else {
      // Reading stops at the failed read; no further read is attempted after it.
      EXPECT_EQ(standin::FileServiceCalls(host(), "read") - readsBefore, c.failedRead);
      EXPECT_EQ(s, kStatusBodyFile);
      EXPECT_TRUE(publishes.empty());
      EXPECT_FALSE(host().Messages().empty());
      EXPECT_EQ(record->buffer, nullptr);
    }
    // The queue module was loaded before the body was read, so it is ended on failure as well as
    // on success.
    EXPECT_EQ(CallsOf("ZOREPUBQ", "EndPublish").size(), 1u);
    EXPECT_EQ(record->stream, nullptr);
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    // Publishing never releases a file reference the caller assigned.
    EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"ALERTREF"});
    // The record's texts are the arena's.
    record->name = nullptr;
    record->bodyFile = nullptr;
    EventRecordFree(pool(), record);
    UnloadEventTransports(&table_);
    InitEventTransportTable(&table_);
  }
  // Releases the reference assigned before the loop.
  kqFileNameDeassign("ALERTREF", nullptr);
}

}  // namespace
}  // namespace zor::testing
