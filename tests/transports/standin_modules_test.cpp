// The stand-in transport modules: every one loads by its name and fills
// its vector; calls are recorded with their arguments and can be scripted.
#include <cstring>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/modules/standin_modules.h"
#include "publish/event_record.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

using standin::ModuleCall;

constexpr StatusCode kScriptedFailure = 0x80AB0003u;

// The kind sets how many vector slots the entry fills: 6 for publish, 18 for retrieve and 5 for
// event.
enum class Kind { kPublish, kRetrieve, kEvent };

struct ModuleCase {
  // Exactly eight characters with trailing blanks kept, because the load test compares eight bytes
  // with memcmp and trims the blanks only for trace and test names.
  const char* name8;
  Kind kind;
};

// Thirteen modules in all: six publish, five retrieve and two event.
const ModuleCase kModules[] = {
    {"ZORPUBQ ", Kind::kPublish},  {"ZORPUBEM", Kind::kPublish},  {"ZORPUBAR", Kind::kPublish},
    {"ZORPUBR ", Kind::kPublish},  {"ZORPUBWD", Kind::kPublish},  {"ZORPUBSP", Kind::kPublish},
    {"ZORRETQ ", Kind::kRetrieve}, {"ZORRETAR", Kind::kRetrieve}, {"ZORRETR ", Kind::kRetrieve},
    {"ZORRETWD", Kind::kRetrieve}, {"ZORRETSP", Kind::kRetrieve}, {"ZOREPUBQ", Kind::kEvent},
    {"ZOREPUBH", Kind::kEvent},
};

// Runs once per kModules entry; the TransportTest base supplies the pool and the recorder, and its
// TearDown checks that every context was terminated.
class ModuleLoadTest : public TransportTest, public ::testing::WithParamInterface<ModuleCase> {};

TEST_P(ModuleLoadTest, LoadsByNameAndFillsItsVector) {
  const ModuleCase& c = GetParam();
  void* handle = nullptr;
  ASSERT_EQ(kqModuleLoad(&handle, c.name8, 0, 1, 0, 0), 0u);
  auto* loaded = static_cast<standin::LoadedModule*>(handle);
  EXPECT_EQ(std::memcmp(loaded->descriptor->name, c.name8, 8), 0);
  void* entry = nullptr;
  ASSERT_EQ(kqModuleEntryGet(handle, &entry), 0u);
  // The entry the host reports must be the descriptor's main, so calling it below calls the module
  // itself.
  EXPECT_EQ(entry, loaded->descriptor->main);

  // Context word followed by the vector; a guard word after it stays.
  void* words[20];
  // Every word starts as the guard value, so a slot the entry never wrote would still read
  // non-null; a null therefore proves the entry wrote null, and the word after the last slot
  // proves it wrote no further.
  for (auto& w : words) w = reinterpret_cast<void*>(uintptr_t{0x5A5A});
  ASSERT_EQ(reinterpret_cast<TransportModuleEntry>(entry)(pool(), &words[0]), 0u);
  // Example: a retrieve module fills words[1..18], so words[19] is the guard; 20 words fit this
  // largest vector.
  size_t slots = c.kind == Kind::kPublish ? 6 : c.kind == Kind::kRetrieve ? 18 : 5;
  EXPECT_NE(words[0], nullptr);
  // Slots count from 1 because words[0] holds the context, not a vector entry.
  for (size_t i = 1; i <= slots; ++i) {
    SCOPED_TRACE(i);
    // A retrieve module's AssignEntryFile (slot 13) stays empty.
    if (c.kind == Kind::kRetrieve && i == 13) {
      EXPECT_EQ(words[i], nullptr);
    } else {
      EXPECT_NE(words[i], nullptr);
    }
  }
  EXPECT_EQ(words[slots + 1], reinterpret_cast<void*>(uintptr_t{0x5A5A}));

  // Terminate is the last slot of every vector.
  auto terminate = reinterpret_cast<StatusCode (*)(void*)>(words[slots]);
  EXPECT_EQ(terminate(words[0]), 0u);
  // Trailing blanks are trimmed because the recorder names calls without them: "ZORPUBQ " traces
  // as "ZORPUBQ.Entry".
  std::string trimmed = c.name8;
  while (trimmed.back() == ' ') trimmed.pop_back();
  // Entry and Terminate must be the only recorded calls, so loading and unloading alone record
  // nothing.
  EXPECT_EQ(recorder().Trace(), (std::vector<std::string>{trimmed + ".Entry", trimmed + ".Terminate"}));
  EXPECT_EQ(kqModuleUnload(handle, 0), 0u);
}

// Parameter names are trimmed because gtest accepts only letters, digits and underscores in test
// names.
INSTANTIATE_TEST_SUITE_P(AllModules, ModuleLoadTest, ::testing::ValuesIn(kModules),
                         [](const auto& info) {
                           std::string n = info.param.name8;
                           while (n.back() == ' ') n.pop_back();
                           return n;
                         });

TEST_F(TransportTest, AScriptedEmptySlotIsLeftNull) {
  TransportTable table;
  InitTransportTable(&table);
  // The empty slots are scripted before loading, because the vector is filled when the module
  // loads; the setOption and open checks show that only the named slots are left null.
  recorder().LeaveEmpty("ZORPUBEM", "AddTarget");
  recorder().LeaveEmpty("ZORRETWD", "Delete");
  recorder().LeaveEmpty("ZORRETWD", "FreePackage");
  ASSERT_EQ(LoadTransportModule(pool(), &table.rows[kTransportEmail], nullptr), 0u);
  ASSERT_EQ(LoadRetrieveModule(&table.rows[kTransportWebdav]), 0u);
  EXPECT_EQ(table.rows[kTransportEmail].publish.vector.addTarget, nullptr);
  EXPECT_NE(table.rows[kTransportEmail].publish.vector.setOption, nullptr);
  EXPECT_EQ(table.rows[kTransportWebdav].retrieve.vector.deletePackage, nullptr);
  EXPECT_EQ(table.rows[kTransportWebdav].retrieve.vector.freePackage, nullptr);
  EXPECT_NE(table.rows[kTransportWebdav].retrieve.vector.open, nullptr);
  UnloadTransports(&table);
}

// A row of the queue transport, loaded, with a publish in progress.
class PublishModuleTest : public TransportTest {
 protected:
  // Each test starts from a fresh table; TearDown unloads it before the base TearDown so that
  // every context is terminated before the live count is compared.
  void SetUp() override {
    TransportTest::SetUp();
    InitTransportTable(&table_);
  }
  void TearDown() override {
    UnloadTransports(&table_);
    TransportTest::TearDown();
  }
  // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
  // returns a reference.
  TransportEntry& Load(int index) {
    TransportEntry& row = table_.rows[index];
    EXPECT_EQ(LoadTransportModule(pool(), &row, nullptr), 0u);
    return row;
  }
  // Each length comes from strlen, so no terminator is counted; "q1" passes length 2.
  void Offer(TransportEntry& row, std::vector<const char*> destinations) {
    std::vector<int32_t> lengths;
    for (auto* d : destinations) lengths.push_back(static_cast<int32_t>(std::strlen(d)));
    ASSERT_EQ(OfferDestinations(&row, static_cast<int32_t>(destinations.size()), destinations.data(),
                                lengths.data()),
              0u);
  }
  // Only the status is asserted; whether the option was accepted is not checked here.
  void Option(TransportEntry& row, const char* name, const char* value) {
    bool accepted = false;
    ASSERT_EQ(OfferOption(&row, name, static_cast<int32_t>(std::strlen(name)), value,
                          static_cast<int32_t>(std::strlen(value)), &accepted),
              0u);
  }
  // The call points at the row's current target slot and option list, so the publish sees
  // everything Offer and Option added to that row.
  PublishCall Call(TransportEntry& row) {
    PublishCall call{};
    call.pool = pool();
    call.targets = row.targetSlot;
    call.options = row.optionList;
    return call;
  }
  void End(TransportEntry& row) {
    // EndPublish is given the row's first target and option list, which releases what this row's
    // publish offered.
    row.publish.vector.endPublish(row.publish.context, row.firstTarget, row.optionList);
  }

  TransportTable table_;
};

TEST_F(PublishModuleTest, PublishSeesTheTargetsAndOptionsOfItsRow) {
  TransportEntry& row = Load(kTransportQueue);
  Offer(row, {"q1", "q2"});
  Option(row, "PRIORITY", "5");
  Option(row, "EXPIRY", "60");
  PublishCall call = Call(row);
  // Only archiveCopy is set, to show that it passes through while webdavCopy stays 0.
  call.archiveCopy = 1;
  EXPECT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  End(row);
  auto publishes = CallsOf("ZORPUBQ", "Publish");
  ASSERT_EQ(publishes.size(), 1u);
  const ModuleCall& p = publishes[0];
  // The recorder keeps the raw arguments as words: the context first, then the call's address.
  EXPECT_EQ(p.words[0], reinterpret_cast<uint64_t>(row.publish.context));
  EXPECT_EQ(p.words[1], reinterpret_cast<uint64_t>(&call));
  EXPECT_EQ(p.targets, (std::vector<std::string>{"q1", "q2"}));
  EXPECT_EQ(p.options, (std::vector<std::string>{"PRIORITY=5", "EXPIRY=60"}));
  EXPECT_EQ(p.archiveCopy, 1);
  EXPECT_EQ(p.webdavCopy, 0);
  auto ends = CallsOf("ZORPUBQ", "EndPublish");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].targets, p.targets);
  EXPECT_EQ(ends[0].options, p.options);
  // Each destination records one AddTarget and each option one SetOption, in the order they were
  // offered.
  EXPECT_EQ(recorder().Trace(),
            (std::vector<std::string>{"ZORPUBQ.Entry", "ZORPUBQ.AddTarget", "ZORPUBQ.AddTarget",
                                      "ZORPUBQ.SetOption", "ZORPUBQ.SetOption", "ZORPUBQ.Publish",
                                      "ZORPUBQ.EndPublish"}));
}

TEST_F(PublishModuleTest, PublishReturningHandsBackTextFromTheCallsPool) {
  TransportEntry& row = Load(kTransportRequester);
  PublishCall call = Call(row);
  char* text = nullptr;
  int64_t length = -1;
  ASSERT_EQ(row.publish.vector.publishReturning(row.publish.context, &call, &text, &length), 0u);
  ASSERT_NE(text, nullptr);
  // The text is built from the module name and a call count; the length of 9 leaves out the
  // terminator.
  EXPECT_EQ(std::string(text), "ZORPUBR:1");
  EXPECT_EQ(length, 9);
  EXPECT_EQ(CallsOf("ZORPUBR", "PublishReturning")[0].texts[0], "ZORPUBR:1");
  // The caller frees length + 1 bytes; the counting pool checks the size.
  HostFree(pool(), text, length + 1);
  End(row);
}

TEST_F(PublishModuleTest, APublishNamesAPackageThatHasNoName) {
  TransportEntry& row = Load(kTransportQueue);
  PackageRecord package{};
  PublishCall call = Call(row);
  call.package = &package;
  // The count of 1 fails only the first Publish, and the failing call must leave generatedName
  // null.
  recorder().Fail("ZORPUBQ", "Publish", kScriptedFailure, {}, 1);
  EXPECT_EQ(row.publish.vector.publish(row.publish.context, &call), kScriptedFailure);
  EXPECT_EQ(package.generatedName, nullptr);
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  ASSERT_NE(package.generatedName, nullptr);
  EXPECT_EQ(std::string(package.generatedName, package.generatedNameLength), "ZORPUBQ-1");
  // A name the package has is kept.
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  EXPECT_EQ(std::string(package.generatedName, package.generatedNameLength), "ZORPUBQ-1");
  // The name is freed with its recorded length, with no extra byte, unlike the publishReturning
  // text above.
  HostFree(pool(), package.generatedName, package.generatedNameLength);
  End(row);
}

TEST_F(PublishModuleTest, ScriptedStatusesComeBackWithoutWork) {
  TransportEntry& row = Load(kTransportSharePoint);
  // PublishReturning is scripted with no count, Publish for one call only.
  recorder().Fail("ZORPUBSP", "PublishReturning", 0x8000080Bu);
  recorder().Fail("ZORPUBSP", "Publish", kScriptedFailure, {}, 1);
  PublishCall call = Call(row);
  char* text = nullptr;
  int64_t length = 0;
  EXPECT_EQ(row.publish.vector.publishReturning(row.publish.context, &call, &text, &length),
            0x8000080Bu);
  // A scripted status returns before any text is produced, so the out-pointer stays null.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(row.publish.vector.publish(row.publish.context, &call), kScriptedFailure);
  // Only the first publish was scripted to fail.
  EXPECT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  // The failing call is recorded too, together with the status it returned.
  auto publishes = CallsOf("ZORPUBSP", "Publish");
  ASSERT_EQ(publishes.size(), 2u);
  EXPECT_EQ(publishes[0].result, kScriptedFailure);
  EXPECT_EQ(publishes[1].result, 0u);
}

TEST_F(PublishModuleTest, TheWebdavModuleFillsThePackageUrlOfACopy) {
  TransportEntry& row = Load(kTransportWebdav);
  // PARENT_URL is the base; the copy's URL adds "/package-1" to it.
  Option(row, "PARENT_URL", "https://dav.example/reports");
  PublishCall call = Call(row);
  call.webdavCopy = 1;
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  ASSERT_NE(call.packageUrl, nullptr);
  std::string url(call.packageUrl, call.packageUrlLength);
  EXPECT_EQ(url, "https://dav.example/reports/package-1");
  // Not overwritten by a later publish of the same call.
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  EXPECT_EQ(std::string(call.packageUrl, call.packageUrlLength), url);
  // The URL is freed with packageUrlLength, which the counting pool checks.
  HostFree(pool(), call.packageUrl, call.packageUrlLength);
  // Its own publish (WebDAV copy word 0) leaves the URL alone.
  PublishCall own = Call(row);
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &own), 0u);
  EXPECT_EQ(own.packageUrl, nullptr);
  End(row);
}

TEST_F(PublishModuleTest, EndPublishReleasesTheTargetsAndTerminateTheRest) {
  TransportEntry& row = Load(kTransportQueue);
  Offer(row, {"a", "b", "c"});
  Option(row, "X", "1");
  End(row);
  // A second publish on fresh words; its targets are left for Terminate.
  row.targetSlot = nullptr;
  row.firstTarget = nullptr;
  row.optionList = nullptr;
  Offer(row, {"d"});
  // The target "d" is never ended, so there is still only one EndPublish.
  auto ends = CallsOf("ZORPUBQ", "EndPublish");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].targets, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ends[0].options, (std::vector<std::string>{"X=1"}));
  // What is left is released by Terminate at unload; the sanitizer build
  // and the live-context check would find anything left over.
}

// An EndPublish given the first target of a chain of three releases all
// three: a later publish handed any of them as its first target finds no
// record the module still holds, and sees no targets.
TEST_F(PublishModuleTest, EndPublishReleasesEveryTargetOfTheChain) {
  TransportEntry& row = Load(kTransportQueue);
  Offer(row, {"a", "b", "c"});
  std::vector<TargetRecord*> chain;
  // The cap of 4 stops the walk on a looping or overlong chain, so the size assert fails instead
  // of hanging.
  for (TargetRecord* r = row.firstTarget; r != nullptr && chain.size() < 4; r = r->next) chain.push_back(r);
  ASSERT_EQ(chain.size(), 3u);
  PublishCall call = Call(row);
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  End(row);
  row.targetSlot = nullptr;
  row.firstTarget = nullptr;
  row.optionList = nullptr;
  for (TargetRecord* released : chain) {
    // Each released record is offered as a first target; the status is ignored, since only the
    // recorded targets matter.
    call.targets = released;
    row.publish.vector.publish(row.publish.context, &call);
  }
  std::vector<std::vector<std::string>> published;
  for (const ModuleCall& p : CallsOf("ZORPUBQ", "Publish")) published.push_back(p.targets);
  // Example: the first publish saw a, b and c, and each of the three after End saw an empty chain,
  // giving four entries.
  EXPECT_EQ(published, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {}, {}, {}}));
}

// The module reads a target chain through its own records only: the chain
// ends at a record it did not make, or at one an EndPublish released; an
// EndPublish releases the chain from the record it is given, and the
// records before it stay readable.
TEST_F(PublishModuleTest, AChainEndsAtARecordTheModuleDoesNotHold) {
  TransportEntry& row = Load(kTransportQueue);
  Offer(row, {"a", "b", "c"});
  TargetRecord* a = row.firstTarget;
  ASSERT_NE(a, nullptr);
  TargetRecord* b = a->next;
  ASSERT_NE(b, nullptr);
  TargetRecord* c = b->next;
  ASSERT_NE(c, nullptr);
  // A record of the caller's own between b and c.
  TargetRecord foreign{};
  foreign.next = c;
  // With foreign spliced in after b, the publish reads a and b and then stops, so it records
  // {"a","b"}.
  b->next = &foreign;
  PublishCall call = Call(row);
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  // The link is restored so that the EndPublish from b walks on to c.
  b->next = c;
  // b and c go; a stays, and its chain now ends at the released b.
  ASSERT_EQ(row.publish.vector.endPublish(row.publish.context, b, nullptr), 0u);
  // Only a is still held, so this publish records {"a"}.
  ASSERT_EQ(row.publish.vector.publish(row.publish.context, &call), 0u);
  // Ending a releases the last record the module holds before teardown.
  ASSERT_EQ(row.publish.vector.endPublish(row.publish.context, a, nullptr), 0u);
  std::vector<std::vector<std::string>> published, ended;
  for (const ModuleCall& p : CallsOf("ZORPUBQ", "Publish")) published.push_back(p.targets);
  for (const ModuleCall& e : CallsOf("ZORPUBQ", "EndPublish")) ended.push_back(e.targets);
  EXPECT_EQ(published, (std::vector<std::vector<std::string>>{{"a", "b"}, {"a"}}));
  EXPECT_EQ(ended, (std::vector<std::vector<std::string>>{{"b", "c"}, {"a"}}));
}

TEST_F(TransportTest, EventPublishSeesItsCallRecord) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  EventTransportEntry& row = table.rows[kEventTransportHttp];
  ASSERT_EQ(LoadEventTransport(pool(), &row), 0u);
  const char* dest[] = {"channel-a"};
  // 9 is the length of "channel-a"; in the option below, 13 and 4 are the lengths of
  // "CHANNEL_STORE" and "repo".
  int32_t lengths[] = {9};
  ASSERT_EQ(OfferEventDestinations(&row, 1, dest, lengths), 0u);
  bool accepted = false;
  ASSERT_EQ(OfferEventOption(&row, "CHANNEL_STORE", 13, "repo", 4, &accepted), 0u);
  EXPECT_TRUE(accepted);
  EventRecord eventRecord{};
  EventPublishCall call{};
  call.pool = pool();
  call.eventRecord = &eventRecord;
  call.targets = row.targetSlot;
  call.options = row.optionList;
  call.subscriberEvent = 1;
  ASSERT_EQ(row.event.vector.publish(row.event.context, &call), 0u);
  row.event.vector.endPublish(row.event.context, row.firstTarget, row.optionList);
  auto p = CallsOf("ZOREPUBH", "Publish");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].targets, (std::vector<std::string>{"channel-a"}));
  EXPECT_EQ(p[0].options, (std::vector<std::string>{"CHANNEL_STORE=repo"}));
  EXPECT_EQ(p[0].archiveCopy, 1);  // the subscriber-event word
  // The third recorded word is the address of the call's event record.
  EXPECT_EQ(p[0].words[2], reinterpret_cast<uint64_t>(&eventRecord));
  UnloadEventTransports(&table);
}

TEST_F(TransportTest, PlainRetrieveModulesRecordEverySlot) {
  TransportTable table;
  InitTransportTable(&table);
  TransportEntry& row = table.rows[kTransportQueue];
  ASSERT_EQ(LoadRetrieveModule(&row), 0u);
  RetrieveVector& v = row.retrieve.vector;
  void* ctx = row.retrieve.context;
  void* connection = nullptr;
  // The transport information has two trailing blanks and a length of 11; the recorder must keep
  // all 11 characters.
  ASSERT_EQ(v.open(ctx, &connection, "queue://x  ", 11), 0u);
  EXPECT_NE(connection, nullptr);
  void* properties = nullptr;
  ASSERT_EQ(v.setProperty(ctx, &properties, "USER", 4, "me", 2), 0u);
  EXPECT_NE(properties, nullptr);
  PackageRecord* package = nullptr;
  ASSERT_EQ(v.retrievePackage(ctx, connection, properties, &package), 0u);
  ASSERT_NE(package, nullptr);
  EXPECT_EQ(package->firstEntry, nullptr);
  EXPECT_EQ(v.freePackage(ctx, package), 0u);
  // A record the module did not make is refused, not freed.
  PackageRecord foreign{};
  // A refused FreePackage is still recorded, which is why two appear in the slot list below.
  EXPECT_EQ(v.freePackage(ctx, &foreign), standin::kStatusUnknownRecord);
  EXPECT_EQ(v.deletePackage(ctx, "queue://x", 9, properties), 0u);
  // DestroyPackage returns 0 for the same foreign record that FreePackage refused.
  EXPECT_EQ(v.destroyPackage(ctx, &foreign), 0u);
  // Slots 5 to 12 and 14 each return 0 and are recorded under their slot numbers.
  for (auto* slot : v.unusedSlots5to12) EXPECT_EQ(slot(ctx), 0u);
  EXPECT_EQ(v.unusedSlot14(ctx), 0u);
  // The failure is scripted after the first SetProperty, so that earlier call keeps its 0 status.
  recorder().Fail("ZORRETQ", "SetProperty", 0x8000080Bu, "UNKNOWN");
  EXPECT_EQ(v.setProperty(ctx, &properties, "UNKNOWN", 7, "1", 1), 0x8000080Bu);
  UnloadTransports(&table);

  // The calls are read after the unload, so Terminate ends the list of 19 slots.
  auto calls = recorder().Calls("ZORRETQ");
  std::vector<std::string> slots;
  for (auto& c : calls) slots.push_back(c.slot);
  EXPECT_EQ(slots, (std::vector<std::string>{"Entry", "Open", "SetProperty", "RetrievePackage",
                                             "FreePackage", "FreePackage", "Delete",
                                             "DestroyPackage", "Slot5", "Slot6", "Slot7", "Slot8",
                                             "Slot9", "Slot10", "Slot11", "Slot12", "Slot14",
                                             "SetProperty", "Terminate"}));
  // The transport information is taken with its full length.
  EXPECT_EQ(calls[1].texts[0], "queue://x  ");
  EXPECT_EQ(calls[1].words[3], 11u);
  // calls[2] is the first SetProperty, recorded with its name and value texts.
  EXPECT_EQ(calls[2].texts, (std::vector<std::string>{"USER", "me"}));
}

}  // namespace
}  // namespace zor::testing
