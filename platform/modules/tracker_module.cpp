// Stand-in tracker module ZORDTDTD: keeps the objects of a tracking table.
//
// The table record is the system's; the tracker uses what the record
// leaves to it: the per-kind slots (+0x30, kind count x 32 bytes) hold each
// kind's list of items, and the word +0x24 is the table's lock. Items come
// from the table's pool, so that destroying the pool frees whatever the
// tracker still holds. Every operation on a table is serialised by that
// lock, which is never held while a release callback runs: release by owner
// and destroy unlink one item, leave the lock, call the callback (which may
// call any operation of the same table), free the item, and go on.
//
// Every call is recorded (module "ZORDTDTD"); a test can make "Entry" fail
// with a status and "Add" refuse (answer null).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "frame/module_entry.h"
#include "frame/tracking_table.h"
#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"

namespace zor::standin {
namespace {

constexpr char kModule[] = "ZORDTDTD";

struct Item {
  TrackedItem head;  // kind, scope (+0x04), object, user data
  Item* previous;
  Item* next;
};

struct KindList {
  Item* first;
  Item* last;
  int64_t count;
  uint64_t spare;
};
static_assert(sizeof(KindList) == 32);

// The table's lock: the word the record leaves to the tracker.
class TableLock {
 public:
  explicit TableLock(TrackingTable* table) : word_(table->tracker24) {
    uint32_t expected = 0;
    while (!word_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
      expected = 0;
      std::this_thread::yield();
    }
  }
  ~TableLock() { word_.store(0, std::memory_order_release); }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

 private:
  std::atomic_ref<uint32_t> word_;
};

KindList* Kinds(TrackingTable* table) { return static_cast<KindList*>(table->kindSlots); }

bool KindValid(TrackingTable* table, uint32_t kind) {
  return Kinds(table) != nullptr && kind < static_cast<uint32_t>(table->kindCount);
}

void Unlink(KindList& list, Item* item) {
  (item->previous != nullptr ? item->previous->next : list.first) = item->next;
  (item->next != nullptr ? item->next->previous : list.last) = item->previous;
  item->previous = item->next = nullptr;
  list.count--;
}

Item* FindLocked(TrackingTable* table, uint32_t kind, const void* object) {
  for (Item* i = Kinds(table)[kind].first; i != nullptr; i = i->next)
    if (i->head.object == object) return i;
  return nullptr;
}

void FreeItem(TrackingTable* table, Item* item) { HostFree(table->pool, item, sizeof(Item)); }

// Calls the release callback of the item's kind, if one is set.
void Release(TrackingTable* table, Item* item) {
  TrackingReleaseFn* callbacks = table->releaseCallbacks;
  if (callbacks != nullptr && callbacks[item->head.kind] != nullptr) callbacks[item->head.kind](&item->head);
}

uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }

void Note(const char* slot, std::initializer_list<uint64_t> words, StatusCode result = 0) {
  ModuleCall call;
  call.module = kModule;
  call.slot = slot;
  call.words = words;
  call.result = result;
  ModuleRecorder::Get().Record(std::move(call));
}

// ---------------------------------------------------------------- slots

TrackedItem* Find(TrackingTable* table, uint64_t zero, uint32_t kind, void* object) {
  Note("Find", {Word(table), zero, kind, Word(object)});
  if (!KindValid(table, kind)) return nullptr;
  TableLock lock(table);
  Item* item = FindLocked(table, kind, object);
  return item != nullptr ? &item->head : nullptr;
}

TrackedItem* Add(TrackingTable* table, uint64_t zero, uint32_t kind, void* object, uint32_t scope,
                 void* userData) {
  Note("Add", {Word(table), zero, kind, Word(object), scope, Word(userData)});
  if (!ModuleRecorder::Get().Decide(kModule, "Add", {}).act) return nullptr;
  if (!KindValid(table, kind)) return nullptr;
  auto* item = static_cast<Item*>(HostAllocate(table->pool, sizeof(Item), 2));
  if (item == nullptr) return nullptr;
  item->head.kind = kind;
  item->head.tracker04 = scope;
  item->head.object = object;
  item->head.userData = userData;
  TableLock lock(table);
  KindList& list = Kinds(table)[kind];
  item->previous = list.last;
  (list.last != nullptr ? list.last->next : list.first) = item;
  list.last = item;
  list.count++;
  return &item->head;
}

TrackedItem* Next(TrackingTable* table, uint64_t zero, uint32_t kind, TrackedItem* previous) {
  Note("Next", {Word(table), zero, kind, Word(previous)});
  if (!KindValid(table, kind)) return nullptr;
  TableLock lock(table);
  if (previous == nullptr) {
    Item* first = Kinds(table)[kind].first;
    return first != nullptr ? &first->head : nullptr;
  }
  auto* item = reinterpret_cast<Item*>(previous);
  if (item->head.kind != kind || item->next == nullptr) return nullptr;
  return &item->next->head;
}

StatusCode Remove(TrackingTable* table, uint32_t flags, uint32_t kind, void* object) {
  Note("Remove", {Word(table), flags, kind, Word(object)});
  if (!KindValid(table, kind)) return 0;
  Item* item = nullptr;
  {
    TableLock lock(table);
    item = FindLocked(table, kind, object);
    if (item != nullptr) Unlink(Kinds(table)[kind], item);
  }
  // Never a release callback: the caller releases the object itself.
  if (item != nullptr) FreeItem(table, item);
  return 0;
}

// Unlinks the first item (kinds in order) that `match` accepts.
template <typename Match>
Item* TakeFirst(TrackingTable* table, Match match) {
  TableLock lock(table);
  for (int32_t k = 0; k < table->kindCount; ++k) {
    KindList& list = Kinds(table)[k];
    for (Item* i = list.first; i != nullptr; i = i->next) {
      if (!match(i)) continue;
      Unlink(list, i);
      return i;
    }
  }
  return nullptr;
}

StatusCode ReleaseByOwner(TrackingTable* table, uint64_t zero, uint32_t scope, void* userData) {
  Note("ReleaseByOwner", {Word(table), zero, scope, Word(userData)});
  if (Kinds(table) == nullptr) return 0;
  while (Item* item = TakeFirst(table, [&](Item* i) {
           return i->head.tracker04 == scope && i->head.userData == userData;
         })) {
    Release(table, item);
    FreeItem(table, item);
  }
  return 0;
}

StatusCode Destroy(TrackingTable* table) {
  Note("Destroy", {Word(table)});
  // A table whose creation failed part-way may have no kind slots.
  if (Kinds(table) == nullptr) return 0;
  // Kind 0 (the service's packages) first: a package that ends releases
  // its own objects of the other kinds through this table.
  while (Item* item = TakeFirst(table, [](Item*) { return true; })) {
    Release(table, item);
    FreeItem(table, item);
  }
  return 0;
}

template <int N>
StatusCode Unused(TrackingTable* table) {
  Note(N == 1 ? "Slot1" : N == 4 ? "Slot4" : "Slot6", {Word(table)}, kStatusTrackerSlotUnused);
  return kStatusTrackerSlotUnused;
}

StatusCode TrackerEntry(TrackerRegistry* registry) {
  SlotOutcome outcome = ModuleRecorder::Get().Decide(kModule, "Entry", {});
  if (!outcome.act) {
    Note("Entry", {Word(registry)}, outcome.status);
    return outcome.status;
  }
  TrackerFunctions& f = registry->functions;
  f.find = &Find;
  f.slot1 = &Unused<1>;
  f.add = &Add;
  f.next = &Next;
  f.slot4 = &Unused<4>;
  f.remove = &Remove;
  f.slot6 = &Unused<6>;
  f.releaseByOwner = &ReleaseByOwner;
  f.destroy = &Destroy;
  Note("Entry", {Word(registry)});
  return 0;
}

}  // namespace
}  // namespace zor::standin

ZOR_DEFINE_MODULE("ZORDTDTD", zor::standin::TrackerEntry, "tolvex", 0u, "")
