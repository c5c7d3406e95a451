// Fuzz target of the package call routines' argument blocks: a calling
// program calls the routines by name, in any mode, with argument lists of
// any count, types, text lengths, variable capacities and numbers (ids
// among them, often the id a PACKAGE_BEGIN of the same input gave). The
// host checks each call as it would; a routine the host calls answers 0.
// Nothing the program or the host allocated is
// left once the program destroys the packages it began and ends, no text
// variable grew past its capacity, and the host has nothing to report.
//
// PACKAGE_PUBLISH is not called: its properties name paths the stand-in
// transports would write to.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "callroutines/routine_main.h"
#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "package/records.h"
#include "platform/host/call_routines.h"
#include "platform/host/standin_host.h"

namespace {

using namespace zor;
using standin::RoutineArgument;

// What the host keeps once a first program has begun, destroyed a package
// and ended (the registered routines and what the routines cache).
size_t kept = 0;

standin::StandInHost& Host() {
  // Made once; libFuzzer ends the process without unwinding it.
  static standin::StandInHost* host = [] {
    auto* h = new standin::StandInHost();
    SetModuleHost(h->host());
    h->SetRecording(false);  // nothing is read back; a long run would hoard the calls
    if (standin::RegisterRoutines(*h, &PackageRoutineMain) != 0) std::abort();
    CallerContext* caller = standin::NewCaller(*h);
    std::vector<RoutineArgument> begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("warm"),
                                          RoutineArgument::Text(""), RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(*h, caller, 0, "PACKAGE_BEGIN", begin) != 0 || begin[3].number != 0) std::abort();
    std::vector<RoutineArgument> destroy = {RoutineArgument::Number(begin[0].number),
                                            RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(*h, caller, 0, "PACKAGE_DESTROY", destroy) != 0) std::abort();
    standin::EndCaller(*h, caller);
    kept = h->hostAllocator().liveBlocks();
    return h;
  }();
  return *host;
}

constexpr const char* kRoutines[] = {"PACKAGE_BEGIN", "PACKAGE_END",  "PACKAGE_FIRST",  "PACKAGE_NEXT",
                                     "PACKAGE_TERM",  "PACKAGE_DESTROY", "PACKAGE_BEGINX"};
constexpr char kModes[] = {0, 'x', '8', 'h'};

RoutineArgument Argument(FuzzedDataProvider& input, double lastId) {
  switch (input.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: return RoutineArgument::Number(lastId);
    case 1: return RoutineArgument::NumberVariable(lastId);
    case 2: return RoutineArgument::Number(input.ConsumeIntegralInRange<int32_t>(-3, 40));
    case 3: return RoutineArgument::Number(input.ConsumeFloatingPoint<double>());
    case 4: return RoutineArgument::NumberVariable(input.ConsumeIntegralInRange<int32_t>(-3, 40));
    case 5: return RoutineArgument::Text(input.ConsumeRandomLengthString(300));
    default: {
      std::string text = input.ConsumeRandomLengthString(300);
      const int64_t capacity = input.ConsumeIntegralInRange<int64_t>(static_cast<int64_t>(text.size()), 400);
      return RoutineArgument::TextVariable(std::move(text), capacity);
    }
  }
}

bool CapacitiesKept(const std::vector<RoutineArgument>& arguments) {
  for (const RoutineArgument& a : arguments)
    if (!a.numeric && a.variable && static_cast<int64_t>(a.text.size()) > a.capacity) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  standin::StandInHost& host = Host();
  FuzzedDataProvider input(data, size);
  CallerContext* caller = standin::NewCaller(host);
  double lastId = 0;
  std::vector<double> begun;
  for (int call = 0; call < 16 && input.remaining_bytes() > 0; ++call) {
    const char* name = kRoutines[input.ConsumeIntegralInRange<size_t>(0, std::size(kRoutines) - 1)];
    const char mode = kModes[input.ConsumeIntegralInRange<size_t>(0, std::size(kModes) - 1)];
    std::vector<RoutineArgument> arguments(input.ConsumeIntegralInRange<size_t>(0, 12));
    for (RoutineArgument& a : arguments) a = Argument(input, lastId);
    StatusCode status = standin::CallRoutine(host, caller, mode, name, arguments);
    if (status == standin::kStatusRoutineUnknown || status == standin::kStatusRoutineRefused) continue;
    if (status != 0) std::abort();
    if (!CapacitiesKept(arguments)) std::abort();
    if (std::string(name) == "PACKAGE_BEGIN" && arguments[0].numeric && arguments[0].variable)
    {
      lastId = arguments[0].number;
      begun.push_back(lastId);
    }
  }
  for (double id : begun) {
    std::vector<RoutineArgument> destroy = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(host, caller, 0, "PACKAGE_DESTROY", destroy) != 0) std::abort();
  }
  // Open packages stay open in the session until a program ends them, so a
  // program run for each input ends what it began by any other way too;
  // otherwise the session's list grows for the whole run and every begin
  // and end walks it.
  auto* registry = SessionRegistry(CurrentTaskContext()->session);
  for (int left = 64; left > 0; --left) {
    auto* block = static_cast<OpenPackageBlock*>(host.NamedObject(registry, kOpenPackageBlockName));
    if (block == nullptr || block->first == nullptr) break;
    std::vector<RoutineArgument> end = {RoutineArgument::Number(block->first->packageId),
                                        RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(host, caller, 0, "PACKAGE_END", end) != 0) std::abort();
    if (left == 1) std::abort();  // a package that cannot be ended
  }
  standin::EndCaller(host, caller);
  if (host.hostAllocator().liveBlocks() != kept || host.taskAllocator().liveBlocks() != 0) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu\n", host.hostAllocator().liveBlocks(), kept,
                 host.taskAllocator().liveBlocks());
    std::abort();
  }
  if (!host.TakeReports().empty()) std::abort();
  host.ClearMessages();
  return 0;
}
