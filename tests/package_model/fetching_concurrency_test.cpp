// GetDependency on a parent package searches its nested records under the
// parent's lock only: it never waits for a nested package's lock, which a
// task inside the nested package may hold while it calls the parent
// (nested -> parent, as a nested package does when it ends).
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "package/package_methods.h"
#include "platform/host/locks.h"
#include "platform/host/object_broker.h"
#include "platform/host/tasks.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

// Two host tasks. The caller takes the nested package's lock, waits until
// the searcher is inside GetDependency on the parent (holding the parent's
// lock), then calls the parent and waits for its lock. The searcher finds
// the dependency in the nested record and makes its object, a waiting
// point where it stays until the caller waits for the parent. A search
// that took the nested package's lock would wait for the caller, which
// waits for it; the bounded wait turns that into a failure.
TEST_F(EntryTest, GetDependencyNeverWaitsForANestedPackageThatCallsItsParent) {
  InstanceHandle* source = OwnPackage();
  InterfaceInstance* reference = nullptr;
  ASSERT_EQ(AddReference(source, "URL", "http://inner", &reference), 0u);
  InterfaceInstance* whole = nullptr;
  ASSERT_EQ(ContextInterfaceGet(ctx(), source, &kResultPackageInterface1Id, &whole), 0u);
  InstanceHandle* parent = OwnPackage();
  InterfaceInstance* nested = nullptr;
  ASSERT_EQ(AddCopy(parent, whole, nullptr, &nested), 0u);
  // The dependency lies in the nested package, so the search reads it.
  PackageRecord* inner = EntryAs<NestedPackageEntry>(EntryAt(parent, 0))->package;
  inner->firstEntry->head.dependencyName = const_cast<char*>("dep");
  InstanceHandle* nestedPackage = nested->compRef;
  // Both locks go through the host's lock service, where a task waits.
  const uint32_t parentTag = parent->lock.tag;
  const uint32_t nestedTag = nestedPackage->lock.tag;
  parent->lock.tag = 0;
  nestedPackage->lock.tag = 0;

  std::atomic<std::thread::id> searcher{};
  std::atomic<bool> nestedHeld{false}, searchInside{false}, callerWaited{false};
  std::atomic<bool> searched{false}, called{false};
  standin::SetObjectCreateHook(host(), [&](const ComGuid&) {
    if (std::this_thread::get_id() != searcher.load() || searchInside.exchange(true)) return;
    const int waitsBefore = standin::LockCounts(host()).waits;
    while (standin::LockCounts(host()).waits == waitsBefore && !called.load()) standin::YieldTask(host());
    callerWaited = standin::LockCounts(host()).waits != waitsBefore;
  });
  InterfaceInstance* found = nullptr;
  auto search = std::async(std::launch::async, [&]() -> StatusCode {
    searcher.store(std::this_thread::get_id());
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    while (!nestedHeld.load()) standin::YieldTask(host());
    const StatusCode status = CallWrapper(parent, rp::kGetDependency, context.get(), "dep", &found);
    searched = true;
    return status;
  });
  auto call = std::async(std::launch::async, [&]() -> StatusCode {
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    const StatusCode locked = InstanceLockAcquire(&nestedPackage->lock);
    nestedHeld = true;
    while (!searchInside.load() && !searched.load()) standin::YieldTask(host());
    int32_t count = 0;
    const StatusCode status = CallWrapper(parent, rp::kEntryCountGet, context.get(), &count);
    if (locked == 0) InstanceLockRelease(&nestedPackage->lock);
    called = true;
    return status;
  });
  for (auto* f : {&search, &call}) {
    if (f->wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "GetDependency waits for the nested package, which waits for the parent";
      std::_Exit(1);
    }
  }
  standin::SetObjectCreateHook(host(), nullptr);
  parent->lock.tag = parentTag;
  nestedPackage->lock.tag = nestedTag;

  EXPECT_EQ(search.get(), 0u);
  EXPECT_EQ(call.get(), 0u);
  ASSERT_TRUE(searchInside.load()) << "the search found the dependency";
  EXPECT_TRUE(callerWaited.load()) << "the caller, holding the nested package, waited for the parent's lock";
  EXPECT_TRUE(Implements(found, kReferenceEntryClassId));
  inner->firstEntry->head.dependencyName = nullptr;
  for (InterfaceInstance* i : {found, nested, whole, reference}) Release(i);
}

}  // namespace
}  // namespace zor::testing
