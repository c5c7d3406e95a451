#pragma once
// The objects that stand for a package's entries in the clients' hands:
// file, library member, reference and viewer entries are objects of
// outside classes, HTML entries objects of the HTML entry class, nested
// packages ResultPackage objects made by the package service. Each object
// is tracked in the service's table with its package as owner, and the
// package keeps its own map record -> (object, kind), so that it finds the
// object of a record without calling any other object (other objects call
// into the package under their own locks).
#include <cstdint>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/com_types.h"
#include "package/records.h"

namespace zor {

struct ValueArray;
struct PackageState;

// What the package knows of one kind of entry object.
struct EntryObjectKind {
  uint32_t trackingKind;
  const ComGuid* classId;      // the class made by EntryObjectMake; null for HTML entries and nested packages
  unsigned initMethod;         // slot of the object's initialisation method
  unsigned recordMethod;       // slot of the method that answers its EntryRecord
  const ComGuid* interfaceId;  // the interface handed out to clients
};
// By entry type: any code outside 1 to 12 is a viewer.
const EntryObjectKind& EntryObjectKindOfType(uint32_t entryType);
// By tracking kind 1 to 6; null for any other kind.
const EntryObjectKind* EntryObjectKindOfTracking(uint32_t trackingKind);

// ---------------------------------------------------------------- the map
struct EntryObjectLink {
  EntryRecord* record;
  InstanceHandle* object;
  uint32_t kind;
  uint32_t reserved;
};
// Links in the package's allocator; grown by doubling. Changed only under
// the package's lock (inside its methods) and by its release; read there,
// and by another package that copies one of the objects, which reads the
// links as it reads a loaded record (ResultPackageStateOf) so as not to
// wait for this package's lock while holding its own.
//
// Two open-addressed indexes find a link by its object and by its record
// and kind without walking the links: `slots` holds 2 * slotCount entries,
// the index by object then the index by record, each slot a link's
// position + 1 (0: empty). slotCount is twice the capacity, so neither
// index is more than half full.
struct EntryObjectMap {
  EntryObjectLink* links;
  int32_t count;
  int32_t capacity;
  int32_t* slots;
  int32_t slotCount;
  int32_t reserved;
};
bool EntryObjectMapAdd(HostAllocator* a, EntryObjectMap* map, EntryRecord* record, InstanceHandle* object,
                       uint32_t kind);
EntryObjectLink* EntryObjectMapFindRecord(EntryObjectMap* map, const EntryRecord* record, uint32_t kind);
EntryObjectLink* EntryObjectMapFindObject(EntryObjectMap* map, const InstanceHandle* object);
void EntryObjectMapRemove(EntryObjectMap* map, const InstanceHandle* object);
void EntryObjectMapFree(HostAllocator* a, EntryObjectMap* map);

// ---------------------------------------------------------------- properties
// Checks a properties array against the names an entry takes (compared
// case-blind with their full length, in the session's characters): 0,
// 0x80149839 when it has rows and not two columns, 0x80149838 for any
// other name, or the status of a failed look-up of the session's
// characters. Null or no rows: 0.
StatusCode EntryPropertiesCheck(ValueArray* properties, const char* const* names, int count);
// The names HTML entries take (NESTED_NAME, GPATH, GPATH_URL) and nested
// packages take (NESTED_NAME).
extern const char* const kHtmlEntryPropertyNames[3];
extern const char* const kNestedPackagePropertyNames[1];

// ---------------------------------------------------------------- objects
// Makes, initialises and tracks an object of an outside entry class; the
// result carries one reference for the caller.
StatusCode EntryObjectMake(ComponentImpl* package, CallContext* context, const ComGuid* classId, unsigned initMethod,
                           EntryRecord* record, int64_t index, uint32_t trackingKind, InstanceHandle** result);
// Applies the HTML properties to the record, then makes, initialises and
// tracks an HTML entry object.
StatusCode HtmlEntryObjectNew(ComponentImpl* package, int64_t index, CallContext* context, EntryRecord* record,
                              ValueArray* properties, const char* encoding, InstanceHandle** result);
// Applies NESTED_NAME to the entry, loads the nested record into the entry
// when none is given (once; it stays with the entry), and has the service
// make the nested package object, tracked under kind 4.
StatusCode NestedPackageObjectNew(ComponentImpl* package, int64_t index, CallContext* context, PackageRecord* nested,
                                  EntryRecord* entry, ValueArray* properties, InstanceHandle** result);
// The interface of the record's object: the package's own when the map
// has one, else a new object.
StatusCode EntryObjectFromRecord(ComponentImpl* package, int64_t index, CallContext* context, EntryRecord* record,
                                 void** interfaceOut);
// Hands the object out through its kind's interface into *retval and
// gives back the caller's local reference; answers kqInterfaceGet's status.
StatusCode EntryObjectHandOut(CallContext* context, InstanceHandle* object, uint32_t trackingKind, void** retval);
// Undoes a made object whose caller reference is gone (a failed hand-out):
// out of the table and the map, then destroyed through its class object.
void EntryObjectDiscard(PackageState* state, CallContext* context, InstanceHandle* object, uint32_t trackingKind);

}  // namespace zor
