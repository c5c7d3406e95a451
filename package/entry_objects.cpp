// Entry objects: made, initialised, tracked, found again by record.
#include "package/entry_objects.h"

#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/init_record.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "frame/value_array.h"
#include "package/argument_texts.h"
#include "package/entry_filter.h"
#include "package/entry_parts.h"
#include "package/package_state.h"

namespace zor {
namespace {


// Slots of the HTML entry class's method-wrapper table.
constexpr unsigned kHtmlEntryInit = 22;
// The HTML row of kKinds names these two slots but leaves its class id null. Its objects are made
// by HtmlEntryObjectNew, which names the class itself and calls kHtmlEntryInit with an extra
// encoding argument.
constexpr unsigned kHtmlEntryEntryAddr = 23;

// By tracking kind; row 0 unused.
constexpr EntryObjectKind kKinds[] = {
    {0, nullptr, 0, 0, nullptr},
    {kTrackFileEntry, &kFileEntryClassId, 8, 9, &kResultPackageFileEntryInterfaceId},
    {kTrackHtmlEntry, nullptr, kHtmlEntryInit, kHtmlEntryEntryAddr, &kResultPackageHTMLEntryInterface1Id},
    {kTrackLibraryMemberEntry, &kLibraryMemberEntryClassId, 8, 9, &kResultPackageLibraryMemberEntryInterfaceId},
    {kTrackNestedPackage, nullptr, kPackageInit, kPackageEntryAddr, &kResultPackageInterface1Id},
    {kTrackReferenceEntry, &kReferenceEntryClassId, 7, 8, &kResultPackageReferenceEntryInterfaceId},
    {kTrackViewerEntry, &kViewerEntryClassId, 0, 11, &kResultPackageViewerEntryInterfaceId},
};

// Applies an HTML entry's name/value properties to its record before any object exists. Rows
// already stored stay in the record if a later row or the object's creation fails.
StatusCode ApplyHtmlProperties(HostAllocator* a, HtmlEntry* e, ValueArray* properties) {
  // After this check every row's name is one of kHtmlEntryPropertyNames, so the final else branch
  // below only sees GPATH_URL.
  StatusCode status = EntryPropertiesCheck(properties, kHtmlEntryPropertyNames, 3);
  // A null or empty property array is accepted and changes nothing; the check has already returned
  // 0 for it.
  if (status != 0 || properties == nullptr || properties->rows == 0) return status;
  SessionCharacters chars;
  // The session's characters are needed both to compare names and to supply the blank character
  // handed to StoreText.
  if ((status = LoadSessionCharacters(&chars)) != 0) return status;
  for (uint32_t r = 0; r < properties->rows; ++r) {
    const char* name = Cell(properties, r, 0);
    const char* value = Cell(properties, r, 1);
    bool stored = true;
    if (SessionNameIs(chars, name, Length(name), "NESTED_NAME")) {
      // The nested name is stored with the last flag set, as ApplyNestedProperties stores it;
      // GPATH and GPATH_URL are stored with it clear.
      stored = StoreText(a, value, chars[' '], &e->nestedName, &e->nestedNameLength, true);
      // Kept in step with the stored length, so a value that stores as zero characters marks the
      // name as empty (1).
      e->nestedNameEmpty = e->nestedNameLength == 0 ? 1 : 0;
    } else if (SessionNameIs(chars, name, Length(name), "GPATH")) {
      stored = StoreText(a, value, chars[' '], &e->gpath, &e->gpathLength, false);
    } else {
      stored = StoreText(a, value, chars[' '], &e->gpathUrl, &e->gpathUrlLength, false);
    }
    // Any failed store is reported as out of memory, and the remaining rows are not applied.
    if (!stored) return kStatusNoMemory;
  }
  return 0;
}

// NESTED_NAME is the only name the check lets through, so every row's value goes to the same
// nestedName field.
StatusCode ApplyNestedProperties(HostAllocator* a, NestedPackageEntry* e, ValueArray* properties) {
  StatusCode status = EntryPropertiesCheck(properties, kNestedPackagePropertyNames, 1);
  if (status != 0 || properties == nullptr || properties->rows == 0) return status;
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != 0) return status;
  for (uint32_t r = 0; r < properties->rows; ++r) {
    if (!StoreText(a, Cell(properties, r, 1), chars[' '], &e->nestedName, &e->nestedNameLength, true))
      return kStatusNoMemory;
  }
  return 0;
}

void DestroyObject(CallContext* context, InstanceHandle* object) { ClassObjectDestroyInstance(context, object); }

// Enters a new object in the service's table and in the package's map, or
// destroys it: 0 or 0x80000803.
StatusCode TrackNewObject(PackageState* state, CallContext* context, InstanceHandle* object, EntryRecord* record,
                          uint32_t kind) {
  // A service without a tracking table counts as a failure to track. The new object is destroyed
  // and kStatusNoMemory is returned.
  if (state->tracking == nullptr ||
      TrackerAdd(state->tracking, kind, object, kTrackScopeOwner, state) == nullptr) {
    DestroyObject(context, object);
    return kStatusNoMemory;
  }
  // If the map cannot take the object, the tracker entry just added is removed quietly before the
  // destroy, so neither table keeps a destroyed object.
  if (!EntryObjectMapAdd(state->allocator, &state->objects, record, object, kind)) {
    TrackerRemove(state->tracking, kTrackerRemoveQuiet, kind, object);
    DestroyObject(context, object);
    return kStatusNoMemory;
  }
  return 0;
}

// The last steps of every new object: tracked and mapped (or destroyed),
// then one reference counted for the caller.
StatusCode AdoptNewObject(PackageState* state, CallContext* context, InstanceHandle* object, EntryRecord* record,
                          uint32_t kind, InstanceHandle** result) {
  // On failure TrackNewObject has already destroyed the object, so only the status is recorded
  // here.
  StatusCode status = TrackNewObject(state, context, object, record, kind);
  if (status != 0) return ContextFail(context, status);
  // The tracking table holds the creation reference; this hold is the caller's, which
  // EntryObjectHandOut later drops.
  InstanceHold(object);
  *result = object;
  return 0;
}

// Makes an object of the class, initialises it (a failing initialisation
// destroys it and is returned as it is) and adopts it, holding the
// package for the length of the call.
template <typename Init>
StatusCode CreateInitTrack(ComponentImpl* package, CallContext* context, const ComGuid* classId, EntryRecord* record,
                           uint32_t kind, InstanceHandle** result, Init init) {
  // The package's own instance is held while the initialisation runs, because the init callback
  // receives it as the container.
  InstanceHandle* self = package->compRef;
  InstanceHandle* object = nullptr;
  StatusCode status = ContextObjectCreate(context, classId, &object);
  // Creation failures go through ContextFail. Initialisation failures, by contrast, are returned
  // unchanged after the object is destroyed.
  if (status != 0) return ContextFail(context, status);
  InstanceHold(self);
  status = init(object, self);
  if (status != 0) DestroyObject(context, object);
  else status = AdoptNewObject(StateOf(package), context, object, record, kind, result);
  InstanceDrop(self, context);
  return status;
}

}  // namespace

// Property names accepted per entry class; EntryPropertiesCheck matches each row against these in
// session characters.
const char* const kHtmlEntryPropertyNames[3] = {"NESTED_NAME", "GPATH", "GPATH_URL"};
const char* const kNestedPackagePropertyNames[1] = {"NESTED_NAME"};

// The default case takes viewer entries and every other code not listed, type 0 among them. Text
// and binary files share the file-entry row.
const EntryObjectKind& EntryObjectKindOfType(uint32_t entryType) {
  switch (entryType) {
    case kEntryTextFile:
    case kEntryBinaryFile: return kKinds[kTrackFileEntry];
    case kEntryHtml: return kKinds[kTrackHtmlEntry];
    case kEntryDataSet:
    case kEntryMddb:
    case kEntryDmdb:
    case kEntryFdb:
    case kEntryView:
    case kEntryCatalog: return kKinds[kTrackLibraryMemberEntry];
    case kEntryNestedPackage: return kKinds[kTrackNestedPackage];
    case kEntryReference: return kKinds[kTrackReferenceEntry];
    default: return kKinds[kTrackViewerEntry];
  }
}

// Only tracking kinds from file entry through viewer have rows; anything else, row 0 included,
// gives null.
const EntryObjectKind* EntryObjectKindOfTracking(uint32_t trackingKind) {
  if (trackingKind < kTrackFileEntry || trackingKind > kTrackViewerEntry) return nullptr;
  return &kKinds[trackingKind];
}

// ---------------------------------------------------------------- the map
namespace {

// Pointers have zero low bits from alignment, and the index mask keeps only low bits. The shifts
// and multiply spread high bits downward so slots are used evenly.
uint64_t Mix(uint64_t v) {
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  return v;
}
uint64_t ObjectHash(const InstanceHandle* object) { return Mix(reinterpret_cast<uintptr_t>(object)); }
uint64_t RecordHash(const EntryRecord* record, uint32_t kind) {
  // The kind goes into the top byte, so one record tracked under two kinds lands in different home
  // slots.
  return Mix(reinterpret_cast<uintptr_t>(record) ^ (uint64_t{kind} << 56));
}

// One of the map's two indexes: its slots and how a link hashes into it.
struct Index {
  // Each slot holds a link's position plus one, so 0 means empty.
  int32_t* slots;
  // slotCount is always a power of two (16, 32, 64, ...), so masking with slotCount - 1 wraps a
  // probe around the table.
  uint64_t mask;
  bool byObject;
  uint64_t Hash(const EntryObjectLink& link) const {
    return byObject ? ObjectHash(link.object) : RecordHash(link.record, link.kind);
  }
};
// One allocation holds both indexes: the object index in the first slotCount slots, the record
// index in the next slotCount.
Index ObjectIndex(const EntryObjectMap* map) {
  return Index{map->slots, static_cast<uint64_t>(map->slotCount) - 1, true};
}
Index RecordIndex(const EntryObjectMap* map) {
  return Index{map->slots + map->slotCount, static_cast<uint64_t>(map->slotCount) - 1, false};
}

// Linear probing from the link's home slot. The loop always ends, because slotCount is twice the
// link capacity and an index is at most half full.
void IndexInsert(const Index& index, const EntryObjectLink* links, int32_t at) {
  uint64_t s = index.Hash(links[at]) & index.mask;
  while (index.slots[s] != 0) s = (s + 1) & index.mask;
  index.slots[s] = at + 1;
}

// The slot that holds link `at`.
uint64_t IndexSlotOf(const Index& index, const EntryObjectLink* links, int32_t at) {
  // The link must already be in this index; the probe stops only at the slot holding at + 1.
  uint64_t s = index.Hash(links[at]) & index.mask;
  while (index.slots[s] != at + 1) s = (s + 1) & index.mask;
  return s;
}

// Empties slot `s`, moving back the links after it in its run that would
// no longer be found past the gap.
void IndexErase(const Index& index, const EntryObjectLink* links, uint64_t s) {
  // Backward-shift deletion keeps every probe run unbroken. For example, with mask 15, gap 3 and j
  // 5, a link whose home is 4 stays, but one whose home is 2 moves into slot 3.
  uint64_t gap = s;
  index.slots[gap] = 0;
  for (uint64_t j = (gap + 1) & index.mask; index.slots[j] != 0; j = (j + 1) & index.mask) {
    const uint64_t home = index.Hash(links[index.slots[j] - 1]) & index.mask;
    // The link stays when its home lies cyclically in (gap, j].
    const bool stays = gap < j ? (home > gap && home <= j) : (home > gap || home <= j);
    if (stays) continue;
    index.slots[gap] = index.slots[j];
    index.slots[j] = 0;
    gap = j;
  }
}

}  // namespace

bool EntryObjectMapAdd(HostAllocator* a, EntryObjectMap* map, EntryRecord* record, InstanceHandle* object,
                       uint32_t kind) {
  // The map grows when full: capacity starts at 8 and doubles, and each index gets twice as many
  // slots. For example, capacity 8 gives 16 slots per index and 32 ints in all.
  if (map->count == map->capacity) {
    const int32_t capacity = map->capacity == 0 ? 8 : map->capacity * 2;
    const int32_t slotCount = capacity * 2;
    auto* links = static_cast<EntryObjectLink*>(
        HostAllocate(a, int64_t{capacity} * static_cast<int64_t>(sizeof(EntryObjectLink)), 0));
    auto* slots = static_cast<int32_t*>(HostAllocate(a, int64_t{slotCount} * 2 * int64_t{sizeof(int32_t)}, 0));
    // If either allocation fails, the one that succeeded is freed and the old map is left
    // untouched.
    if (links == nullptr || slots == nullptr) {
      if (links != nullptr) HostFree(a, links, int64_t{capacity} * static_cast<int64_t>(sizeof(EntryObjectLink)));
      if (slots != nullptr) HostFree(a, slots, int64_t{slotCount} * 2 * int64_t{sizeof(int32_t)});
      return false;
    }
    if (map->count > 0) std::memcpy(links, map->links, sizeof(EntryObjectLink) * static_cast<size_t>(map->count));
    std::memset(slots, 0, sizeof(int32_t) * 2 * static_cast<size_t>(slotCount));
    // The count is taken before EntryObjectMapFree resets the map.
    const int32_t count = map->count;
    EntryObjectMapFree(a, map);
    *map = EntryObjectMap{links, count, capacity, slots, slotCount, 0};
    // The mask has changed, so every existing link is rehashed into both new indexes.
    for (int32_t i = 0; i < count; ++i) {
      IndexInsert(ObjectIndex(map), links, i);
      IndexInsert(RecordIndex(map), links, i);
    }
  }
  // Indexes refer to links by position, so a link stays where it is until EntryObjectMapRemove
  // moves the last link into a freed place.
  const int32_t at = map->count++;
  map->links[at] = EntryObjectLink{record, object, kind, 0};
  IndexInsert(ObjectIndex(map), map->links, at);
  IndexInsert(RecordIndex(map), map->links, at);
  return true;
}

EntryObjectLink* EntryObjectMapFindRecord(EntryObjectMap* map, const EntryRecord* record, uint32_t kind) {
  // An empty map may have no slots allocated yet, so it answers null before touching them.
  if (map->count == 0) return nullptr;
  const Index index = RecordIndex(map);
  // Probing stops at the first empty slot. Record and kind are both compared, because different
  // pairs can share a probe run.
  for (uint64_t s = RecordHash(record, kind) & index.mask; index.slots[s] != 0; s = (s + 1) & index.mask) {
    EntryObjectLink* link = &map->links[index.slots[s] - 1];
    if (link->record == record && link->kind == kind) return link;
  }
  return nullptr;
}

EntryObjectLink* EntryObjectMapFindObject(EntryObjectMap* map, const InstanceHandle* object) {
  if (map->count == 0) return nullptr;
  const Index index = ObjectIndex(map);
  for (uint64_t s = ObjectHash(object) & index.mask; index.slots[s] != 0; s = (s + 1) & index.mask) {
    EntryObjectLink* link = &map->links[index.slots[s] - 1];
    if (link->object == object) return link;
  }
  return nullptr;
}

// Removes the link from both indexes, then fills its place with the last link so the array stays
// dense. An object not in the map is ignored.
void EntryObjectMapRemove(EntryObjectMap* map, const InstanceHandle* object) {
  EntryObjectLink* link = EntryObjectMapFindObject(map, object);
  if (link == nullptr) return;
  const auto at = static_cast<int32_t>(link - map->links);
  const Index byObject = ObjectIndex(map);
  const Index byRecord = RecordIndex(map);
  // Both erases happen before the last link is looked up again, because an erase can shift that
  // link's slot back.
  IndexErase(byObject, map->links, IndexSlotOf(byObject, map->links, at));
  IndexErase(byRecord, map->links, IndexSlotOf(byRecord, map->links, at));
  // The last link takes the freed place.
  const int32_t last = map->count - 1;
  if (at != last) {
    // The last link's slots are re-pointed to its new position before it is copied there.
    // IndexSlotOf still hashes it at its old position.
    byObject.slots[IndexSlotOf(byObject, map->links, last)] = at + 1;
    byRecord.slots[IndexSlotOf(byRecord, map->links, last)] = at + 1;
    map->links[at] = map->links[last];
  }
  map->count--;
}

// Frees both arrays with the sizes they were allocated with, and zeroes the map so that lookups on
// it find nothing.
void EntryObjectMapFree(HostAllocator* a, EntryObjectMap* map) {
  if (map->links != nullptr)
    HostFree(a, map->links, int64_t{map->capacity} * static_cast<int64_t>(sizeof(EntryObjectLink)));
  if (map->slots != nullptr) HostFree(a, map->slots, int64_t{map->slotCount} * 2 * int64_t{sizeof(int32_t)});
  *map = EntryObjectMap{};
}

// ---------------------------------------------------------------- properties
StatusCode EntryPropertiesCheck(ValueArray* properties, const char* const* names, int count) {
  // Null or empty property arrays are valid and mean no properties.
  if (properties == nullptr || properties->rows == 0) return 0;
  // Each row must be a name and value pair.
  if (properties->columns != 2) return kStatusPropertiesNotTwoColumns;
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != 0) return loaded;
  for (uint32_t r = 0; r < properties->rows; ++r) {
    const char* name = Cell(properties, r, 0);
    bool known = false;
    // Repeated names are accepted; an unknown name fails the whole array before anything is
    // applied.
    for (int i = 0; i < count && !known; ++i) known = SessionNameIs(chars, name, Length(name), names[i]);
    if (!known) return kStatusUnknownProperty;
  }
  return 0;
}

// ---------------------------------------------------------------- objects
StatusCode EntryObjectMake(ComponentImpl* package, CallContext* context, const ComGuid* classId, unsigned initMethod,
                           EntryRecord* record, int64_t index, uint32_t trackingKind, InstanceHandle** result) {
  PackageState* state = StateOf(package);
  return CreateInitTrack(package, context, classId, record, trackingKind, result,
                         [&](InstanceHandle* object, InstanceHandle* self) {
                           // The class's init wrapper receives the package instance, record, index
                           // and transport, with browseOnly widened to int64.
                           return CallWrapper(object, initMethod, context, self, record, index, state->transport,
                                              static_cast<int64_t>(state->browseOnly));
                         });
}

StatusCode HtmlEntryObjectNew(ComponentImpl* package, int64_t index, CallContext* context, EntryRecord* record,
                              ValueArray* properties, const char* encoding, InstanceHandle** result) {
  PackageState* state = StateOf(package);
  *result = nullptr;
  StatusCode status = ApplyHtmlProperties(state->allocator, EntryAs<HtmlEntry>(record), properties);
  if (status != 0) return ContextFail(context, status);
  return CreateInitTrack(package, context, &kResultPackageHTMLEntryClassId, record, kTrackHtmlEntry, result,
                         [&](InstanceHandle* object, InstanceHandle* self) {
                           return CallWrapper(object, kHtmlEntryInit, context, self, record, index, encoding,
                                              state->transport, static_cast<int64_t>(state->browseOnly));
                         });
}

StatusCode NestedPackageObjectNew(ComponentImpl* package, int64_t index, CallContext* context, PackageRecord* nested,
                                  EntryRecord* entry, ValueArray* properties, InstanceHandle** result) {
  PackageState* state = StateOf(package);
  auto* e = EntryAs<NestedPackageEntry>(entry);
  *result = nullptr;
  // No package object nests past the bound, whatever a store loaded one
  // level at a time holds now: a chain of objects ends as their walks do.
  if (PackageDepth(state) >= kMaxNestingDepth) return ContextFail(context, kStatusPackageTooLarge);
  StatusCode status = ApplyNestedProperties(state->allocator, e, properties);
  if (status != 0) return ContextFail(context, status);

  // A record not given is loaded into the entry, once: it stays there and
  // goes back with the package's record (the transport's FreePackage).
  if (nested == nullptr) {
    status = NestedRecordOf(state->transport, entry, &nested);
    if (status != 0) return ContextFail(context, status);
    // No record and no way to load one: the nested package cannot be opened.
    if (nested == nullptr) return ContextFail(context, kStatusNestedPackageUnavailable);
  }

  InstanceHandle* self = package->compRef;
  // The package service creates the nested package object; its reference is released at the end on
  // every path that got it.
  InstanceHandle* service = ContainerRootGet(self, context);
  if (service == nullptr) return ContextFail(context, kStatusNoPackageService);
  InstanceHold(self);
  InitRecord init{};
  init.container = self;
  init.mode = kPackageNested;
  init.transport = state->transport;
  init.record = nested;
  init.entry = entry;
  // The index is narrowed to int32 for the init record.
  init.index = static_cast<int32_t>(index);
  InstanceHandle* object = nullptr;
  status = CallWrapper(service, kServiceCreatePackage, context, &init, &object);
  if (status != 0) {
    // A service that fails may still have made an object, which is destroyed here.
    if (object != nullptr) DestroyObject(context, object);
  } else {
    // Mapped under the entry record and kTrackNestedPackage, so that EntryObjectFromRecord finds
    // this object again.
    status = AdoptNewObject(state, context, object, entry, kTrackNestedPackage, result);
  }
  InstanceDrop(self, context);
  ServiceRelease(service, context);
  return status;
}

// Gets the kind's interface and drops the caller's reference on the object whether or not the
// interface was got.
StatusCode EntryObjectHandOut(CallContext* context, InstanceHandle* object, uint32_t trackingKind, void** retval) {
  const EntryObjectKind* kind = EntryObjectKindOfTracking(trackingKind);
  InterfaceInstance* iface = nullptr;
  StatusCode status = ContextInterfaceGet(context, object, kind->interfaceId, &iface);
  if (status == 0) *retval = iface;
  InstanceDrop(object, context);
  return status;
}

// Untracks and unmaps the object first, then destroys it, so neither table is left pointing at a
// destroyed object.
void EntryObjectDiscard(PackageState* state, CallContext* context, InstanceHandle* object, uint32_t trackingKind) {
  if (state->tracking != nullptr) TrackerRemove(state->tracking, kTrackerRemoveQuiet, trackingKind, object);
  EntryObjectMapRemove(&state->objects, object);
  // The destroy takes the table's reference, the last one.
  DestroyObject(context, object);
}

// Reuses the object already mapped for the record and kind, adding the reference that
// EntryObjectHandOut drops. Otherwise it makes one by kind and hands out its interface.
StatusCode EntryObjectFromRecord(ComponentImpl* package, int64_t index, CallContext* context, EntryRecord* record,
                                 void** interfaceOut) {
  PackageState* state = StateOf(package);
  // The record's entry type chooses the row. For example, a text file and a binary file both
  // resolve to the file-entry kind.
  const EntryObjectKind& kind = EntryObjectKindOfType(record->head.entryType);
  InstanceHandle* object = nullptr;
  if (EntryObjectLink* link = EntryObjectMapFindRecord(&state->objects, record, kind.trackingKind)) {
    object = link->object;
    InstanceHold(object);
  } else {
    StatusCode status = 0;
    switch (kind.trackingKind) {
      case kTrackHtmlEntry:
        status = HtmlEntryObjectNew(package, index, context, record, nullptr, nullptr, &object);
        break;
      case kTrackNestedPackage:
        status = NestedPackageObjectNew(package, index, context, nullptr, record, nullptr, &object);
        break;
      default:
        status = EntryObjectMake(package, context, kind.classId, kind.initMethod, record, index, kind.trackingKind,
                                 &object);
        break;
    }
    // Creation failures return here without writing context->status; only the hand-out result is
    // stored in it.
    if (status != 0) return status;
  }
  StatusCode status = EntryObjectHandOut(context, object, kind.trackingKind, interfaceOut);
  context->status = status;
  return status;
}

}  // namespace zor
