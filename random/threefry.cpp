#include "random/threefry.h"

#include "random/method_common.h"

namespace zor {
namespace rng {
namespace {

// The MurmurHash3 finaliser of the word width.
template <typename W>
W Fmix(W v) {
  if constexpr (sizeof(W) == 8) {
    return RngFmix64(v);
  } else {
    return RngFmix32(v);
  }
}

template <typename W, int N>
using State = ThreefryState<W, N>;

// The method's own width is that of its words.
template <typename W>
constexpr int32_t ResultFor32() {
  return sizeof(W) == 4 ? 2 : 1;
}
template <typename W>
constexpr int32_t ResultFor64() {
  return sizeof(W) == 8 ? 2 : 1;
}

// Key word 0 is the seed, the others its finalised successors; the stream
// restarts at block 1 with an empty buffer.
template <typename W, int N>
void Reseed(void* state, W s) {
  auto* st = static_cast<State<W, N>*>(state);
  st->key[0] = s;
  for (int i = 1; i < N; ++i) st->key[i] = Fmix<W>(static_cast<W>(s + static_cast<W>(i)));
  for (int i = 0; i < N; ++i) {
    st->counter[i] = 0;
    st->buffer[i] = 0;
  }
  st->counter[0] = 1;
  st->index = 0;
}

// A nonzero key is mixed into key word 1.
template <typename W, int N>
void MixKey(void* state, W k) {
  if (k != 0) static_cast<State<W, N>*>(state)->key[1] ^= Fmix<W>(k);
}
template <typename W, int N>
int32_t Key32(void* state, uint32_t k) {
  if (k == 0) return 0;
  MixKey<W, N>(state, static_cast<W>(k));
  return ResultFor32<W>();
}
template <typename W, int N>
int32_t Key64(void* state, uint64_t k) {
  if (k == 0) return 0;
  MixKey<W, N>(state, static_cast<W>(k));  // FRY2X32 keeps the low half
  return ResultFor64<W>();
}
template <typename W, int N>
int32_t KeyDouble(void* state, double x) {
  if (KeyDoubleIgnored(x)) return 0;
  if constexpr (sizeof(W) == 8) {
    MixKey<W, N>(state, KeyFromDouble64(x));
  } else {
    MixKey<W, N>(state, KeyFromDouble32(x));
  }
  return 1;
}

// A nonzero substream replaces counter word 1 (2-word methods) or is mixed
// into key word 2 (FRY4X64).
template <typename W, int N>
void SelectSubstream(void* state, W v) {
  if (v == 0) return;
  auto* st = static_cast<State<W, N>*>(state);
  if constexpr (N == 2) {
    st->counter[1] = Fmix<W>(v);
  } else {
    st->key[2] ^= Fmix<W>(v);
  }
}
template <typename W, int N>
int32_t Substream32(void* state, uint32_t v) {
  SelectSubstream<W, N>(state, static_cast<W>(v));
  return ResultFor32<W>();
}
template <typename W, int N>
int32_t Substream64(void* state, uint64_t v) {
  SelectSubstream<W, N>(state, static_cast<W>(v));
  return ResultFor64<W>();
}

// Moves to output p: block p / N of the counters that share the other
// words, word p mod N of it.
template <typename W, int N, typename P>
void Position(void* state, P p) {
  auto* st = static_cast<State<W, N>*>(state);
  st->counter[0] = static_cast<W>(p / N);
  st->index = static_cast<W>(p % N);
  if (st->index != 0) ThreefryBlock<W, N>(st->counter, st->key, st->buffer);
}

template <typename W, int N>
W Next(void* state) {
  return ThreefryNext(static_cast<State<W, N>*>(state));
}

uint64_t Fry2x64StateSize() { return RngStateSizeReport("FRY2X64", 56); }
uint64_t Fry2x32StateSize() { return RngStateSizeReport("FRY2X32", 28); }
uint64_t Fry4x64StateSize() { return RngStateSizeReport("FRY4X64", 104); }

template <typename W, int N>
void FillThreefry(RngMethodDescriptor* d) {
  FillSeeding<W, &Reseed<W, N>>(d);
  d->ops.key32 = &Key32<W, N>;
  d->ops.key64 = &Key64<W, N>;
  d->ops.keyDouble = &KeyDouble<W, N>;
  d->ops.substream32 = &Substream32<W, N>;
  d->ops.substream64 = &Substream64<W, N>;
  if constexpr (sizeof(W) == 8) {
    d->ops.position64 = &Position<W, N, uint64_t>;
    FillDraws64<&Next<W, N>>(d);
  } else {
    d->ops.position32 = &Position<W, N, uint32_t>;
    FillDraws32<&Next<W, N>>(d);
  }
}

}  // namespace
}  // namespace rng

void RngInitFry2x64(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"FRY2X64", "64-bit Random123 2x64-bit Threefry", 0x1557, 16, 64, kMax64,
                      kMax64});
  d->ops.stateSize = &Fry2x64StateSize;
  d->ops.dumpState32 = &RngDumpState32<14>;
  d->ops.dumpState64 = &RngDumpState64<7>;
  d->ops.setStateBytes = &RngSetStateBytesOf<16>;
  FillThreefry<uint64_t, 2>(d);
}

void RngInitFry2x32(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"FRY2X32", "32-bit Random123 2x32-bit Threefry", 0xAAF, 8, 32, kMax32,
                      kMax32});
  d->ops.stateSize = &Fry2x32StateSize;
  d->ops.dumpState32 = &RngDumpState32<7>;
  d->ops.dumpState64 = &RngDumpState64<3>;
  d->ops.setStateBytes = &RngSetStateBytesOf<8>;
  FillThreefry<uint32_t, 2>(d);
}

void RngInitFry4x64(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"FRY4X64", "64-bit Random123 4x64-bit Threefry", 0x1557, 32, 64, kMax64,
                      kMax64});
  d->ops.stateSize = &Fry4x64StateSize;
  d->ops.dumpState32 = &RngDumpState32<26>;
  d->ops.dumpState64 = &RngDumpState64<13>;
  d->ops.setStateBytes = &RngSetStateBytesOf<32>;
  FillThreefry<uint64_t, 4>(d);
}

}  // namespace zor
