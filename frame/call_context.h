#pragma once
// The per-call context the host hands to every method wrapper and
// implementation. The three operation tables are records of function
// words reached through the pointers at +0x08, +0x10 and +0x18; an
// operation "+N" is the word at byte offset N of its table.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"

namespace zor {

struct CallContext;

// Table at CallContext +0x08: value services.
struct CallContextValueOps {
  uint8_t reserved00[0x18];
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
  uint8_t reserved08[0x08];
  void* componentCountAdd;        // +0x10 kqComponentCountAdd
  uint8_t reserved18[0x08];
  void* instanceCreate;           // +0x20 kqInstanceCreate
  void* instanceDestroy;          // +0x28 kqInstanceDestroy
  void* instanceDispose;          // +0x30 kqInstanceDispose
  void* interfaceInstanceDestroy; // +0x38 kqInterfaceInstanceDestroy
  void* objectImport;             // +0x40 kqObjectImport
};
static_assert(offsetof(CallContextObjectOps, objectCreate) == 0x00);
static_assert(offsetof(CallContextObjectOps, componentCountAdd) == 0x10);
static_assert(offsetof(CallContextObjectOps, instanceCreate) == 0x20);
static_assert(offsetof(CallContextObjectOps, instanceDestroy) == 0x28);
static_assert(offsetof(CallContextObjectOps, instanceDispose) == 0x30);
static_assert(offsetof(CallContextObjectOps, interfaceInstanceDestroy) == 0x38);
static_assert(offsetof(CallContextObjectOps, objectImport) == 0x40);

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

struct CallContext {
  uint8_t reserved00[0x08];
  const CallContextValueOps* valueOps;   // +0x08
  const CallContextObjectOps* objectOps; // +0x10
  const CallContextErrorOps* errorOps;   // +0x18
  uint8_t reserved20[0x38];
  ValueServiceBracket* valueBracket;     // +0x58
  uint32_t scratchStatus;                // +0x60
  uint32_t flags;                        // +0x64: 0x01000000 inside the bracket
  uint8_t reserved68[0x48];
  uint32_t status;                       // +0xB0
  uint32_t reservedB4;
  uint8_t reservedB8[0x08];
  MemoryContext* memory;                 // +0xC0: current memory context
  uint8_t reservedC8[0x18];
};
static_assert(offsetof(CallContext, valueOps) == 0x08);
static_assert(offsetof(CallContext, objectOps) == 0x10);
static_assert(offsetof(CallContext, errorOps) == 0x18);
static_assert(offsetof(CallContext, valueBracket) == 0x58);
static_assert(offsetof(CallContext, scratchStatus) == 0x60);
static_assert(offsetof(CallContext, flags) == 0x64);
static_assert(offsetof(CallContext, status) == 0xB0);
static_assert(offsetof(CallContext, memory) == 0xC0);
static_assert(sizeof(CallContext) == 224);

}  // namespace zor
