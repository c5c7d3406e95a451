#pragma once
// The tracking table of a package service: the registry of its live
// objects (packages, entry objects, nested packages, streams), kept by the
// outside tracker module. The table record, the per-process tracker
// registry, the tracker's item record and the optional handle table cross
// the module boundary, so their layouts are fixed and pinned here. The
// tracker module's operations are called only through the typed helpers
// at the end of this file.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"

namespace zor {

struct TrackingTable;
struct TrackerRegistry;

// Kinds of tracked objects. A service's table has 9 kinds; the registry's
// own table 1 (kind 0: the tables).
enum TrackingKind : uint32_t {
  kTrackTopLevelPackage = 0,
  kTrackRegistryTables = 0,  // the one kind of the registry's own table
  kTrackFileEntry = 1,
  kTrackHtmlEntry = 2,
  kTrackLibraryMemberEntry = 3,
  kTrackNestedPackage = 4,
  kTrackReferenceEntry = 5,
  kTrackViewerEntry = 6,
  kTrackStream = 7,
  kTrackStream2 = 8,
};
inline constexpr int32_t kServiceTrackingKinds = 9;
inline constexpr int32_t kServiceTrackingAreas = 2;

// Creation flags: a handle table, an area; the others are the tracker's.
inline constexpr uint32_t kTrackingFlagHandleTable = 0x40000000u;
inline constexpr uint32_t kTrackingFlagArea = 0x10000000u;
inline constexpr uint32_t kTrackingFlagsService = 0xB0000000u;
inline constexpr uint32_t kTrackingFlagsRegistry = 0x80000000u;
// Remove without calling the kind's release callback: the caller releases
// the object itself.
inline constexpr uint32_t kTrackerRemoveQuiet = 0x08000000u;
// Scope of an added object: 0 the service's packages and the registry's
// tables, 1 whatever a package adds (released by owner).
inline constexpr uint32_t kTrackScopeService = 0;
inline constexpr uint32_t kTrackScopeOwner = 1;
// The tracker module, loaded once per process by this name.
inline constexpr char kTrackerModuleName[] = "ZORDTDTD";
// A handle-table parameter must be below this.
inline constexpr int32_t kHandleTableParameterLimit = 12;

// An item record, made by the tracker module and handed to release
// callbacks. Only the three pinned fields are the system's; the others
// belong to the tracker module.
struct TrackedItem {
  uint32_t kind;        // +0x00
  uint32_t tracker04;   // +0x04 the tracker's
  void* object;         // +0x08
  uint64_t tracker10;   // +0x10 the tracker's
  void* userData;       // +0x18 given when the object was added
};
static_assert(sizeof(TrackedItem) == 32);
static_assert(offsetof(TrackedItem, kind) == 0x00);
static_assert(offsetof(TrackedItem, object) == 0x08);
static_assert(offsetof(TrackedItem, userData) == 0x18);

// A kind's release callback, called with the item that is dropped.
using TrackingReleaseFn = StatusCode (*)(TrackedItem* item);

// The tracker module's function table, filled by its entry function.
struct TrackerFunctions {
  // 0: (table, 0, kind, object) -> the object's item under that kind, or null.
  TrackedItem* (*find)(TrackingTable* table, uint64_t zero, uint32_t kind, void* object) noexcept;
  StatusCode (*slot1)(TrackingTable* table) noexcept;
  // 2: (table, 0, kind, object, scope, user data) -> the new item, or null.
  TrackedItem* (*add)(TrackingTable* table, uint64_t zero, uint32_t kind, void* object, uint32_t scope,
                      void* userData) noexcept;
  // 3: (table, 0, kind, previous item or null) -> the next item of the kind, or null.
  TrackedItem* (*next)(TrackingTable* table, uint64_t zero, uint32_t kind, TrackedItem* previous) noexcept;
  StatusCode (*slot4)(TrackingTable* table) noexcept;
  // 5: (table, flags, kind, object): forgets the object; no release callback.
  StatusCode (*remove)(TrackingTable* table, uint32_t flags, uint32_t kind, void* object) noexcept;
  StatusCode (*slot6)(TrackingTable* table) noexcept;
  // 7: (table, 0, scope, user data): drops the items added with that scope
  // and user data, calling each kind's release callback.
  StatusCode (*releaseByOwner)(TrackingTable* table, uint64_t zero, uint32_t scope, void* userData) noexcept;
  // 8: (table): drops every item (kind 0 first), calling the release
  // callbacks, and ends the tracker's data of the table.
  StatusCode (*destroy)(TrackingTable* table) noexcept;
};
static_assert(sizeof(TrackerFunctions) == 9 * 8);
static_assert(offsetof(TrackerFunctions, add) == 2 * 8);
static_assert(offsetof(TrackerFunctions, next) == 3 * 8);
static_assert(offsetof(TrackerFunctions, remove) == 5 * 8);
static_assert(offsetof(TrackerFunctions, releaseByOwner) == 7 * 8);
static_assert(offsetof(TrackerFunctions, destroy) == 8 * 8);
// The tracker module's entry function: fills the registry's function table.
using TrackerEntryFn = StatusCode (*)(TrackerRegistry* registry);

// One table (88 bytes), allocated from its own pool.
struct TrackingTable {
  const TrackerFunctions* functions;    // +0x00: registry + 24
  TrackerRegistry* registry;            // +0x08
  HostAllocator* pool;                  // +0x10: everything of the table comes from it
  uint32_t flags;                       // +0x18
  int32_t kindCount;                    // +0x1C
  int32_t areaCount;                    // +0x20
  uint32_t tracker24;                   // +0x24 the tracker's
  TrackingReleaseFn* releaseCallbacks;  // +0x28: one per kind, null until first set
  void* kindSlots;                      // +0x30: kindCount x 32 bytes, the tracker's
  void* area;                           // +0x38: areaCount x 32 bytes, with kTrackingFlagArea
  struct HandleTable* handleTable;      // +0x40: with kTrackingFlagHandleTable
  void* tracker48[2];                   // +0x48 the tracker's
};
static_assert(sizeof(TrackingTable) == 88);
static_assert(offsetof(TrackingTable, registry) == 8);
static_assert(offsetof(TrackingTable, pool) == 16);
static_assert(offsetof(TrackingTable, flags) == 24);
static_assert(offsetof(TrackingTable, kindCount) == 28);
static_assert(offsetof(TrackingTable, areaCount) == 32);
static_assert(offsetof(TrackingTable, tracker24) == 36);
static_assert(offsetof(TrackingTable, releaseCallbacks) == 40);
static_assert(offsetof(TrackingTable, kindSlots) == 48);
static_assert(offsetof(TrackingTable, area) == 56);
static_assert(offsetof(TrackingTable, handleTable) == 64);
static_assert(offsetof(TrackingTable, tracker48) == 72);

// The per-process registry (96 bytes), held in the host's options record.
struct TrackerRegistry {
  HostAllocator* pool;         // +0x00: the registry's own pool
  TrackingTable* table;        // +0x08: holds every other table as kind 0
  uint64_t cleared10;          // +0x10
  TrackerFunctions functions;  // +0x18: filled by the tracker's entry
};
static_assert(sizeof(TrackerRegistry) == 96);
static_assert(offsetof(TrackerRegistry, table) == 8);
static_assert(offsetof(TrackerRegistry, functions) == 24);

// The optional handle table (3120 bytes): a header, 128 free-list slots
// (slot i holds 2i+1 and 2i+2; the last 255 and -1) and an area of 32
// cleared 32-byte entries.
struct HandleSlot {
  int64_t first;
  int64_t second;
};
struct HandleTable {
  uint64_t zero;        // +0x00
  HandleSlot* slots;    // +0x08
  void* area;           // +0x10
  HostAllocator* pool;  // +0x18
  uint32_t one;         // +0x20: 1
  uint32_t zero24;      // +0x24
  int32_t parameter;    // +0x28
  uint32_t pad2C;
  HandleSlot slotArray[128];  // +0x30
  uint8_t areaBytes[32 * 32];  // +0x830
};
static_assert(sizeof(HandleTable) == 3120);
static_assert(offsetof(HandleTable, slots) == 0x08);
static_assert(offsetof(HandleTable, area) == 0x10);
static_assert(offsetof(HandleTable, pool) == 0x18);
static_assert(offsetof(HandleTable, one) == 0x20);
static_assert(offsetof(HandleTable, parameter) == 0x28);
static_assert(offsetof(HandleTable, slotArray) == 48);
static_assert(offsetof(HandleTable, areaBytes) == 48 + 2048);

// ---------------------------------------------------------------- tracker calls
inline TrackedItem* TrackerFind(TrackingTable* table, uint32_t kind, void* object) {
  return table->functions->find(table, 0, kind, object);
}
inline TrackedItem* TrackerAdd(TrackingTable* table, uint32_t kind, void* object, uint32_t scope,
                               void* userData) {
  return table->functions->add(table, 0, kind, object, scope, userData);
}
inline TrackedItem* TrackerNext(TrackingTable* table, uint32_t kind, TrackedItem* previous) {
  return table->functions->next(table, 0, kind, previous);
}
inline StatusCode TrackerRemove(TrackingTable* table, uint32_t flags, uint32_t kind, void* object) {
  return table->functions->remove(table, flags, kind, object);
}
inline StatusCode TrackerReleaseByOwner(TrackingTable* table, void* owner) {
  return table->functions->releaseByOwner(table, 0, kTrackScopeOwner, owner);
}
inline StatusCode TrackerDestroy(TrackingTable* table) { return table->functions->destroy(table); }

// Stores the release callback of one kind and answers the one set before
// (null when none). The callback vector, one cleared pointer per kind from
// the table's pool, is made on first use; when it cannot be made nothing
// is stored, null is answered and the table's vector stays null.
inline TrackingReleaseFn TrackingTableSetRelease(TrackingTable* table, uint32_t kind, TrackingReleaseFn callback) {
  if (table->releaseCallbacks == nullptr) {
    auto* vector = static_cast<TrackingReleaseFn*>(
        HostAllocate(table->pool, int64_t{table->kindCount} * static_cast<int64_t>(sizeof(TrackingReleaseFn)), 2));
    if (vector == nullptr) return nullptr;
    table->releaseCallbacks = vector;
  }
  TrackingReleaseFn previous = table->releaseCallbacks[kind];
  table->releaseCallbacks[kind] = callback;
  return previous;
}

}  // namespace zor
