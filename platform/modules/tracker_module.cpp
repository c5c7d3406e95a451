// Stand-in tracker module ZORDTDTD: keeps the objects of a tracking table.
//
// The table record is the system's; the tracker uses what the record
// leaves to it: the per-kind slots (+0x30, kind count x 32 bytes) hold each
// kind's list of items, and the word +0x24 is the table's lock. Items come
// from the table's pool, so that destroying the pool frees whatever the
// tracker still holds. Every operation on a table is serialised by that
// lock, which is never held while a release callback runs: release by owner
// and destroy unlink one item, leave the lock, call the callback (which may
// call any operation of the same table), free the item, and go on. The
// tracker indexes a table's items by kind and object and by owner (the
// scope and user data they were added with), so that finding, removing
// and releasing by owner cost what they touch, not the whole table; the
// items it looks at are counted through the recorder ("ItemsExamined").
//
// Every call is recorded (module "ZORDTDTD"); a test can make "Entry" fail
// with a status and "Add" refuse (answer null).
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "frame/module_entry.h"
#include "frame/tracking_table.h"
#include "platform/host/guarded.h"
#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"

namespace zor::standin {
namespace {

constexpr char kModule[] = "ZORDTDTD";

struct Owner;

struct Item {
  TrackedItem head;      // kind, scope (+0x04), object, order added (+0x10), user data
  Item* previous;        // the kind's list
  Item* next;
  Item* objectNext;      // the chain of its bucket in the object table
  Item* ownerPrevious;   // its owner's chain of items of its kind
  Item* ownerNext;
  Owner* owner;
};
// The size its pool is asked for (tests make exactly that allocation fail).
static_assert(sizeof(Item) == 80);

struct KindList {
  Item* first;
  Item* last;
  int64_t count;
  uint64_t spare;
};
static_assert(sizeof(KindList) == 32);

// An owner: the scope and user data items were added with. It holds one
// chain of its items per kind, so that releasing what an owner holds
// costs what it holds, in the order release by owner has always taken
// (kinds in order, each in the order added). It goes when its last item
// does.
struct OwnerChain {
  Item* first;
  Item* last;
};
struct Owner {
  uint32_t scope;
  uint32_t unused;
  void* userData;
  Owner* next;      // the chain of its bucket in the owner table
  int64_t count;    // items held
  // followed by the table's kindCount chains
};

int64_t OwnerSize(const TrackingTable* table) {
  return static_cast<int64_t>(sizeof(Owner) + sizeof(OwnerChain) * static_cast<size_t>(table->kindCount));
}
OwnerChain& Chain(Owner* owner, uint32_t kind) { return reinterpret_cast<OwnerChain*>(owner + 1)[kind]; }

// The tracker's index of a table, from the table's pool, at the first of
// the two words the record leaves to the tracker (+0x48): a table of the
// items by kind and object and a table of the owners, both chained
// through their buckets and grown to keep their chains short.
struct TableIndex {
  Item** objects;
  int64_t objectCapacity;  // a power of two
  int64_t objectCount;
  Owner** owners;
  int64_t ownerCapacity;   // a power of two
  int64_t ownerCount;
  uint64_t added;          // items added so far: each one's order
};

constexpr int64_t kInitialBuckets = 64;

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

TableIndex*& IndexWord(TrackingTable* table) { return reinterpret_cast<TableIndex*&>(table->tracker48[0]); }

uint64_t Mix(uint64_t key) {
  key ^= key >> 33;
  key *= 0xFF51AFD7ED558CCDull;
  key ^= key >> 33;
  return key;
}
// Buckets of a table of `capacity` (a power of two) buckets.
uint64_t ObjectBucket(uint32_t kind, const void* object, int64_t capacity) {
  return Mix(reinterpret_cast<uintptr_t>(object) + kind) & static_cast<uint64_t>(capacity - 1);
}
uint64_t OwnerBucket(uint32_t scope, const void* userData, int64_t capacity) {
  return Mix(reinterpret_cast<uintptr_t>(userData) * 31 + scope) & static_cast<uint64_t>(capacity - 1);
}

template <typename T>
T** NewBuckets(TrackingTable* table, int64_t capacity) {
  return static_cast<T**>(HostAllocate(table->pool, capacity * static_cast<int64_t>(sizeof(T*)), 2));
}

// The table's index, made on first use; null when it cannot be made.
TableIndex* IndexOf(TrackingTable* table) {
  if (TableIndex* index = IndexWord(table)) return index;
  auto* index = static_cast<TableIndex*>(HostAllocate(table->pool, sizeof(TableIndex), 2));
  if (index == nullptr) return nullptr;
  index->objects = NewBuckets<Item>(table, kInitialBuckets);
  index->owners = NewBuckets<Owner>(table, kInitialBuckets);
  if (index->objects == nullptr || index->owners == nullptr) {
    if (index->objects != nullptr) HostFree(table->pool, index->objects, kInitialBuckets * 8);
    if (index->owners != nullptr) HostFree(table->pool, index->owners, kInitialBuckets * 8);
    HostFree(table->pool, index, sizeof(TableIndex));
    return nullptr;
  }
  index->objectCapacity = index->ownerCapacity = kInitialBuckets;
  IndexWord(table) = index;
  return index;
}

void FreeIndex(TrackingTable* table) {
  TableIndex* index = IndexWord(table);
  if (index == nullptr) return;
  HostFree(table->pool, index->objects, index->objectCapacity * 8);
  HostFree(table->pool, index->owners, index->ownerCapacity * 8);
  HostFree(table->pool, index, sizeof(TableIndex));
  IndexWord(table) = nullptr;
}

// Twice the buckets of a chained table (the items' or the owners') once
// it holds as many entries as buckets: `link` gives an entry's chain word,
// `bucketOf(entry, capacity)` its bucket. False, with nothing changed, when
// the larger table cannot be had.
template <typename T, typename Link, typename BucketOf>
bool GrowBuckets(TrackingTable* table, T**& buckets, int64_t& capacity, int64_t count, Link link,
                 BucketOf bucketOf) {
  if (count < capacity) return true;
  const int64_t grown = capacity * 2;
  T** fresh = NewBuckets<T>(table, grown);
  if (fresh == nullptr) return false;
  for (int64_t b = 0; b < capacity; ++b) {
    for (T* entry = buckets[b]; entry != nullptr;) {
      T* next = link(entry);
      T*& head = fresh[bucketOf(entry, grown)];
      link(entry) = head;
      head = entry;
      entry = next;
    }
  }
  HostFree(table->pool, buckets, capacity * 8);
  buckets = fresh;
  capacity = grown;
  return true;
}

bool GrowObjects(TrackingTable* table, TableIndex& index) {
  return GrowBuckets(
      table, index.objects, index.objectCapacity, index.objectCount, [](Item* i) -> Item*& { return i->objectNext; },
      [](Item* i, int64_t capacity) { return ObjectBucket(i->head.kind, i->head.object, capacity); });
}

bool GrowOwners(TrackingTable* table, TableIndex& index) {
  return GrowBuckets(
      table, index.owners, index.ownerCapacity, index.ownerCount, [](Owner* o) -> Owner*& { return o->next; },
      [](Owner* o, int64_t capacity) { return OwnerBucket(o->scope, o->userData, capacity); });
}

Owner* FindOwner(const TableIndex& index, uint32_t scope, const void* userData) {
  for (Owner* o = index.owners[OwnerBucket(scope, userData, index.ownerCapacity)]; o != nullptr; o = o->next)
    if (o->scope == scope && o->userData == userData) return o;
  return nullptr;
}

// The item joins the kind's list, its object bucket and its owner's chain
// (the owner made when it is new). False, with nothing changed, when the
// index cannot hold it.
bool LinkLocked(TrackingTable* table, Item* item) {
  TableIndex* index = IndexOf(table);
  if (index == nullptr || !GrowObjects(table, *index)) return false;
  Owner* owner = FindOwner(*index, item->head.tracker04, item->head.userData);
  if (owner == nullptr) {
    if (!GrowOwners(table, *index)) return false;
    owner = static_cast<Owner*>(HostAllocate(table->pool, OwnerSize(table), 2));
    if (owner == nullptr) return false;
    owner->scope = item->head.tracker04;
    owner->userData = item->head.userData;
    Owner*& bucket = index->owners[OwnerBucket(owner->scope, owner->userData, index->ownerCapacity)];
    owner->next = bucket;
    bucket = owner;
    index->ownerCount++;
  }
  item->head.tracker10 = ++index->added;
  KindList& list = Kinds(table)[item->head.kind];
  item->previous = list.last;
  (list.last != nullptr ? list.last->next : list.first) = item;
  list.last = item;
  list.count++;
  Item*& bucket = index->objects[ObjectBucket(item->head.kind, item->head.object, index->objectCapacity)];
  item->objectNext = bucket;
  bucket = item;
  index->objectCount++;
  OwnerChain& chain = Chain(owner, item->head.kind);
  item->ownerPrevious = chain.last;
  (chain.last != nullptr ? chain.last->ownerNext : chain.first) = item;
  chain.last = item;
  item->owner = owner;
  owner->count++;
  return true;
}

// The item leaves the kind's list, its bucket and its owner's chain; an
// owner left with nothing goes.
void Unlink(TrackingTable* table, Item* item) {
  KindList& list = Kinds(table)[item->head.kind];
  (item->previous != nullptr ? item->previous->next : list.first) = item->next;
  (item->next != nullptr ? item->next->previous : list.last) = item->previous;
  list.count--;
  TableIndex& index = *IndexWord(table);
  // Buckets hold about one item each: the walk to the item is short.
  Item** link = &index.objects[ObjectBucket(item->head.kind, item->head.object, index.objectCapacity)];
  while (*link != item) link = &(*link)->objectNext;
  *link = item->objectNext;
  index.objectCount--;
  Owner* owner = item->owner;
  OwnerChain& chain = Chain(owner, item->head.kind);
  (item->ownerPrevious != nullptr ? item->ownerPrevious->ownerNext : chain.first) = item->ownerNext;
  (item->ownerNext != nullptr ? item->ownerNext->ownerPrevious : chain.last) = item->ownerPrevious;
  item->previous = item->next = item->objectNext = nullptr;
  item->ownerPrevious = item->ownerNext = nullptr;
  item->owner = nullptr;
  if (--owner->count == 0) {
    Owner** link = &index.owners[OwnerBucket(owner->scope, owner->userData, index.ownerCapacity)];
    while (*link != owner) link = &(*link)->next;
    *link = owner->next;
    index.ownerCount--;
    HostFree(table->pool, owner, OwnerSize(table));
  }
}

// The object's item under the kind, the one added first when it was added
// more than once; *examined counts the items looked at.
Item* FindLocked(TrackingTable* table, uint32_t kind, const void* object, int64_t* examined) {
  const TableIndex* index = IndexWord(table);
  if (index == nullptr) return nullptr;
  Item* found = nullptr;
  for (Item* i = index->objects[ObjectBucket(kind, object, index->objectCapacity)]; i != nullptr; i = i->objectNext) {
    ++*examined;
    if (i->head.kind == kind && i->head.object == object &&
        (found == nullptr || i->head.tracker10 < found->head.tracker10))
      found = i;
  }
  return found;
}

void FreeItem(TrackingTable* table, Item* item) { HostFree(table->pool, item, sizeof(Item)); }

// Calls the release callback of the item's kind, if one is set.
void Release(TrackingTable* table, Item* item) {
  TrackingReleaseFn* callbacks = table->releaseCallbacks;
  if (callbacks != nullptr && callbacks[item->head.kind] != nullptr) callbacks[item->head.kind](&item->head);
}

uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }

// What the tests read of a call. A record that cannot get memory is lost,
// never the call: the tracker's work needs only the table's pool, so that
// a release by owner or a destroy always goes to its end.
void Note(const char* slot, std::initializer_list<uint64_t> words, StatusCode result = 0) noexcept {
  IfMemoryAllows([&] {
    ModuleCall call;
    call.module = kModule;
    call.slot = slot;
    call.words = words;
    call.result = result;
    ModuleRecorder::Get().Record(std::move(call));
  });
}

// Items looked at to find, remove or release: the tracker's work.
void CountExamined(int64_t examined) noexcept {
  ModuleRecorder::Get().CountWork(kModule, "ItemsExamined", examined);
}

// ---------------------------------------------------------------- slots

TrackedItem* Find(TrackingTable* table, uint64_t zero, uint32_t kind, void* object) {
  Note("Find", {Word(table), zero, kind, Word(object)});
  if (!KindValid(table, kind)) return nullptr;
  int64_t examined = 0;
  Item* item = nullptr;
  {
    TableLock lock(table);
    item = FindLocked(table, kind, object, &examined);
  }
  CountExamined(examined);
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
  bool linked = false;
  {
    TableLock lock(table);
    linked = LinkLocked(table, item);
  }
  if (!linked) {
    FreeItem(table, item);
    return nullptr;
  }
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
  int64_t examined = 0;
  {
    TableLock lock(table);
    item = FindLocked(table, kind, object, &examined);
    if (item != nullptr) Unlink(table, item);
  }
  CountExamined(examined);
  // Never a release callback: the caller releases the object itself.
  if (item != nullptr) FreeItem(table, item);
  return 0;
}

// Unlinks the owner's first item (kinds in order, each in the order
// added), or answers null when it holds none.
Item* TakeOwned(TrackingTable* table, uint32_t scope, const void* userData) {
  TableLock lock(table);
  const TableIndex* index = IndexWord(table);
  Owner* owner = index != nullptr ? FindOwner(*index, scope, userData) : nullptr;
  if (owner == nullptr) return nullptr;
  for (int32_t k = 0; k < table->kindCount; ++k) {
    if (Item* item = Chain(owner, static_cast<uint32_t>(k)).first) {
      Unlink(table, item);  // may free the owner
      return item;
    }
  }
  return nullptr;
}

// Unlinks the first item of the table (kinds in order), or answers null.
Item* TakeFirst(TrackingTable* table) {
  TableLock lock(table);
  for (int32_t k = 0; k < table->kindCount; ++k) {
    if (Item* item = Kinds(table)[k].first) {
      Unlink(table, item);
      return item;
    }
  }
  return nullptr;
}

// Each item is taken from the owner's own chains: the work is what the
// owner holds, however many items the table holds for others. A release
// callback may add to or release from the same owner; the loop ends when
// the owner holds nothing.
StatusCode ReleaseByOwner(TrackingTable* table, uint64_t zero, uint32_t scope, void* userData) {
  Note("ReleaseByOwner", {Word(table), zero, scope, Word(userData)});
  if (Kinds(table) == nullptr) return 0;
  while (Item* item = TakeOwned(table, scope, userData)) {
    CountExamined(1);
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
  while (Item* item = TakeFirst(table)) {
    Release(table, item);
    FreeItem(table, item);
  }
  TableLock lock(table);
  FreeIndex(table);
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
  f.find = kGuarded<&Find>;
  f.slot1 = kGuarded<&Unused<1>>;
  f.add = kGuarded<&Add>;
  f.next = kGuarded<&Next>;
  f.slot4 = kGuarded<&Unused<4>>;
  f.remove = kGuarded<&Remove>;
  f.slot6 = kGuarded<&Unused<6>>;
  f.releaseByOwner = kGuarded<&ReleaseByOwner>;
  f.destroy = kGuarded<&Destroy>;
  Note("Entry", {Word(registry)});
  return 0;
}

}  // namespace
}  // namespace zor::standin

ZOR_DEFINE_MODULE("ZORDTDTD", zor::standin::TrackerEntry, "tolvex", 0u, "")
