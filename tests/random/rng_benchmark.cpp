// Speed of the stream's uniform operation (the method's override or its
// default uniform) for the Mersenne Twister methods, in ns per value. The
// raw draws of every method, side by side with their references, are in
// method_benchmark.cpp.
#include <benchmark/benchmark.h>

#include "random/rng_stream.h"
#include "tests/random/bench_stream.h"

namespace {

using Stream = zor::testing::BenchStream;

void Uniform(benchmark::State& state, const char* method) {
  Stream st(method);
  auto uniform = st.s->uniform;
  void* p = st.s->state;
  for (auto _ : state) benchmark::DoNotOptimize(uniform(p));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Uniform, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(Uniform, MT64, "MT64");

}  // namespace

BENCHMARK_MAIN();
