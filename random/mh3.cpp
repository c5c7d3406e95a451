#include "random/mh3.h"

#include "random/method_common.h"

namespace zor {
namespace rng {

int32_t SeedWord64From32(void* state, uint32_t v) {
  *static_cast<uint64_t*>(state) = Seed64Value(v);
  return 1;
}
int32_t SeedWord64From64(void* state, uint64_t v) {
  *static_cast<uint64_t*>(state) = Seed64Value(v);
  return 2;
}
int32_t SeedWord64FromDouble(void* state, double x) {
  *static_cast<uint64_t*>(state) = SeedDoubleValue64(x);
  return 1;
}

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
  d->ops.seed32 = &SeedWord64From32;
  d->ops.seed64 = &SeedWord64From64;
  d->ops.seedDouble = &SeedWord64FromDouble;
  FillNoKeyNoSubstream(d);
  FillDraws64<&Draw64<Mh3State, &Mh3Next64>>(d);
}

}  // namespace zor
