#pragma once
// Whole-entry operations of the package model: the deep copy of an entry
// into another package (recursive for nested packages) and the release of
// one entry by its type.
#include <atomic>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/host_object.h"
#include "frame/status.h"
#include "package/nesting_bounds.h"
#include "package/records.h"

namespace zor {

struct PackageState;
struct TransportEntry;

// Deep-copies `source` with the package's allocator, appends the copy to
// `destination`'s entry list, counts it and, when `out` is given, returns
// it. A copied nested package takes its id from the package service above
// the package, once the whole copy is made: nothing of the source is read
// after a call that can wait. `sourceTransport` is used only to load a nested record that
// is not loaded yet (its retrieve module's LoadNestedPackage, into the
// source entry). On failure nothing is appended.
StatusCode EntryRecordCopy(PackageState* package, CallContext* context, PackageRecord* destination,
                           TransportEntry* sourceTransport, EntryRecord* source, EntryRecord** out);

// Releases one entry of the package and what it owns through the
// package's allocator. A nested record of a package read through a
// transport is the transport's: it goes back with the package's record
// (FreePackage), never here. It does not unlink the entry nor change its
// package's entry count.
void EntryRecordFree(PackageState* package, EntryRecord* entry);

// Releases a package record the package holds itself (its own record that
// no transport takes back, or a nested record it copied): its texts (each
// set with a length above 0), its name/value and namespace lists, its
// entries through EntryRecordFree, then the record block.
void PackageRecordFree(PackageState* package, PackageRecord* record);

// Where a package's list ends, kept beside the record (whose layout has no
// field for it) by whoever appends to it: the last entry of `record`'s
// list when that list still counts `count` entries. Anything else (another
// record, a list changed without this tail) makes the next append find the
// end by walking the list once.
struct EntryListTail {
  const PackageRecord* record = nullptr;
  EntryRecord* last = nullptr;
  int32_t count = 0;
};

// The entry a package last fetched by its position, kept beside the record
// like the tail: the entry at `index` of `record`'s list when that list
// still counts `count` entries. The package forgets it whenever it changes
// its list (an add, a withdrawn add, a load, a publish that relinks
// entries, its end); a count that no longer matches (an entry appended
// elsewhere) makes it forgotten too.
struct EntryListPlace {
  const PackageRecord* record = nullptr;
  EntryRecord* entry = nullptr;
  int64_t index = 0;
  int32_t count = 0;
};

// The entry at position `index` (from 0) of the package's list, or null
// when the list ends before it. A fetch at or after the remembered place
// steps on from there (the next position costs one step), any other walks
// from the head; the entry found becomes the place.
EntryRecord* EntryAtPosition(PackageRecord* package, int64_t index, EntryListPlace* place);

// Appends an entry at the end of a package's list and counts it; with a
// tail, in constant time while the tail is right, and the tail is kept.
void EntryAppend(PackageRecord* package, EntryRecord* entry, EntryListTail* tail = nullptr);
// Reads of a list that another package may be appending to (see
// EntryAppend): the first entry, the next one, the count.
inline EntryRecord* EntryListFirst(PackageRecord* package) {
  return std::atomic_ref<EntryRecord*>(package->firstEntry).load(std::memory_order_acquire);
}
inline EntryRecord* EntryListNext(EntryRecord* entry) {
  return std::atomic_ref<EntryRecord*>(entry->head.next).load(std::memory_order_acquire);
}
inline int32_t EntryListCount(PackageRecord* package) {
  return std::atomic_ref<int32_t>(package->entryCount).load(std::memory_order_acquire);
}
// A record a retrieve module handed in counts the entries its list holds,
// and so does every nested record that came with it: every walk reaches
// the entries through the list, whatever count the module left beside it.
// A count that is right is not written; a record met again off the path
// is not counted twice. The walk keeps the bounds of every nested walk
// (package/nesting_bounds.h) and answers their status; `allocator` gives
// the walk's own memory.
namespace detail {
inline StatusCode CountLevel(NestingPath& path, KeyCounts& counted, PackageRecord* record) {
  const auto key = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
  if (counted.Find(key) != 0) return 0;
  NestingStep step(path, record);
  if (step.status() != 0) return step.status();
  int32_t count = 0;
  for (EntryRecord* entry = EntryListFirst(record); entry != nullptr; entry = EntryListNext(entry)) {
    ++count;
    if (entry->head.entryType != kEntryNestedPackage) continue;
    PackageRecord* nested =
        std::atomic_ref<PackageRecord*>(EntryAs<NestedPackageEntry>(entry)->package).load(std::memory_order_acquire);
    if (nested == nullptr) continue;
    if (StatusCode status = CountLevel(path, counted, nested)) return status;
  }
  if (EntryListCount(record) != count)
    std::atomic_ref<int32_t>(record->entryCount).store(count, std::memory_order_release);
  return counted.Set(key, 1) ? 0 : kStatusNoMemory;
}
}  // namespace detail

inline StatusCode CountRetrievedEntries(HostAllocator* allocator, PackageRecord* record) {
  if (record == nullptr) return 0;
  NestingPath path(allocator);
  KeyCounts counted(allocator);
  return detail::CountLevel(path, counted, record);
}
// Takes an entry out of its package's list and uncounts it (nothing when
// the list does not hold it); a tail given is kept right.
void EntryUnlink(PackageRecord* package, EntryRecord* entry, EntryListTail* tail = nullptr);

}  // namespace zor
