// The kernel's system-information query of the stand-in host.
#include "platform/host/sysinfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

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

// The processor record a query hands out. A record once handed out is
// never written again: a change makes a new record, kept with the others
// until the host ends, and publishes it, so that a reader still holding an
// earlier one reads it whole.
struct ProcessorRecord {
  alignas(8) uint8_t bytes[128] = {};
};

// Every answer is read without a lock (RDRAND asks before each draw and
// every timed call reads the clock twice); the mutex only orders the
// setters and guards the handlers a test installs.
struct SystemInfoState {
  std::mutex mutex;
  std::atomic<int32_t> integer{0};
  std::atomic<uint64_t> systemValue{0x5A0F3C9D1E2B4A67ull};
  std::vector<std::unique_ptr<ProcessorRecord>> records;  // the latest last
  // What the query hands out: the latest record, or null while missing.
  std::atomic<const ProcessorRecord*> processor{nullptr};
  bool processorMissing = false;
  std::map<std::pair<uint32_t, uint32_t>, std::function<StatusCode(void*)>> handlers;
  // Whether a test set any handler: without one no query looks for one.
  std::atomic<bool> handled{false};
  // Counted on each thread's own count: every timed call reads the clock twice.
  ThreadCounts calls{1};
  SystemInfoState() {
    auto record = std::make_unique<ProcessorRecord>();
    const uint32_t ecx = MachineFeatures();
    std::memcpy(record->bytes + 116, &ecx, 4);
    processor.store(record.get(), std::memory_order_release);
    records.push_back(std::move(record));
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
  if (code == 0x10 && flags == 0x10800000u) {
    double times[2] = {host->Now(), 0.0};
    std::memcpy(bytes, times, sizeof times);
    return 0;
  }
  if (code == 0x21 && flags == 0x10000000u) {
    const int32_t value = state.integer.load(std::memory_order_relaxed);
    std::memcpy(bytes, &value, 4);
    return 0;
  }
  if (code == 0x08 && flags == 0x10000000u) {
    const uint64_t value = state.systemValue.load(std::memory_order_relaxed);
    std::memcpy(bytes + 40, &value, 8);
    return 0;
  }
  if (code == 0x10 && flags == 0x10200000u) {
    const ProcessorRecord* processor = state.processor.load(std::memory_order_acquire);
    const void* answer = processor != nullptr ? processor->bytes : nullptr;
    std::memcpy(bytes + kProcessorPointerOffset, &answer, sizeof answer);
    return 0;
  }
  char text[96];
  std::snprintf(text, sizeof text, "unknown system-information query: code 0x%X flags 0x%08X", code, flags);
  host->Report(text);
  return kStatusUnknownSystemQuery;
}

void Install(StandInHost& host) {
  host.State<SystemInfoState>();
  host.kernel()->systemInfoGet = kGuarded<&SystemInfoGet>;
}
HostServiceRegistrar registrar(&Install);

template <typename Fn>
void Locked(StandInHost& host, Fn fn) {
  SystemInfoState& state = host.State<SystemInfoState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  fn(state);
}

// Publishes a copy of the latest processor record with `change` applied.
template <typename Fn>
void ChangeProcessorRecord(StandInHost& host, Fn change) {
  Locked(host, [&](SystemInfoState& s) {
    auto record = std::make_unique<ProcessorRecord>(*s.records.back());
    change(record->bytes);
    if (!s.processorMissing) s.processor.store(record.get(), std::memory_order_release);
    s.records.push_back(std::move(record));
  });
}

}  // namespace

void SetSystemInfoInteger(StandInHost& host, int32_t value) {
  host.State<SystemInfoState>().integer.store(value, std::memory_order_relaxed);
}

void SetSystemValue(StandInHost& host, uint64_t value) {
  host.State<SystemInfoState>().systemValue.store(value, std::memory_order_relaxed);
}

void SetRdrandReported(StandInHost& host, bool available) {
  ChangeProcessorRecord(host, [&](uint8_t* bytes) {
    uint32_t ecx;
    std::memcpy(&ecx, bytes + 116, 4);
    ecx = available ? (ecx | (1u << 30)) : (ecx & ~(1u << 30));
    std::memcpy(bytes + 116, &ecx, 4);
  });
}

void SetProcessorFeatures(StandInHost& host, uint32_t ecx) {
  ChangeProcessorRecord(host, [&](uint8_t* bytes) { std::memcpy(bytes + 116, &ecx, 4); });
}

void SetProcessorRecordFirstWord(StandInHost& host, uint32_t value) {
  ChangeProcessorRecord(host, [&](uint8_t* bytes) { std::memcpy(bytes, &value, 4); });
}

void SetProcessorRecordMissing(StandInHost& host, bool missing) {
  Locked(host, [&](SystemInfoState& s) {
    s.processorMissing = missing;
    s.processor.store(missing ? nullptr : s.records.back().get(), std::memory_order_release);
  });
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
