// Kernel memory pools and block reallocation.
#include "platform/host/pools.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "frame/host_slots.h"

namespace zor::standin {
namespace {

// record must stay the first member: every operation receives a MemoryPool* and casts it back to
// Pool*. blocks maps each live block to the size asked for.
struct Pool {
  MemoryPool record;  // first: operations cast back
  std::map<void*, int64_t> blocks;
};

// live holds every pool created and not yet released. An empty allocFails never fails. A nonzero
// reallocFailure fails every realloc.
struct PoolState {
  std::mutex mutex;
  std::set<Pool*> live;
  int created = 0;
  bool createFails = false;
  std::function<bool(int64_t)> allocFails;
  StatusCode reallocFailure = 0;
  int reallocCalls = 0;
};

// Slot functions receive no host, so they reach the state through the active host.
PoolState& State() { return StandInHost::Active()->State<PoolState>(); }

// A pool missing from live, for example one released twice, is reported and left alone. Its blocks
// are freed outside the lock, because after the erase no other path can reach the pool.
void Release(MemoryPool* self) {
  auto* pool = reinterpret_cast<Pool*>(self);
  {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.live.erase(pool) == 0) {
      StandInHost::Active()->Report("release of a memory pool that is not alive");
      return;
    }
  }
  for (auto& [block, size] : pool->blocks) std::free(block);
  delete pool;
}

// The host-wide failure is checked first, then the pool's predicate with the asked size. Both
// answer null before any memory is taken.
void* Allocate(MemoryPool* self, int64_t size, uint32_t flags) {
  auto* pool = reinterpret_cast<Pool*>(self);
  if (StandInHost::Active()->AllocationFails()) return nullptr;
  {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.allocFails && state.allocFails(size)) return nullptr;
  }
  // The pool's count of the block is made first: counting it cannot fail.
  auto counted = SpareNode<decltype(pool->blocks)>();
  // A size of 0 or less still gets one byte, so each call returns a distinct block, while the map
  // records the size as asked.
  size_t bytes = size > 0 ? static_cast<size_t>(size) : 1;
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  // Flag value 2 zero-fills; otherwise the bytes read 0xA5. For example, Allocate(pool, 0, 2)
  // takes one zeroed byte recorded with size 0.
  std::memset(block, (flags & 2u) != 0 ? 0 : 0xA5, bytes);
  counted.key() = block;
  counted.mapped() = size;
  pool->blocks.insert(std::move(counted));
  return block;
}

// A null block does nothing. A block this pool did not hand out is reported and not freed.
void Free(MemoryPool* self, void* block) {
  auto* pool = reinterpret_cast<Pool*>(self);
  if (block == nullptr) return;
  auto it = pool->blocks.find(block);
  if (it == pool->blocks.end()) {
    StandInHost::Active()->Report("free of a block that is not in the memory pool");
    return;
  }
  std::free(block);
  pool->blocks.erase(it);
}

// The unique_ptr owns the pool until it is in live. The returned record address is the Pool
// address, because record comes first.
MemoryPool* KernelPoolCreate(KernelObject*, void*, uint64_t, uint64_t) {
  auto& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.createFails) return nullptr;
  auto pool = std::make_unique<Pool>();
  pool->record.release = kGuarded<&Release>;
  pool->record.allocate = kGuarded<&Allocate>;
  pool->record.free = kGuarded<&Free>;
  state.live.insert(pool.get());
  state.created++;
  return &pool.release()->record;
}

// Moves a block of an allocator to a new size: a new block, the common
// bytes copied, the old block freed with its size.
StatusCode PoolRealloc(HostAllocator* allocator, void* block, int64_t oldSize, void** out, int64_t newSize,
                       uint64_t) {
  {
    auto& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.reallocCalls++;
    // The call is counted even when it fails. A set failure returns before any allocation, leaving
    // the block and *out untouched.
    if (state.reallocFailure != 0) return state.reallocFailure;
  }
  void* moved = HostAllocate(allocator, newSize, 0x2000);
  if (moved == nullptr) return kStatusNoMemory;
  // Copies the smaller of the two sizes: from 10 bytes to 4, only 4 are copied.
  int64_t common = oldSize < newSize ? oldSize : newSize;
  if (block != nullptr && common > 0) std::memcpy(moved, block, static_cast<size_t>(common));
  // With a null block this acts as a plain allocation and frees nothing.
  if (block != nullptr) HostFree(allocator, block, oldSize);
  *out = moved;
  return kStatusOk;
}

}  // namespace

// Reads the pool's map without taking the state mutex.
size_t PoolLiveBlocks(MemoryPool* pool) { return reinterpret_cast<Pool*>(pool)->blocks.size(); }

namespace {

void Install(StandInHost& host) {
  host.kernel()->kernelPoolCreate = kGuarded<&KernelPoolCreate>;
  host.Serve<kqPoolRealloc_HostSlot, &PoolRealloc>();
  StandInHost* h = &host;
  // At finish, each pool still alive is reported, then its blocks and the pool are freed so
  // nothing outlives the host.
  host.AtFinish([h] {
    auto& state = h->State<PoolState>();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (Pool* pool : state.live) {
      h->Report("memory pool not released");
      for (auto& [block, size] : pool->blocks) std::free(block);
      delete pool;
    }
    state.live.clear();
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

int LivePools(StandInHost& host) {
  auto& state = host.State<PoolState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<int>(state.live.size());
}

int64_t LivePoolBlocks(StandInHost& host) {
  auto& state = host.State<PoolState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  int64_t blocks = 0;
  for (Pool* pool : state.live) blocks += static_cast<int64_t>(pool->blocks.size());
  return blocks;
}

int PoolsCreated(StandInHost& host) { return LockedRead(host, &PoolState::created); }

void SetPoolCreateFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &PoolState::createFails, fails);
}

// The predicate is called under the state mutex with each asked size; an empty function turns
// failures off.
void SetPoolAllocFailure(StandInHost& host, std::function<bool(int64_t)> fails) {
  LockedWrite(host, &PoolState::allocFails, std::move(fails));
}

void SetPoolReallocFailure(StandInHost& host, StatusCode status) {
  LockedWrite(host, &PoolState::reallocFailure, status);
}

int PoolReallocCalls(StandInHost& host) { return LockedRead(host, &PoolState::reallocCalls); }

}  // namespace zor::standin
