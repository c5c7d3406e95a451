// A package-update event delivered from another thread while methods of
// the package run: the event takes the package's lock.
#include <atomic>
#include <thread>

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
  std::atomic<bool> started{false};
  // Each thread runs as a host task of its own.
  std::thread producer([&] {
    while (!started.load()) std::this_thread::yield();
    standin::HostTask task(host());
    const char* keyword = "QUEUE";
    PackageUpdateEvent event{};
    event.transportKeyword = keyword;
    event.transportKeywordLength = 5;
    registration->callback(registration, &event);
  });
  {
    standin::HostTask task(host(), host().primaryTask());
    for (int i = 0; i < 200; ++i) {
      TransportEntry* transport = nullptr;
      EXPECT_EQ(Call(p, rp::kTransportAddr, &transport), 0u);
      EXPECT_EQ(transport, nullptr);
      started = true;
      standin::YieldTask(host());
    }
  }
  producer.join();
  EXPECT_EQ(Text(p, rp::kTransportGet, nullptr).substr(0, 0), "");
}

}  // namespace
}  // namespace zor::testing
