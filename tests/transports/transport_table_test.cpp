// The transport tables: their rows, finding a row by keyword, loading and
// unloading modules by name, chaining destinations and offering options.
#include <cstring>
#include <string>
#include <vector>

#include "platform/modules/standin_modules.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

using standin::ModuleCall;

// Failure status the recorder is told to answer; the tests expect this exact value back, which
// shows the code under test returns the module's status unchanged.
constexpr StatusCode kFailure = 0x80AB0001u;

// Expected keywords and module names of one transport row. The module names are 8 characters,
// padded with trailing blanks; the EMAIL row's retrieve name is all blanks.
struct RowNames {
  const char* to;
  const char* from;
  const char* shortName;
  const char* publish;
  const char* retrieve;
};

// Entry i is compared with table row i, so this order must match the order in which
// InitTransportTable fills the rows.
const RowNames kRows[] = {
    {"TO_QUEUE", "FROM_QUEUE", "QUEUE", "ZORPUBQ ", "ZORRETQ "},
    {"TO_EMAIL", "FROM_EMAIL", "EMAIL", "ZORPUBEM", "        "},
    {"TO_ARCHIVE", "FROM_ARCHIVE", "ARCHIVE", "ZORPUBAR", "ZORRETAR"},
    {"TO_REQUESTER", "FROM_REQUESTER", "REQUESTER", "ZORPUBR ", "ZORRETR "},
    {"TO_WEBDAV", "FROM_WEBDAV", "WEBDAV", "ZORPUBWD", "ZORRETWD"},
    {"TO_SHAREPOINT", "FROM_SHAREPOINT", "SharePoint", "ZORPUBSP", "ZORRETSP"},
};

// True when each of the n bytes equals value. With n == 0 it returns true.
bool AllBytes(const void* p, size_t n, uint8_t value) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != value) return false;
  return true;
}

using TransportTableTest = TransportTest;

TEST_F(TransportTableTest, InitWritesEveryRowAndLeavesTheUnsetBytes) {
  TransportTable table;
  // Every byte is filled with 0xAB first. Bytes that still read 0xAB after Init were not touched
  // by it; bytes that read 0 were cleared by it.
  std::memset(&table, 0xAB, sizeof table);
  EXPECT_EQ(InitTransportTable(&table), 0u);
  for (int i = 0; i < kTransportRows; ++i) {
    SCOPED_TRACE(i);
    const TransportEntry& row = table.rows[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&row);
    EXPECT_STREQ(row.toKeyword, kRows[i].to);
    EXPECT_STREQ(row.fromKeyword, kRows[i].from);
    EXPECT_STREQ(row.shortKeyword, kRows[i].shortName);
    EXPECT_STREQ(row.publishModule, kRows[i].publish);
    EXPECT_STREQ(row.retrieveModule, kRows[i].retrieve);
    // The test pins the row layout. Bytes 0x00–0x0F keep the fill, 0x30–0x97 and 0xA0–0x13F are
    // zeroed, and 0x144–0x147 keep the fill. A change to the row's fields moves these ranges and
    // fails here.
    EXPECT_TRUE(AllBytes(bytes, 0x10, 0xAB));            // unset
    EXPECT_TRUE(AllBytes(bytes + 0x30, 0x98 - 0x30, 0));  // handle to option list
    EXPECT_TRUE(AllBytes(bytes + 0xA0, 0x140 - 0xA0, 0)); // retrieve handle to Terminate
    EXPECT_EQ(row.usedFlag, 0);
    EXPECT_TRUE(AllBytes(bytes + 0x144, 4, 0xAB));        // padding
  }
}

// Both event rows are checked the same way: the first 0x10 bytes are left alone, and 0x28 up to
// 0x88 are zeroed.
TEST_F(TransportTableTest, InitEventTableWritesBothRows) {
  EventTransportTable table;
  std::memset(&table, 0xAB, sizeof table);
  EXPECT_EQ(InitEventTransportTable(&table), 0u);
  const char* names[2][3] = {{"TO_QUEUE", "QUEUE", "ZOREPUBQ"}, {"TO_HTTP", "HTTP", "ZOREPUBH"}};
  for (int i = 0; i < kEventTransportRows; ++i) {
    SCOPED_TRACE(i);
    const EventTransportEntry& row = table.rows[i];
    const auto* bytes = reinterpret_cast<const uint8_t*>(&row);
    EXPECT_STREQ(row.toKeyword, names[i][0]);
    EXPECT_STREQ(row.shortKeyword, names[i][1]);
    EXPECT_STREQ(row.module, names[i][2]);
    EXPECT_TRUE(AllBytes(bytes, 0x10, 0xAB));
    EXPECT_TRUE(AllBytes(bytes + 0x28, 0x88 - 0x28, 0));
  }
}

struct FindCase {
  const char* text;
  int row;
};

TEST_F(TransportTableTest, FindsEveryTransportByItsKeywordsInAnyCase) {
  TransportTable table;
  InitTransportTable(&table);
  // Matching ignores case and needs the whole keyword. Either the TO_ keyword or the short keyword
  // matches; no other form does. The SharePoint short keyword is stored in mixed case, yet all
  // case forms find row 5. A row result of -1 means no row.
  const FindCase cases[] = {
      {"TO_QUEUE", 0},     {"queue", 0},         {"To_QuEuE", 0},      {"to_email", 1},
      {"EMAIL", 1},        {"TO_ARCHIVE", 2},    {"Archive", 2},       {"to_requester", 3},
      {"REQUESTER", 3},    {"TO_WEBDAV", 4},     {"webDAV", 4},        {"TO_SHAREPOINT", 5},
      {"to_sharepoint", 5}, {"SHAREPOINT", 5},   {"sharepoint", 5},    {"SharePoint", 5},
      // The FROM_ keyword, prefixes and near misses name no row.
      {"FROM_QUEUE", -1},  {"FROM_ARCHIVE", -1}, {"", -1},            {"QUEU", -1},
      {"QUEUEX", -1},      {"TO_", -1},          {"SUBSCRIBERS", -1},  {"TO_SUBSCRIBERS", -1},
      {"TO QUEUE", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The length comes from strlen here. The lookup itself uses the count it is given, as the two
    // calls below show.
    EXPECT_EQ(FindTransportRow(&table, c.text, static_cast<uint32_t>(std::strlen(c.text))), c.row);
  }
  // The text is counted, not NUL-terminated.
  EXPECT_EQ(FindTransportRow(&table, "QUEUEX", 5), 0);
  EXPECT_EQ(FindTransportRow(&table, "WEBDAVS", 6), 4);
}

TEST_F(TransportTableTest, FindsEventTransportsByTheirKeywords) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  // HTTPS misses because the whole keyword must match. TO_EMAIL misses because the event table has
  // only the QUEUE and HTTP rows.
  const FindCase cases[] = {{"TO_QUEUE", 0}, {"Queue", 0},       {"to_http", 1}, {"HTTP", 1},
                            {"http", 1},     {"FROM_QUEUE", -1}, {"HTTPS", -1},  {"", -1},
                            {"TO_EMAIL", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FindEventTransportRow(&table, c.text, static_cast<uint32_t>(std::strlen(c.text))),
              c.row);
  }
}

TEST_F(TransportTableTest, LoadsEveryPublishModuleByNameAndUnloadsOnce) {
  TransportTable table;
  InitTransportTable(&table);
  void* task = host().NewTask();
  for (int i = 0; i < kTransportRows; ++i) {
    SCOPED_TRACE(i);
    TransportEntry& row = table.rows[i];
    // ASSERT stops at the first failed load. The checks below index loads() by i and would read
    // the wrong entry after a failure.
    ASSERT_EQ(LoadTransportModule(pool(), &row, task), 0u);
    EXPECT_NE(row.publishHandle, nullptr);
    EXPECT_NE(row.publish.context, nullptr);
    EXPECT_NE(row.publish.vector.addTarget, nullptr);
    EXPECT_NE(row.publish.vector.setOption, nullptr);
    EXPECT_NE(row.publish.vector.publish, nullptr);
    EXPECT_NE(row.publish.vector.publishReturning, nullptr);
    EXPECT_NE(row.publish.vector.endPublish, nullptr);
    EXPECT_NE(row.publish.vector.terminate, nullptr);
    // kqModuleLoad(handle, name, 0, 1, 0, task).
    ASSERT_EQ(loads().size(), static_cast<size_t>(i + 1));
    EXPECT_EQ(loads().back().name, kRows[i].publish);
    EXPECT_EQ(loads().back().flags, 0u);
    EXPECT_EQ(loads().back().arg4, 1u);
    EXPECT_EQ(loads().back().arg5, 0u);
    EXPECT_EQ(loads().back().last, reinterpret_cast<uint64_t>(task));
    // The entry function got the pool and the address of the context word.
    std::string trimmed = kRows[i].publish;
    while (trimmed.back() == ' ') trimmed.pop_back();
    // The recorder keys modules by their name without the trailing blanks; for example "ZORPUBQ "
    // becomes "ZORPUBQ".
    auto entries = CallsOf(trimmed, "Entry");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].words[0], reinterpret_cast<uint64_t>(pool()));
    EXPECT_EQ(entries[0].words[1], reinterpret_cast<uint64_t>(&row.publish.context));
    EXPECT_EQ(entries[0].context, row.publish.context);
  }
  // One loaded module per row, all six still held until UnloadTransports.
  EXPECT_EQ(host().LoadedModules().size(), 6u);

  // The contexts are saved before unloading to show that unloading clears only the handles.
  void* contexts[kTransportRows];
  for (int i = 0; i < kTransportRows; ++i) contexts[i] = table.rows[i].publish.context;
  UnloadTransports(&table);
  EXPECT_TRUE(host().LoadedModules().empty());
  for (int i = 0; i < kTransportRows; ++i) {
    EXPECT_EQ(table.rows[i].publishHandle, nullptr);
    // Context words and vectors are left as they are.
    EXPECT_EQ(table.rows[i].publish.context, contexts[i]);
    EXPECT_NE(table.rows[i].publish.vector.terminate, nullptr);
  }
  std::vector<std::string> order;
  for (auto& c : recorder().Calls())
    if (c.slot == "Terminate") order.push_back(c.module);
  // Terminate runs in row order, once per loaded module.
  EXPECT_EQ(order, (std::vector<std::string>{"ZORPUBQ", "ZORPUBEM", "ZORPUBAR", "ZORPUBR",
                                             "ZORPUBWD", "ZORPUBSP"}));

  // A second unload finds nothing loaded and calls nothing.
  size_t calls = recorder().Calls().size();
  // The handle is the only guard here: it is null after the first unload, although the context
  // word and the terminate pointer are still set.
  UnloadTransports(&table);
  EXPECT_EQ(recorder().Calls().size(), calls);
}

TEST_F(TransportTableTest, UnloadOfAnUntouchedTableDoesNothing) {
  TransportTable table;
  InitTransportTable(&table);
  UnloadTransports(&table);
  EventTransportTable events;
  InitEventTransportTable(&events);
  UnloadEventTransports(&events);
  EXPECT_TRUE(recorder().Calls().empty());
}

TEST_F(TransportTableTest, UnloadTerminatesRetrieveModulesAfterPublishModules) {
  TransportTable table;
  InitTransportTable(&table);
  // Only the archive row gets a publish module; the queue row gets only a retrieve module. The two
  // retrieve loads go through the fixture, the way the package service does them.
  ASSERT_EQ(LoadTransportModule(pool(), &table.rows[kTransportArchive], nullptr), 0u);
  ASSERT_EQ(LoadRetrieveModule(&table.rows[kTransportArchive]), 0u);
  ASSERT_EQ(LoadRetrieveModule(&table.rows[kTransportQueue]), 0u);
  // Reset drops the load-time calls, so Trace holds only what unloading does.
  recorder().Reset();
  // Terminate fails: unloading proceeds all the same.
  recorder().Fail("ZORPUBAR", "Terminate", kFailure);
  UnloadTransports(&table);
  EXPECT_EQ(recorder().Trace(), (std::vector<std::string>{"ZORRETQ.Terminate", "ZORPUBAR.Terminate",
                                                          "ZORRETAR.Terminate"}));
  EXPECT_EQ(table.rows[kTransportArchive].retrieveHandle, nullptr);
  EXPECT_EQ(table.rows[kTransportQueue].retrieveHandle, nullptr);
  EXPECT_TRUE(host().LoadedModules().empty());
}

TEST_F(TransportTableTest, AFailingLoadLeavesNoHandleAndIsTriedAgain) {
  TransportTable table;
  InitTransportTable(&table);
  TransportEntry& row = table.rows[kTransportQueue];

  // The entry function fails: the module is unloaded at once.
  recorder().Fail("ZORPUBQ", "Entry", kFailure, {}, 1);
  EXPECT_EQ(LoadTransportModule(pool(), &row, nullptr), kFailure);
  EXPECT_EQ(row.publishHandle, nullptr);
  // The context word stays null because the module was released before any context could be kept.
  EXPECT_EQ(row.publish.context, nullptr);
  EXPECT_TRUE(host().LoadedModules().empty());

  // A later load tries again and succeeds.
  EXPECT_EQ(LoadTransportModule(pool(), &row, nullptr), 0u);
  EXPECT_NE(row.publishHandle, nullptr);
  // Two Entry calls show that the second load really called into the module again and did not
  // reuse any state from the failed attempt.
  EXPECT_EQ(CallsOf("ZORPUBQ", "Entry").size(), 2u);
  UnloadTransports(&table);
}

TEST_F(TransportTableTest, AModuleThatCannotBeFoundLeavesNoHandle) {
  TransportTable table;
  InitTransportTable(&table);
  TransportEntry& row = table.rows[kTransportQueue];
  // No module has this name, so the loader's own status is returned and no handle is stored.
  row.publishModule = "ZORNONE ";
  EXPECT_EQ(LoadTransportModule(pool(), &row, nullptr), standin::kStatusModuleNotFound);
  EXPECT_EQ(row.publishHandle, nullptr);
  // Clears the messages left on the host by the failed lookup.
  host().ClearMessages();
}

// Returns a status distinct from kFailure, so the test can tell that this lookup's status is what
// LoadTransportModule returns.
StatusCode FailingEntryGet(void*, void**) { return 0x80AB0002u; }

TEST_F(TransportTableTest, AFailingEntryLookupUnloadsTheModule) {
  TransportTable table;
  InitTransportTable(&table);
  host().Serve<kqModuleEntryGet_HostSlot, &FailingEntryGet>();
  EXPECT_EQ(LoadTransportModule(pool(), &table.rows[kTransportWebdav], nullptr), 0x80AB0002u);
  EXPECT_EQ(table.rows[kTransportWebdav].publishHandle, nullptr);
  EXPECT_TRUE(host().LoadedModules().empty());
  EXPECT_TRUE(CallsOf("ZORPUBWD", "Entry").empty());
}

TEST_F(TransportTableTest, EventModulesLoadWithOneAsTheLastArgument) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  for (int i = 0; i < kEventTransportRows; ++i) {
    EventTransportEntry& row = table.rows[i];
    ASSERT_EQ(LoadEventTransport(pool(), &row), 0u);
    EXPECT_NE(row.handle, nullptr);
    EXPECT_NE(row.event.context, nullptr);
    EXPECT_NE(row.event.vector.setOption, nullptr);
    EXPECT_NE(row.event.vector.publish, nullptr);
    EXPECT_NE(row.event.vector.endPublish, nullptr);
    EXPECT_NE(row.event.vector.terminate, nullptr);
  }
  ASSERT_EQ(loads().size(), 2u);
  EXPECT_EQ(loads()[0].name, "ZOREPUBQ");
  EXPECT_EQ(loads()[1].name, "ZOREPUBH");
  for (const auto& l : loads()) {
    EXPECT_EQ(l.flags, 0u);
    EXPECT_EQ(l.arg4, 1u);
    EXPECT_EQ(l.arg5, 0u);
    // Event modules are loaded with 1 as the last argument, where publish modules get the task.
    EXPECT_EQ(l.last, 1u);
  }
  UnloadEventTransports(&table);
  // Entries run in row order at load time, and Terminates run in the same row order at unload
  // time.
  EXPECT_EQ(recorder().Trace(), (std::vector<std::string>{"ZOREPUBQ.Entry", "ZOREPUBH.Entry",
                                                          "ZOREPUBQ.Terminate",
                                                          "ZOREPUBH.Terminate"}));
  EXPECT_EQ(table.rows[0].handle, nullptr);
  EXPECT_EQ(table.rows[1].handle, nullptr);
  EXPECT_TRUE(host().LoadedModules().empty());
}

TEST_F(TransportTableTest, AnEventRowWithoutHandleButWithContextIsStillTerminated) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  EventTransportEntry& row = table.rows[kEventTransportHttp];
  ASSERT_EQ(LoadEventTransport(pool(), &row), 0u);
  // Someone else unloaded the module's handle; the library stays mapped
  // while the context lives because the loader keeps one more reference.
  void* keep = nullptr;
  // The extra load takes a second reference to the library. This keeps the module mapped after the
  // row's own handle is released below, so its Terminate can still be called.
  ASSERT_EQ(kqModuleLoad(&keep, "ZOREPUBH", 0, 1, 0, 1), 0u);
  kqModuleUnload(row.handle, 0);
  row.handle = nullptr;
  // Event unloading decides by the context, not the handle: this row has a null handle and is
  // still terminated once.
  UnloadEventTransports(&table);
  EXPECT_EQ(CallsOf("ZOREPUBH", "Terminate").size(), 1u);
  // Drops the extra reference taken above.
  kqModuleUnload(keep, 0);
}

TEST_F(TransportTableTest, UnloadingAnEventTableTwiceTerminatesOnce) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  ASSERT_EQ(LoadEventTransport(pool(), &table.rows[kEventTransportQueue]), 0u);
  UnloadEventTransports(&table);
  // Event unloading clears the context. This is what keeps the second unload from calling into the
  // unloaded module.
  EXPECT_EQ(table.rows[kEventTransportQueue].event.context, nullptr);
  // The module is gone: a second unload must not call into it.
  UnloadEventTransports(&table);
  EXPECT_EQ(CallsOf("ZOREPUBQ", "Terminate").size(), 1u);
}

TEST_F(TransportTableTest, AFailingEventEntryLeavesNoHandle) {
  EventTransportTable table;
  InitEventTransportTable(&table);
  recorder().Fail("ZOREPUBQ", "Entry", kFailure);
  // The failed Entry leaves both the handle and the context null, so the unload below finds
  // nothing to terminate and nothing stays loaded.
  EXPECT_EQ(LoadEventTransport(pool(), &table.rows[0]), kFailure);
  EXPECT_EQ(table.rows[0].handle, nullptr);
  EXPECT_EQ(table.rows[0].event.context, nullptr);
  UnloadEventTransports(&table);
  EXPECT_TRUE(host().LoadedModules().empty());
}

// --------------------------------------------------------------- destinations

class OfferTest : public TransportTest {
 protected:
  // Each test starts with the queue row's publish module loaded, and TearDown unloads it again.
  void SetUp() override {
    TransportTest::SetUp();
    InitTransportTable(&table_);
    ASSERT_EQ(LoadTransportModule(pool(), &row(), nullptr), 0u);
  }
  void TearDown() override {
    UnloadTransports(&table_);
    TransportTest::TearDown();
  }
  TransportEntry& row() { return table_.rows[kTransportQueue]; }

  // Builds the parallel text and length arrays OfferDestinations takes. The lengths come from
  // size(), and the pointers stay valid only while the destinations vector lives.
  StatusCode Offer(const std::vector<std::string>& destinations) {
    texts_.clear();
    lengths_.clear();
    for (auto& d : destinations) {
      texts_.push_back(d.c_str());
      lengths_.push_back(static_cast<int32_t>(d.size()));
    }
    return OfferDestinations(&row(), static_cast<int32_t>(texts_.size()), texts_.data(),
                             lengths_.data());
  }

  // Publishes with the chain starting at the row's target slot. The module records the target
  // texts it walks, so the last Publish call shows which records are linked.
  std::vector<std::string> Chain() {
    PublishCall call{};
    call.targets = row().targetSlot;
    row().publish.vector.publish(row().publish.context, &call);
    return CallsOf("ZORPUBQ", "Publish").back().targets;
  }

  // texts_ and lengths_ are reused by each Offer call and cleared at its start.
  TransportTable table_;
  std::vector<const char*> texts_;
  std::vector<int32_t> lengths_;
};

TEST_F(OfferTest, ChainsTheTargetRecordsInRequestOrder) {
  ASSERT_EQ(Offer({"alpha", "beta", "gamma"}), 0u);
  auto adds = CallsOf("ZORPUBQ", "AddTarget");
  ASSERT_EQ(adds.size(), 3u);
  TargetRecord* first = row().targetSlot;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(row().firstTarget, first);
  // The first record was stored through the row's target slot, each later
  // one through word 0 of the record before it.
  EXPECT_EQ(adds[0].words[1], reinterpret_cast<uint64_t>(&row().targetSlot));
  EXPECT_EQ(adds[1].words[1], reinterpret_cast<uint64_t>(&first->nextSlot));
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next, first->nextSlot);
  EXPECT_EQ(adds[2].words[1], reinterpret_cast<uint64_t>(&first->next->nextSlot));
  EXPECT_EQ(first->next->next, first->next->nextSlot);
  EXPECT_EQ(first->next->next->next, nullptr);
  // Text, its length in a 64-bit slot, and no block.
  EXPECT_EQ(adds[1].texts[0], "beta");
  // Word 3 is 4, the length of "beta", and word 4 is 0.
  EXPECT_EQ(adds[1].words[3], 4u);
  EXPECT_EQ(adds[1].words[4], 0u);
  EXPECT_EQ(Chain(), (std::vector<std::string>{"alpha", "beta", "gamma"}));
}

TEST_F(OfferTest, ATargetStoredNowhereKeepsTheSlot) {
  // AddTarget for beta returns success but stores no record.
  recorder().Idle("ZORPUBQ", "AddTarget", "beta");
  ASSERT_EQ(Offer({"alpha", "beta", "gamma"}), 0u);
  auto adds = CallsOf("ZORPUBQ", "AddTarget");
  ASSERT_EQ(adds.size(), 3u);
  TargetRecord* first = row().targetSlot;
  // gamma is offered through the slot beta left empty.
  EXPECT_EQ(adds[1].words[1], reinterpret_cast<uint64_t>(&first->nextSlot));
  // Because beta stored nothing, the same slot is handed on to gamma.
  EXPECT_EQ(adds[2].words[1], reinterpret_cast<uint64_t>(&first->nextSlot));
  EXPECT_EQ(Chain(), (std::vector<std::string>{"alpha", "gamma"}));
}

TEST_F(OfferTest, NoRecordAtAllLeavesBothWordsZero) {
  // Every AddTarget stores nothing, so the row's target slot and first-target word both stay null
  // and the offer still succeeds.
  recorder().Idle("ZORPUBQ", "AddTarget");
  ASSERT_EQ(Offer({"alpha", "beta"}), 0u);
  EXPECT_EQ(row().targetSlot, nullptr);
  EXPECT_EQ(row().firstTarget, nullptr);
}

TEST_F(OfferTest, AFailingTargetStopsTheOffer) {
  recorder().Fail("ZORPUBQ", "AddTarget", kFailure, "beta");
  // The failing status is returned, gamma is never offered, and alpha stays linked.
  EXPECT_EQ(Offer({"alpha", "beta", "gamma"}), kFailure);
  EXPECT_EQ(CallsOf("ZORPUBQ", "AddTarget").size(), 2u);
  EXPECT_EQ(Chain(), (std::vector<std::string>{"alpha"}));
}

TEST_F(OfferTest, ARowWithoutAddTargetIsOfferedNothing) {
  // With no addTarget entry the offer succeeds without calling the module.
  row().publish.vector.addTarget = nullptr;
  ASSERT_EQ(Offer({"alpha"}), 0u);
  EXPECT_TRUE(CallsOf("ZORPUBQ", "AddTarget").empty());
  EXPECT_EQ(row().targetSlot, nullptr);
  EXPECT_EQ(row().firstTarget, nullptr);
}

// --------------------------------------------------------------- options

struct OptionCase {
  // Used as the instance's test name by the name generator below.
  const char* name;
  StatusCode answerForB;     // what the module answers for option B
  StatusCode expected;       // result of offering A, B, C
  std::vector<int32_t> used; // flags after the offer
  size_t offered;            // SetOption calls made
};

class OptionTest : public TransportTest, public ::testing::WithParamInterface<OptionCase> {};

// Three options, A=one, B=two and C=three. Their lengths are passed separately, for example 5 for
// "three".
const char* const kNames[] = {"A", "B", "C"};
const int32_t kNameLengths[] = {1, 1, 1};
const char* const kValues[] = {"one", "two", "three"};
const int32_t kValueLengths[] = {3, 3, 5};

TEST_P(OptionTest, PublishRow) {
  const OptionCase& c = GetParam();
  TransportTable table;
  InitTransportTable(&table);
  TransportEntry& row = table.rows[kTransportRequester];
  ASSERT_EQ(LoadTransportModule(pool(), &row, nullptr), 0u);
  // Only option B gets the injected answer; with 0 the module takes all three.
  if (c.answerForB != 0) recorder().Fail("ZORPUBR", "SetOption", c.answerForB, "B");
  // Each flag starts at 0 and is set to 1 when the module takes that option.
  std::vector<int32_t> used(3, 0);
  EXPECT_EQ(OfferOptions(&row, 3, kNames, kNameLengths, kValues, kValueLengths, used.data()),
            c.expected);
  EXPECT_EQ(used, c.used);
  auto sets = CallsOf("ZORPUBR", "SetOption");
  ASSERT_EQ(sets.size(), c.offered);
  // Every offer passes the address of the row's option-list word.
  for (auto& s : sets) EXPECT_EQ(s.words[1], reinterpret_cast<uint64_t>(&row.optionList));
  // The first offer always reaches A, and word 5 is 3, the length of "one".
  EXPECT_EQ(sets[0].texts, (std::vector<std::string>{"A", "one"}));
  EXPECT_EQ(sets[0].words[5], 3u);
  UnloadTransports(&table);
}

TEST_P(OptionTest, EventRow) {
  const OptionCase& c = GetParam();
  EventTransportTable table;
  InitEventTransportTable(&table);
  EventTransportEntry& row = table.rows[kEventTransportQueue];
  ASSERT_EQ(LoadEventTransport(pool(), &row), 0u);
  if (c.answerForB != 0) recorder().Fail("ZOREPUBQ", "SetOption", c.answerForB, "B");
  std::vector<int32_t> used(3, 0);
  EXPECT_EQ(OfferEventOptions(&row, 3, kNames, kNameLengths, kValues, kValueLengths, used.data()),
            c.expected);
  EXPECT_EQ(used, c.used);
  EXPECT_EQ(CallsOf("ZOREPUBQ", "SetOption").size(), c.offered);
  UnloadEventTransports(&table);
}

// Only the skip status 0x8000080B lets the offer go on to C with B left unflagged. Under the mask,
// 0x80C0080B and 0xFFC0080B both become 0x8000080B. 0x0000080B and 0x8000080C give other values,
// so they fail: that status is returned after 2 calls, with flags {1,0,0}.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, OptionTest,
    ::testing::Values(
        OptionCase{"AllAccepted", 0, 0, {1, 1, 1}, 3},
        OptionCase{"NotThisModulesOptionIsSkipped", 0x8000080Bu, 0, {1, 0, 1}, 3},
        // Bits outside the mask 0x803FFFFF do not matter.
        OptionCase{"SkippedUnderTheMask", 0x80C0080Bu, 0, {1, 0, 1}, 3},
        OptionCase{"SkippedUnderTheMaskHighBits", 0xFFC0080Bu, 0, {1, 0, 1}, 3},
        // A different message number is a failure.
        OptionCase{"OtherNumberFails", 0x8000080Cu, 0x8000080Cu, {1, 0, 0}, 2},
        // A warning with the same number is not the skip status.
        OptionCase{"WarningFails", 0x0000080Bu, 0x0000080Bu, {1, 0, 0}, 2},
        OptionCase{"HardFailureStops", kFailure, kFailure, {1, 0, 0}, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTableTest, OfferOptionReportsWhetherTheModuleTookIt) {
  TransportTable table;
  InitTransportTable(&table);
  // The archive module knows only its directory option.
  TransportEntry& row = table.rows[kTransportArchive];
  ASSERT_EQ(LoadTransportModule(pool(), &row, nullptr), 0u);
  bool accepted = true;
  // The module skips this name, so the result is still 0 while accepted becomes false and the
  // option-list word stays null.
  EXPECT_EQ(OfferOption(&row, "METAUSER", 8, "me", 2, &accepted), 0u);
  EXPECT_FALSE(accepted);
  EXPECT_EQ(row.optionList, nullptr);
  // An accepted option sets accepted and fills the row's option-list word.
  EXPECT_EQ(OfferOption(&row, "archive_path", 12, "/tmp", 4, &accepted), 0u);
  EXPECT_TRUE(accepted);
  EXPECT_NE(row.optionList, nullptr);
  // Without a flag array nothing is marked.
  EXPECT_EQ(OfferOptions(&row, 3, kNames, kNameLengths, kValues, kValueLengths, nullptr), 0u);
  UnloadTransports(&table);
}

}  // namespace
}  // namespace zor::testing
