// Fetching entries as objects: by position (GetEntry), by dependency name
// (GetDependency), and a viewer added to a stored package (ExpandViewer).
#include <cstring>

#include "frame/transport_table.h"
#include "package/entry_filter.h"
#include "package/entry_objects.h"
#include "package/entry_records.h"
#include "package/frame_stack.h"
#include "package/nesting_bounds.h"
#include "package/package_methods.h"
#include "package/package_state.h"

namespace zor {
namespace {

// One nested record whose nested packages are still to be searched.
struct SearchPlace {
  PackageRecord* record;
  EntryRecord* next;  // the next entry of the record to look at
  uint64_t place;     // where the record is stored, 0 when not known
  int32_t position;   // its position in the record
  int32_t count;      // the record's entry count
};
using SearchFrame = StackFrame<SearchPlace>;

bool SameDependency(const EntryRecord* entry, const char* name, size_t length) {
  const char* dependency = entry->head.dependencyName;
  return dependency != nullptr && std::strlen(dependency) == length && std::memcmp(dependency, name, length) == 0;
}

// The first entry of `record` that is not a nested package and has the
// dependency name, with its position; bounded by the count and the list.
EntryRecord* FindInRecord(PackageRecord* record, const char* name, size_t length, int32_t* position) {
  int32_t at = 0;
  const int32_t count = EntryListCount(record);
  for (EntryRecord* entry = EntryListFirst(record); entry != nullptr && at < count; entry = EntryListNext(entry), ++at) {
    if (entry->head.entryType == kEntryNestedPackage) continue;
    if (SameDependency(entry, name, length)) {
      *position = at;
      return entry;
    }
  }
  return nullptr;
}

// A frame at the start of the record's entries, the record on the path.
StatusCode PushRecord(HostAllocator* a, NestingPath& path, SearchFrame** top, PackageRecord* record,
                      uint64_t place) {
  if (StatusCode status = path.Enter(record, place)) return status;
  StatusCode status =
      PushFrame(a, top, SearchPlace{record, EntryListFirst(record), place, 0, EntryListCount(record)});
  if (status != 0) path.Leave(record, place);
  return status;
}

void PopRecord(HostAllocator* a, NestingPath& path, SearchFrame** top) {
  path.Leave((*top)->value.record, (*top)->value.place);
  PopFrame(a, top);
}

// Depth first through the nested records below `record`: each nested
// package's own entries, then its nested packages, in list order. The
// records are read directly, under this package's lock only: no nested
// package object is called, since a nested package adding an entry from
// its parent takes the two locks the other way round. The search keeps
// the bounds of every nested walk, so the lock is held for bounded work
// however the records nest: a package on its own path ends it as damaged.
// A package searched to its end is not searched again, as its browse did
// not walk it again: the same stored package (the place its entry names
// and what its record says of itself, so each entry's record is loaded
// once to be told) or the same record (PackageKeys). Ids repeat, so a
// package of an id searched before is searched as any other.
StatusCode SearchNested(HostAllocator* a, TransportEntry* transport, PackageRecord* record, const char* name,
                        size_t length, EntryRecord** found, int32_t* position) {
  *found = nullptr;
  SearchFrame* top = nullptr;
  NestingPath path(a);
  KeyCounts searched(a);  // the packages searched to their end
  StatusCode status = PushRecord(a, path, &top, record, 0);
  while (status == 0 && top != nullptr) {
    // The next nested package of the record on top.
    SearchPlace& place = top->value;
    EntryRecord* entry = place.next;
    while (entry != nullptr && place.position < place.count && entry->head.entryType != kEntryNestedPackage) {
      entry = EntryListNext(entry);
      place.position += 1;
    }
    if (entry == nullptr || place.position >= place.count) {
      // Marking a package met before needs no new memory; one that cannot
      // be marked is only searched again.
      searched.Set(place.place != 0 ? place.place : PackageKeys::RecordKey(place.record), 1);
      PopRecord(a, path, &top);
      continue;
    }
    place.next = EntryListNext(entry);
    place.position += 1;
    PackageRecord* nested = nullptr;
    status = NestedRecordOf(transport, entry, &nested);
    if (status != 0 || nested == nullptr) continue;
    // A record read into its entry stays there: without a place, its
    // address tells it.
    uint64_t stored = 0;
    status = path.KeyOf(entry, nested, true, &stored);
    if (status != 0) break;
    if (searched.Find(stored != 0 ? stored : PackageKeys::RecordKey(nested)) != 0) continue;
    if ((*found = FindInRecord(nested, name, length, position)) != nullptr) break;
    status = PushRecord(a, path, &top, nested, stored);
  }
  while (top != nullptr) PopRecord(a, path, &top);
  return status;
}

}  // namespace

StatusCode ResultPackageGetEntry(ComponentImpl* component, CallContext* context, int64_t index, void** retval) {
  StatusCode status = PackageLoad(component, context);
  if (status != 0) return status;
  PackageState* state = StateOf(component);
  PackageRecord* record = state->record;
  if (index < 0 || index >= record->entryCount) return ContextFail(context, kStatusEntryIndexOutOfRange);
  // A client reading the entries one after the other steps on from the
  // entry it fetched last.
  EntryRecord* entry = EntryAtPosition(record, index, &state->fetched);
  // A list shorter than its count ends before the index.
  if (entry == nullptr) return ContextFail(context, kStatusEntryIndexOutOfRange);
  return EntryObjectFromRecord(component, index, context, entry, retval);
}

StatusCode ResultPackageGetDependency(ComponentImpl* component, CallContext* context, const char* dependency,
                                      void** retval) {
  *retval = nullptr;
  PackageState* state = StateOf(component);
  PackageRecord* record = state->record;
  if (dependency == nullptr || dependency[0] == '\0' || record == nullptr)
    return ContextFail(context, kStatusNoDependency);
  const size_t length = std::strlen(dependency);
  int32_t position = 0;
  if (EntryRecord* entry = FindInRecord(record, dependency, length, &position))
    return EntryObjectFromRecord(component, position, context, entry, retval);
  EntryRecord* found = nullptr;
  StatusCode status = SearchNested(state->allocator, state->transport, record, dependency, length, &found, &position);
  if (status != 0) return ContextFail(context, status);
  if (found == nullptr) return ContextFail(context, kStatusNoDependency);
  return EntryObjectFromRecord(component, position, context, found, retval);
}

StatusCode ResultPackageExpandViewer(ComponentImpl* component, CallContext* context, const char* description,
                                     const char* nameValues, ValueArray* properties, int64_t fileNameType,
                                     const char* filename, uint8_t isText, const char* mimeType, const char* encoding,
                                     void** retval) {
  StatusCode status = PackageLoad(component, context);
  if (status != 0) return status;
  // A stored package is browse-only; the viewer is added as to a new one
  // and the flag is back as it was on every road.
  PackageState* state = StateOf(component);
  const int32_t browseOnly = state->browseOnly;
  state->browseOnly = 0;
  status = ResultPackageAddViewerEntry(component, context, description, nameValues, properties, fileNameType, filename,
                                       isText, mimeType, encoding, retval);
  state->browseOnly = browseOnly;
  return status;
}

}  // namespace zor
