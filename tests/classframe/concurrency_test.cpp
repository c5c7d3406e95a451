// Reference counts of the class frame changed from many threads; call
// events sent from several host tasks at once.
#include <atomic>
#include <map>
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
  // Start barrier: no thread counts before all of them are running, and
  // none has finished before the last starts.
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  std::atomic<int> runningWhenLastStarted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      if (started.fetch_add(1) + 1 == kThreads) runningWhenLastStarted = kThreads - finished.load();
      while (started.load() < kThreads) std::this_thread::yield();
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
      finished.fetch_add(1);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runningWhenLastStarted.load(), kThreads);
  EXPECT_EQ(zeroes.load(), 0);
  EXPECT_EQ(co_->refCount, 2);
  EXPECT_EQ(compRef->refCount, 2);
  EXPECT_EQ(ii->refCount, 1);
  EXPECT_EQ(InterfaceInstanceRelease(ii, ctx(), nullptr), 0u);
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

// Each task keeps its own event slot: while one task's delivery holds the
// task object in its slot, events of other tasks are delivered; all are
// delivered inside their execution context, each exactly once.
using DokenCallTasksTest = FrameTest;

TEST_F(DokenCallTasksTest, EventsFromSeveralTasksAtOnceAreEachDeliveredOnce) {
  constexpr int kTasks = 4;
  constexpr int kRounds = 50;
  standin::StandInHost* h = &host();
  // The dispatch hands back a task object, which the delivery keeps in its
  // task's event slot until its call frame has ended. At the frame end the
  // delivery waits at the host's waiting point until another task's
  // delivery has come past the slot test (it binds its call frame) or was
  // turned away there, or every other task is done: another task's
  // delivery always starts while the slot is held.
  std::atomic<int> inFlight{0};
  std::atomic<int> mostAtOnce{0};
  std::atomic<int> overlapped{0};
  std::atomic<int> tasksDone{0};
  std::atomic<int> failures{0};
  standin::SetEventDispatch(host(), [&, h](DOKENEvent*, ExecContext*, TaskObject** taskObject) {
    *taskObject = standin::NewTaskObject(*h);
    const int now = inFlight.fetch_add(1) + 1;
    int most = mostAtOnce.load();
    while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
    }
    return StatusCode{0};
  });
  standin::SetCallFrameEndHook(host(), [&, h] {
    const int binds = standin::CallFrameBinds(*h);
    const int turnedAway = failures.load();
    while (standin::CallFrameBinds(*h) == binds && failures.load() == turnedAway && tasksDone.load() < kTasks - 1)
      standin::YieldTask(*h);
    if (standin::CallFrameBinds(*h) != binds) overlapped.fetch_add(1);
    inFlight.fetch_sub(1);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kTasks; ++t) {
    threads.emplace_back([&, t] {
      standin::HostTask task(host());
      for (int r = 0; r < kRounds; ++r) {
        uint8_t state = 2;
        DOKENEvent event{};
        event.mode = 1;
        event.kind = kEventKindMethodCall;
        event.number = static_cast<uint16_t>(t * kRounds + r);
        event.payload = &state;
        if (DOKENCall(standin::ObjectServiceConnectionOf(host()), &event) != 0) failures++;
      }
      EXPECT_NE(task.task()->dispatchState->eventSlot, nullptr);
      tasksDone.fetch_add(1);
    });
  }
  for (auto& thread : threads) thread.join();
  standin::SetCallFrameEndHook(host(), nullptr);
  EXPECT_EQ(failures.load(), 0) << "a delivery was turned away by another task's slot";
  EXPECT_GE(mostAtOnce.load(), 2);
  // Every delivery but those of the last task left alone was held at its
  // frame end while another task's delivery began.
  EXPECT_GE(overlapped.load(), (kTasks - 1) * kRounds);
  std::map<uint16_t, int> seen;
  for (const auto& event : standin::DeliveredEvents(host())) {
    EXPECT_FALSE(event.direct);
    EXPECT_NE(event.execContext, nullptr);
    seen[event.number]++;
  }
  ASSERT_EQ(seen.size(), size_t{kTasks * kRounds});
  for (const auto& [number, count] : seen) EXPECT_EQ(count, 1) << "event " << number;
  // Every task ended with its thread: slots, task objects, contexts and
  // exit registrations are all given back.
  EXPECT_EQ(standin::OpenExecContexts(host()), 0);
  EXPECT_EQ(standin::OpenTaskObjects(host()), 0);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
  EXPECT_EQ(host().primaryTask()->dispatchState->eventSlot, nullptr);
}

}  // namespace
}  // namespace zor::testing
