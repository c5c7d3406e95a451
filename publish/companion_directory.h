#pragma once
// Expansion of an HTML entry's companion directory (GPATH) into one
// companion item per file of the directory.
#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

// Appends one 72-byte HtmlFileItem per file of the GPATH directory (name
// order) after the entry's companions, with a URL from GPATH_URL, then
// frees and clears GPATH and GPATH_URL. Every return leaves the companion
// array exactly count x 8 bytes long. When the array cannot be grown or
// trimmed, the entry keeps the companions it had, the new items are freed
// and the reallocation's status is the result; after any other failure
// the items made so far stay appended and GPATH and GPATH_URL stay set.
StatusCode ExpandCompanionDirectory(HostAllocator* pool, void* fileScope, HtmlEntry* entry);

}  // namespace zor
