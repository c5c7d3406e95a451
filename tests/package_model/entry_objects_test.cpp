// Entry objects found again by record: the ResultPackage class is
// registered from the statically linked package model, so that the test
// reaches EntryObjectFromRecord directly (holding the package's lock, as
// a method would).
#include <string>
#include <vector>

#include "frame/com_ids.h"
#include "frame/method_wrapper.h"
#include "frame/tracking_table.h"
#include "package/entry_objects.h"
#include "package/records.h"
#include "platform/host/object_broker.h"
#include "src/CDOKrpkgci/component_main.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

class EntryObjectTest : public EntryTest {
 protected:
  StatusCode RegisterPackageClass() override {
    return standin::RegisterClass(host(), &ResultPackageU_MAIN, &packageClass_);
  }

  // EntryObjectFromRecord inside the package's lock.
  StatusCode FromRecord(InstanceHandle* package, int64_t index, EntryRecord* record, InterfaceInstance** out) {
    *out = nullptr;
    StatusCode locked = InstanceLockAcquire(&package->lock);
    void* iface = nullptr;
    StatusCode status = EntryObjectFromRecord(package->component, index, ctx(), record, &iface);
    if (locked == 0) InstanceLockRelease(&package->lock);
    *out = static_cast<InterfaceInstance*>(iface);
    return status;
  }

  // Appends a zero-filled record of the type to the package's own record,
  // as a host-language producer would.
  EntryRecord* AppendRecord(InstanceHandle* package, uint32_t type) {
    HostAllocator* a = ServiceStateOf(service_)->allocator;
    const int64_t size = EntryRecordSize(type);
    auto* entry = static_cast<EntryRecord*>(HostAllocate(a, size, 0x2002));
    entry->head.entryType = type;
    entry->head.flags = 15;
    PackageRecord* record = RecordOf(package);
    entry->head.owner = record;
    EntryRecord** link = &record->firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = entry;
    record->entryCount++;
    return entry;
  }
};

TEST_F(EntryObjectTest, OneObjectPerRecordOfTheClassOfItsType) {
  const struct {
    uint32_t type;
    const ComGuid* classId;
  } cases[] = {{kEntryTextFile, &kFileEntryClassId},          {kEntryBinaryFile, &kFileEntryClassId},
               {kEntryHtml, &kResultPackageHTMLEntryClassId}, {kEntryDataSet, &kLibraryMemberEntryClassId},
               {kEntryMddb, &kLibraryMemberEntryClassId},     {kEntryView, &kLibraryMemberEntryClassId},
               {kEntryCatalog, &kLibraryMemberEntryClassId},  {kEntryReference, &kReferenceEntryClassId},
               {kEntryViewer, &kViewerEntryClassId},          {13, &kViewerEntryClassId},
               {0, &kViewerEntryClassId}};
  InstanceHandle* package = OwnPackage();
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EntryRecord* record = AppendRecord(package, c.type);
    InterfaceInstance* first = nullptr;
    ASSERT_EQ(FromRecord(package, index, record, &first), 0u);
    EXPECT_TRUE(Implements(first, *c.classId));
    // The second fetch finds the same object without asking any object.
    const int recordCalls = standin::EntryClassCountsOf(host()).recordCalls;
    InterfaceInstance* second = nullptr;
    ASSERT_EQ(FromRecord(package, index, record, &second), 0u);
    EXPECT_EQ(second->compRef, first->compRef);
    EXPECT_EQ(standin::EntryClassCountsOf(host()).recordCalls, recordCalls);
    Release(first);
    Release(second);
    ++index;
  }
  EXPECT_EQ(HtmlEntryAddrCalls(host()), 0);
}

TEST_F(EntryObjectTest, TheObjectOfAnAddIsTheOneFoundForItsRecord) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* added = nullptr;
  ASSERT_EQ(AddReference(package, "TEXT", "notes", &added), 0u);
  InterfaceInstance* found = nullptr;
  ASSERT_EQ(FromRecord(package, 0, EntryAt(package, 0), &found), 0u);
  EXPECT_EQ(found->compRef, added->compRef);
  Release(found);

  // Once the object ends (and tells its package), the record gets a new one.
  InstanceHandle* object = added->compRef;
  AtomicCountAdd(&object->refCount, 1);
  object->classObject->ops->destroyInstance(object->classObject, ctx(), object);
  EXPECT_EQ(standin::EntryClassCountsOf(host()).removeCalls, 1);
  EXPECT_EQ(TrackerFind(ServiceStateOf(service_)->table, kTrackReferenceEntry, object), nullptr);
  Release(added);
  ASSERT_EQ(FromRecord(package, 0, EntryAt(package, 0), &found), 0u);
  EXPECT_EQ(standin::EntryClassCountsOf(host()).inits.size(), 2u);
  Release(found);
}

TEST_F(EntryObjectTest, NestedPackageWithoutRecordInMemory) {
  InstanceHandle* package = OwnPackage();
  EntryRecord* entry = AppendRecord(package, kEntryNestedPackage);
  InterfaceInstance* out = nullptr;
  EXPECT_EQ(FromRecord(package, 0, entry, &out), 0x80149843u) << "nothing can load it";
  EXPECT_EQ(out, nullptr);
}

TEST_F(EntryObjectTest, DeferredNestedRecordIsLoadedOnce) {
  std::string path = StorePackage("package-5-1", "id 1:5\nentry 1:1\npackage 11:nested-0001\n");
  StorePackage("package-5-1/nested-0001", "id 1:6\ndescription 5:inner\n");
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  InstanceHandle* package = StoredPackage("ARCHIVE", path, properties);
  DestroyArray(properties);
  EntryRecord* entry = EntryAt(package, 0);
  ASSERT_NE(entry, nullptr);
  auto* n = EntryAs<NestedPackageEntry>(entry);
  EXPECT_EQ(n->package, nullptr);

  InterfaceInstance* first = nullptr;
  ASSERT_EQ(FromRecord(package, 0, entry, &first), 0u);
  EXPECT_TRUE(Implements(first, kResultPackageClassId));
  ASSERT_NE(n->package, nullptr) << "loaded into the entry";
  EXPECT_EQ(std::string(n->package->description, n->package->descriptionLength), "inner");
  PackageRecord* nested = nullptr;
  EXPECT_EQ(Call(first->compRef, rp::kPackageAddr, &nested), 0u);
  EXPECT_EQ(nested, n->package);
  TransportEntry* transport = nullptr;
  EXPECT_EQ(Call(first->compRef, rp::kTransportAddr, &transport), 0u);
  EXPECT_NE(transport, nullptr) << "the parent's transport";

  InterfaceInstance* second = nullptr;
  ASSERT_EQ(FromRecord(package, 0, entry, &second), 0u);
  EXPECT_EQ(second->compRef, first->compRef);
  EXPECT_EQ(RetrieveCalls("LoadNestedPackage").size(), 1u);

  // Copied into a package of its own: a deep copy of the loaded record.
  InstanceHandle* own = OwnPackage();
  InterfaceInstance* copy = nullptr;
  ASSERT_EQ(AddCopy(own, first, nullptr, &copy), 0u);
  auto* c = EntryAs<NestedPackageEntry>(EntryAt(own, 0));
  ASSERT_NE(c->package, nullptr);
  EXPECT_NE(c->package, n->package);
  EXPECT_EQ(std::string(c->package->description, c->package->descriptionLength), "inner");
  EXPECT_EQ(RetrieveCalls("LoadNestedPackage").size(), 1u);
  Release(copy);
  Release(first);
  Release(second);
  // The loaded record goes back with the package's record (FreePackage),
  // never on its own: the allocator check at the end shows it.
}


// The package's map of entry objects finds every link by its object and by
// its record and kind, through growth and through removals in any order
// (each removal moves the last link into the freed place and closes the
// gap in both indexes), and forgets exactly the removed ones. Records and
// objects are only compared, never read: addresses in an array stand for
// them. Every record carries two links of different kinds.
TEST_F(EntryObjectTest, TheMapFindsEveryLinkThroughRemovals) {
  HostAllocator* a = ServiceStateOf(service_)->allocator;
  constexpr int kLinks = 1200;
  static char records[kLinks / 2];
  static char objects[kLinks];
  auto record = [](int i) { return reinterpret_cast<EntryRecord*>(&records[i / 2]); };
  auto object = [](int i) { return reinterpret_cast<InstanceHandle*>(&objects[i]); };
  auto kind = [](int i) { return static_cast<uint32_t>(kTrackFileEntry + i % 2); };
  struct Order {
    const char* name;
    int (*at)(int step);  // the link removed at this step
    int steps;
  };
  const Order orders[] = {
      {"as added", [](int s) { return s; }, kLinks},
      {"last first", [](int s) { return kLinks - 1 - s; }, kLinks},
      {"every other, then the rest", [](int s) { return s < kLinks / 2 ? 2 * s : 2 * (s - kLinks / 2) + 1; }, kLinks},
      {"scattered half", [](int s) { return (s * 7919) % kLinks; }, kLinks / 2},
  };
  for (const Order& order : orders) {
    SCOPED_TRACE(order.name);
    EntryObjectMap map{};
    for (int i = 0; i < kLinks; ++i) ASSERT_TRUE(EntryObjectMapAdd(a, &map, record(i), object(i), kind(i)));
    std::vector<bool> gone(kLinks, false);
    for (int s = 0; s < order.steps; ++s) {
      const int removed = order.at(s);
      EntryObjectMapRemove(&map, object(removed));
      gone[static_cast<size_t>(removed)] = true;
      // Checked in full now and then, and at the end.
      if (s % 97 != 0 && s != order.steps - 1) continue;
      for (int i = 0; i < kLinks; ++i) {
        EntryObjectLink* byObject = EntryObjectMapFindObject(&map, object(i));
        EntryObjectLink* byRecord = EntryObjectMapFindRecord(&map, record(i), kind(i));
        if (gone[static_cast<size_t>(i)]) {
          ASSERT_EQ(byObject, nullptr) << "link " << i << " after step " << s;
          ASSERT_EQ(byRecord, nullptr) << "link " << i << " after step " << s;
        } else {
          ASSERT_NE(byObject, nullptr) << "link " << i << " after step " << s;
          ASSERT_EQ(byObject, byRecord) << "link " << i << " after step " << s;
          ASSERT_EQ(byObject->record, record(i));
          ASSERT_EQ(byObject->kind, kind(i));
        }
      }
    }
    EXPECT_EQ(map.count, kLinks - order.steps);
    // A removed object and a kind the record has no link of are not found.
    EXPECT_EQ(EntryObjectMapFindRecord(&map, record(kLinks - 1), kTrackViewerEntry), nullptr);
    EntryObjectMapRemove(&map, object(order.at(0)));
    EXPECT_EQ(map.count, kLinks - order.steps);
    EntryObjectMapFree(a, &map);
  }
}

}  // namespace
}  // namespace zor::testing
