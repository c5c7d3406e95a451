// Package creation by the service: CreatePackage from an InitRecord and
// CreateResultPackage from a description, name/value text and properties.
// Package objects here are of a small stand-in class: object creation by
// class id, the interface cast and the instance release of the test's
// CallContext make and count them, and their Init (method 25) keeps the
// InitRecord and takes the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_access.h"
#include "frame/init_record.h"
#include "package/name_value.h"
#include "package/records.h"
#include "platform/host/counting_pools.h"
#include "platform/host/formats.h"
#include "platform/host/object_service.h"
#include "platform/host/tasks.h"
#include "service/service_state.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

// One package object as the service sees it. Fake turns an InstanceHandle pointer back into the
// whole struct, which works only while handle stays the first member. After Init, record is the
// package's own and is freed with allocator when the package ends.
struct FakePackage {
  InstanceHandle handle{};
  InterfaceInstance iface{};
  InitRecord init{};
  PackageRecord* record = nullptr;
  HostAllocator* allocator = nullptr;
};

// Settings and counters for one test. createStatus nonzero with createLeavesObject false makes
// creation return with no object. With it true, an object is still made and handed out alongside
// the failure status. initStatus and castStatus are returned by Init and by the interface cast.
struct FakeWorld {
  StatusCode createStatus = 0;
  bool createLeavesObject = false;
  StatusCode initStatus = 0;
  StatusCode castStatus = 0;
  std::vector<FakePackage*> live;
  int destroyed = 0;
  int initCalls = 0;
};
// The op tables take plain functions with no user data, so the callbacks reach the fixture's
// FakeWorld through this pointer. SetUp sets it and TearDown clears it.
FakeWorld* g_world = nullptr;

// Each text is freed with its own recorded length, then both lists, then the record itself. A null
// record is skipped, which covers packages whose Init never ran and records the test cleared
// because they live on its stack.
void FreeRecord(HostAllocator* a, PackageRecord* r) {
  if (r == nullptr) return;
  if (r->description != nullptr) HostFree(a, r->description, r->descriptionLength);
  if (r->nameValue != nullptr) HostFree(a, r->nameValue, r->nameValueLength);
  if (r->abstractText != nullptr) HostFree(a, r->abstractText, r->abstractLength);
  if (r->namespaces != nullptr) HostFree(a, r->namespaces, r->namespacesLength);
  NameValueListFree(r->nameValueList, a);
  NameValueListFree(r->namespaceList, a);
  HostFree(a, r, sizeof(PackageRecord));
}

FakePackage* Fake(InstanceHandle* h) { return reinterpret_cast<FakePackage*>(h); }

// The single end path for every package, whether the service destroys it, TearDown ends it, or a
// test ends it directly. It takes the package out of live, counts it in destroyed and frees the
// record with the allocator Init kept.
void EndFake(InstanceHandle* h) {
  FakePackage* p = Fake(h);
  g_world->live.erase(std::find(g_world->live.begin(), g_world->live.end(), p));
  g_world->destroyed++;
  FreeRecord(p->allocator, p->record);
  delete p;
}

// The class's destroyInstance op. It ends the package like instanceDestroy, so destroyed counts
// both routes.
StatusCode FakeDestroy(ClassObject*, CallContext*, InstanceHandle* h) {
  EndFake(h);
  return 0;
}

// A wrapper's form: the InitRecord arrives as a word.
StatusCode FakeInit(InstanceHandle* h, CallContext*, uint64_t word) {
  // FromWord turns the word back into the InitRecord pointer. The whole record is copied so tests
  // can check the tracking, container, mode and allocator the service filled in.
  auto* init = FromWord<InitRecord*>(word);
  g_world->initCalls++;
  FakePackage* p = Fake(h);
  p->init = *init;
  // The record is the object's from the start of Init.
  p->record = init->record;
  // Kept so EndFake frees the record from the same pool the service allocated it in.
  p->allocator = init->allocator;
  // The record has already been taken, so when Init fails the package owns it. The service must
  // then not free it a second time, which the freed-once test checks.
  return g_world->initStatus;
}

ClassObjectOps g_fakeOps = [] {
  ClassObjectOps ops{};
  ops.destroyInstance = &FakeDestroy;
  return ops;
}();
// Slot 25 holds FakeInit, the slot the service calls for Init. Every other slot stays null.
void* g_fakeWrappers[36] = {};
ClassObject g_fakeClass = [] {
  ClassObject c{};
  c.ops = &g_fakeOps;
  g_fakeWrappers[25] = reinterpret_cast<void*>(&FakeInit);
  c.wrappers = g_fakeWrappers;
  return c;
}();

// Replaces objectCreate in the test's copy of the object ops, and checks the requested class id. A
// new package starts with refCount 1, the creator's reference, and joins live. With
// createLeavesObject it returns the failure status after handing the object out, so the service
// has to destroy it.
StatusCode FakeObjectCreate(CallContext*, const ComGuid* classId, InstanceHandle** out) noexcept {
  EXPECT_EQ(std::memcmp(classId, &kResultPackageClassId, sizeof(ComGuid)), 0);
  if (g_world->createStatus != 0 && !g_world->createLeavesObject) return g_world->createStatus;
  auto* p = new FakePackage;
  p->handle.classObject = &g_fakeClass;
  p->handle.refCount = 1;
  g_world->live.push_back(p);
  *out = &p->handle;
  return g_world->createStatus;
}

// A successful cast points iface.compRef at the handle and adds a reference. A result package
// therefore goes creation 1, table 2, cast 3, and the service's release brings it back to the 2
// that Create checks.
StatusCode FakeInterfaceGet(InstanceHandle* h, CallContext*, const ComGuid* iid, InterfaceInstance** out) noexcept {
  EXPECT_EQ(std::memcmp(iid, &kResultPackageInterface1Id, sizeof(ComGuid)), 0);
  if (g_world->castStatus != 0) return g_world->castStatus;
  Fake(h)->iface.compRef = h;
  AtomicCountAdd(&h->refCount, 1);
  *out = &Fake(h)->iface;
  return 0;
}

StatusCode FakeInstanceDestroy(CallContext*, InstanceHandle* h) noexcept {
  EndFake(h);
  return 0;
}

// Only takes a reference away and never destroys at zero. Packages still alive at the end are
// ended by TearDown.
StatusCode ServiceInstanceRelease(InstanceHandle* h, CallContext*, void*) noexcept {
  AtomicCountAdd(&h->refCount, -1);
  return 0;
}

class CreatePackageTest : public TransportTest {
 protected:
  // g_world is set before anything can call back. The context's op tables are copied, four entries
  // are swapped, and the context is pointed at the copies. The saved pointers let TearDown restore
  // the originals before the context is reset.
  void SetUp() override {
    TransportTest::SetUp();
    g_world = &world_;
    standin::StartServiceManager(host());
    context_ = std::make_unique<standin::HostCallContext>(host());
    CallContext* c = context_->get();
    savedObjectOps_ = c->objectOps;
    savedValueOps_ = c->valueOps;
    objectOps_ = *c->objectOps;
    objectOps_.objectCreate = &FakeObjectCreate;
    objectOps_.instanceDestroy = &FakeInstanceDestroy;
    valueOps_ = *c->valueOps;
    valueOps_.interfaceGet = &FakeInterfaceGet;
    valueOps_.instanceRelease = &ServiceInstanceRelease;
    c->objectOps = &objectOps_;
    c->valueOps = &valueOps_;
    memory_ = host().NewMemoryContext(pool());
    component_.allocator = pool();
    component_.memory = memory_;
    // The service's own reference; TearDown expects the count to be back at 1 after every path.
    service_.refCount = 1;
    component_.compRef = &service_;
    ASSERT_EQ(ServiceStateNew(&component_, ctx()), 0u);
    // The service's packages are ended by the test; the table keeps none.
    state()->table->releaseCallbacks[0] = nullptr;
  }
  void TearDown() override {
    // Packages still alive: the table's and the creation's references go.
    for (TrackedItem* i = TrackerNext(state()->table, 0, nullptr); i != nullptr;
         i = TrackerNext(state()->table, 0, nullptr)) {
      InstanceHandle* h = static_cast<InstanceHandle*>(i->object);
      TrackerRemove(state()->table, kTrackerRemoveQuiet, 0, h);
    }
    while (!world_.live.empty()) EndFake(&world_.live.back()->handle);
    ServiceStateFree(&component_, ctx());
    CallContext* c = context_->get();
    c->objectOps = savedObjectOps_;
    c->valueOps = savedValueOps_;
    context_.reset();
    g_world = nullptr;
    EXPECT_EQ(service_.refCount, 1) << "the service's own reference was not given back";
    TransportTest::TearDown();
  }
  CallContext* ctx() { return context_->get(); }
  ServiceState* state() { return StateOf(&component_); }

  // Calls CreateResultPackage. made reports the package whenever a retval came back, even on
  // failure. On success the package must hold exactly two references.
  StatusCode Create(const char* description, const char* nameValues, ValueArray* properties,
                    FakePackage** made = nullptr) {
    InterfaceInstance* retval = nullptr;
    StatusCode s = ResultPackageServiceLogicCreateResultPackage(&component_, ctx(), description, nameValues,
                                                                properties, reinterpret_cast<void**>(&retval));
    if (made != nullptr) *made = retval != nullptr ? Fake(retval->compRef) : nullptr;
    if (s == 0) {
      EXPECT_NE(retval, nullptr);
      // The retval's reference and the table's.
      EXPECT_EQ(retval->compRef->refCount, 2);
    }
    return s;
  }

  FakeWorld world_;
  std::unique_ptr<standin::HostCallContext> context_;
  CallContextObjectOps objectOps_{};
  CallContextValueOps valueOps_{};
  const CallContextObjectOps* savedObjectOps_ = nullptr;
  const CallContextValueOps* savedValueOps_ = nullptr;
  MemoryContext* memory_ = nullptr;
  ComponentImpl component_{};
  InstanceHandle service_{};
};

// An n x 2 array of strings (row-major unless asked).
struct Properties {
  // The column count comes from the first row, or 2 when there are none. kValueArrayColumnMajor
  // changes where ValueArrayCell places each string. elements points into cells, which hold the
  // caller's string pointers without copying them.
  Properties(std::initializer_list<std::vector<const char*>> list, bool columnMajor = false) {
    std::vector<std::vector<const char*>> rows(list);
    array.rows = static_cast<uint32_t>(rows.size());
    array.columns = rows.empty() ? 2 : static_cast<uint32_t>(rows[0].size());
    array.flags = columnMajor ? kValueArrayColumnMajor : 0;
    cells.resize(static_cast<size_t>(array.rows) * array.columns);
    array.elements = cells.data();
    for (uint32_t r = 0; r < array.rows; ++r)
      for (uint32_t c = 0; c < array.columns; ++c)
        ValueArrayCell(&array, r, c) = const_cast<char*>(rows[r][c]);
  }
  // A copy would leave array.elements pointing at the source's cells.
  Properties(const Properties&) = delete;
  ValueArray array{};
  std::vector<void*> cells;
};

// Gives the exact bit pattern of a double, so a value can be checked without a floating-point
// comparison.
uint64_t Bits(double d) {
  uint64_t b = 0;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST_F(CreatePackageTest, CreatePackageGivesIdsTracksTopLevelPackagesAndCompletesTheInitRecord) {
  // The records live on the test's stack. Each package's record is set back to null before the
  // package can end, so FreeRecord never frees stack memory.
  PackageRecord first{}, second{};
  InitRecord init{};
  init.record = &first;
  InstanceHandle* made = nullptr;
  ASSERT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init, &made), 0u);
  ASSERT_NE(made, nullptr);
  // Ids start at 1 and rise by one per package: the top-level package gets 1 and the nested one
  // gets 2.
  EXPECT_EQ(first.packageId, 1u);
  FakePackage* p = Fake(made);
  EXPECT_EQ(p->init.tracking, state()->table);
  EXPECT_EQ(p->init.container, &service_);
  EXPECT_EQ(p->init.mode, kPackageTopLevel);
  EXPECT_EQ(p->init.allocator, pool());
  // Tracked as kind 0 with the state as user data, one reference for the table.
  TrackedItem* item = TrackerFind(state()->table, kTrackTopLevelPackage, made);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->userData, state());
  // The creation's reference plus the table's.
  EXPECT_EQ(made->refCount, 2);
  p->record = nullptr;  // the test's own record

  // A nested package keeps its container, mode and allocator and is not tracked.
  InstanceHandle container{};
  HostAllocator* other = host().taskAllocator().get();
  InitRecord nested{};
  nested.record = &second;
  nested.container = &container;
  nested.mode = kPackageNested;
  nested.allocator = other;
  ASSERT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &nested, &made), 0u);
  EXPECT_EQ(second.packageId, 2u);
  EXPECT_EQ(Fake(made)->init.container, &container);
  EXPECT_EQ(Fake(made)->init.allocator, other);
  EXPECT_EQ(TrackerFind(state()->table, kTrackTopLevelPackage, made), nullptr);
  // An untracked package keeps only the creation's reference.
  EXPECT_EQ(made->refCount, 1);
  Fake(made)->record = nullptr;

  // PackageIdSet(10): the next package gets 10, the counter becomes 11.
  ResultPackageServiceLogicPackageIdSet(&component_, ctx(), 10);
  PackageRecord third{};
  InitRecord init3{};
  init3.record = &third;
  ASSERT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init3, &made), 0u);
  EXPECT_EQ(third.packageId, 10u);
  int32_t next = 0;
  ResultPackageServiceLogicPackageIdGet(&component_, ctx(), &next);
  EXPECT_EQ(next, 11);
  Fake(made)->record = nullptr;
  // A loader that takes the counter as its id and moves it past: the next
  // package differs.
  ResultPackageServiceLogicPackageIdGet(&component_, ctx(), &next);
  const int32_t loaded = next;
  // Get gave loaded = 11, so the counter is set to 12 and the fourth package gets 12, not 11.
  ResultPackageServiceLogicPackageIdSet(&component_, ctx(), loaded + 1);
  PackageRecord fourth{};
  InitRecord init4{};
  init4.record = &fourth;
  ASSERT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init4, &made), 0u);
  EXPECT_NE(static_cast<int32_t>(fourth.packageId), loaded);
  Fake(made)->record = nullptr;
}

TEST_F(CreatePackageTest, CreatePackageFailures) {
  InitRecord init{};
  // made starts out non-null, so the null checks prove that the failing call clears it.
  InstanceHandle* made = reinterpret_cast<InstanceHandle*>(&init);

  // Creation fails: its status through the error setter, no object.
  world_.createStatus = 0x80FF0501u;
  EXPECT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init, &made), 0x80FF0501u);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(ctx()->status, 0x80FF0501u);
  // Creation fails but hands an object back: it is destroyed.
  world_.createLeavesObject = true;
  EXPECT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init, &made), 0x80FF0501u);
  EXPECT_EQ(made, nullptr);
  // The object creation handed back despite failing; it is the only package ended so far.
  EXPECT_EQ(world_.destroyed, 1);
  world_.createStatus = 0;
  world_.createLeavesObject = false;

  // Init fails: its status as it is, the object left for the caller.
  world_.initStatus = 0x80FF0502u;
  InitRecord init2{};
  // init2 has no record, so FakeInit takes a null record and EndFake below frees nothing.
  EXPECT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init2, &made), 0x80FF0502u);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TrackerFind(state()->table, kTrackTopLevelPackage, made), nullptr);
  EndFake(made);
  world_.initStatus = 0;

  // The table refuses: the object is destroyed, 0x80000803.
  recorder().Fail("ZORDTDTD", "Add", 0, {}, 1);
  InitRecord init3{};
  EXPECT_EQ(ResultPackageServiceLogicCreatePackage(&component_, ctx(), &init3, &made), kStatusNoMemory);
  EXPECT_EQ(made, nullptr);
  // Three ends in all: the leftover from the failed creation, the test's EndFake, and the package
  // the table refused.
  EXPECT_EQ(world_.destroyed, 3);
  EXPECT_TRUE(world_.live.empty());
  // Every path gave the service's reference back (checked at the end).
}

TEST_F(CreatePackageTest, ANewPackageWithoutProperties) {
  FakePackage* p = nullptr;
  // Trailing blanks are cut and leading ones kept, so "  Monthly report   " is stored as "
  // Monthly report". The name/value text is kept as given and also parsed into nameValueList.
  ASSERT_EQ(Create("  Monthly report   ", "a=1 b=2", nullptr, &p), 0u);
  ASSERT_NE(p, nullptr);
  PackageRecord* r = p->record;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->packageId, 1u);
  EXPECT_EQ(std::string(r->description, static_cast<size_t>(r->descriptionLength)), "  Monthly report");
  EXPECT_EQ(std::string(r->nameValue, static_cast<size_t>(r->nameValueLength)), "a=1 b=2");
  ASSERT_NE(r->nameValueList, nullptr);
  // A default expiration is set even without properties; it is checked bit for bit.
  EXPECT_EQ(Bits(r->expiration), 0x424D8960CAFF8000u);
  EXPECT_EQ(r->abstractText, nullptr);
  EXPECT_EQ(r->namespaces, nullptr);
  EXPECT_EQ(r->namespaceList, nullptr);
  // Null and blank texts give none.
  ASSERT_EQ(Create(nullptr, nullptr, nullptr, &p), 0u);
  EXPECT_EQ(p->record->description, nullptr);
  EXPECT_EQ(p->record->nameValue, nullptr);
  EXPECT_EQ(p->record->packageId, 2u);
  // A description of blanks only is stored as none, the same as null.
  ASSERT_EQ(Create("   ", "", nullptr, &p), 0u);
  EXPECT_EQ(p->record->description, nullptr);
}

TEST_F(CreatePackageTest, PropertiesSetExpirationAbstractAndNamespaces) {
  FakePackage* p = nullptr;
  // Names match in any case, and a later row replaces an earlier one: the second expiration and
  // "The summary" win. "ABSTRACT " with a trailing blank counts as unknown, and the empty name is
  // skipped without a message.
  Properties props({{"EXPIRATION_DATETIME", "01JAN2030:00:00:00  "},
                    {"expiration_datetime", "14DEC2026:19:10:13"},
                    {"Abstract", "first"},
                    {"ABSTRACT", "The summary"},
                    {"NAMESPACES", "ZOR='urn:a' zorx='urn:b'"},
                    {"ABSTRACT ", "not this"},
                    {"", "skipped"},
                    {"COLOUR", "red"}},
                   true);
  ASSERT_EQ(Create("d", nullptr, &props.array, &p), 0u);
  PackageRecord* r = p->record;
  double expected = 0;
  ASSERT_TRUE(standin::ReadDateTime("14DEC2026:19:10:13", &expected));
  EXPECT_EQ(r->expiration, expected);
  EXPECT_EQ(std::string(r->abstractText, static_cast<size_t>(r->abstractLength)), "The summary");
  EXPECT_EQ(std::string(r->namespaces, static_cast<size_t>(r->namespacesLength)), "ZOR='urn:a' zorx='urn:b'");
  int prefixes = 0;
  for (NameValueNode* n = r->namespaceList; n != nullptr; n = n->next) ++prefixes;
  // One node per quoted prefix pair in the NAMESPACES text.
  EXPECT_EQ(prefixes, 2);
  // The reader was found in the current task's memory.
  auto lookups = standin::FormatLookups(host());
  ASSERT_EQ(lookups.size(), 2u);
  EXPECT_EQ(lookups[0].kind, 73);
  EXPECT_EQ(lookups[0].scope, CurrentTaskMemory());
  // Unknown names draw message 91 of set 659 with the name.
  std::vector<std::string> notes;
  for (const auto& m : host().Messages())
    if (m.set == 659 && m.number == 91) notes.push_back(m.args.at(0));
  // The empty name is absent here: skipping it draws no message.
  EXPECT_EQ(notes, (std::vector<std::string>{"ABSTRACT ", "COLOUR"}));
}

TEST_F(CreatePackageTest, RefusedPropertiesAndTextsCreateNothing) {
  Properties three({{"ABSTRACT", "a", "x"}});
  Properties zor({{"NAMESPACES", "zor='urn:z'"}});
  Properties badNamespaces({{"NAMESPACES", "a='unclosed"}});
  Properties badDate({{"EXPIRATION_DATETIME", "someday"}});
  // status is what Create returns and what the last error-setter call received. posted is a status
  // also posted to the host, with 0 meaning nothing is posted.
  struct Case {
    const char* what;
    const char* nameValues;
    ValueArray* properties;
    StatusCode status;
    StatusCode posted;
  };
  const Case cases[] = {
      {"three columns", nullptr, &three.array, 0x80149839u, 0},
      {"zor prefix", nullptr, &zor.array, 0x80149895u, 0},
      {"namespaces text", nullptr, &badNamespaces.array, kNvUnclosedApostrophe, 0},
      {"date text", nullptr, &badDate.array, 0xC014985Cu, standin::kStatusValueNotReadable},
      {"name/value text", "a='unclosed", nullptr, 0xC0149842u, kNvUnclosedApostrophe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t postedBefore = standin::PostedStatuses(host()).size();
    EXPECT_EQ(Create("d", c.nameValues, c.properties), c.status);
    EXPECT_EQ(standin::ErrorSetCalls(ctx()).back(), c.status);
    auto posted = standin::PostedStatuses(host());
    if (c.posted != 0) {
      ASSERT_EQ(posted.size(), postedBefore + 1);
      EXPECT_EQ(posted.back(), c.posted);
    } else {
      EXPECT_EQ(posted.size(), postedBefore);
    }
    // Every refusal happens before any package is created, so none is alive and Init is never
    // called.
    EXPECT_TRUE(world_.live.empty());
    EXPECT_EQ(world_.initCalls, 0);
  }
  // The reader cannot be found: the lookup's status.
  standin::SetFormatLookupFailure(host(), 0x80FF0601u);
  Properties date({{"EXPIRATION_DATETIME", "01JAN2030"}});
  EXPECT_EQ(Create("d", nullptr, &date.array), 0x80FF0601u);
}

TEST_F(CreatePackageTest, TheRecordIsFreedOnceWhateverFails) {
  Properties props({{"ABSTRACT", "abstract"}, {"NAMESPACES", "p='urn:p'"}});
  // Every allocation of the call fails in turn: each failure leaves
  // nothing behind (the fixture's host fails the test on a leak).
  for (int n = 0;; ++n) {
    SCOPED_TRACE(n);
    int seen = 0;
    host().hostAllocator().SetFailure([&seen, n](int64_t, uint32_t) { return seen++ == n; });
    StatusCode s = Create("description", "a=1", &props.array);
    host().hostAllocator().SetFailure(nullptr);
    if (s == 0) break;
    EXPECT_TRUE(world_.live.empty());
    // The name/value parser's own failure is the text's failure.
    EXPECT_TRUE(s == kStatusNoMemory || s == 0xC0149842u) << s;
    ASSERT_LT(n, 50);
  }
  // Creation, Init, the table and the cast failing: the record goes
  // exactly once, no package stays.
  const size_t liveBefore = world_.live.size();
  world_.createStatus = 0x80FF0701u;
  EXPECT_EQ(Create("x", "a=1", &props.array), 0x80FF0701u);
  world_.createStatus = 0;
  world_.initStatus = 0x80FF0702u;
  EXPECT_EQ(Create("x", "a=1", &props.array), 0x80FF0702u);
  world_.initStatus = 0;
  recorder().Fail("ZORDTDTD", "Add", 0, {}, 1);
  EXPECT_EQ(Create("x", "a=1", &props.array), kStatusNoMemory);
  // The cast comes after the table has the package, so this failure has to undo the tracking as
  // well. Its status also reaches ctx()->status.
  world_.castStatus = 0x80FF0703u;
  EXPECT_EQ(Create("x", "a=1", &props.array), 0x80FF0703u);
  EXPECT_EQ(ctx()->status, 0x80FF0703u);
  EXPECT_EQ(world_.live.size(), liveBefore);
}

}  // namespace
}  // namespace zor::testing
