#pragma once
// What the rows that time work on n things against the same work on 1,000
// share: the stand-in host they run on (with the package classes started
// or not), the thread's CPU clock they time with, the turns in which a
// row's own work and its reference's run, and the counters they report.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/standin_host.h"
#include "platform/modules/module_recorder.h"
#include "tests/benchmarks/bench_support.h"

namespace zor::bench {

// The stand-in host as the benchmarks use it: current for the modules,
// recording off; whatever it reports at its end fails the run.
class Host {
 public:
  Host() {
    SetModuleHost(host_.host());
    host_.SetRecording(false);
    standin::ModuleRecorder::Get().Reset();
  }
  ~Host() {
    for (auto& line : host_.Finish()) {
      std::fprintf(stderr, "stand-in host: %s\n", line.c_str());
      g_failed = true;
    }
    SetModuleHost(nullptr);
  }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  standin::StandInHost& get() { return host_; }
  HostAllocator* pool() { return host_.hostAllocator().get(); }

 private:
  standin::StandInHost host_;
};

// The stand-in host with the package classes started on it; the classes
// end before the host reports what is left.
struct HostWithClasses {
  Host host;
  standin::ComponentClasses classes{host.get()};
  // False, with the row skipped, when the classes could not be started.
  bool Ready(benchmark::State& state) {
    if (classes.status() == 0) return true;
    state.SkipWithError("the classes could not be started");
    return false;
  }
};

// The reference of the rows that time work on n things: the same work on
// kHeldReference things, timed in the same iterations, in turns with the
// row's own.
inline constexpr int64_t kHeldReference = 1000;

// The per-thing cost of a row against the reference's: the counters
// us_per_<what>, us_per_<what>_ref and their ratio.
inline void ReportPerThing(benchmark::State& state, const std::vector<double>& own,
                           const std::vector<double>& reference, int64_t count, const std::string& what = "package") {
  const double perThing = Median(own) / static_cast<double>(count);
  const double perReference = Median(reference) / static_cast<double>(kHeldReference);
  state.counters["us_per_" + what] = perThing * 1e6;
  state.counters["us_per_" + what + "_ref"] = perReference * 1e6;
  state.counters["ratio"] = perReference > 0 ? perThing / perReference : 0.0;
}

// Each iteration runs the row's own work and the reference's, taking turns
// at going first; `run` answers seconds, or -1 when the work failed. False
// when it did.
inline bool TimeInTurns(benchmark::State& state, const std::function<double(bool own)>& run,
                        std::vector<double>* own, std::vector<double>* reference) {
  unsigned turn = 0;
  for (auto _ : state) {
    const bool ownFirst = turn++ % 2 == 0;
    const double a = run(ownFirst);
    const double b = run(!ownFirst);
    if (a < 0 || b < 0) return false;
    own->push_back(ownFirst ? a : b);
    reference->push_back(ownFirst ? b : a);
  }
  return true;
}

// The CPU time the calling thread has used, in seconds: rows that time
// their work with it do not count as theirs the time other processes take
// the processor from them on a shared machine (their own page faults and
// cache misses still count).
inline double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace zor::bench
