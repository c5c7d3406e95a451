// The service's instance record: made with its tracking table, transport
// table and id counter; ended with its parent, packages and modules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/counting_pools.h"
#include "frame/class_frame.h"
#include "platform/host/object_service.h"
#include "platform/host/parent_object.h"
#include "platform/host/tasks.h"
#include "service/service_state.h"
#include "service/tracking_table.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

// A stand-in package class: destroying an instance records it, with how
// many module calls (Terminate among them) came before.
std::vector<std::pair<InstanceHandle*, size_t>> g_destroyed;
// Holds the context the last DestroyPackage call received; the ending test checks that it is the
// fixture's own context.
CallContext* g_destroyContext = nullptr;

StatusCode DestroyPackage(ClassObject*, CallContext* context, InstanceHandle* compRef) {
  g_destroyed.emplace_back(compRef, standin::ModuleRecorder::Get().Calls().size());
  g_destroyContext = context;
  return 0;
}

class ServiceStateTest : public TransportTest {
 protected:
  // The base SetUp runs first because host() and pool() come from it. The package class is wired
  // to DestroyPackage, and the globals are cleared because they outlive each test.
  void SetUp() override {
    TransportTest::SetUp();
    standin::StartServiceManager(host());
    context_ = std::make_unique<standin::HostCallContext>(host());
    memory_ = host().NewMemoryContext(pool());
    component_.allocator = pool();
    component_.memory = memory_;
    packageOps_.destroyInstance = &DestroyPackage;
    packageClass_.ops = &packageOps_;
    g_destroyed.clear();
    g_destroyContext = nullptr;
  }
  // The context is dropped before the base teardown because it was made from host().
  void TearDown() override {
    context_.reset();
    TransportTest::TearDown();
  }
  CallContext* ctx() { return context_->get(); }
  // Reads the instance through component_; it is null until ServiceStateNew succeeds, and the
  // failure test checks it stays null.
  ServiceState* state() { return StateOf(&component_); }
  // A package the service tracks, as CreatePackage leaves it.
  InstanceHandle* TrackPackage(InstanceHandle* package) {
    package->classObject = &packageClass_;
    // A null result from TrackerAdd means the package was not tracked. It is added at service
    // scope with the state as its owner argument.
    EXPECT_NE(TrackerAdd(state()->table, kTrackTopLevelPackage, package, kTrackScopeService, state()), nullptr);
    return package;
  }

  std::unique_ptr<standin::HostCallContext> context_;
  MemoryContext* memory_ = nullptr;
  // Carries the allocator and memory context that ServiceStateNew builds the state from.
  ComponentImpl component_{};
  ClassObjectOps packageOps_{};
  ClassObject packageClass_{};
};

// A new service has no parent, a table with nine kinds whose first release callback is
// TrackedPackageRelease, a SharePoint row, and a next package id of 1.
TEST_F(ServiceStateTest, ANewServiceHasATableSixUnloadedTransportsAndIdOne) {
  ASSERT_EQ(ServiceStateNew(&component_, ctx()), 0u);
  ServiceState* s = state();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->parent, nullptr);
  ASSERT_NE(s->table, nullptr);
  EXPECT_EQ(s->table->flags, kTrackingFlagsService);
  EXPECT_EQ(s->table->kindCount, 9);
  ASSERT_NE(s->table->releaseCallbacks, nullptr);
  EXPECT_EQ(s->table->releaseCallbacks[0], &TrackedPackageRelease);
  EXPECT_EQ(s->releaseCallback, &TrackedPackageRelease);
  EXPECT_STREQ(s->transports.rows[kTransportSharePoint].shortKeyword, "SharePoint");
  int32_t id = 0;
  EXPECT_EQ(ResultPackageServiceLogicPackageIdGet(&component_, ctx(), &id), 0u);
  EXPECT_EQ(id, 1);

  // Unused transports: nothing is terminated or unloaded at the end.
  EXPECT_EQ(ServiceStateFree(&component_, ctx()), 0u);
  // Every recorded call must be to ZORDTDTD, so no transport module was started or ended.
  for (const auto& call : recorder().Calls()) EXPECT_EQ(call.module, "ZORDTDTD");
  // Zero means freeing gave back every callback reference the service held.
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
}

// Init takes a reference on the parent (1 becomes 2), and Free gives it back. The expected trace
// ends QUEUE's pair before ARCHIVE's, even though ARCHIVE was looked up first.
TEST_F(ServiceStateTest, EndingDestroysTrackedPackagesBeforeTerminatingModulesPerRowPublishFirst) {
  ASSERT_EQ(ServiceStateNew(&component_, ctx()), 0u);
  InstanceHandle parent{};
  parent.refCount = 1;
  EXPECT_EQ(ResultPackageServiceLogicInit(&component_, ctx(), &parent), 0u);
  EXPECT_EQ(parent.refCount, 2);
  TransportEntry* row = nullptr;
  // The status is preset to nonzero, so the assert proves that the lookup wrote 0.
  StatusCode status = 1;
  ResultPackageServiceLogicLookupTransport(&component_, ctx(), "ARCHIVE", &row, &status);
  ASSERT_EQ(status, 0u);
  ResultPackageServiceLogicLookupTransport(&component_, ctx(), "QUEUE", &row, &status);
  ASSERT_EQ(status, 0u);
  InstanceHandle packages[2]{};
  TrackPackage(&packages[0]);
  TrackPackage(&packages[1]);
  // A package removed before the end is not destroyed by it.
  InstanceHandle removed{};
  TrackPackage(&removed);
  // A quiet remove takes the package out of the table, so Free never sees it; that leaves two
  // destroys, not three.
  TrackerRemove(state()->table, kTrackerRemoveQuiet, kTrackTopLevelPackage, &removed);

  // Calls made during setup and the lookups are dropped, so the counts in g_destroyed and the
  // index of the first Terminate share one origin.
  recorder().Reset();
  EXPECT_EQ(ServiceStateFree(&component_, ctx()), 0u);
  ASSERT_EQ(g_destroyed.size(), 2u);
  EXPECT_EQ(g_destroyed[0].first, &packages[0]);
  EXPECT_EQ(g_destroyed[1].first, &packages[1]);
  EXPECT_EQ(g_destroyContext, ctx());
  std::vector<std::string> ends;
  for (const std::string& t : recorder().Trace())
    if (t.find("ZORDTDTD") == std::string::npos) ends.push_back(t);
  EXPECT_EQ(ends, (std::vector<std::string>{"ZORPUBQ.Terminate", "ZORRETQ.Terminate", "ZORPUBAR.Terminate",
                                            "ZORRETAR.Terminate"}));
  // Every package went before the first Terminate.
  size_t firstTerminate = 0;
  auto calls = recorder().Calls();
  while (firstTerminate < calls.size() && calls[firstTerminate].slot != "Terminate") ++firstTerminate;
  for (auto& [package, before] : g_destroyed) EXPECT_LE(before, firstTerminate);
  EXPECT_TRUE(host().LoadedModules().size() == 1u);  // the tracker stays
  // Back to 1: Free released the reference that Init took.
  EXPECT_EQ(parent.refCount, 1);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
}

// Each case makes exactly one step of ServiceStateNew fail. The status must reach the return
// value, the error set and the context, and nothing must be left: no instance and no extra live
// blocks.
TEST_F(ServiceStateTest, AServiceThatCannotBeMadeLeavesNothing) {
  struct Case {
    const char* what;
    int64_t failingSize;      // an allocation of this size fails (0: none)
    int failingPool;          // this pool creation fails (-1: none)
    StatusCode status;
  };
  // The "table pool" status is whatever the pool-creation hook returns, passed through unchanged.
  // The callback vector's size follows the nine kinds seen in the first test.
  const Case cases[] = {
      {"state", 2008, -1, kStatusNoMemory},
      {"table pool", 0, 2, 0x80FF0999u},
      {"callback vector", 9 * 8, -1, kStatusNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t size = c.failingSize;
    const int pool = c.failingPool;
    // Taken before the hooks are installed, so the later comparison counts only blocks this
    // attempt left behind.
    const size_t blocksBefore = host().hostAllocator().liveBlocks();
    // Both the host allocator and the counting pools fail on the size, so the allocation fails
    // whichever of them serves it.
    if (size != 0) {
      host().hostAllocator().SetFailure([size](int64_t s, uint32_t) { return s == size; });
      standin::SetCountingPoolAllocFailure(host(), [size](int64_t s, uint32_t) { return s == size; });
    }
    // The hook is always installed. With -1 no pool number matches, so it returns 0 and every
    // creation succeeds.
    standin::SetCountingPoolCreateFailure(host(), [pool](int n) { return n == pool ? 0x80FF0999u : 0u; });
    EXPECT_EQ(ServiceStateNew(&component_, ctx()), c.status);
    EXPECT_EQ(component_.instance, nullptr);
    EXPECT_EQ(standin::ErrorSetCalls(ctx()).back(), c.status);
    EXPECT_EQ(ctx()->status, c.status);
    // The hooks are removed before the next case and before teardown, so neither inherits a
    // failure.
    host().hostAllocator().SetFailure(nullptr);
    standin::SetCountingPoolAllocFailure(host(), nullptr);
    standin::SetCountingPoolCreateFailure(host(), nullptr);
    // Nothing of the service remains: only the registry's two pools.
    EXPECT_LE(standin::CountingPoolsAlive(host()), 2);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), blocksBefore);
  }
}

TEST_F(ServiceStateTest, ParentGetHandsTheParentBackAsItsUtilitiesInterface) {
  ASSERT_EQ(ServiceStateNew(&component_, ctx()), 0u);
  InterfaceInstance* utilities = nullptr;
  // Before Init there is no parent: the cast's own answer.
  EXPECT_NE(ResultPackageServiceLogicParentGet(&component_, ctx(), reinterpret_cast<void**>(&utilities)), 0u);
  EXPECT_NE(ctx()->status, 0u);
  EXPECT_EQ(utilities, nullptr);

  InstanceHandle* parent = standin::NewUtilitiesParent(host());
  ASSERT_EQ(ResultPackageServiceLogicInit(&component_, ctx(), parent), 0u);
  EXPECT_EQ(parent->refCount, 2);
  // Saved so the test can show that a successful ParentGet adds no error set.
  const size_t errorSets = standin::ErrorSetCalls(ctx()).size();
  ASSERT_EQ(ResultPackageServiceLogicParentGet(&component_, ctx(), reinterpret_cast<void**>(&utilities)), 0u);
  EXPECT_EQ(ctx()->status, 0u);
  EXPECT_EQ(standin::ErrorSetCalls(ctx()).size(), errorSets);
  ASSERT_NE(utilities, nullptr);
  EXPECT_EQ(utilities->compRef, parent);
  // The handed-back interface holds its own reference (3). Releasing it gives 2, and Free gives 1.
  EXPECT_EQ(parent->refCount, 3);
  InterfaceInstanceReleaseCall(utilities, ctx());
  EXPECT_EQ(parent->refCount, 2);
  ServiceStateFree(&component_, ctx());
  EXPECT_EQ(parent->refCount, 1);
}

// TakePackageId returns the counter and advances it, and Get reports the next one. After Set(10),
// a take gives 10 and Get gives 11. A take at INT32_MAX leaves INT32_MIN as the next id.
TEST_F(ServiceStateTest, PackageIdsWrapAndEveryTakerMovesTheCounterPastItsId) {
  ASSERT_EQ(ServiceStateNew(&component_, ctx()), 0u);
  EXPECT_EQ(TakePackageId(state()), 1);
  EXPECT_EQ(TakePackageId(state()), 2);
  EXPECT_EQ(ResultPackageServiceLogicPackageIdSet(&component_, ctx(), 10), 0u);
  EXPECT_EQ(TakePackageId(state()), 10);
  int32_t id = 0;
  ResultPackageServiceLogicPackageIdGet(&component_, ctx(), &id);
  EXPECT_EQ(id, 11);
  ResultPackageServiceLogicPackageIdSet(&component_, ctx(), INT32_MAX);
  EXPECT_EQ(TakePackageId(state()), INT32_MAX);
  EXPECT_EQ(TakePackageId(state()), INT32_MIN);
  ServiceStateFree(&component_, ctx());
}

}  // namespace
}  // namespace zor::testing
