#pragma once
// Entry preparation before publishing: body patterns expanded, companion
// directories listed, HTML files' charsets sniffed, through every nested
// package.
#include "frame/host_object.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

inline constexpr uint32_t kMessagePreparationFailed = 146;

// Prepares every entry of the package, nested packages depth first in list
// order. The first failure issues message 659/146 (once per package level)
// and is the result.
StatusCode PrepareEntries(HostAllocator* pool, void* fileScope, PackageRecord* package);

}  // namespace zor
