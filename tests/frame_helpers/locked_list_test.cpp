#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/atomics.h"
#include "frame/locked_list.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using LockedListTest = testing::HostTest;

struct Node {
  int id = 0;
  uint64_t link = 0;
};
constexpr int64_t kLink = offsetof(Node, link);

TEST_F(LockedListTest, PushPopOrderAndEmpty) {
  uint64_t head = 0;
  EXPECT_EQ(LockedListPop(&head, kLink), nullptr);
  EXPECT_EQ(head, 0u);
  Node a{1}, b{2};
  EXPECT_EQ(LockedListPush(&head, &a, kLink), nullptr);
  EXPECT_EQ(LockedListPush(&head, &b, kLink), &a);
  EXPECT_EQ(b.link, reinterpret_cast<uint64_t>(&a));
  EXPECT_EQ(LockedListPop(&head, kLink), &b);
  EXPECT_EQ(LockedListPop(&head, kLink), &a);
  EXPECT_EQ(LockedListPop(&head, kLink), nullptr);
  EXPECT_EQ(head, 0u);
}

TEST_F(LockedListTest, PushWaitsWhileAPopHoldsTheBusyFlag) {
  Node first{1}, next{2}, pushed{3};
  first.link = reinterpret_cast<uint64_t>(&next);
  // As a pop leaves the head between its exchange and its store.
  uint64_t head = reinterpret_cast<uint64_t>(&first) | 1u;
  std::atomic<bool> done{false};
  void* previous = nullptr;
  std::thread pusher([&] {
    previous = LockedListPush(&head, &pushed, kLink);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  // The pop stores the next node, which clears the flag.
  std::atomic_ref<uint64_t>(head).store(reinterpret_cast<uint64_t>(&next));
  pusher.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(previous, &next);
  EXPECT_EQ(LockedListPop(&head, kLink), &pushed);
  EXPECT_EQ(LockedListPop(&head, kLink), &next);
}

TEST_F(LockedListTest, ManyThreadsPushAndPopWithoutLoss) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 2000;
  std::vector<Node> nodes(kThreads * kPerThread);
  for (size_t i = 0; i < nodes.size(); ++i) nodes[i].id = static_cast<int>(i);
  uint64_t head = 0;
  std::atomic<int> popped{0};
  std::vector<std::vector<int>> seen(kThreads);
  // Start barrier: no thread touches the list before all are running.
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
      // Each thread pushes its own nodes, and pops (and re-pushes half of
      // what it pops) as it goes.
      for (int k = 0; k < kPerThread; ++k) {
        LockedListPush(&head, &nodes[t * kPerThread + k], kLink);
        if (k % 2 == 1) {
          auto* n = static_cast<Node*>(LockedListPop(&head, kLink));
          if (n != nullptr) {
            if (n->id % 3 == 0) {
              LockedListPush(&head, n, kLink);
            } else {
              seen[t].push_back(n->id);
              popped++;
            }
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<int> all;
  for (auto& list : seen) {
    for (int id : list) EXPECT_TRUE(all.insert(id).second) << "node " << id << " popped twice";
  }
  while (auto* n = static_cast<Node*>(LockedListPop(&head, kLink))) {
    EXPECT_TRUE(all.insert(n->id).second) << "node " << n->id << " twice";
  }
  EXPECT_EQ(all.size(), nodes.size());
  EXPECT_EQ(head, 0u);
}

TEST_F(LockedListTest, AtomicsFromSeveralThreads) {
  int64_t counter = 0;
  uint64_t bits = 0;
  constexpr int kThreads = 8;
  constexpr int kAdds = 10000;
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      started.fetch_add(1);
      while (started.load() < kThreads) std::this_thread::yield();
      for (int k = 0; k < kAdds; ++k) AtomicAdd(&counter, 1);
      AtomicOr(&bits, uint64_t{1} << t);
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, int64_t{kThreads} * kAdds);
  EXPECT_EQ(bits, 0xFFu);
  AtomicAnd(&bits, 0x0Fu);
  EXPECT_EQ(bits, 0x0Fu);
  EXPECT_EQ(AtomicAdd(&counter, -5), int64_t{kThreads} * kAdds - 5);
  EXPECT_EQ(AtomicCompareExchange(&bits, 0x0Fu, 0x10u), 1);
  EXPECT_EQ(bits, 0x10u);
  EXPECT_EQ(AtomicCompareExchange(&bits, 0x0Fu, 0x20u), 0);
  EXPECT_EQ(bits, 0x10u);
}

}  // namespace
}  // namespace zor
