#pragma once
// The bounds every walk over nested packages keeps, and the path it keeps
// them with. Records come from stores and retrieve modules: one may name
// itself or a package above it, name one package many times, or nest
// without end. Every walk (browse, load, copy, id taking, search, publish
// checks, CSV conversion, package XML) steps into each nested record
// through a NestingPath, which ends the walk with a status:
// - a record met again on the walk's own path (the same record, or a
//   record of the same package id): kStatusPackageDamaged;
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

// A map of nonzero 64-bit keys to small counts: open addressing, key 0
// marks a free slot. A key whose count is set to 0 leaves the table, so
// that a walk's path takes room for the records on it, not for every
// record it has passed.
class KeyCounts {
 public:
  explicit KeyCounts(HostAllocator* allocator) : allocator_(allocator) {}
  ~KeyCounts() {
    if (slots_ != nullptr) HostFree(allocator_, slots_, int64_t{capacity_} * int64_t{sizeof(Slot)});
  }
  KeyCounts(const KeyCounts&) = delete;
  KeyCounts& operator=(const KeyCounts&) = delete;

  uint32_t Find(uint64_t key) const {
    if (capacity_ == 0) return 0;
    const Slot& slot = slots_[Place(slots_, capacity_, key)];
    return slot.key == key ? slot.count : 0;
  }
  // False when the table cannot grow; a key in the table, and a count of
  // 0, need no growth.
  bool Set(uint64_t key, uint32_t count) {
    if (count == 0) {
      Erase(key);
      return true;
    }
    if (capacity_ == 0 || (slots_[Place(slots_, capacity_, key)].key != key && (used_ + 1) * 2 > capacity_)) {
      if (!Grow()) return false;
    }
    Slot& slot = slots_[Place(slots_, capacity_, key)];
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
  static uint64_t Home(uint64_t key, uint64_t mask) { return ((key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull >> 20) & mask; }
  // The key's slot, or the free slot where it goes.
  static int32_t Place(const Slot* slots, int32_t capacity, uint64_t key) {
    const auto mask = static_cast<uint64_t>(capacity - 1);
    uint64_t i = Home(key, mask);
    while (slots[i].key != 0 && slots[i].key != key) i = (i + 1) & mask;
    return static_cast<int32_t>(i);
  }
  // Empties the key's slot and moves later keys of its probe run back, so
  // that every key stays reachable from its home slot.
  void Erase(uint64_t key) {
    if (capacity_ == 0) return;
    const auto mask = static_cast<uint64_t>(capacity_ - 1);
    auto hole = static_cast<uint64_t>(Place(slots_, capacity_, key));
    if (slots_[hole].key != key) return;
    for (uint64_t j = (hole + 1) & mask; slots_[j].key != 0; j = (j + 1) & mask) {
      const uint64_t home = Home(slots_[j].key, mask);
      // The key at j may fill the hole when its home is not in (hole, j].
      const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (between) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --used_;
  }
  bool Grow() {
    const int32_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* slots = static_cast<Slot*>(HostAllocate(allocator_, int64_t{capacity} * int64_t{sizeof(Slot)}, 2));
    if (slots == nullptr) return false;
    std::memset(slots, 0, sizeof(Slot) * static_cast<size_t>(capacity));
    for (int32_t i = 0; i < capacity_; ++i)
      if (slots_[i].key != 0) slots[Place(slots, capacity, slots_[i].key)] = slots_[i];
    if (slots_ != nullptr) HostFree(allocator_, slots_, int64_t{capacity_} * int64_t{sizeof(Slot)});
    slots_ = slots;
    capacity_ = capacity;
    return true;
  }

  HostAllocator* allocator_;
  Slot* slots_ = nullptr;
  int32_t capacity_ = 0;
  int32_t used_ = 0;
};

// The path of one walk from its first record down to the record it is in:
// Enter on the way down, Leave on the way back up, in reverse order. The
// first record entered is level 0 unless the walk says otherwise. The
// first record is told by its address alone: a browsed package takes a
// new id from its service, which a package stored below it may carry.
class NestingPath {
 public:
  // `depth`: the level of the first record entered, when the walk starts
  // below the top of a package (a copy into a nested package).
  explicit NestingPath(HostAllocator* allocator, int32_t depth = 0)
      : onPath_(allocator), first_(depth), depth_(depth) {}
  NestingPath(const NestingPath&) = delete;
  NestingPath& operator=(const NestingPath&) = delete;

  // Steps into the record; on a status the record is not on the path. The
  // first record needs no memory, so a walk that meets no nested package
  // allocates nothing.
  StatusCode Enter(const PackageRecord* record) {
    if (depth_ > kMaxNestingDepth || ++entered_ > kMaxNestedWalk + 1) return kStatusPackageTooLarge;
    if (depth_ == first_) {
      firstRecord_ = record;
      ++depth_;
      return 0;
    }
    const uint64_t address = AddressKey(record);
    const uint64_t id = IdKey(record);
    if (record == firstRecord_ || onPath_.Find(address) != 0 || (id != 0 && onPath_.Find(id) != 0))
      return kStatusPackageDamaged;
    if (!onPath_.Set(address, 1)) return kStatusNoMemory;
    if (id != 0 && !onPath_.Set(id, 1)) {
      onPath_.Set(address, 0);
      return kStatusNoMemory;
    }
    ++depth_;
    return 0;
  }
  // Steps back out of the record entered last; it must still carry the
  // id it was entered with. Its keys leave the path's table, which needs
  // no memory.
  void Leave(const PackageRecord* record) {
    if (--depth_ == first_) {
      firstRecord_ = nullptr;
      return;
    }
    onPath_.Set(AddressKey(record), 0);
    if (const uint64_t id = IdKey(record)) onPath_.Set(id, 0);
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
  // Record addresses and package ids as keys of one table: an id has bit
  // 63 set, which no address of a record has.
  static uint64_t AddressKey(const PackageRecord* record) { return reinterpret_cast<uintptr_t>(record); }
  static uint64_t IdKey(const PackageRecord* record) {
    return record->packageId != 0 ? (uint64_t{1} << 63) | record->packageId : 0;
  }

  KeyCounts onPath_;
  const PackageRecord* firstRecord_ = nullptr;
  int32_t first_;  // the level of the first record
  int32_t depth_;
  int64_t entered_ = 0;
};

// Enter for the length of a scope: Leave when it ends, if entered.
class NestingStep {
 public:
  NestingStep(NestingPath& path, const PackageRecord* record)
      : path_(path), record_(record), status_(path.Enter(record)) {}
  ~NestingStep() {
    if (status_ == 0) path_.Leave(record_);
  }
  NestingStep(const NestingStep&) = delete;
  NestingStep& operator=(const NestingStep&) = delete;
  StatusCode status() const { return status_; }

 private:
  NestingPath& path_;
  const PackageRecord* record_;
  StatusCode status_;
};

}  // namespace zor
