// The routine table, the descriptors handed to the host and the frame of
// every handler.
#include "callroutines/routine_main.h"

#include <cmath>
#include <cstring>

#include "callroutines/call_status.h"
#include "callroutines/retrieved_packages.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"

namespace zor {
namespace {

constexpr uint32_t kRowWord28 = 0x42;
constexpr uint32_t kRowWord32 = 1;
constexpr uint32_t kDescriptorFlags = 0x2006;
constexpr int32_t kAbortNoMemory = 1016;

// The work of one routine; the frame does the rest.
using RoutineWork = StatusCode (*)(CallRoutineArgumentBlock* block);

// The frame of every handler: rc starts at 0, the work runs, its status
// goes to rc and to the caller's status record, and the host gets 0. No
// exception leaves for the host: it ends the work with a status.
template <RoutineWork Work, int32_t RcArgument>
int32_t RoutineFrame(CallRoutineArgumentBlock* block) {
  block->Argument(RcArgument).number = 0.0;
  FinishRoutineCall(block, RcArgument, StatusOfWork([block] { return Work(block); }));
  return 0;
}

}  // namespace

const RoutineDefinition kCallRoutineTable[kPackageRoutineCount] = {
    {"PACKAGE_BEGIN", 4, 0, kRowWord28, kRowWord32, 0x1AA95},
    {"PACKAGE_PUBLISH", 5, 0, kRowWord28, kRowWord32, 0x2451},
    {"PACKAGE_END", 2, 2, kRowWord28, kRowWord32, 0x29},
    {"PACKAGE_FIRST", 8, 11, kRowWord28, kRowWord32, 0x3ABB5D69},
    {"PACKAGE_NEXT", 8, 11, kRowWord28, kRowWord32, 0x3ABB5D69},
    {"PACKAGE_TERM", 2, 2, kRowWord28, kRowWord32, 0x29},
    {"PACKAGE_DESTROY", 2, 2, kRowWord28, kRowWord32, 0x29},
};

const CallRoutineHandler kCallRoutineHandlers[kPackageRoutineCount] = {
    &PACKAGE_BEGIN, &PACKAGE_PUBLISH, &PACKAGE_END,     &PACKAGE_FIRST,
    &PACKAGE_NEXT,  &PACKAGE_TERM,    &PACKAGE_DESTROY,
};

const void* CallRoutineDescriptorBuilder(int64_t requestType, int32_t count, const void* list) {
  int64_t size;
  if (requestType == 1) {
    size = sizeof(CallRoutineDefinitions);
  } else if (requestType == 2) {
    size = CallRoutineHandlersSize(count);
  } else {
    return nullptr;
  }
  void* block = HostAllocate(ModuleHost()->hostAllocator, size, kDescriptorFlags);
  if (block == nullptr) {
    kqAbort(kAbortNoMemory, 0);
    return nullptr;
  }
  if (requestType == 1) {
    auto* definitions = static_cast<CallRoutineDefinitions*>(block);
    definitions->count = static_cast<uint32_t>(count);
    definitions->table = static_cast<const RoutineDefinition*>(list);
  } else {
    auto* handlers = static_cast<CallRoutineHandlers*>(block);
    const auto* entries = static_cast<const CallRoutineHandler*>(list);
    for (int32_t i = 1; i <= count; ++i) handlers->SetHandler(i, entries[i - 1]);
  }
  return block;
}

void FinishRoutineCall(CallRoutineArgumentBlock* block, int32_t rcArgument, StatusCode status) {
  if (status != 0) {
    int32_t rc = block->mode == kCallModeStatusMap ? kqStatusMap(status, 0) : static_cast<int32_t>(status);
    block->Argument(rcArgument).number = static_cast<double>(rc);
  }
  SetCallStatus(block->caller, status);
}

bool ExponentAllOnes(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return ((bits >> 52) & 0x7FFu) == 0x7FFu;
}

bool ArgumentId(double value, uint32_t* id) {
  if (ExponentAllOnes(value)) return false;
  double whole = std::trunc(value);
  if (whole < -2147483648.0 || whole > 2147483647.0) {
    *id = 0x80000000u;
  } else {
    *id = static_cast<uint32_t>(static_cast<int32_t>(whole));
  }
  return true;
}

// Routines whose work lives in other files of this folder (PACKAGE_PUBLISH,
// whose status may go to another argument block, has a frame of its own).
StatusCode PackageBeginWork(CallRoutineArgumentBlock* block);
StatusCode PackageEndWork(CallRoutineArgumentBlock* block);

extern "C" {
int32_t PACKAGE_BEGIN(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageBeginWork, 4>(block); }
int32_t PACKAGE_END(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageEndWork, 2>(block); }
int32_t PACKAGE_FIRST(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageFirstWork, 8>(block); }
int32_t PACKAGE_NEXT(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageNextWork, 8>(block); }
int32_t PACKAGE_TERM(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageTermWork, 2>(block); }
int32_t PACKAGE_DESTROY(CallRoutineArgumentBlock* block) { return RoutineFrame<&PackageDestroyWork, 2>(block); }
}

}  // namespace zor

extern "C" const void* PackageRoutineMain(int64_t requestType) {
  using namespace zor;
  switch (requestType) {
    case 1:
      return CallRoutineDescriptorBuilder(1, kPackageRoutineCount, kCallRoutineTable);
    case 2:
      return CallRoutineDescriptorBuilder(2, kPackageRoutineCount, kCallRoutineHandlers);
    default:
      return nullptr;
  }
}
