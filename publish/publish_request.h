#pragma once
// The publish request and the publishing engine. A caller (the package
// service's SendIt, the PACKAGE_PUBLISH call routine) describes one publish
// in a PublishRequest and hands it to PublishPackage, which resolves the
// target to a transport row or to the subscribers of channels, loads and
// feeds the publish modules, prepares the entries, makes the extra archive
// or WebDAV copy, publishes, sends a subscriber publish's event and releases
// everything the publish made. It never frees the package or the table.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"
#include "frame/message_types.h"
#include "frame/status.h"
#include "frame/transport_table.h"

namespace zor {

struct PackageRecord;

// One publish, built by the caller (on the stack or from its pool) and read
// by the engine; the task word and the three words at the end are written
// by the engine.
struct PublishRequest {
  PackageRecord* package;            // +0x00
  TransportTable* table;             // +0x08
  // The host task context the modules are loaded for; 0: the engine stores
  // the current one here (0 when the host has none).
  void* task;                        // +0x10
  const char* target;                // +0x18 counted, not NUL-terminated
  uint32_t targetLength;             // +0x20
  int32_t propertyCount;             // +0x24
  const char* const* propertyNames;  // +0x28
  const int32_t* propertyNameLengths;   // +0x30
  const char* const* propertyValues;    // +0x38
  const int32_t* propertyValueLengths;  // +0x40
  int32_t destinationCount;          // +0x48
  uint32_t pad4C;
  const char* const* destinations;   // +0x50 channels of a subscriber publish
  const int32_t* destinationLengths;  // +0x58
  // Nonzero: a publish to the requester of the call (one whose requester
  // gives no target of its own), for which data-set entries marked for CSV
  // are converted whatever the transport.
  int32_t requesterMode;             // +0x60
  // Nonzero: do not check whether the package contains itself.
  int32_t skipSelfCheck;             // +0x64
  HostAllocator* pool;               // +0x68 everything of the publish comes from here
  // Non-null: the caller wants the transport information of the publish,
  // a NUL-terminated text from the pool, freed as length + 1 bytes.
  char** informationText;            // +0x70
  int64_t* informationLength;        // +0x78
  // Out: the row whose PublishReturning succeeded.
  TransportEntry* entryUsed;         // +0x80
};
static_assert(sizeof(PublishRequest) == 136);
static_assert(offsetof(PublishRequest, package) == 0x00);
static_assert(offsetof(PublishRequest, table) == 0x08);
static_assert(offsetof(PublishRequest, task) == 0x10);
static_assert(offsetof(PublishRequest, target) == 0x18);
static_assert(offsetof(PublishRequest, targetLength) == 0x20);
static_assert(offsetof(PublishRequest, propertyCount) == 0x24);
static_assert(offsetof(PublishRequest, propertyNames) == 0x28);
static_assert(offsetof(PublishRequest, propertyNameLengths) == 0x30);
static_assert(offsetof(PublishRequest, propertyValues) == 0x38);
static_assert(offsetof(PublishRequest, propertyValueLengths) == 0x40);
static_assert(offsetof(PublishRequest, destinationCount) == 0x48);
static_assert(offsetof(PublishRequest, destinations) == 0x50);
static_assert(offsetof(PublishRequest, destinationLengths) == 0x58);
static_assert(offsetof(PublishRequest, requesterMode) == 0x60);
static_assert(offsetof(PublishRequest, skipSelfCheck) == 0x64);
static_assert(offsetof(PublishRequest, pool) == 0x68);
static_assert(offsetof(PublishRequest, informationText) == 0x70);
static_assert(offsetof(PublishRequest, informationLength) == 0x78);
static_assert(offsetof(PublishRequest, entryUsed) == 0x80);

// Numbers of the messages the engine issues (in kModuleMessageSet).
inline constexpr uint32_t kMessageUnusedProperty = 50;
inline constexpr uint32_t kMessageTransportFailed = 53;
inline constexpr uint32_t kMessageLocationNotWebdav = 364;
inline constexpr uint32_t kMessageLocationNotArchive = 365;
inline constexpr uint32_t kMessageNoLocation = 376;

// Publishes the request's package: 0, a warning (bit 31 clear) or an
// error. The table's modules stay loaded; the package is left as it was
// but for what the transports write into it (its generated name) and the
// CSV-conversion flag of its data-set entries.
StatusCode PublishPackage(PublishRequest* request);

// Sets *found to 1 when a nested package at any depth below the package
// has the id, else to 0. A package met again on the path walked (a package
// nested in itself below the top) sets *found too: such a package contains
// itself, whatever its id. A nesting past the bounds of every nested walk
// answers their status (kStatusPackageTooLarge), and so does a walk
// without memory.
StatusCode ContainsNestedPackage(uint32_t id, PackageRecord* package, int32_t* found);

// The caller's look-up of its open packages by id (PUBCALL's index of the
// task's block): true when a package of the id is open.
struct OpenPackageLookup {
  const void* context;
  bool (*isOpen)(const void* context, uint32_t id);
};

// 0 when every nested package of the package, at any depth, has its id
// among the open packages (asked of `open` once per nested entry walked);
// else 0x80149843, or the status of a nesting past the bounds of every
// nested walk.
StatusCode CheckNestedPackagesOpen(PackageRecord* package, const OpenPackageLookup& open);

}  // namespace zor
