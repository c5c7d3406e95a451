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

struct SourceCase {
  const char* name;
  CounterClock::Source source;
  bool calibrates;  // on a processor with an invariant counter
};

class CounterClockTest : public ::testing::TestWithParam<SourceCase> {};

TEST_P(CounterClockTest, FollowsTheSteadyClockAndAdvancesOnEveryRead) {
  const SourceCase& c = GetParam();
  CounterClock clock(kCalibration, c.source);
  const bool calibrates = c.calibrates && CounterClock::CounterInvariant();
  double previous = clock.Seconds();
  const double start = CounterClock::SteadySeconds();
  int countedReads = 0;
  // Through the calibration and well past it.
  while (CounterClock::SteadySeconds() - start < 10 * kCalibration) {
    const double before = CounterClock::SteadySeconds();
    const double now = clock.Seconds();
    const double after = CounterClock::SteadySeconds();
    ASSERT_GT(now, previous) << "read " << countedReads;
    // Within a few microseconds of the steady clock read around it.
    ASSERT_GE(now, before - 1e-4) << "read " << countedReads;
    ASSERT_LE(now, after + 1e-4) << "read " << countedReads;
    previous = now;
    if (clock.Calibrated()) ++countedReads;
  }
  EXPECT_EQ(clock.Calibrated(), calibrates);
  if (calibrates) {
    EXPECT_GT(countedReads, 100);
  }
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
  const double start = CounterClock::SteadySeconds();
  while (!clock.Calibrated() && CounterClock::SteadySeconds() - start < 10 * kCalibration) clock.Seconds();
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
