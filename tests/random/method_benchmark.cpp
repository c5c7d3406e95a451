// Drawing speed of every generator method, each measured in one run
// against its published reference. Three things are timed in the same
// loop, batch by batch: the method's raw draw through the stream's
// operation slot (Next64, or Next32 for the 32-bit methods), the
// reference drawn directly (inlined), and the same reference called
// through a function pointer to a function that is not inlined.
//
// Counters per method: ns per output of each of the three, and the two
// ratios of the slot draw to the references (ratio_pointer: slot /
// reference through a pointer; ratio_direct: slot / reference inlined).
// Only the ratios mean anything on a shared machine.
//
// References: libstdc++'s mt19937 and mt19937_64 and its minimal standard
// engine with RANUNI's multiplier, pcg-cpp's setseq RXS M XS engines,
// Random123's Threefry block functions in counter mode, the published
// xorshift64*, xorshift128+, xorshift1024*, xorshift4096* and xor4096i
// and MurmurHash3's 64-bit finaliser (transcribed from their
// descriptions), the bare RDRAND instruction and the instruction after
// the host question the method asks before every draw, and for the
// subtract-key methods the subtraction itself.
#include <benchmark/benchmark.h>

#include <Random123/threefry.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <pcg_random.hpp>
#include <random>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "random/rng_stream.h"
#include "tests/random/bench_stream.h"

namespace {

using MethodStream = zor::testing::BenchStream;

// ----- References transcribed from their published descriptions.
constexpr uint64_t Fmix64(uint64_t k) {
  k ^= k >> 33;
  k *= 0xFF51AFD7ED558CCDull;
  k ^= k >> 33;
  k *= 0xC4CEB9FE1A85EC53ull;
  k ^= k >> 33;
  return k;
}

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
  uint64_t s[2] = {5489, Fmix64(5490)};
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
    for (int k = 0; k < Words; ++k) s[k] = Fmix64(5489 + k) | 1;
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
    for (int k = 0; k < 64; ++k) x[k] = Fmix64(5489 + k);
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
  uint64_t operator()() { return s = Fmix64(s); }
};

struct Mt19937 : std::mt19937 {
  Mt19937() : std::mt19937(5489) {}
};
struct Mt19937_64 : std::mt19937_64 {
  Mt19937_64() : std::mt19937_64(5489) {}
};
struct MinimalStandard : std::linear_congruential_engine<uint32_t, 397204094, 0, 2147483647> {
  MinimalStandard() : linear_congruential_engine(5489) {}
};
struct Pcg64Ref : pcg_engines::setseq_rxs_m_xs_64_64 {
  Pcg64Ref() : pcg_engines::setseq_rxs_m_xs_64_64(5489, 0) {}
};
struct Pcg32Ref : pcg_engines::setseq_rxs_m_xs_32_32 {
  Pcg32Ref() : pcg_engines::setseq_rxs_m_xs_32_32(5489, 0) {}
};

#if defined(__x86_64__)
bool ProcessorHasRdrand() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 30)) != 0;
}
struct BareRdrand {
  __attribute__((target("rdrnd"))) uint64_t operator()() {
    unsigned long long v = 0;
    while (!_rdrand64_step(&v)) {
    }
    return v;
  }
};
// The bare instruction after one question to the host: the processor
// record asked for as the library asks for it (RngProcessorInfo, the
// stand-in's system-information query) and its RDRAND flag read, as the
// method must before every draw. What the method adds beyond this is its
// own.
struct RdrandAfterHostQuestion {
  __attribute__((target("rdrnd"))) uint64_t operator()() {
    alignas(8) uint8_t record[352];
    if (zor::RngProcessorInfo(record) != 0) return 0;
    const uint8_t* processor;
    std::memcpy(&processor, record + 344, sizeof processor);
    if (processor == nullptr) return 0;
    uint32_t features;
    std::memcpy(&features, processor + 116, 4);
    if (((features >> 30) & 1u) == 0) return 0;
    unsigned long long v = 0;
    while (!_rdrand64_step(&v)) {
    }
    return v;
  }
};
#else
bool ProcessorHasRdrand() { return false; }
struct BareRdrand {
  uint64_t operator()() { return 0; }
};
struct RdrandAfterHostQuestion {
  uint64_t operator()() { return 0; }
};
#endif

// The reference called through a pointer: a function the compiler may not
// inline, reached through a pointer it cannot see through.
template <typename Ref>
__attribute__((noinline)) uint64_t CallReference(void* ref) {
  return (*static_cast<Ref*>(ref))();
}

// ----- The paired timing.
template <typename Ref>
void Compare(benchmark::State& state, const char* method, bool wide) {
  MethodStream st(method);
  if (st.s->status == static_cast<int32_t>(zor::kRngStatusNoRdrand)) {  // fell back to MTHYBRID
    state.SkipWithError("method not available on this processor");
    return;
  }
  void* p = st.s->state;
  const auto next32 = st.s->method->ops.next32;
  const auto next64 = st.s->method->ops.next64;
  Ref direct, indirect;
  uint64_t (*volatile pointerHolder)(void*) = &CallReference<Ref>;
  const auto viaPointer = pointerHolder;
  constexpr int kBatch = 2048;
  using Clock = std::chrono::steady_clock;
  Clock::duration slotTime{}, directTime{}, pointerTime{};
  auto slotBatch = [&] {
    if (wide) {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(next64(p));
    } else {
      for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(next32(p));
    }
  };
  auto directBatch = [&] {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(direct());
  };
  auto pointerBatch = [&] {
    for (int i = 0; i < kBatch; ++i) benchmark::DoNotOptimize(viaPointer(&indirect));
  };
  auto timed = [](auto& batch, Clock::duration& total) {
    const auto t0 = Clock::now();
    batch();
    total += Clock::now() - t0;
  };
  // The three batches take turns at going first, so that none of them
  // always runs right after the clock read or a cold start.
  unsigned turn = 0;
  for (auto _ : state) {
    switch (turn++ % 3) {
      case 0:
        timed(slotBatch, slotTime);
        timed(directBatch, directTime);
        timed(pointerBatch, pointerTime);
        break;
      case 1:
        timed(directBatch, directTime);
        timed(pointerBatch, pointerTime);
        timed(slotBatch, slotTime);
        break;
      default:
        timed(pointerBatch, pointerTime);
        timed(slotBatch, slotTime);
        timed(directBatch, directTime);
        break;
    }
  }
  const double outputs = static_cast<double>(state.iterations()) * kBatch;
  auto ns = [&](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / outputs; };
  const double slot = ns(slotTime), inlined = ns(directTime), pointer = ns(pointerTime);
  state.counters["ns_slot"] = slot;
  state.counters["ns_ref_direct"] = inlined;
  state.counters["ns_ref_pointer"] = pointer;
  state.counters["ratio_pointer"] = pointer > 0 ? slot / pointer : 0.0;
  state.counters["ratio_direct"] = inlined > 0 ? slot / inlined : 0.0;
  state.SetItemsProcessed(static_cast<int64_t>(outputs) * 3);
}

template <typename Ref>
void Register(const char* label, const char* method, bool wide) {
  benchmark::RegisterBenchmark(label, [=](benchmark::State& state) { Compare<Ref>(state, method, wide); });
}

const bool kRegistered = [] {
  Register<Mt19937>("MT1998/vs_std_mt19937", "MT1998", false);
  Register<Mt19937>("MT32/vs_std_mt19937", "MT32", false);
  Register<Mt19937>("MTHYBRID/vs_std_mt19937", "MTHYBRID", false);
  Register<Mt19937_64>("MT64/vs_std_mt19937_64", "MT64", true);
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
  Register<MinimalStandard>("RANUNI/vs_std_lcg", "RANUNI", false);
  Register<SubtractKey64>("SUBKEY64/vs_subtraction", "SUBKEY64", true);
  Register<SubtractKey32>("SUBKEY32/vs_subtraction", "SUBKEY32", false);
  Register<Fmix64Orbit>("MH3/vs_fmix64", "MH3", true);
  // The stand-in reports the processor's own RDRAND flag; without the
  // instruction the method falls back and the benchmark says so.
  if (ProcessorHasRdrand()) {
    Register<BareRdrand>("RDRAND/vs_rdrand_instruction", "RDRAND", true);
    Register<RdrandAfterHostQuestion>("RDRAND/vs_host_question_and_instruction", "RDRAND", true);
  } else {
    for (const char* label : {"RDRAND/vs_rdrand_instruction", "RDRAND/vs_host_question_and_instruction"})
      benchmark::RegisterBenchmark(label,
                                   [](benchmark::State& state) { state.SkipWithError("no RDRAND on this processor"); });
  }
  return true;
}();

}  // namespace
