// Fuzz target of the name/value parser. The first byte chooses the parse
// flags; the rest, read as UTF-16 code units, goes through the grammar,
// and, as text in the session encoding, through the host-facing parser:
// its first half into a list, its second half through the pairs array
// together with that list. Every text the grammar reports lies inside the
// input, a failure returns no list and no array, the array has two
// columns, and once the list and the array are freed nothing is left
// allocated and the host has nothing to report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/host_access.h"
#include "package/name_value.h"
#include "platform/host/standin_host.h"
#include "platform/host/values.h"

namespace {

using namespace zor;

// Work memory of the grammar for one input, capped so that a long input
// also reaches the exhausted-pool answer.
struct WorkPool {
  std::vector<std::unique_ptr<char[]>> blocks;
  int64_t used = 0;
  static void* Allocate(void* self, int64_t bytes) {
    auto* pool = static_cast<WorkPool*>(self);
    if (bytes < 0 || pool->used + bytes > (int64_t{1} << 20)) return nullptr;
    pool->used += bytes;
    pool->blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(bytes) + 1));
    return pool->blocks.back().get();
  }
};

bool Inside(const char16_t* text, int64_t length, const char16_t* begin, const char16_t* end) {
  return length >= 0 && text >= begin && text + length <= end;
}

void CheckGrammar(const uint8_t* bytes, size_t size, uint32_t flags) {
  std::vector<char16_t> units(size / 2);
  if (!units.empty()) std::memcpy(units.data(), bytes, units.size() * sizeof(char16_t));
  const char16_t* begin = units.data();
  const char16_t* end = begin + units.size();
  WorkPool pool;
  Utf16NvNode* first = reinterpret_cast<Utf16NvNode*>(uintptr_t{1});
  StatusCode status = NameValueGrammar(begin, static_cast<int64_t>(units.size()), flags,
                                       NvWorkAllocator{&WorkPool::Allocate, &pool}, &first);
  if (status != 0) {
    if (first != nullptr) std::abort();
    return;
  }
  for (const Utf16NvNode* node = first; node != nullptr; node = node->next) {
    if (!Inside(node->name, node->nameLength, begin, end) || node->valueCount < 0) std::abort();
    for (int32_t i = 0; i < node->valueCount; ++i)
      if (!Inside(node->values[i].text, node->values[i].length, begin, end)) std::abort();
  }
}

standin::StandInHost& Host() {
  // Made once; libFuzzer ends the process without unwinding it.
  static standin::StandInHost* host = [] {
    auto* h = new standin::StandInHost();
    SetModuleHost(h->host());
    return h;
  }();
  return *host;
}

void CheckThroughTheHost(const uint8_t* bytes, size_t size, uint32_t flags) {
  standin::StandInHost& host = Host();
  HostAllocator* allocator = host.hostAllocator().get();
  const auto* text = reinterpret_cast<const char*>(bytes);
  int32_t half = static_cast<int32_t>(size / 2);
  int32_t rest = static_cast<int32_t>(size) - half;
  {
    standin::TestCallContext context;
    NameValueNode* list = nullptr;
    if (NameValueParse(&list, host.host()->sessionEncoding->encodingId, text, &half, flags, allocator) != 0 &&
        list != nullptr)
      std::abort();
    NameValueNode* kept = list;
    ValueArray* array = reinterpret_cast<ValueArray*>(uintptr_t{1});
    StatusCode status = NameValuePairsToArray(&list, text + half, &rest, flags, allocator, &array, context);
    if (status != 0) {
      if (list != kept || (array != nullptr && array != reinterpret_cast<ValueArray*>(uintptr_t{1}))) std::abort();
    } else {
      if (array == nullptr || array->columns != 2) std::abort();
      context.DestroyArray(array);
    }
    NameValueListFree(list, allocator);
  }
  if (host.hostAllocator().liveBlocks() != 0 || host.taskAllocator().liveBlocks() != 0 ||
      !host.TakeReports().empty())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr uint32_t kFlagChoices[] = {kNvSingleValue, kNvBracesOrdinary, kNvAppendRows,
                                              kNvPrepend,     kNvKeepCase,       kNvWithExisting};
  uint32_t flags = 0;
  for (unsigned bit = 0; bit < 6; ++bit)
    if ((data[0] >> bit) & 1u) flags |= kFlagChoices[bit];
  CheckGrammar(data + 1, size - 1, flags);
  CheckThroughTheHost(data + 1, size - 1, flags);
  return 0;
}
