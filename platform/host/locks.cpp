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
#include "platform/host/thread_counts.h"

namespace zor::standin {
namespace {

struct LockState {
  std::mutex mutex;
  // Every owner node the service made; they live as long as the host.
  std::vector<std::unique_ptr<LockOwnerNode>> nodes;
  std::function<std::optional<StatusCode>(HostLock*)> override;
  // Whether a test set an override: without one no acquire takes the mutex.
  std::atomic<bool> overridden{false};
  // Counted on each thread's own counts: a method call acquires, releases
  // and swaps on every call.
  enum { kAcquires, kReleases, kSwaps };
  ThreadCounts counts{3};
  std::atomic<int> nodesCreated{0};
  std::atomic<int> waits{0};
  // Each task's memory context; a slot is found under the mutex once per
  // thread and task, then read and written by that task alone.
  std::map<void*, std::atomic<MemoryContext*>> memory;
  const uint64_t serial = NewSerial();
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
  state.counts.Add(LockState::kAcquires);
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
  state.counts.Add(LockState::kReleases);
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

// The slot of the task's memory context, through the thread's cache of the
// last one it used.
std::atomic<MemoryContext*>& MemorySlot(LockState& state, void* identity) {
  struct Cached {
    uint64_t serial = 0;
    void* identity = nullptr;
    std::atomic<MemoryContext*>* slot = nullptr;
  };
  __attribute__((tls_model("initial-exec"))) thread_local Cached cached;
  if (cached.serial != state.serial || cached.identity != identity) {
    std::lock_guard<std::mutex> guard(state.mutex);
    cached = Cached{state.serial, identity, &state.memory[identity]};
  }
  return *cached.slot;
}

MemoryContext* MemoryContextSwap(void* identity, MemoryContext* context, uint64_t* /*state*/) {
  LockState& state = State();
  state.counts.Add(LockState::kSwaps);
  std::atomic<MemoryContext*>& current = MemorySlot(state, identity);
  MemoryContext* previous = current.load(std::memory_order_relaxed);
  current.store(context, std::memory_order_relaxed);
  return previous;
}

void Install(StandInHost& host) {
  host.Serve<kqLockAcquire_HostSlot, &LockAcquire>();
  host.Serve<kqLockRelease_HostSlot, &LockRelease>();
  host.Serve<kqLockNodeCreate_HostSlot, &LockNodeCreate>();
  host.Serve<kqMemoryContextSwap_HostSlot, &MemoryContextSwap>();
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
  return LockServiceCounts{static_cast<int>(state.counts.Total(LockState::kAcquires)),
                           static_cast<int>(state.counts.Total(LockState::kReleases)), state.nodesCreated.load(),
                           state.waits.load()};
}

MemoryContext* TaskMemoryContext(StandInHost& host, void* identity) {
  LockState& state = host.State<LockState>();
  std::lock_guard<std::mutex> guard(state.mutex);
  auto it = state.memory.find(identity);
  return it == state.memory.end() ? nullptr : it->second.load(std::memory_order_relaxed);
}

int MemoryContextSwaps(StandInHost& host) {
  return static_cast<int>(host.State<LockState>().counts.Total(LockState::kSwaps));
}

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
