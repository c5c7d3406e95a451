// GetDependency on a parent package searches its nested records under the
// parent's lock only, while AddEntry on a nested package, copying the
// parent into it, holds the nested package's lock and then calls the
// parent: the two never wait for each other.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>

#include "frame/com_ids.h"
#include "package/package_methods.h"
#include "platform/host/locks.h"
#include "platform/host/tasks.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

// Each side runs as a host task of its own, so the two hold the package
// locks as different tasks, and both locks go through the host's lock
// service (not the fast path), where every acquisition lets the other task
// run first: a task holding one lock is overtaken before it takes the
// next. A GetDependency that called into the nested package object while
// holding the parent's lock would take parent -> nested against AddEntry's
// nested -> parent and the two would wait for each other for good; the
// bounded wait turns that into a failure.
TEST_F(EntryTest, GetDependencyAndAddEntryOfItsNestedPackageDoNotDeadlock) {
  InstanceHandle* source = OwnPackage();
  InterfaceInstance* reference = nullptr;
  ASSERT_EQ(AddReference(source, "URL", "http://inner", &reference), 0u);
  InterfaceInstance* whole = nullptr;
  ASSERT_EQ(ContextInterfaceGet(ctx(), source, &kResultPackageInterface1Id, &whole), 0u);
  InstanceHandle* parent = OwnPackage();
  InterfaceInstance* nested = nullptr;
  ASSERT_EQ(AddCopy(parent, whole, nullptr, &nested), 0u);
  InterfaceInstance* parentInterface = nullptr;
  ASSERT_EQ(ContextInterfaceGet(ctx(), parent, &kResultPackageInterface1Id, &parentInterface), 0u);
  // The dependency lies in the nested package, so every search reads it.
  PackageRecord* inner = EntryAs<NestedPackageEntry>(EntryAt(parent, 0))->package;
  inner->firstEntry->head.dependencyName = const_cast<char*>("dep");
  InstanceHandle* nestedPackage = nested->compRef;

  const uint32_t parentTag = parent->lock.tag;
  const uint32_t nestedTag = nestedPackage->lock.tag;
  parent->lock.tag = 0;
  nestedPackage->lock.tag = 0;
  std::atomic<int> parentAcquires{0};
  std::atomic<int> nestedAcquires{0};
  standin::SetLockAcquireOverride(host(), [&](HostLock* lock) -> std::optional<StatusCode> {
    if (lock == &parent->lock) parentAcquires.fetch_add(1);
    if (lock == &nestedPackage->lock) nestedAcquires.fetch_add(1);
    standin::YieldTask(host());
    return std::nullopt;
  });

  constexpr int kRounds = 8;
  // Neither side starts before the other runs as a task: a side that
  // finished alone would show nothing.
  std::atomic<int> started{0};
  using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
  // Calls method k of the package kRounds times on a task of its own; the
  // number of calls that succeeded.
  auto onOwnTask = [&](InstanceHandle* package, unsigned k, uint64_t argument) {
    return std::async(std::launch::async, [this, &started, package, k, argument] {
      standin::HostTask task(host());
      standin::HostCallContext context(host());
      started.fetch_add(1);
      while (started.load() < 2) standin::YieldTask(host());
      int succeeded = 0;
      for (int i = 0; i < kRounds; ++i) {
        InterfaceInstance* out = nullptr;
        if (reinterpret_cast<Fn>(package->classObject->wrappers[k])(package, context.get(), argument, ToWord(&out)) ==
            0)
          ++succeeded;
        if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
      }
      return succeeded;
    });
  };
  auto search = onOwnTask(parent, rp::kGetDependency, ToWord("dep"));
  auto add = onOwnTask(nestedPackage, rp::kAddEntry, ToWord(static_cast<void*>(parentInterface)));
  for (auto* f : {&search, &add}) {
    if (f->wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "GetDependency and AddEntry wait for each other";
      std::_Exit(1);
    }
  }
  standin::SetLockAcquireOverride(host(), nullptr);
  parent->lock.tag = parentTag;
  nestedPackage->lock.tag = nestedTag;

  EXPECT_EQ(search.get(), kRounds);
  EXPECT_EQ(add.get(), kRounds);
  EXPECT_EQ(inner->entryCount, 1 + kRounds);
  // Both locks went through the service: each search takes the parent's,
  // each addition the nested package's (it reads the parent, a package of
  // the same module, from its state and never waits for its lock).
  EXPECT_GE(parentAcquires.load(), kRounds);
  EXPECT_GE(nestedAcquires.load(), kRounds);
  for (InterfaceInstance* i : {parentInterface, nested, whole, reference}) Release(i);
}

}  // namespace
}  // namespace zor::testing
