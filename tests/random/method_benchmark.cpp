// Drawing speed of the xorshift, XORGENS, Threefry, subtract-key, RANUNI,
// PCG and MH3 methods through the stream's operation slots, each timed in
// the same run, batch by batch, against a reference generator called
// directly: Random123's Threefry, pcg-cpp's engines, libstdc++'s minimal
// standard engine and xorshift generators transcribed from their published
// descriptions. Counters: ns per output of the method and of the
// reference, and their ratio.
#include <benchmark/benchmark.h>

#include <Random123/threefry.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <pcg_random.hpp>
#include <random>

#include "random/mh3.h"
#include "random/rng_stream.h"
#include "tests/random/bench_stream.h"

namespace {

using MethodStream = zor::testing::BenchStream;

// ----- References.
struct Xorshift64Star {
  uint64_t x = 5489;
  uint64_t operator()() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x * UINT64_C(2685821657736338717);
  }
};
struct Xorshift128Plus {
  uint64_t s[2] = {5489, zor::RngFmix64(5490)};
  uint64_t operator()() {
    uint64_t s1 = s[0];
    const uint64_t s0 = s[1];
    s[0] = s0;
    s1 ^= s1 << 23;
    s[1] = s1 ^ s0 ^ (s1 >> 17) ^ (s0 >> 26);
    return s[1] + s0;
  }
};
template <int Words, int A, int B, int C, uint64_t M>
struct XorshiftStar {
  uint64_t s[Words];
  int p = 0;
  XorshiftStar() {
    for (int k = 0; k < Words; ++k) s[k] = zor::RngFmix64(5489 + k) | 1;
  }
  uint64_t operator()() {
    const uint64_t s0 = s[p];
    uint64_t s1 = s[p = (p + 1) & (Words - 1)];
    s1 ^= s1 << A;
    s[p] = s1 ^ s0 ^ (s1 >> B) ^ (s0 >> C);
    return s[p] * M;
  }
};
using Xorshift1024Star = XorshiftStar<16, 31, 11, 30, 1181783497276652981ull>;
using Xorshift4096Star = XorshiftStar<64, 25, 3, 49, 8372773778140471301ull>;

struct Xor4096i {
  uint64_t x[64], w = 0;
  int i = 63;
  Xor4096i() {
    for (int k = 0; k < 64; ++k) x[k] = zor::RngFmix64(5489 + k);
  }
  uint64_t operator()() {
    uint64_t t = x[i = (i + 1) & 63];
    t ^= t << 33;
    t ^= t >> 26;
    uint64_t v = x[(i + 11) & 63];
    v ^= v << 27;
    v ^= v >> 29;
    x[i] = (v ^= t);
    w += 0x61C8864680B583EBull;
    return v + (w ^ (w >> 27));
  }
};

// Random123's block function over successive counters, one word at a time.
template <typename Cbrng>
struct CounterMode {
  Cbrng f;
  typename Cbrng::ctr_type c{};
  typename Cbrng::key_type k{};
  typename Cbrng::ctr_type out{};
  unsigned n = 0;
  CounterMode() { k.v[0] = 5489; }
  typename Cbrng::ctr_type::value_type operator()() {
    if (n == 0) {
      c.incr();
      out = f(c, k);
    }
    auto r = out.v[n];
    if (++n == Cbrng::ctr_type::static_size) n = 0;
    return r;
  }
};

struct SubtractKey64 {
  uint64_t c = 5489, k = 3;
  uint64_t operator()() { return c -= k; }
};
struct SubtractKey32 {
  uint32_t c = 5489, k = 3;
  uint32_t operator()() { return c -= k; }
};
struct Fmix64Orbit {
  uint64_t s = 5489;
  uint64_t operator()() { return s = zor::RngFmix64(s); }
};

// ----- The paired timing.
template <typename Ref>
void Compare(benchmark::State& state, const char* method, bool wide) {
  MethodStream st(method);
  void* p = st.s->state;
  auto next32 = st.s->method->ops.next32;
  auto next64 = st.s->method->ops.next64;
  Ref ref;
  constexpr int kBatch = 4096;
  using Clock = std::chrono::steady_clock;
  Clock::duration methodTime{}, refTime{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (wide) {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(next64(p));
    } else {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(next32(p));
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(ref());
    auto t2 = Clock::now();
    methodTime += t1 - t0;
    refTime += t2 - t1;
  }
  const double outputs = static_cast<double>(state.iterations()) * kBatch;
  const double ns = std::chrono::duration<double, std::nano>(methodTime).count() / outputs;
  const double nsRef = std::chrono::duration<double, std::nano>(refTime).count() / outputs;
  state.counters["ns_method"] = ns;
  state.counters["ns_reference"] = nsRef;
  state.counters["ratio"] = nsRef > 0 ? ns / nsRef : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(outputs) * 2);
}

using Lcg = std::linear_congruential_engine<uint_fast32_t, 397204094, 0, 2147483647>;
struct LcgRef : Lcg {
  LcgRef() : Lcg(5489) {}
};
struct Pcg64Ref : pcg_engines::setseq_rxs_m_xs_64_64 {
  Pcg64Ref() : pcg_engines::setseq_rxs_m_xs_64_64(5489, 0) {}
};
struct Pcg32Ref : pcg_engines::setseq_rxs_m_xs_32_32 {
  Pcg32Ref() : pcg_engines::setseq_rxs_m_xs_32_32(5489, 0) {}
};

template <typename Ref>
void Register(const char* label, const char* method, bool wide) {
  benchmark::RegisterBenchmark(label, [=](benchmark::State& state) { Compare<Ref>(state, method, wide); });
}

const bool kRegistered = [] {
  Register<Xorshift64Star>("XOR64/vs_xorshift64star", "XOR64", true);
  Register<Xorshift128Plus>("XOR128/vs_xorshift128plus", "XOR128", true);
  Register<Xorshift1024Star>("XOR1024/vs_xorshift1024star", "XOR1024", true);
  Register<Xorshift4096Star>("XOR4096/vs_xorshift4096star", "XOR4096", true);
  Register<Xor4096i>("XORGENS/vs_xor4096i", "XORGENS", true);
  Register<CounterMode<r123::Threefry2x64>>("FRY2X64/vs_Random123", "FRY2X64", true);
  Register<CounterMode<r123::Threefry4x64>>("FRY4X64/vs_Random123", "FRY4X64", true);
  Register<CounterMode<r123::Threefry2x32>>("FRY2X32/vs_Random123", "FRY2X32", false);
  Register<Pcg64Ref>("PCG64I/vs_pcg_cpp", "PCG64I", true);
  Register<Pcg32Ref>("PCG32I/vs_pcg_cpp", "PCG32I", false);
  Register<LcgRef>("RANUNI/vs_libstdcxx_lcg", "RANUNI", false);
  Register<SubtractKey64>("SUBKEY64/vs_inline_subtraction", "SUBKEY64", true);
  Register<SubtractKey32>("SUBKEY32/vs_inline_subtraction", "SUBKEY32", false);
  Register<Fmix64Orbit>("MH3/vs_inline_fmix64", "MH3", true);
  return true;
}();

}  // namespace
