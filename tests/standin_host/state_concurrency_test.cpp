// A state first asked for by several threads at once is made once: every
// thread gets the same object.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::testing {
namespace {

// One static counter across hosts: a second construction during a race makes it read 2.
struct RacedState {
  static inline std::atomic<int> made{0};
  RacedState() { made.fetch_add(1); }
  std::atomic<int> uses{0};
};

TEST(StandInHostStateConcurrency, ThreadsAskingAtOnceShareOneState) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // The counter outlives each host, so every round resets it for its fresh host.
    RacedState::made = 0;
    standin::StandInHost host;
    std::atomic<int> ready{0};
    std::vector<RacedState*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Busy-waits until all threads have started, so their State calls race as closely as
        // possible.
        while (ready.load() < kThreads) {
        }
        RacedState& state = host.State<RacedState>();
        state.uses.fetch_add(1);
        seen[t] = &state;
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(RacedState::made.load(), 1);
    for (RacedState* state : seen) EXPECT_EQ(state, seen[0]);
    // Each thread added one use, so kThreads here means all threads used one object.
    EXPECT_EQ(host.State<RacedState>().uses.load(), kThreads);
    EXPECT_TRUE(host.Finish().empty());
  }
}

}  // namespace
}  // namespace zor::testing
