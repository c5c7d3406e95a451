#pragma once
// The Threefry methods FRY2X64, FRY2X32 and FRY4X64: Threefry-NxW-20
// block functions applied to a counter under a key, and their state.
#include <cstddef>
#include <cstdint>
#include <utility>

namespace zor::rng {

// State: counter (word 0 least significant), key, the outputs of one block
// and the index of the next output in that block.
template <typename W, int N>
struct ThreefryState {
  W counter[N];
  W key[N];
  W buffer[N];
  W index;  // 0: the next draw first computes the block of the counter
};
using Fry2x64State = ThreefryState<uint64_t, 2>;
using Fry2x32State = ThreefryState<uint32_t, 2>;
using Fry4x64State = ThreefryState<uint64_t, 4>;
static_assert(sizeof(Fry2x64State) == 56);
static_assert(sizeof(Fry2x32State) == 28);
static_assert(sizeof(Fry4x64State) == 104);

namespace threefry_detail {

template <typename W>
constexpr W Rotl(W x, unsigned r) {
  return static_cast<W>((x << r) | (x >> (sizeof(W) * 8 - r)));
}

template <typename W>
struct Parity;
template <>
struct Parity<uint64_t> {
  static constexpr uint64_t value = 0x1BD11BDAA9FC1A22ull;
};
template <>
struct Parity<uint32_t> {
  static constexpr uint32_t value = 0x1BD11BDAu;
};

// Rotation constants, one per round, repeating every eight rounds.
template <typename W>
struct Rotations2;
template <>
struct Rotations2<uint64_t> {
  static constexpr unsigned r[8] = {16, 42, 12, 31, 16, 32, 24, 21};
};
template <>
struct Rotations2<uint32_t> {
  static constexpr unsigned r[8] = {13, 15, 26, 6, 17, 29, 16, 24};
};
// Threefry-4x64: one constant per pair and round.
inline constexpr unsigned kRotations4x64[8][2] = {{14, 16}, {52, 57}, {23, 40}, {5, 37},
                                                  {25, 33}, {46, 12}, {58, 22}, {32, 32}};

// The round helpers and the block functions are forced inline so that the
// block words stay in registers across all twenty rounds.
#define ZOR_THREEFRY_INLINE __attribute__((always_inline)) inline

template <typename W, size_t R>
ZOR_THREEFRY_INLINE void Round2(W& x0, W& x1, const W* ks) {
  x0 += x1;
  x1 = Rotl(x1, Rotations2<W>::r[R % 8]);
  x1 ^= x0;
  if constexpr (R % 4 == 3) {
    constexpr size_t s = (R + 1) / 4;
    x0 += ks[s % 3];
    x1 += ks[(s + 1) % 3];
    x1 += static_cast<W>(s);
  }
}

template <size_t R>
ZOR_THREEFRY_INLINE void Round4(uint64_t& x0, uint64_t& x1, uint64_t& x2, uint64_t& x3, const uint64_t* ks) {
  constexpr unsigned ra = kRotations4x64[R % 8][0];
  constexpr unsigned rb = kRotations4x64[R % 8][1];
  if constexpr (R % 2 == 0) {
    x0 += x1;
    x1 = Rotl(x1, ra);
    x1 ^= x0;
    x2 += x3;
    x3 = Rotl(x3, rb);
    x3 ^= x2;
  } else {
    x0 += x3;
    x3 = Rotl(x3, ra);
    x3 ^= x0;
    x2 += x1;
    x1 = Rotl(x1, rb);
    x1 ^= x2;
  }
  if constexpr (R % 4 == 3) {
    constexpr size_t s = (R + 1) / 4;
    x0 += ks[s % 5];
    x1 += ks[(s + 1) % 5];
    x2 += ks[(s + 2) % 5];
    x3 += ks[(s + 3) % 5];
    x3 += s;
  }
}

}  // namespace threefry_detail

// Threefry-2xW-20 of one counter block under a key.
template <typename W>
ZOR_THREEFRY_INLINE void ThreefryBlock2(const W* counter, const W* key, W* out) {
  using namespace threefry_detail;
  const W ks[3] = {key[0], key[1], static_cast<W>(Parity<W>::value ^ key[0] ^ key[1])};
  W x0 = counter[0] + ks[0];
  W x1 = counter[1] + ks[1];
  [&]<size_t... R>(std::index_sequence<R...>) __attribute__((always_inline)) {
    (Round2<W, R>(x0, x1, ks), ...);
  }(std::make_index_sequence<20>{});
  out[0] = x0;
  out[1] = x1;
}

// Threefry-4x64-20 of one counter block under a key.
ZOR_THREEFRY_INLINE void ThreefryBlock4x64(const uint64_t* counter, const uint64_t* key, uint64_t* out) {
  using namespace threefry_detail;
  const uint64_t ks[5] = {key[0], key[1], key[2], key[3],
                          Parity<uint64_t>::value ^ key[0] ^ key[1] ^ key[2] ^ key[3]};
  uint64_t x0 = counter[0] + ks[0], x1 = counter[1] + ks[1], x2 = counter[2] + ks[2], x3 = counter[3] + ks[3];
  [&]<size_t... R>(std::index_sequence<R...>) __attribute__((always_inline)) {
    (Round4<R>(x0, x1, x2, x3, ks), ...);
  }(std::make_index_sequence<20>{});
  out[0] = x0;
  out[1] = x1;
  out[2] = x2;
  out[3] = x3;
}

template <typename W, int N>
ZOR_THREEFRY_INLINE void ThreefryBlock(const W* counter, const W* key, W* out) {
  if constexpr (N == 2) {
    ThreefryBlock2<W>(counter, key, out);
  } else {
    static_assert(N == 4 && sizeof(W) == 8);
    ThreefryBlock4x64(counter, key, out);
  }
}

// One output: computes the block of the counter when the index is 0, and
// steps the counter (with carry) after the last word of a block.
template <typename W, int N>
ZOR_THREEFRY_INLINE W ThreefryNext(ThreefryState<W, N>* st) {
  W index = st->index;
  if (index >= N) index = 0;  // a damaged index restarts the block
  if (index == 0) ThreefryBlock<W, N>(st->counter, st->key, st->buffer);
  const W out = st->buffer[index];
  if (index == N - 1) {
    st->index = 0;
    for (int i = 0; i < N; ++i) {
      if (++st->counter[i] != 0) break;
    }
  } else {
    st->index = index + 1;
  }
  return out;
}

}  // namespace zor::rng

#undef ZOR_THREEFRY_INLINE
