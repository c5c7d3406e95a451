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
// array exactly count x 8 bytes long. On any failure (a listing, a path or
// an allocation that fails, an array that cannot be grown or trimmed) the
// entry keeps the companions it had and GPATH and GPATH_URL stay set, the
// new items are freed and the failure's status is the result.
StatusCode ExpandCompanionDirectory(HostAllocator* pool, void* fileScope, HtmlEntry* entry);

}  // namespace zor
