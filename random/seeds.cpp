// Default seeds (forced by a setting, from RDRAND, or from the host's
// clock) and the conversion of a seed given as a double.
#include <cmath>
#include <cstring>

#include "random/rng_host.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

constexpr char16_t kSeedSetting[] = u"kqbug.RNGSEED";
constexpr int kClockReads = 10000000;
constexpr uint64_t kTwo53 = 9007199254740992ull;

// Reads the clock until its value changes (at most kClockReads times);
// returns the first and the last reading.
void ClockPair(double* first, double* last) {
  double t0 = ElapsedTime();
  double t = t0;
  for (int i = 0; i < kClockReads; ++i) {
    t = ElapsedTime();
    if (t != t0) break;
  }
  *first = t0;
  *last = t;
}

}  // namespace

uint64_t RngDefaultSeed64() {
  uint64_t forced = RngTruncToU64(kqnrdget(kSeedSetting, 13, 0.0));
  if (forced != 0) return forced;
  uint64_t r = 0;
  if (RdrandAvailable()) r = Rdrand64();
  if (r == 0) {
    double t0, t;
    ClockPair(&t0, &t);
    uint8_t record[200] = {};
    RngSystemValue(record);
    uint64_t v;
    std::memcpy(&v, record + 40, 8);
    uint64_t w = 0;
    KernelObject* k = RngKernel();
    if (k != nullptr && k->kernelSlot11 != nullptr) {
      if (const void* rec = HostKernelSlot11(k)) std::memcpy(&w, static_cast<const uint8_t*>(rec) + 56, 8);
    }
    r = RngTruncToU64(1e9 * t) + v + 2 * w + 1;
    r = RngFmix64(r);
  }
  if (r > 2048) r >>= 11;
  // A seed of 0 means "none" everywhere in the library; never hand it out.
  if (r == 0) r = 1;
  return r;
}

int32_t RngDefaultSeed32() {
  int32_t forced = static_cast<int32_t>(static_cast<uint32_t>(RngTruncToI64(kqnrdget(kSeedSetting, 13, 0.0))));
  if (forced != 0) return forced;
  uint32_t a = 0;
  if (RdrandAvailable()) a = Rdrand32();
  if (a == 0) {
    double t0, t;
    ClockPair(&t0, &t);
    double d = t - t0;
    double x = d != 0.0 ? (RngBitsDouble(0x3FF0000000000004ull) * t) / d : t;
    x = std::fmod(x, 4294967296.0);
    a = static_cast<uint32_t>(RngTruncToI64(x));
    if (a == 0) a = 1;
  }
  a &= 0x7FFFFFFFu;
  // 0 would mean "no seed" (and an all-zero 1998 fill); 0x7FFFFFFF is
  // excluded as well.
  if (a == 0x7FFFFFFFu || a == 0) a = 1;
  return static_cast<int32_t>(a);
}

double RngSeedFromDouble(double x, uint64_t limit) {
  if (RngIsMissing(x) || x <= 0) return 0.0;
  if (x < 18446744073709551616.0 && x == std::floor(x) && static_cast<uint64_t>(x) <= limit) return x;
  // The mantissa is used with at most 53 bits of the limit.
  const uint64_t cap = limit > kTwo53 ? kTwo53 : limit;
  using ull = unsigned long long;
  // A NaN or positive infinity has no mantissa to map: it is reported like
  // a mapping out of range and gives 0, so that every caller takes its
  // default seed.
  if (!std::isfinite(x)) {
    RngMessage(kRngLevelError, kRngMsgSeedOutOfRange, x, static_cast<ull>(cap), 0.0);
    return 0.0;
  }
  int exponent = 0;
  double m = std::frexp(x, &exponent);
  double L = static_cast<double>(cap);
  double y = std::floor((m - 0.5) * 2.0 * (L - 2.0) + 1.0);
  if (y < 1.0 || y > L) RngMessage(kRngLevelError, kRngMsgSeedOutOfRange, x, static_cast<ull>(cap), y);
  return y;
}

}  // namespace zor
