#pragma once
// The random-number stream and the run-time description of a generator
// method. Both records are read by outside code (the host and other
// modules reach a caller's stream through its environment record), so their
// layouts are fixed and pinned below. Every generator method fills an
// RngMethodDescriptor in its init function; the shared pieces every method
// uses (uniform conversions, dumps, state loading, hashing, seeds, messages)
// are declared here too.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "frame/message_types.h"
#include "frame/status.h"

namespace zor {

// ---------------------------------------------------------------------------
// Operation signatures. Every operation but StateSize receives the method's
// state storage, never the stream.
using RngStateSizeFn = uint64_t (*)();
using RngDumpFn = void (*)(void* state, int32_t count);
using RngSetStateBytesFn = int32_t (*)(void* state, const void* bytes, int32_t n, int32_t options);
using RngSeed32Fn = int32_t (*)(void* state, uint32_t value);
using RngSeed64Fn = int32_t (*)(void* state, uint64_t value);
using RngSeedDoubleFn = int32_t (*)(void* state, double value);
using RngPosition32Fn = void (*)(void* state, uint32_t position);
using RngPosition64Fn = void (*)(void* state, uint64_t position);
using RngNext32Fn = uint32_t (*)(void* state);
using RngNext64Fn = uint64_t (*)(void* state);
using RngUniformFn = double (*)(void* state);

// The 36 operation slots of a descriptor, at descriptor byte 176 + 8 * slot.
struct RngOperations {
  RngStateSizeFn stateSize;             // slot 0
  RngDumpFn dumpState32;                // slot 1
  RngDumpFn dumpState64;                // slot 2
  RngSetStateBytesFn setStateBytes;     // slot 3
  RngSeed32Fn seed32;                   // slot 4
  RngSeed64Fn seed64;                   // slot 5
  RngSeedDoubleFn seedDouble;           // slot 6
  RngSeed32Fn key32;                    // slot 7
  RngSeed64Fn key64;                    // slot 8
  RngSeedDoubleFn keyDouble;            // slot 9
  RngSeed32Fn substream32;              // slot 10
  RngSeed64Fn substream64;              // slot 11
  RngPosition32Fn position32;           // slot 12
  RngPosition64Fn position64;           // slot 13
  RngNext32Fn next32;                   // slot 14
  RngNext64Fn next64;                   // slot 15
  RngUniformFn uniformDefault;          // slot 16
  RngUniformFn uniformOverride;         // slot 17
  RngUniformFn uniformPlain;            // slot 18
  void* reserved19;                     // slot 19: always null
  RngUniformFn uniform32NonZero;        // slot 20
  RngUniformFn uniform32Open;           // slot 21
  RngUniformFn uniform32OpenClosed;     // slot 22
  RngUniformFn uniform32ClosedOpen;     // slot 23
  RngUniformFn uniform32Closed;         // slot 24
  RngUniformFn uniform53NonZero;        // slot 25
  RngUniformFn uniform53Open;           // slot 26
  RngUniformFn uniform53OpenClosed;     // slot 27
  RngUniformFn uniform53ClosedOpen;     // slot 28
  RngUniformFn uniform53Closed;         // slot 29
  RngUniformFn uniform64NonZero;        // slot 30
  RngUniformFn uniform64Open;           // slot 31
  RngUniformFn uniform64OpenClosed;     // slot 32
  RngUniformFn uniform64ClosedOpen;     // slot 33
  RngUniformFn uniform64Closed;         // slot 34
  RngUniformFn uniformFull;             // slot 35
};
static_assert(sizeof(RngOperations) == 36 * 8);

// Capability bits of RngMethodDescriptor::flags.
inline constexpr uint32_t kRngHasDescription = 0x1;
inline constexpr uint32_t kRngReproducible = 0x2;
inline constexpr uint32_t kRngLoadsStateBytes = 0x4;
inline constexpr uint32_t kRngHasSeed32 = 0x8;
inline constexpr uint32_t kRngHasSeed64 = 0x10;
inline constexpr uint32_t kRngHasKey32 = 0x20;
inline constexpr uint32_t kRngHasKey64 = 0x40;
inline constexpr uint32_t kRngHasSubstream32 = 0x80;
inline constexpr uint32_t kRngHasSubstream64 = 0x100;
inline constexpr uint32_t kRngHasPosition32 = 0x200;
inline constexpr uint32_t kRngHasPosition64 = 0x400;
inline constexpr uint32_t kRngHasUniform32 = 0x800;
inline constexpr uint32_t kRngHasUniform64 = 0x1000;
inline constexpr uint32_t kRngDrawingFlag2000 = 0x2000;  // for drawing code only
inline constexpr uint32_t kRngHasSeed = kRngHasSeed32 | kRngHasSeed64;
inline constexpr uint32_t kRngHasKey = kRngHasKey32 | kRngHasKey64;
inline constexpr uint32_t kRngHasSubstream = kRngHasSubstream32 | kRngHasSubstream64;

// The run-time description of one generator method (464 bytes).
struct RngMethodDescriptor {
  int32_t nameCapacity;          // +0   16
  int32_t descriptionCapacity;   // +4   64
  char name[16];                 // +8   NUL-terminated
  char description[64];          // +24  NUL-terminated, may be empty
  char16_t wideName[16];         // +88  NUL-terminated
  uint64_t stateBytes;           // +120 bytes SetStateBytes loads
  int32_t stateBits;             // +128
  int32_t outputBits;            // +132 above 32: a 64-bit method
  uint8_t reserved136[8];        // +136
  uint32_t flags;                // +144
  uint8_t reserved148[4];        // +148
  uint64_t maxSeed;              // +152
  uint64_t maxKey;               // +160
  uint8_t reserved168[8];        // +168
  RngOperations ops;             // +176
};
static_assert(offsetof(RngMethodDescriptor, nameCapacity) == 0);
static_assert(offsetof(RngMethodDescriptor, descriptionCapacity) == 4);
static_assert(offsetof(RngMethodDescriptor, name) == 8);
static_assert(offsetof(RngMethodDescriptor, description) == 24);
static_assert(offsetof(RngMethodDescriptor, wideName) == 88);
static_assert(offsetof(RngMethodDescriptor, stateBytes) == 120);
static_assert(offsetof(RngMethodDescriptor, stateBits) == 128);
static_assert(offsetof(RngMethodDescriptor, outputBits) == 132);
static_assert(offsetof(RngMethodDescriptor, flags) == 144);
static_assert(offsetof(RngMethodDescriptor, maxSeed) == 152);
static_assert(offsetof(RngMethodDescriptor, maxKey) == 160);
static_assert(offsetof(RngMethodDescriptor, ops) == 176);
static_assert(offsetof(RngMethodDescriptor, ops.stateSize) == 176);
static_assert(offsetof(RngMethodDescriptor, ops.setStateBytes) == 200);
static_assert(offsetof(RngMethodDescriptor, ops.seed32) == 208);
static_assert(offsetof(RngMethodDescriptor, ops.key32) == 232);
static_assert(offsetof(RngMethodDescriptor, ops.substream32) == 256);
static_assert(offsetof(RngMethodDescriptor, ops.position32) == 272);
static_assert(offsetof(RngMethodDescriptor, ops.next32) == 288);
static_assert(offsetof(RngMethodDescriptor, ops.uniformDefault) == 304);
static_assert(offsetof(RngMethodDescriptor, ops.uniformOverride) == 312);
static_assert(offsetof(RngMethodDescriptor, ops.uniformPlain) == 320);
static_assert(offsetof(RngMethodDescriptor, ops.reserved19) == 328);
static_assert(offsetof(RngMethodDescriptor, ops.uniform32NonZero) == 336);
static_assert(offsetof(RngMethodDescriptor, ops.uniform32Closed) == 368);
static_assert(offsetof(RngMethodDescriptor, ops.uniform53NonZero) == 376);
static_assert(offsetof(RngMethodDescriptor, ops.uniform64NonZero) == 416);
static_assert(offsetof(RngMethodDescriptor, ops.uniform64Closed) == 448);
static_assert(offsetof(RngMethodDescriptor, ops.uniformFull) == 456);
static_assert(sizeof(RngMethodDescriptor) == 464);

// StreamFlags bits.
inline constexpr uint64_t kRngStreamNameUtf16 = 0x1;   // RequestedMethod is UTF-16
inline constexpr uint64_t kRngStreamNoteIssued = 0x2;  // method note issued
inline constexpr uint64_t kRngStreamNamed = 0x4;       // a method was requested

inline constexpr uint64_t kRngHeadMagic = 123456789;  // 0x75BCD15
inline constexpr uint64_t kRngTailMagic = 987654321;  // 0x3ADE68B1

// Work-area entries (stream byte offsets) that every seeding resets.
inline constexpr size_t kRngWorkDouble1 = 256;
inline constexpr size_t kRngWorkDouble2 = 328;
inline constexpr size_t kRngWorkDouble3 = 384;
inline constexpr size_t kRngWorkInt = 376;
inline constexpr size_t kRngWorkByte1 = 380;
inline constexpr size_t kRngWorkByte2 = 448;
inline constexpr uint64_t kRngWorkDoubleBits = 0xC00921FB54442D18u;  // -3.141592653589793
inline constexpr int32_t kRngWorkIntValue = static_cast<int32_t>(0x80000001u);

// One generator instance: a 1000-byte header followed by the method's
// state storage, which State points at (byte 1000 when made by its owner).
struct RngStream {
  uint64_t headMagic;                 // +0
  uint8_t reserved8[8];               // +8
  char16_t methodName[16];            // +16  copy of the method's WideName
  uint64_t seed;                      // +48  0: none given
  uint64_t key;                       // +56  0: none given
  uint64_t substream;                 // +64
  uint64_t streamFlags;               // +72
  uint64_t creatorOne;                // +80  set to 1 by the creator
  uint64_t creatorZero;               // +88  set to 0 by the creator
  uint8_t reserved96[16];             // +96
  int32_t status;                     // +112
  uint8_t initialised;                // +116
  uint8_t reserved117[3];             // +117
  uint64_t stateStorageSize;          // +120
  void* state;                        // +128
  void* stateAlias1;                  // +136 set to the storage by the creator
  void* stateAlias2;                  // +144 set to the storage by the creator
  RngUniformFn uniform;               // +152
  RngMethodDescriptor* method;        // +160
  void* sink;                         // +168 MessageSink for drawing code
  uint8_t workArea[312];              // +176 .. +487, belongs to drawing code
  uint64_t seedUsed;                  // +488
  uint32_t seedHash;                  // +496
  uint8_t reserved500[4];             // +500
  uint64_t tailMagic;                 // +504
  const void* requestedMethod;        // +512 8-bit or UTF-16 text, or null
  double seedAsDouble;                // +520
  double keyAsDouble;                 // +528
  RngMethodDescriptor embeddedMethod; // +536
};
static_assert(offsetof(RngStream, headMagic) == 0);
static_assert(offsetof(RngStream, methodName) == 16);
static_assert(offsetof(RngStream, seed) == 48);
static_assert(offsetof(RngStream, key) == 56);
static_assert(offsetof(RngStream, substream) == 64);
static_assert(offsetof(RngStream, streamFlags) == 72);
static_assert(offsetof(RngStream, creatorOne) == 80);
static_assert(offsetof(RngStream, creatorZero) == 88);
static_assert(offsetof(RngStream, status) == 112);
static_assert(offsetof(RngStream, initialised) == 116);
static_assert(offsetof(RngStream, stateStorageSize) == 120);
static_assert(offsetof(RngStream, state) == 128);
static_assert(offsetof(RngStream, stateAlias1) == 136);
static_assert(offsetof(RngStream, stateAlias2) == 144);
static_assert(offsetof(RngStream, uniform) == 152);
static_assert(offsetof(RngStream, method) == 160);
static_assert(offsetof(RngStream, sink) == 168);
static_assert(offsetof(RngStream, workArea) == 176);
static_assert(offsetof(RngStream, seedUsed) == 488);
static_assert(offsetof(RngStream, seedHash) == 496);
static_assert(offsetof(RngStream, tailMagic) == 504);
static_assert(offsetof(RngStream, requestedMethod) == 512);
static_assert(offsetof(RngStream, seedAsDouble) == 520);
static_assert(offsetof(RngStream, keyAsDouble) == 528);
static_assert(offsetof(RngStream, embeddedMethod) == 536);
static_assert(sizeof(RngStream) == 1000);

inline constexpr size_t kRngStreamHeaderSize = 1000;
// The size the call routines allocate for a stream: the header and 2512
// bytes of state storage, enough for the largest method (MT64, 2504).
inline constexpr size_t kRngStreamAllocationSize = 3512;

// Message levels.
inline constexpr int32_t kRngLevelInfo = 1;
inline constexpr int32_t kRngLevelNote = 2;
inline constexpr int32_t kRngLevelWarning = 3;
inline constexpr int32_t kRngLevelError = 4;

// Issues a library message, filtered by the severity, message and limit
// settings, with the arguments its row in frame/status.def gives (checked
// at compile time). Returns 0, or the sink's failing result.
StatusCode RngMessageArguments(int32_t level, int32_t number, ...);
template <class... Want, class... Given>
StatusCode RngMessage(int32_t level, Message<Want...> message, Given... args) {
  static_assert(MessageTakes<Given...>(Message<Want...>{}),
                "the arguments are not those the message's row in frame/status.def gives");
  return RngMessageArguments(level, static_cast<int32_t>(message.value), static_cast<Want>(args)...);
}

// ---------------------------------------------------------------------------
// Stream initialisation, method choice, settings.
StatusCode RngStreamInit(RngStream* stream);
StatusCode RngApplySeedKey(RngStream* stream);
StatusCode RngChooseMethod(const void* name, int32_t length, RngMethodDescriptor* descriptor,
                           uint64_t streamFlags);
int32_t RngTranscodeName(const char* text, char16_t* target, int32_t n);

int32_t kqnrtget(const char16_t* name, int32_t length, char16_t* buffer, int32_t capacity);
double kqnrdget(const char16_t* name, int32_t length, double defaultValue);
int32_t kqnrlimit(const char16_t* name, int32_t length, int64_t defaultValue);
// Pairs of (const char16_t* keyword, int value), ended by a null keyword.
int32_t kqnrlook(const char16_t* name, int32_t length, int32_t defaultValue, ...);

// Host system information used by the seeds and RDRAND.
StatusCode RngSystemValue(void* record);
StatusCode RngProcessorInfo(void* record);

// ---------------------------------------------------------------------------
// Seeds.
uint64_t RngDefaultSeed64();
int32_t RngDefaultSeed32();
double RngSeedFromDouble(double value, uint64_t limit);

// RDRAND.
int RdrandAvailable();
uint32_t Rdrand32();
uint64_t Rdrand64();

// ---------------------------------------------------------------------------
// Method inits, one per method. Method choice runs them through its table.
void RngInitMt1998(RngMethodDescriptor* d);
void RngInitMt32(RngMethodDescriptor* d);
void RngInitMthybrid(RngMethodDescriptor* d);
void RngInitMt64(RngMethodDescriptor* d);
void RngInitRdrand(RngMethodDescriptor* d);
void RngInitXor64(RngMethodDescriptor* d);
void RngInitXor128(RngMethodDescriptor* d);
void RngInitXor1024(RngMethodDescriptor* d);
void RngInitXor4096(RngMethodDescriptor* d);
void RngInitXorgens(RngMethodDescriptor* d);
void RngInitFry2x64(RngMethodDescriptor* d);
void RngInitFry2x32(RngMethodDescriptor* d);
void RngInitFry4x64(RngMethodDescriptor* d);
void RngInitSubkey32(RngMethodDescriptor* d);
void RngInitSubkey64(RngMethodDescriptor* d);
void RngInitRanuni(RngMethodDescriptor* d);
void RngInitPcg64i(RngMethodDescriptor* d);
void RngInitPcg32i(RngMethodDescriptor* d);
void RngInitMh3(RngMethodDescriptor* d);

// Common first steps of every method init: zeroes the descriptor, sets the
// capacities and flags, copies the name (also as UTF-16) and description
// (null or empty: none), and issues the information message 0x8C7FE851
// with the description (the name when there is none).
void RngMethodInitBase(RngMethodDescriptor* d, uint32_t flags, const char* name,
                       const char* description);
// Body of every StateSize operation: issues 0x8C7FE852 with the name and
// the size, returns the size.
uint64_t RngStateSizeReport(const char* name, uint64_t size);

// Stubs for methods without key, substream or seed: do nothing, return 0.
int32_t RngIgnore32(void* state, uint32_t value);
int32_t RngIgnore64(void* state, uint64_t value);
int32_t RngIgnoreDouble(void* state, double value);
// SetStateBytes of a method that loads no state bytes: 0 for n <= 0, else -1.
int32_t RngRefuseStateBytes(void* state, const void* bytes, int32_t n, int32_t options);

// ---------------------------------------------------------------------------
// Dumps and state loading shared by every method.
// Prints at most `words` words of the storage (and the omission line when
// count is below it) on the kernel's message sink at severity 0.
void RngDumpWords32(const void* state, int32_t count, int32_t words);
void RngDumpWords64(const void* state, int32_t count, int32_t words);
template <int32_t Words>
void RngDumpState32(void* state, int32_t count) { RngDumpWords32(state, count, Words); }
template <int32_t Words>
void RngDumpState64(void* state, int32_t count) { RngDumpWords64(state, count, Words); }

// Loads the first stateBytes bytes of the storage from n bytes; 0 to 4.
int32_t RngSetStateBytes(void* state, const void* bytes, int32_t n, int32_t options,
                         uint64_t stateBytes);
template <uint64_t StateBytes>
int32_t RngSetStateBytesOf(void* state, const void* bytes, int32_t n, int32_t options) {
  return RngSetStateBytes(state, bytes, n, options, StateBytes);
}

// ---------------------------------------------------------------------------
// Hashing: MurmurHash3's finalisers, also the mixing functions of the
// generator methods. RngFmix64 is a bijection that maps 0 to 0.
constexpr uint32_t RngFmix32(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}
constexpr uint64_t RngFmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}
uint32_t MurmurHash3_x86_32(const void* data, int32_t length, uint32_t seed);
uint64_t MurmurHash3Words64(const uint64_t* words, int32_t count, uint64_t seed);

// ---------------------------------------------------------------------------
// Double helpers. A host missing value has its upper 16 bits all ones.
inline uint64_t RngDoubleBits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}
inline double RngBitsDouble(uint64_t b) {
  double x;
  std::memcpy(&x, &b, 8);
  return x;
}
inline bool RngIsMissing(double x) { return (RngDoubleBits(x) >> 48) == 0xFFFF; }

// Truncating conversions with the results of the x86-64 instructions, so
// that out-of-range values give defined results: a NaN or a value outside
// [-2^63, 2^63) gives 0x8000000000000000 (the "integer indefinite").
inline int64_t RngTruncToI64(double x) {
  if (!(x >= -9223372036854775808.0 && x < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<int64_t>(x);
}
// To unsigned: below 2^63 as the signed conversion (a negative value wraps
// to its two's complement, one of -2^63 or less gives 2^63); from 2^63 up
// as x - 2^63 with the top bit set (2^64 and above, and NaN, give 0).
inline uint64_t RngTruncToU64(double x) {
  if (x < 9223372036854775808.0) return static_cast<uint64_t>(RngTruncToI64(x));
  return static_cast<uint64_t>(RngTruncToI64(x - 9223372036854775808.0)) ^ 0x8000000000000000ull;
}

}  // namespace zor

#include "random/conversions.h"
