#include "platform/host/call_service.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "frame/host_files.h"
#include "frame/value_array.h"
#include "platform/host/object_service.h"
#include "platform/host/recording.h"
#include "platform/host/text_format.h"
#include "platform/host/thread_counts.h"
#include "platform/ole/ole.h"

namespace zor::standin {
namespace {

// The classes whose method tables the service knows: entries are only
// added (or their table replaced), so a call reads them without a lock.
constexpr unsigned kMaxTables = 64;
struct KnownTable {
  std::atomic<const ClassObject*> classObject{nullptr};
  std::atomic<const ClassMethodTable*> table{nullptr};
};

// A CallContext the service keeps from call to call, with the area as its
// fill left it, to which it is set back after every call.
struct ReusedContext {
  CallContext context;
  CallContext filled;
};

struct CallServiceState {
  std::mutex mutex;
  // Every context the service made and has not released (under the mutex):
  // released at the host's finish, or freed with the state.
  std::vector<std::unique_ptr<ReusedContext>> made;
  bool releaseAtFinish = false;  // under the mutex
  // Tells this state's kept contexts from those of any other state, or of
  // this one before the host's finish released them: the key of the
  // threads' caches.
  std::atomic<uint64_t> generation{NewSerial()};
  // A test's own CallContexts; set before the calls that use them.
  std::atomic<bool> ownContexts{false};
  std::function<CallContext*()> acquire;
  std::function<void(CallContext*)> release;
  KnownTable tables[kMaxTables];
  std::atomic<unsigned> tableCount{0};
  std::vector<ServedCall> calls;
};

const ClassMethodTable* TableOf(CallServiceState& state, const ClassObject* classObject) {
  const unsigned count = state.tableCount.load(std::memory_order_acquire);
  for (unsigned i = 0; i < count; ++i) {
    if (state.tables[i].classObject.load(std::memory_order_relaxed) == classObject)
      return state.tables[i].table.load(std::memory_order_acquire);
  }
  return nullptr;
}

void RecordCall(StandInHost& host, CallServiceState& state, const ServedCall& served) {
  if (!host.Recording()) return;
  std::lock_guard<std::mutex> lock(state.mutex);
  RecordMade(host, state.calls, [&] { return served; });
}

CallServiceState& State(StandInHost& host) { return host.State<CallServiceState>(); }

// Runs `fn` when the scope ends, however it ends.
template <typename Fn>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Fn fn) : fn_(std::move(fn)) {}
  ~AtScopeEnd() { fn_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  Fn fn_;
};

// Contexts kept by the thread that gave them back, for its next calls: one
// per call the thread runs at once, up to this many. Taking and keeping
// one takes no lock and no locked instruction. The cache serves the state
// of its generation; meeting another empties it (the contexts stay the
// state's).
struct ContextCache {
  static constexpr int kKept = 8;
  uint64_t generation = 0;
  int count = 0;
  ReusedContext* kept[kKept] = {};
};
// Initial-exec: the host library is loaded with the program, and its
// threads' variables are then reached without a call.
__attribute__((tls_model("initial-exec"))) constinit thread_local ContextCache t_contexts;

ContextCache& CacheFor(const CallServiceState& state) {
  ContextCache& cache = t_contexts;
  const uint64_t generation = state.generation.load(std::memory_order_relaxed);
  if (cache.generation != generation) {
    cache.generation = generation;
    cache.count = 0;
  }
  return cache;
}

// A context for one call: a kept one, ready as when it was filled, or a
// new one, filled.
ReusedContext* TakeContext(StandInHost& host, CallServiceState& state) {
  ContextCache& cache = CacheFor(state);
  if (cache.count > 0) return cache.kept[--cache.count];
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.releaseAtFinish) {
      // Registered after every service's own finish check, so it runs
      // before them. No call runs at the finish: every context made is kept.
      host.AtFinish([&state] {
        std::lock_guard<std::mutex> finishing(state.mutex);
        state.generation.store(NewSerial(), std::memory_order_relaxed);
        for (auto& kept : state.made) ReleaseCallContext(&kept->context);
        state.made.clear();
      });
      state.releaseAtFinish = true;
    }
  }
  auto made = std::make_unique<ReusedContext>();
  FillCallContext(host, &made->context);
  made->filled = made->context;
  ReusedContext* context = made.get();
  // A context the state has no room to keep is released at once (a push
  // that throws leaves `made` holding it).
  bool kept = false;
  const AtScopeEnd release([&] {
    if (!kept) ReleaseCallContext(&context->context);
  });
  std::lock_guard<std::mutex> lock(state.mutex);
  state.made.push_back(std::move(made));
  kept = true;
  return context;
}

// After the call: the context is set back to its fill and kept, or, when
// it cannot be (its monitor still entered) or enough are kept, released.
void GiveBackContext(CallServiceState& state, ReusedContext* context) {
  ContextCache& cache = CacheFor(state);
  if (cache.count < ContextCache::kKept && StartCallContextOver(&context->context, context->filled)) {
    cache.kept[cache.count++] = context;
    return;
  }
  ReleaseCallContext(&context->context);
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = std::find_if(state.made.begin(), state.made.end(), [&](auto& made) { return made.get() == context; });
  if (it != state.made.end()) state.made.erase(it);
}

// --- text: through the session's transcoders. A text the session cannot
// hold (or session bytes that are no text of the session) is refused, never
// handed on in another encoding: the call answers a type mismatch, as for
// any argument the client's value cannot become. So is a client's text
// with a NUL inside: the module takes a C string, which would end there. A
// host without transcoders takes UTF-8 in a UTF-8 session only. A
// conversion that found no memory (a transcoder that answered so, a client
// string not allocated) is no mismatch: the call answers out of memory.
constexpr int32_t kTextRefused = kDISP_E_TYPEMISMATCH;

// How a value's conversion ended.
enum class Converted { kDone, kRefused, kNoMemory };

// A transcoder's answer as a conversion's end.
Converted TranscodeOutcome(StatusCode status) {
  if (status == 0) return Converted::kDone;
  return status == kStatusNoMemory ? Converted::kNoMemory : Converted::kRefused;
}

bool SessionIsUtf8(const SessionEncoding* encoding) {
  return encoding != nullptr && encoding->encodingId == kEncodingUtf8;
}

Converted SessionText(BSTR text, std::string* out) {
  const uint32_t n = SysStringLen(text);
  if (std::u16string_view(text, n).find(u'\0') != std::u16string_view::npos) return Converted::kRefused;
  SessionEncoding* encoding = StandInHost::Active()->host()->sessionEncoding;
  if (encoding == nullptr || encoding->fromUtf16 == nullptr) {
    if (!SessionIsUtf8(encoding)) return Converted::kRefused;
    *out = Utf16ToUtf8(std::u16string_view(text, n));
    return Converted::kDone;
  }
  out->assign(size_t{n} * 4 + 4, '\0');
  uint64_t written = 0;
  const Converted outcome = TranscodeOutcome(encoding->fromUtf16->transcode(
      encoding->fromUtf16, text, int64_t{n} * 2, out->data(), static_cast<int64_t>(out->size()), &written, 0));
  if (outcome != Converted::kDone) {
    out->clear();
    return outcome;
  }
  out->resize(written);
  return Converted::kDone;
}

// The client's text of a session text (null for null); *out stays null
// unless the text converted and its string was allocated.
Converted ComText(const char* text, BSTR* out) {
  *out = nullptr;
  if (text == nullptr) return Converted::kDone;
  SessionEncoding* encoding = StandInHost::Active()->host()->sessionEncoding;
  const size_t length = std::strlen(text);
  std::u16string wide;
  if (encoding == nullptr || encoding->toUtf16 == nullptr) {
    if (!SessionIsUtf8(encoding)) return Converted::kRefused;
    wide = Utf8ToUtf16(text);
  } else {
    wide.assign(length + 1, u'\0');
    uint64_t written = 0;
    const Converted outcome = TranscodeOutcome(encoding->toUtf16->transcode(
        encoding->toUtf16, text, static_cast<int64_t>(length), wide.data(), static_cast<int64_t>(wide.size() * 2),
        &written, 0));
    if (outcome != Converted::kDone) return outcome;
    wide.resize(written / 2);
  }
  *out = SysAllocStringLen(wide.data(), static_cast<uint32_t>(wide.size()));
  return *out != nullptr ? Converted::kDone : Converted::kNoMemory;
}

// An input array made from a safe array; it lives for one call.
struct InputArray {
  ValueArray array{};
  std::vector<void*> cells;
  std::deque<std::string> texts;
};

// The texts and arrays a call's inputs are converted into; made only for a
// call that has such inputs, and kept for the length of the call (the
// texts stay where they are while more are added).
struct ConvertedInputs {
  std::deque<std::string> texts;
  std::deque<InputArray> arrays;
};

// *out is the array when every text of it converted.
Converted ArrayFromSafeArray(SAFEARRAY* source, std::deque<InputArray>* arrays, ValueArray** out) {
  InputArray& in = arrays->emplace_back();
  const uint32_t rows = SafeArrayRows(source);
  const uint32_t columns = SafeArrayColumns(source);
  in.cells.assign(size_t{rows} * columns, nullptr);
  // The first index of a safe array varies fastest: the array is column-major.
  for (uint32_t j = 0; j < columns; ++j) {
    for (uint32_t i = 0; i < rows; ++i) {
      void* element = SafeArrayElement(source, i, j);
      void*& cell = in.cells[size_t{i} + size_t{j} * rows];
      if (source->vt == VT_BSTR) {
        const Converted outcome = SessionText(*static_cast<BSTR*>(element), &in.texts.emplace_back());
        if (outcome != Converted::kDone) return outcome;
        cell = in.texts.back().data();
      } else if (source->vt == VT_I4) {
        cell = reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int32_t*>(element)));
      }
    }
  }
  in.array.elements = in.cells.empty() ? nullptr : in.cells.data();
  in.array.flags = kValueArrayColumnMajor;
  in.array.rows = rows;
  in.array.columns = columns;
  *out = &in.array;
  return Converted::kDone;
}

// The client's safe array of a host array; *out stays null unless every
// cell converted.
Converted SafeArrayFromArray(ValueArray* source, bool integers, SAFEARRAY** out) {
  *out = nullptr;
  SAFEARRAYBOUND bounds[2] = {{source->rows, 0}, {source->columns, 0}};
  std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> made(
      SafeArrayCreate(integers ? VT_I4 : VT_BSTR, source->columns > 1 ? 2 : 1, bounds), &SafeArrayDestroy);
  if (made == nullptr) return Converted::kNoMemory;
  for (uint32_t i = 0; i < source->rows; ++i) {
    for (uint32_t j = 0; j < source->columns; ++j) {
      void* cell = ValueArrayCell(source, i, j);
      void* element = SafeArrayElement(made.get(), i, j);
      if (integers) {
        *static_cast<int32_t*>(element) = static_cast<int32_t>(reinterpret_cast<intptr_t>(cell));
      } else if (const Converted outcome = ComText(static_cast<const char*>(cell), static_cast<BSTR*>(element));
                 outcome != Converted::kDone) {
        return outcome;
      }
    }
  }
  *out = made.release();
  return Converted::kDone;
}

// Whether a safe array may reach a method as the host array of argument
// `a` of method k: its elements must be of the type the argument's row
// declares (without a table, strings or integers, the only cells the
// conversion makes). A module reads every cell as what it declared, and the
// host array carries no element type it could check.
bool ArrayOfDeclaredType(const SAFEARRAY* array, const ClassMethodTable* table, unsigned k, unsigned a) {
  if (array->cDims < 1 || array->cDims > 2) return false;
  if (table == nullptr || k >= table->methodCount || a >= table->methods[k].argumentCount)
    return array->vt == VT_BSTR || array->vt == VT_I4;
  return array->vt == (table->methods[k].arguments[a].kind == ValueKind::StringArray ? VT_BSTR : VT_I4);
}

// Whether output `a` of method k is an array of integers, and the element
// type its array is destroyed with: as its row declares; a class without
// a table hands out strings.
bool ArrayOfIntegers(const ClassMethodTable* table, unsigned k, unsigned a) {
  if (table == nullptr) return false;
  const ValueKind kind = table->methods[k].arguments[a].kind;
  return kind == ValueKind::IntegerArray || kind == ValueKind::EnumerationArray;
}
uint32_t ElementTypeOf(const ClassMethodTable* table, unsigned k, unsigned a) {
  if (table == nullptr || table->methods[k].arguments[a].elementType == 0) return kValueTypeString;
  return table->methods[k].arguments[a].elementType;
}

// The value services of the context, bracketed as the host wants them.
template <typename Fn>
void InBracket(CallContext* context, Fn fn) {
  ValueServiceBracket* bracket = context->valueBracket;
  if (bracket != nullptr) {
    bracket->ops->begin(bracket, 1, 1);
  }
  const uint32_t flags = context->flags;
  context->flags = flags | 0x01000000u;
  fn();
  context->flags = flags;
  if (bracket != nullptr) bracket->ops->end(bracket);
}

// Calls a MethodWrapper: StatusCode(compRef, context, one word per slot).
template <std::size_t... I>
StatusCode CallWrapperWords(void* fn, InstanceHandle* compRef, CallContext* context, const uint64_t* w,
                            std::index_sequence<I...>) {
  using Fn = StatusCode (*)(InstanceHandle*, CallContext*, decltype(static_cast<void>(I), uint64_t{})...);
  return reinterpret_cast<Fn>(fn)(compRef, context, w[I]...);
}
template <std::size_t... N>
StatusCode CallWrapper(void* fn, InstanceHandle* compRef, CallContext* context, const uint64_t* words,
                       unsigned count, std::index_sequence<N...>) {
  StatusCode status = static_cast<StatusCode>(kE_FAIL);
  (void)((count == N ? (status = CallWrapperWords(fn, compRef, context, words, std::make_index_sequence<N>()),
                        true)
                     : false) ||
         ...);
  return status;
}

// The client's variables of the outputs, in the host's form, for one call,
// and an output text or array converted for the client until it is handed
// over.
struct Output {
  uint8_t boolean = 0;
  int32_t integer = 0;
  double dateTime = 0;
  char* text = nullptr;
  ValueArray* array = nullptr;
  BSTR clientText = nullptr;
  SAFEARRAY* clientArray = nullptr;
};

// The most arguments a call carries (the dispatch's own limit).
constexpr unsigned kMaxCallSlots = kMaxDispatchSlots;

int32_t CallService(KernelObject*, void*, CallEnvelope* envelope, int32_t* result, uint64_t, uint64_t) {
  StandInHost& host = *StandInHost::Active();
  CallServiceState& state = State(host);
  ServedCall served;
  CallFrame* frame = envelope->frame;
  auto* compRef = static_cast<InstanceHandle*>(frame->compRef);
  ClassObject* classObject = compRef != nullptr ? compRef->classObject : nullptr;
  const ClassMetadata* metadata = classObject != nullptr ? classObject->metadata : nullptr;
  if (metadata != nullptr && metadata->methods != nullptr && envelope->classMethod != nullptr) {
    served.method = static_cast<int>(envelope->classMethod - metadata->methods) - 3;
  }
  const unsigned count = frame->slotCount > 0 ? static_cast<unsigned>(frame->slotCount) : 0;
  // The argument refused with a type mismatch (-1: none).
  int refusedAt = -1;
  // Every way out: the client's result, the refused argument noted for
  // its Invoke as the last thing the call does, and the call's record.
  auto answer = [&](int32_t clientResult, int refused) {
    served.result = *result = clientResult;
    NoteRefusedArgument(refused);
    RecordCall(host, state, served);
    return 0;
  };
  if (served.method < 0 || classObject->wrappers == nullptr || count > kMaxCallSlots) return answer(kE_FAIL, -1);
  const unsigned k = static_cast<unsigned>(served.method);
  // Input arrays of another element type are refused before anything is
  // converted or any module code runs.
  const ClassMethodTable* table = TableOf(state, classObject);
  for (unsigned a = 0; a < count; ++a) {
    const ArgumentSlot& slot = frame->slots[a];
    if (slot.type != kSlotArray || slot.value == 0) continue;
    if (!ArrayOfDeclaredType(reinterpret_cast<const SAFEARRAY*>(static_cast<uintptr_t>(slot.value)), table, k, a))
      return answer(kDISP_E_TYPEMISMATCH, static_cast<int>(a));
  }

  ArgumentSlot slots[kMaxCallSlots];
  std::copy(frame->slots, frame->slots + count, slots);
  // Only the call's own slots get an output: clearing all kMaxCallSlots of
  // them cost more than the rest of the conversion of a short call.
  alignas(Output) unsigned char outputStorage[sizeof(Output) * kMaxCallSlots];
  Output* outputs = reinterpret_cast<Output*>(outputStorage);
  std::uninitialized_default_construct_n(outputs, count);
  std::unique_ptr<ConvertedInputs> converted;
  auto inputs = [&converted]() -> ConvertedInputs& {
    if (!converted) converted = std::make_unique<ConvertedInputs>();
    return *converted;
  };
  // A text the session cannot hold refuses the call before any module
  // code runs; so does a text or array there was no memory to convert.
  bool noMemory = false;
  for (unsigned a = 0; a < count && refusedAt < 0 && !noMemory; ++a) {
    ArgumentSlot& slot = slots[a];
    void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(slot.value));
    Output& out = outputs[a];
    switch (slot.type) {
      case kSlotString:
        if (client != nullptr) {
          std::deque<std::string>& texts = inputs().texts;
          const Converted outcome = SessionText(static_cast<BSTR>(client), &texts.emplace_back());
          if (outcome == Converted::kRefused) refusedAt = static_cast<int>(a);
          noMemory = outcome == Converted::kNoMemory;
          slot.value = reinterpret_cast<uintptr_t>(texts.back().c_str());
        }
        break;
      case kSlotArray:
        if (client != nullptr) {
          ValueArray* array = nullptr;
          const Converted outcome = ArrayFromSafeArray(static_cast<SAFEARRAY*>(client), &inputs().arrays, &array);
          if (outcome == Converted::kRefused) refusedAt = static_cast<int>(a);
          noMemory = outcome == Converted::kNoMemory;
          slot.value = reinterpret_cast<uintptr_t>(array);
        }
        break;
      case kSlotDateTime: {
        double date;
        std::memcpy(&date, &slot.value, sizeof date);
        const double seconds = DateToHostDateTime(date);
        std::memcpy(&slot.value, &seconds, sizeof seconds);
        break;
      }
      case kSlotBoolean + kSlotOutput:
        out.boolean = *static_cast<VARIANT_BOOL*>(client) != 0 ? 1 : 0;
        slot.value = reinterpret_cast<uintptr_t>(&out.boolean);
        break;
      case kSlotInteger + kSlotOutput:
        out.integer = *static_cast<int32_t*>(client);
        slot.value = reinterpret_cast<uintptr_t>(&out.integer);
        break;
      case kSlotDateTime + kSlotOutput:
        out.dateTime = DateToHostDateTime(*static_cast<DATE*>(client));
        slot.value = reinterpret_cast<uintptr_t>(&out.dateTime);
        break;
      case kSlotString + kSlotOutput:
        slot.value = reinterpret_cast<uintptr_t>(&out.text);
        break;
      case kSlotArray + kSlotOutput:
        slot.value = reinterpret_cast<uintptr_t>(&out.array);
        break;
      default:  // booleans and integers in, objects in and out: unchanged
        break;
    }
  }
  if (refusedAt >= 0) return answer(kTextRefused, refusedAt);
  if (noMemory) return answer(kE_OUTOFMEMORY, -1);

  const bool ownContexts = state.ownContexts.load(std::memory_order_acquire);
  ReusedContext* reused = nullptr;
  CallContext* context;
  if (ownContexts) {
    context = state.acquire();
  } else {
    reused = TakeContext(host, state);
    context = &reused->context;
  }
  // However the call ends (an exception included): the texts and arrays
  // the module handed out go back to it, what was converted of them and
  // not handed to the client is freed, and the context (its monitor with
  // it) is given back.
  const AtScopeEnd giveBack([&] {
    for (unsigned a = 0; a < count; ++a) {
      Output& out = outputs[a];
      if (slots[a].type == kSlotString + kSlotOutput) {
        if (out.text != nullptr) InBracket(context, [&] { kqStringFree(context, 0, out.text); });
        SysFreeString(out.clientText);
      } else if (slots[a].type == kSlotArray + kSlotOutput) {
        if (out.array != nullptr) {
          const uint32_t dimensions = out.array->columns > 1 ? 2 : 1;
          const uint32_t elementType = ElementTypeOf(table, k, a);
          InBracket(context, [&] { kqArrayDestroy(context, 0, dimensions, elementType, 0, out.array); });
        }
        SafeArrayDestroy(out.clientArray);
      }
    }
    if (ownContexts) {
      if (state.release) state.release(context);
    } else {
      GiveBackContext(state, reused);
    }
  });

  CallFrame hostFrame = *frame;
  hostFrame.slots = count != 0 ? slots : nullptr;
  hostFrame.result = 0;
  auto dispatch = classObject->dispatch != nullptr ? reinterpret_cast<DispatchFn>(classObject->dispatch[2 + k])
                                                   : nullptr;
  if (host.Recording()) {
    served.context = context;
    served.contextStatus = context->status;
    served.contextErrorRecord = context->errorRecord;
    served.contextMethod = context->currentMethod;
    CallMonitor* monitor = ContextMonitor(context);
    served.monitorCalls = monitor != nullptr && monitor->statistics != nullptr ? monitor->statistics->calls : 0;
  }
  if (dispatch != nullptr) {
    served.dispatched = true;
    dispatch(&hostFrame, context);
    served.status = static_cast<StatusCode>(hostFrame.result);
  } else {
    uint64_t words[kMaxCallSlots + 1] = {};
    for (unsigned a = 0; a < count; ++a) {
      const uint64_t v = slots[a].value;
      if (slots[a].type == kSlotInteger) {
        words[a] = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v)));
      } else if (slots[a].type == kSlotBoolean) {
        words[a] = v & 0xFFu;
      } else {
        words[a] = v;
      }
    }
    served.status = CallWrapper(const_cast<void*>(classObject->wrappers[k]), compRef, context, words, count,
                                std::make_index_sequence<18>());
  }
  frame->result = static_cast<int32_t>(served.status);

  // Every output text and array is converted for the client first; the
  // client's variables are set only when all converted. An output text
  // whose session bytes do not convert refuses the call (the mismatch of
  // the first such output), one there was no memory for ends it out of
  // memory; either way the client's variables stay as they were. A call
  // the module failed hands the client its booleans, integers and dates,
  // and no text or array.
  Converted outcome = Converted::kDone;
  for (unsigned a = 0; a < count && outcome == Converted::kDone; ++a) {
    Output& out = outputs[a];
    if (slots[a].type == kSlotString + kSlotOutput) {
      outcome = ComText(out.text, &out.clientText);
    } else if (slots[a].type == kSlotArray + kSlotOutput && out.array != nullptr) {
      outcome = SafeArrayFromArray(out.array, ArrayOfIntegers(table, k, a), &out.clientArray);
    }
    if (outcome == Converted::kRefused) refusedAt = static_cast<int>(a);
  }
  if (outcome == Converted::kDone) {
    const bool succeeded = served.status == 0;
    for (unsigned a = 0; a < count; ++a) {
      void* client = reinterpret_cast<void*>(static_cast<uintptr_t>(frame->slots[a].value));
      Output& out = outputs[a];
      switch (slots[a].type) {
        case kSlotBoolean + kSlotOutput:
          *static_cast<VARIANT_BOOL*>(client) = out.boolean != 0 ? kVariantTrue : kVariantFalse;
          break;
        case kSlotInteger + kSlotOutput:
          *static_cast<int32_t*>(client) = out.integer;
          break;
        case kSlotDateTime + kSlotOutput:
          *static_cast<DATE*>(client) = HostDateTimeToDate(out.dateTime);
          break;
        case kSlotString + kSlotOutput:
          if (succeeded) *static_cast<BSTR*>(client) = std::exchange(out.clientText, nullptr);
          break;
        case kSlotArray + kSlotOutput:
          if (succeeded) *static_cast<SAFEARRAY**>(client) = std::exchange(out.clientArray, nullptr);
          break;
        default:
          break;
      }
    }
  }
  if (!StatusFailed(served.status) && outcome == Converted::kNoMemory) return answer(kE_OUTOFMEMORY, -1);
  if (served.status == 0 && outcome == Converted::kRefused) return answer(kTextRefused, refusedAt);
  return answer(CallServiceResultOf(served.status), -1);
}

// A call an exception ended is an error the client reads in its result
// word (the return value is not used).
struct CallAnswer {
  template <typename Result>
  static Result Of(StatusCode status, KernelObject*, void*, CallEnvelope*, int32_t* result, uint64_t,
                   uint64_t) noexcept {
    if (result != nullptr) *result = status == kStatusNoMemory ? kE_OUTOFMEMORY : kE_FAIL;
    return 0;
  }
};

void Install(StandInHost& host) { host.kernel()->callService = kGuarded<&CallService, CallAnswer>; }

HostServiceRegistrar registrar(&Install);

}  // namespace

int32_t CallServiceResultOf(StatusCode status) {
  if (status == 0) return kS_OK;
  if (StatusFailed(status)) return static_cast<int32_t>(status);
  return kE_FAIL;
}

void SetCallServiceContext(StandInHost& host, std::function<CallContext*()> acquire,
                           std::function<void(CallContext*)> release) {
  auto& state = host.State<CallServiceState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.ownContexts.store(false, std::memory_order_release);
  state.acquire = std::move(acquire);
  state.release = std::move(release);
  state.ownContexts.store(static_cast<bool>(state.acquire), std::memory_order_release);
}

void SetCallServiceMethods(StandInHost& host, const ClassObject* classObject, const ClassMethodTable* table) {
  auto& state = host.State<CallServiceState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  const unsigned count = state.tableCount.load(std::memory_order_relaxed);
  for (unsigned i = 0; i < count; ++i) {
    if (state.tables[i].classObject.load(std::memory_order_relaxed) == classObject) {
      state.tables[i].table.store(table, std::memory_order_release);
      return;
    }
  }
  if (count == kMaxTables) {
    host.Report("call service: more than 64 classes with method tables");
    return;
  }
  state.tables[count].classObject.store(classObject, std::memory_order_relaxed);
  state.tables[count].table.store(table, std::memory_order_relaxed);
  state.tableCount.store(count + 1, std::memory_order_release);
}

std::vector<ServedCall> ServedCalls(StandInHost& host) { return LockedRead(host, &CallServiceState::calls); }

}  // namespace zor::standin
