// Dispatches of one instance on several threads at once, each thread with
// its own CallContext on the class's one CallMonitor, as the host runs them.
// Every kMeetEvery rounds, a call of each thread waits inside its method
// until every thread is inside one: the threads then leave their calls
// together, counting their ends and their times against each other, and
// start their next calls together.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "tests/dispatch/dispatch_fixture.h"

namespace zor::testing {
namespace {

constexpr int kMeetEvery = 25;
// The calling thread's round, and the last round whose call met the others.
thread_local int t_round = 0;
thread_local int t_metRound = -1;

TEST_F(DispatchTest, ThreadsDispatchingOnOneInstanceLeaveEveryCountBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  Behaviour().record = false;
  // Every clock reading is 1.5 ms after the one before.
  auto ticks = std::make_shared<std::atomic<int64_t>>(0);
  host().SetClock([ticks] { return static_cast<double>(ticks->fetch_add(1)) * 0.0015; });
  // Threads inside a method now, and the most at once.
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<int> met{0};
  Behaviour().action = [&](const SeenCall& seen) {
    // The instance is alive for the whole call.
    EXPECT_GE(seen.refCount, 1);
    if (seen.k == rp::kGetEntry) {
      EXPECT_GE(seen.refCount, 2);
    }
    const int now = inside.fetch_add(1) + 1;
    int most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    if (t_round % kMeetEvery == 0 && t_metRound != t_round) {
      t_metRound = t_round;
      const int meeting = t_round / kMeetEvery + 1;
      met.fetch_add(1);
      while (met.load() < meeting * kThreads) std::this_thread::yield();
    }
    inside.fetch_sub(1);
    return StatusCode{0};
  };

  InstanceHandle* compRef = NewInstance();
  CallDispatchRecord* shared = ctx()->dispatch;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      standin::HostCallContext context(host());
      CallDispatchRecord* own = context.get()->dispatch;
      context.get()->dispatch = shared;
      for (int r = 0; r < kRounds; ++r) {
        t_round = r;
        int32_t count = 0;
        void* out = nullptr;
        EXPECT_EQ(Dispatch(rp::kEntryCountGet, compRef, {Slot(kSlotInteger + kSlotOutput,
                                                              reinterpret_cast<uintptr_t>(&count))},
                           nullptr, context),
                  0);
        EXPECT_EQ(Dispatch(rp::kGetEntry, compRef,
                           {Slot(kSlotInteger, static_cast<uint64_t>(r)),
                            Slot(kSlotObject + kSlotOutput, reinterpret_cast<uintptr_t>(&out))},
                           nullptr, context),
                  0);
        if ((r + t) % 10 == 0) {
          // An imported argument on the way, counted up and given back.
          EXPECT_EQ(Dispatch(rp::kAddEntry, compRef,
                             {Slot(kSlotObject, reinterpret_cast<uintptr_t>(standin::NewForeignObject(host()))),
                              Slot(kSlotObject + kSlotOutput, reinterpret_cast<uintptr_t>(&out))},
                             nullptr, context),
                    0);
        }
        // The remote interface's own counting entries.
        CallFrame frame{};
        frame.compRef = compRef;
        InstanceAddRef(&frame, context);
        EXPECT_EQ(InstanceRelease(&frame, context), 0);
      }
      context.get()->dispatch = own;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mostInside.load(), kThreads) << "every thread was inside a call at once";

  CallStatistics* statistics = ctx()->dispatch->monitor->statistics;
  int64_t imports = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int r = 0; r < kRounds; ++r) imports += (r + t) % 10 == 0 ? 1 : 0;
  EXPECT_EQ(statistics->calls, int64_t{2} * kThreads * kRounds + imports);
  EXPECT_EQ(compRef->refCount, 1);
  // Whole milliseconds only: each call lasted at least one clock step.
  const double ms = statistics->accumulatedTime * 1000.0;
  EXPECT_NEAR(ms, std::round(ms), 1e-6);
  EXPECT_GE(statistics->accumulatedTime, 0.001 * static_cast<double>(statistics->calls) - 1e-9);
  const standin::DispatchObjectCounts counts = standin::DispatchObjectCountsOf(host());
  EXPECT_EQ(counts.importsMade, imports);
  EXPECT_EQ(counts.useEnded, imports);
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  Release(compRef);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

}  // namespace
}  // namespace zor::testing
