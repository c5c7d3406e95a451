/*
 * Registers the MH3 method: a 64-bit generator whose one 8-byte state word takes the seed
 * directly. It takes no key or substream, and its 32-bit draw and uniforms all come from
 * Mh3Next64.
 */
#include "random/mh3.h"

#include "random/method_common.h"

namespace zor {
namespace rng {

namespace {
uint64_t Mh3StateSize() { return RngStateSizeReport("MH3", 8); }
}  // namespace

}  // namespace rng

void RngInitMh3(RngMethodDescriptor* d) {
  using namespace rng;
  BeginMethodInit(d, {"MH3", "64-bit Murmur Hash 3", 0x1017, 8, 64, kMax64, 0});
  d->ops.stateSize = &Mh3StateSize;
  d->ops.dumpState32 = &RngDumpState32<2>;
  d->ops.dumpState64 = &RngDumpState64<1>;
  d->ops.setStateBytes = &RngSetStateBytesOf<8>;
  FillSeeding<uint64_t, &SetWord0<uint64_t>>(d);
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Mh3State, &Mh3Next64>>(d);
}

}  // namespace zor
