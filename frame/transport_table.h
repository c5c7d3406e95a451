#pragma once
// The package transports and event transports, the rows through which the
// system reaches the transport modules outside it, and the loading,
// unloading and feeding of those modules. A module is loaded by its
// 8-character name through the host module loader; its entry function
// fills the row's context word and the vector of functions behind it, and
// from then on the module is called only through that vector.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"
#include "frame/publish_call.h"

namespace zor {

struct PackageRecord;
struct EntryRecord;
struct MemoryContext;

// Made by a module's AddTarget, one per destination. Only the first two
// words belong to the caller's protocol; the rest is the module's.
struct TargetRecord {
  // The slot through which the module's next AddTarget of the same publish
  // stores the following record.
  TargetRecord* nextSlot;  // +0
  // The caller's forward link to the following record.
  TargetRecord* next;      // +8
};
static_assert(offsetof(TargetRecord, nextSlot) == 0);
static_assert(offsetof(TargetRecord, next) == 8);

// Entry function of every publish, retrieve and event module: called once
// after loading with an allocator and the address of the row's context
// word; on 0 the context and the vector behind it are filled.
using TransportModuleEntry = StatusCode (*)(HostAllocator* allocator, void** context);

// The six slots of a publish module. Lengths travel in 64-bit slots,
// sign-extended from 32-bit counts.
struct PublishVector {
  // May be null. Stores a new TargetRecord through slot, or leaves it.
  StatusCode (*addTarget)(void* context, TargetRecord** slot, const char* text, int64_t length,
                          void* block) noexcept;
  // 0 accepted; 0x8000080B under the mask: not this module's option.
  StatusCode (*setOption)(void* context, void** optionList, const char* name, int64_t nameLength,
                          const char* value, int64_t valueLength) noexcept;
  StatusCode (*publish)(void* context, PublishCall* call) noexcept;
  // As publish; on 0 the transport information (a NUL-terminated text from
  // the call's pool, freed as length + 1 bytes) and its length.
  StatusCode (*publishReturning)(void* context, PublishCall* call, char** text, int64_t* length) noexcept;
  // Result ignored.
  StatusCode (*endPublish)(void* context, TargetRecord* firstTarget, void* optionList) noexcept;
  // Result ignored; called before the module is unloaded.
  StatusCode (*terminate)(void* context) noexcept;
};
static_assert(sizeof(PublishVector) == 48);

// What a publish module's entry function fills: the context word and the
// six slots behind it.
struct PublishBinding {
  void* context;
  PublishVector vector;
};
static_assert(sizeof(PublishBinding) == 56);
static_assert(offsetof(PublishBinding, vector) == 8);

// The 18 slots of a retrieve module. Connections and property handles are
// the module's; the system never releases them.
struct RetrieveVector {
  StatusCode (*open)(void* context, void** connection, const char* info, int64_t infoLength) noexcept;
  // 0x8000080B under the mask: the module does not know the property.
  StatusCode (*setProperty)(void* context, void** propertyList, const char* name,
                            int64_t nameLength, const char* value, int64_t valueLength) noexcept;
  // On 0 the caller owns the returned record.
  StatusCode (*retrievePackage)(void* context, void* connection, void* propertyList,
                                PackageRecord** package) noexcept;
  StatusCode (*loadNestedPackage)(void* context, EntryRecord* entry, PackageRecord** package) noexcept;
  // Slots 5 to 12 are never called by the system.
  StatusCode (*unusedSlots5to12[8])(void* context) noexcept;
  // May be null. A temporary file reference for an unnamed file of an
  // HTML entry read back through the transport.
  StatusCode (*assignEntryFile)(void* context, MemoryContext* memory, EntryRecord* entry,
                                char* fileRef8, int32_t* secondResult) noexcept;
  StatusCode (*unusedSlot14)(void* context) noexcept;
  StatusCode (*destroyPackage)(void* context, PackageRecord* package) noexcept;
  // May be null; result not used.
  StatusCode (*freePackage)(void* context, PackageRecord* package) noexcept;
  // May be null: the module cannot delete.
  StatusCode (*deletePackage)(void* context, const char* info, int64_t infoLength,
                              void* propertyList) noexcept;
  StatusCode (*terminate)(void* context) noexcept;
};
static_assert(sizeof(RetrieveVector) == 18 * 8);
static_assert(offsetof(RetrieveVector, open) == 0);
static_assert(offsetof(RetrieveVector, setProperty) == 8);
static_assert(offsetof(RetrieveVector, retrievePackage) == 16);
static_assert(offsetof(RetrieveVector, loadNestedPackage) == 24);
static_assert(offsetof(RetrieveVector, unusedSlots5to12) == 32);
static_assert(offsetof(RetrieveVector, assignEntryFile) == 96);
static_assert(offsetof(RetrieveVector, unusedSlot14) == 104);
static_assert(offsetof(RetrieveVector, destroyPackage) == 112);
static_assert(offsetof(RetrieveVector, freePackage) == 120);
static_assert(offsetof(RetrieveVector, deletePackage) == 128);
static_assert(offsetof(RetrieveVector, terminate) == 136);

// What a retrieve module's entry function fills.
struct RetrieveBinding {
  void* context;
  RetrieveVector vector;
};
static_assert(sizeof(RetrieveBinding) == 152);
static_assert(offsetof(RetrieveBinding, vector) == 8);

// One package transport. Texts are static NUL-terminated texts that the
// row only points to; module names are exactly 8 characters, blank-padded.
struct TransportEntry {
  uint8_t unset000[16];            // +0x000 left as it is
  const char* toKeyword;           // +0x010 "TO_QUEUE"
  const char* fromKeyword;         // +0x018 "FROM_QUEUE"
  const char* shortKeyword;        // +0x020 "QUEUE"; the name in messages
  const char* publishModule;       // +0x028 "ZORPUBQ "
  void* publishHandle;             // +0x030 0 = not loaded
  PublishBinding publish;          // +0x038 context, then the six slots
  TargetRecord* targetSlot;        // +0x070 afterwards the first record
  TargetRecord* firstTarget;       // +0x078 recorded by the caller
  uint64_t words080[2];            // +0x080
  void* optionList;                // +0x090 the publish module's
  const char* retrieveModule;      // +0x098 eight blanks = none
  void* retrieveHandle;            // +0x0A0 0 = not loaded
  RetrieveBinding retrieve;        // +0x0A8 context, then the 18 slots
  int32_t usedFlag;                // +0x140 bit 0: publish through this row
  uint8_t pad144[4];
};
static_assert(sizeof(TransportEntry) == 328);
static_assert(offsetof(TransportEntry, toKeyword) == 0x010);
static_assert(offsetof(TransportEntry, fromKeyword) == 0x018);
static_assert(offsetof(TransportEntry, shortKeyword) == 0x020);
static_assert(offsetof(TransportEntry, publishModule) == 0x028);
static_assert(offsetof(TransportEntry, publishHandle) == 0x030);
static_assert(offsetof(TransportEntry, publish) == 0x038);
static_assert(offsetof(TransportEntry, publish.vector.addTarget) == 0x040);
static_assert(offsetof(TransportEntry, publish.vector.setOption) == 0x048);
static_assert(offsetof(TransportEntry, publish.vector.publish) == 0x050);
static_assert(offsetof(TransportEntry, publish.vector.publishReturning) == 0x058);
static_assert(offsetof(TransportEntry, publish.vector.endPublish) == 0x060);
static_assert(offsetof(TransportEntry, publish.vector.terminate) == 0x068);
static_assert(offsetof(TransportEntry, targetSlot) == 0x070);
static_assert(offsetof(TransportEntry, firstTarget) == 0x078);
static_assert(offsetof(TransportEntry, words080) == 0x080);
static_assert(offsetof(TransportEntry, optionList) == 0x090);
static_assert(offsetof(TransportEntry, retrieveModule) == 0x098);
static_assert(offsetof(TransportEntry, retrieveHandle) == 0x0A0);
static_assert(offsetof(TransportEntry, retrieve) == 0x0A8);
static_assert(offsetof(TransportEntry, retrieve.vector) == 0x0B0);
static_assert(offsetof(TransportEntry, retrieve.vector.open) == 0x0B0);
static_assert(offsetof(TransportEntry, retrieve.vector.setProperty) == 0x0B8);
static_assert(offsetof(TransportEntry, retrieve.vector.retrievePackage) == 0x0C0);
static_assert(offsetof(TransportEntry, retrieve.vector.loadNestedPackage) == 0x0C8);
static_assert(offsetof(TransportEntry, retrieve.vector.unusedSlots5to12) == 0x0D0);
static_assert(offsetof(TransportEntry, retrieve.vector.assignEntryFile) == 0x110);
static_assert(offsetof(TransportEntry, retrieve.vector.freePackage) == 0x128);
static_assert(offsetof(TransportEntry, retrieve.vector.deletePackage) == 0x130);
static_assert(offsetof(TransportEntry, retrieve.vector.terminate) == 0x138);
static_assert(offsetof(TransportEntry, usedFlag) == 0x140);

// The six rows, always in this order.
inline constexpr int kTransportRows = 6;
inline constexpr int kTransportQueue = 0;
inline constexpr int kTransportEmail = 1;
inline constexpr int kTransportArchive = 2;
inline constexpr int kTransportRequester = 3;
inline constexpr int kTransportWebdav = 4;
inline constexpr int kTransportSharePoint = 5;

struct TransportTable {
  TransportEntry rows[kTransportRows];
};
static_assert(sizeof(TransportTable) == 1968);

// The five slots of an event module.
struct EventVector {
  StatusCode (*addTarget)(void* context, TargetRecord** slot, const char* text, int64_t length,
                          void* block) noexcept;  // may be null
  StatusCode (*setOption)(void* context, void** optionList, const char* name, int64_t nameLength,
                          const char* value, int64_t valueLength) noexcept;
  StatusCode (*publish)(void* context, EventPublishCall* call) noexcept;
  StatusCode (*endPublish)(void* context, TargetRecord* firstTarget, void* optionList) noexcept;
  StatusCode (*terminate)(void* context) noexcept;
};
static_assert(sizeof(EventVector) == 40);

struct EventBinding {
  void* context;
  EventVector vector;
};
static_assert(sizeof(EventBinding) == 48);

// One event transport.
struct EventTransportEntry {
  uint8_t unset00[16];        // +0x00 left as it is
  const char* toKeyword;      // +0x10 "TO_QUEUE" or "TO_HTTP"
  const char* shortKeyword;   // +0x18 "QUEUE" or "HTTP"
  const char* module;         // +0x20 "ZOREPUBQ" or "ZOREPUBH"
  void* handle;               // +0x28 0 = not loaded
  EventBinding event;         // +0x30 context, then the five slots
  TargetRecord* targetSlot;   // +0x60
  TargetRecord* firstTarget;  // +0x68
  uint64_t words70[2];        // +0x70
  void* optionList;           // +0x80
};
static_assert(sizeof(EventTransportEntry) == 136);
static_assert(offsetof(EventTransportEntry, toKeyword) == 0x10);
static_assert(offsetof(EventTransportEntry, shortKeyword) == 0x18);
static_assert(offsetof(EventTransportEntry, module) == 0x20);
static_assert(offsetof(EventTransportEntry, handle) == 0x28);
static_assert(offsetof(EventTransportEntry, event) == 0x30);
static_assert(offsetof(EventTransportEntry, event.vector.addTarget) == 0x38);
static_assert(offsetof(EventTransportEntry, event.vector.setOption) == 0x40);
static_assert(offsetof(EventTransportEntry, event.vector.publish) == 0x48);
static_assert(offsetof(EventTransportEntry, event.vector.endPublish) == 0x50);
static_assert(offsetof(EventTransportEntry, event.vector.terminate) == 0x58);
static_assert(offsetof(EventTransportEntry, targetSlot) == 0x60);
static_assert(offsetof(EventTransportEntry, firstTarget) == 0x68);
static_assert(offsetof(EventTransportEntry, words70) == 0x70);
static_assert(offsetof(EventTransportEntry, optionList) == 0x80);

inline constexpr int kEventTransportRows = 2;
inline constexpr int kEventTransportQueue = 0;
inline constexpr int kEventTransportHttp = 1;

struct EventTransportTable {
  EventTransportEntry rows[kEventTransportRows];
};
static_assert(sizeof(EventTransportTable) == 272);

// Fills every row; clears handles, contexts, vectors, target words, option
// lists and the used flag. The first 16 bytes and the padding of each row
// are left as they were. Returns 0.
StatusCode InitTransportTable(TransportTable* table);
StatusCode InitEventTransportTable(EventTransportTable* table);

// Loads the row's publish module for the task and lets its entry function
// fill the publish context and vector. A failing step leaves the handle,
// the context and the vector 0 and returns that step's status unchanged.
StatusCode LoadTransportModule(HostAllocator* pool, TransportEntry* row, void* task);
// The package service loads a row's modules with these loader flags.
inline constexpr uint64_t kServiceModuleLoadFlags = 0x4000;
// As LoadTransportModule, with the loader flags given.
StatusCode LoadPublishModule(HostAllocator* pool, TransportEntry* row, uint64_t loadFlags, void* task);
// Loads the row's retrieve module (loader flags 0x4000) and lets its entry
// function fill the retrieve context and vector; failures as above.
StatusCode LoadRetrieveModule(HostAllocator* pool, TransportEntry* row, void* task);
StatusCode LoadEventTransport(HostAllocator* pool, EventTransportEntry* row);

// Terminates and unloads every loaded publish and retrieve module, rows 0
// to 5, publish before retrieve; a module is terminated only when it has a
// context and a Terminate slot, and unloaded by its handle in any case.
// Context words and vectors are left as they are.
void UnloadTransports(TransportTable* table);
// Terminates every event row that has a context and clears the context,
// then unloads the module when its handle is set.
void UnloadEventTransports(EventTransportTable* table);

// The first row whose TO_ keyword, or else short keyword, equals the text
// case-blind; -1 when none does. The FROM_ keyword is not accepted.
int FindTransportRow(const TransportTable* table, const char* text, uint32_t length);
int FindEventTransportRow(const EventTransportTable* table, const char* text, uint32_t length);

// Offers the destinations, in order, to a row whose AddTarget is set, and
// chains the records the module makes: the target slot ends holding the
// first record, the first-target word the same record, and word 1 of each
// record the following one. The chain starts afresh: the target slot and
// first-target word are cleared first. The first nonzero status stops and
// is returned. A row without AddTarget is offered nothing.
StatusCode OfferDestinations(TransportEntry* row, int32_t count, const char* const* texts,
                             const int32_t* lengths);
StatusCode OfferEventDestinations(EventTransportEntry* row, int32_t count,
                                  const char* const* texts, const int32_t* lengths);

// Offers one option. Returns 0 with *accepted 1 when the module took it,
// 0 with *accepted 0 when it answered "not this module's option"
// (0x8000080B under the mask 0x803FFFFF), and any other status unchanged.
StatusCode OfferOption(TransportEntry* row, const char* name, int32_t nameLength,
                       const char* value, int32_t valueLength, bool* accepted);
StatusCode OfferEventOption(EventTransportEntry* row, const char* name, int32_t nameLength,
                            const char* value, int32_t valueLength, bool* accepted);

// Offers every option in order. An accepted option sets its used flag
// (when the flag array is given), a skipped one leaves it; any other
// status stops and is returned.
StatusCode OfferOptions(TransportEntry* row, int32_t count, const char* const* names,
                        const int32_t* nameLengths, const char* const* values,
                        const int32_t* valueLengths, int32_t* usedFlags);
StatusCode OfferEventOptions(EventTransportEntry* row, int32_t count, const char* const* names,
                             const int32_t* nameLengths, const char* const* values,
                             const int32_t* valueLengths, int32_t* usedFlags);

}  // namespace zor
