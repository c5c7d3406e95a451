#pragma once
// The per-call context the host hands to every method wrapper and
// implementation. The three operation tables are records of function
// words reached through the pointers at +0x08, +0x10 and +0x18; an
// operation "+N" is the word at byte offset N of its table.
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "frame/com_types.h"
#include "frame/host_object.h"

namespace zor {

struct CallContext;
struct ClassObject;
struct ComponentImpl;
struct Logger;
struct MessageSink;
struct MethodDescriptor;

struct ComponentMetadataInterface;
struct InstanceHandle;
struct InterfaceInstance;
struct ValueArray;
struct ValueServiceBracket;

// The operations of the three tables below are typed here once, word by
// word, and named once after each table (ZOR_CONTEXT_OP): module code and
// tests call the name, and a host whose operation does not have the
// declared type does not compile.
//
// Table at CallContext +0x08: value services. Strings and arrays are made
// and destroyed inside the context's value-service bracket.
struct CallContextValueOps {
  void (*contextRelease)(CallContext* context) noexcept;  // +0x00: releases the context
  uint8_t reserved08[0x10];
  // +0x18 (context, 0, length, &string): a host string of `length` bytes
  // followed by a NUL.
  StatusCode (*stringCreate)(CallContext* context, uint64_t zero, int64_t length, char** string) noexcept;
  uint8_t reserved20[0x08];
  StatusCode (*stringFree)(CallContext* context, uint64_t zero, char* string) noexcept;  // +0x28
  uint8_t reserved30[0x10];
  // +0x40 (context, 0, dimensions, element type, 0, array): releases an
  // array that was not handed out, with the elements it holds.
  StatusCode (*arrayDestroy)(CallContext* context, uint64_t zero, uint32_t dimensions, uint32_t type,
                             uint64_t zero2, ValueArray* array) noexcept;
  // +0x48 (context, 0, element type, 0, length, &array): a one-dimensional
  // array of `length` elements; +0x50 resizes one the same way.
  StatusCode (*arrayCreate)(CallContext* context, uint64_t zero, uint32_t type, uint64_t zero2, int64_t length,
                            ValueArray** array) noexcept;
  StatusCode (*arrayResize)(CallContext* context, uint64_t zero, uint32_t type, uint64_t zero2, int64_t length,
                            ValueArray** array) noexcept;
  // +0x58 (context, 0, element type, 0, rows, columns, &array)
  StatusCode (*matrixCreate)(CallContext* context, uint64_t zero, uint32_t type, uint64_t zero2, int64_t rows,
                             int64_t columns, ValueArray** array) noexcept;
  uint8_t reserved60[0x40];
  // +0xA0 (compRef, context, 0) gives back one reference of an instance.
  StatusCode (*instanceRelease)(InstanceHandle* compRef, CallContext* context, void* zero) noexcept;
  // +0xA8 (compRef, context, interface id, &interface instance)
  StatusCode (*interfaceGet)(InstanceHandle* compRef, CallContext* context, const ComGuid* iid,
                             InterfaceInstance** result) noexcept;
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

// A value appender of the level-2 traces: (context, address of the trace
// text, label, label length in UTF-16 units, value); the value is its
// address, or for objects and arrays the object or array itself.
using ValueAppendFn = void (*)(CallContext* context, void** text, const char16_t* label, int64_t labelLength,
                               const void* value) noexcept;

// Table at CallContext +0x10: object broker and instance handles.
struct CallContextObjectOps {
  // +0x00 (context, class id, &compRef): a new instance of a registered class
  StatusCode (*objectCreate)(CallContext* context, const ComGuid* classId, InstanceHandle** compRef) noexcept;
  // +0x08 (context, interface id, &interface): a service interface. A
  // service block (QELVServiceBlock, the head of a CallContext) is passed
  // as the context.
  StatusCode (*serviceInterfaceGet)(CallContext* context, const ComGuid* iid,
                                    ComponentMetadataInterface** result) noexcept;
  StatusCode (*componentCountAdd)(CallContext* context, int64_t delta) noexcept;  // +0x10
  uint8_t reserved18[0x08];
  // +0x20 (class object, context, &compRef)
  StatusCode (*instanceCreate)(ClassObject* classObject, CallContext* context, InstanceHandle** compRef) noexcept;
  StatusCode (*instanceDestroy)(CallContext* context, InstanceHandle* compRef) noexcept;  // +0x28
  // +0x30 (compRef, context, destructor, flag)
  StatusCode (*instanceDispose)(InstanceHandle* compRef, CallContext* context,
                                StatusCode (*destructor)(ComponentImpl* component, CallContext* context),
                                uint64_t flag) noexcept;
  StatusCode (*interfaceInstanceDestroy)(CallContext* context, InterfaceInstance* instance) noexcept;  // +0x38
  // +0x40 (context, object, 0, &interface instance, 1)
  StatusCode (*objectImport)(CallContext* context, void* object, void* zero, InterfaceInstance** result,
                             uint64_t one) noexcept;
  uint8_t reserved48[0x20];
  // +0x68..: the value appenders of the level-2 traces.
  ValueAppendFn appendBoolean;            // +0x68
  uint8_t reserved70[0x08];
  ValueAppendFn appendInteger;            // +0x78
  uint8_t reserved80[0x08];
  ValueAppendFn appendEnumeration;        // +0x88
  uint8_t reserved90[0x10];
  ValueAppendFn appendDateTime;           // +0xA0
  uint8_t reservedA8[0x08];
  ValueAppendFn appendObject;             // +0xB0
  ValueAppendFn appendString;             // +0xB8
  uint8_t reservedC0[0x20];
  ValueAppendFn appendIntegerArray;       // +0xE0
  uint8_t reservedE8[0x08];
  ValueAppendFn appendEnumerationArray;   // +0xF0
  uint8_t reservedF8[0x28];
  ValueAppendFn appendStringArray;        // +0x120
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

// Table at CallContext +0x18: error reporting.
struct CallContextErrorOps {
  uint8_t reserved00[0x10];
  // +0x10 (context, status): records the status for the call and returns
  // the status the implementation returns.
  StatusCode (*errorSet)(CallContext* context, StatusCode status) noexcept;
};
static_assert(offsetof(CallContextErrorOps, errorSet) == 0x10);

// The bracket object at CallContext +0x58: its operations are words of the
// function table at its +0; begin (bracket, 1, 1) at +0x18, end at +0x20.
struct ValueServiceBracketOps {
  uint8_t reserved00[0x18];
  void (*begin)(ValueServiceBracket* bracket, uint64_t one1, uint64_t one2) noexcept;  // +0x18
  void (*end)(ValueServiceBracket* bracket) noexcept;                                  // +0x20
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
  void (*leave)(CallMonitor* self, CallContext* context) noexcept;     // +0x50
  uint8_t (*enter)(CallMonitor* self, CallContext* context) noexcept;  // +0x58: 1 = leave needed
};
static_assert(offsetof(CallMonitorOps, leave) == 0x50);
static_assert(offsetof(CallMonitorOps, enter) == 0x58);
// Text operations of the monitor (+0x110).
struct CallMonitorTextOps {
  // +0x00: (context, monitor, 0, error record, out length) -> the error text
  const char16_t* (*errorText)(CallContext* context, CallMonitor* monitor, uint64_t zero,
                               void* errorRecord, int32_t* length) noexcept;
  uint8_t reserved08[0x08];
  // +0x10: (context, monitor, two-word text, format, format length, compRef) -> 0 when started
  StatusCode (*traceTextStart)(CallContext* context, CallMonitor* monitor, void** text,
                               const char16_t* format, int64_t formatLength, void* compRef) noexcept;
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
  void (*lock)(StatisticsLock* self, uint64_t, uint64_t) noexcept;  // +0x18: (lock, 1, 1)
  int32_t (*unlock)(StatisticsLock* self) noexcept;                 // +0x20
};
static_assert(offsetof(StatisticsLock, lock) == 0x18);
static_assert(offsetof(StatisticsLock, unlock) == 0x20);
struct CallMonitor {
  uint8_t reserved00[0x10];
  void (*release)(CallMonitor* self) noexcept;        // +0x10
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
  void (*textRelease)(ContextEventWord* self, const char16_t* text) noexcept;  // +0x20
};
static_assert(offsetof(ContextEventWordOps, textRelease) == 0x20);
struct ContextEventWord {
  const ContextEventWordOps* ops;
};

// --- the object-service extension's records, reached through CallContext +0xB8
// A context object (released through +0x10) and a task object (+0x20).
struct ContextObject {
  uint8_t reserved00[0x10];
  void (*release)(ContextObject* self) noexcept;  // +0x10
};
static_assert(offsetof(ContextObject, release) == 0x10);
struct TaskObject {
  uint8_t reserved00[0x20];
  void (*release)(TaskObject* self) noexcept;  // +0x20
};
static_assert(offsetof(TaskObject, release) == 0x20);
struct ContextObjectService {
  uint8_t reserved00[0x50];
  // +0x50: (service, object, out context object, sink) -> status
  StatusCode (*contextObjectGet)(ContextObjectService* self, void* object, ContextObject** result,
                                 MessageSink* sink) noexcept;
};
static_assert(offsetof(ContextObjectService, contextObjectGet) == 0x50);
struct DOKENEvent;
// The engine of an object-service connection: its operations and data are
// words of the record itself.
struct ObjectServiceEngine {
  uint8_t reserved00[0x48];
  void* (*allocate)(ObjectServiceEngine* self, int64_t size) noexcept;  // +0x48
  void (*free)(ObjectServiceEngine* self, void* block) noexcept;        // +0x50
  uint8_t reserved58[0xA0];
  // +0xF8: (engine, event, execution context, out task object) -> status
  StatusCode (*dispatch)(ObjectServiceEngine* self, DOKENEvent* event, ExecContext* context,
                         TaskObject** taskObject) noexcept;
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
  void (*notify)(void* word, DOKENEvent* event, void* zero) noexcept;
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

// A CallContext operation: the word Field of the table at CallContext
// member Table, found through the CallContext among the arguments (at
// ContextArgument) and called with the arguments unchanged. Its signature
// is the word's type in the table.
template <auto Table, auto Field, unsigned ContextArgument>
struct ContextOp;
template <typename T, const T* CallContext::*Table, typename R, typename... A, bool kCannotThrow,
          R (*T::*Field)(A...) noexcept(kCannotThrow), unsigned C>
struct ContextOp<Table, Field, C> {
  static_assert(std::is_same_v<std::tuple_element_t<C, std::tuple<A...>>, CallContext*>,
                "the named argument is the CallContext");
  using Signature = R(A...);
  static R Call(A... args) {
    CallContext* context = std::get<C>(std::tuple<A...>(args...));
    return ((context->*Table)->*Field)(args...);
  }
};
// ZOR_CONTEXT_OP(name, table, field, context argument) names one
// operation; callers write name(args...) in the host's argument order.
#define ZOR_CONTEXT_OP(name, table, field, contextArgument)                                   \
  inline constexpr auto name =                                                                \
      &::zor::ContextOp<&::zor::CallContext::table,                                           \
                        &std::remove_cvref_t<decltype(*::zor::CallContext::table)>::field,    \
                        contextArgument>::Call

// Value services (CallContext +0x08).
ZOR_CONTEXT_OP(kqContextRelease, valueOps, contextRelease, 0);
ZOR_CONTEXT_OP(kqStringCreate, valueOps, stringCreate, 0);
ZOR_CONTEXT_OP(kqStringFree, valueOps, stringFree, 0);
ZOR_CONTEXT_OP(kqArrayDestroy, valueOps, arrayDestroy, 0);
ZOR_CONTEXT_OP(kqArrayCreate, valueOps, arrayCreate, 0);
ZOR_CONTEXT_OP(kqArrayResize, valueOps, arrayResize, 0);
ZOR_CONTEXT_OP(kqMatrixCreate, valueOps, matrixCreate, 0);
ZOR_CONTEXT_OP(kqInstanceRelease, valueOps, instanceRelease, 1);
ZOR_CONTEXT_OP(kqInterfaceGet, valueOps, interfaceGet, 1);
// Object broker and instance handles (CallContext +0x10).
ZOR_CONTEXT_OP(kqObjectCreate, objectOps, objectCreate, 0);
ZOR_CONTEXT_OP(kqServiceInterfaceGet, objectOps, serviceInterfaceGet, 0);
ZOR_CONTEXT_OP(kqComponentCountAdd, objectOps, componentCountAdd, 0);
ZOR_CONTEXT_OP(kqInstanceCreate, objectOps, instanceCreate, 1);
ZOR_CONTEXT_OP(kqInstanceDestroy, objectOps, instanceDestroy, 0);
ZOR_CONTEXT_OP(kqInstanceDispose, objectOps, instanceDispose, 1);
ZOR_CONTEXT_OP(kqInterfaceInstanceDestroy, objectOps, interfaceInstanceDestroy, 0);
ZOR_CONTEXT_OP(kqObjectImport, objectOps, objectImport, 0);
// Error reporting (CallContext +0x18).
ZOR_CONTEXT_OP(kqErrorSet, errorOps, errorSet, 0);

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
  uint64_t (*blockWord)(const QELVManagerInterfaceOps* table, QELVManagerInterface* self) noexcept;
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
  void (*release)(ComponentMetadataInterface* self, QELVServiceBlock* block, uint64_t zero) noexcept;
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
  StatusCode (*wrapperRelease)(ComServer* self, CallContext* context, ComWrapper* wrapper) noexcept;
  uint8_t reserved120[0x10];
  // +0x130: (server, context, binding, interface id, address of the result,
  // address of the found flag) -> status
  StatusCode (*interfaceQuery)(ComServer* self, CallContext* context, ComBinding* binding, const void* iid,
                               void** result, int32_t* found) noexcept;
  uint8_t reserved138[0x28];
  void* callServiceHandle;  // +0x160
  uint8_t reserved168[0x90];
  // +0x1F8: (server, context, 0, 0, 1, status, 0, 0) -> the HRESULT of a status
  int32_t (*statusToHresult)(ComServer* self, CallContext* context, uint64_t, uint64_t, uint64_t,
                             StatusCode status, uint64_t, uint64_t) noexcept;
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
      b->ops->begin(b, 1, 1);
      context_->flags |= kFlagInValueService;
    }
  }
  ~ValueServiceScope() {
    ValueServiceBracket* b = context_->valueBracket;
    if (b != nullptr) {
      b->ops->end(b);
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
  return kqErrorSet(context, status);
}

// A failure detected by an implementation: stored in the status word, then
// answered through the error setter.
inline StatusCode ContextFail(CallContext* context, StatusCode status) {
  context->status = status;
  return ContextErrorSet(context, status);
}

}  // namespace zor
