// The service's transport lookup: keyword to row, modules loaded on first use.
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/status.h"
#include "frame/text.h"
#include "service/service_state.h"

namespace zor {

StatusCode ResultPackageServiceLogicLookupTransport(ComponentImpl* component, CallContext*, const char* keyword,
                                                   TransportEntry** entry, StatusCode* status) {
  *entry = nullptr;
  const auto length = static_cast<int32_t>(CStringLength(keyword));
  if (length == 0) {
    *status = kStatusNoTransportKeyword;
    return 0;
  }
  // Short keywords only: TO_ and FROM_ forms are the callers' to strip. The
  // caller's keyword is in the session's characters.
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) {
    *status = loaded;
    return 0;
  }
  TransportTable& table = StateOf(component)->transports;
  TransportEntry* row = nullptr;
  for (TransportEntry& candidate : table.rows) {
    if (SessionNameIs(chars, keyword, length, candidate.shortKeyword)) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    kqStatusArgsSet(2, &length, sizeof length, keyword, length, nullptr, 0, nullptr, 0);
    *status = kStatusUnknownTransport;
    return 0;
  }
  // The row is named also when loading fails.
  *entry = row;
  HostAllocator* allocator = component->allocator;
  void* task = component->memory != nullptr ? component->memory->task : nullptr;
  if (row->retrieveHandle == nullptr && row->retrieveModule[0] != ' ') {
    StatusCode loaded = LoadRetrieveModule(allocator, row, task);
    if (loaded != 0) {
      *status = loaded;
      return 0;
    }
  }
  if (row->publishHandle == nullptr && row->publishModule[0] != ' ') {
    StatusCode loaded = LoadPublishModule(allocator, row, kServiceModuleLoadFlags, task);
    if (loaded != 0) {
      *status = loaded;
      return 0;
    }
  }
  *status = 0;
  return 0;
}

}  // namespace zor
