// The instance record: Init, EntryAddr, ResultPackageGet and the end of an
// object with its package.
#include <cstring>

#include "frame/class_frame.h"
#include "platform/host/loggers.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

HtmlEntryInstance* InstanceOf(InstanceHandle* entry) { return HtmlEntryOf(entry->component); }

bool Logged(standin::StandInHost& host, const std::string& text) {
  for (const auto& line : host.LoggedLines())
    if (line.text.find(text) != std::string::npos) return true;
  return false;
}

TEST_F(HtmlEntryTest, InitKeepsTheEncodingAndTakesOnePackageReference) {
  struct Case {
    const char* given;
    const char* kept;
  };
  // Both a null and an empty encoding are kept as an empty string, and a given name is kept as is.
  const Case cases[] = {{nullptr, ""}, {"", ""}, {"EBCDIC_RS25", "EBCDIC_RS25"}};
  InstanceHandle* package = Package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    const int32_t before = package->refCount;
    InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package), c.given);
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(InstanceOf(entry)->encoding, c.kept);
    // Each live entry adds exactly one package reference over the count read just before it was
    // made.
    EXPECT_EQ(package->refCount, before + 1);
    Drop(entry);
  }
}

TEST_F(HtmlEntryTest, InitKeepsTheLowWordOfTheIndexAndAnyNonzeroReadOnlyWord) {
  InstanceHandle* package = Package();
  // The index (1 << 32) | 7 keeps only its low word, 7. The read-only word 1 << 40 has a zero low
  // word yet still marks the entry read-only, so AddCompanions is refused.
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package), nullptr, (int64_t{1} << 32) | 7, nullptr,
                                   uint64_t{1} << 40);
  ASSERT_NE(entry, nullptr);
  int32_t index = -1;
  EXPECT_EQ(Call(entry, he::kIndexGet, &index), 0u);
  EXPECT_EQ(index, 7);
  ValueArray* type = Integers({0});
  ValueArray* name = Strings({{"a"}});
  EXPECT_EQ(Call(entry, he::kAddCompanions, type, name, static_cast<ValueArray*>(nullptr)), kStatusEntryReadOnly);
  // The string array is freed with DestroyArray. The int32 array made by kqArrayCreate is
  // destroyed under kFlagInValueService, as Column does.
  DestroyArray(name);
  ctx()->flags |= kFlagInValueService;
  kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, type);
  ctx()->flags &= ~kFlagInValueService;
  Drop(entry);
}

TEST_F(HtmlEntryTest, RefusedEncodingCopyFailsWithNoMemoryAndLeavesNothing) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  auto* allocator = standin::CountingAllocator::From(ctx()->memory->allocator);
  const size_t blocks = allocator->liveBlocks();
  const int32_t before = package->refCount;
  // "EBCDIC_RS25" is 11 characters plus a terminator, so only the 12-byte encoding copy is
  // refused.
  allocator->SetFailure([](int64_t size, uint32_t flags) { return size == 12 && flags == 0x2000; });
  StatusCode init = 0;
  EXPECT_EQ(NewEntry(package, record, "EBCDIC_RS25", 0, nullptr, 0, &init), nullptr);
  allocator->SetFailure(nullptr);
  EXPECT_EQ(init, kStatusNoMemory);
  EXPECT_EQ(package->refCount, before);
  // The failed Init leaves no extra live block and no extra package reference, because NewEntry's
  // failure path destroys the object.
  EXPECT_EQ(allocator->liveBlocks(), blocks);
}

TEST_F(HtmlEntryTest, ObjectEndedBeforeInitCallsNoPackage) {
  standin::SetRootLoggerLevel(host(), 1);
  InstanceHandle* package = Package();
  const int32_t before = package->refCount;
  InstanceHandle* entry = nullptr;
  ASSERT_EQ(kqObjectCreate(ctx(), &kResultPackageHTMLEntryClassId, &entry), 0u);
  // Destroying an object that never ran Init writes the destructor's line but never reaches the
  // package's RemoveEntry, and the package count is unchanged.
  entry->classObject->ops->destroyInstance(entry->classObject, ctx(), entry);
  EXPECT_EQ(package->refCount, before);
  EXPECT_TRUE(Logged(host(), "ResultPackageHTMLEntry {compRef"));
  EXPECT_FALSE(Logged(host(), "ResultPackage::RemoveEntry()"));
}

TEST_F(HtmlEntryTest, EntryAddrGivesTheRecordAlsoWhenReadOnly) {
  InstanceHandle* package = Package();
  for (uint64_t readOnly : {uint64_t{0}, uint64_t{1}}) {
    HtmlEntry* record = NewHtmlRecord(package);
    InstanceHandle* entry = NewEntry(package, record, nullptr, 0, nullptr, readOnly);
    EntryRecord* first = nullptr;
    EntryRecord* second = nullptr;
    // Both calls, read-only or not, answer the same record pointer that was passed to Init.
    EXPECT_EQ(Call(entry, he::kEntryAddr, &first), 0u);
    EXPECT_EQ(Call(entry, he::kEntryAddr, &second), 0u);
    EXPECT_EQ(first, reinterpret_cast<EntryRecord*>(record));
    EXPECT_EQ(second, first);
    Drop(entry);
  }
}

TEST_F(HtmlEntryTest, ResultPackageGivesThePackageThatReadsBackItsDescription) {
  InstanceHandle* package = Package();
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package));
  void* object = nullptr;
  ASSERT_EQ(Call(entry, he::kResultPackageGet, &object), 0u);
  auto* iface = static_cast<InterfaceInstance*>(object);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->compRef, package);
  // The description reads back as "package", the name Package() gave its record. The interface is
  // released before the entry is dropped.
  EXPECT_EQ(Text(iface->compRef, rp::kDescriptionGet), "package");
  InterfaceInstanceReleaseCall(iface, ctx());
  Drop(entry);
}

TEST_F(HtmlEntryTest, ObjectEndedWhileTrackedLeavesThePackageTable) {
  InstanceHandle* package = Package();
  const int32_t before = package->refCount;
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package));
  ASSERT_TRUE(Tracked(package, entry));
  // Destroying a tracked object directly removes it from the package's table and returns its
  // package reference.
  entry->classObject->ops->destroyInstance(entry->classObject, ctx(), entry);
  EXPECT_FALSE(Tracked(package, entry));
  EXPECT_EQ(package->refCount, before);
}

TEST_F(HtmlEntryTest, ObjectsStillTrackedEndWithTheirPackage) {
  standin::SetRootLoggerLevel(host(), 1);
  InstanceHandle* package = Package();
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package), "UTF-8");
  Drop(entry);
  // The package ends as a client holding a reference ends it.
  AtomicCountAdd(&package->refCount, 1);
  Destroy(package);
  EXPECT_TRUE(Logged(host(), "DOK RETURN ResultPackageHTMLEntry 0={compRef"));
}

}  // namespace
}  // namespace zor::testing
