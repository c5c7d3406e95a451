// Entry objects found again by record: the ResultPackage class is
// registered from the statically linked package model, so that the test
// reaches EntryObjectFromRecord directly (holding the package's lock, as
// a method would).
#include <string>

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

}  // namespace
}  // namespace zor::testing
