#include <atomic>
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

// A push writes the first node it read into its node's link word before
// each attempt; the test watches that word while the pusher runs. The
// watch is kept out of ThreadSanitizer's view: it is not ordered with the
// pusher's write by design, and only the value is wanted.
__attribute__((no_sanitize("thread"))) uint64_t WatchLink(const Node& node) {
  return *static_cast<const volatile uint64_t*>(&node.link);
}
__attribute__((no_sanitize("thread"))) void MarkLink(Node& node, uint64_t value) {
  *static_cast<volatile uint64_t*>(&node.link) = value;
}

TEST_F(LockedListTest, PushWaitsWhileAPopHoldsTheBusyFlag) {
  Node first{1}, next{2}, pushed{3};
  first.link = reinterpret_cast<uint64_t>(&next);
  // No node's address: nodes are at least 2-byte aligned.
  constexpr uint64_t kUnwritten = 1;
  pushed.link = kUnwritten;
  // As a pop leaves the head between its exchange and its store.
  uint64_t head = reinterpret_cast<uint64_t>(&first) | 1u;
  std::atomic<bool> done{false};
  void* previous = nullptr;
  std::thread pusher([&] {
    previous = LockedListPush(&head, &pushed, kLink);
    done = true;
  });
  // The push's first attempt writes the first node into its link; once it
  // did, the word is marked again. A second write shows the first attempt
  // was turned away by the flag while the push kept trying: push and pop
  // were under way at once. A push that ignored the flag is done instead.
  const auto firstAddress = reinterpret_cast<uint64_t>(&first);
  auto awaitAttempt = [&] {
    while (WatchLink(pushed) != firstAddress && !done.load()) std::this_thread::yield();
  };
  awaitAttempt();
  MarkLink(pushed, kUnwritten);
  awaitAttempt();
  EXPECT_FALSE(done.load()) << "the push went ahead while the pop held the flag";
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
