#pragma once
// The xorshift methods XOR64 (xorshift64*), XOR128 (xorshift128+ keeping the
// returned sum as its second word), XOR1024 (xorshift1024*) and XOR4096
// (xorshift4096*): state layouts and the generator steps.
#include <cstddef>
#include <cstdint>

namespace zor::rng {

struct Xor64State {
  uint64_t s;
};
struct Xor128State {
  uint64_t s[2];
};
struct Xor1024State {
  uint64_t s[16];
  int32_t index;  // 0 to 15; the high half of its word is not part of it
  uint32_t unused;
};
struct Xor4096State {
  uint64_t s[64];
  int32_t index;  // 0 to 63
  uint32_t unused;
};
static_assert(sizeof(Xor64State) == 8);
static_assert(sizeof(Xor128State) == 16);
static_assert(sizeof(Xor1024State) == 136 && offsetof(Xor1024State, index) == 128);
static_assert(sizeof(Xor4096State) == 520 && offsetof(Xor4096State, index) == 512);

inline uint64_t Xor64Next64(Xor64State* st) {
  uint64_t x = st->s;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  st->s = x;
  return x * 0x2545F4914F6CDD1Dull;
}

// The sum r, not the published t, becomes the second word.
inline uint64_t Xor128Next64(Xor128State* st) {
  uint64_t a = st->s[0];
  const uint64_t b = st->s[1];
  a ^= a << 23;
  const uint64_t t = a ^ b ^ (a >> 17) ^ (b >> 26);
  const uint64_t r = t + b;
  st->s[0] = b;
  st->s[1] = r;
  return r;
}

inline uint64_t Xor1024Next64(Xor1024State* st) {
  uint32_t p = static_cast<uint32_t>(st->index) & 15u;
  const uint64_t s0 = st->s[p];
  p = (p + 1) & 15u;
  uint64_t s1 = st->s[p];
  s1 ^= s1 << 31;
  st->s[p] = s1 ^ s0 ^ (s1 >> 11) ^ (s0 >> 30);
  st->index = static_cast<int32_t>(p);
  return st->s[p] * 0x106689D45497FDB5ull;
}

inline uint64_t Xor4096Next64(Xor4096State* st) {
  uint32_t p = static_cast<uint32_t>(st->index) & 63u;
  const uint64_t s0 = st->s[p];
  p = (p + 1) & 63u;
  uint64_t s1 = st->s[p];
  s1 ^= s1 << 25;
  st->s[p] = s1 ^ s0 ^ (s1 >> 3) ^ (s0 >> 49);
  st->index = static_cast<int32_t>(p);
  return st->s[p] * 0x74321163EEC4A005ull;
}

}  // namespace zor::rng
