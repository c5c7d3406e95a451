#pragma once
// Stand-in host: the instance-lock service (kqLockAcquire, kqLockRelease,
// kqLockNodeCreate), the memory-context swap (kqMemoryContextSwap) and the
// task-interrupt flag that method wrappers test.
//
// The lock service works on the HostLock inside an instance handle and on
// LockOwnerNodes. A lock is held by a task: a second acquisition by the
// task that holds it answers 0x3010 and counts one more hold in the owner
// node's word +0x28 (which also keeps the holder off the fast release);
// each kqLockRelease gives one hold back and the last frees the lock. An
// acquisition by another task waits until the lock is free.
//
// The current task is the one the HostObject names (the same rule as the
// modules use); threads that run as tasks of their own hold a HostTask
// (tasks.h), and a wait for a lock lets the other tasks run.
#include <cstdint>
#include <functional>
#include <optional>

#include "frame/call_context.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// Makes kqLockAcquire answer the given status without touching the lock
// while the predicate returns one (tests of refused calls). The predicate
// runs outside the service's own mutex, so it may call YieldTask: every
// acquisition then becomes a waiting point (tests of lock order).
void SetLockAcquireOverride(StandInHost& host, std::function<std::optional<StatusCode>(HostLock*)> override);

// Calls of the lock service so far.
struct LockServiceCounts {
  int acquires = 0;
  int releases = 0;
  int nodesCreated = 0;
  // Times an acquisition found the lock held by another task and let the
  // other tasks run while it waited: a test whose task holds a lock waits
  // until this grows to know that another task is inside an acquisition.
  int waits = 0;
};
LockServiceCounts LockCounts(StandInHost& host);

// The memory context a task made current last through kqMemoryContextSwap
// (null when it never swapped), and the number of swaps.
MemoryContext* TaskMemoryContext(StandInHost& host, void* identity);
int MemoryContextSwaps(StandInHost& host);

// Sets or clears a pending interrupt of the task (its record +0x50, word
// +0x10, as the wrappers test it).
void SetTaskInterrupt(StandInHost& host, TaskContext* task, bool pending);

}  // namespace zor::standin
