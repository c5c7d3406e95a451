// The service's transport lookup: short keywords to rows, the retrieve and
// publish modules loaded into the service's own table on first use.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/status_notes.h"
#include "service/service_state.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

inline constexpr StatusCode kFailure = 0x80FF0777u;

class TransportLookupTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    memory_ = host().NewMemoryContext(pool());
    memory_->task = &taskMarker_;
    component_.allocator = pool();
    component_.memory = memory_;
    state_ = static_cast<ServiceState*>(HostAllocate(pool(), sizeof(ServiceState), 0x2002));
    ASSERT_EQ(InitTransportTable(&state_->transports), 0u);
    component_.instance = state_;
  }
  void TearDown() override {
    UnloadTransports(&state_->transports);
    HostFree(pool(), state_, sizeof(ServiceState));
    TransportTest::TearDown();
  }
  StatusCode Lookup(const char* keyword, TransportEntry** row) {
    StatusCode status = 0xFFFFFFFFu;
    EXPECT_EQ(ResultPackageServiceLogicLookupTransport(&component_, nullptr, keyword, row, &status), 0u);
    return status;
  }
  TransportEntry& Row(int i) { return state_->transports.rows[i]; }
  static bool Cleared(const void* p, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < size; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }

  int taskMarker_ = 0;
  MemoryContext* memory_ = nullptr;
  ComponentImpl component_{};
  ServiceState* state_ = nullptr;
};

TEST_F(TransportLookupTest, ShortKeywordsInAnyCaseFindTheirRowAndLoadItsModulesOnce) {
  TransportEntry* row = nullptr;
  ASSERT_EQ(Lookup("QUEUE", &row), 0u);
  EXPECT_EQ(row, &Row(kTransportQueue));
  ASSERT_EQ(loads().size(), 2u);
  // Retrieve first, then publish; the service's task and loader flags.
  EXPECT_EQ(loads()[0].name, "ZORRETQ ");
  EXPECT_EQ(loads()[1].name, "ZORPUBQ ");
  for (const LoadCall& l : loads()) {
    EXPECT_EQ(l.flags, 0x4000u);
    EXPECT_EQ(l.arg4, 1u);
    EXPECT_EQ(l.last, reinterpret_cast<uint64_t>(&taskMarker_));
  }
  EXPECT_NE(row->retrieve.vector.open, nullptr);
  EXPECT_NE(row->publish.vector.publish, nullptr);
  // The retrieve module's entry gets the instance's allocator.
  EXPECT_EQ(CallsOf("ZORRETQ", "Entry")[0].words[0], reinterpret_cast<uint64_t>(pool()));

  for (const char* keyword : {"queue", "QuEuE"}) {
    TransportEntry* again = nullptr;
    EXPECT_EQ(Lookup(keyword, &again), 0u);
    EXPECT_EQ(again, &Row(kTransportQueue));
  }
  EXPECT_EQ(loads().size(), 2u);

  ASSERT_EQ(Lookup("SHAREPOINT", &row), 0u);
  EXPECT_EQ(row, &Row(kTransportSharePoint));
}

TEST_F(TransportLookupTest, KeywordsThatNameNoRow) {
  struct Case {
    const char* keyword;
    StatusCode status;
  };
  const Case cases[] = {
      {"TO_QUEUE", 0x80149808u}, {"FROM_QUEUE", 0x80149808u}, {"QUEUES", 0x80149808u},
      {nullptr, 0x8014998Au},    {"", 0x8014998Au},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyword != nullptr ? c.keyword : "(null)");
    TransportEntry* row = &Row(0);
    EXPECT_EQ(Lookup(c.keyword, &row), c.status);
    EXPECT_EQ(row, nullptr);
  }
  EXPECT_TRUE(loads().empty());
  // The unknown keywords are attached to the failure: length, then text.
  auto sets = standin::StatusArgumentSets(host());
  ASSERT_EQ(sets.size(), 3u);
  const char* named[] = {"TO_QUEUE", "FROM_QUEUE", "QUEUES"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(sets[i].size(), 2u);
    EXPECT_EQ(standin::StatusArgumentInteger(sets[i][0]), static_cast<int32_t>(std::strlen(named[i])));
    EXPECT_EQ(sets[i][1], named[i]);
  }
}

TEST_F(TransportLookupTest, EmailHasOnlyAPublishModule) {
  TransportEntry* row = nullptr;
  ASSERT_EQ(Lookup("Email", &row), 0u);
  EXPECT_EQ(row, &Row(kTransportEmail));
  ASSERT_EQ(loads().size(), 1u);
  EXPECT_EQ(loads()[0].name, "ZORPUBEM");
  EXPECT_EQ(row->retrieveHandle, nullptr);
  EXPECT_TRUE(Cleared(&row->retrieve, sizeof row->retrieve));
}

TEST_F(TransportLookupTest, AFailedModuleLeavesItsRowClearedAndIsTriedAgain) {
  // The retrieve module's entry fails: the row is named, the status is the
  // entry's, nothing of the module stays, the publish module is not loaded.
  recorder().Fail("ZORRETQ", "Entry", kFailure, {}, 1);
  TransportEntry* row = nullptr;
  EXPECT_EQ(Lookup("QUEUE", &row), kFailure);
  EXPECT_EQ(row, &Row(kTransportQueue));
  EXPECT_EQ(row->retrieveHandle, nullptr);
  EXPECT_TRUE(Cleared(&row->retrieve, sizeof row->retrieve));
  EXPECT_EQ(row->publishHandle, nullptr);

  // An entry that fills its vector and then fails: the vector is gone, so
  // nothing calls into the unloaded module (no Terminate at the end).
  recorder().Fail("ZORRETQ", "EntryAfterFill", kFailure, {}, 1);
  EXPECT_EQ(Lookup("QUEUE", &row), kFailure);
  EXPECT_TRUE(Cleared(&row->retrieve, sizeof row->retrieve));

  // The publish module fails to load: the retrieve module stays loaded.
  FailLoad("ZORPUBQ", kFailure);
  EXPECT_EQ(Lookup("QUEUE", &row), kFailure);
  EXPECT_NE(row->retrieveHandle, nullptr);
  EXPECT_EQ(row->publishHandle, nullptr);
  EXPECT_TRUE(Cleared(&row->publish, sizeof row->publish));

  FailLoad("", 0);
  EXPECT_EQ(Lookup("QUEUE", &row), 0u);
  EXPECT_NE(row->publishHandle, nullptr);
  EXPECT_EQ(LoadsOf("ZORRETQ"), 3);
  EXPECT_EQ(LoadsOf("ZORPUBQ"), 2);
  UnloadTransports(&state_->transports);
  EXPECT_EQ(CallsOf("ZORRETQ", "Terminate").size(), 1u);
}

TEST_F(TransportLookupTest, ModulesEndPerRowPublishFirstAndATerminateSlotIsChecked) {
  TransportEntry* row = nullptr;
  ASSERT_EQ(Lookup("ARCHIVE", &row), 0u);
  ASSERT_EQ(Lookup("QUEUE", &row), 0u);
  ASSERT_EQ(Lookup("WEBDAV", &row), 0u);
  // A module whose Terminate slot is empty (its context ended here, so
  // that nothing is left behind) is unloaded without a Terminate call.
  row->retrieve.vector.terminate(row->retrieve.context);
  row->retrieve.vector.terminate = nullptr;
  recorder().Reset();
  UnloadTransports(&state_->transports);
  EXPECT_EQ(recorder().Trace(), (std::vector<std::string>{"ZORPUBQ.Terminate", "ZORRETQ.Terminate",
                                                         "ZORPUBAR.Terminate", "ZORRETAR.Terminate",
                                                         "ZORPUBWD.Terminate"}));
  // Every module is unloaded by its handle, also the one without Terminate.
  for (const TransportEntry& r : state_->transports.rows) {
    EXPECT_EQ(r.publishHandle, nullptr);
    EXPECT_EQ(r.retrieveHandle, nullptr);
  }
  EXPECT_TRUE(host().LoadedModules().empty());
}

}  // namespace
}  // namespace zor::testing
