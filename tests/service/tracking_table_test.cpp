// Tracking tables over the stand-in tracker module ZORDTDTD: the registry
// made on first use, table records and their end, the tracker's contract
// (find, add, next, remove, release by owner, destroy) and its callbacks.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/counting_pools.h"
#include "service/tracking_table.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

// Status that the Entry case makes the tracker's entry return; TrackingTableCreate must pass it
// through unchanged.
inline constexpr StatusCode kEntryFailure = 0x80FF0777u;

// The tests rely on TearDown and SetUp giving a fresh host with no registry, as the first test
// asserts and the failure cases use between cases.
class TrackingTableTest : public TransportTest {
 protected:
  // A failed creation is only a non-fatal expectation here and returns null, so callers that need
  // the table assert on the result.
  TrackingTable* NewTable(uint32_t flags = kTrackingFlagsService, int32_t kinds = kServiceTrackingKinds,
                          int32_t areas = kServiceTrackingAreas) {
    TrackingTable* table = nullptr;
    EXPECT_EQ(TrackingTableCreate(flags, 0, 0, kinds, areas, &table), 0u);
    return table;
  }
  // Tables the registry holds (kind 0 of its own table).
  std::vector<void*> RegisteredTables() {
    std::vector<void*> out;
    TrackerRegistry* registry = TrackerRegistryGet();
    // Before any first use, or after a failed one, there is no registry, so the answer is empty
    // instead of a walk over a null table.
    if (registry == nullptr || registry->table == nullptr) return out;
    // Each TrackerNext call continues from the item it returned, starting from null, until null
    // ends the walk; tables come back in the order they registered.
    for (TrackedItem* i = TrackerNext(registry->table, 0, nullptr); i != nullptr;
         i = TrackerNext(registry->table, 0, i))
      out.push_back(i->object);
    return out;
  }
  // Looks up the lowercase module name among the loaded modules, while LoadsOf counts load calls
  // under the uppercase name, so a load can be counted yet not left loaded.
  bool TrackerLoaded() {
    for (auto* m : host().LoadedModules())
      if (m->name == "zordtdtd") return true;
    return false;
  }
};

// --- release callbacks of the tests: they record (kind, object).
std::vector<std::pair<uint32_t, void*>> g_released;
// A release callback receives only the item, so EndPackage reaches the table through this global;
// the re-entry test sets it before destroy and clears it after.
TrackingTable* g_table = nullptr;

// Appends in call order so tests can compare the exact release sequence.
StatusCode Record(TrackedItem* item) {
  g_released.emplace_back(item->kind, item->object);
  return 0;
}

// A package that ends releases what it added (scope 1, itself as owner)
// and checks its own record is already gone, through the same table.
StatusCode EndPackage(TrackedItem* item) {
  g_released.emplace_back(item->kind, item->object);
  EXPECT_EQ(TrackerFind(g_table, item->kind, item->object), nullptr);
  TrackerRemove(g_table, kTrackerRemoveQuiet, kTrackTopLevelPackage, item->object);
  // The children's Record callbacks run inside this callback, before destroy moves on to its next
  // item.
  TrackerReleaseByOwner(g_table, item->object);
  return 0;
}

// The vector comes from the table's own pool, so it ends with the table; 8 bytes per kind, 72 for
// the 9 service kinds, with entry 0 for kind 0 and one shared function for every other kind.
void SetCallbacks(TrackingTable* table, TrackingReleaseFn kind0, TrackingReleaseFn others) {
  auto* vector = static_cast<TrackingReleaseFn*>(
      HostAllocate(table->pool, int64_t{table->kindCount} * 8, 2));
  vector[0] = kind0;
  for (int32_t k = 1; k < table->kindCount; ++k) vector[k] = others;
  table->releaseCallbacks = vector;
}

// The first creation loads the tracker and makes the registry with its one-kind table; the second
// reuses all of it, so there is one load and both tables are registered as kind 0 items.
TEST_F(TrackingTableTest, FirstTableMakesTheRegistryAndLoadsTheTrackerOnce) {
  ASSERT_EQ(TrackerRegistryGet(), nullptr);
  TrackingTable* a = NewTable();
  TrackingTable* b = NewTable();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_EQ(LoadsOf("ZORDTDTD"), 1);
  EXPECT_EQ(loads()[0].flags, 0x4000u);
  EXPECT_EQ(loads()[0].arg4, 1u);
  EXPECT_EQ(loads()[0].last, reinterpret_cast<uint64_t>(hostObject()->globalContext->task));

  TrackerRegistry* registry = TrackerRegistryGet();
  ASSERT_NE(registry, nullptr);
  // The registry is also published in the session options, which Finish later clears.
  EXPECT_EQ(hostObject()->sessionOptions->trackerRegistry, registry);
  ASSERT_NE(registry->table, nullptr);
  EXPECT_EQ(registry->table->flags, kTrackingFlagsRegistry);
  EXPECT_EQ(registry->table->kindCount, 1);
  EXPECT_EQ(RegisteredTables(), (std::vector<void*>{a, b}));

  // The service's table: its fields, an area, no handle table.
  EXPECT_EQ(a->functions, &registry->functions);
  EXPECT_EQ(a->registry, registry);
  EXPECT_EQ(a->flags, kTrackingFlagsService);
  EXPECT_EQ(a->kindCount, 9);
  EXPECT_EQ(a->areaCount, 2);
  EXPECT_NE(a->kindSlots, nullptr);
  EXPECT_NE(a->area, nullptr);
  EXPECT_EQ(a->handleTable, nullptr);
  EXPECT_EQ(a->releaseCallbacks, nullptr);
  // Each table owns a separate counting pool, which destroy ends, as checked below.
  EXPECT_TRUE(standin::CountingPoolAlive(host(), a->pool));
  EXPECT_NE(a->pool, b->pool);

  HostAllocator* poolA = a->pool;
  TrackingTableDestroy(a);
  EXPECT_FALSE(standin::CountingPoolAlive(host(), poolA));
  EXPECT_EQ(RegisteredTables(), std::vector<void*>{b});
  TrackingTableDestroy(b);
  // The registry and the tracker stay for the life of the process.
  EXPECT_EQ(TrackerRegistryGet(), registry);
  EXPECT_TRUE(TrackerLoaded());
  EXPECT_EQ(LoadsOf("ZORDTDTD"), 1);
}

// Each case breaks one step of first use; creation must return that step's status and undo
// everything, with no registry, no module loaded and no pool alive, and a clean retry must then
// succeed.
TEST_F(TrackingTableTest, AFailedFirstUseLeavesNoRegistryAndTheNextCreationRetries) {
  enum Arrange { kLoad, kEntry, kPool0, kPool1, kPool2, kRegistryRecord };
  struct Case {
    const char* what;
    Arrange arrange;
    StatusCode status;
  };
  const Case cases[] = {
      {"load", kLoad, 0x80FF0002u},
      {"entry", kEntry, kEntryFailure},
      {"registry pool", kPool0, 0x80FF0999u},
      {"registry table pool", kPool1, 0x80FF0999u},
      {"first table pool", kPool2, 0x80FF0999u},
      {"registry record", kRegistryRecord, kStatusNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh process for each case.
    TearDown();
    SetUp();
    switch (c.arrange) {
      case kLoad:
        FailLoad("ZORDTDTD", 0x80FF0002u);
        break;
      case kEntry:
        recorder().Fail("ZORDTDTD", "Entry", kEntryFailure, {}, 1);
        break;
      case kPool0:
      case kPool1:
      case kPool2: {
        // kPool0, kPool1 and kPool2 give 0, 1 and 2; the hook fails only the pool creation with
        // that index, which the case names tie to the registry pool, its table's pool and the
        // first table's pool.
        const int failing = c.arrange - kPool0;
        standin::SetCountingPoolCreateFailure(host(),
                                              [failing](int n) { return n == failing ? 0x80FF0999u : 0u; });
        break;
      }
      case kRegistryRecord:
        // Only allocations of exactly 96 bytes fail; the case name ties that size to the registry
        // record.
        standin::SetCountingPoolAllocFailure(host(), [](int64_t size, uint32_t) { return size == 96; });
        break;
    }
    TrackingTable* table = nullptr;
    EXPECT_EQ(TrackingTableCreate(kTrackingFlagsService, 0, 0, 9, 2, &table), c.status);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(TrackerRegistryGet(), nullptr);
    EXPECT_FALSE(TrackerLoaded());
    EXPECT_EQ(standin::CountingPoolsAlive(host()), 0);

    // The load failure is cleared too, so the retry runs with every hook removed.
    FailLoad("", 0);
    standin::SetCountingPoolCreateFailure(host(), nullptr);
    standin::SetCountingPoolAllocFailure(host(), nullptr);
    int loadsBefore = LoadsOf("ZORDTDTD");
    TrackingTable* retried = NewTable();
    ASSERT_NE(retried, nullptr);
    // The failed attempt left the module unloaded, so the retry loads it once more.
    EXPECT_EQ(LoadsOf("ZORDTDTD"), loadsBefore + 1);
    TrackingTableDestroy(retried);
  }
}

// Bad arguments are refused before first use; after it, a failure while making one table rolls
// back only that table.
TEST_F(TrackingTableTest, RefusedCreationsLeaveNothing) {
  TrackingTable* table = nullptr;
  // The reserved word must be 0: nothing is made, nothing is loaded.
  EXPECT_EQ(TrackingTableCreate(kTrackingFlagsService, 1, 0, 9, 2, &table), 0x8000080Bu);
  EXPECT_EQ(TrackerRegistryGet(), nullptr);
  EXPECT_EQ(LoadsOf("ZORDTDTD"), 0);

  // A handle table needs a parameter below 12.
  EXPECT_EQ(TrackingTableCreate(kTrackingFlagHandleTable, 0, 12, 1, 0, &table), kStatusNoMemory);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(TrackerRegistryGet(), nullptr);

  TrackingTable* kept = NewTable();
  // Each size fails one allocation while a second table is made; 9 * 32 and 2 * 32 scale with its
  // 9 kinds and 2 areas.
  const int64_t failing[] = {88, 9 * 32, 2 * 32, 80 /* the registration's item */};
  for (int64_t size : failing) {
    SCOPED_TRACE(size);
    standin::SetCountingPoolAllocFailure(host(), [size](int64_t s, uint32_t) { return s == size; });
    EXPECT_EQ(TrackingTableCreate(kTrackingFlagsService, 0, 0, 9, 2, &table), kStatusNoMemory);
    standin::SetCountingPoolAllocFailure(host(), nullptr);
    EXPECT_EQ(RegisteredTables(), std::vector<void*>{kept});
    EXPECT_EQ(standin::CountingPoolsAlive(host()), 3);  // registry, its table, the kept table
  }
  // A failed tracker Add stops the new table's registration; creation reports kStatusNoMemory and
  // the registry still holds only kept.
  recorder().Fail("ZORDTDTD", "Add", 0, {}, 1);
  EXPECT_EQ(TrackingTableCreate(kTrackingFlagsService, 0, 0, 9, 2, &table), kStatusNoMemory);
  EXPECT_EQ(RegisteredTables(), std::vector<void*>{kept});
  TrackingTableDestroy(kept);
}

TEST_F(TrackingTableTest, HandleTableIsAChainedFreeList) {
  TrackingTable* table = nullptr;
  ASSERT_EQ(TrackingTableCreate(kTrackingFlagHandleTable | kTrackingFlagArea, 0, 11, 3, 4, &table), 0u);
  HandleTable* h = table->handleTable;
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->zero, 0u);
  EXPECT_EQ(h->slots, h->slotArray);
  EXPECT_EQ(h->area, static_cast<void*>(h->areaBytes));
  EXPECT_EQ(h->pool, table->pool);
  EXPECT_EQ(h->one, 1u);
  EXPECT_EQ(h->zero24, 0u);
  EXPECT_EQ(h->parameter, 11);
  // Slot i holds 2i+1 and 2i+2, so slot 0 holds (1, 2) and slot 126 holds (253, 254); slot 127
  // ends the chain with 255 and -1.
  for (int i = 0; i < 127; ++i) {
    EXPECT_EQ(h->slotArray[i].first, 2 * i + 1);
    EXPECT_EQ(h->slotArray[i].second, 2 * i + 2);
  }
  EXPECT_EQ(h->slotArray[127].first, 255);
  EXPECT_EQ(h->slotArray[127].second, -1);
  // The area bytes start zeroed.
  for (uint8_t b : h->areaBytes) ASSERT_EQ(b, 0);
  EXPECT_NE(table->area, nullptr);
  TrackingTableDestroy(table);
  // Called directly, the handle table refuses parameter 12 with null, as creation did with 12.
  EXPECT_EQ(HandleTableCreate(host().hostAllocator().get(), 12), nullptr);
}

TEST_F(TrackingTableTest, TrackerKeepsObjectsByKind) {
  TrackingTable* table = NewTable();
  int objects[4] = {};
  TrackedItem* first = TrackerAdd(table, 2, &objects[0], kTrackScopeOwner, &objects[3]);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind, 2u);
  EXPECT_EQ(first->object, &objects[0]);
  EXPECT_EQ(first->userData, &objects[3]);
  ASSERT_NE(TrackerAdd(table, 2, &objects[1], kTrackScopeOwner, &objects[3]), nullptr);
  ASSERT_NE(TrackerAdd(table, 7, &objects[2], kTrackScopeOwner, &objects[3]), nullptr);
  // A kind the table does not have is refused.
  EXPECT_EQ(TrackerAdd(table, 9, &objects[2], kTrackScopeOwner, nullptr), nullptr);

  // Find matches kind and object together: the same object under kind 7 is not found.
  EXPECT_EQ(TrackerFind(table, 2, &objects[1])->object, &objects[1]);
  EXPECT_EQ(TrackerFind(table, 7, &objects[1]), nullptr);
  // Next walks one kind in add order; null starts and ends the walk, and a kind with no items
  // answers null at once.
  TrackedItem* n = TrackerNext(table, 2, nullptr);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->object, &objects[0]);
  n = TrackerNext(table, 2, n);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->object, &objects[1]);
  EXPECT_EQ(TrackerNext(table, 2, n), nullptr);
  EXPECT_EQ(TrackerNext(table, 5, nullptr), nullptr);

  // Removing what is not tracked does nothing.
  EXPECT_EQ(TrackerRemove(table, kTrackerRemoveQuiet, 7, &objects[0]), 0u);
  EXPECT_EQ(TrackerRemove(table, kTrackerRemoveQuiet, 2, &objects[0]), 0u);
  EXPECT_EQ(TrackerFind(table, 2, &objects[0]), nullptr);
  EXPECT_EQ(TrackerNext(table, 2, nullptr)->object, &objects[1]);

  // A failed tracker Add makes TrackerAdd return null instead of an item.
  recorder().Fail("ZORDTDTD", "Add", 0, {}, 1);
  EXPECT_EQ(TrackerAdd(table, 2, &objects[3], kTrackScopeOwner, nullptr), nullptr);
  // The uncalled slots answer a status.
  EXPECT_NE(table->functions->slot1(table), 0u);
  EXPECT_NE(table->functions->slot4(table), 0u);
  EXPECT_NE(table->functions->slot6(table), 0u);
  TrackingTableDestroy(table);
}

// Destroy releases kind 0 items first, then the other kinds in ascending order, each kind in add
// order; o[4] was removed quietly and is skipped.
TEST_F(TrackingTableTest, DestroyCallsBackOncePerItemKindZeroFirst) {
  g_released.clear();
  TrackingTable* table = NewTable();
  SetCallbacks(table, &Record, &Record);
  int o[5] = {};
  TrackerAdd(table, 3, &o[0], kTrackScopeOwner, nullptr);
  TrackerAdd(table, 0, &o[1], kTrackScopeService, nullptr);
  TrackerAdd(table, 7, &o[2], kTrackScopeOwner, nullptr);
  TrackerAdd(table, 0, &o[3], kTrackScopeService, nullptr);
  TrackerAdd(table, 3, &o[4], kTrackScopeOwner, nullptr);
  // Removed with the quiet flag: never released again.
  TrackerRemove(table, kTrackerRemoveQuiet, 3, &o[4]);
  TrackingTableDestroy(table);
  EXPECT_EQ(g_released, (std::vector<std::pair<uint32_t, void*>>{
                            {0, &o[1]}, {0, &o[3]}, {3, &o[0]}, {7, &o[2]}}));
}

// Only items added with kTrackScopeOwner and this owner are released and removed; the
// service-scope item with the same owner and the other owner's item stay until destroy, which
// releases kind 0 first.
TEST_F(TrackingTableTest, ReleaseByOwnerTakesOnlyThatOwnersScopeOneItems) {
  g_released.clear();
  TrackingTable* table = NewTable();
  SetCallbacks(table, &Record, &Record);
  int owner = 0, other = 0, o[4] = {};
  TrackerAdd(table, 1, &o[0], kTrackScopeOwner, &owner);
  TrackerAdd(table, 4, &o[1], kTrackScopeOwner, &other);
  TrackerAdd(table, 0, &o[2], kTrackScopeService, &owner);
  TrackerAdd(table, 2, &o[3], kTrackScopeOwner, &owner);
  EXPECT_EQ(TrackerReleaseByOwner(table, &owner), 0u);
  EXPECT_EQ(g_released, (std::vector<std::pair<uint32_t, void*>>{{1, &o[0]}, {2, &o[3]}}));
  EXPECT_EQ(TrackerFind(table, 1, &o[0]), nullptr);
  EXPECT_NE(TrackerFind(table, 4, &o[1]), nullptr);
  EXPECT_NE(TrackerFind(table, 0, &o[2]), nullptr);
  g_released.clear();
  TrackingTableDestroy(table);
  EXPECT_EQ(g_released, (std::vector<std::pair<uint32_t, void*>>{{0, &o[2]}, {4, &o[1]}}));
}

// Destroy releases packages[0] first, whose callback releases children 0 and 2 before destroy
// reaches packages[1], whose callback releases child 1; destroy then finds nothing left.
TEST_F(TrackingTableTest, CallbacksReenterTheTable) {
  g_released.clear();
  TrackingTable* table = NewTable();
  g_table = table;
  SetCallbacks(table, &EndPackage, &Record);
  int packages[2] = {}, children[3] = {};
  TrackerAdd(table, 0, &packages[0], kTrackScopeService, nullptr);
  TrackerAdd(table, 0, &packages[1], kTrackScopeService, nullptr);
  TrackerAdd(table, 2, &children[0], kTrackScopeOwner, &packages[0]);
  TrackerAdd(table, 4, &children[1], kTrackScopeOwner, &packages[1]);
  TrackerAdd(table, 7, &children[2], kTrackScopeOwner, &packages[0]);
  TrackingTableDestroy(table);
  // Each package clears its own children while the table is destroyed;
  // nothing is released twice.
  EXPECT_EQ(g_released, (std::vector<std::pair<uint32_t, void*>>{{0, &packages[0]},
                                                                  {2, &children[0]},
                                                                  {7, &children[2]},
                                                                  {0, &packages[1]},
                                                                  {4, &children[1]}}));
  g_table = nullptr;
}

// The registry outlives every table; Finish ends it, clears the session option and leaves no
// counting pool alive.
TEST_F(TrackingTableTest, TheHostEndsTheRegistryWhenItFinishes) {
  TrackingTable* table = NewTable();
  TrackingTableDestroy(table);
  ASSERT_NE(TrackerRegistryGet(), nullptr);
  // Finish: the registry's table and both its pools go before the tracker
  // module is unloaded, with nothing reported.
  EXPECT_TRUE(host().Finish().empty());
  EXPECT_EQ(hostObject()->sessionOptions->trackerRegistry, nullptr);
  EXPECT_EQ(standin::CountingPoolsAlive(host()), 0);
}

}  // namespace
}  // namespace zor::testing
