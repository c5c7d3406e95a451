#pragma once
// Stand-in host: private pools (HostFamily0Slot118) and their end
// (kqPoolDestroy 0/113). A pool is a HostAllocator that counts its blocks:
// a free of a block it did not make, or with the wrong size, is reported;
// kqPoolDestroy frees every block still in the pool at once. A pool still
// alive when the host finishes is reported.
//
// When the host finishes it first ends the process's tracker registry (the
// word in the session options): the tracker drops the registry's own table,
// whose pool and the registry's pool are destroyed, before any module is
// unloaded.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

// A new counting pool (also for other pool-making slots of the stand-in).
HostAllocator* NewCountingPool(StandInHost& host, std::string name);
// Destroys a pool made by NewCountingPool; false when it is not alive.
bool DestroyCountingPool(StandInHost& host, HostAllocator* pool);
// Whether the allocator is a counting pool that is alive.
bool CountingPoolAlive(StandInHost& host, HostAllocator* pool);
// Blocks in a live pool (-1 when it is not alive).
int64_t CountingPoolBlocks(StandInHost& host, HostAllocator* pool);

// Pools alive, pools made so far (HostFamily0Slot118 and NewCountingPool).
int CountingPoolsAlive(StandInHost& host);
// Blocks in every live pool.
int64_t CountingPoolsBlocks(StandInHost& host);
int CountingPoolsMade(StandInHost& host);
// HostFamily0Slot118's answer for its n-th call (from 0): nonzero fails
// the creation with that status. Null: every creation succeeds.
void SetCountingPoolCreateFailure(StandInHost& host, std::function<StatusCode(int)> status);
// Makes pool allocations fail: the predicate sees (size, flags).
void SetCountingPoolAllocFailure(StandInHost& host, std::function<bool(int64_t, uint32_t)> fails);
// The memory object handed to the last HostFamily0Slot118.
void* LastPoolMemoryObject(StandInHost& host);

}  // namespace zor::standin
