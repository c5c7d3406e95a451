// Threads allocating and freeing through one counting allocator at once:
// every block is counted and every block left is found as a leak.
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

}  // namespace
}  // namespace zor::testing
