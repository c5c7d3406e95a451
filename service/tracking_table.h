#pragma once
// Tracking tables: their creation and end, the per-process tracker
// registry through which every table reaches the tracker module, and the
// optional handle table.
#include <cstdint>

#include "frame/tracking_table.h"

namespace zor {

// Makes a table of `kinds` kinds (flags, reserved word, handle-table
// parameter, kinds, areas). The first table of the process makes the
// tracker registry and loads the tracker module. The reserved word must be
// 0 (0x8000080B); no memory: 0x80000803; pool, loader and tracker-entry
// failures: their status. A failure leaves nothing behind, and a registry
// that could not be made is tried again by the next call.
StatusCode TrackingTableCreate(uint32_t flags, uint64_t reserved, int32_t handleParameter, int32_t kinds,
                               int32_t areas, TrackingTable** out);
// Drops every remaining item (release callbacks called), takes the table
// out of the registry and destroys its pool with everything in it.
void TrackingTableDestroy(TrackingTable* table);
// A handle table from the pool (not cleared), or null: parameter 12 or
// more, or no memory.
HandleTable* HandleTableCreate(HostAllocator* pool, int32_t parameter);

// The process's tracker registry, or null before the first table.
TrackerRegistry* TrackerRegistryGet();

}  // namespace zor
