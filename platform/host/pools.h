#pragma once
// Stand-in host: memory pools made by kqKernelPoolCreate (KernelObject
// +0x30) and kqPoolRealloc (family 0, slot 117) over any HostAllocator.
// A pool frees its blocks when it is released; a pool still alive when
// the host finishes is reported.
#include <cstdint>
#include <functional>

#include "platform/host/standin_host.h"

namespace zor::standin {

// Pools made and not yet released.
int LivePools(StandInHost& host);
// Blocks in every live memory pool.
int64_t LivePoolBlocks(StandInHost& host);
// Blocks of the pool allocated and not freed one by one.
size_t PoolLiveBlocks(MemoryPool* pool);
// Pools made so far.
int PoolsCreated(StandInHost& host);
// Makes kqKernelPoolCreate answer null while set.
void SetPoolCreateFailure(StandInHost& host, bool fails);
// Makes pool allocations fail: the predicate sees the size asked for.
void SetPoolAllocFailure(StandInHost& host, std::function<bool(int64_t)> fails);
// Makes kqPoolRealloc fail with this status while nonzero.
void SetPoolReallocFailure(StandInHost& host, StatusCode status);
// Calls of kqPoolRealloc so far.
int PoolReallocCalls(StandInHost& host);

}  // namespace zor::standin
