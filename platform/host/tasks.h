#pragma once
// Stand-in host: task records, task-exit callbacks, the kernel's task
// descriptor, execution contexts and named thread contexts, and the small
// host operations of the call-event path (status post, call frames, the
// task object of slot 0/349, the per-instance notice of slot 0/199).
//
// Every task made through PrepareTask (the primary task is prepared when
// the host is made) has its allocator (+0x28, the host's task allocator)
// and a dispatch-state record (+0x50). When the host finishes, every task
// that still has exit callbacks is ended; a callback reference that was
// never released, and an execution or thread context still open, are
// reported.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_object.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// Host tasks on threads. The modules read the current task from one word
// of the HostObject, so the host runs one task at a time: a thread runs as
// its task while it holds the host, gives the host up for a moment at the
// host's waiting points (a wait for an instance lock, YieldTask) and when
// its HostTask ends. Each thread that holds a HostTask thus has a current
// task of its own; threads that hold none see the task the host names for
// all (the primary task, or the one SetCurrentTask names). While any
// thread runs as a task, every thread that calls into the modules does so
// inside a HostTask of its own. SetCurrentTask inside a HostTask switches
// the task of that thread.
class HostTask {
 public:
  // Waits for the host, then runs the calling thread as the task; null:
  // a new prepared task of the thread's own, ended (its exit callbacks
  // run) when the HostTask ends. HostTasks nest on one thread.
  explicit HostTask(StandInHost& host, TaskContext* task = nullptr);
  ~HostTask();
  HostTask(const HostTask&) = delete;
  HostTask& operator=(const HostTask&) = delete;
  TaskContext* task() const { return task_; }

 private:
  friend void YieldTask(StandInHost& host);
  StandInHost& host_;
  TaskContext* task_;
  bool own_;
  HostTask* outer_;
  TaskContext* before_;  // the task the host named before, named again at the end
};
// A waiting point of the host: the calling thread's task lets the other
// tasks run for a moment (about 50 microseconds), then runs on. A thread
// without a HostTask only sleeps.
void YieldTask(StandInHost& host);

// Gives a task context its allocator and dispatch state.
void PrepareTask(StandInHost& host, TaskContext* task);
// A new prepared task.
TaskContext* NewPreparedTask(StandInHost& host);

// Ends a task: runs its exit callbacks, in order of registration, with the
// task current, then drops its registrations and restores the current task.
void EndTask(StandInHost& host, TaskContext* task);
// Exit callbacks registered for the task (null: the current task).
size_t TaskExitCallbacks(StandInHost& host, TaskContext* task = nullptr);
// Callback references taken by kqTaskExitCallbackAdd and not yet given
// back with kqCallbackRelease.
int64_t CallbackReferences(StandInHost& host);
// The status kqTaskExitCallbackAdd answers (default 0); nonzero registers nothing.
void SetTaskExitCallbackAddStatus(StandInHost& host, StatusCode status);

// The kernel's current task descriptor (KernelObject +0xC8): made on first
// use with these values; ClearTaskDescriptor removes it.
TaskDescriptor* SetTaskDescriptor(StandInHost& host, bool active, uint32_t kind, void* callRecord);
void ClearTaskDescriptor(StandInHost& host);
// The call record the primary task context leads to (+0x48, +0x50, +0x58).
void SetPrimaryCallRecord(StandInHost& host, void* callRecord);

// Statuses posted with kqStatusPost, in order (a record: platform/host/recording.h).
std::vector<StatusCode> PostedStatuses(StandInHost& host);

// Execution contexts: names of those made so far, the second word of each
// one's argument record, how many are open; creation can be made to fail.
std::vector<std::string> ExecContextNames(StandInHost& host);
std::vector<void*> ExecContextArguments(StandInHost& host);
int OpenExecContexts(StandInHost& host);
void SetExecContextFailure(StandInHost& host, bool fails);

// Named thread contexts (kqThreadContextEnter/Leave): names entered, how
// many are entered and how many attachments are open; entering and
// attaching can be made to fail. The execution key of the last attach.
std::vector<std::string> ThreadContextNames(StandInHost& host);
int OpenThreadContexts(StandInHost& host);
int OpenAttachments(StandInHost& host);
void SetThreadContextFailure(StandInHost& host, bool enterFails, bool attachFails);
void* LastAttachKey(StandInHost& host);

// kqCallFrameBind's answer (default 0) and the number of binds and ends.
void SetCallFrameBindStatus(StandInHost& host, StatusCode status);
int CallFrameBinds(StandInHost& host);
int CallFrameEnds(StandInHost& host);
// Bits kqCallFrameBind sets in the flags word (+0x20) of the call record it
// binds (default none), and that word as kqCallFrameEnd last received it.
void SetCallFrameBindFlags(StandInHost& host, uint32_t bits);
uint32_t LastCallFrameEndFlags(StandInHost& host);
// Runs the hook at every kqCallFrameEnd, outside the service's own lock,
// so it may call YieldTask: ending a call frame becomes a waiting point
// (tests of several tasks). Null removes it.
void SetCallFrameEndHook(StandInHost& host, std::function<void()> hook);

// HostFamily0Slot349: its answer (default 0x8000302B, no task object) and
// the object it hands out on success.
void SetTaskObjectAnswer(StandInHost& host, StatusCode status, void* object);
// Calls of HostFamily0Slot199 and the areas handed over (a record).
std::vector<void*> InstanceNotices(StandInHost& host);

// kqNamedObjectGet's answer (default 0): a failure is answered for every
// name; a warning is answered with the object of a name that is found.
void SetNamedObjectGetStatus(StandInHost& host, StatusCode status);

}  // namespace zor::standin
