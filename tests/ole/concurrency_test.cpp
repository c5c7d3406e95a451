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

// The threads start together, and at each of a few meetings each one
// holds a reference until every thread holds one: all count on the one
// wrapper at once, and the last to arrive sees every thread's reference
// in the count, and no more, at every meeting.
TEST_F(ComCountTest, AddRefAndReleaseFromManyThreadsStayBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  constexpr int kMeetings = 8;
  std::atomic<int> ready{0};
  std::atomic<int> holding{0};
  // The highest count seen at each meeting.
  std::atomic<uint32_t> mostCounted[kMeetings] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      void* iface = instance.iface(t % 4);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int r = 0; r < kRounds; ++r) {
        const uint32_t counted = CallAddRef(iface);
        if (r % (kRounds / kMeetings) == 0) {
          const int meeting = r / (kRounds / kMeetings);
          uint32_t most = mostCounted[meeting].load();
          while (counted > most && !mostCounted[meeting].compare_exchange_weak(most, counted)) {
          }
          holding.fetch_add(1);
          while (holding.load() < (meeting + 1) * kThreads) std::this_thread::yield();
        }
        CallRelease(iface);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int m = 0; m < kMeetings; ++m)
    EXPECT_EQ(mostCounted[m].load(), 1u + kThreads) << "meeting " << m << ": every thread held a reference at once";
  EXPECT_EQ(instance.wrapper.refCount, 1u);
  EXPECT_EQ(doubles.enters, 0) << "no Release reached 0";
}

}  // namespace
}  // namespace zor::testing
