// Private counting pools, and the end of the tracker registry.
#include "platform/host/counting_pools.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <set>

#include "frame/host_slots.h"
#include "frame/tracking_table.h"

namespace zor::standin {
namespace {

// The HostAllocator must stay the first member: the operations and DestroyCountingPool turn the
// HostAllocator pointer they get straight back into the pool. The map keeps each live block's size
// and flags exactly as they were asked for.
struct CountingPool {
  HostAllocator allocator;  // first: the operations cast back
  StandInHost* host = nullptr;
  std::string name;
  // Guards the block map. PoolAllocate and PoolFree take it, and so do the counts that read the
  // map.
  std::mutex mutex;
  // Its live blocks by address: found and dropped in constant time however
  // many the pool holds.
  std::unordered_map<void*, std::pair<int64_t, uint32_t>> blocks;
};

// Per-host state, guarded by its own mutex. Only pools in `live` are accepted by
// DestroyCountingPool. `made` counts every pool ever made. `createCalls` numbers the PoolCreate
// calls made since the last SetCountingPoolCreateFailure.
struct PoolsState {
  std::mutex mutex;
  std::set<CountingPool*> live;
  int made = 0;
  int createCalls = 0;
  std::function<StatusCode(int)> createStatus;
  std::function<bool(int64_t, uint32_t)> allocFails;
  void* lastMemoryObject = nullptr;
};

PoolsState& State(StandInHost& host) { return host.State<PoolsState>(); }

// A request is refused when the host fails all allocations or the scripted predicate matches.
// Otherwise the block is filled and then counted under the pool's lock.
void* PoolAllocate(HostAllocator* self, int64_t size, uint32_t flags) {
  auto* pool = reinterpret_cast<CountingPool*>(self);
  if (pool->host->AllocationFails()) return nullptr;
  {
    PoolsState& state = State(*pool->host);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.allocFails && state.allocFails(size, flags)) return nullptr;
  }
  // A zero or negative size still gets one byte. The map keeps the size as given, so a block
  // allocated with -8 must also be freed with -8.
  size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, (flags & 2u) != 0 ? 0 : 0xA5, bytes);
  std::lock_guard<std::mutex> lock(pool->mutex);
  // A block the pool has no room to count goes back: the allocation is refused.
  if (StatusOfWork([&] {
        pool->blocks.emplace(block, std::pair{size, flags});
        return kStatusOk;
      }) != kStatusOk) {
    std::free(block);
    return nullptr;
  }
  return block;
}

// The flags are not checked. An unknown block is reported and left alone. A block freed with the
// wrong size is still freed and dropped from the map, but reported.
void PoolFree(HostAllocator* self, void* block, int64_t size, uint32_t) {
  auto* pool = reinterpret_cast<CountingPool*>(self);
  if (block == nullptr) return;
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(pool->mutex);
    auto it = pool->blocks.find(block);
    if (it == pool->blocks.end()) {
      problem = "free of a block not in pool \"" + pool->name + "\"";
    } else {
      if (it->second.first != size)
        problem = "size mismatch: block of " + std::to_string(it->second.first) + " bytes freed with size " +
                  std::to_string(size) + " (pool \"" + pool->name + "\")";
      std::free(block);
      pool->blocks.erase(it);
    }
  }
  // The report is made after the pool's lock is released.
  if (!problem.empty()) pool->host->Report(problem);
}

const HostAllocatorOps kPoolOps = {kGuarded<&PoolAllocate>, kGuarded<&PoolFree>};

// Frees every block still in the map, then the pool. The caller must already have taken the pool
// out of `live`.
void FreePool(CountingPool* pool) {
  for (auto& [block, info] : pool->blocks) std::free(block);
  delete pool;
}

// The memory object is noted and the call numbered under the lock; the scripted status is then
// asked outside it. A nonzero status returns before any pool is made, so *out is not written. The
// first call is number 0 and makes "pool 0".
StatusCode PoolCreate(HostAllocator** out, uint64_t, int64_t, uint64_t, void* memoryObject) {
  StandInHost& host = *StandInHost::Active();
  PoolsState& state = State(host);
  std::function<StatusCode(int)> createStatus;
  int call = 0;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.lastMemoryObject = memoryObject;
    call = state.createCalls++;
    createStatus = state.createStatus;
  }
  if (createStatus) {
    StatusCode status = createStatus(call);
    if (status != 0) return status;
  }
  *out = NewCountingPool(host, "pool " + std::to_string(call));
  return 0;
}

// Only a pool still in `live` is destroyed. Destroying the same pool a second time is reported and
// answered with kStatusNotAPool.
StatusCode PoolDestroy(HostAllocator* pool) {
  StandInHost& host = *StandInHost::Active();
  if (!DestroyCountingPool(host, pool)) {
    host.Report("kqPoolDestroy of an allocator that is not a live pool");
    return kStatusNotAPool;
  }
  return 0;
}

// The host ends the tracker registry when it goes: the tracker drops the
// registry's own table; the table's pool and the registry's pool go.
void EndTrackerRegistry(StandInHost& host) {
  SessionOptions* options = host.host()->sessionOptions;
  if (options == nullptr) return;
  // The exchange leaves null in the options, so a later call finds no registry and returns.
  TrackerRegistry* registry =
      std::atomic_ref<TrackerRegistry*>(options->trackerRegistry).exchange(nullptr, std::memory_order_acq_rel);
  if (registry == nullptr) return;
  if (TrackingTable* table = registry->table) {
    // The registry's destroy function gets the table before the pools are destroyed.
    if (registry->functions.destroy != nullptr) registry->functions.destroy(table);
    DestroyCountingPool(host, table->pool);
  }
  DestroyCountingPool(host, registry->pool);
}

// On finish, the tracker registry is ended first. Any pool still live after that is reported and
// freed.
void Install(StandInHost& host) {
  host.Serve<HostFamily0Slot118_HostSlot, &PoolCreate>();
  host.Serve<kqPoolDestroy_HostSlot, &PoolDestroy>();
  // Process-wide modules are loaded for the host's own task.
  host.host()->globalContext->task = host.primaryTask();
  StandInHost* h = &host;
  host.AtFinish([h] {
    EndTrackerRegistry(*h);
    PoolsState& state = State(*h);
    std::lock_guard<std::mutex> lock(state.mutex);
    // Pools already destroyed by EndTrackerRegistry have left `live`, so they are not reported
    // here.
    for (CountingPool* pool : state.live) {
      h->Report("pool not destroyed: \"" + pool->name + "\" with " + std::to_string(pool->blocks.size()) +
                " blocks");
      FreePool(pool);
    }
    state.live.clear();
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

// The pool belongs to the `live` set from here on. The returned pointer is the pool's own address,
// because the allocator is its first member.
HostAllocator* NewCountingPool(StandInHost& host, std::string name) {
  auto pool = std::make_unique<CountingPool>();
  pool->allocator.ops = &kPoolOps;
  pool->host = &host;
  pool->name = std::move(name);
  PoolsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.live.insert(pool.get());
  state.made++;
  return &pool.release()->allocator;
}

bool DestroyCountingPool(StandInHost& host, HostAllocator* allocator) {
  auto* pool = reinterpret_cast<CountingPool*>(allocator);
  PoolsState& state = State(host);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // The pool is erased under the state lock before it is freed. When two callers destroy the
    // same pool, only one of them frees it; the other gets false.
    if (state.live.erase(pool) == 0) return false;
  }
  FreePool(pool);
  return true;
}

bool CountingPoolAlive(StandInHost& host, HostAllocator* allocator) {
  PoolsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.live.count(reinterpret_cast<CountingPool*>(allocator)) != 0;
}

int64_t CountingPoolBlocks(StandInHost& host, HostAllocator* allocator) {
  if (!CountingPoolAlive(host, allocator)) return -1;
  auto* pool = reinterpret_cast<CountingPool*>(allocator);
  std::lock_guard<std::mutex> lock(pool->mutex);
  return static_cast<int64_t>(pool->blocks.size());
}

int CountingPoolsAlive(StandInHost& host) {
  PoolsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.live.size());
}

// Holds the state lock and takes each pool's lock in turn, so no pool can leave `live` while the
// total is being summed.
int64_t CountingPoolsBlocks(StandInHost& host) {
  PoolsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  int64_t blocks = 0;
  for (CountingPool* pool : state.live) {
    std::lock_guard<std::mutex> poolLock(pool->mutex);
    blocks += static_cast<int64_t>(pool->blocks.size());
  }
  return blocks;
}

int CountingPoolsMade(StandInHost& host) { return LockedRead(host, &PoolsState::made); }

void SetCountingPoolCreateFailure(StandInHost& host, std::function<StatusCode(int)> status) {
  PoolsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.createStatus = std::move(status);
  // Resetting the count makes the callback's n count from this setting, not from the host's start.
  state.createCalls = 0;
}

void SetCountingPoolAllocFailure(StandInHost& host, std::function<bool(int64_t, uint32_t)> fails) {
  LockedWrite(host, &PoolsState::allocFails, std::move(fails));
}

void* LastPoolMemoryObject(StandInHost& host) { return LockedRead(host, &PoolsState::lastMemoryObject); }

}  // namespace zor::standin
