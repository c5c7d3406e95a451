// The statistics lock of a CallMonitor, taken by several threads at once
// (the threads of one class's calls share its monitor): one holder at a
// time, and what a holder wrote is seen by the next. A thread that takes
// the lock while another holds it waits for the release.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "frame/call_context.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"

namespace zor::testing {
namespace {

TEST(StatisticsLockConcurrency, ThreadsTakingTheLockAtOnceHoldItOneAtATime) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  standin::StandInHost host;
  {
    standin::HostCallContext context(host);
    StatisticsLock* lock = ContextMonitor(context.get())->statisticsLock;
    ASSERT_NE(lock, nullptr);
    // Changed only under the lock: plain variables.
    int holders = 0;
    int overlaps = 0;
    int64_t total = 0;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kRounds; ++i) {
          lock->lock(lock, 1, 1);
          if (++holders != 1) ++overlaps;
          ++total;
          --holders;
          lock->unlock(lock);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(total, int64_t{kThreads} * kRounds);
  }
  EXPECT_TRUE(host.Finish().empty());
}

// The overlap is certain: the test holds the lock while another thread
// takes it, and lets go only once that thread found the lock held (the
// lock counts such waits) or, were the lock not exclusive, took it.
TEST(StatisticsLockConcurrency, AThreadFindingTheLockHeldWaitsForTheRelease) {
  standin::StandInHost host;
  {
    standin::HostCallContext context(host);
    StatisticsLock* lock = ContextMonitor(context.get())->statisticsLock;
    ASSERT_NE(lock, nullptr);
    lock->lock(lock, 1, 1);
    std::atomic<bool> taken{false};
    std::thread other([&] {
      lock->lock(lock, 2, 2);
      taken.store(true);
      lock->unlock(lock);
    });
    while (standin::StatisticsLockUsesOf(context.get()).waits == 0 && !taken.load()) std::this_thread::yield();
    EXPECT_FALSE(taken.load()) << "the lock was taken while it was held";
    lock->unlock(lock);
    other.join();
    EXPECT_TRUE(taken.load());
    const standin::StatisticsLockUses uses = standin::StatisticsLockUsesOf(context.get());
    EXPECT_EQ(uses.locks, 2);
    EXPECT_EQ(uses.unlocks, 2);
    EXPECT_EQ(uses.lastWord1, 2u);
  }
  EXPECT_TRUE(host.Finish().empty());
}

}  // namespace
}  // namespace zor::testing
