// Stand-in host: calling programs, routine modules and the host services
// of the call routines.
#include "platform/host/call_routines.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/text.h"
#include "platform/host/counting_pools.h"
#include "platform/host/encoding.h"
#include "platform/host/status_names.h"

namespace zor::standin {
namespace {

// Number of task slots each caller has; TaskSlotSet refuses any index outside 0 to 39, and
// CallerContext.slots points at exactly this many entries.
constexpr int32_t kCallerSlots = 40;
// OptionTextGet answers only this id; any other id gets kStatusOptionTextUnknown.
constexpr uint32_t kStartupOptionTextId = 4163;
// Byte size used when freeing an environment's stream, which goes back to the host's task
// allocator rather than the caller's own.
constexpr int64_t kStreamSize = 3512;

// FromContext turns a CallerContext pointer back into its Caller by a plain cast, which works only
// while context stays the first member.
struct Caller {
  CallerContext context{};  // first: the record handed to the routines
  void* slots[kCallerSlots] = {};
  // Made by NewAllocator in NewCaller and deleted in EndCaller; its pool backs context.allocator
  // and the environment records that FreeCallerRecords releases.
  CountingAllocator* allocator = nullptr;
};

// One registered routine: the definition row from the module's table and the handler at the same
// position.
struct Routine {
  RoutineDefinition row;
  CallRoutineHandler handler;
};

struct Transcoder {
  NamedObjectRegistry* registry;
};

// The argument block of one call as the host builds it: 40 + 16 n bytes,
// numbers inline, texts padded to their capacity with the session's blank.
struct BuiltArguments {
  // The argument block lives in 8-byte words so it is aligned for its members; the word count is
  // CallRoutineArgumentBlockSize divided by 8.
  std::vector<uint64_t> storage;
  // The block's character slots point into values and texts, so this object must outlive the
  // handler call and must not be rebuilt while the block is in use.
  std::vector<CharacterValue> values;
  std::vector<std::string> texts;

  // Meaningful only after Build; every Build reallocates storage, so earlier block pointers go
  // stale.
  CallRoutineArgumentBlock* block() { return reinterpret_cast<CallRoutineArgumentBlock*>(storage.data()); }

  void Build(CallerContext* caller, char mode, const std::vector<RoutineArgument>& arguments) {
    const int32_t count = static_cast<int32_t>(arguments.size());
    storage.assign(static_cast<size_t>(CallRoutineArgumentBlockSize(count) / 8), 0);
    values.assign(static_cast<size_t>(count), CharacterValue{});
    texts.assign(static_cast<size_t>(count), std::string());
    CallRoutineArgumentBlock* b = block();
    b->caller = caller;
    b->mode = static_cast<uint8_t>(mode);
    b->count = count;
    // Argument slots in the block are numbered from 1, so argument a sits at arguments[a - 1].
    for (int32_t a = 1; a <= count; ++a) {
      const RoutineArgument& argument = arguments[static_cast<size_t>(a - 1)];
      CallRoutineArgument& slot = b->Argument(a);
      // Each slot is flagged numeric or character, plus literal when the argument is not a
      // variable.
      slot.flags = static_cast<uint8_t>((argument.numeric ? kArgumentNumeric : kArgumentCharacter) |
                                        (argument.variable ? 0 : kArgumentLiteral));
      if (argument.numeric) {
        slot.number = argument.number;
        continue;
      }
      // A variable with capacity 10 and text "AB" gets capacity 10, a literal "AB" gets 2, and a
      // variable with capacity 1 and text "ABC" gets 3, so the given text always fits.
      int64_t capacity = std::max<int64_t>(argument.variable ? argument.capacity : 0,
                                           static_cast<int64_t>(argument.text.size()));
      std::string& text = texts[static_cast<size_t>(a - 1)];
      // The buffer is filled with the session's blank and then overlaid with the text, so "AB"
      // with capacity 10 becomes "AB" followed by 8 blanks.
      text.assign(static_cast<size_t>(capacity), SessionBlank());
      std::memcpy(text.data(), argument.text.data(), argument.text.size());
      CharacterValue& value = values[static_cast<size_t>(a - 1)];
      value.capacity = capacity;
      // Length is set to the whole capacity, so the routine sees the padding as part of the value.
      value.length = static_cast<uint64_t>(capacity);
      value.text = text.data();
      slot.text = &value;
    }
  }

  // Variables receive what the routine stored (character variables their
  // whole length).
  void CopyBack(std::vector<RoutineArgument>& arguments) {
    CallRoutineArgumentBlock* b = block();
    // The count comes from the block, so arguments must be the same vector, or one of equal size,
    // as the one given to Build.
    for (int32_t a = 1; a <= b->count; ++a) {
      RoutineArgument& argument = arguments[static_cast<size_t>(a - 1)];
      // Literals are never written back; only variables receive what the routine stored.
      if (!argument.variable) continue;
      CallRoutineArgument& slot = b->Argument(a);
      if (argument.numeric) {
        argument.number = slot.number;
      } else {
        const CharacterValue& value = *slot.text;
        // Takes the low 32 bits of the stored length and clamps it to the capacity; a stored
        // length of 12 with capacity 10 copies 10 bytes.
        uint64_t length =
            std::min<uint64_t>(static_cast<uint32_t>(value.length), static_cast<uint64_t>(value.capacity));
        argument.text.assign(value.text, static_cast<size_t>(length));
      }
    }
  }
};

// The requester of the running program, as its host module leaves it.
struct Requester {
  // block.arguments points into built, so built must stay alive for as long as block is published
  // in the registry.
  RequesterBlock block{};
  CallerContext* caller = nullptr;
  std::vector<RoutineArgument> arguments;
  BuiltArguments built;
  // The registry the block was published in, or null when there was no session; ClearRequester
  // removes the name from it.
  NamedObjectRegistry* registry = nullptr;
};

// Per-host state; every field is read and written under mutex, directly or through LockedRead and
// LockedWrite.
struct RoutineState {
  std::mutex mutex;
  std::vector<std::unique_ptr<Caller>> callers;
  StatusCode slotSetStatus = 0;
  std::map<std::string, Routine> routines;
  // Descriptor blocks returned by module mains, with their byte sizes; the finish handler frees
  // them with the host allocator.
  std::vector<std::pair<void*, int64_t>> descriptors;
  int handlerCalls = 0;
  // Called with true just before each handler runs and with false just after, always outside the
  // lock.
  std::function<void(bool)> handlerWatch;
  // Values StatusMap returns for chosen statuses; any status not listed falls back to the
  // complement.
  std::map<StatusCode, int32_t> statusMap;
  std::map<StatusCode, std::string> statusTexts;
  std::vector<int32_t> aborts;
  std::string startupText;
  StatusCode startupStatus = 0;
  TaskSession* startupSession = nullptr;
  // Slot194 hands this out padded or cut to exactly 8 characters.
  std::string field194 = "STANDIN ";
  std::vector<std::string> startupCalls;
  // Install copies the host's character class table here and points the host at the copy, so
  // SetCharacterClass can change entries the host reads.
  uint8_t classes[256] = {};
  bool poolCreateFails = false;
  // Install sets this to the identity, so each byte maps to itself until SetTranscoderMap changes
  // it.
  uint8_t transcoderMap[256] = {};
  bool transcoderCreateFails = false;
  // Live transcoders; Apply and Free check membership, and any left at finish are reported and
  // deleted.
  std::set<Transcoder*> transcoders;
  std::unique_ptr<Requester> requester;
};

RoutineState& State(StandInHost& host) { return host.State<RoutineState>(); }
// The service functions get no host argument, so they reach the state through the host marked
// active.
RoutineState& ActiveState() { return State(*StandInHost::Active()); }

// Valid only for contexts made by NewCaller.
Caller* FromContext(CallerContext* context) { return reinterpret_cast<Caller*>(context); }

std::string RoutineKey(std::string_view name) {
  // Cuts the name at its first NUL, then strips trailing spaces and uppercases it; "abc  " and
  // "ABC" give the same key, so fixed-width row names and callers' names find the same routine.
  std::string key(name.substr(0, std::min(name.find('\0'), name.size())));
  while (!key.empty() && key.back() == ' ') key.pop_back();
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

// ---------------------------------------------------------------- services

int32_t StatusMap(StatusCode status, uint64_t) noexcept {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  auto it = state.statusMap.find(status);
  // An unmapped status answers its bitwise complement; status 5 gives -6.
  return it != state.statusMap.end() ? it->second : static_cast<int32_t>(~status);
}

// The status's text as the program reads it: in the session's characters;
// none (0 bytes) when there is no memory to make it.
int32_t StatusTextGet(CallerContext*, char* buffer, StatusCode status, int32_t size, uint64_t, uint64_t) {
  RoutineState& state = ActiveState();
  std::string text;
  {
    std::lock_guard lock(state.mutex);
    if (auto it = state.statusTexts.find(status); it != state.statusTexts.end()) {
      text = it->second;
    } else {
      // A status without a set text reads as "status " followed by DescribeStatus's wording.
      text = "status " + DescribeStatus(status);
    }
  }
  // The conversion runs after the lock is released.
  text = SessionTextOfUtf8(*StandInHost::Active(), text);
  // Copies at most size bytes, writes no terminator, and returns the number of bytes copied.
  int32_t n = std::min<int32_t>(size, static_cast<int32_t>(text.size()));
  if (n > 0) std::memcpy(buffer, text.data(), static_cast<size_t>(n));
  return n;
}

void Abort(int32_t code, uint64_t) {
  {
    RoutineState& state = ActiveState();
    std::lock_guard lock(state.mutex);
    // The code is recorded before std::_Exit, which ends the process at once without running
    // destructors or atexit handlers.
    state.aborts.push_back(code);
  }
  std::fprintf(stderr, "host abort: code %d\n", code);
  std::fflush(stderr);
  std::_Exit(kAbortExitCode);
}

StatusCode TaskSlotSet(CallerContext* context, int32_t slot, void* value) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  // A status set through SetTaskSlotSetStatus makes every call fail with it, before the slot index
  // is even checked.
  if (state.slotSetStatus != 0) return state.slotSetStatus;
  if (slot < 0 || slot >= kCallerSlots) return kStatusCallerSlotUnknown;
  context->slots[slot] = value;
  return 0;
}

StatusCode OptionTextGet(uint64_t, uint32_t id, uint64_t, uint64_t, uint64_t, char** buffer, int32_t* length,
                         uint64_t, TaskSession* session) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  // The session is recorded even when the call then fails.
  state.startupSession = session;
  if (state.startupStatus != 0) return state.startupStatus;
  if (id != kStartupOptionTextId) return kStatusOptionTextUnknown;
  // On entry *length is the buffer's capacity; on return it is the number of bytes copied, with no
  // terminator.
  int32_t n = std::min<int32_t>(*length, static_cast<int32_t>(state.startupText.size()));
  if (n > 0) std::memcpy(*buffer, state.startupText.data(), static_cast<size_t>(n));
  *length = n;
  return 0;
}

void Slot194(char* field) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  std::string value = state.field194;
  // "AB" becomes "AB" followed by six spaces; a longer field is cut to its first 8 characters.
  value.resize(8, ' ');
  std::memcpy(field, value.data(), 8);
}

void Slot108(uint64_t a, int64_t b) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  // Each call is kept as text, such as "108(1,2)", for StartupSlotCalls to return.
  state.startupCalls.push_back("108(" + std::to_string(a) + "," + std::to_string(b) + ")");
}

void Slot138(uint64_t a, int64_t b, int64_t c) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  state.startupCalls.push_back("138(" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c) + ")");
}

void* SessionGet() {
  TaskContext* task = CurrentTaskContext(StandInHost::Active()->host());
  // Answers null when no task is current.
  return task != nullptr ? task->session : nullptr;
}

HostAllocator* PoolCreate(int64_t, int64_t, uint32_t, void*) {
  StandInHost& host = *StandInHost::Active();
  // SetRoutinePoolCreateFailure makes this answer null instead of making a counting pool.
  if (LockedRead(host, &RoutineState::poolCreateFails)) return nullptr;
  return NewCountingPool(host, "kqPoolCreate");
}

void* TranscoderCreate(NamedObjectRegistry* registry) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  if (state.transcoderCreateFails) return nullptr;
  // The set records the pointer and the caller receives ownership; it is deleted by TranscoderFree
  // or by the finish handler.
  auto t = std::make_unique<Transcoder>(Transcoder{registry});
  state.transcoders.insert(t.get());
  return t.release();
}

int32_t TranscoderApply(void* transcoder, char* text) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  // A pointer not in the set is reported, the text is left untouched, and the answer is 0.
  if (state.transcoders.count(static_cast<Transcoder*>(transcoder)) == 0) {
    StandInHost::Active()->Report("transcoder applied that is not alive");
    return 0;
  }
  int32_t changed = 0;
  // Each byte is mapped up to the terminating NUL, and 1 comes back if any byte changed; with 'a'
  // mapped to 'b', "cat" becomes "cbt" and 1 is returned. A byte mapped to 0 ends the string
  // there.
  for (char* p = text; *p != '\0'; ++p) {
    uint8_t to = state.transcoderMap[static_cast<uint8_t>(*p)];
    if (to != static_cast<uint8_t>(*p)) changed = 1;
    *p = static_cast<char>(to);
    if (to == 0) break;
  }
  return changed;
}

void TranscoderFree(void* transcoder) {
  RoutineState& state = ActiveState();
  std::lock_guard lock(state.mutex);
  auto* t = static_cast<Transcoder*>(transcoder);
  // A pointer not in the set, including one already freed, is reported and is not deleted.
  if (state.transcoders.erase(t) == 0) {
    StandInHost::Active()->Report("free of a transcoder that is not alive");
    return;
  }
  delete t;
}

// ---------------------------------------------------------------- callers

void FreeCallerRecords(StandInHost& host, Caller* caller) {
  // The caller's environment record sits in a fixed slot; with none there, nothing is freed.
  auto* environment = static_cast<CallerEnvironmentRecord*>(caller->slots[kCallerEnvironmentSlot]);
  if (environment == nullptr) return;
  HostAllocator* a = caller->allocator->get();
  // The stream goes back to the host's task allocator, while the other records go to the caller's
  // own allocator.
  if (environment->stream != nullptr) HostFree(host.taskAllocator().get(), environment->stream, kStreamSize);
  if (environment->specialCharacters != nullptr) HostFree(a, environment->specialCharacters, kSpecialCharacterTableSize);
  if (environment->hostBuffer != nullptr) HostFree(a, environment->hostBuffer, kCallerHostBufferSize);
  if (environment->status != nullptr) HostFree(a, environment->status, sizeof(CallStatusRecord));
  HostFree(a, environment, sizeof(CallerEnvironmentRecord));
  // Clearing the slot makes a second call do nothing.
  caller->slots[kCallerEnvironmentSlot] = nullptr;
}

void Install(StandInHost& host) {
  RoutineState& state = State(host);
  std::memcpy(state.classes, host.host()->charClassTable, sizeof state.classes);
  host.host()->charClassTable = state.classes;
  for (int c = 0; c < 256; ++c) state.transcoderMap[c] = static_cast<uint8_t>(c);

  host.Serve<kqStatusMap_HostSlot, &StatusMap>();
  host.Serve<kqStatusTextGet_HostSlot, &StatusTextGet, Answering<0>>();
  host.Serve<kqAbort_HostSlot, &Abort>();
  host.Serve<kqTaskSlotSet_HostSlot, &TaskSlotSet>();
  host.Serve<kqOptionTextGet_HostSlot, &OptionTextGet>();
  host.Serve<HostFamily39Slot194_HostSlot, &Slot194>();
  host.Serve<HostFamily39Slot108_HostSlot, &Slot108>();
  host.Serve<HostFamily39Slot138_HostSlot, &Slot138>();
  host.Serve<kqSessionGet_HostSlot, &SessionGet>();
  host.Serve<kqPoolCreate_HostSlot, &PoolCreate>();
  host.Serve<kqTranscoderCreate_HostSlot, &TranscoderCreate>();
  host.Serve<kqTranscoderApply_HostSlot, &TranscoderApply, Answering<0>>();
  host.Serve<kqTranscoderFree_HostSlot, &TranscoderFree>();

  StandInHost* self = &host;
  // The requester is cleared first because it owns a caller. The remaining callers are collected
  // under the lock but ended after it is released, since EndCaller takes the same non-recursive
  // mutex.
  host.AtFinish([self] {
    ClearRequester(*self);
    RoutineState& s = State(*self);
    std::vector<CallerContext*> callers;
    std::vector<std::pair<void*, int64_t>> descriptors;
    {
      std::lock_guard lock(s.mutex);
      for (auto& c : s.callers) callers.push_back(&c->context);
      // The descriptors are taken out of the state so they can be freed after the lock is
      // released.
      descriptors = std::exchange(s.descriptors, {});
      for (Transcoder* t : s.transcoders) {
        self->Report("transcoder not freed");
        delete t;
      }
      s.transcoders.clear();
    }
    for (CallerContext* c : callers) EndCaller(*self, c);
    for (auto& [block, size] : descriptors) HostFree(self->hostAllocator().get(), block, size);
  });
}

// Registers Install as a host service installer.
HostServiceRegistrar registrar(&Install);

}  // namespace

// ---------------------------------------------------------------- callers

CallerContext* NewCaller(StandInHost& host) {
  auto caller = std::make_unique<Caller>();
  caller->allocator = &host.NewAllocator("caller");
  caller->context.allocator = caller->allocator->get();
  caller->context.slots = caller->slots;
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  state.callers.push_back(std::move(caller));
  // The Caller lives on the heap under a unique_ptr, so this pointer stays valid when the vector
  // grows, until EndCaller.
  return &state.callers.back()->context;
}

void EndCaller(StandInHost& host, CallerContext* context) {
  RoutineState& state = State(host);
  std::unique_ptr<Caller> owned;
  {
    std::lock_guard lock(state.mutex);
    auto it = std::find_if(state.callers.begin(), state.callers.end(),
                           [&](auto& c) { return &c->context == context; });
    // An unknown or already ended context makes the call do nothing.
    if (it == state.callers.end()) return;
    owned = std::move(*it);
    state.callers.erase(it);
  }
  // The records are freed before the allocator is deleted, because they come from it.
  FreeCallerRecords(host, owned.get());
  host.DeleteAllocator(*owned->allocator);
}

CountingAllocator& CallerAllocator(StandInHost&, CallerContext* context) { return *FromContext(context)->allocator; }

void SetTaskSlotSetStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &RoutineState::slotSetStatus, status);
}

// ---------------------------------------------------------------- routines

StatusCode RegisterRoutines(StandInHost& host, RoutineModuleMain main) {
  // The module's main answers its definition table for 1 and its handler table for 2.
  auto* definitions = static_cast<const CallRoutineDefinitions*>(main(1));
  auto* handlers = static_cast<const CallRoutineHandlers*>(main(2));
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  // Each table returned is recorded for freeing at finish even when the other is missing; the
  // handler table's size depends on the definition count, so it is recorded only when definitions
  // exist.
  if (definitions != nullptr) state.descriptors.emplace_back(const_cast<CallRoutineDefinitions*>(definitions),
                                                             sizeof(CallRoutineDefinitions));
  if (handlers != nullptr && definitions != nullptr)
    state.descriptors.emplace_back(const_cast<CallRoutineHandlers*>(handlers),
                                   CallRoutineHandlersSize(static_cast<int32_t>(definitions->count)));
  if (definitions == nullptr || handlers == nullptr) return kStatusModuleInvalid;
  for (uint32_t i = 0; i < definitions->count; ++i) {
    const RoutineDefinition& row = definitions->table[i];
    // Row i pairs with handler i + 1. A routine whose key is already registered has its entry
    // replaced.
    state.routines[RoutineKey(std::string_view(row.name, sizeof row.name))] = Routine{row, handlers->Handler(static_cast<int32_t>(i) + 1)};
  }
  return 0;
}

LoadedModule* LoadRoutineModule(StandInHost& host, std::string_view name8, StatusCode* status) {
  LoadedModule* module = host.LoadModule(name8, status);
  if (module == nullptr) return nullptr;
  StatusCode registered = RegisterRoutines(host, reinterpret_cast<RoutineModuleMain>(module->descriptor->main));
  // *status is overwritten with the registration result.
  if (status != nullptr) *status = registered;
  // Answers null when registration fails, even though the module itself loaded.
  return registered == 0 ? module : nullptr;
}

const RoutineDefinition* RoutineRow(StandInHost& host, std::string_view name) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  auto it = state.routines.find(RoutineKey(name));
  // The pointer points into the map; a later registration of the same name overwrites the row it
  // points to.
  return it == state.routines.end() ? nullptr : &it->second.row;
}

StatusCode CallRoutine(StandInHost& host, CallerContext* caller, char mode, std::string_view name,
                       std::vector<RoutineArgument>& arguments) {
  RoutineState& state = State(host);
  Routine routine;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.routines.find(RoutineKey(name));
    if (it == state.routines.end()) return kStatusRoutineUnknown;
    // The routine is copied so its handler runs without the lock held.
    routine = it->second;
  }
  const int32_t count = static_cast<int32_t>(arguments.size());
  const RoutineDefinition& row = routine.row;
  // A maxArguments of 0 means no upper limit. With min 1 and max 2, three arguments are refused;
  // with min 1 and max 0, any count from 1 up is accepted.
  if (count < row.minArguments || (row.maxArguments != 0 && count > row.maxArguments))
    return kStatusRoutineArgumentCount;
  for (int32_t a = 1; a <= count; ++a) {
    const RoutineArgument& argument = arguments[static_cast<size_t>(a - 1)];
    // Each position's group bits say which types it accepts. A position that receives a value also
    // needs a variable.
    uint32_t group = RoutineArgumentGroup(row.typeMask, a);
    uint32_t type = argument.numeric ? kRoutineArgNumeric : kRoutineArgCharacter;
    if ((group & type) == 0) return kStatusRoutineRefused;
    if ((group & kRoutineArgReceives) != 0 && !argument.variable) return kStatusRoutineRefused;
  }

  BuiltArguments built;
  built.Build(caller, mode, arguments);
  std::function<void(bool)> watch;
  {
    std::lock_guard lock(state.mutex);
    state.handlerCalls++;
    watch = state.handlerWatch;
  }
  // The watch was copied under the lock and runs outside it.
  if (watch) watch(true);
  StatusCode result = static_cast<StatusCode>(routine.handler(built.block()));
  if (watch) watch(false);
  // Variables are copied back whatever status the handler returned.
  built.CopyBack(arguments);
  return result;
}

int RoutineHandlerCalls(StandInHost& host) { return LockedRead(host, &RoutineState::handlerCalls); }

void SetHandlerWatch(StandInHost& host, std::function<void(bool running)> watch) {
  LockedWrite(host, &RoutineState::handlerWatch, std::move(watch));
}

// ---------------------------------------------------------------- requester

CallerContext* SetRequester(StandInHost& host, int32_t suppliesArguments, int32_t suppliesTarget, char mode,
                            std::vector<RoutineArgument> arguments) {
  // Any earlier requester is ended first, so at most one exists at a time.
  ClearRequester(host);
  auto requester = std::make_unique<Requester>();
  requester->caller = NewCaller(host);
  requester->arguments = std::move(arguments);
  // The block is built from the requester's own copy of the arguments, so its pointers stay valid
  // for as long as the requester lives.
  requester->built.Build(requester->caller, mode, requester->arguments);
  requester->block.suppliesArguments = suppliesArguments;
  requester->block.suppliesTarget = suppliesTarget;
  requester->block.arguments = requester->built.block();
  TaskContext* task = CurrentTaskContext(host.host());
  // The block is published under its fixed name only when the current task has a session.
  requester->registry = task != nullptr && task->session != nullptr ? SessionRegistry(task->session) : nullptr;
  if (requester->registry != nullptr)
    host.SetNamedObject(requester->registry, std::string_view(kRequesterBlockName, kRequesterBlockNameLength),
                        &requester->block);
  CallerContext* caller = requester->caller;
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  // The requester is moved into the state only after it has been built and published.
  state.requester = std::move(requester);
  return caller;
}

std::vector<RoutineArgument> RequesterArguments(StandInHost& host) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  if (state.requester == nullptr) return {};
  // Returns a copy in which variables hold what was stored in the block so far; the requester's
  // own arguments stay as given.
  std::vector<RoutineArgument> out = state.requester->arguments;
  state.requester->built.CopyBack(out);
  return out;
}

void ClearRequester(StandInHost& host) {
  RoutineState& state = State(host);
  std::unique_ptr<Requester> requester;
  {
    std::lock_guard lock(state.mutex);
    // The requester is taken out under the lock, and the cleanup runs outside it because EndCaller
    // takes the same lock.
    requester = std::move(state.requester);
  }
  if (requester == nullptr) return;
  if (requester->registry != nullptr)
    host.RemoveNamedObject(requester->registry, std::string_view(kRequesterBlockName, kRequesterBlockNameLength));
  EndCaller(host, requester->caller);
}

// ---------------------------------------------------------------- settings

void SetStatusMap(StandInHost& host, StatusCode status, int32_t value) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  state.statusMap[status] = value;
}

void SetStatusText(StandInHost& host, StatusCode status, std::string text) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  state.statusTexts[status] = std::move(text);
}

std::vector<int32_t> AbortCodes(StandInHost& host) { return LockedRead(host, &RoutineState::aborts); }

void SetStartupOptionText(StandInHost& host, std::string text) {
  LockedWrite(host, &RoutineState::startupText, std::move(text));
}

void SetStartupOptionTextStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &RoutineState::startupStatus, status);
}

TaskSession* LastStartupOptionSession(StandInHost& host) { return LockedRead(host, &RoutineState::startupSession); }

void SetSlot194Field(StandInHost& host, std::string field) {
  LockedWrite(host, &RoutineState::field194, std::move(field));
}

std::vector<std::string> StartupSlotCalls(StandInHost& host) { return LockedRead(host, &RoutineState::startupCalls); }

void SetCharacterClass(StandInHost& host, uint8_t character, uint8_t bits) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  // This writes the copy that Install made the host read, so the change is seen at once.
  state.classes[character] = bits;
}

void SetRoutinePoolCreateFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &RoutineState::poolCreateFails, fails);
}

void SetTranscoderMap(StandInHost& host, uint8_t from, uint8_t to) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  // Affects every live transcoder from the next TranscoderApply on.
  state.transcoderMap[from] = to;
}

void SetTranscoderCreateFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &RoutineState::transcoderCreateFails, fails);
}

int LiveTranscoders(StandInHost& host) {
  RoutineState& state = State(host);
  std::lock_guard lock(state.mutex);
  return static_cast<int>(state.transcoders.size());
}

}  // namespace zor::standin
