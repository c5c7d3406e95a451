#pragma once
// The records of a call that travels from a COM proxy through the kernel's
// call service to the class's dispatch function. Their layout is shared
// with the host; they live on the proxy's stack for one call only.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/method_table.h"

namespace zor {

// The slot type codes (kSlotBoolean ... kSlotObject, an output adding
// kSlotOutput) and the directions (kArgIn 1, kArgOut 2) are those of the
// method table.
// One argument of a call (32 bytes). The value word holds an integer input
// in its low 32 bits, a boolean input in its low byte (1 or 0), a string,
// array or object input as a pointer, and for an output the address of the
// caller's variable.
struct ArgumentSlot {
  uint32_t type;         // +0x00
  uint32_t direction;    // +0x04
  uint64_t reserved08;   // +0x08
  uint64_t value;        // +0x10
  uint64_t reserved18;   // +0x18
};
static_assert(sizeof(ArgumentSlot) == 32);
static_assert(offsetof(ArgumentSlot, type) == 0x00);
static_assert(offsetof(ArgumentSlot, direction) == 0x04);
static_assert(offsetof(ArgumentSlot, value) == 0x10);

// Caller link kind of every frame a COM proxy builds.
inline constexpr int16_t kCallerLinkKindProxy = 4;

// A call (56 bytes). The method number is the method's position in the
// called interface plus 3; the result is the method's StatusCode, written
// by the dispatch function.
struct CallFrame {
  void* compRef;              // +0x00
  int16_t interfaceIndex;     // +0x08
  int16_t methodNumber;       // +0x0A
  int16_t propertyGet;        // +0x0C
  int16_t reserved0E;         // +0x0E
  int16_t callerLinkKind;     // +0x10
  int16_t slotCount;          // +0x12
  uint32_t reserved14;        // +0x14
  ArgumentSlot* slots;        // +0x18: null when the count is 0
  int32_t result;             // +0x20
  uint32_t reserved24;        // +0x24
  uint64_t reserved28;        // +0x28
  uint64_t reserved30;        // +0x30
};
static_assert(sizeof(CallFrame) == 56);
static_assert(offsetof(CallFrame, compRef) == 0x00);
static_assert(offsetof(CallFrame, interfaceIndex) == 0x08);
static_assert(offsetof(CallFrame, methodNumber) == 0x0A);
static_assert(offsetof(CallFrame, propertyGet) == 0x0C);
static_assert(offsetof(CallFrame, callerLinkKind) == 0x10);
static_assert(offsetof(CallFrame, slotCount) == 0x12);
static_assert(offsetof(CallFrame, slots) == 0x18);
static_assert(offsetof(CallFrame, result) == 0x20);

// The envelope handed to the kernel's call service (280 bytes), zero but
// for five words.
struct CallEnvelope {
  uint8_t reserved000[0xE0];
  void* compRef;                               // +0xE0
  CallFrame* frame;                            // +0xE8
  void* comInterface;                          // +0xF0: the interface the client called on
  uint64_t reservedF8;                         // +0xF8
  const MethodDescriptor* interfaceMethod;     // +0x100
  const MethodDescriptor* classMethod;         // +0x108
  uint64_t reserved110;                        // +0x110
};
static_assert(sizeof(CallEnvelope) == 280);
static_assert(offsetof(CallEnvelope, compRef) == 0xE0);
static_assert(offsetof(CallEnvelope, frame) == 0xE8);
static_assert(offsetof(CallEnvelope, comInterface) == 0xF0);
static_assert(offsetof(CallEnvelope, interfaceMethod) == 0x100);
static_assert(offsetof(CallEnvelope, classMethod) == 0x108);

// kqCallService (KernelObject +0x100, frame/host_object.h) carries an
// envelope to the call service.

// The link record of an object of a link class (host-owned): what the
// link operation (position 1 of the link class's method table) hands out.
// The link kind is one of the seven kinds of an instance's event links;
// the count is changed only by atomic adds.
struct LinkRecord {
  uint8_t reserved00[0x0C];
  uint16_t kind;        // +0x0C
  uint8_t reserved0E[0x0A];
  int64_t refCount;     // +0x18
  uint8_t reserved20[0x08];
  void* object;         // +0x28: what a caller of this link kind receives
};
static_assert(offsetof(LinkRecord, kind) == 0x0C);
static_assert(offsetof(LinkRecord, refCount) == 0x18);
static_assert(offsetof(LinkRecord, object) == 0x28);

// Flag of a ClassObject (+0x20) that marks a link class of the host.
inline constexpr uint8_t kClassFlagLink = 0x40;

// A dispatch function of a class's dispatch table: (frame, context).
using DispatchFn = int32_t (*)(CallFrame* frame, CallContext* context);

}  // namespace zor
