#pragma once
// What the benchmarks share: the clock their timings read, the median that
// keeps a timing the shared machine interrupted from counting, and the main
// that fails the program when a run could not do its work.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace zor::bench {

using Clock = std::chrono::steady_clock;

// Seconds and nanoseconds since t0.
inline double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }
inline double Nanoseconds(Clock::time_point t0) {
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// The median of the timings; 0 for none.
inline double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// Set by a run that could not do its work: the program then fails, so that
// a brief run (as CI makes) still catches a broken path.
inline bool g_failed = false;

// The benchmarks' main: runs those the arguments name; 1 for an argument
// it does not know or when a run failed.
inline int RunBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return g_failed ? 1 : 0;
}

}  // namespace zor::bench
