#pragma once
// The bounds every walk over nested packages keeps, and the path it keeps
// them with. Records come from stores and retrieve modules: one may name
// itself or a package above it, name one package many times, or nest
// without end. Every walk (browse, load, copy, id taking, search, publish
// checks, CSV conversion, package XML) steps into each nested record
// through a NestingPath, which ends the walk with a status:
// - a package met again on the walk's own path (PackageKeys tells one
//   package from another): kStatusPackageDamaged;
// - a path deeper than kMaxNestingDepth levels, or more than
//   kMaxNestedWalk nested records entered by one walk:
//   kStatusPackageTooLarge.
// The depth bound is the one rule for every walk: a package holds nested
// packages to at most kMaxNestingDepth levels below it, so any walk may
// recurse once per level and stays within a small native stack. The
// walk bound keeps a store that names packages many times (a path per
// name) from costing more than a store of that many packages.
#include <cstdint>
#include <cstring>

#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

inline constexpr int32_t kMaxNestingDepth = 256;
inline constexpr int64_t kMaxNestedWalk = 1000000;

// A growable array of plain records from a host allocator.
template <typename T>
class HostArray {
 public:
  explicit HostArray(HostAllocator* allocator) : allocator_(allocator) {}
  ~HostArray() {
    if (items_ != nullptr) HostFree(allocator_, items_, int64_t{capacity_} * int64_t{sizeof(T)});
  }
  HostArray(const HostArray&) = delete;
  HostArray& operator=(const HostArray&) = delete;

  // False when the array cannot grow.
  bool Push(const T& item) {
    if (count_ == capacity_) {
      const int32_t grown = capacity_ == 0 ? 16 : capacity_ * 2;
      auto* items = static_cast<T*>(HostAllocate(allocator_, int64_t{grown} * int64_t{sizeof(T)}, 2));
      if (items == nullptr) return false;
      if (count_ > 0) std::memcpy(items, items_, sizeof(T) * static_cast<size_t>(count_));
      if (items_ != nullptr) HostFree(allocator_, items_, int64_t{capacity_} * int64_t{sizeof(T)});
      items_ = items;
      capacity_ = grown;
    }
    items_[count_++] = item;
    return true;
  }
  T Pop() { return items_[--count_]; }
  T& Back() { return items_[count_ - 1]; }
  bool Empty() const { return count_ == 0; }
  int32_t Count() const { return count_; }

 private:
  HostAllocator* allocator_;
  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The slots of an open-addressing table, from a host allocator; a slot of
// zero bytes is free. Grow doubles them, moving each slot `taken` says is
// in use to where `home(slots, capacity, slot)` says it goes.
template <typename Slot>
class SlotArray {
 public:
  explicit SlotArray(HostAllocator* allocator) : allocator_(allocator) {}
  ~SlotArray() {
    if (slots_ != nullptr) HostFree(allocator_, slots_, Bytes(capacity_));
  }
  SlotArray(const SlotArray&) = delete;
  SlotArray& operator=(const SlotArray&) = delete;

  template <typename Taken, typename Home>
  bool Grow(Taken taken, Home home) {
    const int32_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* slots = static_cast<Slot*>(HostAllocate(allocator_, Bytes(capacity), 2));
    if (slots == nullptr) return false;
    std::memset(slots, 0, sizeof(Slot) * static_cast<size_t>(capacity));
    for (int32_t i = 0; i < capacity_; ++i)
      if (taken(slots_[i])) slots[home(slots, capacity, slots_[i])] = slots_[i];
    if (slots_ != nullptr) HostFree(allocator_, slots_, Bytes(capacity_));
    slots_ = slots;
    capacity_ = capacity;
    return true;
  }
  Slot* Slots() const { return slots_; }
  int32_t Capacity() const { return capacity_; }
  HostAllocator* Allocator() const { return allocator_; }

 private:
  static int64_t Bytes(int32_t capacity) { return int64_t{capacity} * int64_t{sizeof(Slot)}; }
  HostAllocator* allocator_;
  Slot* slots_ = nullptr;
  int32_t capacity_ = 0;
};

// A map of nonzero 64-bit keys to small counts: open addressing, key 0
// marks a free slot. A key whose count falls to 0 keeps its slot.
class KeyCounts {
 public:
  explicit KeyCounts(HostAllocator* allocator) : table_(allocator) {}

  uint32_t Find(uint64_t key) const {
    if (table_.Capacity() == 0) return 0;
    const Slot& slot = table_.Slots()[Place(table_.Slots(), table_.Capacity(), key)];
    return slot.key == key ? slot.count : 0;
  }
  // False when the table cannot grow; a key met before needs no growth.
  bool Set(uint64_t key, uint32_t count) {
    if (table_.Capacity() == 0 || (table_.Slots()[Place(table_.Slots(), table_.Capacity(), key)].key != key &&
                                   (used_ + 1) * 2 > table_.Capacity())) {
      if (!table_.Grow([](const Slot& slot) { return slot.key != 0; },
                       [](const Slot* slots, int32_t capacity, const Slot& slot) {
                         return Place(slots, capacity, slot.key);
                       }))
        return false;
    }
    Slot& slot = table_.Slots()[Place(table_.Slots(), table_.Capacity(), key)];
    if (slot.key == 0) ++used_;
    slot.key = key;
    slot.count = count;
    return true;
  }

 private:
  struct Slot {
    uint64_t key;
    uint32_t count;
    uint32_t unused;
  };
  // The key's slot, or the free slot where it goes.
  static int32_t Place(const Slot* slots, int32_t capacity, uint64_t key) {
    const auto mask = static_cast<uint64_t>(capacity - 1);
    uint64_t i = ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 20) & mask;
    while (slots[i].key != 0 && slots[i].key != key) i = (i + 1) & mask;
    return static_cast<int32_t>(i);
  }

  SlotArray<Slot> table_;
  int32_t used_ = 0;
};

// What tells one nested package from another. Package ids say nothing
// here: loaded, copied and created packages are numbered apart, so one id
// may belong to many packages. A nested package is told
// - by where it is stored, when its nested entry names that place: the
//   text at +72 a retrieve module reads it from, with the entry's nested
//   name. Two entries naming one place name one stored package, whether
//   the module handed its record with the parent or loads it on demand,
//   and whether or not it is loaded yet;
// - by its record otherwise: one record named twice is one package.
// Keys of both kinds share one space: a record's address has bit 63
// clear, a place's key is bit 63 with the place's number. A place's text
// is copied, so its key outlives the record that named it.
class PackageKeys {
 public:
  explicit PackageKeys(HostAllocator* allocator) : table_(allocator) {}
  ~PackageKeys() {
    for (int32_t i = 0; i < table_.Capacity(); ++i)
      if (Slot& slot = table_.Slots()[i]; slot.text != nullptr) HostFree(table_.Allocator(), slot.text, slot.length);
  }
  PackageKeys(const PackageKeys&) = delete;
  PackageKeys& operator=(const PackageKeys&) = delete;

  static uint64_t RecordKey(const PackageRecord* record) { return reinterpret_cast<uintptr_t>(record); }

  // The key of the place the nested entry names, 0 when it names none;
  // kStatusNoMemory when a new place cannot be kept.
  StatusCode PlaceOf(const EntryRecord* entry, uint64_t* key) {
    *key = 0;
    const EntryHead& head = entry->head;
    if (head.entryType != kEntryNestedPackage || head.producerText == nullptr || head.producerTextLength <= 0)
      return 0;
    const auto* nested = reinterpret_cast<const NestedPackageEntry*>(entry);
    const int32_t nameLength = nested->nestedName != nullptr && nested->nestedNameLength > 0
                                   ? nested->nestedNameLength : 0;
    const Place place{head.producerText, head.producerTextLength, nested->nestedName, nameLength};
    const uint64_t hash = place.Hash();
    if (table_.Capacity() > 0) {
      const Slot& slot = table_.Slots()[Find(table_.Slots(), table_.Capacity(), hash, &place)];
      if (slot.text != nullptr) {
        *key = kPlaceBit | slot.number;
        return 0;
      }
    }
    if ((used_ + 1) * 2 > table_.Capacity() &&
        !table_.Grow([](const Slot& slot) { return slot.text != nullptr; },
                     [](const Slot* slots, int32_t capacity, const Slot& slot) {
                       return Find(slots, capacity, slot.hash, nullptr);
                     }))
      return kStatusNoMemory;
    // The text and the name side by side, the name's length beside them.
    const int64_t length = int64_t{place.textLength} + int64_t{place.nameLength};
    auto* text = static_cast<char*>(HostAllocate(table_.Allocator(), length, 2));
    if (text == nullptr) return kStatusNoMemory;
    std::memcpy(text, place.text, static_cast<size_t>(place.textLength));
    if (place.nameLength > 0)
      std::memcpy(text + place.textLength, place.name, static_cast<size_t>(place.nameLength));
    Slot& slot = table_.Slots()[Find(table_.Slots(), table_.Capacity(), hash, &place)];
    slot = Slot{hash, text, length, place.nameLength, static_cast<uint32_t>(++used_)};
    *key = kPlaceBit | slot.number;
    return 0;
  }

 private:
  static constexpr uint64_t kPlaceBit = uint64_t{1} << 63;
  struct Place {
    const char* text;
    int32_t textLength;
    const char* name;
    int32_t nameLength;
    uint64_t Hash() const {
      uint64_t h = 0xCBF29CE484222325ull ^ static_cast<uint64_t>(textLength);
      for (int32_t i = 0; i < textLength; ++i) h = (h ^ static_cast<uint8_t>(text[i])) * 0x100000001B3ull;
      h ^= static_cast<uint64_t>(nameLength) << 32;
      for (int32_t i = 0; i < nameLength; ++i) h = (h ^ static_cast<uint8_t>(name[i])) * 0x100000001B3ull;
      return h;
    }
  };
  struct Slot {
    uint64_t hash;
    char* text;          // the place's text, then its name
    int64_t length;      // of both
    int32_t nameLength;
    uint32_t number;
    bool Is(uint64_t h, const Place& place) const {
      return hash == h && nameLength == place.nameLength && length - nameLength == place.textLength &&
             std::memcmp(text, place.text, static_cast<size_t>(place.textLength)) == 0 &&
             (nameLength == 0 ||
              std::memcmp(text + place.textLength, place.name, static_cast<size_t>(nameLength)) == 0);
    }
  };
  // The place's slot, or the free slot where it goes; `place` null: the
  // free slot for a hash (while growing, where every place is new).
  static int32_t Find(const Slot* slots, int32_t capacity, uint64_t hash, const Place* place) {
    const auto mask = static_cast<uint64_t>(capacity - 1);
    uint64_t i = (hash ^ (hash >> 31)) & mask;
    while (slots[i].text != nullptr && (place == nullptr || !slots[i].Is(hash, *place))) i = (i + 1) & mask;
    return static_cast<int32_t>(i);
  }

  SlotArray<Slot> table_;
  int32_t used_ = 0;
};

// The path of one walk from its first record down to the record it is in:
// Enter on the way down, Leave on the way back up, in reverse order. The
// first record entered is level 0 unless the walk says otherwise. A
// package is on the path by its record and, when its nested entry names
// where it is stored, by that place (PackageKeys): a record met again, or
// a place met again below itself (a store whose package names itself or
// one above it, read one record per load), is a damaged package.
class NestingPath {
 public:
  // `depth`: the level of the first record entered, when the walk starts
  // below the top of a package (a copy into a nested package).
  explicit NestingPath(HostAllocator* allocator, int32_t depth = 0)
      : onPath_(allocator), keys_(allocator), first_(depth), depth_(depth) {}
  NestingPath(const NestingPath&) = delete;
  NestingPath& operator=(const NestingPath&) = delete;

  // The key of the place a nested entry names (PackageKeys::PlaceOf).
  StatusCode PlaceOf(const EntryRecord* entry, uint64_t* place) { return keys_.PlaceOf(entry, place); }

  // Steps into the record, stored at `place` (0: a place unknown); on a
  // status the record is not on the path. The first record needs no
  // memory, so a walk that meets no nested package allocates nothing.
  StatusCode Enter(const PackageRecord* record, uint64_t place = 0) {
    if (depth_ > kMaxNestingDepth || ++entered_ > kMaxNestedWalk + 1) return kStatusPackageTooLarge;
    if (depth_ == first_) {
      firstRecord_ = record;
      firstPlace_ = place;
      ++depth_;
      return 0;
    }
    const uint64_t address = PackageKeys::RecordKey(record);
    if (record == firstRecord_ || onPath_.Find(address) != 0 ||
        (place != 0 && (place == firstPlace_ || onPath_.Find(place) != 0)))
      return kStatusPackageDamaged;
    if (!onPath_.Set(address, 1)) return kStatusNoMemory;
    if (place != 0 && !onPath_.Set(place, 1)) {
      onPath_.Set(address, 0);
      return kStatusNoMemory;
    }
    ++depth_;
    return 0;
  }
  // Steps back out of the record entered last, with the place it was
  // entered with. Keys met before need no new memory.
  void Leave(const PackageRecord* record, uint64_t place = 0) {
    if (--depth_ == first_) {
      firstRecord_ = nullptr;
      firstPlace_ = 0;
      return;
    }
    onPath_.Set(PackageKeys::RecordKey(record), 0);
    if (place != 0) onPath_.Set(place, 0);
  }
  // Levels entered and not left.
  int32_t Depth() const { return depth_; }
  // Records entered (and passed) so far, the first one included.
  int64_t Entered() const { return entered_; }
  // Counts a part of the walk that is not stepped through: a package that
  // would be entered at this point, with the records of its whole walk
  // (`records`, itself included) and the deepest of them `levels` levels
  // below it. It is bounded as if each path through it were entered.
  StatusCode Pass(int64_t records, int32_t levels) {
    if (depth_ + int64_t{levels} > kMaxNestingDepth || records > kMaxNestedWalk + 1 - entered_)
      return kStatusPackageTooLarge;
    entered_ += records;
    return 0;
  }

 private:
  KeyCounts onPath_;  // records and places on the path
  PackageKeys keys_;
  const PackageRecord* firstRecord_ = nullptr;
  uint64_t firstPlace_ = 0;
  int32_t first_;  // the level of the first record
  int32_t depth_;
  int64_t entered_ = 0;
};

// Enter for the length of a scope: Leave when it ends, if entered. With
// the nested entry that holds the record, the place it names counts too.
class NestingStep {
 public:
  NestingStep(NestingPath& path, const PackageRecord* record, const EntryRecord* from = nullptr)
      : path_(path), record_(record) {
    status_ = from != nullptr ? path.PlaceOf(from, &place_) : 0;
    if (status_ == 0) status_ = path.Enter(record, place_);
  }
  ~NestingStep() {
    if (status_ == 0) path_.Leave(record_, place_);
  }
  NestingStep(const NestingStep&) = delete;
  NestingStep& operator=(const NestingStep&) = delete;
  StatusCode status() const { return status_; }

 private:
  NestingPath& path_;
  const PackageRecord* record_;
  uint64_t place_ = 0;
  StatusCode status_;
};

}  // namespace zor
