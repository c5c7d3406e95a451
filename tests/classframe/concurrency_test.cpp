// Reference counts of the class frame changed from many threads.
#include <atomic>
#include <thread>

#include "tests/classframe/frame_fixture.h"

namespace zor::testing {
namespace {

// Clients call on any thread: the counts are changed atomically and only
// the release that reaches 0 ends the object.
using FrameConcurrencyTest = InstanceFixture;

TEST_F(FrameConcurrencyTest, CountsChangedFromManyThreadsEndTheirObjectsOnce) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  InterfaceInstance* ii = standin::NewInterfaceInstance(host(), compRef, TestFrame::Interfaces(reg_->classData())->vtable);
  std::atomic<int> zeroes{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        ClassAddRef(co_, nullptr, nullptr);
        AtomicCountAdd(&compRef->refCount, 1);
        InterfaceInstanceAddRef(ii, nullptr, nullptr);
        ClassRelease(co_, nullptr, nullptr);
        if (CompRefRelease(compRef, ctx()) != 0) zeroes++;
        int32_t count = -1;
        InterfaceInstanceRelease(ii, ctx(), &count);
        if (count == 0) zeroes++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(zeroes.load(), 0);
  EXPECT_EQ(co_->refCount, 2);
  EXPECT_EQ(compRef->refCount, 2);
  EXPECT_EQ(ii->refCount, 1);
  EXPECT_EQ(InterfaceInstanceRelease(ii, ctx(), nullptr), 0u);
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

}  // namespace
}  // namespace zor::testing
