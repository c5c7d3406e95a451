// Two host tasks on two threads calling one instance: never both inside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/host/locks.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;

class WrapperConcurrencyTest : public WrapperTest {};

TEST_F(WrapperConcurrencyTest, TwoTasksNeverBothInside) {
  constexpr int kCalls = 300;
  Model().behaviour = [](unsigned, std::vector<uint64_t>&, CallContext*) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    return StatusCode{0};
  };
  // The HostCallContexts are made here: each thread has its own.
  WrapperCallContext first(host());
  WrapperCallContext second(host());
  int taskWords[2] = {};
  std::vector<StatusCode> failures;
  std::mutex failuresMutex;
  std::atomic<int> ready{0};
  auto run = [&](int task, CallContext* context) {
    standin::SetThreadTaskIdentity(&taskWords[task]);
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
    for (int i = 0; i < kCalls; ++i) {
      StatusCode status = ResultPackage::Wrapper<rp::kTrackStream>(&compRef_, context, uint64_t{7}, uint64_t{0x40});
      if (status != 0) {
        std::lock_guard<std::mutex> lock(failuresMutex);
        failures.push_back(status);
      }
    }
    standin::SetThreadTaskIdentity(nullptr);
  };
  std::thread a(run, 0, first.get());
  std::thread b(run, 1, second.get());
  a.join();
  b.join();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(Model().calls.size(), 2u * kCalls);
  EXPECT_EQ(Model().mostInside.load(), 1);
  EXPECT_EQ(compRef_.lock.owner, nullptr);
  // Calls that found the lock taken waited in the host's lock service.
  EXPECT_GT(standin::LockCounts(host()).acquires, 0);
}

}  // namespace
}  // namespace zor::testing
