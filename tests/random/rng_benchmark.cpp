// Drawing speed: the library's streams through their operation slots, side
// by side with libstdc++'s engines called directly and through a function
// pointer. Reports ns per output.
#include <benchmark/benchmark.h>

#include <random>

#include "random/rng_stream.h"
#include "tests/random/bench_stream.h"

namespace {

using Stream = zor::testing::BenchStream;

void Next32(benchmark::State& state, const char* method) {
  Stream st(method);
  auto next = st.s->method->ops.next32;
  void* p = st.s->state;
  for (auto _ : state) benchmark::DoNotOptimize(next(p));
  state.SetItemsProcessed(state.iterations());
}
void Next64(benchmark::State& state, const char* method) {
  Stream st(method);
  auto next = st.s->method->ops.next64;
  void* p = st.s->state;
  for (auto _ : state) benchmark::DoNotOptimize(next(p));
  state.SetItemsProcessed(state.iterations());
}
void Uniform(benchmark::State& state, const char* method) {
  Stream st(method);
  auto uniform = st.s->uniform;
  void* p = st.s->state;
  for (auto _ : state) benchmark::DoNotOptimize(uniform(p));
  state.SetItemsProcessed(state.iterations());
}

template <typename Engine>
void Direct(benchmark::State& state) {
  Engine e(5489);
  for (auto _ : state) benchmark::DoNotOptimize(e());
  state.SetItemsProcessed(state.iterations());
}

template <typename Engine>
__attribute__((noinline)) typename Engine::result_type CallEngine(void* e) {
  return (*static_cast<Engine*>(e))();
}
template <typename Engine>
void ThroughPointer(benchmark::State& state) {
  Engine e(5489);
  typename Engine::result_type (*volatile fn)(void*) = &CallEngine<Engine>;
  auto call = fn;
  for (auto _ : state) benchmark::DoNotOptimize(call(&e));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(Next32, MT32, "MT32");
BENCHMARK_CAPTURE(Next32, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(Next64, MT64, "MT64");
BENCHMARK_CAPTURE(Uniform, MTHYBRID, "MTHYBRID");
BENCHMARK_CAPTURE(Uniform, MT64, "MT64");
BENCHMARK(Direct<std::mt19937>);
BENCHMARK(ThroughPointer<std::mt19937>);
BENCHMARK(Direct<std::mt19937_64>);
BENCHMARK(ThroughPointer<std::mt19937_64>);

}  // namespace

BENCHMARK_MAIN();
