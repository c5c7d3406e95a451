#include "frame/object_service.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/messages.h"

namespace zor {
namespace {

constexpr char kServiceName[] = "__QELV_SERVICE";
constexpr char kServiceDownName[] = "__QELV_SERVICE_DOWN";
constexpr char kStartCallbackName[] = "__DOK_QELVSTART_CALLBACK";
constexpr char16_t kExtensionName[] = u"kqdoken";
constexpr char kExtensionNameBytes[] = "kqdoken";

// Looks a named object up in the global scope (kind 0). 0 and the object,
// or the lookup's failure status.
StatusCode GlobalNamedObject(const char* name, int64_t length, void** object) {
  HostObject* host = ModuleHost();
  void* scope = nullptr;
  if (host->globalContext != nullptr && host->globalContext->globalMemory != nullptr)
    scope = host->globalContext->globalMemory->namedObjectScope;
  *object = nullptr;
  StatusCode status = kqNamedObjectGet(scope, 0, name, length, object, 0);
  if (status == 0 && *object == nullptr) status = kStatusServiceUnavailable;
  return status;
}

HostAllocator* GlobalAllocator() {
  HostObject* host = ModuleHost();
  return host->globalContext->globalMemory->allocator;
}

// The call record of the call that runs on the current task, or null.
void* CurrentCallRecord() {
  KernelObject* kernel = ModuleKernel();
  auto* descriptor = kernel->currentTask;
  if (descriptor == nullptr || descriptor->active == 0) return nullptr;
  if (descriptor->kind == 3)
    return descriptor->callRecordGet != nullptr ? descriptor->callRecordGet(descriptor, 1, 0) : nullptr;
  TaskContext* primary = ModuleHost()->primaryTask;
  if (primary == nullptr || primary->callChain == nullptr || primary->callChain->frames == nullptr)
    return nullptr;
  return primary->callChain->frames->callRecord;
}

// Runs when a task that made an event slot ends: releases the task object
// the slot may still hold, frees the slot block and drops the registration,
// which DOKENCall made once, together with the block.
void TaskExitCallback() {
  TaskContext* task = CurrentTaskContext();
  if (task != nullptr && task->dispatchState != nullptr && task->dispatchState->eventSlot != nullptr) {
    void** slot = task->dispatchState->eventSlot;
    task->dispatchState->eventSlot = nullptr;
    if (*slot != nullptr) {
      auto* object = static_cast<TaskObject*>(*slot);
      *slot = nullptr;
      object->release(object);
    }
    HostFree(task->allocator, slot, 8);
  }
  kqTaskExitCallbackRemove(&TaskExitCallback);
  kqCallbackRelease(&TaskExitCallback);
}

// The current task's event slot, made on first use together with its
// task-exit registration. Null when the task keeps no slot (no current task
// or no dispatch state); *status is 3 when memory ran short and 1 when the
// callback could not be registered.
void** TaskEventSlot(uint32_t* status) {
  *status = 0;
  TaskContext* task = CurrentTaskContext();
  if (task == nullptr || task->dispatchState == nullptr) return nullptr;
  if (task->dispatchState->eventSlot == nullptr && task->allocator == nullptr) return nullptr;
  TaskDispatchState* state = task->dispatchState;
  if (state->eventSlot == nullptr) {
    auto** block = static_cast<void**>(HostAllocate(task->allocator, 8, 2));
    if (block == nullptr) {
      *status = 3;
      return nullptr;
    }
    if (kqTaskExitCallbackAdd(&TaskExitCallback, nullptr) != 0) {
      HostFree(task->allocator, block, 8);
      *status = 1;
      return nullptr;
    }
    state->eventSlot = block;
  }
  return state->eventSlot;
}

}  // namespace

StatusCode QELVServiceGet(QELVServiceBlock* block, uint64_t, void*) {
  std::memset(block, 0, sizeof *block);
  void* object = nullptr;
  if (GlobalNamedObject(kServiceName, sizeof kServiceName - 1, &object) != 0) {
    void* down = nullptr;
    if (GlobalNamedObject(kServiceDownName, sizeof kServiceDownName - 1, &down) == 0)
      return kStatusServiceDown;
    void* start = nullptr;
    StatusCode status = GlobalNamedObject(kStartCallbackName, sizeof kStartCallbackName - 1, &start);
    if (status == 0) status = reinterpret_cast<StatusCode (*)()>(start)();
    if (status != 0) {
      kqStatusPost(status);
      return kStatusServiceUnavailable;
    }
    status = GlobalNamedObject(kServiceName, sizeof kServiceName - 1, &object);
    if (status != 0) {
      kqStatusPost(status);
      return kStatusServiceUnavailable;
    }
  }
  auto* manager = static_cast<QELVServiceManager*>(object);
  *block = manager->block;
  block->wordA0 = 0;
  block->wordA8 = 0;
  block->word40 = 0;
  block->word48 = 0;
  block->serviceWord = manager->serviceWord;
  block->managerWord = manager->iface->ops->blockWord(manager->iface->ops, manager->iface);
  return 0;
}

void QELVServiceRelease(QELVServiceBlock* block) {
  // The block is the head of a CallContext; its own table releases it.
  block->ownOps->contextRelease(reinterpret_cast<CallContext*>(block));
}

StatusCode DokenEntryCall(void* first, uint64_t second, ExtensionInterface** holder) {
  if (holder != nullptr && *holder != nullptr)
    return (*holder)->ops->entry(*holder, first, second, holder);
  KernelObject* kernel = ModuleKernel();
  if (kernel == nullptr) return kStatusExtensionUnusable;
  MessageSink* sink = kernel->messageSink;
  ExtensionHandle* handle =
      kernel->extensionLoad != nullptr ? kqExtensionLoad(kernel, kExtensionName, 7, sink) : nullptr;
  if (handle == nullptr) {
    MessageReport(sink, kSeverityError, kStatusExtensionNotLoaded, kExtensionNameBytes);
    MessageReport(sink, kSeverityError, static_cast<int32_t>(kStatusExtensionUnusable));
    return kStatusExtensionUnusable;
  }
  ExtensionInterface* iface = handle->interfaceGet(handle, 0, 0, sink);
  handle->release(handle);
  if (iface == nullptr) {
    MessageReport(sink, kSeverityError, static_cast<int32_t>(kStatusExtensionUnusable));
    return kStatusExtensionUnusable;
  }
  return iface->ops->entry(iface, first, second, holder);
}

uint32_t DOKENCall(ObjectServiceConnection* connection, DOKENEvent* event) {
  ObjectServiceEngine* engine = connection->engine;
  uint32_t result = 0;
  DOKENCallRecord* record = nullptr;
  void** slot = nullptr;
  bool slotStored = false;
  void* frameBlock = nullptr;
  ExecContext* context = nullptr;
  TaskObject* taskObject = nullptr;

  if (void* callRecord = CurrentCallRecord()) event->callRecord = callRecord;

  do {
    // Context object, for engines whose events need one.
    if ((engine->flags & 1u) != 0) {
      void* object = nullptr;
      StatusCode status = HostFamily0Slot349(1, &object);
      if (status != 0) {
        if (!StatusEquals(status, kStatusNoTaskObject)) {
          kqStatusMessageIssue(0, status);
          MessageReport(engine->sink, kSeverityError, static_cast<int32_t>(kStatusContextObjectUnavailable));
          result = 1;
          break;
        }
      } else {
        ContextObject* contextObject = nullptr;
        status = engine->contextObjects->contextObjectGet(engine->contextObjects, object, &contextObject,
                                                          engine->sink);
        if (status != 0) {
          MessageReport(engine->sink, kSeverityError, static_cast<int32_t>(kStatusContextObjectUnavailable));
          if (contextObject != nullptr) contextObject->release(contextObject);
          result = 1;
          break;
        }
        event->contextObject = contextObject;
      }
    }

    record = static_cast<DOKENCallRecord*>(engine->allocate(engine, sizeof(DOKENCallRecord)));
    if (record == nullptr) {
      result = 3;
      break;
    }
    std::memset(record, 0, sizeof *record);
    record->self = &record->second;

    // One delivery per task: the slot holds the running delivery's task
    // object; a second delivery on the same task is turned away.
    slot = TaskEventSlot(&result);
    if (result != 0) break;
    if (slot != nullptr && *slot != nullptr) {
      result = 1;
      break;
    }

    frameBlock = HostAllocate(GlobalAllocator(), 24, 2);
    if (frameBlock == nullptr) {
      result = 3;
      break;
    }
    if (kqCallFrameBind(frameBlock, &record->second) != 0) {
      result = 1;
      break;
    }
    record->flags &= ~0x50000000u;

    KernelObject* kernel = ModuleKernel();
    void* arguments[4] = {nullptr, frameBlock, nullptr, nullptr};
    context = kernel->execContextCreate != nullptr ? kqExecContextCreate(kernel, arguments, 0, "DOKENCall") : nullptr;
    if (context == nullptr) {
      result = 1;
      break;
    }

    StatusCode status = engine->dispatch(engine, event, context, &taskObject);
    if (status != 0) {
      result = status;
      break;
    }
    if (taskObject != nullptr && slot != nullptr) {
      *slot = taskObject;
      slotStored = true;
    }
    uint64_t resultArea[4] = {};
    kqCallFrameEnd(resultArea, 1, 1, record);
    result = event->result;
  } while (false);

  if (event->contextObject != nullptr) {
    ContextObject* contextObject = event->contextObject;
    event->contextObject = nullptr;
    contextObject->release(contextObject);
  }
  // Only the task object this delivery stored is taken out of the slot: a
  // delivery turned away leaves the running one's object in place.
  if (slotStored) *slot = nullptr;
  if (taskObject != nullptr) taskObject->release(taskObject);
  if (context != nullptr) context->release(context);
  if (frameBlock != nullptr) HostFree(GlobalAllocator(), frameBlock, 24);
  if (record != nullptr) engine->free(engine, record);
  return result;
}

uint32_t DOKENNotify(ObjectServiceRecord* record, DOKENEvent* event) {
  record->notify(record->notifyWord, event, nullptr);
  return event->result;
}

}  // namespace zor
