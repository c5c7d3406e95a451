/*
 * Registers the four xorshift methods: each descriptor gets its state size, dumps that cover the
 * whole state, a byte setter for the generator words, seeding, and draws from the header's step
 * functions.
 */
#include "random/xorshift.h"

#include "random/method_common.h"

namespace zor {
namespace rng {
namespace {

// XOR128, XOR1024 and XOR4096: word 0 takes the seed, every further word k
// the finalised seed + k; the index restarts at 0.
template <typename S, int Words>
void FillWords(void* state, uint64_t v) {
  S* st = static_cast<S*>(state);
  st->s[0] = v;
  // For example, v = 5 gives s[0] = 5, s[1] = RngFmix64(6) and s[2] = RngFmix64(7).
  for (int k = 1; k < Words; ++k) st->s[k] = RngFmix64(v + static_cast<uint64_t>(k));
  // Xor128State has no index, so this check keeps the member out of that instantiation. An index
  // of 0 makes the first draw read s[0] and replace s[1].
  if constexpr (Words > 2) st->index = 0;
}

uint64_t Xor64StateSize() { return RngStateSizeReport("XOR64", 8); }
uint64_t Xor128StateSize() { return RngStateSizeReport("XOR128", 16); }
uint64_t Xor1024StateSize() { return RngStateSizeReport("XOR1024", 136); }
uint64_t Xor4096StateSize() { return RngStateSizeReport("XOR4096", 520); }

}  // namespace
}  // namespace rng

void RngInitXor64(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"XOR64", "64-bit XORSHIFT64*", 0x1017, 8, 64, kMax64, 0});
  d->ops.stateSize = &Xor64StateSize;
  d->ops.dumpState32 = &RngDumpState32<2>;
  d->ops.dumpState64 = &RngDumpState64<1>;
  d->ops.setStateBytes = &RngSetStateBytesOf<8>;
  FillSeeding<uint64_t, &SetWord0<uint64_t>>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Xor64State, &Xor64Next64>>(d);
}

void RngInitXor128(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"XOR128", "64-bit XORSHIFT128+", 0x1017, 16, 64, kMax64, 0});
  d->ops.stateSize = &Xor128StateSize;
  d->ops.dumpState32 = &RngDumpState32<4>;
  d->ops.dumpState64 = &RngDumpState64<2>;
  d->ops.setStateBytes = &RngSetStateBytesOf<16>;
  FillSeeding<uint64_t, &FillWords<Xor128State, 2>>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Xor128State, &Xor128Next64>>(d);
}

void RngInitXor1024(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"XOR1024", "64-bit XORSHIFT1024*", 0x1017, 128, 64, kMax64, 0});
  d->ops.stateSize = &Xor1024StateSize;
  d->ops.dumpState32 = &RngDumpState32<34>;
  d->ops.dumpState64 = &RngDumpState64<17>;
  // 128 covers the sixteen words of s alone. It leaves out the index word, which the 136-byte size
  // and the 17-word dump include.
  d->ops.setStateBytes = &RngSetStateBytesOf<128>;
  FillSeeding<uint64_t, &FillWords<Xor1024State, 16>>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Xor1024State, &Xor1024Next64>>(d);
}

void RngInitXor4096(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"XOR4096", "64-bit XORSHIFT4096*", 0x1017, 512, 64, kMax64, 0});
  d->ops.stateSize = &Xor4096StateSize;
  d->ops.dumpState32 = &RngDumpState32<130>;
  d->ops.dumpState64 = &RngDumpState64<65>;
  d->ops.setStateBytes = &RngSetStateBytesOf<512>;
  FillSeeding<uint64_t, &FillWords<Xor4096State, 64>>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Xor4096State, &Xor4096Next64>>(d);
}

}  // namespace zor
