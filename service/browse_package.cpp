// Stored packages read back and deleted through a transport's retrieve
// module, and the removal of a package object from the service's table.
#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/init_record.h"
#include "frame/status.h"
#include "frame/text.h"
#include "frame/value_array.h"
#include "package/records.h"
#include "service/service_state.h"

namespace zor {
namespace {

inline constexpr int kMaxNestingDepth = 64;
inline constexpr char kFromPrefix[] = "FROM_";
inline constexpr char kToPrefix[] = "TO_";

// Whether the text is longer than the prefix and begins with it (without
// regard to case).
bool HasPrefix(const char* text, int32_t length, const char* prefix) {
  const auto prefixLength = static_cast<int32_t>(CStringLength(prefix));
  return length > prefixLength && NamesEqualNoCase(text, prefixLength, prefix, prefixLength) != 0;
}

// The transport argument without its FROM_ prefix and, when `dropTo`, its
// TO_ prefix.
const char* DropPrefix(const char* transport, bool dropTo) {
  const auto length = static_cast<int32_t>(CStringLength(transport));
  if (HasPrefix(transport, length, kFromPrefix)) return transport + CStringLength(kFromPrefix);
  if (dropTo && HasPrefix(transport, length, kToPrefix)) return transport + CStringLength(kToPrefix);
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

// The walk below `record`, which lies `depth` levels below the top.
StatusCode LoadNestedPackagesBelow(TransportEntry* entry, PackageRecord* record, int depth) {
  RetrieveBinding& module = entry->retrieve;
  for (EntryRecord* item = record->firstEntry; item != nullptr; item = item->head.next) {
    if (item->head.entryType != kEntryNestedPackage) continue;
    if (depth >= kMaxNestingDepth) return kStatusPackageDamaged;
    PackageRecord* nested = reinterpret_cast<NestedPackageEntry*>(item)->package;
    bool loaded = false;
    if (nested == nullptr) {
      StatusCode status = module.vector.loadNestedPackage(module.context, item, &nested);
      if (status != 0) return status;
      loaded = nested != nullptr;
    }
    StatusCode status = nested != nullptr ? LoadNestedPackagesBelow(entry, nested, depth + 1) : 0;
    // A record loaded only for the walk is given back after its descent:
    // nothing keeps it, and the module leaves it to its caller.
    if (loaded && module.vector.freePackage != nullptr) module.vector.freePackage(module.context, nested);
    if (status != 0) return status;
  }
  return 0;
}

}  // namespace

StatusCode LoadNestedPackages(TransportEntry* entry, PackageRecord* record) {
  return LoadNestedPackagesBelow(entry, record, 0);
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
  status = record != nullptr ? LoadNestedPackages(entry, record) : 0;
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
