#pragma once
// The per-call context the host hands to every method wrapper and
// implementation. The three operation tables are records of function
// words reached through the pointers at +0x08, +0x10 and +0x18; an
// operation "+N" is the word at byte offset N of its table.
#include <cstddef>
#include <cstdint>

#include "frame/com_types.h"
#include "frame/host_object.h"

namespace zor {

struct CallContext;
struct ClassObject;
struct ComponentImpl;
struct Logger;
struct MessageSink;
struct MethodDescriptor;

// Table at CallContext +0x08: value services.
struct CallContextValueOps {
  void* contextRelease;    // +0x00: (context) releases the context
  uint8_t reserved08[0x10];
  void* stringCreate;      // +0x18 kqStringCreate
  uint8_t reserved20[0x08];
  void* stringFree;        // +0x28 kqStringFree
  uint8_t reserved30[0x10];
  void* arrayDestroy;      // +0x40 kqArrayDestroy
  void* arrayCreate;       // +0x48 kqArrayCreate
  void* arrayResize;       // +0x50 kqArrayResize
  void* matrixCreate;      // +0x58 kqMatrixCreate
  uint8_t reserved60[0x40];
  void* instanceRelease;   // +0xA0 kqInstanceRelease
  void* interfaceGet;      // +0xA8 kqInterfaceGet
};
static_assert(offsetof(CallContextValueOps, contextRelease) == 0x00);
static_assert(offsetof(CallContextValueOps, stringCreate) == 0x18);
static_assert(offsetof(CallContextValueOps, stringFree) == 0x28);
static_assert(offsetof(CallContextValueOps, arrayDestroy) == 0x40);
static_assert(offsetof(CallContextValueOps, arrayCreate) == 0x48);
static_assert(offsetof(CallContextValueOps, arrayResize) == 0x50);
static_assert(offsetof(CallContextValueOps, matrixCreate) == 0x58);
static_assert(offsetof(CallContextValueOps, instanceRelease) == 0xA0);
static_assert(offsetof(CallContextValueOps, interfaceGet) == 0xA8);

// Table at CallContext +0x10: object broker and instance handles.
struct CallContextObjectOps {
  void* objectCreate;             // +0x00 kqObjectCreate
  void* serviceInterfaceGet;      // +0x08 (context, interface id, out interface) -> status
  void* componentCountAdd;        // +0x10 kqComponentCountAdd
  uint8_t reserved18[0x08];
  void* instanceCreate;           // +0x20 kqInstanceCreate
  void* instanceDestroy;          // +0x28 kqInstanceDestroy
  void* instanceDispose;          // +0x30 kqInstanceDispose
  void* interfaceInstanceDestroy; // +0x38 kqInterfaceInstanceDestroy
  void* objectImport;             // +0x40 kqObjectImport
  uint8_t reserved48[0x20];
  // +0x68..: value appenders of the level-2 traces, each called with
  // (context, address of the trace text, label, label length in UTF-16
  // units, value); the value is its address, or for objects and arrays the
  // object or array itself.
  void* appendBoolean;            // +0x68
  uint8_t reserved70[0x08];
  void* appendInteger;            // +0x78
  uint8_t reserved80[0x08];
  void* appendEnumeration;        // +0x88
  uint8_t reserved90[0x10];
  void* appendDateTime;           // +0xA0
  uint8_t reservedA8[0x08];
  void* appendObject;             // +0xB0
  void* appendString;             // +0xB8
  uint8_t reservedC0[0x20];
  void* appendIntegerArray;       // +0xE0
  uint8_t reservedE8[0x08];
  void* appendEnumerationArray;   // +0xF0
  uint8_t reservedF8[0x28];
  void* appendStringArray;        // +0x120
};
static_assert(offsetof(CallContextObjectOps, objectCreate) == 0x00);
static_assert(offsetof(CallContextObjectOps, serviceInterfaceGet) == 0x08);
static_assert(offsetof(CallContextObjectOps, componentCountAdd) == 0x10);
static_assert(offsetof(CallContextObjectOps, instanceCreate) == 0x20);
static_assert(offsetof(CallContextObjectOps, instanceDestroy) == 0x28);
static_assert(offsetof(CallContextObjectOps, instanceDispose) == 0x30);
static_assert(offsetof(CallContextObjectOps, interfaceInstanceDestroy) == 0x38);
static_assert(offsetof(CallContextObjectOps, objectImport) == 0x40);
static_assert(offsetof(CallContextObjectOps, appendBoolean) == 0x68);
static_assert(offsetof(CallContextObjectOps, appendInteger) == 0x78);
static_assert(offsetof(CallContextObjectOps, appendEnumeration) == 0x88);
static_assert(offsetof(CallContextObjectOps, appendDateTime) == 0xA0);
static_assert(offsetof(CallContextObjectOps, appendObject) == 0xB0);
static_assert(offsetof(CallContextObjectOps, appendString) == 0xB8);
static_assert(offsetof(CallContextObjectOps, appendIntegerArray) == 0xE0);
static_assert(offsetof(CallContextObjectOps, appendEnumerationArray) == 0xF0);
static_assert(offsetof(CallContextObjectOps, appendStringArray) == 0x120);
// A value appender of the table above.
using ValueAppendFn = void (*)(CallContext* context, void** text, const char16_t* label, int64_t labelLength,
                               const void* value);

// Table at CallContext +0x18: error reporting.
struct CallContextErrorOps {
  uint8_t reserved00[0x10];
  void* errorSet;  // +0x10: returns the status the implementation returns
};
static_assert(offsetof(CallContextErrorOps, errorSet) == 0x10);

// The bracket object at CallContext +0x58: its operations are words of the
// function table at its +0; begin at +0x18, end at +0x20.
struct ValueServiceBracketOps {
  uint8_t reserved00[0x18];
  void* begin;  // +0x18
  void* end;    // +0x20
};
static_assert(offsetof(ValueServiceBracketOps, begin) == 0x18);
static_assert(offsetof(ValueServiceBracketOps, end) == 0x20);
struct ValueServiceBracket {
  const ValueServiceBracketOps* ops;
};

// The call server's monitor of a call (CallContext +0x38, then +0x08).
struct CallMonitor;
struct CallMonitorOps {
  uint8_t reserved00[0x50];
  void (*leave)(CallMonitor* self, CallContext* context);     // +0x50
  uint8_t (*enter)(CallMonitor* self, CallContext* context);  // +0x58: 1 = leave needed
};
static_assert(offsetof(CallMonitorOps, leave) == 0x50);
static_assert(offsetof(CallMonitorOps, enter) == 0x58);
// Text operations of the monitor (+0x110).
struct CallMonitorTextOps {
  // +0x00: (context, monitor, 0, error record, out length) -> the error text
  const char16_t* (*errorText)(CallContext* context, CallMonitor* monitor, uint64_t zero,
                               void* errorRecord, int32_t* length);
  uint8_t reserved08[0x08];
  // +0x10: (context, monitor, two-word text, format, format length, compRef) -> 0 when started
  StatusCode (*traceTextStart)(CallContext* context, CallMonitor* monitor, void** text,
                               const char16_t* format, int64_t formatLength, void* compRef);
};
static_assert(offsetof(CallMonitorTextOps, errorText) == 0x00);
static_assert(offsetof(CallMonitorTextOps, traceTextStart) == 0x10);
// Per-class call statistics kept by the monitor.
struct CallStatistics {
  uint8_t reserved00[0x18];
  double lastCallTime;     // +0x18
  double accumulatedTime;  // +0x20
  int64_t calls;           // +0x28
};
static_assert(offsetof(CallStatistics, lastCallTime) == 0x18);
static_assert(offsetof(CallStatistics, accumulatedTime) == 0x20);
static_assert(offsetof(CallStatistics, calls) == 0x28);
struct StatisticsLock {
  uint8_t reserved00[0x18];
  void (*lock)(StatisticsLock* self, uint64_t, uint64_t);  // +0x18: (lock, 1, 1)
  int32_t (*unlock)(StatisticsLock* self);                 // +0x20
};
static_assert(offsetof(StatisticsLock, lock) == 0x18);
static_assert(offsetof(StatisticsLock, unlock) == 0x20);
struct CallMonitor {
  uint8_t reserved00[0x10];
  void (*release)(CallMonitor* self);        // +0x10
  uint8_t reserved18[0x38];
  const CallMonitorOps* ops;                 // +0x50
  uint8_t reserved58[0xA0];
  CallStatistics* statistics;                // +0xF8
  uint8_t reserved100[0x10];
  const CallMonitorTextOps* textOps;         // +0x110
  uint8_t reserved118[0x50];
  StatisticsLock* statisticsLock;            // +0x168
};
static_assert(offsetof(CallMonitor, release) == 0x10);
static_assert(offsetof(CallMonitor, ops) == 0x50);
static_assert(offsetof(CallMonitor, statistics) == 0xF8);
static_assert(offsetof(CallMonitor, textOps) == 0x110);
static_assert(offsetof(CallMonitor, statisticsLock) == 0x168);

// The dispatch record at CallContext +0x38.
struct CallDispatchRecord {
  uint8_t reserved00[0x08];
  CallMonitor* monitor;  // +0x08
};
static_assert(offsetof(CallDispatchRecord, monitor) == 0x08);

// The first context word (CallContext +0x50), carried in every call event;
// entry +0x20 of its table releases an error text fetched from the monitor.
struct ContextEventWord;
struct ContextEventWordOps {
  uint8_t reserved00[0x20];
  void (*textRelease)(ContextEventWord* self, const char16_t* text);  // +0x20
};
static_assert(offsetof(ContextEventWordOps, textRelease) == 0x20);
struct ContextEventWord {
  const ContextEventWordOps* ops;
};

// --- the object-service extension's records, reached through CallContext +0xB8
// A context object (released through +0x10) and a task object (+0x20).
struct ContextObject {
  uint8_t reserved00[0x10];
  void (*release)(ContextObject* self);  // +0x10
};
static_assert(offsetof(ContextObject, release) == 0x10);
struct TaskObject {
  uint8_t reserved00[0x20];
  void (*release)(TaskObject* self);  // +0x20
};
static_assert(offsetof(TaskObject, release) == 0x20);
struct ContextObjectService {
  uint8_t reserved00[0x50];
  // +0x50: (service, object, out context object, sink) -> status
  StatusCode (*contextObjectGet)(ContextObjectService* self, void* object, ContextObject** result,
                                 MessageSink* sink);
};
static_assert(offsetof(ContextObjectService, contextObjectGet) == 0x50);
struct DOKENEvent;
// The engine of an object-service connection: its operations and data are
// words of the record itself.
struct ObjectServiceEngine {
  uint8_t reserved00[0x48];
  void* (*allocate)(ObjectServiceEngine* self, int64_t size);  // +0x48
  void (*free)(ObjectServiceEngine* self, void* block);        // +0x50
  uint8_t reserved58[0xA0];
  // +0xF8: (engine, event, execution context, out task object) -> status
  StatusCode (*dispatch)(ObjectServiceEngine* self, DOKENEvent* event, ExecContext* context,
                         TaskObject** taskObject);
  uint8_t reserved100[0x08];
  MessageSink* sink;                                           // +0x108
  uint8_t reserved110[0x60];
  uint8_t flags;                                               // +0x170: bit 0 context objects
  uint8_t reserved171[0xA7];
  ContextObjectService* contextObjects;                        // +0x218
};
static_assert(offsetof(ObjectServiceEngine, allocate) == 0x48);
static_assert(offsetof(ObjectServiceEngine, free) == 0x50);
static_assert(offsetof(ObjectServiceEngine, dispatch) == 0xF8);
static_assert(offsetof(ObjectServiceEngine, sink) == 0x108);
static_assert(offsetof(ObjectServiceEngine, flags) == 0x170);
static_assert(offsetof(ObjectServiceEngine, contextObjects) == 0x218);
struct ObjectServiceConnection {
  ObjectServiceEngine* engine;  // +0x00
};
// The object-service record at CallContext +0xB8.
struct ObjectServiceRecord {
  void* notifyWord;                          // +0x00
  ObjectServiceConnection* connection;       // +0x08: handed to DOKENCall
  uint8_t reserved10[0x160];
  // +0x170: (word, event, 0) delivers an event directly
  void (*notify)(void* word, DOKENEvent* event, void* zero);
};
static_assert(offsetof(ObjectServiceRecord, connection) == 0x08);
static_assert(offsetof(ObjectServiceRecord, notify) == 0x170);

struct CallContext {
  uint8_t reserved00[0x08];
  const CallContextValueOps* valueOps;   // +0x08
  const CallContextObjectOps* objectOps; // +0x10
  const CallContextErrorOps* errorOps;   // +0x18
  uint8_t reserved20[0x18];
  CallDispatchRecord* dispatch;          // +0x38
  const MethodDescriptor* interfaceMethod;  // +0x40: interface-level MethodDescriptor of the current call
  const void* currentMethod;             // +0x48: MethodDescriptor of the running method
  ContextEventWord* eventWord;           // +0x50: first word of every call event
  ValueServiceBracket* valueBracket;     // +0x58: second word of every call event
  uint32_t scratchStatus;                // +0x60
  uint32_t flags;                        // +0x64: 0x01000000 inside the bracket
  void* instanceContext;                 // +0x68: instance context word of the running call
  uint8_t reserved70[0x20];
  Logger* appLogger;                     // +0x90: current application logger
  Logger* perfLogger;                    // +0x98: current performance logger
  uint8_t reservedA0[0x08];
  void* errorRecord;                     // +0xA8
  uint32_t status;                       // +0xB0
  uint32_t reservedB4;
  ObjectServiceRecord* objectService;    // +0xB8
  MemoryContext* memory;                 // +0xC0: current memory context
  uint8_t reservedC8[0x18];
};
static_assert(offsetof(CallContext, valueOps) == 0x08);
static_assert(offsetof(CallContext, objectOps) == 0x10);
static_assert(offsetof(CallContext, errorOps) == 0x18);
static_assert(offsetof(CallContext, dispatch) == 0x38);
static_assert(offsetof(CallContext, interfaceMethod) == 0x40);
static_assert(offsetof(CallContext, currentMethod) == 0x48);
static_assert(offsetof(CallContext, eventWord) == 0x50);
static_assert(offsetof(CallContext, instanceContext) == 0x68);
static_assert(offsetof(CallContext, valueBracket) == 0x58);
static_assert(offsetof(CallContext, scratchStatus) == 0x60);
static_assert(offsetof(CallContext, flags) == 0x64);
static_assert(offsetof(CallContext, appLogger) == 0x90);
static_assert(offsetof(CallContext, perfLogger) == 0x98);
static_assert(offsetof(CallContext, errorRecord) == 0xA8);
static_assert(offsetof(CallContext, status) == 0xB0);
static_assert(offsetof(CallContext, objectService) == 0xB8);
static_assert(offsetof(CallContext, memory) == 0xC0);
static_assert(sizeof(CallContext) == 224);

// The object-service manager's interface block (216 bytes): the head of a
// CallContext. +0x08 its own table (entry 0 releases the block), +0x10 the
// service table (entry +0x08 gives a service interface), +0x38 the
// dispatch record with the CallMonitor.
struct QELVServiceBlock {
  uint8_t reserved00[0x08];
  const CallContextValueOps* ownOps;       // +0x08
  const CallContextObjectOps* serviceOps;  // +0x10
  uint8_t reserved18[0x20];
  CallDispatchRecord* dispatch;            // +0x38
  uint64_t word40;                         // +0x40
  uint64_t word48;                         // +0x48
  uint64_t managerWord;                    // +0x50
  ValueServiceBracket* valueBracket;       // +0x58: brackets its value services
  uint32_t scratchStatus;                  // +0x60
  uint32_t flags;                          // +0x64: 0x01000000 inside the bracket
  uint8_t reserved68[0x38];
  uint64_t wordA0;                         // +0xA0
  uint64_t wordA8;                         // +0xA8
  uint8_t reservedB0[0x10];
  uint64_t serviceWord;                    // +0xC0
  uint8_t reservedC8[0x10];
};
static_assert(sizeof(QELVServiceBlock) == 216);
static_assert(offsetof(QELVServiceBlock, ownOps) == 0x08);
static_assert(offsetof(QELVServiceBlock, serviceOps) == 0x10);
static_assert(offsetof(QELVServiceBlock, dispatch) == 0x38);
static_assert(offsetof(QELVServiceBlock, word40) == 0x40);
static_assert(offsetof(QELVServiceBlock, word48) == 0x48);
static_assert(offsetof(QELVServiceBlock, managerWord) == 0x50);
static_assert(offsetof(QELVServiceBlock, valueBracket) == 0x58);
static_assert(offsetof(QELVServiceBlock, flags) == 0x64);
static_assert(offsetof(QELVServiceBlock, wordA0) == 0xA0);
static_assert(offsetof(QELVServiceBlock, wordA8) == 0xA8);
static_assert(offsetof(QELVServiceBlock, serviceWord) == 0xC0);

// The distributed-object service manager, a named object of the host.
struct QELVManagerInterface;
struct QELVManagerInterfaceOps {
  uint8_t reserved00[0xD0];
  // +0xD0: (table, interface) -> the word a service block carries at +0x50
  uint64_t (*blockWord)(const QELVManagerInterfaceOps* table, QELVManagerInterface* self);
};
static_assert(offsetof(QELVManagerInterfaceOps, blockWord) == 0xD0);
struct QELVManagerInterface {
  const QELVManagerInterfaceOps* ops;
};
struct QELVServiceManager {
  uint8_t reserved00[0x08];
  QELVManagerInterface* iface;  // +0x08
  uint8_t reserved10[0x08];
  QELVServiceBlock block;       // +0x18
  uint8_t reservedF0[0x30];
  uint64_t serviceWord;         // +0x120
};
static_assert(offsetof(QELVServiceManager, iface) == 0x08);
static_assert(offsetof(QELVServiceManager, block) == 0x18);
static_assert(offsetof(QELVServiceManager, serviceWord) == 0x120);

// --- component metadata (host-made), reached through a service block.
// 24-byte method descriptor; its contents are the kernel's.
struct MethodDescriptor {
  uint8_t bytes[24];
};
static_assert(sizeof(MethodDescriptor) == 24);
struct InterfaceMetadata {
  uint8_t reserved00[0xB8];
  MethodDescriptor* methods;  // +0xB8: entry m + 3 for position m
};
static_assert(offsetof(InterfaceMetadata, methods) == 0xB8);
struct InterfaceMetadataItem {
  InterfaceMetadata* metadata;  // +0x00
  uint8_t reserved08[0x08];
};
static_assert(sizeof(InterfaceMetadataItem) == 16);
// A class's entry of the component metadata (entry kind 10).
struct ClassMetadata {
  uint8_t reserved00[0x2C];
  int32_t majorVersion;                // +0x2C
  int32_t minorVersion;                // +0x30
  uint8_t reserved34[0x04];
  ComGuid classId;                     // +0x38
  char minorUuid[0x38];                // +0x48: NUL-terminated text
  char majorUuid[0x48];                // +0x80: NUL-terminated text
  MethodDescriptor* methods;           // +0xC8: entry k + 3 for method k
  uint8_t reservedD0[0x08];
  InterfaceMetadataItem* interfaces;   // +0xD8
};
static_assert(offsetof(ClassMetadata, majorVersion) == 0x2C);
static_assert(offsetof(ClassMetadata, minorVersion) == 0x30);
static_assert(offsetof(ClassMetadata, classId) == 0x38);
static_assert(offsetof(ClassMetadata, minorUuid) == 0x48);
static_assert(offsetof(ClassMetadata, majorUuid) == 0x80);
static_assert(offsetof(ClassMetadata, methods) == 0xC8);
static_assert(offsetof(ClassMetadata, interfaces) == 0xD8);
inline constexpr uint32_t kMetadataKindClass = 10;
struct MetadataEntry {
  uint8_t reserved00[0x0C];
  uint32_t kind;    // +0x0C
  void* record;     // +0x10
};
static_assert(sizeof(MetadataEntry) == 24);
static_assert(offsetof(MetadataEntry, kind) == 0x0C);
static_assert(offsetof(MetadataEntry, record) == 0x10);
struct MetadataEntryTable {
  uint8_t reserved00[0xC4];
  int16_t count;             // +0xC4
  uint8_t reservedC6[0x02];
  MetadataEntry* entries;    // +0xC8
};
static_assert(offsetof(MetadataEntryTable, count) == 0xC4);
static_assert(offsetof(MetadataEntryTable, entries) == 0xC8);
struct ComponentMetadata {
  uint8_t reserved00[0xA8];
  MetadataEntryTable* entryTable;  // +0xA8
};
static_assert(offsetof(ComponentMetadata, entryTable) == 0xA8);
struct ComponentMetadataInterface;
struct ComponentMetadataInterfaceOps {
  uint8_t reserved00[0x08];
  // +0x08: (interface, service block, 0) releases the interface
  void (*release)(ComponentMetadataInterface* self, QELVServiceBlock* block, uint64_t zero);
};
static_assert(offsetof(ComponentMetadataInterfaceOps, release) == 0x08);
struct ComponentMetadataInterface {
  const ComponentMetadataInterfaceOps* ops;  // +0x00
  uint8_t reserved08[0x20];
  ComponentMetadata* metadata;               // +0x28
};
static_assert(offsetof(ComponentMetadataInterface, metadata) == 0x28);

// The host's instance handle (compRef) of a distributed object.
struct HostLock {
  uint32_t tag;     // +0x00: 0x04239256 when set up for the fast path
  uint32_t status;  // +0x04
  void* owner;      // +0x08: owning LockOwnerNode, null when free
};
static_assert(sizeof(HostLock) == 16);
struct InstanceHandle {
  uint8_t reserved00[0x08];
  ClassObject* classObject;        // +0x08
  uint8_t reserved10[0x10];
  void* eventLinks[7];             // +0x20..+0x50: event links, kinds 0 to 6
  uint8_t reserved58[0x18];
  int32_t refCount;                // +0x70: changed atomically
  uint8_t reserved74[0x04];
  HostLock lock;                   // +0x78
  uint8_t reserved88[0x40];
  ComponentImpl* component;        // +0xC8
  void* instanceContext;           // +0xD0
};
static_assert(offsetof(InstanceHandle, classObject) == 0x08);
static_assert(offsetof(InstanceHandle, eventLinks) == 0x20);
static_assert(offsetof(InstanceHandle, refCount) == 0x70);
static_assert(offsetof(InstanceHandle, lock) == 0x78);
static_assert(offsetof(InstanceHandle, component) == 0xC8);
static_assert(offsetof(InstanceHandle, instanceContext) == 0xD0);

// --- COM objects of an instance (made by the host's COM server).
struct ComWrapper;
struct ComBinding;
// The host's COM server of an instance: its operations are words of the
// record itself.
struct ComServerExecution {
  uint8_t reserved000[0x118];
  void* executionKey;  // +0x118: handed to the thread context on attach
};
static_assert(offsetof(ComServerExecution, executionKey) == 0x118);
struct ComServer {
  uint8_t reserved000[0x50];
  ComServerExecution* execution;  // +0x50
  uint8_t reserved058[0xC0];
  // +0x118: (server, context, wrapper) gives the COM wrapper back
  StatusCode (*wrapperRelease)(ComServer* self, CallContext* context, ComWrapper* wrapper);
  uint8_t reserved120[0x10];
  // +0x130: (server, context, binding, interface id, address of the result,
  // address of the found flag) -> status
  StatusCode (*interfaceQuery)(ComServer* self, CallContext* context, ComBinding* binding, const void* iid,
                               void** result, int32_t* found);
  uint8_t reserved138[0x28];
  void* callServiceHandle;  // +0x160
  uint8_t reserved168[0x90];
  // +0x1F8: (server, context, 0, 0, 1, status, 0, 0) -> the HRESULT of a status
  int32_t (*statusToHresult)(ComServer* self, CallContext* context, uint64_t, uint64_t, uint64_t,
                             StatusCode status, uint64_t, uint64_t);
};
static_assert(offsetof(ComServer, execution) == 0x50);
static_assert(offsetof(ComServer, wrapperRelease) == 0x118);
static_assert(offsetof(ComServer, interfaceQuery) == 0x130);
static_assert(offsetof(ComServer, callServiceHandle) == 0x160);
static_assert(offsetof(ComServer, statusToHresult) == 0x1F8);
// The instance's binding record.
struct ComBinding {
  uint8_t reserved00[0x40];
  void* compRef;       // +0x40
  ComServer* server;   // +0x48
};
static_assert(offsetof(ComBinding, compRef) == 0x40);
static_assert(offsetof(ComBinding, server) == 0x48);
// Shared by all COM interface objects of one instance.
struct ComWrapper {
  uint32_t reserved00;
  uint32_t refCount;   // +0x04: changed only by locked adds
  ComBinding* binding; // +0x08
};
static_assert(offsetof(ComWrapper, refCount) == 0x04);
static_assert(offsetof(ComWrapper, binding) == 0x08);
// The pointer a COM client holds.
struct ComInterfaceObject {
  void* const* table;        // +0x00: the COM function table
  ComWrapper* wrapper;       // +0x08
  uint8_t reserved10[0x10];
  void* typeInfo;            // +0x20: cached type information, null until loaded
};
static_assert(offsetof(ComInterfaceObject, table) == 0x00);
static_assert(offsetof(ComInterfaceObject, wrapper) == 0x08);
static_assert(offsetof(ComInterfaceObject, typeInfo) == 0x20);

// The block with which a thread attaches to a host thread context (704
// bytes, on the caller's stack). A host abort returns to the jump buffer
// at +0x10 after writing its number and its single-byte message.
struct AttachBlock {
  uint8_t reserved000[0x10];
  uint8_t jumpBuffer[0x290];     // +0x10
  int32_t abortNumber;           // +0x2A0
  uint32_t reserved2A4;
  int64_t messageCapacity;       // +0x2A8: 4096
  uint64_t reserved2B0;
  char* message;                 // +0x2B8
};
static_assert(sizeof(AttachBlock) == 704);
static_assert(offsetof(AttachBlock, jumpBuffer) == 0x10);
static_assert(offsetof(AttachBlock, abortNumber) == 0x2A0);
static_assert(offsetof(AttachBlock, messageCapacity) == 0x2A8);
static_assert(offsetof(AttachBlock, message) == 0x2B8);

// The CallMonitor of a call: its dispatch record's monitor, or null.
inline CallMonitor* ContextMonitor(const CallContext* context) {
  return context->dispatch != nullptr ? context->dispatch->monitor : nullptr;
}

// Value services (strings, arrays) are called inside the context's bracket
// when it has one: entered with (1, 1), with the flag bit set in between.
inline constexpr uint32_t kFlagInValueService = 0x01000000u;
class ValueServiceScope {
 public:
  explicit ValueServiceScope(CallContext* context) : context_(context) {
    ValueServiceBracket* b = context_->valueBracket;
    if (b != nullptr) {
      reinterpret_cast<void (*)(ValueServiceBracket*, uint64_t, uint64_t)>(b->ops->begin)(b, 1, 1);
      context_->flags |= kFlagInValueService;
    }
  }
  ~ValueServiceScope() {
    ValueServiceBracket* b = context_->valueBracket;
    if (b != nullptr) {
      reinterpret_cast<void (*)(ValueServiceBracket*)>(b->ops->end)(b);
      context_->flags &= ~kFlagInValueService;
    }
  }
  ValueServiceScope(const ValueServiceScope&) = delete;
  ValueServiceScope& operator=(const ValueServiceScope&) = delete;

 private:
  CallContext* context_;
};

// The error setter: records the status for the call and answers the status
// an implementation returns.
inline StatusCode ContextErrorSet(CallContext* context, StatusCode status) {
  using Fn = StatusCode (*)(CallContext*, StatusCode);
  return reinterpret_cast<Fn>(context->errorOps->errorSet)(context, status);
}

// A failure detected by an implementation: stored in the status word, then
// answered through the error setter.
inline StatusCode ContextFail(CallContext* context, StatusCode status) {
  context->status = status;
  return ContextErrorSet(context, status);
}

}  // namespace zor
