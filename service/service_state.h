#pragma once
// The instance record of a ResultPackageService and the logic of the
// service's methods that work on it directly.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/host_access.h"
#include "frame/tracking_table.h"
#include "frame/transport_table.h"
#include "frame/value_array.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor {

struct InitRecord;
struct PackageRecord;

// The memory object of the host's current task (its allocator), which
// pools and readers are made for; null without a task.
inline void* CurrentTaskMemory() {
  TaskContext* task = CurrentTaskContext();
  return task != nullptr ? task->allocator : nullptr;
}

// The string in cell (row, column) of a host array, as the host left it
// (null where the cell holds none).
inline char* StringCell(ValueArray* array, uint32_t row, uint32_t column) {
  return static_cast<char*>(ValueArrayCell(array, row, column));
}

// The service's instance record (2008 bytes), hung off its ComponentImpl.
struct ServiceState {
  InstanceHandle* parent;             // +0: one instance reference held
  CallContext* savedContext;          // +8: for the release callback while the table ends
  TrackingTable* table;               // +16
  TrackingReleaseFn releaseCallback;  // +24: the table's kind-0 callback
  TransportTable transports;          // +32: the modules the service loaded
  int32_t nextPackageId;              // +2000: the id of the next package
  uint32_t pad2004;
};
static_assert(sizeof(ServiceState) == 2008);
static_assert(offsetof(ServiceState, savedContext) == 8);
static_assert(offsetof(ServiceState, table) == 16);
static_assert(offsetof(ServiceState, releaseCallback) == 24);
static_assert(offsetof(ServiceState, transports) == 32);
static_assert(offsetof(ServiceState, nextPackageId) == 2000);

inline ServiceState* StateOf(ComponentImpl* component) {
  return static_cast<ServiceState*>(component->instance);
}

// Makes the state (table, release callback, transport table, id 1) and
// stores it in the ComponentImpl; a failure ends what was made, clears the
// instance-record pointer and answers through the error setter.
StatusCode ServiceStateNew(ComponentImpl* component, CallContext* context);
// Parent released, remaining packages destroyed, transport modules
// terminated and unloaded, state freed. Always 0.
StatusCode ServiceStateFree(ComponentImpl* component, CallContext* context);
// The kind-0 release callback: destroys a package still tracked when the
// service's table ends.
StatusCode TrackedPackageRelease(TrackedItem* item);

// Method 4: keeps the parent (one more reference). Always 0.
StatusCode ResultPackageServiceLogicInit(ComponentImpl* component, CallContext* context,
                                         InstanceHandle* parent);
// Method 0: the parent as its Utilities interface; the cast's status.
StatusCode ResultPackageServiceLogicParentGet(ComponentImpl* component, CallContext* context, void** parent);
// Method 6: the row of a transport keyword, its modules loaded on first
// use. Always 0; the outcome is *status.
StatusCode ResultPackageServiceLogicLookupTransport(ComponentImpl* component, CallContext* context,
                                                   const char* keyword, TransportEntry** entry,
                                                   StatusCode* status);
// Method 2: a new, empty package from a description, name/value text and
// package properties (n x 2 strings or null), handed out as the first
// ResultPackage interface.
StatusCode ResultPackageServiceLogicCreateResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* description, const char* nameValues,
                                                        ValueArray* properties, void** retval);
// Method 5: a package object from an InitRecord: its id, its Init, and a
// top-level package tracked by the service.
StatusCode ResultPackageServiceLogicCreatePackage(ComponentImpl* component, CallContext* context, InitRecord* init,
                                                  InstanceHandle** out);
// As method 5; *initCalled tells whether the new object's Init ran (from
// then on the InitRecord's PackageRecord belongs to the object).
StatusCode CreatePackageFromInit(ComponentImpl* component, CallContext* context, InitRecord* init,
                                 InstanceHandle** out, bool* initCalled);
// As method 5, the new object then handed out into *retval as its first
// ResultPackage interface (the cast's status also left in the CallContext);
// an object made but not handed out is destroyed. *initCalled as above: a
// failure before Init leaves the InitRecord's PackageRecord to the caller.
StatusCode CreatePackageHandedOut(ComponentImpl* component, CallContext* context, InitRecord* init, void** retval,
                                  bool* initCalled);
// Methods 8 and 9: the id the next package receives. Always 0.
StatusCode ResultPackageServiceLogicPackageIdGet(ComponentImpl* component, CallContext* context, int32_t* id);
// The id arrives widened to a word; its low 32 bits are the id.
StatusCode ResultPackageServiceLogicPackageIdSet(ComponentImpl* component, CallContext* context, int64_t id);
// Method 1: a stored package read back through the transport's retrieve
// module, its nested packages loaded, handed out as a new browse-only
// package's first ResultPackage interface.
StatusCode ResultPackageServiceLogicBrowseResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* transport, const char* transportInformation,
                                                        ValueArray* properties, void** retval);
// Method 3: the transport's retrieve module deletes stored packages.
StatusCode ResultPackageServiceLogicDeleteResultPackage(ComponentImpl* component, CallContext* context,
                                                        const char* transport, const char* transportInformation,
                                                        ValueArray* properties);
// Method 10: a top-level package leaves the service's table; the table's
// reference on it goes when the table held one.
StatusCode ResultPackageServiceLogicRemoveEntry(ComponentImpl* component, CallContext* context,
                                                InstanceHandle* package);
// Method 7: publishes a package record through the engine on a copy of the
// service's transport table, keeps the modules the engine loaded and, when
// asked, browses the sent package back into *retval.
StatusCode ResultPackageServiceLogicSendIt(ComponentImpl* component, CallContext* context, PackageRecord* record,
                                           const char* transport, ValueArray* properties,
                                           ValueArray* destinations, void** retval);

// Loads every nested package of a retrieved record, depth first, its
// working memory from the allocator.
StatusCode LoadNestedPackages(HostAllocator* allocator, TransportEntry* entry, PackageRecord* record);

// Slot k of the class's implementation table: the implementation of method k.
const result_package_service_methods::Implementations& ResultPackageServiceImplementations();

// Takes the next package id and moves the counter past it (wrapping).
int32_t TakePackageId(ServiceState* state);

}  // namespace zor
