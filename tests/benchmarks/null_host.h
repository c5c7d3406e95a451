#pragma once
// A host that answers every service a method call asks of it with the
// least that lets the call go on, counting each: the floor a real host
// could reach, against which the stand-in host is measured.
//
// It is built beside a stand-in host (whose host record it copies, so that
// setup-time records such as the type library stay reachable) and replaces
// every service the call path uses: the family slots, the kernel's call
// service, clock and execution contexts, the allocators, and a CallContext
// whose monitor, statistics lock and object-service engine are trivial.
// Every other family slot is the stand-in's unserved placeholder (a report
// names it) and every other kernel operation is null, so a call that asks
// for something more shows at once.
#include <cstdint>
#include <vector>

#include "frame/call_context.h"
#include "frame/host_object.h"
#include "frame/object_service.h"
#include "platform/host/standin_host.h"

namespace zor::bench {

// What calls asked of the host while counting was on.
struct CallCounts {
  uint64_t hostCalls = 0;    // services of the null host answered
  uint64_t allocations = 0;  // C++ heap blocks and host allocator blocks
  uint64_t locks = 0;        // mutexes taken (when the build can see them)
};
// Starts counting from zero; Counted() reads what was counted since.
void StartCounting();
CallCounts StopCounting();
// False in sanitizer builds, whose runtimes own the mutex functions.
bool LocksCounted();
// Called by the null host's services and allocators.
void CountHostCall();
void CountAllocation();

class NullHost {
 public:
  explicit NullHost(standin::StandInHost& backing);
  NullHost(const NullHost&) = delete;
  NullHost& operator=(const NullHost&) = delete;

  HostObject* host() { return &host_; }
  CallContext* context() { return &context_; }

 private:
  HostObject host_{};
  KernelObject kernel_{};
  std::vector<std::vector<void*>> slots_;
  std::vector<void* const*> families_;
  uint8_t inUse_[standin::StandInHost::kFamilies] = {};
  TaskContext task_{};
  HostGlobalContext global_{};
  MemoryContext memory_{};

  CallContext context_{};
  CallDispatchRecord dispatch_{};
  CallMonitor monitor_{};
  CallStatistics statistics_{};
  StatisticsLock statisticsLock_{};
  ObjectServiceRecord service_{};
  ObjectServiceConnection connection_{};
  ObjectServiceEngine engine_{};
  ContextEventWord eventWord_{};
  ValueServiceBracket bracket_{};
};

}  // namespace zor::bench
