// The kernel's system-information query of the stand-in host.
#include "platform/host/sysinfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/host/thread_counts.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zor::standin {
namespace {

uint32_t MachineFeatures() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d)) return c;
#endif
  return 0;
}

struct SystemInfoState {
  std::mutex mutex;
  int32_t integer = 0;
  uint64_t systemValue = 0x5A0F3C9D1E2B4A67ull;
  alignas(8) uint8_t processor[128] = {};
  bool processorMissing = false;
  std::map<std::pair<uint32_t, uint32_t>, std::function<StatusCode(void*)>> handlers;
  // Whether a test set any handler: without one no query looks for one.
  std::atomic<bool> handled{false};
  // Counted on each thread's own count: every timed call reads the clock twice.
  ThreadCounts calls{1};
  SystemInfoState() {
    uint32_t ecx = MachineFeatures();
    std::memcpy(processor + 116, &ecx, 4);
  }
};

constexpr size_t kProcessorPointerOffset = 344;

StatusCode SystemInfoGet(uint32_t code, void* record, uint32_t flags) {
  StandInHost* host = StandInHost::Active();
  SystemInfoState& state = host->State<SystemInfoState>();
  state.calls.Add(0);
  if (state.handled.load(std::memory_order_acquire)) {
    std::function<StatusCode(void*)> handler;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      auto it = state.handlers.find({code, flags});
      if (it != state.handlers.end()) handler = it->second;
    }
    if (handler) return handler(record);
  }
  auto* bytes = static_cast<uint8_t*>(record);
  // The clock, which every timed call reads twice, needs no lock.
  if (code == 0x10 && flags == 0x10800000u) {
    double times[2] = {host->Now(), 0.0};
    std::memcpy(bytes, times, sizeof times);
    return 0;
  }
  std::lock_guard<std::mutex> lock(state.mutex);
  if (code == 0x21 && flags == 0x10000000u) {
    std::memcpy(bytes, &state.integer, 4);
    return 0;
  }
  if (code == 0x08 && flags == 0x10000000u) {
    std::memcpy(bytes + 40, &state.systemValue, 8);
    return 0;
  }
  if (code == 0x10 && flags == 0x10200000u) {
    void* processor = state.processorMissing ? nullptr : state.processor;
    std::memcpy(bytes + kProcessorPointerOffset, &processor, sizeof processor);
    return 0;
  }
  char text[96];
  std::snprintf(text, sizeof text, "unknown system-information query: code 0x%X flags 0x%08X", code, flags);
  host->Report(text);
  return kStatusUnknownSystemQuery;
}

void Install(StandInHost& host) {
  host.State<SystemInfoState>();
  host.kernel()->systemInfoGet = &SystemInfoGet;
}
HostServiceRegistrar registrar(&Install);

template <typename Fn>
void Locked(StandInHost& host, Fn fn) {
  SystemInfoState& state = host.State<SystemInfoState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  fn(state);
}

}  // namespace

void SetSystemInfoInteger(StandInHost& host, int32_t value) {
  Locked(host, [&](SystemInfoState& s) { s.integer = value; });
}

void SetSystemValue(StandInHost& host, uint64_t value) {
  Locked(host, [&](SystemInfoState& s) { s.systemValue = value; });
}

void SetRdrandReported(StandInHost& host, bool available) {
  Locked(host, [&](SystemInfoState& s) {
    uint32_t ecx;
    std::memcpy(&ecx, s.processor + 116, 4);
    ecx = available ? (ecx | (1u << 30)) : (ecx & ~(1u << 30));
    std::memcpy(s.processor + 116, &ecx, 4);
  });
}

void SetProcessorFeatures(StandInHost& host, uint32_t ecx) {
  Locked(host, [&](SystemInfoState& s) { std::memcpy(s.processor + 116, &ecx, 4); });
}

void SetProcessorRecordFirstWord(StandInHost& host, uint32_t value) {
  Locked(host, [&](SystemInfoState& s) { std::memcpy(s.processor, &value, 4); });
}

void SetProcessorRecordMissing(StandInHost& host, bool missing) {
  Locked(host, [&](SystemInfoState& s) { s.processorMissing = missing; });
}

void SetSystemInfoHandler(StandInHost& host, uint32_t code, uint32_t flags,
                          std::function<StatusCode(void* record)> handler) {
  Locked(host, [&](SystemInfoState& s) {
    s.handlers[{code, flags}] = std::move(handler);
    s.handled.store(true, std::memory_order_release);
  });
}

int SystemInfoCalls(StandInHost& host) { return static_cast<int>(host.State<SystemInfoState>().calls.Total(0)); }

}  // namespace zor::standin
