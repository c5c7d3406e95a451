// Package state, attributes, the lazy load and publishing of pubobj's
// ResultPackage, with packages made by the package-service double.
#include <bit>
#include <cstring>

#include "frame/class_frame.h"
#include "platform/host/named_objects.h"
#include "tests/package_model/package_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

// The status a stored package's first use returns when its transport keyword is empty, as in the
// failed-load cases.
constexpr StatusCode kStatusEmptyKeyword = 0x8014998Au;

TEST_F(PackageTest, NewPackageAnswersFromItsRecord) {
  // The record says 4 entries but links none: EntryCount reports the record's count, not the list.
  InstanceHandle* p = NewPackage(NewRecord("Quarterly figures", 0.0, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Text(p, rp::kDescriptionGet), "Quarterly figures");
  EXPECT_EQ(Text(p, rp::kAbstractGet), "") << "an absent text is an empty string";
  int32_t count = -1;
  EXPECT_EQ(Call(p, rp::kEntryCountGet, &count), 0u);
  EXPECT_EQ(count, 4);
  // Outputs are preset to values the call must overwrite, so a call that wrote nothing would show.
  uint8_t flag = 9;
  EXPECT_EQ(Call(p, rp::kBrowseOnlyGet, &flag), 0u);
  EXPECT_EQ(flag, 0);
  double expiration = 0;
  EXPECT_EQ(Call(p, rp::kExpirationDateTimeGet, &expiration), 0u);
  // A stored expiration of zero is reported as this fixed value, checked both bit for bit and as a
  // double.
  EXPECT_EQ(std::bit_cast<uint64_t>(expiration), 0x424D8960CAFF8000ull);
  EXPECT_EQ(expiration, 253717747199.0);
  ValueArray* properties = nullptr;
  EXPECT_EQ(Call(p, rp::kGetProperties, &properties), 0u);
  ASSERT_NE(properties, nullptr);
  EXPECT_EQ(properties->rows, 0u);
  EXPECT_EQ(properties->columns, 0u);
  DestroyArray(properties);
  uint8_t exists = 0;
  EXPECT_EQ(Call(p, rp::kPackageExistsGet, &exists), 0u);
  EXPECT_EQ(exists, 1);
  // Preset non-null to show the call writes null: a package made from a record has no transport
  // and no current entry.
  TransportEntry* transport = reinterpret_cast<TransportEntry*>(1);
  EXPECT_EQ(Call(p, rp::kTransportAddr, &transport), 0u);
  EXPECT_EQ(transport, nullptr);
  EntryRecord* entry = reinterpret_cast<EntryRecord*>(1);
  EXPECT_EQ(Call(p, rp::kEntryAddr, &entry), 0u);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(ServiceDouble().lookups, 0) << "a package with its record never looks its transport up";
}

TEST_F(PackageTest, ExpirationOtherThanZeroIsReportedAsStored) {
  // Only zero is replaced: negative and large stored values come back unchanged.
  for (double stored : {-1.5, 1.0e9}) {
    InstanceHandle* p = NewPackage(NewRecord("x", stored));
    double value = 0;
    EXPECT_EQ(Call(p, rp::kExpirationDateTimeGet, &value), 0u);
    EXPECT_EQ(value, stored);
  }
}

// Each new package takes the service's counter as its id and advances it: ids 1 and 2, leaving the
// counter at 3.
TEST_F(PackageTest, CreatedPackagesTakeTheServiceCounter) {
  PackageRecord* first = NewRecord("a");
  PackageRecord* second = NewRecord("b");
  NewPackage(first);
  NewPackage(second);
  EXPECT_EQ(first->packageId, 1u);
  EXPECT_EQ(second->packageId, 2u);
  EXPECT_EQ(ServiceStateOf(service_)->counter, 3);
}

TEST_F(PackageTest, StoredPackageLoadsOnceOnFirstUse) {
  std::string path = StorePackage("package-7-1", "id 1:7\ndescription 6:Stored\n");
  // The keyword is given in lower case and reported back as given.
  InstanceHandle* p = StoredPackage("archive", path);
  EXPECT_TRUE(RetrieveCalls("RetrievePackage").empty()) << "Init loads nothing";
  // Two Description reads and a BrowseOnly read cause only one Open, one RetrievePackage and one
  // transport lookup.
  EXPECT_EQ(Text(p, rp::kDescriptionGet), "Stored");
  EXPECT_EQ(Text(p, rp::kDescriptionGet), "Stored");
  uint8_t browse = 0;
  EXPECT_EQ(Call(p, rp::kBrowseOnlyGet, &browse), 0u);
  EXPECT_EQ(browse, 1);
  EXPECT_EQ(RetrieveCalls("Open").size(), 1u);
  EXPECT_EQ(RetrieveCalls("RetrievePackage").size(), 1u);
  EXPECT_EQ(ServiceDouble().lookups, 1);
  EXPECT_EQ(RecordOf(p)->packageId, 7u) << "a loaded id stays";
  EXPECT_EQ(Text(p, rp::kTransportGet), "archive");
  EXPECT_EQ(Text(p, rp::kTransportInformationGet), path);
  AtomicCountAdd(&p->refCount, 1);  // a client's reference, given back by the end below
  Destroy(p);
  EXPECT_EQ(RetrieveCalls("FreePackage").size(), 1u) << "the record goes back to its transport";
}

TEST_F(PackageTest, LoadedIdZeroTakesTheCounterAndMovesItOn) {
  // With no id line, the loaded record takes the counter's value, 5, and the next package gets 6.
  std::string path = StorePackage("package-0-1", "description 1:z\n");
  ServiceStateOf(service_)->counter = 5;
  InstanceHandle* stored = StoredPackage("ARCHIVE", path);
  EXPECT_EQ(RecordOf(stored)->packageId, 5u);
  PackageRecord* made = NewRecord("next");
  NewPackage(made);
  EXPECT_NE(made->packageId, 5u);
  EXPECT_EQ(made->packageId, 6u);
}

TEST_F(PackageTest, FailedLoadsLeaveNoRecordAndARetryLoads) {
  struct Case {
    const char* name;
    const char* keyword;
    const char* failSlot;  // ZORRETAR slot made to fail, or null
    StatusCode expected;
  };
  const StatusCode kModuleStatus = 0x80FF0777u;
  const Case cases[] = {
      {"empty keyword", "", nullptr, kStatusEmptyKeyword},
      {"unknown keyword", "NOSUCH", nullptr, kStatusUnknownTransport},
      {"property refused", "ARCHIVE", "SetProperty", kModuleStatus},
      {"open fails", "ARCHIVE", "Open", kModuleStatus},
      {"retrieve fails", "ARCHIVE", "RetrievePackage", kModuleStatus},
  };
  std::string path = StorePackage("package-3-1", "id 1:3\ndescription 2:ok\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh package per case with one property, so the ARCHIVE cases reach SetProperty.
    ValueArray* properties = Strings({{"A ", "1 "}});
    InstanceHandle* p = StoredPackage(c.keyword, path, properties);
    DestroyArray(properties);
    // Armed after the package is made, since creation loads nothing. The retry below succeeds, so
    // only the first load fails.
    if (c.failSlot != nullptr) standin::ModuleRecorder::Get().Fail("ZORRETAR", c.failSlot, kModuleStatus, {}, 1);
    StatusCode status = 0;
    // The failed load returns its status through the first getter and leaves no record.
    EXPECT_EQ(Text(p, rp::kDescriptionGet, &status), "<none>");
    EXPECT_EQ(status, c.expected);
    uint8_t exists = 7;
    EXPECT_EQ(Call(p, rp::kPackageExistsGet, &exists), 0u);
    // Module failures load on the next use; the keyword failures keep PackageExists false.
    if (c.failSlot != nullptr) {
      EXPECT_EQ(exists, 1) << "the retry loads";
      EXPECT_EQ(Text(p, rp::kDescriptionGet), "ok");
    } else {
      EXPECT_EQ(exists, 0);
    }
  }
}

// In every session a stored package's properties are offered to its
// retrieve module without the session's trailing blanks (0x40 in CP037 and
// CP1047), as a client's fixed-width texts end, until the module refuses
// one as not its own.
using SessionPackageTest = InEachSession<PackageTest>;

TEST_P(SessionPackageTest, PropertiesAreOfferedTrimmedUntilOneIsNotTheModules) {
  std::string path = StorePackage("package-4-1", "id 1:4\n");
  const std::vector<std::vector<std::string>> given = {{Session("FIRST  "), Session("one value   ")},
                                                       {Session("SECOND"), Session("two")},
                                                       {Session("THIRD"), Session("three")}};
  ValueArray* properties = Strings(given);
  InstanceHandle* p = StoredPackage("ARCHIVE", Session(path), properties);
  DestroyArray(properties);
  // SetProperty refuses SECOND as not this module's option, after FIRST has been offered.
  standin::ModuleRecorder::Get().Fail("ZORRETAR", "SetProperty", kStatusNotThisModulesOption, Session("SECOND"));
  uint8_t exists = 0;
  // The load still succeeds after the refusal.
  EXPECT_EQ(Call(p, rp::kPackageExistsGet, &exists), 0u);
  EXPECT_EQ(exists, 1);
  // The refused offer is answered without being carried out; nothing is
  // offered after it.
  auto offered = RetrieveCalls("SetProperty");
  ASSERT_EQ(offered.size(), 1u);
  ASSERT_GE(offered[0].texts.size(), 2u);
  EXPECT_EQ(offered[0].texts[0], Session("FIRST"));
  EXPECT_EQ(offered[0].texts[1], Session("one value"));
  // The package keeps its properties as given.
  ValueArray* copy = nullptr;
  ASSERT_EQ(Call(p, rp::kGetProperties, &copy), 0u);
  // GetProperties returns the rows as given, trailing blanks included.
  EXPECT_EQ(standin::ValueArrayRows(copy), given);
  DestroyArray(copy);
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionPackageTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

TEST_F(PackageTest, NameValuePairsTwiceGiveTheSameRows) {
  PackageRecord* record = NewRecord("nv");
  const char text[] = "colour=red size=(1 2)";
  // sizeof counts the terminator, so one is taken off; the record's text carries none.
  const auto length = static_cast<int32_t>(sizeof text - 1);
  record->nameValue = static_cast<char*>(HostAllocate(ServiceStateOf(service_)->allocator, length, 0x2000));
  std::memcpy(record->nameValue, text, length);
  record->nameValueLength = length;
  InstanceHandle* p = NewPackage(record);
  ValueArray* first = nullptr;
  ValueArray* second = nullptr;
  ASSERT_EQ(Call(p, rp::kGetNameValuePairs, &first), 0u);
  ASSERT_NE(record->nameValueList, nullptr) << "the first call keeps the parsed list";
  ASSERT_EQ(Call(p, rp::kGetNameValuePairs, &second), 0u);
  // The second call reads the kept list and must give the same rows.
  EXPECT_EQ(standin::ValueArrayRows(first), standin::ValueArrayRows(second));
  EXPECT_EQ(standin::ValueArrayRows(first).size(), 3u);
  DestroyArray(first);
  DestroyArray(second);
}

TEST_F(PackageTest, ListParsedFromALoadedRecordGoesWithThePackage) {
  std::string path = StorePackage("package-6-1", "id 1:6\nnameValue 5:a=b c\n");
  InstanceHandle* p = StoredPackage("ARCHIVE", path);
  ValueArray* pairs = nullptr;
  ASSERT_EQ(Call(p, rp::kGetNameValuePairs, &pairs), 0u);
  // Names come back upper-cased, and a name with no value gets an empty one: "a=b c" gives A=b and
  // C with nothing.
  EXPECT_EQ(standin::ValueArrayRows(pairs), (std::vector<std::vector<std::string>>{{"A", "b"}, {"C", ""}}));
  DestroyArray(pairs);
  ASSERT_NE(RecordOf(p)->nameValueList, nullptr);
  // The package ends with the service; the allocator check at the end of
  // the test shows the list was freed where it was made.
}

TEST_F(PackageTest, PublishHandsTheServiceTheRecordAndReturnsItsStatus) {
  PackageRecord* record = NewRecord("to publish");
  InstanceHandle* p = NewPackage(record);
  ValueArray* properties = Strings({{"ARCHIVE_PATH", "/tmp/x"}});
  ValueArray* destinations = Strings({{"one"}, {"two"}});
  // Publish returns whatever status SendIt is set to, non-zero ones included.
  for (StatusCode status : {0u, 0xC003C846u, 0x8014986Eu}) {
    ServiceDouble().sendItStatus = status;
    EXPECT_EQ(Call(p, rp::kPublish, "ARCHIVE", properties, destinations), status);
  }
  ServiceDouble().sendItStatus = 0;
  ASSERT_EQ(ServiceDouble().sendIts.size(), 3u);
  // The first call shows that the record itself was handed over, with transport, properties and
  // destinations, and no object asked for.
  const SendItCall& call = ServiceDouble().sendIts[0];
  EXPECT_EQ(call.record, record);
  EXPECT_EQ(call.transport, "ARCHIVE");
  EXPECT_EQ(call.properties, (std::vector<std::vector<std::string>>{{"ARCHIVE_PATH", "/tmp/x"}}));
  EXPECT_EQ(call.destinations, (std::vector<std::string>{"one", "two"}));
  EXPECT_FALSE(call.wantsObject);
  // A properties row of three columns, rather than name and value, fails the call.
  ValueArray* three = Strings({{"a", "b", "c"}});
  void* retval = nullptr;
  EXPECT_EQ(Call(p, rp::kPublishReturningPackage, "ARCHIVE", three, destinations, &retval), 0x80149839u);
  DestroyArray(three);
  DestroyArray(properties);
  DestroyArray(destinations);
}

TEST_F(PackageTest, PublishReturningPackageHandsBackTheBrowsedPackage) {
  std::string path = StorePackage("package-9-1", "id 1:9\ndescription 7:Browsed\n");
  // browsePath makes the double hand back a package stored at that path when an object is wanted.
  ServiceDouble().browsePath = path;
  InstanceHandle* p = NewPackage(NewRecord("origin"));
  InstanceHandle* returned = nullptr;
  EXPECT_EQ(Call(p, rp::kPublishReturningPackage, "ARCHIVE", static_cast<ValueArray*>(nullptr),
                 static_cast<ValueArray*>(nullptr), reinterpret_cast<void**>(&returned)),
            0u);
  ASSERT_NE(returned, nullptr);
  ASSERT_TRUE(ServiceDouble().sendIts.back().wantsObject);
  // The returned package reads its description from the browsed store.
  EXPECT_EQ(Text(returned, rp::kDescriptionGet), "Browsed");
  Destroy(returned);
}

TEST_F(PackageTest, StoredPackagePublishesAfterLoading) {
  // Publishing needs the record, so the stored package loads first; the record sent carries id 8
  // from its manifest.
  std::string path = StorePackage("package-8-1", "id 1:8\n");
  InstanceHandle* p = StoredPackage("ARCHIVE", path);
  EXPECT_EQ(Call(p, rp::kPublish, "QUEUE", static_cast<ValueArray*>(nullptr), static_cast<ValueArray*>(nullptr)), 0u);
  ASSERT_EQ(ServiceDouble().sendIts.size(), 1u);
  ASSERT_NE(ServiceDouble().sendIts[0].record, nullptr);
  EXPECT_EQ(ServiceDouble().sendIts[0].record->packageId, 8u);
}

TEST_F(PackageTest, NestedPackagesFindTheServiceWithoutLoadingAParent) {
  std::string missing = (archive_ / "not-there").string();
  // The top package's path does not exist, so loading it would fail. A successful publish
  // therefore shows no parent was loaded.
  InstanceHandle* top = StoredPackage("ARCHIVE", missing);
  PackageRecord* middleRecord = NewRecord("middle");
  PackageRecord* innerRecord = NewRecord("inner");
  InstanceHandle* middle = NestedPackage(top, middleRecord);
  InstanceHandle* inner = NestedPackage(middle, innerRecord);
  EXPECT_EQ(Call(inner, rp::kPublish, "QUEUE", static_cast<ValueArray*>(nullptr), static_cast<ValueArray*>(nullptr)),
            0u);
  ASSERT_EQ(ServiceDouble().sendIts.size(), 1u);
  EXPECT_EQ(ServiceDouble().sendIts[0].record, innerRecord) << "a nested package sends its own record";
  EXPECT_EQ(ServiceDouble().lookups, 0) << "no parent was loaded on the way up";
  EXPECT_TRUE(RetrieveCalls("Open").empty());
  // A nested package's record is its parent's: the test frees it.
  Destroy(inner);
  Destroy(middle);
  // NestedPackage leaves records with the test; each is freed with the sizes it was allocated
  // with.
  HostAllocator* a = ServiceStateOf(service_)->allocator;
  for (PackageRecord* r : {middleRecord, innerRecord}) {
    HostFree(a, r->description, r->descriptionLength);
    HostFree(a, r, sizeof(PackageRecord));
  }
}

TEST_F(PackageTest, ContainerIsTheServiceOrTheParentPackage) {
  InstanceHandle* top = NewPackage(NewRecord("top"));
  PackageRecord* nestedRecord = NewRecord("nested");
  InstanceHandle* nested = NestedPackage(top, nestedRecord);
  struct Case {
    InstanceHandle* package;
    InstanceHandle* container;
    const ComGuid* iid;
  };
  // A top-level package's container is the service, seen through its first interface. A nested
  // package's container is its parent.
  for (const Case& c : {Case{top, service_, &kResultPackageServiceInterfaceId},
                        Case{nested, top, &kResultPackageInterface1Id}}) {
    InterfaceInstance* container = nullptr;
    ASSERT_EQ(Call(c.package, rp::kContainerGet, reinterpret_cast<void**>(&container)), 0u);
    ASSERT_NE(container, nullptr);
    EXPECT_EQ(container->tag, kInterfaceInstanceTag);
    EXPECT_EQ(container->compRef, c.container);
    EXPECT_EQ(container->ops, c.container->classObject->interfaces[0].vtable);
    EXPECT_TRUE(GuidEqual(*c.container->classObject->interfaces[0].iid, *c.iid));
    // Each container reference is the test's to release.
    InterfaceInstanceReleaseCall(container, ctx());
  }
  Destroy(nested);
  HostAllocator* a = ServiceStateOf(service_)->allocator;
  HostFree(a, nestedRecord->description, nestedRecord->descriptionLength);
  HostFree(a, nestedRecord, sizeof(PackageRecord));
}

TEST_F(PackageTest, AnOwnRecordGoesWithItsEntriesTextsAndLists) {
  HostAllocator* a = ServiceStateOf(service_)->allocator;
  PackageRecord* record = NewRecord("entries");
  auto* entry = static_cast<ReferenceEntry*>(HostAllocate(a, sizeof(ReferenceEntry), 0x2002));
  entry->head.entryType = kEntryReference;
  // Three bytes, with no terminator.
  entry->reference = static_cast<char*>(HostAllocate(a, 3, 0x2000));
  std::memcpy(entry->reference, "url", 3);
  entry->referenceLength = 3;
  record->firstEntry = reinterpret_cast<EntryRecord*>(entry);
  record->entryCount = 1;
  // generatedName and channel get texts too, so releasing the package's own record must free them
  // along with the entry.
  for (auto [text, length] : {std::pair{&record->generatedName, &record->generatedNameLength},
                              std::pair{&record->channel, &record->channelLength}}) {
    *text = static_cast<char*>(HostAllocate(a, 4, 0x2000));
    std::memcpy(*text, "name", 4);
    *length = 4;
  }
  InstanceHandle* p = NewPackage(record);
  int32_t count = 0;
  EXPECT_EQ(Call(p, rp::kEntryCountGet, &count), 0u);
  EXPECT_EQ(count, 1);
  // Released with the service at the end; the allocator must be clean.
}

TEST_F(PackageTest, ReleasingATopLevelPackageRemovesItFromTheService) {
  // A package the client still holds leaves the service's table when it ends.
  InitRecord init{};
  init.record = NewRecord("held");
  InstanceHandle* held = nullptr;
  ASSERT_EQ(ServiceCreatePackage(service_, ctx(), &init, &held), 0u);
  // Two live instances: the service and this package.
  EXPECT_EQ(standin::LiveInstances(host()), 2);
  // Ending a top-level package calls the service's remove once and leaves only the service alive.
  Destroy(held);
  EXPECT_EQ(ServiceDouble().removes, 1);
  EXPECT_EQ(standin::LiveInstances(host()), 1);

  // The service's RemoveEntry drops the table's reference only for a
  // package it tracks.
  InitRecord again{};
  again.record = NewRecord("again");
  ASSERT_EQ(ServiceCreatePackage(service_, ctx(), &again, &held), 0u);
  // No DropCreation here, so held keeps its creation reference and dropping the table's reference
  // does not end it.
  const int32_t count = held->refCount;
  EXPECT_EQ(ServiceRemove(held), 0u);
  EXPECT_EQ(held->refCount, count - 1);
  // The first remove untracked the package, so this second one leaves its count alone.
  EXPECT_EQ(ServiceRemove(held), 0u);
  EXPECT_EQ(held->refCount, count - 1) << "an untracked object is not touched";
  Destroy(held);
  EXPECT_EQ(standin::LiveInstances(host()), 1);
}

}  // namespace
}  // namespace zor::testing
