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
#include "package/nesting_bounds.h"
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
// values without the session's trailing blanks. A property the module does
// not know is skipped; any other refusal ends the walk with its status.
StatusCode PassProperties(TransportEntry* entry, ValueArray* properties, void** propertyHandle) {
  if (properties == nullptr || properties->rows == 0) return 0;
  if (properties->columns != 2) return kStatusPropertiesNotTwoColumns;
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return loaded;
  const char blank = chars[' '];
  RetrieveBinding& module = entry->retrieve;
  for (uint32_t row = 0; row < properties->rows; ++row) {
    const char* name = StringCell(properties, row, 0);
    const char* value = StringCell(properties, row, 1);
    StatusCode status = module.vector.setProperty(module.context, propertyHandle, name,
                                                  TrimmedLength(name, CStringLength(name), blank), value,
                                                  TrimmedLength(value, CStringLength(value), blank));
    if (status != 0 && !StatusEquals(status, kStatusNotThisModulesOption)) return status;
  }
  return 0;
}

}  // namespace

namespace {

// The nested-package walk of a browse, depth first on a stack of its own.
// The walk keeps the bounds of every nested walk (NestingPath): a package
// met again on its own path is a damaged store; a path deeper than the
// nesting bound, or more packages than a walk enters, a store too large.
// A package walked to its end before is not walked again, so a store
// naming one package many times costs one walk of it; "the same package"
// is the same stored package or the same record (PackageKeys), never
// merely the same id, since ids repeat: a package of an id met before is
// walked and counted as any other. A stored package is known by the
// place its entry names together with what its record says of itself:
// the text at +72 is the module's and may name many packages, so every
// nested entry's package is loaded (once per entry, never once per path)
// and passed only where it agrees with the package walked there; one
// that does not is walked as a package of its own. Every other walk of
// the package (search, copy, publish) goes down every path, so the browse
// counts the paths: a package met again counts the records and levels its
// own walk counted, as if walked again, and a store whose whole walk
// passes the bounds is refused here, before any of those walks holds a
// lock through it. A record loaded for the walk without a place is walked
// on every path (its address is the module's to reuse once it is given
// back), within the walk's bound; a record the module handed with it, its
// entry naming no place, is told by its address only while the loaded
// record holds it: what its walk counted is forgotten when the loaded
// record goes back, so a package the module hands later at that address
// is walked. A record loaded only for the walk is given back after its
// descent (or when the walk ends early): nothing keeps it, and the module
// leaves it to its caller.
class NestedWalk {
 public:
  NestedWalk(HostAllocator* allocator, RetrieveBinding& module)
      : module_(module), frames_(allocator), path_(allocator), walked_(allocator), held_(allocator) {}
  ~NestedWalk() {
    while (!frames_.Empty()) Leave();
  }
  NestedWalk(const NestedWalk&) = delete;
  NestedWalk& operator=(const NestedWalk&) = delete;

  StatusCode Run(PackageRecord* top) {
    if (StatusCode status = Enter(top, false, false, 0)) return status;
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
        // A module without the slot cannot load the package.
        if (module_.vector.loadNestedPackage == nullptr) return kStatusNestedPackageUnavailable;
        StatusCode status = module_.vector.loadNestedPackage(module_.context, item, &nested);
        if (status != 0) return status;
        loaded = nested != nullptr;
      }
      if (nested == nullptr) continue;
      // A record loaded here, or held by one, goes back with it.
      const bool transient = loaded || frames_.Back().transient;
      uint64_t place = 0;
      if (StatusCode status = path_.KeyOf(item, nested, !transient, &place)) {
        GiveBack(nested, loaded);
        return status;
      }
      if (StatusCode status = Enter(nested, loaded, transient, place)) return status;
    }
    return 0;
  }

 private:
  struct Frame {
    PackageRecord* record;
    EntryRecord* next;  // the next entry to look at
    int64_t before;     // the records the walk had entered before this one
    uint64_t place;     // where the record is stored, 0 when not known
    uint64_t key;       // the package's key in the walked table, 0: none
    int32_t levels;     // the deepest level below it met so far
    int32_t held;       // a loaded record: the keys in held_ when it was entered
    bool loaded;
    bool transient;     // loaded for the walk, or held by a record that was
  };

  // What the walk of a package counted: its records (its own included)
  // and the levels below it, in one count of the walked table. Both are
  // within the walk's bounds, so they fit; a count is never 0.
  static constexpr int kLevelBits = 9;
  static_assert(kMaxNestingDepth < (1 << kLevelBits) &&
                (kMaxNestedWalk + 1) < (int64_t{1} << (32 - kLevelBits)));
  static uint32_t Walked(int64_t records, int32_t levels) {
    return static_cast<uint32_t>(records << kLevelBits) | static_cast<uint32_t>(levels);
  }

  // The deepest level below the record on top is at least `levels` + 1.
  void Below(int32_t levels) {
    if (!frames_.Empty() && frames_.Back().levels < levels + 1) frames_.Back().levels = levels + 1;
  }

  // A package walked before, met again here: counted as its walk was.
  StatusCode PassWalked(uint32_t walked) {
    const auto levels = static_cast<int32_t>(walked & ((1u << kLevelBits) - 1));
    StatusCode status = path_.Pass(walked >> kLevelBits, levels);
    if (status == 0) Below(levels);
    return status;
  }

  // Puts the record on the path, or gives it back at once when its walk is
  // not needed or the walk ends here. A record of a package walked before
  // is counted as its walk was.
  StatusCode Enter(PackageRecord* record, bool loaded, bool transient, uint64_t place) {
    const uint64_t key = place != 0 ? place : loaded ? 0 : PackageKeys::RecordKey(record);
    StatusCode status = 0;
    if (const uint32_t walked = key != 0 ? walked_.Find(key) : 0) {
      status = PassWalked(walked);
      GiveBack(record, loaded);
      return status;
    }
    status = path_.Enter(record, place);
    if (status == 0 &&
        !frames_.Push(
            Frame{record, record->firstEntry, path_.Entered() - 1, place, key, 0, held_.Count(), loaded, transient})) {
      path_.Leave(record, place);
      status = kStatusNoMemory;
    }
    if (status != 0) GiveBack(record, loaded);
    return status;
  }

  void Leave() {
    const Frame frame = frames_.Pop();
    path_.Leave(frame.record, frame.place);
    Below(frame.levels);
    // Marking a package met before needs no new memory; one that cannot
    // be marked is only walked again. A record held by a loaded one is
    // known by its address only while that address is its own.
    const bool held = frame.key != 0 && frame.transient && frame.place == 0;
    if (frame.key != 0 && (!held || held_.Push(frame.key)))
      walked_.Set(frame.key, Walked(path_.Entered() - frame.before, frame.levels));
    if (frame.loaded) {
      while (held_.Count() > frame.held) walked_.Set(held_.Pop(), 0);
    }
    GiveBack(frame.record, frame.loaded);
  }

  void GiveBack(PackageRecord* record, bool loaded) {
    if (loaded && module_.vector.freePackage != nullptr) module_.vector.freePackage(module_.context, record);
  }

  RetrieveBinding& module_;
  HostArray<Frame> frames_;
  NestingPath path_;
  KeyCounts walked_;  // the packages walked to their end, with what each walk counted
  // The keys in walked_ that are addresses of records a loaded record on
  // the path holds, forgotten when it goes back.
  HostArray<uint64_t> held_;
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
