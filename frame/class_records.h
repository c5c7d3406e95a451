#pragma once
// The run-time records of the class frame: the class data a component
// builds once per load, the class object, the per-instance ComponentImpl
// and the host's InterfaceInstance. The host reads all of them at fixed
// offsets, pinned below.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/com_types.h"

namespace zor {

struct Logger;
struct ClassData;

inline constexpr uint32_t kClassDataTag = 0x44414C43u;       // "CLAD"
inline constexpr uint32_t kClassObjectTag = 0x53414C43u;     // "CLAS"
inline constexpr uint32_t kComponentImplTag = 0x504D4F43u;   // "COMP"
inline constexpr uint32_t kInterfaceInstanceTag = 0x494B4F44u;  // "DOKI"

// One interface of a class: its id and its in-process vtable inside the
// class data.
struct InterfaceEntry {
  const ComGuid* iid;        // +0x00
  void* const* vtable;       // +0x08
  uint32_t zero;             // +0x10
  uint32_t padding;
};
static_assert(sizeof(InterfaceEntry) == 24);
static_assert(offsetof(InterfaceEntry, vtable) == 0x08);
static_assert(offsetof(InterfaceEntry, zero) == 0x10);

// The class-object vtable: six operations, in the host's order.
struct ClassObjectOps {
  StatusCode (*addRef)(ClassObject* self, CallContext* context, int32_t* count);
  StatusCode (*release)(ClassObject* self, CallContext* context, int32_t* count);
  StatusCode (*classNew)(ClassObject* self, CallContext* context, InstanceHandle** compRef);
  StatusCode (*destroyInstance)(ClassObject* self, CallContext* context, InstanceHandle* compRef);
  StatusCode (*closeInstance)(ClassObject* self, CallContext* context, ComponentImpl* component);
  StatusCode (*nop)();
};
static_assert(sizeof(ClassObjectOps) == 48);

// Class-level functions stored at the start of the class data.
using InitClassObjectFn = StatusCode (*)(ClassData* classData, void* hostWord, ClassObject** out);
using TermClassObjectFn = StatusCode (*)(ClassObject* classObject);
using TermClassDataFn = StatusCode (*)(ClassData* classData);
// An instance destructor (CompDtor) and the implementation of a method.
using CompDtorFn = StatusCode (*)(ComponentImpl* component, CallContext* context);

// The head of a class's class data, the same in every class. The tables
// of the class follow in the same block; ClassLayout gives their offsets.
struct ClassData {
  InitClassObjectFn initClassObject;  // +0x000
  TermClassObjectFn termClassObject;  // +0x008
  TermClassDataFn termClassData;      // +0x010
  uint32_t tag;                       // +0x018 "CLAD"
  ComGuid classId;                    // +0x01C
  uint32_t reserved02C;
  HostAllocator* allocator;           // +0x030: frees the class data (set by the host)
  ClassMonitor* monitor;              // +0x038
  char vendor[64];                    // +0x040 "ZOR"
  uint32_t vendorLength;              // +0x080
  char className[64];                 // +0x084
  uint32_t classNameLength;           // +0x0C4
  Logger** appLoggers;                // +0x0C8: per-method application loggers
  Logger** perfLoggers;               // +0x0D0: per-method performance loggers
  Logger* appLogger;                  // +0x0D8: "App." + class name
  Logger* perfLogger;                 // +0x0E0: "Perf.ARM.DOK." + class name
  uint64_t reserved0E8;
  uint32_t interfaceCount;            // +0x0F0
  uint32_t reserved0F4;
  // +0x0F8: interfaceCount InterfaceEntry records, then the tables.
};
static_assert(sizeof(ClassData) == 0xF8);
static_assert(offsetof(ClassData, termClassObject) == 0x008);
static_assert(offsetof(ClassData, termClassData) == 0x010);
static_assert(offsetof(ClassData, tag) == 0x018);
static_assert(offsetof(ClassData, classId) == 0x01C);
static_assert(offsetof(ClassData, allocator) == 0x030);
static_assert(offsetof(ClassData, monitor) == 0x038);
static_assert(offsetof(ClassData, vendor) == 0x040);
static_assert(offsetof(ClassData, vendorLength) == 0x080);
static_assert(offsetof(ClassData, className) == 0x084);
static_assert(offsetof(ClassData, classNameLength) == 0x0C4);
static_assert(offsetof(ClassData, appLoggers) == 0x0C8);
static_assert(offsetof(ClassData, perfLoggers) == 0x0D0);
static_assert(offsetof(ClassData, appLogger) == 0x0D8);
static_assert(offsetof(ClassData, perfLogger) == 0x0E0);
static_assert(offsetof(ClassData, interfaceCount) == 0x0F0);

// Offsets of the tables that follow the class data's head, for a class of
// `methods` methods and `interfaces` interfaces whose entry-thunk counts
// are thunks[0..interfaces).
struct ClassLayout {
  uint32_t methods;
  uint32_t interfaces;
  const uint32_t* thunks;

  constexpr size_t interfaceEntries() const { return sizeof(ClassData); }
  constexpr size_t implementations() const { return sizeof(ClassData) + 24u * interfaces; }
  constexpr size_t compDtor() const { return implementations() + 8u * methods; }
  constexpr size_t wrappers() const { return compDtor() + 8u; }
  constexpr size_t dispatch() const { return wrappers() + 8u * methods; }
  constexpr size_t classVtable() const { return dispatch() + 8u * (2u + methods); }
  constexpr size_t interfaceVtable(uint32_t i) const {
    size_t offset = classVtable() + sizeof(ClassObjectOps);
    for (uint32_t j = 0; j < i; ++j) offset += 8u * (2u + thunks[j]);
    return offset;
  }
  constexpr size_t appLoggers() const { return interfaceVtable(interfaces); }
  constexpr size_t perfLoggers() const { return appLoggers() + 8u * methods; }
  constexpr size_t size() const { return perfLoggers() + 8u * methods; }
};

// The class object (184 bytes), made by the class's InitClassObject.
struct ClassObject {
  const ClassObjectOps* ops;                        // +0x00
  uint32_t tag;                                     // +0x08 "CLAS"
  ComGuid classId;                                  // +0x0C
  uint32_t zero1C;                                  // +0x1C
  uint8_t flags;                                    // +0x20: bit 0x40 link class
  uint8_t reserved21[0x07];
  ClassMetadata* metadata;                          // +0x28
  const void* interfaceMap;                         // +0x30
  uint8_t reserved38[0x10];
  int32_t refCount;                                 // +0x48: changed atomically
  uint32_t reserved4C;
  void* const* implementations;                     // +0x50
  void* const* wrappers;                            // +0x58: MethodWrapperTable
  void* const* dispatch;                            // +0x60
  uint32_t interfaceCount;                          // +0x68
  uint32_t reserved6C;
  InterfaceEntry* interfaces;                       // +0x70
  void* hostWord;                                   // +0x78
  HostAllocator* allocator;                         // +0x80
  ClassData* classData;                             // +0x88
  ComponentMetadataInterface* metadataInterface;    // +0x90
  uint32_t reserved98;
  uint32_t optionalSize;                            // +0x9C
  void* optional;                                   // +0xA0
  uint8_t reservedA8[0x10];
};
static_assert(sizeof(ClassObject) == 184);
static_assert(offsetof(ClassObject, tag) == 0x08);
static_assert(offsetof(ClassObject, classId) == 0x0C);
static_assert(offsetof(ClassObject, zero1C) == 0x1C);
static_assert(offsetof(ClassObject, flags) == 0x20);
static_assert(offsetof(ClassObject, metadata) == 0x28);
static_assert(offsetof(ClassObject, interfaceMap) == 0x30);
static_assert(offsetof(ClassObject, refCount) == 0x48);
static_assert(offsetof(ClassObject, implementations) == 0x50);
static_assert(offsetof(ClassObject, wrappers) == 0x58);
static_assert(offsetof(ClassObject, dispatch) == 0x60);
static_assert(offsetof(ClassObject, interfaceCount) == 0x68);
static_assert(offsetof(ClassObject, interfaces) == 0x70);
static_assert(offsetof(ClassObject, hostWord) == 0x78);
static_assert(offsetof(ClassObject, allocator) == 0x80);
static_assert(offsetof(ClassObject, classData) == 0x88);
static_assert(offsetof(ClassObject, metadataInterface) == 0x90);
static_assert(offsetof(ClassObject, optionalSize) == 0x9C);
static_assert(offsetof(ClassObject, optional) == 0xA0);

// One instance's implementation record (136 bytes), made by ClassNew and
// pointed to by compRef +0xC8.
struct ComponentImpl {
  void* const* implementations;  // +0x00
  uint32_t tag;                  // +0x08 "COMP"
  ComGuid classId;               // +0x0C
  uint32_t reserved1C;
  ClassObject* classObject;      // +0x20
  MemoryContext* memory;         // +0x28: the creator's memory context
  HostAllocator* allocator;      // +0x30: that context's allocator
  uint8_t reserved38[0x08];
  uint32_t optionalSize;         // +0x40
  uint32_t reserved44;
  void* optional;                // +0x48
  InstanceHandle* compRef;       // +0x50
  uint8_t hostArea[40];          // +0x58: handed to HostFamily0Slot199
  void* instance;                // +0x80: the class's instance record
};
static_assert(sizeof(ComponentImpl) == 136);
static_assert(offsetof(ComponentImpl, tag) == 0x08);
static_assert(offsetof(ComponentImpl, classId) == 0x0C);
static_assert(offsetof(ComponentImpl, classObject) == 0x20);
static_assert(offsetof(ComponentImpl, memory) == 0x28);
static_assert(offsetof(ComponentImpl, allocator) == 0x30);
static_assert(offsetof(ComponentImpl, optionalSize) == 0x40);
static_assert(offsetof(ComponentImpl, optional) == 0x48);
static_assert(offsetof(ComponentImpl, compRef) == 0x50);
static_assert(offsetof(ComponentImpl, hostArea) == 0x58);
static_assert(offsetof(ComponentImpl, instance) == 0x80);

// An interface of an instance, made and owned by the host kernel; its
// table is one of the interface vtables of the class data.
struct InterfaceInstance {
  void* const* ops;         // +0x00: entry 0 add-ref, entry 1 release, then thunks
  uint32_t tag;             // +0x08 "DOKI"
  uint8_t reserved0C[0x14];
  InstanceHandle* compRef;  // +0x20
  int32_t refCount;         // +0x28: changed atomically
  uint32_t reserved2C;
};
static_assert(offsetof(InterfaceInstance, tag) == 0x08);
static_assert(offsetof(InterfaceInstance, compRef) == 0x20);
static_assert(offsetof(InterfaceInstance, refCount) == 0x28);

}  // namespace zor
