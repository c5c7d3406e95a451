// The stand-in host's clock: on the steady clock's scale before and after
// its counter is calibrated, advancing from read to read, and never behind
// a reading another thread took before.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/host/counter_clock.h"

namespace zor::testing {
namespace {

using standin::CounterClock;

// A short calibration, so that a test sees both the steady readings and the
// counter's.
constexpr double kCalibration = 0.002;

// One read of the clock and the steady clock read just before and after it.
struct Read {
  double before, now, after;
};
Read ReadBetween(CounterClock& clock) {
  Read r;
  r.before = CounterClock::SteadySeconds();
  r.now = clock.Seconds();
  r.after = CounterClock::SteadySeconds();
  return r;
}

// Reads the clock until a read starts a whole calibration period after the
// first one ended: that read has calibrated the counter wherever it can be.
// Bounded by readings, not by time: on a busy machine it takes fewer reads.
void ReadPastCalibration(CounterClock& clock) {
  clock.Seconds();
  const double firstEnded = CounterClock::SteadySeconds();
  while (ReadBetween(clock).before - firstEnded < kCalibration) {
  }
}

struct SourceCase {
  const char* name;
  CounterClock::Source source;
  bool calibrates;  // on a processor with an invariant counter
};

class CounterClockTest : public ::testing::TestWithParam<SourceCase> {};

// Every read advances and lies between the steady readings around it (to a
// tenth of a millisecond), before the calibration, at it and after it; the
// counter is in use from the first read a calibration period after the
// first. After it the clock is read at least kCountedReads times and until
// the steady clock has gone on ten calibration periods, so that a counter
// at a wrong rate falls behind (or runs ahead of) the steady clock by more
// than the tolerance, however slowly the reads come.
TEST_P(CounterClockTest, FollowsTheSteadyClockAndAdvancesOnEveryRead) {
  constexpr int kCountedReads = 1000;
  const SourceCase& c = GetParam();
  CounterClock clock(kCalibration, c.source);
  const bool calibrates = c.calibrates && CounterClock::CounterInvariant();
  double previous = clock.Seconds();
  const double firstEnded = CounterClock::SteadySeconds();
  int reads = 0;
  auto check = [&](const Read& r) {
    ++reads;
    ASSERT_GT(r.now, previous) << "read " << reads;
    ASSERT_GE(r.now, r.before - 1e-4) << "read " << reads;
    ASSERT_LE(r.now, r.after + 1e-4) << "read " << reads;
    previous = r.now;
  };
  // Up to and including the read that calibrates.
  for (Read r = ReadBetween(clock);; r = ReadBetween(clock)) {
    ASSERT_NO_FATAL_FAILURE(check(r));
    if (r.before - firstEnded >= kCalibration) break;
  }
  ASSERT_EQ(clock.Calibrated(), calibrates) << "after " << reads << " reads";
  const double calibrated = CounterClock::SteadySeconds();
  int countedReads = 0;
  for (Read r = ReadBetween(clock);; r = ReadBetween(clock)) {
    ASSERT_NO_FATAL_FAILURE(check(r));
    if (++countedReads >= kCountedReads && r.before - calibrated >= 10 * kCalibration) break;
  }
  EXPECT_EQ(clock.Calibrated(), calibrates);
}

INSTANTIATE_TEST_SUITE_P(Sources, CounterClockTest,
                         ::testing::Values(SourceCase{"counter", CounterClock::Source::kCounterWhereInvariant, true},
                                           SourceCase{"steady", CounterClock::Source::kSteadyClock, false}),
                         [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// Two threads take turns reading the calibrated clock, each handing its
// reading to the other: a reading is never behind the one handed over
// before it was taken (to a tenth of the millisecond the call statistics
// count in).
TEST(CounterClockThreads, AReadingIsNeverBehindOneAnotherThreadTookBefore) {
  CounterClock clock(kCalibration);
  ReadPastCalibration(clock);
  ASSERT_EQ(clock.Calibrated(), CounterClock::CounterInvariant());
  constexpr int kRounds = 2000;
  std::atomic<int> turn{0};
  std::atomic<double> handed{clock.Seconds()};
  std::atomic<int> behind{0};
  auto player = [&](int me) {
    for (int round = me; round < kRounds; round += 2) {
      while (turn.load(std::memory_order_acquire) != round) {
      }
      const double seen = handed.load(std::memory_order_relaxed);
      const double now = clock.Seconds();
      if (now < seen - 1e-4) behind.fetch_add(1);
      handed.store(now, std::memory_order_relaxed);
      turn.store(round + 1, std::memory_order_release);
    }
  };
  std::thread other(player, 1);
  player(0);
  other.join();
  EXPECT_EQ(behind.load(), 0);
}

}  // namespace
}  // namespace zor::testing
