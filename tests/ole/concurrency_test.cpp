// COM reference counts changed from several threads at once.
#include <gtest/gtest.h>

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

TEST_F(ComCountTest, AddRefAndReleaseFromManyThreadsStayBalanced) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      void* iface = instance.iface(t % 4);
      for (int r = 0; r < kRounds; ++r) {
        CallAddRef(iface);
        CallRelease(iface);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(instance.wrapper.refCount, 1u);
  EXPECT_EQ(doubles.enters, 0) << "no Release reached 0";
}

}  // namespace
}  // namespace zor::testing
