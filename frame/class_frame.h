#pragma once
// The class frame: one template that registers a distributed-object class
// with the host and makes and ends its instances.
//
// A class instantiates ClassFrame<Class>, where Class supplies:
//   static constexpr char kName[];          class name, e.g. "ResultPackage"
//   static constexpr char kSourceUnit[];    source unit named in log records
//   static constexpr ComGuid kClassId;
//   static constexpr uint32_t kMethods;     methods M
//   static constexpr uint32_t kInterfaces;  interfaces I
//   static constexpr uint32_t kThunks[];    entry thunks of each interface
//   static constexpr size_t kClassDataSize; checked against the layout
//   static int BuildClassData(ClassData*);  the class-data builder, 0 = done
//   static StatusCode InstanceNew(ComponentImpl*, CallContext*);
//                                           makes the instance record (+0x80)
//   static StatusCode InstanceFree(ComponentImpl*, CallContext*);
//                                           frees it (called while +0x80 is set,
//                                           also after a failed InstanceNew)
//   static void InstallInterfaceMap(ClassObject*);
// (a class with a method table takes kName, kSourceUnit, kMethods,
// kInterfaces and kThunks from it by deriving from MethodTableClass<Table>)
// and gets the class-level functions the host calls: ModuleMain,
// InitClassObject, ClassNew, CompDtor, TermClassObject and TermClassData.
// The class-object operations and the interface release are shared by all
// classes (below).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/loggers.h"
#include "frame/method_table.h"
#include "frame/object_service.h"

namespace zor {

// The kind word every log record carries.
inline constexpr int32_t kLogRecordKind = 25;


// ---------------------------------------------------------------- counts
// Reference counts that clients change from any thread: every change is
// one atomic read-modify-write, and what follows a release is decided on
// the value that write produced.
inline int32_t AtomicCountAdd(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// ---------------------------------------------------------------- host operations through the CallContext
inline StatusCode ContextInstanceCreate(CallContext* context, ClassObject* classObject, InstanceHandle** compRef) {
  return kqInstanceCreate(classObject, context, compRef);
}
inline StatusCode ContextInstanceDestroy(CallContext* context, InstanceHandle* compRef) {
  return kqInstanceDestroy(context, compRef);
}
inline StatusCode ContextInstanceDispose(CallContext* context, InstanceHandle* compRef, CompDtorFn dtor,
                                         uint64_t flag) {
  return kqInstanceDispose(compRef, context, dtor, flag);
}
inline StatusCode ContextComponentCountAdd(CallContext* context, int64_t delta) {
  return kqComponentCountAdd(context, delta);
}
inline StatusCode ContextInterfaceInstanceDestroy(CallContext* context, InterfaceInstance* instance) {
  return kqInterfaceInstanceDestroy(context, instance);
}
// kqObjectCreate: a new object of the class, its instance handle counted
// once for the caller.
inline StatusCode ContextObjectCreate(CallContext* context, const ComGuid* classId, InstanceHandle** compRef) {
  return kqObjectCreate(context, classId, compRef);
}
// kqInterfaceGet: the instance's interface of that id (a cast), counted
// for the caller.
inline StatusCode ContextInterfaceGet(CallContext* context, InstanceHandle* compRef, const ComGuid* iid,
                                      InterfaceInstance** result) {
  return kqInterfaceGet(compRef, context, iid, result);
}
// kqInstanceRelease: gives back one reference that the caller counted up
// with a plain increment.
inline StatusCode ContextInstanceRelease(CallContext* context, InstanceHandle* compRef) {
  return kqInstanceRelease(compRef, context, nullptr);
}
// Releases an interface instance handed out to the caller: operation 1 of
// its table.
inline void InterfaceInstanceReleaseCall(InterfaceInstance* instance, CallContext* context) {
  using Fn = StatusCode (*)(InterfaceInstance*, CallContext*, int32_t*);
  reinterpret_cast<Fn>(const_cast<void*>(instance->ops[1]))(instance, context, nullptr);
}

// Destroys the instance through its own class object's operation, as a
// client of the class does; that operation's status.
inline StatusCode ClassObjectDestroyInstance(CallContext* context, InstanceHandle* compRef) {
  ClassObject* classObject = compRef->classObject;
  return classObject->ops->destroyInstance(classObject, context, compRef);
}

// Gives back one reference on compRef; at 0 the host destroys it (its
// status is returned, else 0).
inline StatusCode CompRefRelease(InstanceHandle* compRef, CallContext* context) {
  if (AtomicCountAdd(&compRef->refCount, -1) == 0) return ContextInstanceDestroy(context, compRef);
  return 0;
}

// Entering the call's monitor answers whether it must be left.
inline bool MonitorEnter(CallContext* context) {
  CallMonitor* monitor = ContextMonitor(context);
  return monitor != nullptr && monitor->ops->enter(monitor, context) != 0;
}
inline void MonitorLeave(CallContext* context, bool leave) {
  if (leave) {
    CallMonitor* monitor = ContextMonitor(context);
    monitor->ops->leave(monitor, context);
  }
}

// ---------------------------------------------------------------- log records
#define ZOR_STRINGIFY_(x) #x
#define ZOR_STRINGIFY(x) ZOR_STRINGIFY_(x)
// The source line as decimal text, as every log record carries it.
#define ZOR_SOURCE_LINE ZOR_STRINGIFY(__LINE__)

// Writes one record (text or message) at the level.
void LoggerWriteRecord(Logger* logger, int32_t level, const char* line, const char* unit, void* text,
                       void* message);

// A trace at level 3: formatted and written only when the logger admits it.
template <typename... A>
void TraceLevel3(Logger* logger, const char* line, const char* unit, const char16_t* format, int64_t length,
                 A... args) {
  if (!LoggerAdmits(logger, kLogLevelTrace)) return;
  void* text = LoggerFormatString(logger, format, length, args...);
  if (text != nullptr) LoggerWriteRecord(logger, kLogLevelTrace, line, unit, text, nullptr);
}

// Measurement start and stop records on a performance logger.
void MeasureStart(Logger* logger, const char* line, const char* unit, uint64_t* handle);
void MeasureStop(Logger* logger, const char* line, const char* unit, uint64_t handle);

// A UTF-16 format text built from pieces (class and function names).
class FormatText {
 public:
  FormatText& operator<<(const char* piece);
  const char16_t* text() const { return text_; }
  int64_t length() const { return length_; }

 private:
  char16_t text_[192] = {};
  int64_t length_ = 0;
};

// ---------------------------------------------------------------- shared class operations
StatusCode ClassAddRef(ClassObject* classObject, CallContext* context, int32_t* count);
StatusCode ClassRelease(ClassObject* classObject, CallContext* context, int32_t* count);
StatusCode ClassDestroyInstance(ClassObject* classObject, CallContext* context, InstanceHandle* compRef);
StatusCode ClassCloseInstance(ClassObject* classObject, CallContext* context, ComponentImpl* component);
StatusCode ClassNop();
StatusCode InterfaceInstanceAddRef(InterfaceInstance* instance, CallContext* context, int32_t* count);
StatusCode InterfaceInstanceRelease(InterfaceInstance* instance, CallContext* context, int32_t* count);

// The class's CompDtor: the word just before its MethodWrapperTable.
inline CompDtorFn ClassCompDtor(const ClassObject* classObject) {
  return reinterpret_cast<CompDtorFn>(classObject->wrappers[-1]);
}

// Looks the class's entry (kind 10 with the class id) up in the component
// metadata; null when there is none.
ClassMetadata* FindClassMetadata(ComponentMetadataInterface* iface, const ComGuid& classId);

// Releases a component-metadata interface with a fresh service block; when
// no block can be had the interface is not released.
void ReleaseMetadataInterface(ComponentMetadataInterface* iface);

// ---------------------------------------------------------------- the template
// What a class's method table (the generated Table of its rows) gives its
// class frame: the class name and source unit, the method and interface
// counts, and one entry thunk per method of each interface.
template <typename MethodTable>
struct MethodTableClass {
  static constexpr const auto& kName = MethodTable::kClassName;
  static constexpr const auto& kSourceUnit = MethodTable::kSourceUnit;
  static constexpr uint32_t kMethods = MethodTable::kMethodCount;
  static constexpr uint32_t kInterfaces = MethodTable::kTable.interfaceCount;
  static constexpr const auto& kThunks = MethodTable::kInterfaceThunks;
};

template <typename Class>
struct ClassFrame {
  static constexpr ClassLayout kLayout = {Class::kMethods, Class::kInterfaces, Class::kThunks};
  static_assert(kLayout.size() == Class::kClassDataSize, "class data size differs from its layout");
  static constexpr int64_t kClassDataSize = static_cast<int64_t>(Class::kClassDataSize);

  template <typename T>
  static T* At(ClassData* classData, size_t offset) {
    return reinterpret_cast<T*>(reinterpret_cast<char*>(classData) + offset);
  }
  static InterfaceEntry* Interfaces(ClassData* cd) { return At<InterfaceEntry>(cd, kLayout.interfaceEntries()); }
  static void** Implementations(ClassData* cd) { return At<void*>(cd, kLayout.implementations()); }
  static CompDtorFn* CompDtorSlot(ClassData* cd) { return At<CompDtorFn>(cd, kLayout.compDtor()); }
  static void** Wrappers(ClassData* cd) { return At<void*>(cd, kLayout.wrappers()); }
  static void** DispatchTable(ClassData* cd) { return At<void*>(cd, kLayout.dispatch()); }
  static ClassObjectOps* ClassVtable(ClassData* cd) { return At<ClassObjectOps>(cd, kLayout.classVtable()); }
  static void** InterfaceVtable(ClassData* cd, uint32_t i) { return At<void*>(cd, kLayout.interfaceVtable(i)); }
  static Logger** AppLoggers(ClassData* cd) { return At<Logger*>(cd, kLayout.appLoggers()); }
  static Logger** PerfLoggers(ClassData* cd) { return At<Logger*>(cd, kLayout.perfLoggers()); }

  // Writes the frame's own entries into a class data: the CompDtor, the
  // class-object vtable and the first two entries of every interface
  // vtable. Class-data builders call it.
  static void WriteFrameEntries(ClassData* cd) {
    *CompDtorSlot(cd) = &CompDtor;
    *ClassVtable(cd) = ClassObjectOps{&ClassAddRef, &ClassRelease, &ClassNew,
                                      &ClassDestroyInstance, &ClassCloseInstance, &ClassNop};
    for (uint32_t i = 0; i < Class::kInterfaces; ++i) {
      void** vtable = InterfaceVtable(cd, i);
      vtable[0] = reinterpret_cast<void*>(&InterfaceInstanceAddRef);
      vtable[1] = reinterpret_cast<void*>(&InterfaceInstanceRelease);
    }
  }

  // Module main: (ignored word, ClassRequest) -> 0 or kStatusNoMemory.
  static StatusCode ModuleMain(uint64_t, void* request) {
    auto* req = static_cast<ClassRequest*>(request);
    ClassMonitor* monitor = req->monitor;
    auto* cd = static_cast<ClassData*>(HostAllocate(monitor->allocator, kClassDataSize, 2));
    if (cd == nullptr) return kStatusNoMemory;
    cd->initClassObject = &InitClassObject;
    cd->termClassObject = &TermClassObject;
    cd->termClassData = &TermClassData;
    if (Class::BuildClassData(cd) != 0) {
      HostFree(monitor->allocator, cd, kClassDataSize);
      return kStatusNoMemory;
    }
    FormatText entry;
    entry << "DOK ENTRY " << Class::kName << "U_MAIN() : monitor={%p}";
    TraceLevel3(cd->appLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length(),
                static_cast<void*>(monitor));
    FormatText made;
    made << "DOK NEW-CLASSDATA " << Class::kName << " {%p}";
    TraceLevel3(cd->appLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, made.text(), made.length(),
                static_cast<void*>(cd));
    cd->monitor = monitor;
    *req->classDataOut = cd;
    return 0;
  }

  static StatusCode InitClassObject(ClassData* cd, void* hostWord, ClassObject** out) {
    Logger* classLogger = cd->appLogger;
    FormatText entry;
    entry << "DOK ENTRY " << Class::kName << "InitClassObject()";
    TraceLevel3(classLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length());

    StatusCode result = 0;
    HostAllocator* allocator = cd->monitor->memory->allocator;
    auto* co = static_cast<ClassObject*>(HostAllocate(allocator, sizeof(ClassObject), 2));
    if (co == nullptr) {
      result = kStatusNoMemory;
    } else {
      co->ops = ClassVtable(cd);
      co->tag = kClassObjectTag;
      co->classId = Class::kClassId;
      co->zero1C = 0;
      result = LoadMetadata(co);
      if (result != 0) {
        HostFree(allocator, co, sizeof(ClassObject));
      } else {
        co->refCount = 0;
        co->implementations = Implementations(cd);
        co->wrappers = Wrappers(cd);
        co->dispatch = DispatchTable(cd);
        co->interfaceCount = cd->interfaceCount;
        co->interfaces = Interfaces(cd);
        co->hostWord = hostWord;
        co->allocator = allocator;
        co->classData = cd;
        Class::InstallInterfaceMap(co);
        FormatText made;
        made << "DOK NEW-CLASS " << Class::kName << " {%p}";
        TraceLevel3(classLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, made.text(), made.length(),
                    static_cast<void*>(co));
        co->refCount = 1;
        s_classObject = co;
        s_hostReferenceReturned = false;
        *out = co;
      }
    }
    FormatText done;
    done << "DOK RETURN %d=" << Class::kName << "InitClassObject()";
    TraceLevel3(classLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, done.text(), done.length(),
                static_cast<int64_t>(static_cast<int32_t>(result)));
    return result;
  }

  static StatusCode ClassNew(ClassObject* co, CallContext* context, InstanceHandle** out) {
    ClassData* cd = co->classData;
    bool leave = MonitorEnter(context);
    Logger* callerApp = context->appLogger;
    Logger* callerPerf = context->perfLogger;
    StatusCode result = 0;
    uint64_t measurement = 0;
    InstanceHandle* compRef = nullptr;
    bool handedOut = false;

    do {
      if (cd->appLogger == nullptr) {
        result = 2;
        break;
      }
      context->appLogger = cd->appLogger;
      if (cd->perfLogger == nullptr) {
        result = 2;
        break;
      }
      context->perfLogger = cd->perfLogger;
      MeasureStart(context->perfLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, &measurement);
      FormatText entry;
      entry << "DOK LOGIC ENTRY {class:%p}->" << Class::kName << "ClassNew()";
      TraceLevel3(context->appLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length(),
                  static_cast<void*>(co));

      result = ContextInstanceCreate(context, co, &compRef);
      if (result != 0) {
        compRef = nullptr;
        break;
      }
      MemoryContext* memory = context->memory;
      auto* component = static_cast<ComponentImpl*>(HostAllocate(memory->allocator, sizeof(ComponentImpl), 2));
      compRef->component = component;
      if (component == nullptr) {
        result = ContextFail(context, kStatusNoMemory);
        break;
      }
      ContextComponentCountAdd(context, 1);
      component->tag = kComponentImplTag;
      component->implementations = co->implementations;
      component->classId = co->classId;
      component->classObject = co;
      component->compRef = compRef;
      ClassAddRef(co, context, nullptr);
      component->memory = memory;
      component->allocator = memory->allocator;
      AtomicCountAdd(&compRef->refCount, 1);
      HostFamily0Slot199(component->hostArea);

      result = Class::InstanceNew(component, context);
      if (result != 0) {
        // What the constructor stored before it failed goes with it.
        if (component->instance != nullptr) Class::InstanceFree(component, context);
        component->instance = nullptr;
        break;
      }
      FormatText made;
      made << "DOK NEW " << Class::kName << " (compRef:%p, comp:%p)";
      TraceLevel3(context->appLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, made.text(), made.length(),
                  static_cast<void*>(compRef), static_cast<void*>(component));
      *out = compRef;
      handedOut = true;
    } while (false);

    MeasureStop(context->perfLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, measurement);

    // A half-made instance is ended as its destructor would end it, and the
    // creation reference on compRef is given back.
    if (compRef != nullptr && !handedOut) {
      if (ComponentImpl* component = compRef->component) {
        compRef->component = nullptr;
        CompDtor(component, context);
      } else {
        ContextComponentCountAdd(context, 0);
      }
      CompRefRelease(compRef, context);
    }
    MonitorLeave(context, leave);

    if (result != 0) {
      const char16_t* text = u"";
      int32_t length = 0;
      const char16_t* fetched = nullptr;
      CallMonitor* monitor = ContextMonitor(context);
      if (context->errorRecord != nullptr && monitor != nullptr) {
        fetched = monitor->textOps->errorText(context, monitor, 0, context->errorRecord, &length);
        if (fetched != nullptr) text = fetched;
        else length = 0;
      }
      FormatText failed;
      failed << "DOK NEW " << Class::kName << " failed (rc:%d), text=%.*s";
      TraceLevel3(context->appLogger, ZOR_SOURCE_LINE, Class::kSourceUnit, failed.text(), failed.length(),
                  static_cast<int64_t>(static_cast<int32_t>(result)), static_cast<int32_t>(length), text);
      if (fetched != nullptr) context->eventWord->ops->textRelease(context->eventWord, fetched);
    }
    context->appLogger = callerApp;
    context->perfLogger = callerPerf;
    return result;
  }

  // Ends an instance: frees its instance record, announces the release of
  // its event links, gives back its references on compRef and on the class
  // object and frees the ComponentImpl. Never stops early.
  static StatusCode CompDtor(ComponentImpl* component, CallContext* context) {
    InstanceHandle* compRef = component->compRef;
    ClassObject* co = component->classObject;
    ClassData* cd = co->classData;
    bool leave = MonitorEnter(context);
    Logger* callerApp = context->appLogger;
    Logger* callerPerf = context->perfLogger;
    context->appLogger = cd->appLogger;
    context->perfLogger = cd->perfLogger;
    Logger* logger = context->appLogger;

    FormatText entry;
    entry << "DOK ENTRY " << Class::kName << " {compRef:%p}->CompDtor()";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length(),
                static_cast<void*>(compRef));

    StatusCode failure = 0;
    if (component->instance != nullptr) {
      failure = Class::InstanceFree(component, context);
      component->instance = nullptr;
    }
    if (compRef != nullptr) {
      for (int i = 0; i < 7; ++i) {
        if (compRef->eventLinks[i] == nullptr) continue;
        if (SendLinkReleased(context, compRef, i) != 0 && failure == 0) failure = 1;
      }
      CompRefRelease(compRef, context);
      component->compRef = nullptr;
    }
    if (component->optional != nullptr && component->allocator != nullptr)
      HostFree(component->allocator, component->optional, component->optionalSize);
    StatusCode released = co->ops->release(co, context, nullptr);
    HostFree(component->memory->allocator, component, sizeof(ComponentImpl));
    ContextComponentCountAdd(context, -1);
    MonitorLeave(context, leave);

    StatusCode result = failure != 0 ? failure : released;
    FormatText done;
    done << "DOK RETURN " << Class::kName << " %d={compRef:%p}->CompDtor()";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, done.text(), done.length(),
                static_cast<int64_t>(static_cast<int32_t>(result)), static_cast<void*>(compRef));
    context->appLogger = callerApp;
    context->perfLogger = callerPerf;
    return result;
  }

  // The host calls it directly to give back its reference, and the release
  // that takes the count to 0 calls it to end the object. The class object
  // of this module is known by its address, so that a second direct call,
  // or one after the end, touches nothing; a direct call while instances
  // still hold references only gives the host's reference back, and the
  // last instance's release ends the object.
  static StatusCode TermClassObject(ClassObject* co) {
    if (co == nullptr || co != s_classObject) return 0;
    if (co->refCount > 0) {
      if (s_hostReferenceReturned) return 0;
      s_hostReferenceReturned = true;
      if (AtomicCountAdd(&co->refCount, -1) != 0) return 0;
    }
    s_classObject = nullptr;
    ClassData* cd = co->classData;
    Logger* logger = cd != nullptr ? cd->appLogger : nullptr;
    FormatText entry;
    entry << "DOK ENTRY " << Class::kName << "TermClassObject() : classObject={%p}";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length(),
                static_cast<void*>(co));
    HostAllocator* allocator = co->allocator;
    if (co->optional != nullptr && allocator != nullptr) HostFree(allocator, co->optional, co->optionalSize);
    if (co->metadataInterface != nullptr) ReleaseMetadataInterface(co->metadataInterface);
    void* printed = co;
    if (allocator != nullptr) HostFree(allocator, co, sizeof(ClassObject));
    FormatText done;
    done << "DOK RETURN 0=" << Class::kName << "TermClassObject() : classObject={%p}";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, done.text(), done.length(), printed);
    return 0;
  }

  static StatusCode TermClassData(ClassData* cd) {
    Logger* logger = cd->appLogger;
    FormatText entry;
    entry << "DOK ENTRY " << Class::kName << "TermClassData() : classData={%p}";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, entry.text(), entry.length(),
                static_cast<void*>(cd));
    void* printed = cd;
    if (cd->allocator != nullptr) HostFree(cd->allocator, cd, kClassDataSize);
    FormatText done;
    done << "DOK RETURN W_OK=" << Class::kName << "TermClassData() : classData={%p}";
    TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, done.text(), done.length(), printed);
    return 0;
  }

 private:
  // The class object InitClassObject made and that has not ended yet, and
  // whether the host gave its reference back through TermClassObject.
  static inline ClassObject* s_classObject = nullptr;
  static inline bool s_hostReferenceReturned = false;

  // Asks the service manager for the component metadata and finds the
  // class's entry. 0, or kStatusClassObjectIncomplete.
  static StatusCode LoadMetadata(ClassObject* co) {
    LoggerFactory* factory = KernelLoggerFactory();
    FormatText name;
    name << ZOR_APP_LOGGER_PREFIX << Class::kName;
    Logger* logger = factory != nullptr ? factory->loggerGet(factory, name.text(), name.length()) : nullptr;
    if (logger == nullptr) return kStatusClassObjectIncomplete;

    QELVServiceBlock block;
    if (QELVServiceGet(&block, sizeof block, nullptr) != 0) return kStatusClassObjectIncomplete;
    auto* blockContext = reinterpret_cast<CallContext*>(&block);
    CallMonitor* monitor = block.dispatch != nullptr ? block.dispatch->monitor : nullptr;
    bool leave = monitor != nullptr && monitor->ops->enter(monitor, blockContext) != 0;
    ComponentMetadataInterface* iface = nullptr;
    StatusCode status = kqServiceInterfaceGet(blockContext, &kComponentMetadataInterfaceId, &iface);
    if (status == 0) {
      ClassMetadata* metadata = FindClassMetadata(iface, Class::kClassId);
      co->metadataInterface = iface;
      co->metadata = metadata;
      if (metadata != nullptr) {
        FormatText text;
        text << "DOK load component metadata - " << Class::kName
             << ": majorVersion=%d, minorVersion=%d, majorUUID=%hs, minorUUID=%hs";
        TraceLevel3(logger, ZOR_SOURCE_LINE, Class::kSourceUnit, text.text(), text.length(),
                    static_cast<int32_t>(metadata->majorVersion), static_cast<int32_t>(metadata->minorVersion),
                    static_cast<const char*>(metadata->majorUuid), static_cast<const char*>(metadata->minorUuid));
      }
    }
    if (leave) monitor->ops->leave(monitor, blockContext);
    if (status != 0 && iface != nullptr) ReleaseMetadataInterface(iface);
    QELVServiceRelease(&block);
    return status == 0 ? 0 : kStatusClassObjectIncomplete;
  }

  // Announces the release of event link i (kind 3, number i + 1): link 0
  // goes directly to the object-service record, the others through
  // DOKENCall. Answers the delivery's result.
  static uint32_t SendLinkReleased(CallContext* context, InstanceHandle* compRef, int i) {
    ObjectServiceRecord* service = context->objectService;
    if (service == nullptr) return 1;
    DOKENEvent event;
    std::memset(&event, 0, sizeof event);
    event.mode = i == 0 ? 0 : (i == 2 || i == 5) ? 2 : 1;
    event.number = static_cast<uint16_t>(i + 1);
    event.kind = kEventKindLinkReleased;
    InstanceHandle* payload = compRef;
    event.payload = &payload;
    DOKENEventFromContext(&event, context);
    return DOKENDeliver(service, &event);
  }
};

}  // namespace zor
