#pragma once
// The stand-in host's own clock: seconds on the steady clock's scale, read
// from the processor's time-stamp counter once the counter's rate has been
// measured against the steady clock.
//
// A read of the steady clock goes through the system's clock code (on a
// virtual machine some 30 to 90 ns); a read of the counter costs a third
// of that, and every timed call of a module reads the host's clock twice.
// The counter is used only where the processor says it ticks at one rate
// whatever the core's speed or sleep state (an invariant counter, which
// the cores share); elsewhere the clock is the steady clock itself.
//
// Until the counter is calibrated the clock answers the steady clock. The
// first read starts the calibration; the first read at least the
// calibration period later fixes the rate and the starting point, both
// taken from the steady clock, and every read after that comes from the
// counter. Readings thus stay within a few microseconds of the steady
// clock, never go back on a thread, and change from one read to the next.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace zor::standin {

class CounterClock {
 public:
  enum class Source { kCounterWhereInvariant, kSteadyClock };
  constexpr explicit CounterClock(double calibrationSeconds = 0.02,
                                  Source source = Source::kCounterWhereInvariant)
      : calibrationSeconds_(calibrationSeconds), source_(source) {}
  CounterClock(const CounterClock&) = delete;
  CounterClock& operator=(const CounterClock&) = delete;

  double Seconds() {
    if (const Scale* scale = scale_.load(std::memory_order_acquire))
      return scale->seconds + static_cast<double>(static_cast<int64_t>(Counter() - scale->counter)) * scale->perTick;
    return Calibrate();
  }
  // Whether reads now come from the counter.
  bool Calibrated() const { return scale_.load(std::memory_order_acquire) != nullptr; }

  // Whether this processor has an invariant time-stamp counter.
  static bool CounterInvariant();
  static double SteadySeconds();

 private:
  struct Scale {
    uint64_t counter = 0;  // the counter at the moment `seconds` was read
    double seconds = 0;
    double perTick = 0;
  };
  static uint64_t Counter() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return 0;
#endif
  }
  Scale Reading();
  // The steady clock, while the counter is not (or cannot be) calibrated.
  double Calibrate();

  const double calibrationSeconds_;
  const Source source_;
  std::mutex mutex_;
  bool started_ = false;  // under the mutex
  std::atomic<bool> steadyOnly_{false};
  Scale start_{};
  Scale fixed_{};
  std::atomic<const Scale*> scale_{nullptr};
};

// The clock of every stand-in host of the process.
double HostClockSeconds();

}  // namespace zor::standin
