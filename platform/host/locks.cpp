// Instance locks, memory-context swaps and task interrupts of the stand-in host.
#include "platform/host/locks.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "platform/host/tasks.h"

namespace zor::standin {
namespace {

struct LockState {
  std::mutex mutex;
  // Every owner node the service made; they live as long as the host.
  std::vector<std::unique_ptr<LockOwnerNode>> nodes;
  std::function<std::optional<StatusCode>(HostLock*)> override;
  // Whether a test set an override: without one no acquire takes the mutex.
  std::atomic<bool> overridden{false};
  std::atomic<int> acquires{0};
  std::atomic<int> releases{0};
  std::atomic<int> nodesCreated{0};
  std::atomic<int> waits{0};
  std::map<void*, MemoryContext*> memory;
  int swaps = 0;
  // Interrupt records of tasks that had none.
  std::vector<std::unique_ptr<TaskDispatchState>> dispatchStates;
  std::vector<std::unique_ptr<void*>> slots;
};

LockState& State() { return StandInHost::Active()->State<LockState>(); }

// The current task as the modules see it (a HostTask gives each thread its own).
void* CurrentIdentity() { return CurrentTaskWord(StandInHost::Active()->host()); }

LockOwnerNode* NewNode(LockState& state) {
  std::lock_guard<std::mutex> lock(state.mutex);
  state.nodes.push_back(std::make_unique<LockOwnerNode>());
  return state.nodes.back().get();
}

StatusCode LockAcquire(HostLock* lock, uint64_t mode) {
  LockState& state = State();
  std::function<std::optional<StatusCode>(HostLock*)> override;
  state.acquires.fetch_add(1, std::memory_order_relaxed);
  // The mode is checked first, so that an overridden answer still
  // shows a caller that asks in the wrong mode.
  if (mode != 3) return kStatusLockBadMode;
  if (state.overridden.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> guard(state.mutex);
    if (state.override) override = state.override;
  }
  // Outside the service's mutex: an override may let the other tasks run.
  if (override) {
    if (std::optional<StatusCode> status = override(lock)) return *status;
  }
  void* identity = CurrentIdentity();
  std::atomic_ref<void*> owner(lock->owner);
  LockOwnerNode* mine = nullptr;
  for (;;) {
    auto* current = static_cast<LockOwnerNode*>(owner.load(std::memory_order_acquire));
    if (current == nullptr) {
      if (mine == nullptr) {
        mine = NewNode(state);
        mine->self = mine;
        mine->task = identity;
        mine->lock = lock;
        mine->state = 1;
      }
      void* expected = nullptr;
      if (owner.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) return 0;
      continue;
    }
    // Only the holding task writes its own node, so reading the owner's
    // task here is safe for the holder; for others it is only compared.
    if (std::atomic_ref<void*>(current->task).load(std::memory_order_relaxed) == identity) {
      std::atomic_ref<uint64_t>(current->holds).fetch_add(1, std::memory_order_relaxed);
      return kStatusLockHeldByTask;
    }
    state.waits.fetch_add(1, std::memory_order_acq_rel);
    // Waiting lets the other tasks run, the holder among them.
    YieldTask(*StandInHost::Active());
  }
}

StatusCode LockRelease(HostLock* lock) {
  LockState& state = State();
  state.releases.fetch_add(1, std::memory_order_relaxed);
  std::atomic_ref<void*> owner(lock->owner);
  auto* node = static_cast<LockOwnerNode*>(owner.load(std::memory_order_acquire));
  if (node == nullptr || node->task != CurrentIdentity()) return kStatusLockNotHeld;
  if (node->holds > 0) {
    node->holds--;
    return 0;
  }
  owner.store(nullptr, std::memory_order_release);
  // A node taken through the fast path goes back to the host's free list;
  // the service's own nodes stay with the service.
  if (node->fastPath == 1) {
    node->fastPath = 0;
    node->state = 2;
    uint64_t* head = &StandInHost::Active()->host()->lockOwnerFreeList;
    std::atomic_ref<uint64_t> h(*head);
    for (;;) {
      uint64_t old = h.load(std::memory_order_acquire) & ~uint64_t{1};
      node->next = reinterpret_cast<LockOwnerNode*>(old);
      if (h.compare_exchange_weak(old, reinterpret_cast<uint64_t>(node), std::memory_order_acq_rel)) break;
    }
  }
  return 0;
}

LockOwnerNode* LockNodeCreate() {
  LockState& state = State();
  LockOwnerNode* node = NewNode(state);
  state.nodesCreated.fetch_add(1, std::memory_order_relaxed);
  return node;
}

MemoryContext* MemoryContextSwap(void* identity, MemoryContext* context, uint64_t* /*state*/) {
  LockState& state = State();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.swaps++;
  MemoryContext*& current = state.memory[identity];
  MemoryContext* previous = current;
  current = context;
  return previous;
}

void Install(StandInHost& host) {
  host.Serve<kqLockAcquire_HostSlot>(&LockAcquire);
  host.Serve<kqLockRelease_HostSlot>(&LockRelease);
  host.Serve<kqLockNodeCreate_HostSlot>(&LockNodeCreate);
  host.Serve<kqMemoryContextSwap_HostSlot>(&MemoryContextSwap);
}

HostServiceRegistrar registrar(&Install);

}  // namespace

void SetLockAcquireOverride(StandInHost& host, std::function<std::optional<StatusCode>(HostLock*)> override) {
  LockState& state = host.State<LockState>();
  std::lock_guard<std::mutex> guard(state.mutex);
  state.overridden.store(static_cast<bool>(override), std::memory_order_release);
  state.override = std::move(override);
}

LockServiceCounts LockCounts(StandInHost& host) {
  LockState& state = host.State<LockState>();
  return LockServiceCounts{state.acquires.load(), state.releases.load(), state.nodesCreated.load(),
                           state.waits.load()};
}

MemoryContext* TaskMemoryContext(StandInHost& host, void* identity) {
  LockState& state = host.State<LockState>();
  std::lock_guard<std::mutex> guard(state.mutex);
  auto it = state.memory.find(identity);
  return it == state.memory.end() ? nullptr : it->second;
}

int MemoryContextSwaps(StandInHost& host) { return LockedRead(host, &LockState::swaps); }

void SetTaskInterrupt(StandInHost& host, TaskContext* task, bool pending) {
  LockState& state = host.State<LockState>();
  std::lock_guard<std::mutex> guard(state.mutex);
  if (task->dispatchState == nullptr) {
    state.dispatchStates.push_back(std::make_unique<TaskDispatchState>());
    task->dispatchState = state.dispatchStates.back().get();
  }
  if (task->dispatchState->eventSlot == nullptr) {
    state.slots.push_back(std::make_unique<void*>(nullptr));
    task->dispatchState->eventSlot = state.slots.back().get();
  }
  *task->dispatchState->eventSlot = pending ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr;
}

}  // namespace zor::standin
