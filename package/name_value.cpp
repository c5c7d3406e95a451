// The host-facing side of name/value lists: transcoding between the
// session encoding and UTF-16 around the grammar, node building from the
// caller's allocator, failure reporting through a collecting message sink,
// and the (name, value) string arrays.
#include <atomic>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/messages.h"
#include "frame/utf16.h"
#include "package/name_value.h"

namespace zor {
namespace {

constexpr uint32_t kOptionPartialTranscode = 4506;
constexpr uint32_t kNodeAllocFlags = 6;
constexpr uint32_t kTextAllocFlags = 0x2000;
// At most this many retries with a larger target.
constexpr int kTranscodeRetries = 2;

bool IsNoMapping(StatusCode s) {
  return StatusEquals(s, kStatusTranscodeNoMapping) || StatusEquals(s, kStatusTranscodeNoMapping2);
}

// A transcoder answered "no mapping" after producing `produced` bytes: go
// on with what was converted only when host option 4506 reads 0.
StatusCode PartialTranscodeAllowed(StatusCode transcodeStatus, uint64_t produced) {
  if (produced <= 1) return transcodeStatus;
  int64_t value = 0;
  StatusCode s = kqOptionIdGet(kOptionPartialTranscode, &value);
  if (s != kStatusOk) return s;
  return value == 0 ? kStatusOk : transcodeStatus;
}

// Turns a failure into the status a collecting sink gives back for it.
StatusCode CollectedStatus(StatusCode failure) {
  MessageSink* sink = kqMessageSinkCreate(0, 0);
  if (sink == nullptr) return kStatusNoMemory;
  StatusCode result = kStatusNoMemory;
  if (MessageReport(sink, kSeverityError, static_cast<int32_t>(failure)) == kStatusOk) {
    result = kStatusSinkDoesNotCollect;
    if (sink->tag == kCollectingSinkTag && sink->statusGet != nullptr) {
      StatusCode collected = 0;
      sink->statusGet(sink, &collected);
      result = collected;
    }
  }
  sink->release(sink);
  return result;
}

// The parse's work pool: the UTF-16 text and the grammar's nodes.
class WorkPool {
 public:
  WorkPool() {
    uint64_t words[3] = {0, 0, 0};
    pool_ = kqKernelPoolCreate(ModuleKernel(), words, 0, 0);
  }
  ~WorkPool() {
    if (pool_ != nullptr) pool_->release(pool_);
  }
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  bool ok() const { return pool_ != nullptr; }
  void* Allocate(int64_t size) { return pool_->allocate(pool_, size, 0); }
  void Free(void* block) { pool_->free(pool_, block); }
  NvWorkAllocator Allocator() {
    return NvWorkAllocator{[](void* self, int64_t bytes) { return static_cast<WorkPool*>(self)->Allocate(bytes); },
                           this};
  }

 private:
  MemoryPool* pool_ = nullptr;
};

// Session text to UTF-16 in the work pool.
StatusCode ToUtf16(WorkPool& pool, const char* text, int32_t length, char16_t** out, int64_t* units) {
  EncodingTranscoder* t = ModuleHost()->sessionEncoding->toUtf16;
  if (t == nullptr) return kStatusNoSessionTranscoder;
  int64_t size = 2 * int64_t{length};
  void* buffer = pool.Allocate(size);
  if (buffer == nullptr) return kStatusNoMemory;
  uint64_t used = 0;
  StatusCode s = t->transcode(t, text, length, buffer, size, &used, 0);
  for (int retry = 0; StatusEquals(s, kStatusTranscodeTargetSmall) && retry < kTranscodeRetries; ++retry) {
    // Each retry doubles the target.
    pool.Free(buffer);
    size *= 2;
    buffer = pool.Allocate(size);
    if (buffer == nullptr) return kStatusNoMemory;
    used = 0;
    s = t->transcode(t, text, length, buffer, size, &used, 0);
  }
  if (IsNoMapping(s)) s = PartialTranscodeAllowed(s, used);
  if (s != kStatusOk) return s;
  *out = static_cast<char16_t*>(buffer);
  *units = static_cast<int64_t>(used / 2);
  return kStatusOk;
}

// UTF-16 text to a NUL-terminated session text from the caller's
// allocator, sized to exactly the bytes produced + 1.
StatusCode FromUtf16(HostAllocator* allocator, const char16_t* text, int32_t units, char** out, int32_t* length) {
  EncodingTranscoder* t = ModuleHost()->sessionEncoding->fromUtf16;
  if (t == nullptr) return kStatusNoSessionTranscoder;
  int64_t size = int64_t{units} + 1;
  void* buffer = HostAllocate(allocator, size, kTextAllocFlags);
  if (buffer == nullptr) return kStatusNoMemory;
  uint64_t used = 0;
  StatusCode s = t->transcode(t, text, 2 * int64_t{units}, buffer, size, &used, 0);
  for (int retry = 0; StatusEquals(s, kStatusTranscodeTargetSmall) && retry < kTranscodeRetries; ++retry) {
    // Each retry doubles the target, so text of up to four bytes per
    // UTF-16 unit converts.
    StatusCode r = kqPoolRealloc(allocator, buffer, size, &buffer, 2 * size, 0);
    if (r != kStatusOk) {
      HostFree(allocator, buffer, size);
      return r;
    }
    size *= 2;
    used = 0;
    s = t->transcode(t, text, 2 * int64_t{units}, buffer, size, &used, 0);
  }
  if (IsNoMapping(s)) s = PartialTranscodeAllowed(s, used);
  if (s != kStatusOk) {
    HostFree(allocator, buffer, size);
    return s;
  }
  int64_t exact = static_cast<int64_t>(used) + 1;
  if (exact != size) {
    StatusCode r = kqPoolRealloc(allocator, buffer, size, &buffer, exact, 0);
    if (r != kStatusOk) {
      HostFree(allocator, buffer, size);
      return r;
    }
  }
  static_cast<char*>(buffer)[used] = '\0';
  *out = static_cast<char*>(buffer);
  *length = static_cast<int32_t>(used);
  return kStatusOk;
}

// Whether the session's encoding has a form for the UTF-16 unit on its
// own; every session encoding has ASCII.
bool SessionHolds(char16_t unit) {
  if (unit < 0x80) return true;
  EncodingTranscoder* t = ModuleHost()->sessionEncoding->fromUtf16;
  char out[8];
  uint64_t used = 0;
  return t != nullptr && t->transcode(t, &unit, sizeof unit, out, sizeof out, &used, 0) == kStatusOk && used > 0;
}

// Upper-cases a name in place, except a character whose upper case the
// session cannot show (y with diaeresis or the micro sign in Latin-1,
// CP037 or CP1047, whose capitals are in none of them): it stays as it
// is, since the name goes back into the session's characters.
void UpperCaseName(char16_t* name, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    const char16_t unit = name[i];
    Utf16UpperCase(name + i, 1);
    if (name[i] != unit && !SessionHolds(name[i])) name[i] = unit;
  }
}

// Makes the session-encoded node of one UTF-16 node.
StatusCode MakeNode(HostAllocator* allocator, const Utf16NvNode& source, NameValueNode** out) {
  auto* node = static_cast<NameValueNode*>(HostAllocate(allocator, NameValueNodeSize(source.valueCount),
                                                        kNodeAllocFlags));
  if (node == nullptr) return kStatusNoMemory;
  std::memset(node, 0, static_cast<size_t>(NameValueNodeSize(source.valueCount)));
  // The count first: a node that fails half-way is freed by its size.
  node->valueCount = source.valueCount;
  *out = node;
  StatusCode s = FromUtf16(allocator, source.name, source.nameLength, &node->name, &node->nameLength);
  if (s != kStatusOk) return s;
  if (source.valueCount != 0) node->listOpener = static_cast<char>(source.listOpener);
  for (int32_t i = 0; i < source.valueCount; ++i) {
    const Utf16NvValue& v = source.values[i];
    s = FromUtf16(allocator, v.text, v.length, &node->values[i].text, &node->values[i].length);
    if (s != kStatusOk) return s;
    node->values[i].quote = static_cast<char>(v.quote);
  }
  return kStatusOk;
}

// Frees one node (also one that was only partly filled).
void FreeNode(NameValueNode* node, HostAllocator* allocator) {
  if (node->name != nullptr) HostFree(allocator, node->name, int64_t{node->nameLength} + 1);
  for (int32_t i = 0; i < node->valueCount; ++i) {
    if (node->values[i].text != nullptr) HostFree(allocator, node->values[i].text, int64_t{node->values[i].length} + 1);
  }
  HostFree(allocator, node, NameValueNodeSize(node->valueCount));
}

NameValueNode* LastNode(NameValueNode* list) {
  if (list == nullptr) return nullptr;
  while (list->next != nullptr) list = list->next;
  return list;
}

// Links the chain first..last into *list: before the existing nodes with
// kNvPrepend, else after them (an empty list simply becomes the chain).
void LinkInto(NameValueNode** list, NameValueNode* first, NameValueNode* last, uint32_t flags) {
  if ((flags & kNvPrepend) != 0) {
    last->next = *list;
    *list = first;
  } else if (NameValueNode* old = LastNode(*list)) {
    old->next = first;
  } else {
    *list = first;
  }
}

// Once the work pool exists: transcode, parse, build. Returns the
// new nodes in their final order through first/last.
StatusCode ParseInPool(WorkPool& pool, const char* text, int32_t length, uint32_t flags, HostAllocator* allocator,
                       NameValueNode** first, NameValueNode** last, bool* viaSink) {
  char16_t* wide = nullptr;
  int64_t units = 0;
  StatusCode s = ToUtf16(pool, text, length, &wide, &units);
  if (s != kStatusOk) {
    // Only the work buffer's own allocation fails without the sink.
    *viaSink = s != kStatusNoMemory;
    return s;
  }
  *viaSink = true;
  Utf16NvNode* parsed = nullptr;
  NvWorkAllocator work = pool.Allocator();
  s = NameValueGrammar(wide, units, flags, work, &parsed);
  if (s != kStatusOk) return s;
  bool prepend = (flags & kNvPrepend) != 0;
  for (Utf16NvNode* u = parsed; u != nullptr; u = u->next) {
    if ((flags & kNvKeepCase) == 0) UpperCaseName(const_cast<char16_t*>(u->name), u->nameLength);
    NameValueNode* node = nullptr;
    s = MakeNode(allocator, *u, &node);
    if (node != nullptr) {
      if (prepend) {
        node->next = *first;
        *first = node;
        if (*last == nullptr) *last = node;
      } else {
        if (*last == nullptr) *first = node; else (*last)->next = node;
        *last = node;
      }
    }
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

// Calls a value service inside the context's bracket; its status travels
// through the scratch status word across the bracket's end.
template <typename Call>
StatusCode Bracketed(CallContext* context, Call call) {
  {
    ValueServiceScope scope(context);
    context->scratchStatus = call();
  }
  return context->scratchStatus;
}

int64_t RowCount(const NameValueNode* list) {
  int64_t rows = 0;
  for (; list != nullptr; list = list->next) rows += list->valueCount == 0 ? 1 : list->valueCount;
  return rows;
}

StatusCode MakeString(CallContext* context, const char* text, int32_t length, char** out) {
  char* string = nullptr;
  StatusCode s = Bracketed(context, [&] { return kqStringCreate(context, 0, length, &string); });
  if (s != kStatusOk) return s;
  if (length > 0) std::memcpy(string, text, static_cast<size_t>(length));
  string[length] = '\0';
  *out = string;
  return kStatusOk;
}

// Fills the rows of one list from row *row on.
StatusCode FillRows(CallContext* context, ValueArray* array, const NameValueNode* list, uint32_t* row) {
  for (; list != nullptr; list = list->next) {
    char* cell = nullptr;
    StatusCode s = MakeString(context, list->name, list->nameLength, &cell);
    if (s != kStatusOk) return s;
    ValueArrayCell(array, *row, 0) = cell;
    if (list->valueCount == 0) {
      s = MakeString(context, "", 0, &cell);
      if (s != kStatusOk) return s;
      ValueArrayCell(array, *row, 1) = cell;
      ++*row;
      continue;
    }
    for (int32_t i = 0; i < list->valueCount; ++i) {
      s = MakeString(context, list->values[i].text, list->values[i].length, &cell);
      if (s != kStatusOk) return s;
      ValueArrayCell(array, *row, 1) = cell;
      ++*row;
    }
  }
  return kStatusOk;
}

}  // namespace

StatusCode NameValueParse(NameValueNode** list, uint32_t encodingId, const char* text, const int32_t* length,
                          uint32_t flags, HostAllocator* allocator) {
  if (encodingId != ModuleHost()->sessionEncoding->encodingId) return kStatusNotSessionEncoding;
  if (text == nullptr) return kStatusOk;
  int32_t n = length != nullptr ? *length : 0;
  if (n <= 0) return kStatusOk;

  NameValueNode* first = nullptr;
  NameValueNode* last = nullptr;
  bool viaSink = false;
  StatusCode s;
  {
    WorkPool pool;
    if (!pool.ok()) return kStatusNoMemory;
    s = ParseInPool(pool, text, n, flags, allocator, &first, &last, &viaSink);
  }
  if (s != kStatusOk) {
    NameValueListFree(first, allocator);
    return viaSink ? CollectedStatus(s) : s;
  }
  if (first != nullptr) LinkInto(list, first, last, flags);
  return kStatusOk;
}

void NameValueListFree(NameValueNode* list, HostAllocator* allocator) {
  while (list != nullptr) {
    NameValueNode* next = list->next;
    FreeNode(list, allocator);
    list = next;
  }
}

NameValueNode* NameValueListKept(NameValueNode* const* field) {
  return std::atomic_ref<NameValueNode*>(*const_cast<NameValueNode**>(field)).load(std::memory_order_acquire);
}

NameValueNode* NameValueListKeep(NameValueNode** field, NameValueNode* fresh, HostAllocator* allocator) {
  NameValueNode* kept = nullptr;
  if (std::atomic_ref<NameValueNode*>(*field).compare_exchange_strong(kept, fresh, std::memory_order_acq_rel,
                                                                      std::memory_order_acquire))
    return fresh;
  NameValueListFree(fresh, allocator);
  return kept;
}

StatusCode NameValuePairsToArray(NameValueNode** list, const char* text, const int32_t* length, uint32_t flags,
                                 HostAllocator* allocator, ValueArray** out, CallContext* context) {
  NameValueNode* fresh = nullptr;
  if (text != nullptr) {
    StatusCode s = NameValueParse(&fresh, ModuleHost()->sessionEncoding->encodingId, text, length,
                                  flags & ~0xFFu, allocator);
    if (s != kStatusOk) return ContextFail(context, s);
  }
  NameValueNode* existing = list != nullptr ? NameValueListKept(list) : nullptr;
  bool withExisting = (flags & kNvWithExisting) != 0 && existing != nullptr;

  ValueArray* array = nullptr;
  if (out != nullptr) {
    int64_t rows = RowCount(fresh) + (withExisting ? RowCount(existing) : 0);
    StatusCode s =
        Bracketed(context, [&] { return kqMatrixCreate(context, 0, kValueTypeString, 0, rows, 2, &array); });
    uint32_t row = 0;
    if (s == kStatusOk) {
      // Blocks in order: the new rows only, or both lists, the new one first
      // when new nodes go before the existing ones.
      if (!withExisting) {
        s = FillRows(context, array, fresh, &row);
      } else if ((flags & kNvPrepend) != 0) {
        s = FillRows(context, array, fresh, &row);
        if (s == kStatusOk) s = FillRows(context, array, existing, &row);
      } else {
        s = FillRows(context, array, existing, &row);
        if (s == kStatusOk) s = FillRows(context, array, fresh, &row);
      }
    }
    if (s != kStatusOk) {
      if (array != nullptr) {
        Bracketed(context, [&] { return kqArrayDestroy(context, 0, 2, kValueTypeString, 0, array); });
      }
      NameValueListFree(fresh, allocator);
      return s;
    }
  }

  // Link the new list in. Without a list to link into, the new nodes are
  // not kept.
  if (fresh != nullptr) {
    if (list == nullptr) {
      NameValueListFree(fresh, allocator);
    } else if (existing == nullptr) {
      NameValueListKeep(list, fresh, allocator);
    } else {
      LinkInto(list, fresh, LastNode(fresh), flags);
    }
  }
  if (out != nullptr) *out = array;
  return kStatusOk;
}

}  // namespace zor
