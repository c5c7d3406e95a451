#pragma once
// The records with which a new ResultPackage object is initialised and
// later told of a change of its transport settings. The package service
// (another module) builds the InitRecord and the producer of an update
// event hands over the PackageUpdateEvent, so their layouts are fixed and
// pinned here.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"

namespace zor {

struct CallContext;
struct EntryRecord;
struct InstanceHandle;
struct PackageRecord;
struct TrackingTable;
struct TransportEntry;
struct ValueArray;

// Package modes (InitRecord +8).
inline constexpr uint32_t kPackageNested = 0;
inline constexpr uint32_t kPackageTopLevel = 1;

// The name of a package's update registration in the named-object scope
// of its call context; compared as 36 bytes.
struct UpdateKey {
  char bytes[36];
};
static_assert(sizeof(UpdateKey) == 36);

// Argument of ResultPackage::Init (112 bytes, built cleared by its maker).
struct InitRecord {
  InstanceHandle* container;         // +0: null = the service (CreatePackage fills it)
  uint32_t mode;                     // +8: 1 top-level, 0 nested
  uint32_t reserved12;
  HostAllocator* allocator;          // +16: null = the service's own
  TransportEntry* transport;         // +24: the package was read through it (browse-only)
  PackageRecord* record;             // +32: null = load on first use
  EntryRecord* entry;                // +40: the nested-package entry in the parent
  int32_t index;                     // +48: that entry's index in the parent's list
  uint32_t reserved52;
  const char* transportKeyword;      // +56: without its TO_ or FROM_ prefix
  int32_t transportKeywordLength;    // +64
  uint32_t reserved68;
  const char* transportInformation;  // +72
  int32_t transportInformationLength;  // +80
  uint32_t reserved84;
  TrackingTable* tracking;           // +88: the service's table (CreatePackage fills it)
  ValueArray* properties;            // +96: n x 2 strings, or null
  const UpdateKey* updateKey;        // +104: or null
};
static_assert(sizeof(InitRecord) == 112);
static_assert(offsetof(InitRecord, container) == 0);
static_assert(offsetof(InitRecord, mode) == 8);
static_assert(offsetof(InitRecord, allocator) == 16);
static_assert(offsetof(InitRecord, transport) == 24);
static_assert(offsetof(InitRecord, record) == 32);
static_assert(offsetof(InitRecord, entry) == 40);
static_assert(offsetof(InitRecord, index) == 48);
static_assert(offsetof(InitRecord, transportKeyword) == 56);
static_assert(offsetof(InitRecord, transportKeywordLength) == 64);
static_assert(offsetof(InitRecord, transportInformation) == 72);
static_assert(offsetof(InitRecord, transportInformationLength) == 80);
static_assert(offsetof(InitRecord, tracking) == 88);
static_assert(offsetof(InitRecord, properties) == 96);
static_assert(offsetof(InitRecord, updateKey) == 104);

struct UpdateEventRecord;
struct PackageUpdateEvent;
// The callback a producer of a package-update event calls.
using PackageUpdateFn = StatusCode (*)(UpdateEventRecord* registration, const PackageUpdateEvent* event);

// The 32-byte registration kept under the update key.
struct UpdateEventRecord {
  UpdateEventRecord* self;   // +0
  PackageUpdateFn callback;  // +8
  void* state;               // +16: the package's state
  CallContext* context;      // +24: the CallContext of Init
};
static_assert(sizeof(UpdateEventRecord) == 32);
static_assert(offsetof(UpdateEventRecord, callback) == 8);
static_assert(offsetof(UpdateEventRecord, state) == 16);
static_assert(offsetof(UpdateEventRecord, context) == 24);

// What the producer of an update event hands the callback.
struct PackageUpdateEvent {
  const char* transportKeyword;        // +0: or null
  int32_t transportKeywordLength;      // +8
  uint32_t reserved12;
  const char* transportInformation;    // +16: or null
  int32_t transportInformationLength;  // +24
  char fileReference[8];               // +28: first byte 0 = none
  int32_t propertyCount;               // +36
  const char* const* propertyNames;    // +40: NUL-terminated texts
  const char* const* propertyValues;   // +48: NUL-terminated texts
};
static_assert(offsetof(PackageUpdateEvent, transportKeywordLength) == 8);
static_assert(offsetof(PackageUpdateEvent, transportInformation) == 16);
static_assert(offsetof(PackageUpdateEvent, transportInformationLength) == 24);
static_assert(offsetof(PackageUpdateEvent, fileReference) == 28);
static_assert(offsetof(PackageUpdateEvent, propertyCount) == 36);
static_assert(offsetof(PackageUpdateEvent, propertyNames) == 40);
static_assert(offsetof(PackageUpdateEvent, propertyValues) == 48);
static_assert(sizeof(PackageUpdateEvent) == 56);

}  // namespace zor
