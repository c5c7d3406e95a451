// GetDependency on a parent package searches its nested records under the
// parent's lock only, while AddEntry on a nested package, copying the
// parent into it, holds the nested package's lock and then calls the
// parent: the two never wait for each other.
#include <chrono>
#include <cstdlib>
#include <future>

#include "frame/com_ids.h"
#include "package/package_methods.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

using namespace std::chrono_literals;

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

  constexpr int kRounds = 8;
  auto search = std::async(std::launch::async, [&] {
    standin::HostCallContext context(host());
    int found = 0;
    for (int i = 0; i < kRounds; ++i) {
      InterfaceInstance* out = nullptr;
      using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
      if (reinterpret_cast<Fn>(parent->classObject->wrappers[rp::kGetDependency])(parent, context.get(),
                                                                                 ToWord("dep"), ToWord(&out)) == 0)
        ++found;
      if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
    }
    return found;
  });
  auto add = std::async(std::launch::async, [&] {
    standin::HostCallContext context(host());
    int added = 0;
    for (int i = 0; i < kRounds; ++i) {
      InterfaceInstance* out = nullptr;
      using Fn = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t, uint64_t);
      if (reinterpret_cast<Fn>(nested->compRef->classObject->wrappers[rp::kAddEntry])(
              nested->compRef, context.get(), ToWord(static_cast<void*>(parentInterface)), ToWord(&out)) == 0)
        ++added;
      if (out != nullptr) InterfaceInstanceReleaseCall(out, context.get());
    }
    return added;
  });
  for (auto* f : {&search, &add}) {
    if (f->wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "GetDependency and AddEntry wait for each other";
      std::_Exit(1);
    }
  }
  EXPECT_EQ(search.get(), kRounds);
  EXPECT_EQ(add.get(), kRounds);
  EXPECT_EQ(inner->entryCount, 1 + kRounds);
  for (InterfaceInstance* i : {parentInterface, nested, whole, reference}) Release(i);
}

}  // namespace
}  // namespace zor::testing
