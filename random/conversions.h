#pragma once
// Uniform doubles made from a method's raw outputs. Each method instantiates
// these templates over its own raw draw (Next32 or Next64), so every
// conversion advances the state exactly as the draw does; the Fill helpers
// put a method's instances into its descriptor slots.
#include <cstdint>

#include "random/rng_stream.h"

namespace zor {

inline constexpr double kRngTwoM32 = 1.0 / 4294967296.0;              // 2^-32
inline constexpr double kRngTwoM53 = 1.0 / 9007199254740992.0;        // 2^-53
inline constexpr double kRngTwoM64 = 1.0 / 18446744073709551616.0;    // 2^-64
inline constexpr uint64_t kRngRoundsToOne = 0xFFFFFFFFFFFFFC00ull;    // 2^64 - 1024
inline constexpr int kRngRedraws = 99;                                // draws in all

// The unsigned 64-bit integer converted to the nearest double. Both halves
// convert exactly and the sum is rounded once, so this is the correctly
// rounded conversion, without the branch on the top bit that a plain
// unsigned conversion compiles to (half of all outputs have it set).
inline double RngNearest(uint64_t v) {
  return static_cast<double>(static_cast<int64_t>(v >> 32)) * 4294967296.0 +
         static_cast<double>(static_cast<int64_t>(v & 0xFFFFFFFFu));
}

// x * 2^e, exact for every x and e (also for subnormal results).
double RngScale(double x, int32_t e);

// ----- 32-bit group: one 32-bit output u.
template <RngNext32Fn Next>
double Uniform32NonZero(void* s) {
  uint32_t u = Next(s);
  for (int i = 1; u == 0 && i < kRngRedraws; ++i) u = Next(s);
  return u * kRngTwoM32;
}
template <RngNext32Fn Next>
double Uniform32Open(void* s) {
  return (Next(s) + 0.5) * kRngTwoM32;
}
template <RngNext32Fn Next>
double Uniform32OpenClosed(void* s) {
  return (Next(s) + 1.0) * kRngTwoM32;
}
template <RngNext32Fn Next>
double Uniform32ClosedOpen(void* s) {
  return Next(s) * kRngTwoM32;
}
template <RngNext32Fn Next>
double Uniform32Closed(void* s) {
  uint32_t u = Next(s);
  return (static_cast<double>(u) + static_cast<double>(u & 1u)) * kRngTwoM32;
}

// ----- 53-bit group: z, the upper 53 bits of one 64-bit output.
template <RngNext64Fn Next>
double Uniform53NonZero(void* s) {
  uint64_t z = Next(s) >> 11;
  for (int i = 1; z == 0 && i < kRngRedraws; ++i) z = Next(s) >> 11;
  return RngNearest(z) * kRngTwoM53;
}
template <RngNext64Fn Next>
double Uniform53Open(void* s) {
  return RngNearest((Next(s) >> 11) | 1u) * kRngTwoM53;
}
template <RngNext64Fn Next>
double Uniform53OpenClosed(void* s) {
  return RngNearest((Next(s) >> 11) + 1u) * kRngTwoM53;
}
template <RngNext64Fn Next>
double Uniform53ClosedOpen(void* s) {
  return RngNearest(Next(s) >> 11) * kRngTwoM53;
}
template <RngNext64Fn Next>
double Uniform53Closed(void* s) {
  uint64_t z = Next(s) >> 11;
  return RngNearest(z + (z & 1u)) * kRngTwoM53;
}

// ----- 64-bit group: one whole 64-bit output u.
template <RngNext64Fn Next>
double Uniform64NonZero(void* s) {
  double r = 0.0;
  for (int i = 0; i < kRngRedraws; ++i) {
    uint64_t u = Next(s);
    r = RngNearest(u) * kRngTwoM64;
    if (u != 0 && r != 1.0) break;
  }
  return r;
}
template <RngNext64Fn Next>
double Uniform64Open(void* s) {
  uint64_t v = Next(s) | 1u;
  if (v >= kRngRoundsToOne) v <<= 54;
  return RngNearest(v) * kRngTwoM64;
}
template <RngNext64Fn Next>
double Uniform64OpenClosed(void* s) {
  return (RngNearest(Next(s)) + 1.0) * kRngTwoM64;
}
template <RngNext64Fn Next>
double Uniform64ClosedOpen(void* s) {
  uint64_t v = Next(s);
  if (v >= kRngRoundsToOne) v <<= 54;
  return RngNearest(v) * kRngTwoM64;
}
template <RngNext64Fn Next>
double Uniform64Closed(void* s) {
  return RngNearest(Next(s)) * kRngTwoM64;
}

// Full precision: the significand is random in every bit at any magnitude.
template <RngNext64Fn Next>
double UniformFull(void* s) {
  int32_t e = -64;
  uint64_t u = Next(s);
  while (u == 0) {
    e -= 64;
    if (e < -1074) return 0.0;
    u = Next(s);
  }
  int c = __builtin_clzll(u);
  if (c > 0) {
    e -= c;
    uint64_t w = Next(s);
    u = (u << c) | (w >> (64 - c));
  }
  u |= 1u;
  return RngScale(RngNearest(u), e);
}

// Fills slots 20 to 24 with the 32-bit group over Next.
template <RngNext32Fn Next>
void RngFillUniform32(RngMethodDescriptor* d) {
  d->ops.uniform32NonZero = &Uniform32NonZero<Next>;
  d->ops.uniform32Open = &Uniform32Open<Next>;
  d->ops.uniform32OpenClosed = &Uniform32OpenClosed<Next>;
  d->ops.uniform32ClosedOpen = &Uniform32ClosedOpen<Next>;
  d->ops.uniform32Closed = &Uniform32Closed<Next>;
}
// Fills slots 25 to 35 with the 53-bit and 64-bit groups and UniformFull.
template <RngNext64Fn Next>
void RngFillUniform64(RngMethodDescriptor* d) {
  d->ops.uniform53NonZero = &Uniform53NonZero<Next>;
  d->ops.uniform53Open = &Uniform53Open<Next>;
  d->ops.uniform53OpenClosed = &Uniform53OpenClosed<Next>;
  d->ops.uniform53ClosedOpen = &Uniform53ClosedOpen<Next>;
  d->ops.uniform53Closed = &Uniform53Closed<Next>;
  d->ops.uniform64NonZero = &Uniform64NonZero<Next>;
  d->ops.uniform64Open = &Uniform64Open<Next>;
  d->ops.uniform64OpenClosed = &Uniform64OpenClosed<Next>;
  d->ops.uniform64ClosedOpen = &Uniform64ClosedOpen<Next>;
  d->ops.uniform64Closed = &Uniform64Closed<Next>;
  d->ops.uniformFull = &UniformFull<Next>;
}

}  // namespace zor
