#pragma once
// Expansion of an HTML entry's body file name pattern (a path whose file
// name holds a `*`) into one body item per page of a numbered series in
// the pattern's directory.
#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

// Expands the entry's body pattern into its body items, allocated from the
// allocator, with the directory's file reference assigned in `fileScope`.
// Returns 0 when expanded or when there is nothing to expand. On every
// return the item array holds exactly the item count (count x 8 bytes) or
// is absent, nothing else is left allocated, and the pattern flag (+380)
// is 0.
StatusCode EntryWildcardExpand(HostAllocator* allocator, void* fileScope, HtmlEntry* entry);

}  // namespace zor
