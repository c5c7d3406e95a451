// Stored packages read back and deleted through a transport's retrieve
// module, and the removal of a package object from the service's table.
#include <cstring>

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/init_record.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "package/records.h"
#include "service/service_state.h"

namespace zor {
namespace {

inline constexpr char kFromPrefix[] = "FROM_";
inline constexpr char kToPrefix[] = "TO_";

// Whether the text is longer than the prefix and begins with it in the
// session's characters (without regard to case).
bool HasPrefix(const SessionCharacters& chars, const char* text, int64_t length, const char* prefix) {
  const int64_t prefixLength = CStringLength(prefix);
  return length > prefixLength && SessionNameIs(chars, text, prefixLength, prefix);
}

// The transport argument without its FROM_ prefix and, when `dropTo`, its
// TO_ prefix. Without the session's characters the argument stays whole
// (and then names no transport).
const char* DropPrefix(const char* transport, bool dropTo) {
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) return transport;
  const int64_t length = CStringLength(transport);
  if (HasPrefix(chars, transport, length, kFromPrefix)) return transport + CStringLength(kFromPrefix);
  if (dropTo && HasPrefix(chars, transport, length, kToPrefix)) return transport + CStringLength(kToPrefix);
  return transport;
}

// The row of a keyword, its modules loaded; a failure's status.
StatusCode Lookup(ComponentImpl* component, CallContext* context, const char* keyword, TransportEntry** entry) {
  StatusCode status = 0;
  ResultPackageServiceLogicLookupTransport(component, context, keyword, entry, &status);
  return status;
}

// Hands every row of the properties to the retrieve module, names and
// values without trailing blanks. A property the module does not know is
// skipped; any other refusal ends the walk with its status.
StatusCode PassProperties(TransportEntry* entry, ValueArray* properties, void** propertyHandle) {
  if (properties == nullptr || properties->rows == 0) return 0;
  if (properties->columns != 2) return kStatusPropertiesNotTwoColumns;
  RetrieveBinding& module = entry->retrieve;
  for (uint32_t row = 0; row < properties->rows; ++row) {
    const char* name = StringCell(properties, row, 0);
    const char* value = StringCell(properties, row, 1);
    StatusCode status = module.vector.setProperty(module.context, propertyHandle, name,
                                                  TrimmedLength(name, CStringLength(name)), value,
                                                  TrimmedLength(value, CStringLength(value)));
    if (status != 0 && !StatusEquals(status, kStatusNotThisModulesOption)) return status;
  }
  return 0;
}

}  // namespace

namespace {

// A browse walks at most this many nested packages that carry no id: a
// package without one cannot be told from another, so a store naming one
// such package many times, or one referring back to itself, is refused
// past this bound instead of walked path by path.
inline constexpr int32_t kMaxUnnumberedNestedPackages = 4096;

// A growable array of plain records from the service's allocator.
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

 private:
  HostAllocator* allocator_;
  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// The package ids a walk has met, each on the current path or walked to its
// end: an open-addressed table in which id 0 marks a free slot.
class MetIds {
 public:
  enum State : uint32_t { kNotMet = 0, kOnPath = 1, kWalked = 2 };

  explicit MetIds(HostAllocator* allocator) : allocator_(allocator) {}
  ~MetIds() {
    if (slots_ != nullptr) HostFree(allocator_, slots_, int64_t{capacity_} * int64_t{sizeof(Slot)});
  }
  MetIds(const MetIds&) = delete;
  MetIds& operator=(const MetIds&) = delete;

  State Find(uint32_t id) const {
    if (capacity_ == 0) return kNotMet;
    const Slot& slot = slots_[Place(slots_, capacity_, id)];
    return slot.id == id ? static_cast<State>(slot.state) : kNotMet;
  }
  // False when the table cannot grow; an id met before needs no growth.
  bool Set(uint32_t id, State state) {
    if (Find(id) == kNotMet && (used_ + 1) * 2 > capacity_ && !Grow()) return false;
    Slot& slot = slots_[Place(slots_, capacity_, id)];
    if (slot.id == 0) ++used_;
    slot = Slot{id, state};
    return true;
  }

 private:
  struct Slot {
    uint32_t id;
    uint32_t state;
  };
  // The id's slot, or the free slot where it goes.
  static int32_t Place(const Slot* slots, int32_t capacity, uint32_t id) {
    const auto mask = static_cast<uint32_t>(capacity - 1);
    uint32_t i = (id * 2654435761u) & mask;
    while (slots[i].id != 0 && slots[i].id != id) i = (i + 1) & mask;
    return static_cast<int32_t>(i);
  }
  bool Grow() {
    const int32_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    auto* slots = static_cast<Slot*>(HostAllocate(allocator_, int64_t{capacity} * int64_t{sizeof(Slot)}, 2));
    if (slots == nullptr) return false;
    std::memset(slots, 0, sizeof(Slot) * static_cast<size_t>(capacity));
    for (int32_t i = 0; i < capacity_; ++i)
      if (slots_[i].id != 0) slots[Place(slots, capacity, slots_[i].id)] = slots_[i];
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

// The nested-package walk of a browse, depth first on a stack of its own
// so that a chain of any depth needs no deeper native recursion. A cycle is
// a package id met again on the current path; a package whose id was
// walked to its end before is not walked again, so a store naming one
// package many times costs one walk of it. A record loaded only for the
// walk is given back after its descent (or when the walk ends early):
// nothing keeps it, and the module leaves it to its caller.
class NestedWalk {
 public:
  NestedWalk(HostAllocator* allocator, RetrieveBinding& module)
      : module_(module), frames_(allocator), ids_(allocator) {}
  ~NestedWalk() {
    while (!frames_.Empty()) Leave();
  }
  NestedWalk(const NestedWalk&) = delete;
  NestedWalk& operator=(const NestedWalk&) = delete;

  StatusCode Run(PackageRecord* top) {
    if (StatusCode status = Enter(top, false, false)) return status;
    while (!frames_.Empty()) {
      EntryRecord* item = frames_.Back().next;
      while (item != nullptr && item->head.entryType != kEntryNestedPackage) item = item->head.next;
      if (item == nullptr) {
        Leave();
        continue;
      }
      frames_.Back().next = item->head.next;
      PackageRecord* nested = reinterpret_cast<NestedPackageEntry*>(item)->package;
      bool loaded = false;
      if (nested == nullptr) {
        StatusCode status = module_.vector.loadNestedPackage(module_.context, item, &nested);
        if (status != 0) return status;
        loaded = nested != nullptr;
      }
      if (nested == nullptr) continue;
      if (StatusCode status = Enter(nested, loaded, true)) return status;
    }
    return 0;
  }

 private:
  struct Frame {
    PackageRecord* record;
    EntryRecord* next;  // the next entry to look at
    bool loaded;
  };

  // Puts the record on the path, or gives it back at once when its walk is
  // not needed or the walk ends here.
  StatusCode Enter(PackageRecord* record, bool loaded, bool nested) {
    const uint32_t id = record->packageId;
    StatusCode status = 0;
    if (id != 0) {
      const MetIds::State state = ids_.Find(id);
      if (state == MetIds::kWalked) {
        GiveBack(record, loaded);
        return 0;
      }
      if (state == MetIds::kOnPath) status = kStatusPackageDamaged;
      else if (!ids_.Set(id, MetIds::kOnPath)) status = kStatusNoMemory;
    } else if (nested && ++unnumbered_ > kMaxUnnumberedNestedPackages) {
      status = kStatusPackageDamaged;
    }
    if (status == 0 && !frames_.Push(Frame{record, record->firstEntry, loaded})) status = kStatusNoMemory;
    if (status != 0) GiveBack(record, loaded);
    return status;
  }

  void Leave() {
    const Frame frame = frames_.Pop();
    // Marking an id met before needs no new memory.
    if (frame.record->packageId != 0) ids_.Set(frame.record->packageId, MetIds::kWalked);
    GiveBack(frame.record, frame.loaded);
  }

  void GiveBack(PackageRecord* record, bool loaded) {
    if (loaded && module_.vector.freePackage != nullptr) module_.vector.freePackage(module_.context, record);
  }

  RetrieveBinding& module_;
  HostArray<Frame> frames_;
  MetIds ids_;
  int32_t unnumbered_ = 0;
};

}  // namespace

StatusCode LoadNestedPackages(HostAllocator* allocator, TransportEntry* entry, PackageRecord* record) {
  NestedWalk walk(allocator, entry->retrieve);
  return walk.Run(record);
}

StatusCode ResultPackageServiceLogicBrowseResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* transport, const char* transportInformation,
                                                        ValueArray* properties, void** retval) {
  const char* keyword = DropPrefix(transport, true);
  TransportEntry* entry = nullptr;
  StatusCode status = Lookup(component, context, keyword, &entry);
  if (status != 0) return ContextFail(context, status);
  if (entry->retrieveHandle == nullptr) {
    // The transport's own keyword is the message's argument, with its zero.
    const char* name = entry->shortKeyword;
    StatusCode attached = kqStatusArgsSet(1, name, CStringLength(name) + 1, nullptr, 0, nullptr, 0, nullptr, 0);
    return ContextFail(context, attached != 0 ? attached : kStatusNoRetrieveModule);
  }

  void* propertyHandle = nullptr;
  status = PassProperties(entry, properties, &propertyHandle);
  if (status != 0) return ContextFail(context, status);
  RetrieveBinding& module = entry->retrieve;
  void* connection = nullptr;
  status = module.vector.open(module.context, &connection, transportInformation, CStringLength(transportInformation));
  if (status != 0) return ContextFail(context, status);
  PackageRecord* record = nullptr;
  status = module.vector.retrievePackage(module.context, connection, propertyHandle, &record);
  if (status != 0) return ContextFail(context, status);

  // The record is the service's until the new object's Init takes it.
  auto giveBack = [&module, record] {
    if (record != nullptr && module.vector.freePackage != nullptr) module.vector.freePackage(module.context, record);
  };
  status = record != nullptr ? LoadNestedPackages(component->allocator, entry, record) : 0;
  if (status != 0) {
    giveBack();
    return ContextFail(context, status);
  }

  InitRecord init{};
  init.transport = entry;
  init.record = record;
  init.transportKeyword = keyword;
  init.transportKeywordLength = static_cast<int32_t>(CStringLength(keyword));
  init.transportInformation = transportInformation;
  init.transportInformationLength = static_cast<int32_t>(CStringLength(transportInformation));
  init.properties = properties;
  bool recordTaken = false;
  status = CreatePackageHandedOut(component, context, &init, retval, &recordTaken);
  if (status != 0 && !recordTaken) giveBack();
  return status;
}

StatusCode ResultPackageServiceLogicDeleteResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* transport, const char* transportInformation,
                                                        ValueArray* properties) {
  // Only FROM_ is dropped: a TO_ keyword names no stored package.
  TransportEntry* entry = nullptr;
  StatusCode status = Lookup(component, context, DropPrefix(transport, false), &entry);
  if (status != 0) return ContextFail(context, status);
  if (entry->retrieveHandle == nullptr) return ContextFail(context, kStatusTransportCannotRetrieve);
  void* propertyHandle = nullptr;
  status = PassProperties(entry, properties, &propertyHandle);
  if (status != 0) return ContextFail(context, status);
  RetrieveBinding& module = entry->retrieve;
  if (module.vector.deletePackage == nullptr) return ContextFail(context, kStatusModuleCannotDelete);
  status = module.vector.deletePackage(module.context, transportInformation, CStringLength(transportInformation),
                                       propertyHandle);
  return status != 0 ? ContextFail(context, status) : 0;
}

StatusCode ResultPackageServiceLogicRemoveEntry(ComponentImpl* component, CallContext* context,
                                                InstanceHandle* package) {
  // Only a package the table still tracks carries the table's reference: a
  // package whose Init failed, one the table refused or one the table's end
  // already dropped has none to give back.
  TrackingTable* table = StateOf(component)->table;
  if (table == nullptr || TrackerFind(table, kTrackTopLevelPackage, package) == nullptr) return 0;
  TrackerRemove(table, kTrackerRemoveQuiet, kTrackTopLevelPackage, package);
  return CompRefRelease(package, context);
}

}  // namespace zor
