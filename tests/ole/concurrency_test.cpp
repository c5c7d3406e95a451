// COM reference counts changed from several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/ole/com_fixture.h"

namespace zor::testing {
namespace {

class ComCountTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    doubles.Install(host().kernel());
    doubles.InstallServer(&instance.server);
  }
  ComInstance instance;
  ComHostDoubles doubles;
};

// The threads start together, and halfway each one holds a reference
// until every thread holds one: all count on the one wrapper at once, and
// the last of them sees every thread's reference in the count.
TEST_F(ComCountTest, AddRefAndReleaseFromManyThreadsStayBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::atomic<int> ready{0};
  std::atomic<int> holding{0};
  std::atomic<uint32_t> mostCounted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* iface = instance.iface(t % 4);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const uint32_t counted = CallAddRef(iface);
        if (r == kRounds / 2) {
          uint32_t most = mostCounted.load();
          while (counted > most && !mostCounted.compare_exchange_weak(most, counted)) {
          }
          holding.fetch_add(1);
          while (holding.load() < kThreads) std::this_thread::yield();
        }
        CallRelease(iface);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mostCounted.load(), 1u + kThreads) << "every thread held a reference at once";
  EXPECT_EQ(instance.wrapper.refCount, 1u);
  EXPECT_EQ(doubles.enters, 0) << "no Release reached 0";
}

}  // namespace
}  // namespace zor::testing
