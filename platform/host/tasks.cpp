// Stand-in host: tasks, task-exit callbacks, the task descriptor,
// execution and thread contexts, and the small operations of the
// call-event path.
#include "platform/host/tasks.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/object_service.h"
#include "platform/host/recording.h"
#include "platform/host/thread_counts.h"
#include "platform/host/thread_owned.h"

namespace zor::standin {
namespace {

struct ExecRecord {
  ExecContext context{};  // first: the release operation casts back
  StandInHost* host = nullptr;
};

struct ThreadRecord {
  ThreadContext context{};  // first
  StandInHost* host = nullptr;
  std::string name;
};

struct TaskState {
  std::mutex mutex;
  // Held by the thread whose task runs (HostTask).
  std::mutex running;
  std::vector<std::unique_ptr<TaskDispatchState>> dispatchStates;
  std::map<TaskContext*, std::vector<HostCallback>> exitCallbacks;
  std::vector<TaskContext*> taskOrder;  // tasks with registrations, first seen first
  int64_t callbackReferences = 0;
  // References handed out per callback; only these can be given back.
  std::map<HostCallback, int64_t> handedOut;
  StatusCode callbackAddStatus = 0;
  std::unique_ptr<TaskDescriptor> descriptor;
  void* descriptorCallRecord = nullptr;
  TaskCallChain primaryChain{};
  TaskCallFrames primaryFrames{};
  std::vector<StatusCode> posted;
  std::vector<std::string> execNames;
  std::vector<void*> execArguments;
  // What the per-event services touch take no lock: execution contexts
  // made and released are counted on each thread's own counts.
  // So are the call frames bound and ended.
  enum { kExecMade, kExecReleased, kFrameBinds, kFrameEnds };
  ThreadCounts counts{4};
  int OpenExec() const {
    return static_cast<int>(counts.Total(kExecMade) - counts.Total(kExecReleased));
  }
  std::atomic<bool> execFails{false};
  std::vector<std::string> threadNames;
  int openThreads = 0;
  int openAttachments = 0;
  bool threadEnterFails = false;
  bool attachFails = false;
  void* lastAttachKey = nullptr;
  std::atomic<StatusCode> bindStatus{0};
  // Bits the bind sets in the call record's flags word, and that word as
  // the last frame end received it.
  std::atomic<uint32_t> bindFlags{0};
  std::atomic<uint32_t> endFlags{0};
  // Run at every frame end; only when set does a frame end take the mutex.
  std::function<void()> frameEndHook;
  std::atomic<bool> frameEndHooked{false};
  StatusCode taskObjectStatus = kStatusNoTaskObject;
  void* taskObject = nullptr;
  std::vector<void*> notices;
  StatusCode namedObjectGetStatus = 0;
  // Tells this state from one made later at the same address: the key of
  // the threads' caches of released execution contexts.
  const uint64_t serial = NewSerial();
};

TaskState& State(StandInHost& host) { return host.State<TaskState>(); }
TaskState& ActiveState() { return State(*StandInHost::Active()); }

TaskContext* Current(StandInHost& host) { return CurrentTaskContext(host.host()); }

// The task the host names through its alternate word (null: the primary).
TaskContext* NamedTask(StandInHost& host) {
  void** word = host.host()->alternateTask;
  return word != nullptr ? static_cast<TaskContext*>(*word) : nullptr;
}

// The innermost HostTask of the calling thread.
thread_local HostTask* t_running = nullptr;

// --- task-exit callbacks
StatusCode TaskExitCallbackAdd(HostCallback callback, void*) {
  StandInHost& host = *StandInHost::Active();
  TaskState& state = State(host);
  TaskContext* task = Current(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.callbackAddStatus != 0) return state.callbackAddStatus;
  if (task == nullptr) return kStatusNoCurrentTaskContext;
  auto& list = state.exitCallbacks[task];
  if (list.empty() && std::find(state.taskOrder.begin(), state.taskOrder.end(), task) == state.taskOrder.end())
    state.taskOrder.push_back(task);
  list.push_back(callback);
  state.callbackReferences++;
  state.handedOut[callback]++;
  return 0;
}

StatusCode TaskExitCallbackRemove(HostCallback callback) {
  StandInHost& host = *StandInHost::Active();
  TaskState& state = State(host);
  TaskContext* task = Current(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.exitCallbacks.find(task);
  if (it == state.exitCallbacks.end()) return kStatusExitCallbackUnknown;
  auto& list = it->second;
  auto found = std::find(list.begin(), list.end(), callback);
  if (found == list.end()) return kStatusExitCallbackUnknown;
  list.erase(found);
  return 0;
}

// Gives back a reference the host handed out; a callback the host never
// handed out (a module's own release callback) is no reference: nothing
// happens.
StatusCode CallbackRelease(HostCallback callback) {
  TaskState& state = ActiveState();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.handedOut.find(callback);
  if (it == state.handedOut.end()) return 0;
  if (--it->second == 0) state.handedOut.erase(it);
  state.callbackReferences--;
  return 0;
}

// --- statuses and call frames
StatusCode StatusPost(StatusCode status) {
  StandInHost& host = *StandInHost::Active();
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  RecordMade(host, state.posted, [&] { return status; });
  return 0;
}

StatusCode StatusMessageIssue(uint64_t, StatusCode status) {
  HostMessage m;
  m.set = StatusMessageSet(status);
  m.number = StatusMessageNumber(status);
  m.severity = StatusFailed(status) ? 4 : 2;
  char text[48];
  std::snprintf(text, sizeof text, "status 0x%08X", status);
  m.text = text;
  StandInHost::Active()->Issue(std::move(m));
  return 0;
}

StatusCode CallFrameBind(void* block, void** word) {
  TaskState& state = ActiveState();
  state.counts.Add(TaskState::kFrameBinds);
  if (const StatusCode status = state.bindStatus.load(std::memory_order_relaxed); status != 0) return status;
  *word = block;
  // The host may leave bits of its own in the record's flags word.
  auto* record = reinterpret_cast<DOKENCallRecord*>(reinterpret_cast<uint8_t*>(word) -
                                                    offsetof(DOKENCallRecord, second));
  record->flags |= state.bindFlags.load(std::memory_order_relaxed);
  return 0;
}

StatusCode CallFrameEnd(void*, uint64_t, uint64_t, void* callRecord) {
  TaskState& state = ActiveState();
  state.counts.Add(TaskState::kFrameEnds);
  if (callRecord != nullptr)
    state.endFlags.store(static_cast<DOKENCallRecord*>(callRecord)->flags, std::memory_order_relaxed);
  if (state.frameEndHooked.load(std::memory_order_acquire)) {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      hook = state.frameEndHook;
    }
    // Outside the mutex: the hook may let the other tasks run.
    if (hook) hook();
  }
  return 0;
}

StatusCode TaskObjectGet(uint64_t, void** object) {
  TaskState& state = ActiveState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.taskObjectStatus != 0) return state.taskObjectStatus;
  *object = state.taskObject;
  return 0;
}

StatusCode InstanceNotice(void* area) {
  StandInHost& host = *StandInHost::Active();
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  RecordMade(host, state.notices, [&] { return area; });
  return 0;
}

// kqNamedObjectGet in the host's registry of named objects by scope; the
// kind is not examined. 0x80008026 when the name is absent.
// A status set by the test is answered instead: a failure always, a
// warning together with the object when the name is found.
StatusCode NamedObjectGet(void* scope, uint64_t, const char* name, int64_t length, void** result, uint64_t) {
  StatusCode answer = LockedRead(*StandInHost::Active(), &TaskState::namedObjectGetStatus);
  if (StatusFailed(answer)) return answer;
  void* object = StandInHost::Active()->NamedObject(scope, std::string_view(name, static_cast<size_t>(length)));
  if (object == nullptr) return kStatusNamedObjectAbsent;
  *result = object;
  return answer;
}

// --- execution contexts
// Released execution contexts kept by the thread that released them for
// its next events, so that making one per event takes neither a lock, nor
// a locked instruction, nor the heap once warm. The cache serves the host
// state of its serial; another state's use empties it first.
struct ExecCache {
  static constexpr int kSpares = 8;
  uint64_t serial = 0;
  int count = 0;
  ExecRecord* spares[kSpares] = {};
  ExecCache() = default;
  ExecCache(const ExecCache&) = delete;
  ExecCache& operator=(const ExecCache&) = delete;
  ~ExecCache() { Empty(); }
  void Empty() {
    while (count > 0) delete spares[--count];
  }
  // The thread's cache, made to serve the state; null when the thread has
  // none and there is no memory to make it (the thread goes without).
  static ExecCache* For(TaskState& state);
};

// Each thread's cache, owned under a key and deleted when the thread ends,
// and reached through a plain pointer. Initial-exec: the host library is
// loaded with the program, and its threads' variables are then reached
// without a call.
ThreadOwned<ExecCache> g_execCaches;
__attribute__((tls_model("initial-exec"))) constinit thread_local ExecCache* t_execCache = nullptr;

ExecCache* ExecCache::For(TaskState& state) {
  ExecCache* cache = t_execCache;
  if (cache == nullptr) cache = t_execCache = g_execCaches.Get();
  if (cache != nullptr && cache->serial != state.serial) {
    cache->Empty();
    cache->serial = state.serial;
  }
  return cache;
}

void ExecRelease(ExecContext* context) {
  auto* record = reinterpret_cast<ExecRecord*>(context);
  TaskState& state = State(*record->host);
  state.counts.Add(TaskState::kExecReleased);
  ExecCache* cache = ExecCache::For(state);
  if (cache != nullptr && cache->count < ExecCache::kSpares) {
    cache->spares[cache->count++] = record;
    return;
  }
  delete record;
}

ExecRecord* SpareOrNewExec(ExecCache* cache) {
  if (cache != nullptr && cache->count > 0) {
    ExecRecord* record = cache->spares[--cache->count];
    *record = ExecRecord{};
    return record;
  }
  return new ExecRecord;
}

ExecContext* ExecContextCreate(KernelObject*, void** arguments, uint64_t, const char* name) {
  StandInHost* host = StandInHost::Active();
  TaskState& state = State(*host);
  if (host->Recording()) {
    std::lock_guard<std::mutex> lock(state.mutex);
    RecordMade(*host, state.execNames, [&] { return name != nullptr ? name : ""; });
    RecordMade(*host, state.execArguments, [&] { return arguments != nullptr ? arguments[1] : nullptr; });
  }
  if (state.execFails.load(std::memory_order_relaxed)) return nullptr;
  ExecRecord* record = SpareOrNewExec(ExecCache::For(state));
  record->context.release = kGuarded<&ExecRelease>;
  record->host = host;
  state.counts.Add(TaskState::kExecMade);
  return &record->context;
}

// --- thread contexts
void* ThreadAttach(ThreadContext* context, void* key, void*, void*) {
  auto* record = reinterpret_cast<ThreadRecord*>(context);
  TaskState& state = State(*record->host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.lastAttachKey = key;
  if (state.attachFails) return nullptr;
  state.openAttachments++;
  return record;  // any non-null token
}

void ThreadDetach(ThreadContext* context, void*) {
  auto* record = reinterpret_cast<ThreadRecord*>(context);
  TaskState& state = State(*record->host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.openAttachments--;
}

ThreadContext* ThreadContextEnter(KernelObject*, void* stateArea, MessageSink*, const char* name) {
  StandInHost* host = StandInHost::Active();
  TaskState& state = State(*host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.threadNames.emplace_back(name != nullptr ? name : "");
  if (state.threadEnterFails) return nullptr;
  auto* record = new ThreadRecord;
  record->context.attach = kGuarded<&ThreadAttach>;
  record->context.detach = kGuarded<&ThreadDetach>;
  record->host = host;
  record->name = name != nullptr ? name : "";
  std::memcpy(stateArea, &record, sizeof record);
  state.openThreads++;
  return &record->context;
}

void ThreadContextLeave(KernelObject*, void* stateArea) {
  ThreadRecord* record = nullptr;
  std::memcpy(&record, stateArea, sizeof record);
  if (record == nullptr) return;
  std::memset(stateArea, 0, sizeof record);
  TaskState& state = State(*record->host);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.openThreads--;
  }
  delete record;
}

void Install(StandInHost& host) {
  TaskState& state = State(host);
  host.primaryTask()->callChain = &state.primaryChain;
  state.primaryChain.frames = &state.primaryFrames;
  PrepareTask(host, host.primaryTask());

  host.Serve<kqTaskExitCallbackAdd_HostSlot, &TaskExitCallbackAdd>();
  host.Serve<kqTaskExitCallbackRemove_HostSlot, &TaskExitCallbackRemove>();
  host.Serve<kqCallbackRelease_HostSlot, &CallbackRelease>();
  host.Serve<kqStatusPost_HostSlot, &StatusPost>();
  host.Serve<kqCallFrameBind_HostSlot, &CallFrameBind>();
  host.Serve<kqCallFrameEnd_HostSlot, &CallFrameEnd>();
  host.Serve<HostFamily0Slot349_HostSlot, &TaskObjectGet>();
  host.Serve<HostFamily0Slot199_HostSlot, &InstanceNotice>();
  // Shared with other services: served here unless another service does.
  if (!host.Served(kqStatusMessageIssue_HostSlot::kFamily, kqStatusMessageIssue_HostSlot::kSlot))
    host.Serve<kqStatusMessageIssue_HostSlot, &StatusMessageIssue>();
  if (!host.Served(kqNamedObjectGet_HostSlot::kFamily, kqNamedObjectGet_HostSlot::kSlot))
    host.Serve<kqNamedObjectGet_HostSlot, &NamedObjectGet>();

  KernelObject* kernel = host.kernel();
  kernel->execContextCreate = kGuarded<&ExecContextCreate>;
  kernel->threadContextEnter = kGuarded<&ThreadContextEnter>;
  kernel->threadContextLeave = kGuarded<&ThreadContextLeave>;

  StandInHost* self = &host;
  host.AtFinish([self] {
    TaskState& s = State(*self);
    std::vector<TaskContext*> tasks;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      tasks = s.taskOrder;
    }
    for (TaskContext* task : tasks) EndTask(*self, task);
    std::lock_guard<std::mutex> lock(s.mutex);
    char text[96];
    if (s.callbackReferences != 0) {
      std::snprintf(text, sizeof text, "callback references not released: %lld",
                    static_cast<long long>(s.callbackReferences));
      self->Report(text);
    }
    if (const int open = s.OpenExec(); open != 0) {
      std::snprintf(text, sizeof text, "execution contexts not released: %d", open);
      self->Report(text);
    }
    if (s.openThreads != 0 || s.openAttachments != 0) {
      std::snprintf(text, sizeof text, "thread contexts not left: %d, attachments not detached: %d",
                    s.openThreads, s.openAttachments);
      self->Report(text);
    }
  });
}

HostServiceRegistrar registrar(&Install);

}  // namespace

HostTask::HostTask(StandInHost& host, TaskContext* task)
    : host_(host), task_(task), own_(task == nullptr), outer_(t_running), before_(nullptr) {
  if (outer_ == nullptr) State(host_).running.lock();
  if (own_) task_ = NewPreparedTask(host_);
  before_ = NamedTask(host_);
  host_.SetCurrentTask(task_);
  t_running = this;
}

HostTask::~HostTask() {
  if (own_) EndTask(host_, task_);
  host_.SetCurrentTask(before_);
  t_running = outer_;
  if (outer_ == nullptr) State(host_).running.unlock();
}

void YieldTask(StandInHost& host) {
  constexpr auto kPause = std::chrono::microseconds(50);
  HostTask* running = t_running;
  if (running == nullptr) {
    std::this_thread::sleep_for(kPause);
    return;
  }
  HostTask* outermost = running;
  while (outermost->outer_ != nullptr) outermost = outermost->outer_;
  TaskContext* mine = NamedTask(host);
  host.SetCurrentTask(outermost->before_);
  TaskState& state = State(host);
  state.running.unlock();
  std::this_thread::sleep_for(kPause);
  state.running.lock();
  host.SetCurrentTask(mine);
}

void PrepareTask(StandInHost& host, TaskContext* task) {
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  task->allocator = host.taskAllocator().get();
  if (task->dispatchState == nullptr) {
    state.dispatchStates.push_back(std::make_unique<TaskDispatchState>());
    task->dispatchState = state.dispatchStates.back().get();
  }
}

TaskContext* NewPreparedTask(StandInHost& host) {
  TaskContext* task = host.NewTask();
  PrepareTask(host, task);
  return task;
}

void EndTask(StandInHost& host, TaskContext* task) {
  TaskState& state = State(host);
  TaskContext* previous = Current(host);
  host.SetCurrentTask(task);
  // Callbacks may remove themselves (and others) while they run.
  for (;;) {
    HostCallback next = nullptr;
    int64_t referencesBefore = 0;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      auto it = state.exitCallbacks.find(task);
      if (it == state.exitCallbacks.end() || it->second.empty()) break;
      next = it->second.front();
      it->second.erase(it->second.begin());
      referencesBefore = state.callbackReferences;
    }
    next();
    // A callback that has run gives back the reference its registration
    // took, unless it gave it back itself with kqCallbackRelease.
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.callbackReferences == referencesBefore) state.callbackReferences--;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.exitCallbacks.erase(task);
    state.taskOrder.erase(std::remove(state.taskOrder.begin(), state.taskOrder.end(), task), state.taskOrder.end());
  }
  host.SetCurrentTask(previous);
}

size_t TaskExitCallbacks(StandInHost& host, TaskContext* task) {
  if (task == nullptr) task = Current(host);
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.exitCallbacks.find(task);
  return it == state.exitCallbacks.end() ? 0 : it->second.size();
}

int64_t CallbackReferences(StandInHost& host) { return LockedRead(host, &TaskState::callbackReferences); }

void SetTaskExitCallbackAddStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &TaskState::callbackAddStatus, status);
}

namespace {
void* DescriptorCallRecord(TaskDescriptor*, uint64_t, uint64_t) {
  return State(*StandInHost::Active()).descriptorCallRecord;
}
}  // namespace

TaskDescriptor* SetTaskDescriptor(StandInHost& host, bool active, uint32_t kind, void* callRecord) {
  TaskState& state = State(host);
  if (!state.descriptor) state.descriptor = std::make_unique<TaskDescriptor>();
  state.descriptor->active = active ? 1 : 0;
  state.descriptor->kind = kind;
  state.descriptor->callRecordGet = kGuarded<&DescriptorCallRecord>;
  state.descriptorCallRecord = callRecord;
  host.kernel()->currentTask = state.descriptor.get();
  return state.descriptor.get();
}

void ClearTaskDescriptor(StandInHost& host) { host.kernel()->currentTask = nullptr; }

void SetPrimaryCallRecord(StandInHost& host, void* callRecord) {
  State(host).primaryFrames.callRecord = callRecord;
}

std::vector<StatusCode> PostedStatuses(StandInHost& host) { return LockedRead(host, &TaskState::posted); }

std::vector<std::string> ExecContextNames(StandInHost& host) { return LockedRead(host, &TaskState::execNames); }

std::vector<void*> ExecContextArguments(StandInHost& host) { return LockedRead(host, &TaskState::execArguments); }

int OpenExecContexts(StandInHost& host) { return State(host).OpenExec(); }

void SetExecContextFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &TaskState::execFails, fails);
}

std::vector<std::string> ThreadContextNames(StandInHost& host) { return LockedRead(host, &TaskState::threadNames); }

int OpenThreadContexts(StandInHost& host) { return LockedRead(host, &TaskState::openThreads); }

int OpenAttachments(StandInHost& host) { return LockedRead(host, &TaskState::openAttachments); }

void SetThreadContextFailure(StandInHost& host, bool enterFails, bool attachFails) {
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.threadEnterFails = enterFails;
  state.attachFails = attachFails;
}

void* LastAttachKey(StandInHost& host) { return LockedRead(host, &TaskState::lastAttachKey); }

void SetCallFrameBindStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &TaskState::bindStatus, status);
}

int CallFrameBinds(StandInHost& host) { return static_cast<int>(State(host).counts.Total(TaskState::kFrameBinds)); }

int CallFrameEnds(StandInHost& host) { return static_cast<int>(State(host).counts.Total(TaskState::kFrameEnds)); }

void SetCallFrameBindFlags(StandInHost& host, uint32_t bits) { LockedWrite(host, &TaskState::bindFlags, bits); }

uint32_t LastCallFrameEndFlags(StandInHost& host) { return LockedRead(host, &TaskState::endFlags); }

void SetCallFrameEndHook(StandInHost& host, std::function<void()> hook) {
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.frameEndHooked.store(static_cast<bool>(hook), std::memory_order_release);
  state.frameEndHook = std::move(hook);
}

void SetTaskObjectAnswer(StandInHost& host, StatusCode status, void* object) {
  TaskState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  state.taskObjectStatus = status;
  state.taskObject = object;
}

std::vector<void*> InstanceNotices(StandInHost& host) { return LockedRead(host, &TaskState::notices); }

void SetNamedObjectGetStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &TaskState::namedObjectGetStatus, status);
}

}  // namespace zor::standin
