#pragma once
// Release of one entry record as the call routines and the publishing
// engine build them: through the caller's pool (free flag 0), with the
// temporary file reference of a converted CSV entry released in the
// caller's file scope.
#include "frame/host_object.h"
#include "package/records.h"

namespace zor {

// Frees the entry and every text, item and list it owns, by its type. A
// nested-package entry's PackageRecord is not freed: in the call routines
// it is another open package. An entry of an unknown type keeps its
// record (only its common head is freed).
void EntryRecordRelease(HostAllocator* pool, void* fileScope, EntryRecord* entry);

}  // namespace zor
