/*
 * Builds the PCG64I and PCG32I descriptors around the steps in pcg.h. Seeding sets increment 1 and
 * state seed + 1 without taking a step, so the first draw steps from there. A nonzero key then
 * picks a stream through Pcg64SelectKey or Pcg32SelectKey, and substreams are ignored. A zero key
 * returns 0 and leaves the state as it was.
 */
#include "random/pcg.h"

#include "random/method_common.h"

namespace zor {
namespace rng {
namespace {

Pcg64State* P64(void* state) { return static_cast<Pcg64State*>(state); }
Pcg32State* P32(void* state) { return static_cast<Pcg32State*>(state); }

// Seeding takes no step: increment 1, state s + 1.
void Reseed64(void* state, uint64_t s) {
  P64(state)->increment = 1;
  // Wraps: the largest seed gives state 0.
  P64(state)->state = s + 1;
}
void Reseed32(void* state, uint32_t s) {
  P32(state)->increment = 1;
  P32(state)->state = s + 1;
}

// ----- PCG64I.
int32_t Pcg64Key32(void* state, uint32_t k) {
  if (k == 0) return 0;
  Pcg64SelectKey(P64(state), k);
  return 1;
}
int32_t Pcg64Key64(void* state, uint64_t k) {
  if (k == 0) return 0;
  Pcg64SelectKey(P64(state), k);
  // Returns 2 when the key's width matches the generator's, 1 otherwise.
  return 2;
}
int32_t Pcg64KeyDouble(void* state, double x) {
  if (KeyDoubleIgnored(x)) return 0;
  const uint64_t k = KeyFromDouble64(x);
  if (k != 0) Pcg64SelectKey(P64(state), k);
  return 1;
}

// ----- PCG32I.
int32_t Pcg32Key32(void* state, uint32_t k) {
  if (k == 0) return 0;
  Pcg32SelectKey(P32(state), k);
  return 2;
}
int32_t Pcg32Key64(void* state, uint64_t k) {
  if (k == 0) return 0;
  // Only the low 32 bits are used, so a key such as 2^32 reports 1 yet changes nothing.
  if (static_cast<uint32_t>(k) != 0) Pcg32SelectKey(P32(state), static_cast<uint32_t>(k));
  return 1;
}
int32_t Pcg32KeyDouble(void* state, double x) {
  if (KeyDoubleIgnored(x)) return 0;
  const uint32_t k = KeyFromDouble32(x);
  if (k != 0) Pcg32SelectKey(P32(state), k);
  return 1;
}

uint64_t Pcg64StateSize() { return RngStateSizeReport("PCG64I", 16); }
uint64_t Pcg32StateSize() { return RngStateSizeReport("PCG32I", 8); }

}  // namespace
}  // namespace rng

void RngInitPcg64i(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"PCG64I", "64-bit PCG64i", 0x1057, 8, 64, kMax64, kMax64 >> 1});
  d->ops.stateSize = &Pcg64StateSize;
  d->ops.dumpState32 = &RngDumpState32<4>;
  d->ops.dumpState64 = &RngDumpState64<2>;
  // Loads only the first 8 bytes, the state word, so the increment and the chosen stream stay. The
  // dumps show all 16 bytes.
  d->ops.setStateBytes = &RngSetStateBytesOf<8>;
  FillSeeding<uint64_t, &Reseed64>(d);
  d->ops.key32 = &Pcg64Key32;
  d->ops.key64 = &Pcg64Key64;
  d->ops.keyDouble = &Pcg64KeyDouble;
  d->ops.substream32 = &RngIgnore32;
  d->ops.substream64 = &RngIgnore64;
  FillDraws64<&Draw64<Pcg64State, &Pcg64Next64>>(d);
}

void RngInitPcg32i(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"PCG32I", "32-bit PCG32i", 0x82F, 4, 32, kMax32, kMax32 >> 1});
  d->ops.stateSize = &Pcg32StateSize;
  d->ops.dumpState32 = &RngDumpState32<2>;
  d->ops.dumpState64 = &RngDumpState64<1>;
  // Likewise loads only the 4-byte state word, and the increment is kept.
  d->ops.setStateBytes = &RngSetStateBytesOf<4>;
  FillSeeding<uint32_t, &Reseed32>(d);
  d->ops.key32 = &Pcg32Key32;
  d->ops.key64 = &Pcg32Key64;
  d->ops.keyDouble = &Pcg32KeyDouble;
  d->ops.substream32 = &RngIgnore32;
  d->ops.substream64 = &RngIgnore64;
  FillDraws32<&Draw32<Pcg32State, &Pcg32Next32>>(d);
}

}  // namespace zor
