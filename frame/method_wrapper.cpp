// The method wrapper shared by every method of every distributed-object
// class; see method_wrapper.h.
#include "frame/method_wrapper.h"

#include <atomic>
#include <cstring>

#include "frame/class_frame.h"
#include "frame/class_records.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/locked_list.h"
#include "frame/loggers.h"
#include "frame/no_throw.h"
#include "frame/object_service.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/value_array.h"

namespace zor {

namespace {

constexpr uint32_t kEventFlagMask = 0xFA000000u;
constexpr uint32_t kEventFlagMethodCall = 0x20000000u;
constexpr uint64_t kLockModeWait = 3;

// --------------------------------------------------------------- value services
// Every array service call is bracketed by the begin and end operations of
// the CallContext's bracket object, with the in-service flag set between.
StatusCode CreateEmptyArray(CallContext* context, uint8_t dimensions, uint8_t elementType, ValueArray** array) {
  StatusCode status;
  {
    ValueServiceScope scope(context);
    if (dimensions == 2) {
      status = kqMatrixCreate(context, 0, elementType, 0, 0, 0, array);
    } else {
      status = kqArrayCreate(context, 0, elementType, 0, 0, array);
    }
    context->scratchStatus = status;
  }
  return status;
}

StatusCode DestroyArray(CallContext* context, uint32_t dimensions, uint32_t elementType, ValueArray* array) {
  ValueServiceScope scope(context);
  StatusCode status = kqArrayDestroy(context, 0, dimensions, elementType, 0, array);
  context->scratchStatus = status;
  return status;
}

void FreeString(CallContext* context, char* string) {
  ValueServiceScope scope(context);
  context->scratchStatus = kqStringFree(context, 0, string);
}

// Gives back the value a failed implementation left in an output that the
// wrapper is about to clear, so that clearing loses nothing.
void ReleaseOutputValue(CallContext* context, const ArgumentInfo& arg, void* value) {
  if (value == nullptr) return;
  switch (arg.kind) {
    case ValueKind::Object:
      // An object handed out is an interface instance.
      InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(value), context);
      break;
    case ValueKind::String:
      FreeString(context, static_cast<char*>(value));
      break;
    case ValueKind::StringArray:
    case ValueKind::IntegerArray:
    case ValueKind::EnumerationArray: {
      // Destroyed with the element type its row declares (the type it was
      // made with) and the row's dimensions, else the shape it has.
      auto* array = static_cast<ValueArray*>(value);
      uint32_t dimensions = arg.arrayDimensions != 0 ? arg.arrayDimensions : (array->columns > 1 ? 2u : 1u);
      DestroyArray(context, dimensions, arg.elementType, array);
      break;
    }
    default:
      break;
  }
}

// --------------------------------------------------------------- traces
// A string array whose secret values are shown masked: a shallow copy of
// the array record with its own cell vector. In a row whose first cell
// names a secret every other cell is masked: a property's value, and
// whatever further columns a client gave. A property array given in one
// column (a one-dimensional array: its names and values one after
// another) has no column of values: there every cell after the first that
// names a secret is masked. Names and the mask are session texts, in the
// session's characters; without them (their load failed, or no memory for
// the copy) no values are shown.
class MaskedArray {
 public:
  MaskedArray(ValueArray* array, bool propertyArray) : shown_(array) {
    if (array == nullptr || array->rows == 0 || array->columns == 0 || array->elements == nullptr) return;
    const bool oneColumn = array->columns == 1;
    if (oneColumn && !propertyArray) return;
    SessionCharacters chars;
    if (LoadSessionCharacters(&chars) != kStatusOk) {
      shown_ = nullptr;
      return;
    }
    auto namesSecret = [&](uint32_t row) {
      return IsSecretPropertyName(chars, static_cast<const char*>(ValueArrayCell(array, row, 0)));
    };
    uint32_t first = 0;  // the first row naming a secret
    while (first < array->rows && !namesSecret(first)) ++first;
    if (first == array->rows) return;
    count_ = uint64_t{array->rows} * array->columns;
    allocator_ = ModuleHost()->hostAllocator;
    cells_ = static_cast<void**>(HostAllocate(allocator_, static_cast<int64_t>(count_ * sizeof(void*)), 0));
    if (cells_ == nullptr) {
      shown_ = nullptr;  // no memory for the masked copy: show no values at all
      return;
    }
    chars.Copy(kMaskedValue, sizeof kMaskedValue - 1, mask_);
    std::memcpy(&copy_, array, sizeof copy_);
    std::memcpy(cells_, array->elements, count_ * sizeof(void*));
    copy_.elements = cells_;
    for (uint32_t row = first; row < array->rows; ++row) {
      if (oneColumn) {
        if (row != first) ValueArrayCell(&copy_, row, 0) = mask_;
      } else if (namesSecret(row)) {
        for (uint32_t column = 1; column < array->columns; ++column) ValueArrayCell(&copy_, row, column) = mask_;
      }
    }
    shown_ = &copy_;
  }
  ~MaskedArray() {
    if (cells_ != nullptr) HostFree(allocator_, cells_, static_cast<int64_t>(count_ * sizeof(void*)));
  }
  MaskedArray(const MaskedArray&) = delete;
  MaskedArray& operator=(const MaskedArray&) = delete;
  ValueArray* shown() const { return shown_; }

 private:
  ValueArray* shown_;
  ValueArray copy_{};
  void** cells_ = nullptr;
  uint64_t count_ = 0;
  HostAllocator* allocator_ = nullptr;
  char mask_[sizeof kMaskedValue] = {};  // the mask in the session's characters, NUL-ended
};

// Appends one argument's label and value to a level-2 trace text. `word`
// is the argument's word: an input's value, or an output's address.
void AppendArgument(CallContext* context, void** text, const ArgumentInfo& arg, const uint64_t* word) {
  void* fn = *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(context->objectOps) +
                                             AppenderOffsetOf(arg.kind));
  if (fn == nullptr) return;
  auto append = reinterpret_cast<ValueAppendFn>(fn);
  const void* value;
  if (arg.direction == kArgOut) {
    void* address = FromWord<void*>(*word);
    value = AppenderTakesValue(arg.kind) ? (address != nullptr ? *static_cast<void**>(address) : nullptr)
                                         : address;
  } else {
    value = AppenderTakesValue(arg.kind) ? FromWord<void*>(*word) : static_cast<const void*>(word);
  }
  if (arg.kind == ValueKind::StringArray) {
    // A property array is a string array declared with two dimensions.
    MaskedArray masked(static_cast<ValueArray*>(const_cast<void*>(value)), arg.arrayDimensions == 2);
    append(context, text, arg.label, arg.labelLength, masked.shown());
    return;
  }
  append(context, text, arg.label, arg.labelLength, value);
}

// A level-2 trace: the format (ending in ':') with compRef, then the traced
// arguments of one direction. Nothing is written when the text cannot be
// started.
void TraceWithValues(CallContext* context, Logger* logger, const char* unit, const char16_t* format,
                     int64_t length, InstanceHandle* compRef, const MethodInfo& method, uint8_t direction,
                     const uint64_t* words) {
  CallMonitor* monitor = ContextMonitor(context);
  if (monitor == nullptr) return;
  void* text[2] = {nullptr, nullptr};
  if (monitor->textOps->traceTextStart(context, monitor, text, format, length, compRef) != 0) return;
  for (unsigned a = 0; a < method.argumentCount; ++a) {
    const ArgumentInfo& arg = method.arguments[a];
    if (arg.direction != direction || (arg.flags & kArgTraced) == 0) continue;
    AppendArgument(context, text, arg, &words[a]);
  }
  LoggerWriteRecord(logger, kLogLevelArguments, ZOR_SOURCE_LINE, unit, text[1], nullptr);
}

// --------------------------------------------------------------- lock
struct LockHold {
  bool taken = false;
};

uint64_t* FreeListHead(HostObject* host) { return &host->lockOwnerFreeList; }

// Takes the instance lock: a free lock set up for the fast path is taken
// with a compare-exchange on its owner word, using an owner node from the
// host's free list; any other through the host's lock service. Answers the
// acquisition status.
StatusCode LockAcquire(HostObject* host, HostLock* lock, void* identity) {
  std::atomic_ref<void*> owner(lock->owner);
  if (lock->tag == kHostLockFastTag && owner.load(std::memory_order_acquire) == nullptr) {
    auto* node = static_cast<LockOwnerNode*>(LockedListPop(FreeListHead(host), offsetof(LockOwnerNode, next)));
    if (node == nullptr) node = kqLockNodeCreate();
    if (node != nullptr) {
      node->state = 2;
      node->fastPath = 1;
      // The host's lock service may compare the task of a node it saw as
      // the owner while the node is being reused: written atomically.
      std::atomic_ref<void*>(node->task).store(identity, std::memory_order_relaxed);
      node->self = node;
      node->lock = lock;
      node->holds = 0;
      void* expected = nullptr;
      if (owner.compare_exchange_strong(expected, node, std::memory_order_acq_rel, std::memory_order_acquire))
        return lock->status;
      // Another caller took the lock first: the node goes back unused.
      node->fastPath = 0;
      LockedListPush(FreeListHead(host), node, offsetof(LockOwnerNode, next));
    }
  }
  return kqLockAcquire(lock, kLockModeWait);
}

// Gives the lock back: the fast way when this task holds it through the
// fast path with no further holds, else through the host's lock service.
void LockRelease(HostObject* host, HostLock* lock, void* identity) {
  std::atomic_ref<void*> owner(lock->owner);
  auto* node = static_cast<LockOwnerNode*>(owner.load(std::memory_order_acquire));
  if (lock->tag == kHostLockFastTag && node != nullptr && node->fastPath == 1 && node->task == identity &&
      node->holds == 0) {
    owner.store(nullptr, std::memory_order_release);
    node->state = 2;
    node->fastPath = 0;
    LockedListPush(FreeListHead(host), node, offsetof(LockOwnerNode, next));
    return;
  }
  kqLockRelease(lock);
}

// --------------------------------------------------------------- call events
uint32_t SendCallEvent(CallContext* context, uint8_t* state) {
  ObjectServiceRecord* service = context->objectService;
  if (service == nullptr) return 1;
  DOKENEvent event;
  std::memset(&event, 0, sizeof event);
  event.mode = 1;
  event.number = 0;
  event.kind = kEventKindMethodCall;
  event.flags = (context->flags & kEventFlagMask) | kEventFlagMethodCall;
  event.payload = state;
  DOKENEventFromContext(&event, context);
  return DOKENCall(service->connection, &event);
}

}  // namespace

// --------------------------------------------------------------- task
bool WrapperInterruptPending(HostObject* host, void* identity) {
  TaskContext* task = TaskContextOfWord(host, identity);
  if (task == nullptr || task->dispatchState == nullptr) return false;
  void** slot = task->dispatchState->eventSlot;
  return slot != nullptr && *slot != nullptr;
}

bool IsSecretPropertyName(const SessionCharacters& chars, const char* name) {
  if (name == nullptr) return false;
  // METAPASS contains PASS; one case-blind scan for PASS and PWD covers all.
  const SessionLiteral pass(chars, "PASS");
  const SessionLiteral pwd(chars, "PWD");
  const auto length = static_cast<int32_t>(CStringLength(name));
  for (int32_t at = 0; at < length; ++at) {
    for (const SessionLiteral* word : {&pass, &pwd}) {
      const auto n = static_cast<int32_t>(word->length());
      if (n <= length - at && NamesEqualNoCase(name + at, n, word->text(), n) != 0) return true;
    }
  }
  return false;
}

// --------------------------------------------------------------- the wrapper
StatusCode RunMethodWrapper(const ClassMethodTable& table, const MethodInfo& method, ImplementationInvoker invoke,
                            InstanceHandle* compRef, CallContext* context, uint64_t* words) {
  HostObject* host = ModuleHost();
  const char* unit = table.sourceUnit;
  const unsigned k = method.index;
  const bool propertyForm = (method.flags & kMethodLeaveBeforeTrace) != 0;
  ClassObject* classObject = compRef->classObject;
  ClassData* classData = classObject->classData;

  // The call's monitor is entered.
  const bool leave = MonitorEnter(context);

  // The method's loggers replace the caller's; a method that checks its
  // loggers and lacks one stops here.
  Logger* callerApp = context->appLogger;
  Logger* callerPerf = context->perfLogger;
  Logger* methodApp = classData->appLoggers != nullptr ? classData->appLoggers[k] : nullptr;
  Logger* methodPerf = classData->perfLoggers != nullptr ? classData->perfLoggers[k] : nullptr;
  context->appLogger = methodApp;
  context->perfLogger = methodPerf;
  StatusCode result = 0;
  bool stopped = false;  // the call goes straight to the measurement stop
  if ((method.flags & kMethodLoggerCheck) != 0) {
    if (methodApp == nullptr) {
      context->appLogger = callerApp;
      result = kStatusMethodLoggerMissing;
      stopped = true;
    } else if (methodPerf == nullptr) {
      context->perfLogger = callerPerf;
      result = kStatusMethodLoggerMissing;
      stopped = true;
    }
  }

  // The measurement starts.
  uint64_t measurement = 0;
  if (!stopped) MeasureStart(context->perfLogger, ZOR_SOURCE_LINE, unit, &measurement);

  // Null input arrays are replaced by empty ones.
  struct Replaced {
    ValueArray* array;
    uint8_t dimensions;
    uint8_t elementType;
  } replaced[kMaxReplacedArrays];
  int replacedCount = 0;
  if (!stopped) {
    for (unsigned a = 0; a < method.argumentCount; ++a) {
      const ArgumentInfo& arg = method.arguments[a];
      if (arg.direction != kArgIn || arg.arrayDimensions == 0 || words[a] != 0) continue;
      ValueArray* array = nullptr;
      StatusCode status = CreateEmptyArray(context, arg.arrayDimensions, arg.elementType, &array);
      if (status != 0) {
        result = status;
        stopped = true;
        break;
      }
      // Tables are checked at compile time to fit (kMaxReplacedArrays).
      replaced[replacedCount++] = Replaced{array, arg.arrayDimensions, arg.elementType};
      words[a] = ToWord(array);
    }
  }

  Logger* app = context->appLogger;
  bool descriptorSet = false;
  const void* callerDescriptor = context->currentMethod;
  bool lockTaken = false;
  void* identity = nullptr;
  MemoryContext* callerMemory = nullptr;
  MemoryContext* taskMemory = nullptr;
  void* callerInstanceContext = nullptr;
  uint64_t swapState = 0;
  ComponentImpl* component = nullptr;
  bool outputsFilled = false;  // the implementation succeeded and filled its outputs

  if (!stopped) {
    // The call trace.
    if ((method.flags & kMethodCallValues) != 0 && LoggerAdmits(app, kLogLevelArguments)) {
      TraceWithValues(context, app, unit, method.callFormat, method.callFormatLength, compRef, method, kArgIn,
                      words);
    } else {
      TraceLevel3(app, ZOR_SOURCE_LINE, unit, method.callFormat, method.callFormatLength - 1,
                  static_cast<void*>(compRef));
    }

    // The method's descriptor becomes current.
    ClassMetadata* metadata = classObject->metadata;
    context->currentMethod = metadata != nullptr && metadata->methods != nullptr
                                 ? static_cast<const void*>(&metadata->methods[method.descriptorIndex])
                                 : nullptr;
    descriptorSet = true;

    // A pending interrupt, a lock that cannot be had or an instance without
    // implementation record refuses the call.
    identity = CurrentTaskWord(host);
    bool refused = false;
    if (WrapperInterruptPending(host, identity)) {
      result = kStatusWrapperRefused;
      refused = true;
    } else {
      StatusCode status = LockAcquire(host, &compRef->lock, identity);
      context->status = status;
      if (status != 0 && status != kStatusLockHeldByTask) {
        result = kStatusWrapperRefused;
        refused = true;
      } else if ((component = compRef->component) == nullptr) {
        LockRelease(host, &compRef->lock, identity);
        result = kStatusWrapperRefused;
        refused = true;
      }
    }

    if (refused) {
      // The refusal trace.
      TraceLevel3(app, ZOR_SOURCE_LINE, unit, method.earlyFormat, method.earlyFormatLength,
                  static_cast<int64_t>(static_cast<int32_t>(result)), static_cast<void*>(compRef));
    } else {
      // The instance's call environment: its memory and instance context.
      lockTaken = true;
      callerMemory = context->memory;
      context->memory = component->memory;
      taskMemory = kqMemoryContextSwap(identity, component->memory, &swapState);
      callerInstanceContext = context->instanceContext;
      context->instanceContext = compRef->instanceContext;

      // The implementation, between its call-start and call-end events.
      const bool events = (method.flags & kMethodCallEvents) != 0;
      uint8_t callState = 2;
      if (events && SendCallEvent(context, &callState) != 0) {
        result = kStatusCallEventFailed;
      } else {
        void* implementation = component->implementations != nullptr ? component->implementations[k] : nullptr;
        // An empty implementation slot is refused like a missing record;
        // an exception of the implementation ends as a status here, so
        // the lock and the caller's environment below are put back.
        result = implementation != nullptr
                     ? StatusOfWork([&] { return invoke(implementation, component, context, words); })
                     : kStatusWrapperRefused;
        outputsFilled = result == 0;
        callState = 1;
        if (events && SendCallEvent(context, &callState) != 0) result = kStatusCallEventFailed;
      }
    }
  }

  // The measurement stops.
  MeasureStop(context->perfLogger, ZOR_SOURCE_LINE, unit, measurement);

  // Pointer outputs of a failed call are cleared. When the failure came
  // after a successful implementation (the call-end event), the values it
  // handed out are given back first, so that clearing loses nothing.
  if (result != 0) {
    for (unsigned a = 0; a < method.argumentCount; ++a) {
      const ArgumentInfo& arg = method.arguments[a];
      if ((arg.flags & kArgCleared) == 0) continue;
      auto* variable = FromWord<void**>(words[a]);
      if (variable == nullptr) continue;
      if (outputsFilled) ReleaseOutputValue(context, arg, *variable);
      *variable = nullptr;
    }
  }

  // The replacement arrays are destroyed.
  for (int i = 0; i < replacedCount; ++i)
    DestroyArray(context, replaced[i].dimensions, replaced[i].elementType, replaced[i].array);

  // The caller's call environment comes back and the lock goes.
  if (lockTaken) {
    context->memory = callerMemory;
    kqMemoryContextSwap(identity, taskMemory, &swapState);
    context->instanceContext = callerInstanceContext;
    LockRelease(host, &compRef->lock, identity);
  }

  // The property form leaves the monitor before the result trace.
  if (propertyForm) MonitorLeave(context, leave);

  // The result trace; a failure after the lock was taken is traced with
  // the monitor's error text.
  if (result == 0) {
    if ((method.flags & kMethodResultValues) != 0 && LoggerAdmits(app, kLogLevelArguments)) {
      TraceWithValues(context, app, unit, method.successFormat, method.successFormatLength, compRef, method,
                      kArgOut, words);
    } else {
      TraceLevel3(app, ZOR_SOURCE_LINE, unit, method.successFormat, method.successFormatLength - 1,
                  static_cast<void*>(compRef));
    }
  } else if (lockTaken) {
    const bool traced = LoggerAdmits(app, kLogLevelTrace);
    CallMonitor* monitor = ContextMonitor(context);
    if (monitor != nullptr && (traced || (method.flags & kMethodErrorTextIfTraced) == 0)) {
      int32_t length = 0;
      const char16_t* text = monitor->textOps->errorText(context, monitor, 0, context->errorRecord, &length);
      if (traced) {
        TraceLevel3(app, ZOR_SOURCE_LINE, unit, method.failedFormat, method.failedFormatLength,
                    static_cast<int64_t>(static_cast<int32_t>(result)), static_cast<void*>(compRef),
                    text != nullptr ? length : 0, text != nullptr ? text : u"");
      }
      if (text != nullptr && context->eventWord != nullptr)
        context->eventWord->ops->textRelease(context->eventWord, text);
    }
  }

  // The method form leaves the monitor after it.
  if (!propertyForm) MonitorLeave(context, leave);

  // The caller's descriptor comes back only for -1.
  if (descriptorSet && result == static_cast<StatusCode>(-1)) context->currentMethod = callerDescriptor;

  // The caller's loggers come back.
  context->appLogger = callerApp;
  context->perfLogger = callerPerf;
  return result;
}

StatusCode InstanceLockAcquire(HostLock* lock) {
  HostObject* host = ModuleHost();
  return LockAcquire(host, lock, CurrentTaskWord(host));
}

void InstanceLockRelease(HostLock* lock) {
  HostObject* host = ModuleHost();
  LockRelease(host, lock, CurrentTaskWord(host));
}

InstanceLockScope::InstanceLockScope(InstanceHandle* instance) : instance_(instance) {
  const StatusCode status = InstanceLockAcquire(&instance->lock);
  if (status != 0 && status != kStatusLockHeldByTask) {
    status_ = kStatusWrapperRefused;
    return;
  }
  held_ = true;
  // As in a wrapper: an instance without its ComponentImpl is on its way
  // out, and what it owned may be gone.
  if (std::atomic_ref<ComponentImpl*>(instance->component).load(std::memory_order_acquire) == nullptr) {
    InstanceLockRelease(&instance->lock);
    held_ = false;
    status_ = kStatusWrapperRefused;
  }
}

InstanceLockScope::~InstanceLockScope() {
  if (held_) InstanceLockRelease(&instance_->lock);
}

}  // namespace zor
