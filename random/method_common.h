#pragma once
// Pieces shared by the method families built on the generator cores here
// (xorshift, XORGENS, Threefry, subtract-key, RANUNI, PCG, MH3): the
// descriptor header of a method, the draw adapters that turn one raw
// draw into the other width and the uniform slots, and the conversions of
// seeds and keys given as integers of the other width or as doubles.
#include <cmath>
#include <cstdint>

#include "random/conversions.h"
#include "random/rng_stream.h"

namespace zor::rng {

inline constexpr uint64_t kMax64 = ~uint64_t{0};
inline constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Identity, sizes and limits of a method, written by its init after the
// common first steps.
struct MethodTraits {
  const char* name;
  const char* description;  // null: none
  uint32_t flags;
  uint64_t stateBytes;
  int32_t outputBits;
  uint64_t maxSeed;
  uint64_t maxKey;
};

inline void BeginMethodInit(RngMethodDescriptor* d, const MethodTraits& traits) {
  RngMethodInitBase(d, traits.flags, traits.name, traits.description);
  d->stateBytes = traits.stateBytes;
  d->stateBits = static_cast<int32_t>(8 * traits.stateBytes);
  d->outputBits = traits.outputBits;
  d->maxSeed = traits.maxSeed;
  d->maxKey = traits.maxKey;
}

// Typed state access for a raw draw on the method's state storage.
template <typename S, uint64_t (*Step)(S*)>
uint64_t Draw64(void* state) {
  return Step(static_cast<S*>(state));
}
template <typename S, uint32_t (*Step)(S*)>
uint32_t Draw32(void* state) {
  return Step(static_cast<S*>(state));
}

// Next32 of a 64-bit method: the high half of one whole output.
template <RngNext64Fn Next>
uint32_t High32(void* state) {
  return static_cast<uint32_t>(Next(state) >> 32);
}
// Next64 of a 32-bit method: two outputs, the first in the high half.
template <RngNext32Fn Next>
uint64_t Joined64(void* state) {
  const uint64_t high = Next(state);
  const uint64_t low = Next(state);
  return (high << 32) | low;
}

// Draw and uniform slots of a 64-bit method over its raw 64-bit draw.
template <RngNext64Fn Next>
void FillDraws64(RngMethodDescriptor* d) {
  d->ops.next64 = Next;
  d->ops.next32 = &High32<Next>;
  RngFillUniform64<Next>(d);
  d->ops.uniformDefault = &Uniform64NonZero<Next>;
  d->ops.uniformPlain = &Uniform64Closed<Next>;
}
// Draw and uniform slots of a 32-bit method over its raw 32-bit draw.
template <RngNext32Fn Next>
void FillDraws32(RngMethodDescriptor* d) {
  d->ops.next32 = Next;
  d->ops.next64 = &Joined64<Next>;
  RngFillUniform32<Next>(d);
  d->ops.uniformDefault = &Uniform32NonZero<Next>;
  d->ops.uniformPlain = &Uniform32ClosedOpen<Next>;
}

// Key and substream slots of a method that takes neither.
inline void FillNoKeyNoSubstream(RngMethodDescriptor* d) {
  d->ops.key32 = &RngIgnore32;
  d->ops.key64 = &RngIgnore64;
  d->ops.keyDouble = &RngIgnoreDouble;
  d->ops.substream32 = &RngIgnore32;
  d->ops.substream64 = &RngIgnore64;
}

// ----- Seeds. A zero seed takes the default seed of the method's width.
inline uint64_t DefaultSeed64() { return RngDefaultSeed64(); }
inline uint32_t DefaultSeed32() { return static_cast<uint32_t>(RngDefaultSeed32()); }

inline uint64_t Seed64Value(uint64_t v) { return v != 0 ? v : DefaultSeed64(); }
inline uint32_t Seed32Value(uint32_t v) { return v != 0 ? v : DefaultSeed32(); }
// A 64-bit seed folded to 32 bits (low half XOR high half). Only a zero
// argument takes the default; a nonzero one with equal halves gives 0.
inline uint32_t Seed32From64(uint64_t v) {
  return v != 0 ? static_cast<uint32_t>(v ^ (v >> 32)) : DefaultSeed32();
}
// A seed given as a double: a missing value, 0 or a negative value takes
// the default; any other value goes through RngSeedFromDouble with the
// method's limit. A NaN or an infinity, which RngSeedFromDouble reports
// and turns into 0, takes the default too.
inline uint64_t SeedDoubleValue64(double x) {
  if (RngIsMissing(x) || x <= 0) return DefaultSeed64();
  const uint64_t v = RngTruncToU64(RngSeedFromDouble(x, kMax64));
  return v != 0 ? v : DefaultSeed64();
}
inline uint32_t SeedDoubleValue32(double x) {
  if (RngIsMissing(x) || x <= 0) return DefaultSeed32();
  const uint32_t v = static_cast<uint32_t>(RngTruncToU64(RngSeedFromDouble(x, kMax32)));
  return v != 0 ? v : DefaultSeed32();
}

// ----- Keys given as doubles (the caller has refused a missing value and
// 0.0): the integer part of the floating remainder modulo 2^64 or 2^32,
// which has the sign of x, so a negative value wraps. A NaN or an
// infinity gives 0.
inline uint64_t KeyFromDouble64(double x) {
  const double r = std::fmod(x, 18446744073709551616.0);
  if (r < 0) return uint64_t{0} - RngTruncToU64(-r);
  return RngTruncToU64(r);
}
inline uint32_t KeyFromDouble32(double x) {
  return static_cast<uint32_t>(RngTruncToI64(std::fmod(x, 4294967296.0)));
}
inline bool KeyDoubleIgnored(double x) { return RngIsMissing(x) || x == 0.0; }

// ----- The seeding slots of a method whose state Reseed builds from one
// seed of the method's word width W (a zero seed takes the default, see
// above). A seed of the method's own width answers 2, one of the other
// width and a double 1.
template <typename W, void (*Reseed)(void*, W)>
int32_t SeedFrom32(void* state, uint32_t v) {
  if constexpr (sizeof(W) == 8) {
    Reseed(state, Seed64Value(v));
    return 1;
  } else {
    Reseed(state, Seed32Value(v));
    return 2;
  }
}
template <typename W, void (*Reseed)(void*, W)>
int32_t SeedFrom64(void* state, uint64_t v) {
  if constexpr (sizeof(W) == 8) {
    Reseed(state, Seed64Value(v));
    return 2;
  } else {
    Reseed(state, Seed32From64(v));
    return 1;
  }
}
template <typename W, void (*Reseed)(void*, W)>
int32_t SeedFromDouble(void* state, double x) {
  if constexpr (sizeof(W) == 8) {
    Reseed(state, SeedDoubleValue64(x));
  } else {
    Reseed(state, SeedDoubleValue32(x));
  }
  return 1;
}
template <typename W, void (*Reseed)(void*, W)>
void FillSeeding(RngMethodDescriptor* d) {
  d->ops.seed32 = &SeedFrom32<W, Reseed>;
  d->ops.seed64 = &SeedFrom64<W, Reseed>;
  d->ops.seedDouble = &SeedFromDouble<W, Reseed>;
}

// Reseed of the one-word methods (MH3, XOR64, SUBKEY32, SUBKEY64, RANUNI):
// word 0 of the state takes the seed.
template <typename W>
void SetWord0(void* state, W v) {
  *static_cast<W*>(state) = v;
}

}  // namespace zor::rng
