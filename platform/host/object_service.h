#pragma once
// Stand-in host: the distributed-object side of the host.
//
// - The object-service engine, its connection and the object-service
//   record every CallContext carries (+0xB8): events delivered through the
//   engine's dispatch or directly through the record's notify operation
//   are recorded (DeliveredEvents).
// - The service manager "__QELV_SERVICE" with its interface block and the
//   component metadata it hands out; MetadataBuilderOf() builds entries.
// - The object-service extension "kqdoken" (kqExtensionLoad, KernelObject
//   +0x48), whose entry function fills a 224-byte CallContext.
// - CallContexts and their CallMonitors, instance handles (compRef) with
//   kqInstanceCreate/Dispose/Destroy, kqInterfaceInstanceDestroy and
//   kqComponentCountAdd.
// - ClassRegistration: drives a component's module main, InitClassObject
//   and the end of the class as the host does.
//
// When the host finishes it reports service blocks, metadata interfaces,
// extension handles, CallContexts, task and context objects that were not
// released, CallMonitors left entered, and a component count other than 0.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/object_service.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// ---------------------------------------------------------------- events
struct DeliveredEvent {
  bool direct = false;          // through the record's notify operation
  uint16_t mode = 0;
  uint16_t number = 0;
  uint16_t kind = 0;
  uint32_t flags = 0;
  uint8_t state = 0;            // kind 19: the payload's call-state byte
  void* payloadWord = nullptr;  // kind 3: the word the payload points at
  void* contextWord1 = nullptr;
  void* contextWord2 = nullptr;
  bool hadContextObject = false;
  void* callRecord = nullptr;
  ExecContext* execContext = nullptr;
};
std::vector<DeliveredEvent> DeliveredEvents(StandInHost& host);

ObjectServiceRecord* ObjectServiceOf(StandInHost& host);
ObjectServiceConnection* ObjectServiceConnectionOf(StandInHost& host);
ObjectServiceEngine* ObjectServiceEngineOf(StandInHost& host);

// The engine's dispatch: by default it records the event, writes the
// event result word (SetEventResult, default 0) and answers 0. A test may
// replace it; the replacement runs after the event was recorded.
using EventDispatch = std::function<StatusCode(DOKENEvent* event, ExecContext* context, TaskObject** taskObject)>;
void SetEventDispatch(StandInHost& host, EventDispatch dispatch);
void SetEventResult(StandInHost& host, uint32_t result);
// The result word the direct notify operation writes (default 0).
void SetNotifyResult(StandInHost& host, uint32_t result);
// Makes the engine's allocate operation answer null.
void SetEngineAllocFailure(StandInHost& host, bool fails);
// The engine's flags byte (bit 0: events need a context object).
void SetEngineFlags(StandInHost& host, uint8_t flags);
// The context-object service's answer (default 0 with a new context object);
// with a failure it may still leave an object behind.
void SetContextObjectAnswer(StandInHost& host, StatusCode status, bool leavesObject);
int OpenContextObjects(StandInHost& host);
// A task object, released through its operation +0x20.
TaskObject* NewTaskObject(StandInHost& host);
int OpenTaskObjects(StandInHost& host);
int EngineBlocksOpen(StandInHost& host);

// ---------------------------------------------------------------- service manager and metadata
// Publishes "__QELV_SERVICE" in the global scope (also what the start
// callback StandInStartServiceManager does).
void StartServiceManager(StandInHost& host);
// Removes "__QELV_SERVICE"; with down, publishes "__QELV_SERVICE_DOWN".
void StopServiceManager(StandInHost& host, bool down);
// Publishes "__DOK_QELVSTART_CALLBACK" with the function (null: removes it).
void SetServiceStartCallback(StandInHost& host, StatusCode (*start)());
StatusCode StandInStartServiceManager();
int ServiceManagerStarts(StandInHost& host);
// Service blocks handed out (by QELVServiceGet) and not yet released.
int OpenServiceBlocks(StandInHost& host);
// Begins and ends of the bracket of the service blocks' value services.
struct BracketUses {
  int begins = 0;
  int ends = 0;
};
BracketUses ServiceBlockBracketUses(StandInHost& host);
QELVServiceManager* ServiceManagerOf(StandInHost& host);
// The service table's component-metadata request: its status (default 0)
// and whether a failing request still leaves an interface behind.
void SetMetadataInterfaceAnswer(StandInHost& host, StatusCode status, bool leavesInterface);
int OpenMetadataInterfaces(StandInHost& host);

class ComponentMetadataBuilder {
 public:
  virtual ~ComponentMetadataBuilder() = default;
  // A class entry (kind 10) with `methods` class-level method descriptors
  // (+3 head entries) and one method table per interface.
  virtual ClassMetadata* AddClass(const ComGuid& classId, int32_t major, int32_t minor, const char* majorUuid,
                                  const char* minorUuid, uint32_t methods = 0,
                                  std::vector<uint32_t> interfaceMethods = {}) = 0;
  // Any other entry.
  virtual void AddEntry(uint32_t kind, void* record) = 0;
  virtual void Clear() = 0;
};
ComponentMetadataBuilder& MetadataBuilderOf(StandInHost& host);

// ---------------------------------------------------------------- the kqdoken extension
void SetExtensionLoadable(StandInHost& host, bool loadable);
void SetExtensionInterfaceMissing(StandInHost& host, bool missing);
// A nonzero status makes the entry function fail without filling the area.
void SetExtensionEntryStatus(StandInHost& host, StatusCode status);
std::vector<std::u16string> ExtensionLoadRequests(StandInHost& host);
int OpenExtensionHandles(StandInHost& host);
int ExtensionEntryCalls(StandInHost& host);

// ---------------------------------------------------------------- CallContexts
// Fills a 224-byte area as a CallContext of the host (what kqdoken's entry
// does): operation tables, dispatch record and CallMonitor, the two event
// words, the object-service record and the memory context (null: the
// host's instance memory context). Release it through entry 0 of its
// table at +0x08, and its monitor through the monitor's +0x10.
void FillCallContext(StandInHost& host, CallContext* area, MemoryContext* memory = nullptr);
void ReleaseCallContext(CallContext* context);  // context and monitor
// Makes a context filled by FillCallContext, and used by calls since, ready
// for the next call, as `filled` (the area as the fill left it) was: every
// word of the area, the error record and its text, the monitor's statistics
// and counts. False, with nothing changed, while its monitor is entered:
// such a context is not to be used again.
bool StartCallContextOver(CallContext* context, const CallContext& filled);
// The memory context CallContexts use by default ("instance memory").
MemoryContext* InstanceMemory(StandInHost& host);
// The error text the monitor gives for the context's error record; the
// error setter points +0xA8 at a record with this text.
void SetErrorText(CallContext* context, std::u16string text);
int OpenCallContexts(StandInHost& host);
int OpenErrorTexts(StandInHost& host);
// The monitor's enter answer (default 1: leave needed), its depth and counts.
void SetMonitorLeaveNeeded(CallContext* context, bool needed);
int MonitorDepth(CallContext* context);
int MonitorEnters(CallContext* context);
// With the journal on, each enter that must be left and each leave of the
// context's monitor is logged as a line "enter" or "leave" of the logger
// name "CallMonitor", so that tests see it in order among the traces.
void SetMonitorJournal(CallContext* context, bool on);
// Error texts asked of the context's monitor (with or without a record).
int MonitorErrorTextFetches(CallContext* context);
// The monitor's statistics lock: the calls made of it, the two words of
// the last lock call, the lock calls that found it held and waited, and
// the result its unlock answers (default 0).
struct StatisticsLockUses {
  int locks = 0;
  int unlocks = 0;
  uint64_t lastWord1 = 0;
  uint64_t lastWord2 = 0;
  int waits = 0;
};
StatisticsLockUses StatisticsLockUsesOf(CallContext* context);
void SetStatisticsUnlockResult(CallContext* context, int32_t result);
// Every error-setter call of a context.
std::vector<StatusCode> ErrorSetCalls(CallContext* context);

// A CallContext owned by a test: filled on construction, released on
// destruction.
class HostCallContext {
 public:
  explicit HostCallContext(StandInHost& host, MemoryContext* memory = nullptr);
  ~HostCallContext();
  HostCallContext(const HostCallContext&) = delete;
  HostCallContext& operator=(const HostCallContext&) = delete;
  CallContext* get() { return &context_; }
  operator CallContext*() { return &context_; }

 private:
  CallContext context_{};
};

// ---------------------------------------------------------------- instances
// kqInstanceCreate's answer (default 0).
void SetInstanceCreateStatus(StandInHost& host, StatusCode status);
int LiveInstances(StandInHost& host);
int64_t ComponentCount(StandInHost& host);
std::vector<int64_t> ComponentCountCalls(StandInHost& host);
struct DisposeCall {
  InstanceHandle* compRef;
  uint64_t flag;
};
std::vector<DisposeCall> DisposeCalls(StandInHost& host);
int InstanceDestroys(StandInHost& host);
// An InterfaceInstance of compRef (count 1) with the given vtable; null
// when the host's allocator refuses it.
InterfaceInstance* NewInterfaceInstance(StandInHost& host, InstanceHandle* compRef, void* const* vtable);
// A reference count of the host's objects changed by one atomic
// read-modify-write; the count it produced.
int32_t HostCountAdd(int32_t* count, int32_t delta);
// Entries 0 (add-ref) and 1 (release) of the interface tables of the
// host's own objects: the last release destroys the InterfaceInstance
// (kqInterfaceInstanceDestroy, which gives back the reference on compRef
// that kqInterfaceGet took).
StatusCode HostInterfaceAddRef(InterfaceInstance* instance, CallContext* context, int32_t* count);
StatusCode HostInterfaceRelease(InterfaceInstance* instance, CallContext* context, int32_t* count);
int LiveInterfaceInstances(StandInHost& host);
// kqInterfaceInstanceDestroy ends the instance and then answers this
// status (default 0), as a host whose destroy reports a failure.
void SetInterfaceInstanceDestroyStatus(StandInHost& host, StatusCode status);

// ---------------------------------------------------------------- class registration
class ClassRegistration {
 public:
  using ModuleMain = StatusCode (*)(uint64_t, void*);
  ClassRegistration(StandInHost& host, ModuleMain main);
  ~ClassRegistration();
  ClassRegistration(const ClassRegistration&) = delete;
  ClassRegistration& operator=(const ClassRegistration&) = delete;

  // The module main with the monitor; the class data lands in classData().
  StatusCode Load();
  // The class's InitClassObject (word 0 of the class data).
  StatusCode Init(void* hostWord = nullptr);
  // Gives back the host's reference on the class object; the release that
  // takes its count to 0 ends it (the host never ends it a second time).
  void ReleaseClassObject();
  // Gives the host's reference back the other way the host may: by calling
  // the class's TermClassObject (class data +0x08) itself, as often as the
  // test likes; the registration releases nothing more afterwards.
  StatusCode TermClassObject();
  // Lends the class data its allocator (+0x30) and terminates it.
  void TermClassData();
  // Both, in this order (also done on destruction).
  void Unregister();
  // Forgets the class object without releasing it: the module ended it.
  void ClassObjectEnded() { classObject_ = nullptr; released_ = true; }

  ClassData* classData() const { return classData_; }
  ClassObject* classObject() const { return classObject_; }
  ClassMonitor* monitor() { return &monitor_; }
  CountingAllocator& classDataAllocator() { return *classDataAllocator_; }
  CountingAllocator& classObjectAllocator() { return *classObjectAllocator_; }

 private:
  StandInHost& host_;
  ModuleMain main_;
  ClassMonitor monitor_{};
  CountingAllocator* classDataAllocator_;
  CountingAllocator* classObjectAllocator_;
  MemoryContext* memory_;
  ClassData* classData_ = nullptr;
  ClassObject* classObject_ = nullptr;
  bool released_ = false;
  bool termed_ = false;
};

}  // namespace zor::standin
