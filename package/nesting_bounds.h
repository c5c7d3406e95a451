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
#include <atomic>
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

// The hash of bytes the tables keyed by text use (FNV-1a), continued
// from `hash`, so that a text given in parts hashes as it would whole.
inline constexpr uint64_t kTextHashStart = 0xCBF29CE484222325ull;
inline uint64_t TextHash(uint64_t hash, const void* bytes, int64_t length) {
  const auto* at = static_cast<const uint8_t*>(bytes);
  for (int64_t i = 0; i < length; ++i) hash = (hash ^ at[i]) * 0x100000001B3ull;
  return hash;
}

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
    // A table that cannot double within the slot count's range is full.
    if (capacity_ < 0 || capacity_ > kMaxCapacity / 2) return false;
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

  // The slot a probe for `hash` stops at in `slots` of `capacity` (a
  // power of two): the first from the hash's home on, wrapping at the
  // end, for which `stop` holds. A table at most half full always has a
  // free slot to stop at.
  template <typename Stop>
  static int32_t Probe(const Slot* slots, int32_t capacity, uint64_t hash, Stop stop) {
    const auto mask = static_cast<uint64_t>(capacity - 1);
    uint64_t i = (hash ^ (hash >> 31)) & mask;
    while (!stop(slots[i])) i = (i + 1) & mask;
    return static_cast<int32_t>(i);
  }

 private:
  static constexpr int32_t kMaxCapacity = int32_t{1} << 30;
  static int64_t Bytes(int32_t capacity) { return int64_t{capacity} * int64_t{sizeof(Slot)}; }
  HostAllocator* allocator_;
  Slot* slots_ = nullptr;
  int32_t capacity_ = 0;
};

// A map of nonzero 64-bit keys to small counts: open addressing, key 0
// marks a free slot. A key whose count is set to 0 leaves the table, so
// that a walk's path takes room for the records on it, not for every
// record it has passed.
class KeyCounts {
 public:
  explicit KeyCounts(HostAllocator* allocator) : table_(allocator) {}

  uint32_t Find(uint64_t key) const {
    if (table_.Capacity() == 0) return 0;
    const Slot& slot = table_.Slots()[Place(table_.Slots(), table_.Capacity(), key)];
    return slot.key == key ? slot.count : 0;
  }
  // False when the table cannot grow; a key in the table, and a count of
  // 0, need no growth.
  bool Set(uint64_t key, uint32_t count) {
    if (count == 0) {
      Erase(key);
      return true;
    }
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
    if (table_.Capacity() == 0) return;
    Slot* slots = table_.Slots();
    const auto mask = static_cast<uint64_t>(table_.Capacity() - 1);
    auto hole = static_cast<uint64_t>(Place(slots, table_.Capacity(), key));
    if (slots[hole].key != key) return;
    for (uint64_t j = (hole + 1) & mask; slots[j].key != 0; j = (j + 1) & mask) {
      const uint64_t home = Home(slots[j].key, mask);
      // The key at j may fill the hole when its home is not in (hole, j].
      const bool between = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (between) continue;
      slots[hole] = slots[j];
      hole = j;
    }
    slots[hole] = Slot{};
    --used_;
  }

  SlotArray<Slot> table_;
  int32_t used_ = 0;
};

// Distinct byte strings, numbered from 1 in the order they are first
// met. A string is given in parts that lie side by side in it, the first
// of a fixed size (so no string is empty); it is copied, so its number
// outlives what it was read from.
class NumberedTexts {
 public:
  struct Part {
    const void* bytes;
    int64_t length;
  };
  explicit NumberedTexts(HostAllocator* allocator) : table_(allocator) {}
  ~NumberedTexts() {
    for (int32_t i = 0; i < table_.Capacity(); ++i)
      if (Slot& slot = table_.Slots()[i]; slot.text != nullptr) HostFree(table_.Allocator(), slot.text, slot.length);
  }
  NumberedTexts(const NumberedTexts&) = delete;
  NumberedTexts& operator=(const NumberedTexts&) = delete;

  // The number of the string the parts make; kStatusNoMemory when a new
  // one cannot be kept.
  template <size_t N>
  StatusCode NumberOf(const Part (&parts)[N], uint32_t* number) {
    *number = 0;
    uint64_t hash = kTextHashStart;
    int64_t length = 0;
    for (const Part& part : parts) {
      hash = TextHash(hash, part.bytes, part.length);
      length += part.length;
    }
    if (table_.Capacity() > 0) {
      const Slot& slot = table_.Slots()[Find(table_.Slots(), table_.Capacity(), hash, parts, N, length)];
      if (slot.text != nullptr) {
        *number = slot.number;
        return 0;
      }
    }
    if ((used_ + 1) * 2 > table_.Capacity() &&
        !table_.Grow([](const Slot& slot) { return slot.text != nullptr; },
                     [](const Slot* slots, int32_t capacity, const Slot& slot) {
                       return Find(slots, capacity, slot.hash, nullptr, 0, 0);
                     }))
      return kStatusNoMemory;
    auto* text = static_cast<char*>(HostAllocate(table_.Allocator(), length, 2));
    if (text == nullptr) return kStatusNoMemory;
    int64_t at = 0;
    for (const Part& part : parts) {
      if (part.length > 0) std::memcpy(text + at, part.bytes, static_cast<size_t>(part.length));
      at += part.length;
    }
    Slot& slot = table_.Slots()[Find(table_.Slots(), table_.Capacity(), hash, parts, N, length)];
    slot = Slot{hash, text, length, static_cast<uint32_t>(++used_)};
    *number = slot.number;
    return 0;
  }

 private:
  struct Slot {
    uint64_t hash;
    char* text;
    int64_t length;
    uint32_t number;
    bool Is(uint64_t h, const Part* parts, size_t count, int64_t total) const {
      if (hash != h || total != length) return false;
      int64_t at = 0;
      for (size_t i = 0; i < count; ++i) {
        if (parts[i].length > 0 && std::memcmp(text + at, parts[i].bytes, static_cast<size_t>(parts[i].length)) != 0)
          return false;
        at += parts[i].length;
      }
      return true;
    }
  };
  // The string's slot, or the free slot where it goes; `parts` null: the
  // free slot for a hash (while growing, where every string is new).
  static int32_t Find(const Slot* slots, int32_t capacity, uint64_t hash, const Part* parts, size_t count,
                      int64_t total) {
    return SlotArray<Slot>::Probe(slots, capacity, hash, [&](const Slot& slot) {
      return slot.text == nullptr || (parts != nullptr && slot.Is(hash, parts, count, total));
    });
  }

  SlotArray<Slot> table_;
  int32_t used_ = 0;
};

// What tells one nested package from another. Package ids alone say
// nothing here: loaded, copied and created packages are numbered apart,
// so one id may belong to many packages. A nested package is told
// - where its nested entry names a place (the text at +72, with the
//   entry's nested name), by that place together with what its record
//   says of itself: its id, its entry count and its description. The
//   text at +72 is the producer's: a retrieve module may read the package
//   from it (the stand-in archive writes its directory there), or write
//   one text for many packages. So a place is a hint, not an identity:
//   two entries naming one place name one package where the records they
//   hold or load agree, whether the module handed a record with its
//   parent or loads it on demand; a record that disagrees with the
//   package met there before is a package of its own;
// - by its record otherwise: one record named twice is one package.
// Keys of both kinds share one space: a record's address has bit 63
// clear, a stored package's key is bit 63 with its place's number and
// the number of what its record says. Texts are copied, so a key outlives
// the record that made it.
class PackageKeys {
 public:
  explicit PackageKeys(HostAllocator* allocator) : places_(allocator), records_(allocator), kept_(allocator) {}

  static uint64_t RecordKey(const PackageRecord* record) { return reinterpret_cast<uintptr_t>(record); }

  // The key of the package `record` that the nested entry holds or
  // loaded, 0 when the entry names no place; kStatusNoMemory when a new
  // place or record cannot be kept. `kept`: the record stays where it is
  // for the whole walk (not given back during it), so that a record named
  // again is told by what it said when first met, at no further cost.
  StatusCode KeyOf(const EntryRecord* entry, const PackageRecord* record, bool kept, uint64_t* key) {
    *key = 0;
    const EntryHead& head = entry->head;
    if (head.entryType != kEntryNestedPackage || head.producerText == nullptr || head.producerTextLength <= 0)
      return 0;
    const auto* nested = reinterpret_cast<const NestedPackageEntry*>(entry);
    const int32_t nameLength = nested->nestedName != nullptr && nested->nestedNameLength > 0
                                   ? nested->nestedNameLength : 0;
    // The text's length first, so that a text and a name never read as
    // another text and name.
    const int32_t textLength = head.producerTextLength;
    uint32_t place = 0;
    if (StatusCode status = places_.NumberOf({NumberedTexts::Part{&textLength, sizeof textLength},
                                              NumberedTexts::Part{head.producerText, textLength},
                                              NumberedTexts::Part{nested->nestedName, nameLength}},
                                             &place))
      return status;
    uint32_t said = kept ? kept_.Find(RecordKey(record)) : 0;
    if (said == 0) {
      // A nested package another package object appends to is read as
      // its list is read (EntryListCount).
      const uint32_t fields[2] = {
          record->packageId,
          static_cast<uint32_t>(std::atomic_ref<int32_t>(const_cast<int32_t&>(record->entryCount))
                                    .load(std::memory_order_acquire))};
      const int32_t descriptionLength =
          record->description != nullptr && record->descriptionLength > 0 ? record->descriptionLength : 0;
      if (StatusCode status = records_.NumberOf({NumberedTexts::Part{fields, sizeof fields},
                                                 NumberedTexts::Part{record->description, descriptionLength}},
                                                &said))
        return status;
      if (kept && !kept_.Set(RecordKey(record), said)) return kStatusNoMemory;
    }
    // Both numbers count what one walk met, far below 2^31.
    if (said >= kRecordLimit) return kStatusPackageTooLarge;
    *key = kPlaceBit | uint64_t{place} << 31 | said;
    return 0;
  }

 private:
  static constexpr uint64_t kPlaceBit = uint64_t{1} << 63;
  static constexpr uint32_t kRecordLimit = uint32_t{1} << 31;
  NumberedTexts places_;   // a place's text and nested name
  NumberedTexts records_;  // what a record says of itself: id, entry count, description
  KeyCounts kept_;         // records kept for the walk: the number of what each said
};

// The path of one walk from its first record down to the record it is in:
// Enter on the way down, Leave on the way back up, in reverse order. The
// first record entered is level 0 unless the walk says otherwise. A
// package is on the path by its record and, when its nested entry names
// where it is stored, by its key as a stored package (PackageKeys): a
// record met again, or a stored package met again below itself (a store
// whose package names itself or one above it, read one record per load),
// is a damaged package.
class NestingPath {
 public:
  // `depth`: the level of the first record entered, when the walk starts
  // below the top of a package (a copy into a nested package).
  explicit NestingPath(HostAllocator* allocator, int32_t depth = 0)
      : onPath_(allocator), keys_(allocator), first_(depth), depth_(depth) {}
  NestingPath(const NestingPath&) = delete;
  NestingPath& operator=(const NestingPath&) = delete;

  // The key of the stored package a nested entry holds or loaded
  // (PackageKeys::KeyOf).
  StatusCode KeyOf(const EntryRecord* entry, const PackageRecord* record, bool kept, uint64_t* key) {
    return keys_.KeyOf(entry, record, kept, key);
  }

  // Steps into the record, the stored package of key `place` (0: no
  // place known); on a status the record is not on the path. The first record needs no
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
  // entered with. Its keys leave the path's table, which needs no memory.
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
  KeyCounts onPath_;  // records and stored packages on the path
  PackageKeys keys_;
  const PackageRecord* firstRecord_ = nullptr;
  uint64_t firstPlace_ = 0;
  int32_t first_;  // the level of the first record
  int32_t depth_;
  int64_t entered_ = 0;
};

// Enter for the length of a scope: Leave when it ends, if entered. With
// the nested entry that holds the record, the stored package it names
// there counts too.
class NestingStep {
 public:
  NestingStep(NestingPath& path, const PackageRecord* record, const EntryRecord* from = nullptr)
      : path_(path), record_(record) {
    status_ = from != nullptr ? path.KeyOf(from, record, true, &place_) : 0;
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
