#pragma once
// The instance record of a ResultPackage object (PackageState) and the
// package model's operations on it: initialisation, the lazy load of a
// package read through a transport, the walk up the containers to the
// package service, the package's tracked children, update events and the
// end of the package.
#include <cstdint>
#include <type_traits>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/init_record.h"
#include "frame/method_table.h"
#include "frame/method_wrapper.h"
#include "frame/tracking_table.h"
#include "package/entry_objects.h"
#include "package/entry_records.h"
#include "package/records.h"

namespace zor {

struct TransportEntry;
struct ValueArray;

// Slots of the service's method-wrapper table the package model calls.
inline constexpr unsigned kServiceCreatePackage = 5;
inline constexpr unsigned kServiceLookupTransport = 6;
inline constexpr unsigned kServiceSendIt = 7;
inline constexpr unsigned kServicePackageIdGet = 8;
inline constexpr unsigned kServicePackageIdSet = 9;
inline constexpr unsigned kServiceRemoveEntry = 10;
// Slots of a package's own method-wrapper table it calls on other packages
// and streams.
inline constexpr unsigned kPackageContainerGet = 0;
inline constexpr unsigned kPackageInit = 25;
inline constexpr unsigned kPackageRemoveEntry = 26;
inline constexpr unsigned kPackageEntryAddr = 29;
inline constexpr unsigned kPackagePackageAddr = 30;
inline constexpr unsigned kPackageTransportAddr = 31;
inline constexpr unsigned kStreamClose = 1;

struct PackageState {
  InstanceHandle* container;       // the service or the parent package (one counted reference)
  TransportEntry* transport;       // the package is read through it; null for a new package
  EntryRecord* entry;              // the parent's nested-package entry (nested packages)
  int32_t browseOnly;              // 1 once the package comes from a transport
  int32_t index;                   // the entry's index in the parent; -1 top-level
  ValueArray* properties;          // own copy (n x 2 strings), made with the service block
  QELVServiceBlock service;        // the object-service manager's block
  uint32_t mode;                   // 1 top-level, 0 nested
  HostAllocator* allocator;        // the package's allocator
  PackageRecord* record;           // null until loaded
  // What a transport's record came with (the module's): its generated
  // name and its last entry; what a publish or ExpandViewer added after is
  // the package's.
  char* retrievedName;
  int32_t retrievedNameLength;
  EntryRecord* retrievedLast;
  CallContext* savedContext;       // the context of the release in progress
  TrackingTable* tracking;         // the service's table of live objects
  char* transportKeyword;          // made with the service block; NUL-terminated
  char* transportInformation;      // made with the service block; NUL-terminated
  char fileReference[8];           // set by an update event; first byte 0 = none
  UpdateKey updateKey;             // the update registration's name
  UpdateEventRecord* registration; // held while the update event may arrive
  bool callbackRegistered;         // the update callback was handed to the host
  void* updateScope;               // named-object scope of the registration
  ComponentImpl* component;        // the instance this state belongs to
  EntryObjectMap objects;          // record -> (object, kind) of the tracked entry objects
  EntryListTail entryTail;         // where the record's entry list ends (under the instance lock)
  EntryListPlace fetched;          // the entry GetEntry fetched last (under the instance lock)
};

// --- instance record
StatusCode PackageStateNew(ComponentImpl* component, CallContext* context);
StatusCode PackageStateFree(ComponentImpl* component, CallContext* context);
inline PackageState* StateOf(ComponentImpl* component) { return static_cast<PackageState*>(component->instance); }

// --- the load and the walk to the service
// Loads the record when it is 0 (a failing step is recorded in the context).
StatusCode PackageLoad(ComponentImpl* component, CallContext* context);
// The package service above the instance, with one counted reference the
// caller gives back (ServiceRelease), or null.
InstanceHandle* ContainerRootGet(InstanceHandle* instance, CallContext* context);
void ServiceRelease(InstanceHandle* service, CallContext* context);
// The state of a result package of this module (null for any other
// object, or a package on its way out). What Init fixed (its container,
// transport, entry and mode) may be read from it without the package's
// lock; so may a loaded record, which the host changes only inside one
// task's run between its waiting points.
PackageState* ResultPackageStateOf(InstanceHandle* instance);
// How many packages lie above the package up to its top package (0 for a
// top-level one), read from the containers' states as ContainerRootGet
// reads them.
int32_t PackageDepth(const PackageState* state);

// --- package ids and record ownership
// Takes the next package id from the service above the package: its
// counter's value, and the counter moves past it, in one step no other
// task gets into (the service's lock is held across it).
StatusCode PackageIdTake(PackageState* state, CallContext* context, uint32_t* id);
// Whether the package's records are its transport's (read through a
// retrieve module that takes them back with FreePackage).
bool PackageRecordsAreTransports(const PackageState* state);

// --- instance references (atomic: clients hold them on any thread)
void InstanceHold(InstanceHandle* compRef);
// Drops a reference; at 0 the host destroys the instance.
void InstanceDrop(InstanceHandle* compRef, CallContext* context);

// --- tracking
StatusCode TrackedObjectRelease(TrackedItem* item);
StatusCode PackageUpdateNotify(UpdateEventRecord* registration, const PackageUpdateEvent* event);

// --- methods 25 to 31
StatusCode ResultPackageInit(ComponentImpl* component, CallContext* context, InitRecord* init);
StatusCode ResultPackageRemoveEntry(ComponentImpl* component, CallContext* context, int64_t kind,
                                    InstanceHandle* object);
StatusCode ResultPackageStreamDeleteNotify(ComponentImpl* component, CallContext* context, InstanceHandle* stream);
StatusCode ResultPackageTrackStream(ComponentImpl* component, CallContext* context, int64_t kind,
                                    InstanceHandle* stream);
StatusCode ResultPackageEntryAddr(ComponentImpl* component, CallContext* context, EntryRecord** entry);
StatusCode ResultPackagePackageAddr(ComponentImpl* component, CallContext* context, PackageRecord** package);
StatusCode ResultPackageTransportAddr(ComponentImpl* component, CallContext* context, TransportEntry** transport);

}  // namespace zor
