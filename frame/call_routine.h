#pragma once
// Records of the host's call routines: the definition rows and descriptors
// a routine module hands the host, the argument block of one call, the
// calling program's context with its environment and status records, and
// the open-package control block shared with other host modules. Every
// layout is read or written by the host, so each offset is pinned.
#include <cstddef>
#include <cstdint>

#include "frame/host_object.h"
#include "frame/host_slots.h"
#include "frame/status.h"

namespace zor {

struct PackageRecord;
struct RngStream;

// ---------------------------------------------------------------- definitions

// Argument type groups: 3 bits per argument in RoutineDefinition::typeMask,
// argument 1 in the lowest bits; the last group given stands for every
// further argument.
inline constexpr uint32_t kRoutineArgNumeric = 1;
inline constexpr uint32_t kRoutineArgCharacter = 2;
inline constexpr uint32_t kRoutineArgReceives = 4;

// One row of a module's routine table (40 bytes).
struct RoutineDefinition {
  char name[24];           // upper case, padded with zero bytes
  uint16_t minArguments;   // +24
  uint16_t maxArguments;   // +26: 0 = no upper limit
  uint32_t word28;         // +28: 0x42 in every row
  uint32_t word32;         // +32: 1 in every row
  uint32_t typeMask;       // +36
};
static_assert(sizeof(RoutineDefinition) == 40);
static_assert(offsetof(RoutineDefinition, minArguments) == 24);
static_assert(offsetof(RoutineDefinition, maxArguments) == 26);
static_assert(offsetof(RoutineDefinition, word28) == 28);
static_assert(offsetof(RoutineDefinition, word32) == 32);
static_assert(offsetof(RoutineDefinition, typeMask) == 36);

// The type group of argument `a` (counted from 1) under a mask: the group
// of the last argument the mask describes stands for every further one.
constexpr uint32_t RoutineArgumentGroup(uint32_t mask, int32_t a) {
  int32_t last = 1;
  for (int32_t g = 1; g <= 10; ++g)
    if (((mask >> (3 * (g - 1))) & 7u) != 0) last = g;
  int32_t g = a < last ? a : last;
  return (mask >> (3 * (g - 1))) & 7u;
}

// Request type 1: the routine count and the definition table.
struct CallRoutineDefinitions {
  uint32_t count;                      // +0
  uint32_t reserved4;
  const RoutineDefinition* table;      // +8
};
static_assert(sizeof(CallRoutineDefinitions) == 16);
static_assert(offsetof(CallRoutineDefinitions, table) == 8);
// Request type 2: count + 1 words, word 0 zero, then the handlers in table
// order. A handler takes the argument block and returns 0.
struct CallRoutineArgumentBlock;
using CallRoutineHandler = int32_t (*)(CallRoutineArgumentBlock* block);
struct CallRoutineHandlers {
  void* zero;  // word 0; words 1 .. count follow with the handlers

  CallRoutineHandler Handler(int32_t i) const {
    return reinterpret_cast<CallRoutineHandler>((&zero)[i]);
  }
  void SetHandler(int32_t i, CallRoutineHandler h) { (&zero)[i] = reinterpret_cast<void*>(h); }
};
constexpr int64_t CallRoutineHandlersSize(int32_t count) { return (int64_t{count} + 1) * 8; }

// ---------------------------------------------------------------- one call

// A character argument: capacity, current length (readers take the low 32
// bits) and the blank-padded text.
struct CharacterValue {
  int64_t capacity;   // +0
  uint64_t length;    // +8
  char* text;         // +16
};
static_assert(sizeof(CharacterValue) == 24);
static_assert(offsetof(CharacterValue, length) == 8);
static_assert(offsetof(CharacterValue, text) == 16);

// Flag bits of one argument.
inline constexpr uint8_t kArgumentNumeric = 0x01;
inline constexpr uint8_t kArgumentCharacter = 0x02;
inline constexpr uint8_t kArgumentLiteral = 0x04;  // cannot receive a value

// One argument of a call: flags, then the number inline or the text.
struct CallRoutineArgument {
  uint8_t flags;        // +0
  uint8_t reserved1[7];
  union {
    double number;          // numeric argument
    CharacterValue* text;   // character argument
  };                        // +8
};
static_assert(sizeof(CallRoutineArgument) == 16);

// Mode bytes of a call.
inline constexpr uint8_t kCallModeTranscode = 'x';
inline constexpr uint8_t kCallModeStatusMap = '8';
inline constexpr uint8_t kCallModeTaskExit = 'h';

struct CallerContext;

// The host's record of one call: 40 + 16 x count bytes. Argument a
// (counted from 1) is at 24 + 16 a.
struct CallRoutineArgumentBlock {
  CallerContext* caller;    // +0
  uint8_t reserved08[16];
  uint8_t mode;             // +24
  uint8_t reserved25[7];
  int32_t count;            // +32
  uint32_t reserved36;
  CallRoutineArgument first;  // +40: argument 1; the others follow

  CallRoutineArgument& Argument(int32_t a) { return (&first)[a - 1]; }
};
static_assert(offsetof(CallRoutineArgumentBlock, mode) == 24);
static_assert(offsetof(CallRoutineArgumentBlock, count) == 32);
static_assert(offsetof(CallRoutineArgumentBlock, first) == 24 + 16 * 1);
constexpr int64_t CallRoutineArgumentBlockSize(int32_t count) { return 40 + 16 * int64_t{count}; }

// ---------------------------------------------------------------- the caller

// The calling program: its allocator (allocate with size and flags, free
// with size) and its slot array.
inline constexpr int32_t kCallerEnvironmentSlot = 37;
struct CallerContext {
  uint8_t reserved00[40];
  HostAllocator* allocator;  // +40
  void** slots;              // +48: slot 37 holds the CallerEnvironmentRecord
};
static_assert(offsetof(CallerContext, allocator) == 40);
static_assert(offsetof(CallerContext, slots) == 48);

// The status of the caller's last routine call (1048 bytes).
inline constexpr int32_t kCallStatusTextSize = 512;
struct CallStatusRecord {
  uint8_t reserved000[16];
  char text[kCallStatusTextSize];  // +16
  int32_t textLength;              // +528: 0 after a success
  int32_t numericStatus;           // +532
  uint8_t reserved536[512];
};
static_assert(sizeof(CallStatusRecord) == 1048);
static_assert(offsetof(CallStatusRecord, text) == 16);
static_assert(offsetof(CallStatusRecord, textLength) == 528);
static_assert(offsetof(CallStatusRecord, numericStatus) == 532);

// The per-caller environment kept in slot 37 (224 bytes).
struct CallerEnvironmentRecord {
  uint32_t reserved0;
  uint32_t zero4;                  // +4
  RngStream* stream;               // +8
  uint8_t reserved16[8];
  double marker;                   // +24: -pi
  uint8_t reserved32[16];
  uint8_t* specialCharacters;      // +48: 256 bytes
  int64_t yearCutoff;              // +56: as the host's option service gives it
  uint8_t* hostBuffer;             // +64: 256 bytes
  char field72[8];                 // +72: filled by the host
  uint16_t field72Length;          // +80: its trimmed length
  uint8_t reserved82[6];
  CallStatusRecord* status;        // +88
  uint8_t reserved96[128];
};
static_assert(sizeof(CallerEnvironmentRecord) == 224);
static_assert(offsetof(CallerEnvironmentRecord, zero4) == 4);
static_assert(offsetof(CallerEnvironmentRecord, stream) == 8);
static_assert(offsetof(CallerEnvironmentRecord, marker) == 24);
static_assert(offsetof(CallerEnvironmentRecord, specialCharacters) == 48);
static_assert(offsetof(CallerEnvironmentRecord, yearCutoff) == 56);
static_assert(offsetof(CallerEnvironmentRecord, hostBuffer) == 64);
static_assert(offsetof(CallerEnvironmentRecord, field72) == 72);
static_assert(offsetof(CallerEnvironmentRecord, field72Length) == 80);
static_assert(offsetof(CallerEnvironmentRecord, status) == 88);
inline constexpr int32_t kSpecialCharacterTableSize = 256;
inline constexpr int32_t kCallerHostBufferSize = 256;

// ---------------------------------------------------------------- open packages

// The package routines' index of a block's open packages (24 bytes from
// the block's pool): the last package begun, and a table of the open
// packages by id (open addressing, linear probing from the id's home slot,
// a power of two of slots at most half full), so that beginning, finding
// and ending a package costs the same however many are open. The package
// routines keep it; a host-language module that nests or adds to an open
// package finds it through it (package/open_package_index.h) and changes
// nothing.
struct OpenPackageIndex {
  PackageRecord* last;     // +0
  PackageRecord** slots;   // +8: capacity slots, null where free
  uint32_t capacity;       // +16: a power of two
  uint32_t count;          // +20
};
static_assert(sizeof(OpenPackageIndex) == 24);
static_assert(offsetof(OpenPackageIndex, slots) == 8);
static_assert(offsetof(OpenPackageIndex, capacity) == 16);
static_assert(offsetof(OpenPackageIndex, count) == 20);

// The task's block of open packages, registered as "_GCB_JVX" (88 bytes,
// allocated from its own pool).
struct OpenPackageBlock {
  PackageRecord* first;             // +0: open packages in the order begun
  OpenPackageIndex* index;          // +8: the package routines' index of the list; other modules only read it
  uint32_t nextId;                  // +16
  uint32_t reserved20;
  HostAllocator* pool;              // +24
  void* session;                    // +32
  NamedObjectRegistry* registry;    // +40
  HostCallback cleanup;             // +48: registered end-of-task callback
  uint32_t mode;                    // +56
  uint32_t reserved60;
  void* transcoder;                 // +64
  char* scratch;                    // +72
  int32_t scratchSize;              // +80
  uint8_t lineBreak;                // +84: 0 = not chosen yet
  uint8_t reserved85[3];
};
static_assert(sizeof(OpenPackageBlock) == 88);
static_assert(offsetof(OpenPackageBlock, index) == 8);
static_assert(offsetof(OpenPackageBlock, nextId) == 16);
static_assert(offsetof(OpenPackageBlock, pool) == 24);
static_assert(offsetof(OpenPackageBlock, session) == 32);
static_assert(offsetof(OpenPackageBlock, registry) == 40);
static_assert(offsetof(OpenPackageBlock, cleanup) == 48);
static_assert(offsetof(OpenPackageBlock, mode) == 56);
static_assert(offsetof(OpenPackageBlock, transcoder) == 64);
static_assert(offsetof(OpenPackageBlock, scratch) == 72);
static_assert(offsetof(OpenPackageBlock, scratchSize) == 80);
static_assert(offsetof(OpenPackageBlock, lineBreak) == 84);

inline constexpr char kOpenPackageBlockName[] = "_GCB_JVX";
inline constexpr int64_t kControlBlockNameLength = 8;
inline constexpr uint64_t kNamedObjectKindLookup = 2;
inline constexpr uint64_t kNamedObjectKindRegister = 1;

// ---------------------------------------------------------------- retrieval

// One retrieval session of the task (384 bytes from its block's pool).
struct RetrievalSession {
  RetrievalSession* next;     // +0
  int32_t id;                 // +8
  uint8_t reserved12[12];
  PackageRecord* first;       // +24: the retrieved packages
  PackageRecord* cursor;      // +32: what PACKAGE_NEXT returns next
  uint8_t reserved40[168];
  void* moduleHandle;         // +208: the retrieve module, or null
  // +216: the retrieve module's context word, followed by its function
  // vector (the RetrieveBinding of the transport tables).
  uint8_t retrieve[152];
  uint8_t reserved368[16];
};
static_assert(sizeof(RetrievalSession) == 384);
static_assert(offsetof(RetrievalSession, id) == 8);
static_assert(offsetof(RetrievalSession, first) == 24);
static_assert(offsetof(RetrievalSession, cursor) == 32);
static_assert(offsetof(RetrievalSession, moduleHandle) == 208);
static_assert(offsetof(RetrievalSession, retrieve) == 216);

// A record of the retrieval side, released with its block through the
// function at its +16.
struct RetrievalSideRecord {
  uint8_t reserved00[16];
  void (*release)(RetrievalSideRecord* self) noexcept;  // +16
};
static_assert(offsetof(RetrievalSideRecord, release) == 16);

// The task's retrieval sessions, registered as "_GCB_JVXR" (2064 bytes,
// allocated from its own pool by the retrieval side).
struct RetrievalBlock {
  RetrievalSession* first;          // +0
  uint32_t nextSessionId;           // +8: the retrieval side's own counter
  uint8_t reserved12[12];
  HostAllocator* pool;              // +24
  uint8_t reserved32[16];
  HostCallback cleanup;             // +48
  uint32_t mode;                    // +56
  uint8_t reserved60[1972];
  void* transcoder;                 // +2032
  char* scratch;                    // +2040
  int32_t scratchSize;              // +2048
  uint32_t reserved2052;
  RetrievalSideRecord* sideRecord;  // +2056
};
static_assert(sizeof(RetrievalBlock) == 2064);
static_assert(offsetof(RetrievalBlock, nextSessionId) == 8);
static_assert(offsetof(RetrievalBlock, pool) == 24);
static_assert(offsetof(RetrievalBlock, cleanup) == 48);
static_assert(offsetof(RetrievalBlock, mode) == 56);
static_assert(offsetof(RetrievalBlock, transcoder) == 2032);
static_assert(offsetof(RetrievalBlock, scratch) == 2040);
static_assert(offsetof(RetrievalBlock, scratchSize) == 2048);
static_assert(offsetof(RetrievalBlock, sideRecord) == 2056);

inline constexpr char kRetrievalBlockName[] = "_GCB_JVXR";
inline constexpr int64_t kRetrievalBlockNameLength = 9;

// ---------------------------------------------------------------- requester

// The block of the host module that serves the requester of the running
// program, registered as "__JVX_REQUESTER" (kind 0). A set flag makes a
// publish to the requester take its arguments from the requester's own
// argument block: at +184 the arguments only, at +204 the arguments and
// the target.
struct RequesterBlock {
  uint8_t reserved000[184];
  int32_t suppliesArguments;            // +184
  uint8_t reserved188[16];
  int32_t suppliesTarget;               // +204
  uint8_t reserved208[8];
  CallRoutineArgumentBlock* arguments;  // +216
};
static_assert(sizeof(RequesterBlock) == 224);
static_assert(offsetof(RequesterBlock, suppliesArguments) == 184);
static_assert(offsetof(RequesterBlock, suppliesTarget) == 204);
static_assert(offsetof(RequesterBlock, arguments) == 216);

inline constexpr char kRequesterBlockName[] = "__JVX_REQUESTER";
inline constexpr int64_t kRequesterBlockNameLength = 15;
inline constexpr uint64_t kNamedObjectKindRequester = 0;

}  // namespace zor
