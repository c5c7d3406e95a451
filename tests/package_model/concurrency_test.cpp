// A package-update event delivered from another task while a method of the
// package holds its lock: the event waits for the lock and changes the
// package only once it is given back.
#include <atomic>
#include <thread>

#include "frame/method_wrapper.h"
#include "platform/host/locks.h"
#include "platform/host/named_objects.h"
#include "platform/host/tasks.h"
#include "tests/package_model/package_fixture.h"

namespace zor::testing {
namespace {

TEST_F(PackageTest, UpdateEventFromAnotherThreadDuringMethods) {
  UpdateKey key{};
  std::memset(key.bytes, 'T', sizeof key.bytes);
  InstanceHandle* p = StoredPackage("ARCHIVE", (archive_ / "first").string(), nullptr, &key);
  auto* registration = static_cast<UpdateEventRecord*>(standin::NamedObjectPuts(host()).back().object);
  std::atomic<bool> delivered{false};
  std::atomic<StatusCode> eventStatus{0xFFFFFFFFu};
  {
    // The test's task holds the package's lock, as a method of the package
    // does, while the event arrives on a host task of its own.
    standin::HostTask task(host(), host().primaryTask());
    ASSERT_EQ(InstanceLockAcquire(&p->lock), 0u);
    const int waitsBefore = standin::LockCounts(host()).waits;
    std::thread producer([&] {
      standin::HostTask own(host());
      const char* keyword = "QUEUE";
      PackageUpdateEvent event{};
      event.transportKeyword = keyword;
      event.transportKeywordLength = 5;
      eventStatus = registration->callback(registration, &event);
      delivered = true;
    });
    // The event waits in the lock service for the package's lock (one
    // that did not would be delivered instead).
    while (standin::LockCounts(host()).waits == waitsBefore && !delivered.load()) standin::YieldTask(host());
    EXPECT_FALSE(delivered.load()) << "the event did not wait for the package's lock";
    // Methods called meanwhile see the package as it was (its transport
    // is not read from the store before the event).
    for (int i = 0; i < 20; ++i) {
      TransportEntry* transport = nullptr;
      EXPECT_EQ(Call(p, rp::kTransportAddr, &transport), 0u);
      EXPECT_EQ(transport, nullptr);
      standin::YieldTask(host());
    }
    InstanceLockRelease(&p->lock);
    while (!delivered.load()) standin::YieldTask(host());
    producer.join();
  }
  EXPECT_EQ(eventStatus.load(), 0u);
  EXPECT_EQ(Text(p, rp::kTransportGet, nullptr), "QUEUE");
}

}  // namespace
}  // namespace zor::testing
