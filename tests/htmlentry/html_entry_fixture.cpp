#include "tests/htmlentry/html_entry_fixture.h"

#include <cstring>
#include <fstream>
#include <random>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/tracking_table.h"
#include "package/package_state.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "src/CDOKrehci/component_main.h"

namespace zor::testing {

// PackageTest::SetUp runs first because it provides host() and archive_. The metadata gives the
// class he::kMethodCount methods and each interface's own method count before the class is
// registered.
void HtmlEntryTest::SetUp() {
  PackageTest::SetUp();
  standin::MetadataBuilderOf(host()).AddClass(kResultPackageHTMLEntryClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR",
                                              he::kMethodCount,
                                              {he::kInterfaces[0].methodCount, he::kInterfaces[1].methodCount});
  // Registration must answer 0; entryClass_ receives the registered class object.
  ASSERT_EQ(standin::RegisterClass(host(), &ResultPackageHTMLEntryU_MAIN, &entryClass_), 0u);
  files_ = archive_ / "files";
  std::filesystem::create_directories(files_);
}

void HtmlEntryTest::TearDown() { PackageTest::TearDown(); }

HostAllocator* HtmlEntryTest::PackageAllocator() { return ServiceStateOf(service_)->allocator; }

InstanceHandle* HtmlEntryTest::Package() { return NewPackage(NewRecord("package")); }

// An empty value leaves text null with length 0. Otherwise the bytes are copied without a
// terminator, so "abc" gives a 3-byte block and length 3.
void HtmlEntryTest::Set(char*& text, int32_t& length, const std::string& value) {
  text = nullptr;
  length = static_cast<int32_t>(value.size());
  if (value.empty()) return;
  text = static_cast<char*>(HostAllocate(PackageAllocator(), length, 0x2000));
  std::memcpy(text, value.data(), value.size());
}

HtmlEntry* HtmlEntryTest::NewHtmlRecord(InstanceHandle* package, const std::string& description) {
  auto* record = static_cast<HtmlEntry*>(HostAllocate(PackageAllocator(), sizeof(HtmlEntry), 0x2002));
  record->head.entryType = kEntryHtml;
  record->head.flags = kEntryFlagsMade;
  Set(record->head.description, record->head.descriptionLength, description);
  PackageRecord* owner = RecordOf(package);
  // Walks to the last link so the new record is appended after any existing entries and their
  // order is kept; entryCount is raised to match.
  EntryRecord** link = &owner->firstEntry;
  while (*link != nullptr) link = &(*link)->head.next;
  *link = reinterpret_cast<EntryRecord*>(record);
  record->head.owner = owner;
  owner->entryCount += 1;
  return record;
}

HtmlFileRef* HtmlEntryTest::NewBodyItem(HtmlEntry* record, const std::string& name, uint32_t kind,
                                        const std::string& url) {
  HostAllocator* a = PackageAllocator();
  // The pointer array grows by one slot per call. With bodyCount 2, a 24-byte block is made, the
  // old 16 bytes are copied, and the old block is freed with the 16-byte size it was allocated
  // with.
  auto** items = static_cast<HtmlFileRef**>(HostAllocate(a, int64_t{record->bodyCount + 1} * 8, 0x2002));
  if (record->bodyCount > 0) std::memcpy(items, record->bodyItems, static_cast<size_t>(record->bodyCount) * 8);
  if (record->bodyItems != nullptr) HostFree(a, record->bodyItems, int64_t{record->bodyCount} * 8);
  auto* item = static_cast<HtmlFileRef*>(HostAllocate(a, sizeof(HtmlFileRef), 0x2002));
  Set(item->name, item->nameLength, name);
  Set(item->url, item->urlLength, url);
  item->nameKind = kind;
  items[record->bodyCount] = item;
  record->bodyItems = items;
  record->bodyCount += 1;
  return item;
}

HtmlFileItem* HtmlEntryTest::NewCompanion(HtmlEntry* record, const std::string& name, uint32_t kind,
                                          const std::string& url) {
  // This follows the same growth pattern as NewBodyItem, but name, url and kind live in the item's
  // embedded file record.
  HostAllocator* a = PackageAllocator();
  auto** items = static_cast<HtmlFileItem**>(HostAllocate(a, int64_t{record->companionCount + 1} * 8, 0x2002));
  if (record->companionCount > 0)
    std::memcpy(items, record->companions, static_cast<size_t>(record->companionCount) * 8);
  if (record->companions != nullptr) HostFree(a, record->companions, int64_t{record->companionCount} * 8);
  auto* item = static_cast<HtmlFileItem*>(HostAllocate(a, sizeof(HtmlFileItem), 0x2002));
  Set(item->file.name, item->file.nameLength, name);
  Set(item->file.url, item->file.urlLength, url);
  item->file.nameKind = kind;
  items[record->companionCount] = item;
  record->companions = items;
  record->companionCount += 1;
  return item;
}

InstanceHandle* HtmlEntryTest::NewEntry(InstanceHandle* package, HtmlEntry* record, const char* encoding,
                                        int64_t index, TransportEntry* source, uint64_t readOnly, StatusCode* init) {
  InstanceHandle* entry = nullptr;
  StatusCode status = kqObjectCreate(ctx(), &kResultPackageHTMLEntryClassId, &entry);
  EXPECT_EQ(status, 0u);
  if (status != 0) return nullptr;
  // A temporary package reference is held across Init; it is given back on both the failure and
  // the success path.
  AtomicCountAdd(&package->refCount, 1);
  status = Call(entry, he::kInit, package, reinterpret_cast<EntryRecord*>(record), index, encoding, source, readOnly);
  if (init != nullptr) *init = status;
  // When Init fails, the half-made instance is destroyed through its class ops and the temporary
  // reference dropped. The package's count then ends where it started and null is returned.
  if (status != 0) {
    entry->classObject->ops->destroyInstance(entry->classObject, ctx(), entry);
    AtomicCountAdd(&package->refCount, -1);
    return nullptr;
  }
  auto* state = static_cast<PackageState*>(package->component->instance);
  EXPECT_NE(TrackerAdd(state->tracking, kTrackHtmlEntry, entry, kTrackScopeOwner, state), nullptr);
  AtomicCountAdd(&entry->refCount, 1);
  // After the temporary reference goes, the package's count differs from before only by what Init
  // itself took; the tests expect one.
  AtomicCountAdd(&package->refCount, -1);
  return entry;
}

void HtmlEntryTest::Drop(InstanceHandle* entry) {
  // The instance is destroyed only when this decrement leaves the count at zero.
  if (AtomicCountAdd(&entry->refCount, -1) == 0) kqInstanceDestroy(ctx(), entry);
}

bool HtmlEntryTest::Tracked(InstanceHandle* package, InstanceHandle* entry) {
  auto* state = static_cast<PackageState*>(package->component->instance);
  return TrackerFind(state->tracking, kTrackHtmlEntry, entry) != nullptr;
}

std::string HtmlEntryTest::EntryText(InstanceHandle* entry, unsigned k, StatusCode* status) {
  return Text(entry, k, status);
}

// Reads column 0 of every row, turning a null cell into "<null>". A null array gives an empty
// vector; any other array is destroyed here and must not be used afterwards.
std::vector<std::string> HtmlEntryTest::Column(ValueArray* array) {
  std::vector<std::string> out;
  if (array == nullptr) return out;
  for (uint32_t r = 0; r < array->rows; ++r) {
    auto* text = static_cast<const char*>(ValueArrayCell(array, r, 0));
    out.emplace_back(text != nullptr ? text : "<null>");
  }
  ctx()->flags |= kFlagInValueService;
  kqArrayDestroy(ctx(), 0, 1, kValueTypeString, 0, array);
  ctx()->flags &= ~kFlagInValueService;
  return out;
}

ValueArray* HtmlEntryTest::Integers(const std::vector<int32_t>& values) {
  ValueArray* array = nullptr;
  ctx()->flags |= kFlagInValueService;
  kqArrayCreate(ctx(), 0, kValueTypeInt32, 0, static_cast<int64_t>(values.size()), &array);
  ctx()->flags &= ~kFlagInValueService;
  // Each int32 is stored in the cell's pointer word through intptr_t. The caller owns the returned
  // array.
  for (uint32_t i = 0; i < values.size(); ++i)
    ValueArrayCell(array, i, 0) = reinterpret_cast<void*>(static_cast<intptr_t>(values[i]));
  return array;
}

std::string HtmlEntryTest::WriteFile(const std::string& name, const std::string& content) {
  std::filesystem::path path = files_ / name;
  // Parent directories are created so names with subdirectories work. The file is truncated and
  // written in binary, so content lands byte for byte.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  return path.string();
}

}  // namespace zor::testing
