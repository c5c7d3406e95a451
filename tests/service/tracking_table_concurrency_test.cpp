// Tracking tables made, used and ended on several threads at once, from a
// process that has no tracker registry yet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/host/counting_pools.h"
#include "platform/modules/module_recorder.h"
#include "service/tracking_table.h"
#include "tests/support/host_test.h"

namespace zor::testing {
namespace {

class TrackingTableConcurrencyTest : public HostTest {};

std::atomic<int> g_releases{0};
StatusCode Count(TrackedItem*) {
  g_releases.fetch_add(1, std::memory_order_relaxed);
  return 0;
}

TEST_F(TrackingTableConcurrencyTest, TablesMadeOnSeveralThreadsShareOneRegistry) {
  standin::ModuleRecorder::Get().Reset();
  g_releases = 0;
  constexpr int kThreads = 6;
  constexpr int kObjects = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  std::vector<TrackerRegistry*> seen(kThreads, nullptr);
  // The first pool each thread makes is where it starts to make the
  // registry (or, had one been published, its table): every thread waits
  // there until all have arrived, so all of them are inside the first use
  // at once and race to publish their registries.
  std::atomic<int> arrived{0};
  std::atomic<int> sawNoRegistry{0};
  standin::SetCountingPoolCreateFailure(host(), [&](int) -> StatusCode {
    thread_local bool first = true;
    if (first) {
      first = false;
      if (TrackerRegistryGet() == nullptr) sawNoRegistry.fetch_add(1);
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
    }
    return 0;
  });
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TrackingTable* table = nullptr;
      if (TrackingTableCreate(kTrackingFlagsService, 0, 0, kServiceTrackingKinds, kServiceTrackingAreas,
                              &table) != 0) {
        failures++;
        return;
      }
      seen[t] = table->registry;
      auto* callbacks = static_cast<TrackingReleaseFn*>(HostAllocate(table->pool, 9 * 8, 2));
      for (int k = 0; k < 9; ++k) callbacks[k] = &Count;
      table->releaseCallbacks = callbacks;
      int objects[kObjects];
      for (int i = 0; i < kObjects; ++i)
        if (TrackerAdd(table, static_cast<uint32_t>(i % 9), &objects[i], kTrackScopeOwner, table) == nullptr)
          failures++;
      // Half are removed quietly, the rest go with the table.
      for (int i = 0; i < kObjects; i += 2)
        TrackerRemove(table, kTrackerRemoveQuiet, static_cast<uint32_t>(i % 9), &objects[i]);
      TrackingTableDestroy(table);
    });
  }
  for (auto& th : threads) th.join();
  standin::SetCountingPoolCreateFailure(host(), nullptr);
  EXPECT_EQ(sawNoRegistry.load(), kThreads);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(g_releases.load(), kThreads * kObjects / 2);
  TrackerRegistry* registry = TrackerRegistryGet();
  ASSERT_NE(registry, nullptr);
  for (TrackerRegistry* r : seen) EXPECT_EQ(r, registry);
  EXPECT_EQ(TrackerNext(registry->table, 0, nullptr), nullptr);
  // The registry's pool and its table's pool remain until the host ends.
  EXPECT_EQ(standin::CountingPoolsAlive(host()), 2);
}

}  // namespace
}  // namespace zor::testing
