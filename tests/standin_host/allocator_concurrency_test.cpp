// Threads allocating and freeing through one counting allocator at once:
// every block is counted and every block left is found as a leak, also when
// threads free the blocks of others while those allocate and free their own.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/standin_host.h"

namespace zor::testing {
namespace {

TEST(CountingAllocatorConcurrency, ThreadsAtOnceKeepEveryBlockCounted) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 10000;
  constexpr int kKept = 50;  // blocks each thread leaves live
  standin::StandInHost host;
  standin::CountingAllocator& a = host.NewAllocator("shared");
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kRounds; ++i) {
        const int64_t size = 8 + (i + t) % 32;
        void* block = HostAllocate(a.get(), size, 0);
        if (i % (kRounds / kKept) != 0) HostFree(a.get(), block, size);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(a.liveBlocks(), static_cast<size_t>(kThreads * kKept));
  const std::vector<std::string> leaks = a.ReleaseLeaks();
  EXPECT_EQ(leaks.size(), static_cast<size_t>(kThreads * kKept));
  EXPECT_EQ(a.liveBlocks(), 0u);
  host.DeleteAllocator(a);
  EXPECT_TRUE(host.Finish().empty());
}

// Each thread first allocates blocks for its neighbour; after a barrier it
// frees the neighbour's blocks (all but a few, one of them with a wrong
// size) while it allocates and frees blocks of its own, so that blocks
// come back to a thread's chain while that thread changes it.
TEST(CountingAllocatorConcurrency, BlocksFreedByOtherThreadsAreCountedAndChecked) {
  constexpr int kThreads = 8;
  constexpr int kBlocks = 5000;
  constexpr int kKept = 10;  // of each thread's blocks, left live
  standin::StandInHost host;
  standin::CountingAllocator& a = host.NewAllocator("handed");
  std::vector<std::vector<void*>> made(kThreads);
  std::atomic<int> allocated{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kBlocks; ++i) made[t].push_back(HostAllocate(a.get(), 16 + i % 8, 0));
      allocated.fetch_add(1);
      while (allocated.load() < kThreads) {
      }
      const std::vector<void*>& theirs = made[(t + 1) % kThreads];
      for (int i = kKept; i < kBlocks; ++i) {
        const int64_t size = 16 + i % 8;
        HostFree(a.get(), theirs[i], i == kKept ? size + 1 : size);
        HostFree(a.get(), HostAllocate(a.get(), 32, 0), 32);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(a.liveBlocks(), static_cast<size_t>(kThreads * kKept));
  int64_t keptBytes = 0;
  for (int i = 0; i < kKept; ++i) keptBytes += 16 + i % 8;
  EXPECT_EQ(a.liveBytes(), kThreads * keptBytes);
  const std::vector<std::string> reports = host.TakeReports();
  EXPECT_EQ(reports.size(), static_cast<size_t>(kThreads));
  for (const std::string& line : reports) EXPECT_NE(line.find("freed with size"), std::string::npos) << line;
  EXPECT_EQ(a.ReleaseLeaks().size(), static_cast<size_t>(kThreads * kKept));
  EXPECT_EQ(a.liveBlocks(), 0u);
  host.DeleteAllocator(a);
  EXPECT_TRUE(host.Finish().empty());
}

}  // namespace
}  // namespace zor::testing
