#include "platform/host/counter_clock.h"

#include <chrono>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zor::standin {

bool CounterClock::CounterInvariant() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
  if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
  return (d & (1u << 8)) != 0;
#else
  return false;
#endif
}

double CounterClock::SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A steady reading and the counter at its moment: the middle of the
// counter's reads just before and after it. Of a few tries the narrowest
// is taken, so that a thread interrupted between the reads does not skew
// the rate.
CounterClock::Scale CounterClock::Reading() {
  Scale best{};
  uint64_t narrowest = ~uint64_t{0};
  for (int attempt = 0; attempt < 3; ++attempt) {
    const uint64_t before = Counter();
    const double seconds = SteadySeconds();
    const uint64_t after = Counter();
    if (after >= before && after - before < narrowest) {
      narrowest = after - before;
      best = Scale{before + (after - before) / 2, seconds, 0};
    }
  }
  return best;
}

double CounterClock::Calibrate() {
  if (steadyOnly_.load(std::memory_order_relaxed)) return SteadySeconds();
  // Another thread calibrating answers the steady clock meanwhile.
  std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return SteadySeconds();
  if (!started_) {
    started_ = true;
    if (source_ == Source::kSteadyClock || !CounterInvariant()) {
      steadyOnly_.store(true, std::memory_order_relaxed);
      return SteadySeconds();
    }
    start_ = Reading();
    return start_.seconds;
  }
  const Scale now = Reading();
  if (now.seconds - start_.seconds < calibrationSeconds_ || now.counter <= start_.counter) return now.seconds;
  // A later read of the counter is past the middle of this one's, so the
  // clock goes on from this reading.
  const double perTick = (now.seconds - start_.seconds) / static_cast<double>(now.counter - start_.counter);
  fixed_ = Scale{now.counter, now.seconds, perTick};
  scale_.store(&fixed_, std::memory_order_release);
  return now.seconds;
}

namespace {
constinit CounterClock g_hostClock;
}  // namespace

double HostClockSeconds() { return g_hostClock.Seconds(); }

}  // namespace zor::standin
