// A package copying another package of the service on one host task while
// a second task works on the same service, through pubsvc and pubobj
// loaded by name. The copy reads its source without the source's lock and
// takes ids from the service, whose lock it may have to wait for: while it
// waits the source may take out and free an entry, and other packages may
// take ids. The stand-in's lock service makes the overlap certain: the
// copying task is held at its request for the service's lock until the
// second task has done its part (or waits for that lock). Run under
// AddressSanitizer and ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "package/records.h"
#include "platform/host/locks.h"
#include "platform/host/object_broker.h"
#include "platform/host/tasks.h"
#include "service/service_state.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/record_text.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;
using namespace std::chrono_literals;

constexpr StatusCode kStatusCastRefused = 0x80FF0A02u;

class CopyConcurrencyTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    if (HasFatalFailure()) return;
    // Every request for the service's lock goes through the host's lock
    // service, where the test sees it.
    serviceTag_ = service_->lock.tag;
    service_->lock.tag = 0;
  }
  void TearDown() override {
    standin::SetLockAcquireOverride(host(), nullptr);
    standin::SetInterfaceGetFailure(host(), nullptr);
    for (void* iface : kept_) Release(iface);
    if (service_ != nullptr) service_->lock.tag = serviceTag_;
    ServiceModuleTest::TearDown();
  }

  // A new package of the service (its interface, released at the end).
  void* Create(CallContext* context, const char* description) {
    void* retval = nullptr;
    EXPECT_EQ(CallWrapper(service_, ps::kCreateResultPackage, context, description, "",
                          static_cast<ValueArray*>(nullptr), &retval),
              0u);
    return retval;
  }
  void* Keep(void* iface) {
    if (iface != nullptr) kept_.push_back(iface);
    return iface;
  }
  void AddReference(void* package, const char* reference) {
    void* entry = nullptr;
    ASSERT_EQ(Call(PackageOf(package), rp::kAddReferenceEntry, "", "", "URL", reference, &entry), 0u);
    Release(entry);
  }
  PackageRecord* RecordOf(void* package) {
    PackageRecord* record = nullptr;
    EXPECT_EQ(Call(PackageOf(package), rp::kPackageAddr, &record), 0u);
    return record;
  }
  // AddEntry(source) on the package, on a host task of its own; `thread`
  // names the task's thread before anything runs, `before` runs first.
  template <typename Before>
  std::future<StatusCode> CopyOnOwnTask(void* package, void* source, std::atomic<std::thread::id>* thread,
                                        std::atomic<bool>* done, Before before) {
    return std::async(std::launch::async, [this, package, source, thread, done, before] {
      thread->store(std::this_thread::get_id());
      standin::HostTask task(host());
      standin::HostCallContext context(host());
      before();
      void* out = nullptr;
      const StatusCode status = CallWrapper(PackageOf(package), rp::kAddEntry, context.get(), source, &out);
      if (out != nullptr) InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(out), context.get());
      done->store(true);
      return status;
    });
  }
  static void WaitOrExit(std::future<StatusCode>& f) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the two tasks wait for each other";
      std::_Exit(1);
    }
  }
  int32_t Counter() { return StateOf(service_->component)->nextPackageId; }
  bool OnThread(const std::atomic<std::thread::id>& thread) { return std::this_thread::get_id() == thread.load(); }

  std::vector<void*> kept_;
  uint32_t serviceTag_ = 0;
};

// The ids of a record and of every record nested below it.
void CollectIds(const PackageRecord* record, std::vector<uint32_t>* ids) {
  if (record == nullptr) return;
  ids->push_back(record->packageId);
  for (const EntryRecord* e = record->firstEntry; e != nullptr; e = e->head.next)
    if (e->head.entryType == kEntryNestedPackage)
      CollectIds(EntryAs<NestedPackageEntry>(const_cast<EntryRecord*>(e))->package, ids);
}

// Q adds a copy of S and fails to hand out its object (the cast is
// refused), so it takes the new entry out and frees it. While Q is at that
// cast, its new entry already in its list, P copies Q on another task; the
// copy reaches the new entry, and when it next asks for the service's
// lock (after its own record's id, so at the nested record's id) Q goes
// on, takes the entry out and frees it. The copy then still holds only
// what it copied: P has Q as the copy read it, with the entry Q was
// adding, and Q is as it was before its add.
TEST_F(CopyConcurrencyTest, ACopyWhoseSourceFreesAnEntryWhileTheCopyWaitsForAnIdReadsNothingFreed) {
  void* p = Keep(Create(ctx(), "P"));
  void* q = Keep(Create(ctx(), "Q"));
  void* s = Keep(Create(ctx(), "S"));
  AddReference(q, "http://q");
  AddReference(s, "http://s");
  const std::string qBefore = DescribeEntries(RecordOf(q));

  std::atomic<std::thread::id> copier{}, adder{};
  std::atomic<bool> adderAtCast{false}, copierAtId{false}, copied{false}, added{false};
  std::atomic<int32_t> counterAtCopy{0};
  // The adder's first cast of a package (its new nested package's
  // hand-out) waits until the copier is held, then is refused.
  standin::SetInterfaceGetFailure(host(), [&](InstanceHandle*, const ComGuid& iid) -> StatusCode {
    if (!OnThread(adder) || !GuidEqual(iid, kResultPackageInterface1Id) || adderAtCast.exchange(true)) return 0;
    while (!copierAtId.load() && !copied.load()) standin::YieldTask(host());
    return kStatusCastRefused;
  });
  // The copier, once it took its first id, is held at its next request for
  // the service's lock until the adder has finished.
  standin::SetLockAcquireOverride(host(), [&](HostLock* lock) -> std::optional<StatusCode> {
    if (lock != &service_->lock || !OnThread(copier) || copierAtId.load()) return std::nullopt;
    if (Counter() == counterAtCopy.load()) return std::nullopt;
    copierAtId.store(true);
    while (!added.load()) standin::YieldTask(host());
    return std::nullopt;
  });

  auto add = CopyOnOwnTask(q, s, &adder, &added, [] {});
  auto copy = CopyOnOwnTask(p, q, &copier, &copied, [&] {
    while (!adderAtCast.load() && !added.load()) standin::YieldTask(host());
    counterAtCopy.store(Counter());
  });
  WaitOrExit(add);
  WaitOrExit(copy);
  standin::SetLockAcquireOverride(host(), nullptr);
  standin::SetInterfaceGetFailure(host(), nullptr);

  EXPECT_EQ(add.get(), kStatusCastRefused);
  EXPECT_EQ(copy.get(), 0u);
  ASSERT_TRUE(adderAtCast.load() && copierAtId.load()) << "the copy ran while Q was adding, and waited for an id";
  EXPECT_EQ(DescribeEntries(RecordOf(q)), qBefore) << "Q's failed add left Q as it was";
  EXPECT_EQ(DescribeEntries(RecordOf(p)), "[nested[ref:http://q,nested[ref:http://s]]]");
  std::vector<uint32_t> ids;
  CollectIds(RecordOf(p), &ids);
  CollectIds(RecordOf(q), &ids);
  CollectIds(RecordOf(s), &ids);
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size()) << "two packages share an id";
}

// P copies Q, which holds a nested package; every time the copying task
// asks for the service's lock, a second task makes a new package through
// the service before the copy goes on (or waits for the service's lock,
// when the copy holds it). An id taken by reading the counter and setting
// it in two calls would let a new package take the id read in between.
// Every package and nested record ends with an id of its own.
TEST_F(CopyConcurrencyTest, PackagesMadeWhileACopyTakesIdsGetIdsOfTheirOwn) {
  void* p = Keep(Create(ctx(), "P"));
  void* q = Keep(Create(ctx(), "Q"));
  void* s = Keep(Create(ctx(), "S"));
  AddReference(s, "http://s");
  void* nested = nullptr;
  ASSERT_EQ(Call(PackageOf(q), rp::kAddEntry, s, &nested), 0u);
  Keep(nested);

  std::atomic<std::thread::id> copier{};
  std::atomic<bool> copied{false};
  std::atomic<int> asked{0}, served{0}, waitedFor{0};
  standin::SetLockAcquireOverride(host(), [&](HostLock* lock) -> std::optional<StatusCode> {
    if (lock != &service_->lock || !OnThread(copier)) return std::nullopt;
    const int round = asked.fetch_add(1) + 1;
    const int waitsBefore = standin::LockCounts(host()).waits;
    while (served.load() < round && standin::LockCounts(host()).waits == waitsBefore) standin::YieldTask(host());
    if (served.load() < round) waitedFor.fetch_add(1);
    return std::nullopt;
  });
  std::vector<void*> made;
  auto maker = std::async(std::launch::async, [&]() -> StatusCode {
    standin::HostTask task(host());
    standin::HostCallContext context(host());
    StatusCode failed = 0;
    for (;;) {
      while (asked.load() <= served.load() && !copied.load()) standin::YieldTask(host());
      const int round = asked.load();
      if (round <= served.load()) return failed;
      void* package = Create(context.get(), "made");
      if (package == nullptr) failed = 1;
      else made.push_back(package);
      served.store(round);
    }
  });
  auto copy = CopyOnOwnTask(p, q, &copier, &copied, [] {});
  WaitOrExit(copy);
  WaitOrExit(maker);
  standin::SetLockAcquireOverride(host(), nullptr);
  for (void* package : made) Keep(package);

  EXPECT_EQ(copy.get(), 0u);
  EXPECT_EQ(maker.get(), 0u);
  EXPECT_FALSE(made.empty()) << "packages were made while the copy took its ids";
  EXPECT_GT(waitedFor.load(), 0) << "a package was asked for while the copy held the service";
  EXPECT_EQ(DescribeEntries(RecordOf(p)), "[nested[nested[ref:http://s]]]");
  std::vector<uint32_t> ids;
  for (void* package : {p, q, s}) CollectIds(RecordOf(package), &ids);
  for (void* package : made) CollectIds(RecordOf(package), &ids);
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), ids.size()) << "two packages share an id";
}

}  // namespace
}  // namespace zor::testing
