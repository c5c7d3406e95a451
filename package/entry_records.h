#pragma once
// Whole-entry operations of the package model: the deep copy of an entry
// into another package (recursive for nested packages) and the release of
// one entry by its type.
#include <cstdint>

#include "frame/call_context.h"
#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

struct TransportEntry;

// Status of a copy whose nested package's name/value text does not parse
// (the parse status itself is posted to the host).
inline constexpr StatusCode kStatusNestedNameValueParse = 0xC0149842u;

// Status of a copy whose nested record is absent while no transport can
// load it.
inline constexpr StatusCode kStatusNestedPackageUnavailable = 0x80149843u;

// The package that entries are copied into and released from: its
// allocator, and the package-id counter of its package service, which a
// nested-package copy takes its id from. The package state fills one of
// these for its own package.
struct EntryOwner {
  HostAllocator* allocator;
  // Reads the package service's package-id counter.
  StatusCode (*packageIdGet)(EntryOwner* self, CallContext* context, int32_t* counter);
  // Replaces the package service's package-id counter.
  StatusCode (*packageIdSet)(EntryOwner* self, CallContext* context, int32_t counter);
};

// Deep-copies `source` with the owner's allocator, appends the copy to
// `destination`'s entry list, counts it and, when `out` is given, returns
// it. `sourceTransport` is used only to load a nested record that is not
// loaded yet (its retrieve module's LoadNestedPackage). On failure nothing
// is appended.
StatusCode EntryRecordCopy(EntryOwner* owner, CallContext* context, PackageRecord* destination,
                           TransportEntry* sourceTransport, EntryRecord* source, EntryRecord** out);

// Releases one entry and what it owns through the owner's allocator. It
// does not unlink the entry nor change its package's entry count.
void EntryRecordFree(EntryOwner* owner, EntryRecord* entry);

// Appends an entry at the tail of a package's list and counts it.
void EntryAppend(PackageRecord* package, EntryRecord* entry);
// Takes an entry out of its package's list and uncounts it (nothing when
// the list does not hold it).
void EntryUnlink(PackageRecord* package, EntryRecord* entry);

}  // namespace zor
