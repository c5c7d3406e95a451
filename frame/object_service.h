#pragma once
// Glue between the class frame and the host's distributed-object service:
// the service manager's interface block, the object-service extension's
// entry function and the delivery of call events.
#include <cstddef>
#include <cstdint>

#include "frame/call_context.h"
#include "frame/com_types.h"
#include "frame/host_extensions.h"

namespace zor {

// A call event (96 bytes). The sender zero-fills it and sets the fields of
// its kind; the delivery writes the result word.
struct DOKENEvent {
  uint16_t mode;           // +0x00: 0 direct, 1 or 2 through DOKENCall
  uint16_t number;         // +0x02
  uint16_t kind;           // +0x04: 19 method call, 3 link released, 7 link conversion
  uint16_t reserved06;
  uint32_t flags;          // +0x08
  uint32_t reserved0C;
  void* payload;           // +0x10
  void* contextWord1;      // +0x18: CallContext +0x50
  void* contextWord2;      // +0x20: CallContext +0x58
  uint32_t result;         // +0x28: 0 accepted
  uint8_t reserved2C[0x0C];
  ContextObject* contextObject;  // +0x38
  void* callRecord;        // +0x40
  uint8_t reserved48[0x18];
};
static_assert(sizeof(DOKENEvent) == 96);
static_assert(offsetof(DOKENEvent, number) == 0x02);
static_assert(offsetof(DOKENEvent, kind) == 0x04);
static_assert(offsetof(DOKENEvent, flags) == 0x08);
static_assert(offsetof(DOKENEvent, payload) == 0x10);
static_assert(offsetof(DOKENEvent, contextWord1) == 0x18);
static_assert(offsetof(DOKENEvent, contextWord2) == 0x20);
static_assert(offsetof(DOKENEvent, result) == 0x28);
static_assert(offsetof(DOKENEvent, contextObject) == 0x38);
static_assert(offsetof(DOKENEvent, callRecord) == 0x40);

// The component-metadata interface asked of the service manager.
inline constexpr ComGuid kComponentMetadataInterfaceId = {
    0x5A4F52C0, 0x7C01, 0x4B10, {0x9E, 0x21, 0x43, 0x4D, 0x45, 0x54, 0x41, 0x01}};

inline constexpr uint16_t kEventKindMethodCall = 19;
inline constexpr uint16_t kEventKindLinkReleased = 3;
inline constexpr uint16_t kEventKindLinkConversion = 7;

// The call record a delivery makes for itself (40 bytes): its first word
// points at its second, the host binds the call frame to the second word,
// and +0x20 carries flags.
struct DOKENCallRecord {
  void* self;          // +0x00: &second
  void* second;        // +0x08
  uint8_t reserved10[0x10];
  uint32_t flags;      // +0x20
  uint32_t reserved24;
};
static_assert(sizeof(DOKENCallRecord) == 40);
static_assert(offsetof(DOKENCallRecord, second) == 0x08);
static_assert(offsetof(DOKENCallRecord, flags) == 0x20);

// Copies the service manager's interface block into *block, starting the
// manager when it does not run yet. 0, kStatusServiceDown or
// kStatusServiceUnavailable (the block then stays zeroed). The size is
// not examined (the block is always 216 bytes); the third word is null.
StatusCode QELVServiceGet(QELVServiceBlock* block, uint64_t size, void* unused);

// Releases a block that QELVServiceGet filled (entry 0 of its own table).
void QELVServiceRelease(QELVServiceBlock* block);

// Calls the entry function of the object-service extension "kqdoken" with
// the three arguments; with a holder whose word holds an interface, that
// interface's entry is called without loading the extension.
StatusCode DokenEntryCall(void* first, uint64_t second, ExtensionInterface** holder);

// Delivers an event through the connection's engine inside a per-task
// execution context "DOKENCall". 0 when delivered and accepted; the event's
// nonzero result word; 1 when it could not be delivered; 3 without memory;
// or the engine's nonzero dispatch status.
uint32_t DOKENCall(ObjectServiceConnection* connection, DOKENEvent* event);

// Direct delivery (mode 0): the object-service record's notify operation;
// answers the event's result word.
uint32_t DOKENNotify(ObjectServiceRecord* record, DOKENEvent* event);

// Delivers by the event's mode: 0 directly to the record, else through
// DOKENCall on its connection.
inline uint32_t DOKENDeliver(ObjectServiceRecord* record, DOKENEvent* event) {
  return event->mode == 0 ? DOKENNotify(record, event) : DOKENCall(record->connection, event);
}

// Fills the two CallContext words that every event carries.
inline void DOKENEventFromContext(DOKENEvent* event, const CallContext* context) {
  event->contextWord1 = context->eventWord;
  event->contextWord2 = context->valueBracket;
}

}  // namespace zor
