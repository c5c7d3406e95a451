/*
 * Builds the operation tables of SUBKEY32 and SUBKEY64, whose draw subtracts the key from the
 * counter. Seeding writes the counter through SetWord0, and the key functions write the key, so
 * the output depends on both. Substream selection is ignored. A key function returns 0 for a zero
 * or ignored key and leaves the state alone. Otherwise it returns 2 when the key's width equals
 * the method's and 1 when it does not.
 */
#include "random/subkey.h"

#include "random/method_common.h"

namespace zor {
namespace rng {
namespace {

Subkey32State* S32(void* state) { return static_cast<Subkey32State*>(state); }
Subkey64State* S64(void* state) { return static_cast<Subkey64State*>(state); }

// ----- SUBKEY32: seeding writes the counter (word 0), keys write the key.
int32_t Subkey32Key32(void* state, uint32_t k) {
  if (k == 0) return 0;
  S32(state)->key = k;
  return 2;
}
int32_t Subkey32Key64(void* state, uint64_t k) {
  if (k == 0) return 0;
  S32(state)->key = static_cast<uint32_t>(k);  // the low half, which may be 0
  return 1;
}
int32_t Subkey32KeyDouble(void* state, double x) {
  if (KeyDoubleIgnored(x)) return 0;
  S32(state)->key = KeyFromDouble32(x);
  return 1;
}

// ----- SUBKEY64.
int32_t Subkey64Key32(void* state, uint32_t k) {
  // The 32-bit key is widened without change into the 64-bit key.
  if (k == 0) return 0;
  S64(state)->key = k;
  return 1;
}
int32_t Subkey64Key64(void* state, uint64_t k) {
  if (k == 0) return 0;
  S64(state)->key = k;
  return 2;
}
int32_t Subkey64KeyDouble(void* state, double x) {
  if (KeyDoubleIgnored(x)) return 0;
  S64(state)->key = KeyFromDouble64(x);
  return 1;
}

// The reported sizes, 8 and 16 bytes, are those that subkey.h asserts for the two state structs.
uint64_t Subkey32StateSize() { return RngStateSizeReport("SUBKEY32", 8); }
uint64_t Subkey64StateSize() { return RngStateSizeReport("SUBKEY64", 16); }

}  // namespace
}  // namespace rng

void RngInitSubkey32(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"SUBKEY32", "32-bit Subtract Key", 0x82F, 4, 32, kMax32, kMax32});
  d->ops.stateSize = &Subkey32StateSize;
  d->ops.dumpState32 = &RngDumpState32<2>;
  d->ops.dumpState64 = &RngDumpState64<1>;
  d->ops.setStateBytes = &RngSetStateBytesOf<4>;
  FillSeeding<uint32_t, &SetWord0<uint32_t>>(d);
  d->ops.key32 = &Subkey32Key32;
  d->ops.key64 = &Subkey32Key64;
  d->ops.keyDouble = &Subkey32KeyDouble;
  d->ops.substream32 = &RngIgnore32;
  d->ops.substream64 = &RngIgnore64;
  FillDraws32<&Draw32<Subkey32State, &Subkey32Next32>>(d);
}

void RngInitSubkey64(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"SUBKEY64", "64-bit Subtract Key", 0x1057, 8, 64, kMax64, kMax64});
  d->ops.stateSize = &Subkey64StateSize;
  d->ops.dumpState32 = &RngDumpState32<4>;
  d->ops.dumpState64 = &RngDumpState64<2>;
  d->ops.setStateBytes = &RngSetStateBytesOf<8>;
  FillSeeding<uint64_t, &SetWord0<uint64_t>>(d);
  d->ops.key32 = &Subkey64Key32;
  d->ops.key64 = &Subkey64Key64;
  d->ops.keyDouble = &Subkey64KeyDouble;
  d->ops.substream32 = &RngIgnore32;
  d->ops.substream64 = &RngIgnore64;
  FillDraws64<&Draw64<Subkey64State, &Subkey64Next64>>(d);
}

}  // namespace zor
