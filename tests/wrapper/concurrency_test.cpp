// Two host tasks, each on a thread of its own, calling one instance: never
// both inside, and the second waits for the first.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "frame/host_access.h"
#include "frame/method_wrapper.h"
#include "platform/host/locks.h"
#include "platform/host/tasks.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;

class WrapperConcurrencyTest : public WrapperTest {};

TEST_F(WrapperConcurrencyTest, TwoTasksNeverBothInside) {
  constexpr int kCalls = 200;
  std::mutex seenMutex;
  std::set<TaskContext*> tasksInside;
  standin::StandInHost* h = &host();
  // Tasks that made all their calls, and calls that left the instance only
  // once the other task was waiting for its lock.
  std::atomic<int> finished{0};
  std::atomic<int> overtaken{0};
  Model().behaviour = [&](unsigned, std::vector<uint64_t>&, CallContext*) {
    {
      std::lock_guard<std::mutex> lock(seenMutex);
      tasksInside.insert(CurrentTaskContext(h->host()));
    }
    // Inside the instance the task lets the other run until that one is
    // waiting in the lock service for the instance, or inside too (which
    // the lock must prevent), or done with its calls.
    const int waitsBefore = standin::LockCounts(*h).waits;
    while (standin::LockCounts(*h).waits == waitsBefore && Model().inside.load() < 2 && finished.load() == 0)
      standin::YieldTask(*h);
    if (standin::LockCounts(*h).waits != waitsBefore) overtaken.fetch_add(1);
    return StatusCode{0};
  };
  // The HostCallContexts are made here: each thread has its own.
  WrapperCallContext first(host());
  WrapperCallContext second(host());
  std::vector<StatusCode> failures;
  std::mutex failuresMutex;
  auto run = [&](CallContext* context) {
    standin::HostTask task(host());
    for (int i = 0; i < kCalls; ++i) {
      StatusCode status = ResultPackage::Wrapper<rp::kTrackStream>(&compRef_, context, uint64_t{7}, uint64_t{0x40});
      if (status != 0) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(status);
      }
    }
    finished.fetch_add(1);
  };
  int acquiresBefore = standin::LockCounts(host()).acquires;
  std::thread a(run, first.get());
  std::thread b(run, second.get());
  a.join();
  b.join();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Model().calls.size(), 2u * kCalls);
  EXPECT_EQ(Model().mostInside.load(), 1);
  // Every call of the task that finished first, at least, was inside while
  // the other task waited at the lock.
  EXPECT_GE(overtaken.load(), kCalls);
  EXPECT_EQ(compRef_.lock.owner, nullptr);
  // Two tasks of their own ran inside, neither the primary task.
  EXPECT_EQ(tasksInside.size(), 2u);
  EXPECT_EQ(tasksInside.count(host().primaryTask()), 0u);
  // Calls that found the lock taken waited in the host's lock service.
  EXPECT_GT(standin::LockCounts(host()).acquires, acquiresBefore);
}

// Code that runs on an instance outside its wrappers takes the lock the
// same way: a second task waits until the holder gives it back, while the
// holder's own second acquisition counts as a re-entry.
TEST_F(WrapperConcurrencyTest, ASecondTaskWaitsForTheInstanceLock) {
  standin::HostTask holder(host());
  ASSERT_EQ(InstanceLockAcquire(&compRef_.lock), 0u);
  EXPECT_EQ(InstanceLockAcquire(&compRef_.lock), standin::kStatusLockHeldByTask);
  InstanceLockRelease(&compRef_.lock);

  int acquiresBefore = standin::LockCounts(host()).acquires;
  const int waitsBefore = standin::LockCounts(host()).waits;
  std::atomic<bool> taken{false};
  std::atomic<StatusCode> status{0xFFFFFFFFu};
  std::thread waiter([&] {
    standin::HostTask task(host());
    status = InstanceLockAcquire(&compRef_.lock);
    taken = true;
    InstanceLockRelease(&compRef_.lock);
  });
  // The waiter finds the lock held and waits for it in the host's lock
  // service (a waiter that did not wait would be done instead).
  while (standin::LockCounts(host()).waits == waitsBefore && !taken.load()) standin::YieldTask(host());
  EXPECT_FALSE(taken.load());
  InstanceLockRelease(&compRef_.lock);
  while (!taken.load()) standin::YieldTask(host());
  waiter.join();
  EXPECT_GT(standin::LockCounts(host()).acquires, acquiresBefore);
  EXPECT_EQ(status.load(), 0u);
  EXPECT_EQ(compRef_.lock.owner, nullptr);
}

}  // namespace
}  // namespace zor::testing
