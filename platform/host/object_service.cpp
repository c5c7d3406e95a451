// Stand-in host: object-service engine, service manager and component
// metadata, the kqdoken extension, CallContexts and CallMonitors, instance
// handles, and the host side of class registration. CallContexts carry the
// value services, value appenders and trace texts of values.h and
// trace_values.h.
#include "platform/host/object_service.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/dispatch_objects.h"
#include "platform/host/extensions.h"
#include "platform/host/object_broker.h"
#include "platform/host/recording.h"
#include "platform/host/text_format.h"
#include "platform/host/trace_values.h"
#include "platform/host/values.h"

namespace zor::standin {
namespace {

// BlockRelease and MetadataInterfaceGet compare a block's managerWord with kManagerBlockWord, the
// value ManagerBlockWord answers, to recognise a block filled from this manager.
// kManagerServiceWord is stored in the manager's serviceWord.
constexpr uint64_t kManagerBlockWord = 0x51454C5642574F52ull;
constexpr uint64_t kManagerServiceWord = 0x51454C5653525643ull;
// A context with this flag set keeps its monitor when ReleaseCallContext runs.
constexpr uint32_t kMonitorSharedFlag = 0x04000000u;

// Every record below puts the structure the frame sees first, so the pointer the frame passes back
// casts to the record and reaches its host.
struct EngineRecord {
  ObjectServiceEngine engine{};  // first: operations cast back
  StandInHost* host = nullptr;
};
struct ContextObjectsRecord {
  ContextObjectService service{};
  StandInHost* host = nullptr;
};
struct TaskObjectRecord {
  TaskObject object{};
  StandInHost* host = nullptr;
};
struct ContextObjectRecord {
  ContextObject object{};
  StandInHost* host = nullptr;
};
struct MetadataInterfaceRecord {
  ComponentMetadataInterface iface{};
  StandInHost* host = nullptr;
};
struct HandleRecord {
  ExtensionHandle handle{};
  StandInHost* host = nullptr;
};
struct InterfaceRecord {
  ExtensionInterface iface{};
  StandInHost* host = nullptr;
};
// The statistics lock is held for a few instructions by the module (no
// waiting point comes between its lock and unlock): a spin lock, whose
// release is a plain store.
struct LockRecord {
  // First in the record, so the StatisticsLock* given to the lock and unlock operations casts back
  // to the LockRecord.
  StatisticsLock lock{};
  // Taken by an acquiring exchange in StatisticsLockLock and freed by a releasing store in
  // StatisticsLockUnlock.
  std::atomic<bool> held{false};
  // What the frame asked of the lock (read by tests while no call runs).
  std::atomic<int> locks{0};
  std::atomic<int> unlocks{0};
  std::atomic<int> waits{0};  // lock calls that found the lock held (read while one waits)
  // The two words passed to the most recent lock call.
  std::atomic<uint64_t> lastWord1{0};
  std::atomic<uint64_t> lastWord2{0};
  // What StatisticsLockUnlock answers, set by tests.
  std::atomic<int32_t> unlockResult{0};
};
struct MonitorRecord {
  CallMonitor monitor{};  // first
  StandInHost* host = nullptr;
  CallStatistics statistics{};
  LockRecord statisticsLock;
  // Entering and leaving take no lock: every call does both. One word
  // holds the enters (high half) and the depth (low half), so that an
  // enter changes it with one locked instruction.
  std::atomic<uint64_t> counts{0};
  // When false, an enter counts only in the enters half and answers 0, which tells the caller that
  // no leave follows.
  std::atomic<bool> leaveNeeded{true};
  std::atomic<int> errorTextFetches{0};
  // Read and written under the state's mutex.
  bool released = false;
  std::atomic<bool> journal{false};  // enter and leave written among the logged lines
};
struct ContextExtras;
struct EventWordRecord {
  ContextEventWord word{};  // first
  StandInHost* host = nullptr;
  // The extras of the CallContext whose event word this is, so that a
  // context made ready again finds them without the state's lock.
  ContextExtras* extras = nullptr;
};
// The counters are plain ints, because only the thread holding a context uses its bracket.
struct BracketRecord {
  ValueServiceBracket bracket{};
  int begins = 0;
  int ends = 0;
};
// The bracket every service block shares: blocks are used on any thread.
struct BlockBracketRecord {
  ValueServiceBracket bracket{};
  std::atomic<int> begins{0};
  std::atomic<int> ends{0};
};
struct ErrorRecord {
  std::u16string text;
};
// The host's data for one CallContext, found by the context's address in ObjectState::contexts, or
// through its event word.
struct ContextExtras {
  CallDispatchRecord dispatch{};
  MonitorRecord* monitor = nullptr;
  EventWordRecord eventWord;
  BracketRecord bracket;
  ErrorRecord error;
  // Once SetErrorText has given a text, ErrorSet stops replacing it with its generated text.
  bool errorTextSet = false;
  // Every status passed to ErrorSet, in call order, read by ErrorSetCalls.
  std::vector<StatusCode> errorSets;
};

// The deques keep element addresses fixed as they grow, so pointers already handed out in
// ClassMetadata stay valid when more classes are added. entries_ is a vector that may move, so
// table_ is pointed at it again after every push.
class MetadataBuilder : public ComponentMetadataBuilder {
 public:
  MetadataBuilder() {
    metadata_.entryTable = &table_;
  }
  // Each class gets methods + 3 descriptors, and each interface gets its count + 3. For example,
  // methods 5 gives 8 descriptors. The uuid strings are truncated to their arrays, and null
  // becomes empty. A class with no interfaces gets a null interfaces pointer.
  ClassMetadata* AddClass(const ComGuid& classId, int32_t major, int32_t minor, const char* majorUuid,
                          const char* minorUuid, uint32_t methods, std::vector<uint32_t> interfaceMethods) override {
    classes_.emplace_back();
    ClassMetadata* record = &classes_.back();
    record->classId = classId;
    record->majorVersion = major;
    record->minorVersion = minor;
    std::snprintf(record->majorUuid, sizeof record->majorUuid, "%s", majorUuid != nullptr ? majorUuid : "");
    std::snprintf(record->minorUuid, sizeof record->minorUuid, "%s", minorUuid != nullptr ? minorUuid : "");
    descriptors_.emplace_back(methods + 3);
    record->methods = descriptors_.back().data();
    items_.emplace_back(interfaceMethods.size());
    for (size_t i = 0; i < interfaceMethods.size(); ++i) {
      interfaces_.emplace_back();
      descriptors_.emplace_back(interfaceMethods[i] + 3);
      interfaces_.back().methods = descriptors_.back().data();
      items_.back()[i].metadata = &interfaces_.back();
    }
    record->interfaces = items_.back().empty() ? nullptr : items_.back().data();
    AddEntry(kMetadataKindClass, record);
    return record;
  }
  void AddEntry(uint32_t kind, void* record) override {
    MetadataEntry entry{};
    entry.kind = kind;
    entry.record = record;
    entries_.push_back(entry);
    table_.entries = entries_.data();
    table_.count = static_cast<int16_t>(entries_.size());
  }
  // Only the entry table is emptied. The class and interface records stay, so pointers taken
  // earlier still point to live memory.
  void Clear() override {
    entries_.clear();
    table_.entries = nullptr;
    table_.count = 0;
  }
  ComponentMetadata* metadata() { return &metadata_; }

 private:
  ComponentMetadata metadata_{};
  MetadataEntryTable table_{};
  std::vector<MetadataEntry> entries_;
  std::deque<ClassMetadata> classes_;
  std::deque<InterfaceMetadata> interfaces_;
  std::deque<std::vector<MethodDescriptor>> descriptors_;
  std::deque<std::vector<InterfaceMetadataItem>> items_;
};

// One recursive mutex guards all of this host's object services, so a function holding it can call
// another that takes it on the same thread without deadlock.
struct ObjectState {
  std::recursive_mutex mutex;
  StandInHost* host = nullptr;

  // object-service engine
  EngineRecord engine;
  ObjectServiceConnection connection{};
  ObjectServiceRecord record{};
  ContextObjectsRecord contextObjects;
  std::vector<DeliveredEvent> events;
  EventDispatch dispatch;
  // Whether a test set a dispatch: without one and without recording, an
  // event is answered without the lock.
  std::atomic<bool> dispatchSet{false};
  std::atomic<uint32_t> eventResult{0};
  std::atomic<uint32_t> notifyResult{0};
  std::atomic<bool> engineAllocFails{false};
  CountingAllocator* engineAllocator = nullptr;
  // The engine's blocks and their sizes; the entries of freed blocks are
  // kept for the next ones.
  StatusCode contextObjectStatus = 0;
  bool contextObjectLeaves = false;
  int openContextObjects = 0;
  int openTaskObjects = 0;

  // service manager
  QELVServiceManager manager{};
  QELVManagerInterface managerInterface{};
  QELVManagerInterfaceOps managerOps{};
  CallContextValueOps blockOwnOps{};
  CallContextObjectOps blockServiceOps{};
  CallDispatchRecord blockDispatch{};
  ValueServiceBracketOps blockBracketOps{};
  BlockBracketRecord blockBracket;
  std::unique_ptr<MonitorRecord> blockMonitor;
  int starts = 0;
  int openBlocks = 0;
  StatusCode metadataStatus = 0;
  bool metadataLeaves = false;
  int openMetadataInterfaces = 0;
  ComponentMetadataInterfaceOps metadataOps{};
  MetadataBuilder metadata;

  // kqdoken
  bool extensionLoadable = true;
  bool extensionInterfaceMissing = false;
  StatusCode extensionEntryStatus = 0;
  std::vector<std::u16string> loadRequests;
  int openHandles = 0;
  int entryCalls = 0;
  InterfaceRecord extensionInterface;
  ExtensionInterfaceOps extensionOps{};

  // CallContexts
  CallContextValueOps valueOps{};
  CallContextObjectOps objectOps{};
  CallContextErrorOps errorOps{};
  ContextEventWordOps eventWordOps{};
  ValueServiceBracketOps bracketOps{};
  CallMonitorOps monitorOps{};
  CallMonitorTextOps textOps{};
  std::map<CallContext*, std::unique_ptr<ContextExtras>> contexts;
  // The entries of released CallContexts, reused by the next ones (a call
  // service fills a context for every call).
  std::vector<std::map<CallContext*, std::unique_ptr<ContextExtras>>::node_type> spareContexts;
  std::vector<std::unique_ptr<MonitorRecord>> monitors;
  // Monitors released once and left, which the next CallContext reuses:
  // the host keeps as many as were ever open at once, not one per call.
  std::vector<MonitorRecord*> releasedMonitors;
  // Maps each error text handed out to its size in bytes, which HostFree needs when
  // ErrorTextRelease frees it.
  std::map<const char16_t*, int64_t> errorTexts;
  MemoryContext* instanceMemory = nullptr;

  // instances
  StatusCode instanceCreateStatus = 0;
  CountingAllocator* instanceAllocator = nullptr;
  int liveInstances = 0;
  int liveInterfaceInstances = 0;
  // What kqInterfaceInstanceDestroy answers after ending the instance.
  StatusCode interfaceDestroyStatus = 0;
  int64_t componentCount = 0;
  std::vector<int64_t> componentCountCalls;
  std::vector<DisposeCall> disposes;
  int destroys = 0;
};

ObjectState& State(StandInHost& host) { return host.State<ObjectState>(); }
ObjectState& Active() { return State(*StandInHost::Active()); }
using Lock = std::lock_guard<std::recursive_mutex>;

// Callers hold the state's mutex while they use the map and the pointer returned.
ContextExtras* ExtrasOf(ObjectState& state, CallContext* context) {
  auto it = state.contexts.find(context);
  return it == state.contexts.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- engine
// The engine's blocks come from an allocator of their own, which knows every
// live block and its size: neither takes the state's lock.
void* EngineAllocate(ObjectServiceEngine* engine, int64_t size) {
  // The failure flag is read relaxed and no state lock is taken, as the comment above requires.
  ObjectState& state = State(*reinterpret_cast<EngineRecord*>(engine)->host);
  if (state.engineAllocFails.load(std::memory_order_relaxed)) return nullptr;
  return HostAllocate(state.engineAllocator->get(), size, 0);
}

void EngineFree(ObjectServiceEngine* engine, void* block) {
  StandInHost* host = reinterpret_cast<EngineRecord*>(engine)->host;
  ObjectState& state = State(*host);
  // A block the allocator does not know is reported and left alone.
  if (!state.engineAllocator->FreeIfLive(block)) {
    host->Report("object-service engine: free of a block it did not allocate");
  }
}

// The payload is read by event kind: its first byte for a method call, a pointer for a released
// link. Other kinds leave both fields at their defaults.
DeliveredEvent Describe(const DOKENEvent* event, bool direct, ExecContext* context) {
  DeliveredEvent d;
  d.direct = direct;
  d.mode = event->mode;
  d.number = event->number;
  d.kind = event->kind;
  d.flags = event->flags;
  if (event->payload != nullptr) {
    if (event->kind == kEventKindMethodCall) d.state = *static_cast<const uint8_t*>(event->payload);
    if (event->kind == kEventKindLinkReleased) d.payloadWord = *static_cast<void* const*>(event->payload);
  }
  d.contextWord1 = event->contextWord1;
  d.contextWord2 = event->contextWord2;
  d.hadContextObject = event->contextObject != nullptr;
  d.callRecord = event->callRecord;
  d.execContext = context;
  return d;
}

// With no recording and no dispatch set, the event is answered from eventResult without a lock and
// nothing is recorded. Otherwise the event is recorded under the lock, and the dispatch is copied
// there and called after the lock is dropped. Both answered paths return 0.
StatusCode EngineDispatch(ObjectServiceEngine* engine, DOKENEvent* event, ExecContext* context,
                          TaskObject** taskObject) {
  StandInHost& host = *reinterpret_cast<EngineRecord*>(engine)->host;
  ObjectState& state = State(host);
  if (!host.Recording() && !state.dispatchSet.load(std::memory_order_acquire)) {
    event->result = state.eventResult.load(std::memory_order_relaxed);
    return 0;
  }
  EventDispatch dispatch;
  {
    Lock lock(state.mutex);
    RecordMade(host, state.events, [&] { return Describe(event, false, context); });
    dispatch = state.dispatch;
    if (!dispatch) {
      event->result = state.eventResult.load(std::memory_order_relaxed);
      return 0;
    }
  }
  return dispatch(event, context, taskObject);
}

// word is the ObjectState that Install stores as notifyWord. The event is recorded, as direct,
// only while recording, and its result is always notifyResult.
void Notify(void* word, DOKENEvent* event, void*) {
  ObjectState& state = *static_cast<ObjectState*>(word);
  if (state.host->Recording()) {
    Lock lock(state.mutex);
    RecordMade(*state.host, state.events, [&] { return Describe(event, true, nullptr); });
  }
  event->result = state.notifyResult.load(std::memory_order_relaxed);
}

void ContextObjectRelease(ContextObject* object) {
  auto* record = reinterpret_cast<ContextObjectRecord*>(object);
  ObjectState& state = State(*record->host);
  {
    Lock lock(state.mutex);
    state.openContextObjects--;
  }
  delete record;
}

// For example, status S with leaves false answers S and makes no object, while S with leaves true
// makes an object and answers S. Each object made counts as open until its release.
StatusCode ContextObjectGet(ContextObjectService* service, void*, ContextObject** result, MessageSink*) {
  StandInHost* host = reinterpret_cast<ContextObjectsRecord*>(service)->host;
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  if (state.contextObjectStatus != 0 && !state.contextObjectLeaves) return state.contextObjectStatus;
  auto* record = new ContextObjectRecord;
  record->object.release = kGuarded<&ContextObjectRelease>;
  record->host = host;
  state.openContextObjects++;
  *result = &record->object;
  return state.contextObjectStatus;
}

void TaskObjectRelease(TaskObject* object) {
  auto* record = reinterpret_cast<TaskObjectRecord*>(object);
  ObjectState& state = State(*record->host);
  {
    Lock lock(state.mutex);
    state.openTaskObjects--;
  }
  delete record;
}

// ---------------------------------------------------------------- monitors
// The name the monitor's journal lines are logged under.
constexpr const char* kMonitorJournal = "CallMonitor";

// Enters live in the high 32 bits and the depth in the low 32.
constexpr uint64_t kMonitorEnter = uint64_t{1} << 32;
constexpr uint64_t kMonitorDepthMask = kMonitorEnter - 1;
int MonitorDepthOf(const MonitorRecord* record) {
  return static_cast<int>(record->counts.load(std::memory_order_relaxed) & kMonitorDepthMask);
}
int MonitorEntersOf(const MonitorRecord* record) {
  return static_cast<int>(record->counts.load(std::memory_order_relaxed) >> 32);
}

uint8_t MonitorEnter(CallMonitor* monitor, CallContext*) {
  auto* record = reinterpret_cast<MonitorRecord*>(monitor);
  const bool leaveNeeded = record->leaveNeeded.load(std::memory_order_relaxed);
  record->counts.fetch_add(leaveNeeded ? kMonitorEnter + 1 : kMonitorEnter, std::memory_order_relaxed);
  if (!leaveNeeded) return 0;
  if (record->journal.load(std::memory_order_relaxed)) record->host->Log(LoggedLine{kMonitorJournal, 0, "enter"});
  return 1;
}

// The CAS loop lowers the depth only while it is nonzero. On failure, compare_exchange_weak
// reloads counts and the check runs again. A leave at depth 0 is reported and changes nothing.
void MonitorLeave(CallMonitor* monitor, CallContext*) {
  auto* record = reinterpret_cast<MonitorRecord*>(monitor);
  uint64_t counts = record->counts.load(std::memory_order_relaxed);
  do {
    if ((counts & kMonitorDepthMask) == 0) {
      record->host->Report("CallMonitor left more often than entered");
      return;
    }
  } while (!record->counts.compare_exchange_weak(counts, counts - 1, std::memory_order_relaxed));
  if (record->journal.load(std::memory_order_relaxed)) record->host->Log(LoggedLine{kMonitorJournal, 0, "leave"});
}

// A second release, or a release while entered, is reported, and the monitor is still marked
// released. Only a first release at depth 0 of a monitor other than the block's queues it for
// reuse by NewMonitor.
void MonitorRelease(CallMonitor* monitor) {
  auto* record = reinterpret_cast<MonitorRecord*>(monitor);
  ObjectState& state = State(*record->host);
  Lock lock(state.mutex);
  if (record->released) record->host->Report("CallMonitor released twice");
  const int depth = MonitorDepthOf(record);
  if (depth != 0) record->host->Report("CallMonitor released while entered");
  if (!record->released && depth == 0 && record != state.blockMonitor.get())
    state.releasedMonitors.push_back(record);
  record->released = true;
}

// Every fetch is counted, including one with no error record. The text is copied, terminator
// included, into host memory listed in errorTexts, which ErrorTextRelease frees. For example,
// "abc" takes (3 + 1) × 2 = 8 bytes and sets *length to 3. A failed allocation answers null.
const char16_t* MonitorErrorText(CallContext* context, CallMonitor* monitor, uint64_t, void* errorRecord,
                                 int32_t* length) {
  auto* monitorRecord = reinterpret_cast<MonitorRecord*>(monitor);
  StandInHost* host = monitorRecord->host;
  (void)context;
  monitorRecord->errorTextFetches.fetch_add(1, std::memory_order_relaxed);
  // A call that failed without setting an error record has no text.
  if (errorRecord == nullptr) {
    if (length != nullptr) *length = 0;
    return nullptr;
  }
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  const std::u16string& text = static_cast<ErrorRecord*>(errorRecord)->text;
  int64_t size = static_cast<int64_t>((text.size() + 1) * sizeof(char16_t));
  // The map node is obtained before the text is allocated and filled once the copy exists.
  auto kept = SpareNode<decltype(state.errorTexts)>();
  auto* copy = static_cast<char16_t*>(HostAllocate(host->hostAllocator().get(), size, 0x2000));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), static_cast<size_t>(size));
  kept.key() = copy;
  kept.mapped() = size;
  state.errorTexts.insert(std::move(kept));
  if (length != nullptr) *length = static_cast<int32_t>(text.size());
  return copy;
}

// The exchange takes the lock. While the lock is held, the inner loop spins on plain loads and
// yields every 64 spins before trying the exchange again. waits counts a lock call once, however
// long it waits.
void StatisticsLockLock(StatisticsLock* lock, uint64_t word1, uint64_t word2) {
  auto* record = reinterpret_cast<LockRecord*>(lock);
  bool waited = false;
  for (int spins = 0; record->held.exchange(true, std::memory_order_acquire);) {
    if (!waited) record->waits.fetch_add(1, std::memory_order_relaxed);
    waited = true;
    while (record->held.load(std::memory_order_relaxed)) {
      if (++spins % 64 == 0) std::this_thread::yield();
    }
  }
  // Written only under the lock, whose release publishes them.
  constexpr auto relaxed = std::memory_order_relaxed;
  record->locks.store(record->locks.load(relaxed) + 1, relaxed);
  record->lastWord1.store(word1, relaxed);
  record->lastWord2.store(word2, relaxed);
}
// The counter and the answer are handled before held is cleared, so they are written while the
// lock is still owned.
int32_t StatisticsLockUnlock(StatisticsLock* lock) noexcept {
  auto* record = reinterpret_cast<LockRecord*>(lock);
  constexpr auto relaxed = std::memory_order_relaxed;
  record->unlocks.store(record->unlocks.load(relaxed) + 1, relaxed);
  const int32_t result = record->unlockResult.load(relaxed);
  record->held.store(false, std::memory_order_release);
  return result;
}

// A monitor as a new one is: no statistics, not entered, nothing asked
// of its statistics lock. Only the thread that owns the monitor calls this,
// while no call uses it: plain (relaxed) stores suffice.
void StartMonitorOver(MonitorRecord* monitor) {
  constexpr auto relaxed = std::memory_order_relaxed;
  monitor->statistics = CallStatistics{};
  monitor->counts.store(0, relaxed);
  monitor->leaveNeeded.store(true, relaxed);
  monitor->errorTextFetches.store(0, relaxed);
  monitor->journal.store(false, relaxed);
  monitor->statisticsLock.locks.store(0, relaxed);
  monitor->statisticsLock.unlocks.store(0, relaxed);
  monitor->statisticsLock.waits.store(0, relaxed);
  monitor->statisticsLock.lastWord1.store(0, relaxed);
  monitor->statisticsLock.lastWord2.store(0, relaxed);
  monitor->statisticsLock.unlockResult.store(0, relaxed);
}

// The caller holds the state's mutex. The last monitor released is reused first, otherwise a new
// record owned by monitors is made.
MonitorRecord* NewMonitor(ObjectState& state) {
  if (!state.releasedMonitors.empty()) {
    MonitorRecord* reused = state.releasedMonitors.back();
    state.releasedMonitors.pop_back();
    // No other thread sees a released monitor until the state mutex, held
    // here, hands it out again.
    StartMonitorOver(reused);
    reused->released = false;
    return reused;
  }
  // Room for every monitor made among the released ones: a release
  // needs no memory.
  state.releasedMonitors.reserve(state.monitors.size() + 1);
  auto record = std::make_unique<MonitorRecord>();
  record->host = state.host;
  record->monitor.release = kGuarded<&MonitorRelease>;
  record->monitor.ops = &state.monitorOps;
  record->monitor.textOps = &state.textOps;
  record->monitor.statistics = &record->statistics;
  record->statisticsLock.lock.lock = kGuarded<&StatisticsLockLock>;
  record->statisticsLock.lock.unlock = kGuarded<&StatisticsLockUnlock>;
  record->monitor.statisticsLock = &record->statisticsLock.lock;
  state.monitors.push_back(std::move(record));
  return state.monitors.back().get();
}

// ---------------------------------------------------------------- CallContext operations
void ContextRelease(CallContext* context) {
  StandInHost* host = StandInHost::Active();
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  auto it = state.contexts.find(context);
  if (it == state.contexts.end()) {
    host->Report("release of a CallContext the host did not make");
    return;
  }
  state.spareContexts.push_back(state.contexts.extract(it));
}

// For a context the host did not fill, the status is answered unchanged and nothing is recorded.
// Otherwise, unless a text was set, the text becomes, for example, "error 0x80000005" for that
// status. errorRecord is pointed at the extras so MonitorErrorText can find the text.
StatusCode ErrorSet(CallContext* context, StatusCode status) {
  ObjectState& state = Active();
  Lock lock(state.mutex);
  ContextExtras* extras = ExtrasOf(state, context);
  if (extras == nullptr) return status;
  extras->errorSets.push_back(status);
  if (!extras->errorTextSet) {
    char text[32];
    std::snprintf(text, sizeof text, "error 0x%08X", status);
    extras->error.text = Utf8ToUtf16(text);
  }
  context->errorRecord = &extras->error;
  return status;
}

// Frees with the size recorded at the fetch. A pointer the host did not give is reported and not
// freed.
void ErrorTextRelease(ContextEventWord* word, const char16_t* text) {
  StandInHost* host = reinterpret_cast<EventWordRecord*>(word)->host;
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  auto it = state.errorTexts.find(text);
  if (it == state.errorTexts.end()) {
    host->Report("release of an error text the host did not give");
    return;
  }
  HostFree(host->hostAllocator().get(), const_cast<char16_t*>(text), it->second);
  state.errorTexts.erase(it);
}

// The bracket operations only count, and their words are ignored. Block brackets use atomics
// because blocks are shared across threads.
void BracketBegin(ValueServiceBracket* bracket, uint64_t, uint64_t) {
  reinterpret_cast<BracketRecord*>(bracket)->begins++;
}
void BracketEnd(ValueServiceBracket* bracket) { reinterpret_cast<BracketRecord*>(bracket)->ends++; }
void BlockBracketBegin(ValueServiceBracket* bracket, uint64_t, uint64_t) {
  reinterpret_cast<BlockBracketRecord*>(bracket)->begins++;
}
void BlockBracketEnd(ValueServiceBracket* bracket) { reinterpret_cast<BlockBracketRecord*>(bracket)->ends++; }

// ---------------------------------------------------------------- instances
StatusCode InstanceCreate(ClassObject* classObject, CallContext*, InstanceHandle** compRef) {
  ObjectState& state = Active();
  Lock lock(state.mutex);
  if (state.instanceCreateStatus != 0) return state.instanceCreateStatus;
  auto* handle = static_cast<InstanceHandle*>(
      HostAllocate(state.instanceAllocator->get(), sizeof(InstanceHandle), 2));
  if (handle == nullptr) return kStatusNoMemory;
  handle->classObject = classObject;
  handle->refCount = 1;
  handle->lock.tag = 0x04239256u;
  state.liveInstances++;
  *compRef = handle;
  return 0;
}

// The component is taken and cleared under the lock, and its destructor runs outside it. A second
// dispose, or a later destroy, then finds null and runs no destructor. flag is only recorded.
StatusCode InstanceDispose(InstanceHandle* compRef, CallContext* context, CompDtorFn dtor, uint64_t flag) {
  ComponentImpl* component = nullptr;
  {
    StandInHost& host = *StandInHost::Active();
    ObjectState& state = State(host);
    Lock lock(state.mutex);
    RecordMade(host, state.disposes, [&] { return DisposeCall{compRef, flag}; });
    component = compRef->component;
    compRef->component = nullptr;
  }
  return component != nullptr ? dtor(component, context) : 0;
}

// A positive reference count is reported, but the handle is still ended and freed. The lock is
// dropped while the class destructor runs and taken again to free the handle.
StatusCode InstanceDestroy(CallContext* context, InstanceHandle* compRef) {
  StandInHost* host = StandInHost::Active();
  ObjectState& state = State(*host);
  ComponentImpl* component = nullptr;
  {
    Lock lock(state.mutex);
    state.destroys++;
    if (compRef->refCount > 0) {
      char text[80];
      std::snprintf(text, sizeof text, "instance destroyed with reference count %d", compRef->refCount);
      host->Report(text);
    }
    component = compRef->component;
    compRef->component = nullptr;
  }
  // An instance that was never disposed of ends in its class's destructor,
  // the word before the class's method-wrapper table.
  if (component != nullptr)
    reinterpret_cast<CompDtorFn>(component->classObject->wrappers[-1])(component, context);
  Lock lock(state.mutex);
  HostFree(state.instanceAllocator->get(), compRef, sizeof(InstanceHandle));
  state.liveInstances--;
  return 0;
}

// The sum is reported at finish if it is not 0, so every add needs a matching subtract.
StatusCode ComponentCountAdd(CallContext*, int64_t delta) {
  StandInHost& host = *StandInHost::Active();
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  state.componentCount += delta;
  RecordMade(host, state.componentCountCalls, [&] { return delta; });
  return 0;
}

// Ending runs first to give back the compRef reference, which can destroy the instance handle. The
// interface instance is then freed, and interfaceDestroyStatus is answered after the free.
StatusCode InterfaceInstanceDestroy(CallContext* context, InterfaceInstance* instance) {
  InterfaceInstanceEnding(context, instance);
  ObjectState& state = Active();
  Lock lock(state.mutex);
  HostFree(state.instanceAllocator->get(), instance, sizeof(InterfaceInstance));
  state.liveInterfaceInstances--;
  return state.interfaceDestroyStatus;
}

// ---------------------------------------------------------------- service manager
uint64_t ManagerBlockWord(const QELVManagerInterfaceOps*, QELVManagerInterface*) noexcept {
  ObjectState& state = Active();
  Lock lock(state.mutex);
  state.openBlocks++;
  return kManagerBlockWord;
}

// A service block is the head of a CallContext: its tables' operations
// take it as the context.
void BlockRelease(CallContext* blockContext) {
  auto* block = reinterpret_cast<QELVServiceBlock*>(blockContext);
  StandInHost* host = StandInHost::Active();
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  // A foreign marker is reported but still counted back. At a count of 0, the release is reported
  // and nothing changes.
  if (block->managerWord != kManagerBlockWord) host->Report("release of a service block the host did not fill");
  if (state.openBlocks == 0) {
    host->Report("service block released more often than handed out");
    return;
  }
  state.openBlocks--;
}

// The release is counted and the record deleted even when the block is missing or foreign, which
// is only reported.
void MetadataInterfaceRelease(ComponentMetadataInterface* iface, QELVServiceBlock* block, uint64_t) {
  auto* record = reinterpret_cast<MetadataInterfaceRecord*>(iface);
  StandInHost* host = record->host;
  ObjectState& state = State(*host);
  {
    Lock lock(state.mutex);
    if (block == nullptr || block->managerWord != kManagerBlockWord)
      host->Report("metadata interface released without a service block");
    state.openMetadataInterfaces--;
  }
  delete record;
}

// Checks run in order: a block filled by this manager, the metadata interface id, then the set
// answer, which works like the context-object answer. Every interface shares the builder's one
// ComponentMetadata.
StatusCode MetadataInterfaceGet(CallContext* blockContext, const ComGuid* iid, ComponentMetadataInterface** out) {
  auto* block = reinterpret_cast<QELVServiceBlock*>(blockContext);
  StandInHost* host = StandInHost::Active();
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  if (block == nullptr || block->managerWord != kManagerBlockWord) return kStatusNotAServiceBlock;
  if (iid == nullptr || !GuidEqual(*iid, kComponentMetadataInterfaceId)) return kStatusMetadataInterfaceUnknown;
  if (state.metadataStatus != 0 && !state.metadataLeaves) return state.metadataStatus;
  auto* record = new MetadataInterfaceRecord;
  record->iface.ops = &state.metadataOps;
  record->iface.metadata = state.metadata.metadata();
  record->host = host;
  state.openMetadataInterfaces++;
  *out = &record->iface;
  return state.metadataStatus;
}

// ---------------------------------------------------------------- kqdoken
void HandleRelease(ExtensionHandle* handle) {
  auto* record = reinterpret_cast<HandleRecord*>(handle);
  ObjectState& state = State(*record->host);
  {
    Lock lock(state.mutex);
    state.openHandles--;
  }
  delete record;
}

// Every handle answers the same single interface. The three trailing arguments are ignored.
ExtensionInterface* HandleInterface(ExtensionHandle* handle, uint64_t, uint64_t, void*) {
  ObjectState& state = State(*reinterpret_cast<HandleRecord*>(handle)->host);
  Lock lock(state.mutex);
  if (state.extensionInterfaceMissing) return nullptr;
  return &state.extensionInterface.iface;
}

// Unless the entry status is set, a first argument whose size equals sizeof(CallContext) is filled
// as a CallContext. Any other size answers 0 and does nothing. FillCallContext takes the lock
// itself.
StatusCode ExtensionEntry(ExtensionInterface* iface, void* first, uint64_t second, void*) {
  StandInHost* host = reinterpret_cast<InterfaceRecord*>(iface)->host;
  ObjectState& state = State(*host);
  {
    Lock lock(state.mutex);
    state.entryCalls++;
    if (state.extensionEntryStatus != 0) return state.extensionEntryStatus;
  }
  if (second == sizeof(CallContext) && first != nullptr) FillCallContext(*host, static_cast<CallContext*>(first));
  return 0;
}

// Every request is recorded, including those the service extensions answer and those refused. A
// new handle is made only for the exact name "kqdoken" while the extension is loadable. Anything
// else answers null.
ExtensionHandle* ExtensionLoad(KernelObject*, const char16_t* name, int64_t length, MessageSink*) {
  StandInHost* host = StandInHost::Active();
  std::u16string requested(name, static_cast<size_t>(length));
  // The XML and URI services answer for their own names.
  ExtensionHandle* service = LoadServiceExtension(*host, requested);
  ObjectState& state = State(*host);
  Lock lock(state.mutex);
  RecordMade(*host, state.loadRequests, [&] { return requested; });
  if (service != nullptr) return service;
  if (requested != u"kqdoken" || !state.extensionLoadable) return nullptr;
  auto* record = new HandleRecord;
  record->handle.release = kGuarded<&HandleRelease>;
  record->handle.interfaceGet = kGuarded<&HandleInterface>;
  record->host = host;
  state.openHandles++;
  return &record->handle;
}

// ---------------------------------------------------------------- installation
void Install(StandInHost& host) {
  ObjectState& state = State(host);
  state.host = &host;
  // The allocators and memory context come first, because the records below and NewMonitor use
  // them.
  state.engineAllocator = &host.NewAllocator("object service");
  state.instanceAllocator = &host.NewAllocator("instances");
  state.instanceMemory = host.NewMemoryContext(host.NewAllocator("instance memory").get());

  state.engine.host = &host;
  state.engine.engine.allocate = kGuarded<&EngineAllocate>;
  state.engine.engine.free = kGuarded<&EngineFree>;
  state.engine.engine.dispatch = kGuarded<&EngineDispatch>;
  state.engine.engine.sink = host.kernel()->messageSink;
  state.contextObjects.host = &host;
  state.contextObjects.service.contextObjectGet = kGuarded<&ContextObjectGet>;
  state.engine.engine.contextObjects = &state.contextObjects.service;
  state.connection.engine = &state.engine.engine;
  // Notify receives this pointer back as its first argument.
  state.record.notifyWord = &state;
  state.record.connection = &state.connection;
  state.record.notify = kGuarded<&Notify>;

  // The journal's line is the only thing that can fail, after the count:
  // the leave is then needed.
  state.monitorOps.enter = kGuarded<&MonitorEnter, Answering<1>>;
  state.monitorOps.leave = kGuarded<&MonitorLeave>;
  state.textOps.errorText = kGuarded<&MonitorErrorText>;
  state.textOps.traceTextStart = kGuarded<&StartTraceText>;

  // Copies the shared value table, then overrides the operations this file and the broker serve.
  state.valueOps = *ValueOpsTable();
  state.valueOps.contextRelease = kGuarded<&ContextRelease>;
  state.valueOps.instanceRelease = DispatchInstanceReleaseOp();
  state.valueOps.interfaceGet = InterfaceGetOp();
  state.objectOps.objectCreate = ObjectCreateOp();
  state.objectOps.objectImport = DispatchObjectImportOp();
  state.objectOps.componentCountAdd = kGuarded<&ComponentCountAdd>;
  state.objectOps.instanceCreate = kGuarded<&InstanceCreate>;
  state.objectOps.instanceDestroy = kGuarded<&InstanceDestroy>;
  state.objectOps.instanceDispose = kGuarded<&InstanceDispose>;
  state.objectOps.interfaceInstanceDestroy = kGuarded<&InterfaceInstanceDestroy>;
  InstallValueAppenders(&state.objectOps);
  state.errorOps.errorSet = kGuarded<&ErrorSet>;
  state.eventWordOps.textRelease = kGuarded<&ErrorTextRelease>;
  state.bracketOps.begin = kGuarded<&BracketBegin>;
  state.bracketOps.end = kGuarded<&BracketEnd>;

  // The service manager: its interface block carries words the copy must
  // clear, so that a copy that keeps them shows.
  state.managerOps.blockWord = kGuarded<&ManagerBlockWord>;
  state.managerInterface.ops = &state.managerOps;
  state.manager.iface = &state.managerInterface;
  state.manager.serviceWord = kManagerServiceWord;
  // A service block makes strings and arrays as a CallContext does, inside
  // its own bracket.
  state.blockOwnOps = *ValueOpsTable();
  state.blockOwnOps.contextRelease = kGuarded<&BlockRelease>;
  state.blockBracketOps.begin = kGuarded<&BlockBracketBegin>;
  state.blockBracketOps.end = kGuarded<&BlockBracketEnd>;
  state.blockBracket.bracket.ops = &state.blockBracketOps;
  state.blockServiceOps.serviceInterfaceGet = kGuarded<&MetadataInterfaceGet>;
  // The block monitor is made like any other, then taken out of monitors into blockMonitor. The
  // finish count of unreleased monitors therefore skips it, and MonitorRelease never queues it for
  // reuse.
  state.blockMonitor.reset(NewMonitor(state));
  state.monitors.back().release();
  state.monitors.pop_back();
  state.blockDispatch.monitor = &state.blockMonitor->monitor;
  QELVServiceBlock& block = state.manager.block;
  block.ownOps = &state.blockOwnOps;
  block.serviceOps = &state.blockServiceOps;
  block.dispatch = &state.blockDispatch;
  block.valueBracket = &state.blockBracket.bracket;
  block.word40 = block.word48 = block.wordA0 = block.wordA8 = 0xDEADull;
  state.metadataOps.release = kGuarded<&MetadataInterfaceRelease>;

  state.extensionInterface.host = &host;
  state.extensionOps.entry = kGuarded<&ExtensionEntry>;
  state.extensionInterface.iface.ops = &state.extensionOps;
  host.kernel()->extensionLoad = kGuarded<&ExtensionLoad>;

  StandInHost* self = &host;
  // Each leftover count that is not 0 is reported as one line, "what: n". The block monitor is
  // checked for depth only, because it is not in monitors.
  host.AtFinish([self] {
    ObjectState& s = State(*self);
    Lock lock(s.mutex);
    auto report = [&](const char* what, long long n) {
      if (n == 0) return;
      char text[120];
      std::snprintf(text, sizeof text, "%s: %lld", what, n);
      self->Report(text);
    };
    report("service blocks not released", s.openBlocks);
    report("metadata interfaces not released", s.openMetadataInterfaces);
    report("kqdoken handles not released", s.openHandles);
    report("CallContexts not released", static_cast<long long>(s.contexts.size()));
    report("task objects not released", s.openTaskObjects);
    report("context objects not released", s.openContextObjects);
    report("error texts not released", static_cast<long long>(s.errorTexts.size()));
    report("component count at the end", s.componentCount);
    report("interface instances not destroyed", s.liveInterfaceInstances);
    int entered = 0, unreleased = 0;
    for (auto& m : s.monitors) {
      if (MonitorDepthOf(m.get()) != 0) entered++;
      if (!m->released) unreleased++;
    }
    if (MonitorDepthOf(s.blockMonitor.get()) != 0) entered++;
    report("CallMonitors left entered", entered);
    report("CallMonitors not released", unreleased);
  });
}

HostServiceRegistrar registrar(&Install);

}  // namespace

// ---------------------------------------------------------------- test API
std::vector<DeliveredEvent> DeliveredEvents(StandInHost& host) { return LockedRead(host, &ObjectState::events); }
ObjectServiceRecord* ObjectServiceOf(StandInHost& host) { return &State(host).record; }
ObjectServiceConnection* ObjectServiceConnectionOf(StandInHost& host) { return &State(host).connection; }
ObjectServiceEngine* ObjectServiceEngineOf(StandInHost& host) { return &State(host).engine.engine; }

// The flag is stored with release to pair with EngineDispatch's acquire load. A null dispatch
// clears it and restores the path that takes no lock.
void SetEventDispatch(StandInHost& host, EventDispatch dispatch) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  state.dispatch = std::move(dispatch);
  state.dispatchSet.store(static_cast<bool>(state.dispatch), std::memory_order_release);
}
void SetEventResult(StandInHost& host, uint32_t result) {
  LockedWrite(host, &ObjectState::eventResult, result);
}
void SetNotifyResult(StandInHost& host, uint32_t result) {
  LockedWrite(host, &ObjectState::notifyResult, result);
}
void SetEngineAllocFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &ObjectState::engineAllocFails, fails);
}
void SetEngineFlags(StandInHost& host, uint8_t flags) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  state.engine.engine.flags = flags;
}
void SetContextObjectAnswer(StandInHost& host, StatusCode status, bool leavesObject) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  state.contextObjectStatus = status;
  state.contextObjectLeaves = leavesObject;
}
int OpenContextObjects(StandInHost& host) { return LockedRead(host, &ObjectState::openContextObjects); }
// Counted as open until its release operation, TaskObjectRelease, runs.
TaskObject* NewTaskObject(StandInHost& host) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  auto* record = new TaskObjectRecord;
  record->object.release = kGuarded<&TaskObjectRelease>;
  record->host = &host;
  state.openTaskObjects++;
  return &record->object;
}
int OpenTaskObjects(StandInHost& host) { return LockedRead(host, &ObjectState::openTaskObjects); }
int EngineBlocksOpen(StandInHost& host) { return static_cast<int>(State(host).engineAllocator->liveBlocks()); }

// Publishes the manager under a global (null-scope) name. starts counts every call.
void StartServiceManager(StandInHost& host) {
  ObjectState& state = State(host);
  {
    Lock lock(state.mutex);
    state.starts++;
  }
  host.SetNamedObject(nullptr, "__QELV_SERVICE", &state.manager);
}
void StopServiceManager(StandInHost& host, bool down) {
  host.RemoveNamedObject(nullptr, "__QELV_SERVICE");
  // With down set, the manager is published under the second name once the first is removed.
  if (down) host.SetNamedObject(nullptr, "__QELV_SERVICE_DOWN", &State(host).manager);
}
void SetServiceStartCallback(StandInHost& host, StatusCode (*start)()) {
  // A null callback removes the name. Otherwise the function pointer is stored as the named
  // object.
  if (start == nullptr) host.RemoveNamedObject(nullptr, "__DOK_QELVSTART_CALLBACK");
  else host.SetNamedObject(nullptr, "__DOK_QELVSTART_CALLBACK", reinterpret_cast<void*>(start));
}
// Has the no-argument signature SetServiceStartCallback takes and always answers 0.
StatusCode StandInStartServiceManager() {
  StartServiceManager(*StandInHost::Active());
  return 0;
}
int ServiceManagerStarts(StandInHost& host) { return LockedRead(host, &ObjectState::starts); }
int OpenServiceBlocks(StandInHost& host) { return LockedRead(host, &ObjectState::openBlocks); }
BracketUses ServiceBlockBracketUses(StandInHost& host) {
  BlockBracketRecord& bracket = State(host).blockBracket;
  return BracketUses{bracket.begins.load(), bracket.ends.load()};
}
QELVServiceManager* ServiceManagerOf(StandInHost& host) { return &State(host).manager; }
void SetMetadataInterfaceAnswer(StandInHost& host, StatusCode status, bool leavesInterface) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  state.metadataStatus = status;
  state.metadataLeaves = leavesInterface;
}
int OpenMetadataInterfaces(StandInHost& host) { return LockedRead(host, &ObjectState::openMetadataInterfaces); }
ComponentMetadataBuilder& MetadataBuilderOf(StandInHost& host) { return State(host).metadata; }

void SetExtensionLoadable(StandInHost& host, bool loadable) {
  LockedWrite(host, &ObjectState::extensionLoadable, loadable);
}
void SetExtensionInterfaceMissing(StandInHost& host, bool missing) {
  LockedWrite(host, &ObjectState::extensionInterfaceMissing, missing);
}
void SetExtensionEntryStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &ObjectState::extensionEntryStatus, status);
}
std::vector<std::u16string> ExtensionLoadRequests(StandInHost& host) {
  return LockedRead(host, &ObjectState::loadRequests);
}
int OpenExtensionHandles(StandInHost& host) { return LockedRead(host, &ObjectState::openHandles); }
int ExtensionEntryCalls(StandInHost& host) { return LockedRead(host, &ObjectState::entryCalls); }

// The area is zeroed, then given a spare entry or a new one, with extras reset to defaults and a
// fresh or reused monitor. With no memory passed, the host's instance memory is used. The entry is
// inserted last, after every field is set.
void FillCallContext(StandInHost& host, CallContext* area, MemoryContext* memory) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  std::memset(area, 0, sizeof *area);
  // An area filled again without a release starts over.
  if (auto filled = state.contexts.find(area); filled != state.contexts.end()) state.contexts.erase(filled);
  decltype(state.spareContexts)::value_type entry;
  if (state.spareContexts.empty()) {
    // Room for every context made among the spares: a release needs no
    // memory.
    state.spareContexts.reserve(state.contexts.size() + state.spareContexts.size() + 1);
    // The entry is created inside the map and extracted at once, so both branches go on with a
    // node handle.
    entry = state.contexts.extract(state.contexts.emplace(area, std::make_unique<ContextExtras>()).first);
  } else {
    entry = std::move(state.spareContexts.back());
    state.spareContexts.pop_back();
    entry.key() = area;
    *entry.mapped() = ContextExtras{};
  }
  ContextExtras* extras = entry.mapped().get();
  extras->monitor = NewMonitor(state);
  extras->dispatch.monitor = &extras->monitor->monitor;
  extras->eventWord.word.ops = &state.eventWordOps;
  extras->eventWord.host = &host;
  extras->eventWord.extras = extras;
  extras->bracket.bracket.ops = &state.bracketOps;
  area->valueOps = &state.valueOps;
  area->objectOps = &state.objectOps;
  area->errorOps = &state.errorOps;
  area->dispatch = &extras->dispatch;
  area->eventWord = &extras->eventWord.word;
  area->valueBracket = &extras->bracket.bracket;
  area->objectService = &state.record;
  area->memory = memory != nullptr ? memory : state.instanceMemory;
  // The key cannot collide, because any earlier entry for this area was erased above.
  state.contexts.insert(std::move(entry));
}

// The extras are found through the filled copy's event word without the state's lock. A monitor
// still entered or already released answers false, leaving the context and extras untouched.
// Otherwise the copy is restored and the per-call records and monitor are reset.
bool StartCallContextOver(CallContext* context, const CallContext& filled) {
  ContextExtras* extras = reinterpret_cast<EventWordRecord*>(filled.eventWord)->extras;
  MonitorRecord* monitor = extras->monitor;
  // A monitor still entered, or released already, is left to the
  // context's release, which reports it.
  if (MonitorDepthOf(monitor) != 0 || monitor->released) return false;
  *context = filled;
  // Only the thread that holds the context touches its extras between its
  // fill and its release: no lock is needed.
  extras->dispatch = CallDispatchRecord{};
  extras->dispatch.monitor = &monitor->monitor;
  extras->bracket.begins = 0;
  extras->bracket.ends = 0;
  extras->error.text.clear();
  extras->errorTextSet = false;
  extras->errorSets.clear();
  StartMonitorOver(monitor);
  return true;
}

// The monitor is read before kqContextRelease. A context flagged as sharing its monitor keeps it.
void ReleaseCallContext(CallContext* context) {
  CallMonitor* monitor = ContextMonitor(context);
  kqContextRelease(context);
  if (monitor != nullptr && (context->flags & kMonitorSharedFlag) == 0) monitor->release(monitor);
}

MemoryContext* InstanceMemory(StandInHost& host) { return State(host).instanceMemory; }

// A context the host did not fill is ignored. errorTextSet stops later ErrorSet calls from
// replacing this text.
void SetErrorText(CallContext* context, std::u16string text) {
  ObjectState& state = Active();
  Lock lock(state.mutex);
  if (ContextExtras* extras = ExtrasOf(state, context)) {
    extras->error.text = std::move(text);
    extras->errorTextSet = true;
    context->errorRecord = &extras->error;
  }
}
int OpenCallContexts(StandInHost& host) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  return static_cast<int>(state.contexts.size());
}
int OpenErrorTexts(StandInHost& host) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  return static_cast<int>(state.errorTexts.size());
}
// These accessors cast the context's dispatch monitor to MonitorRecord, which holds only for
// contexts filled by FillCallContext.
void SetMonitorJournal(CallContext* context, bool on) {
  auto* record = reinterpret_cast<MonitorRecord*>(context->dispatch->monitor);
  record->journal.store(on, std::memory_order_relaxed);
}
int MonitorErrorTextFetches(CallContext* context) {
  auto* record = reinterpret_cast<MonitorRecord*>(context->dispatch->monitor);
  return record->errorTextFetches.load(std::memory_order_relaxed);
}
StatisticsLockUses StatisticsLockUsesOf(CallContext* context) {
  auto* record = reinterpret_cast<MonitorRecord*>(context->dispatch->monitor);
  const LockRecord& lock = record->statisticsLock;
  return StatisticsLockUses{lock.locks, lock.unlocks, lock.lastWord1, lock.lastWord2, lock.waits};
}
void SetStatisticsUnlockResult(CallContext* context, int32_t result) {
  reinterpret_cast<MonitorRecord*>(context->dispatch->monitor)->statisticsLock.unlockResult = result;
}
void SetMonitorLeaveNeeded(CallContext* context, bool needed) {
  reinterpret_cast<MonitorRecord*>(context->dispatch->monitor)->leaveNeeded = needed;
}
int MonitorDepth(CallContext* context) {
  return MonitorDepthOf(reinterpret_cast<MonitorRecord*>(context->dispatch->monitor));
}
int MonitorEnters(CallContext* context) {
  return MonitorEntersOf(reinterpret_cast<MonitorRecord*>(context->dispatch->monitor));
}
std::vector<StatusCode> ErrorSetCalls(CallContext* context) {
  ObjectState& state = Active();
  Lock lock(state.mutex);
  ContextExtras* extras = ExtrasOf(state, context);
  return extras != nullptr ? extras->errorSets : std::vector<StatusCode>{};
}

// Fills on construction and releases context and monitor on destruction.
HostCallContext::HostCallContext(StandInHost& host, MemoryContext* memory) { FillCallContext(host, &context_, memory); }
HostCallContext::~HostCallContext() { ReleaseCallContext(&context_); }

void SetInstanceCreateStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &ObjectState::instanceCreateStatus, status);
}
int LiveInstances(StandInHost& host) { return LockedRead(host, &ObjectState::liveInstances); }
int64_t ComponentCount(StandInHost& host) { return LockedRead(host, &ObjectState::componentCount); }
std::vector<int64_t> ComponentCountCalls(StandInHost& host) {
  return LockedRead(host, &ObjectState::componentCountCalls);
}
std::vector<DisposeCall> DisposeCalls(StandInHost& host) { return LockedRead(host, &ObjectState::disposes); }
int InstanceDestroys(StandInHost& host) { return LockedRead(host, &ObjectState::destroys); }
// A new instance starts with one reference and counts as live until InterfaceInstanceDestroy. An
// allocation failure answers null and changes no count.
InterfaceInstance* NewInterfaceInstance(StandInHost& host, InstanceHandle* compRef, void* const* vtable) {
  ObjectState& state = State(host);
  Lock lock(state.mutex);
  auto* instance = static_cast<InterfaceInstance*>(
      HostAllocate(state.instanceAllocator->get(), sizeof(InterfaceInstance), 2));
  if (instance == nullptr) return nullptr;
  instance->ops = vtable;
  instance->tag = kInterfaceInstanceTag;
  instance->compRef = compRef;
  instance->refCount = 1;
  state.liveInterfaceInstances++;
  return instance;
}
// Answers the value after the change. For example, a count of 1 with delta 1 answers 2.
int32_t HostCountAdd(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

StatusCode HostInterfaceAddRef(InterfaceInstance* instance, CallContext*, int32_t* count) {
  const int32_t now = HostCountAdd(&instance->refCount, 1);
  if (count != nullptr) *count = now;
  return 0;
}

StatusCode HostInterfaceRelease(InterfaceInstance* instance, CallContext* context, int32_t* count) {
  const int32_t now = HostCountAdd(&instance->refCount, -1);
  if (count != nullptr) *count = now;
  // Only the release that reaches exactly 0 destroys the instance and answers the destroy's
  // status.
  return now == 0 ? kqInterfaceInstanceDestroy(context, instance) : 0;
}

void SetInterfaceInstanceDestroyStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &ObjectState::interfaceDestroyStatus, status);
}

int LiveInterfaceInstances(StandInHost& host) { return LockedRead(host, &ObjectState::liveInterfaceInstances); }

// Class data and class objects get separate allocators. The monitor hands the class-data allocator
// and a memory context over the class-object allocator to the module main.
ClassRegistration::ClassRegistration(StandInHost& host, ModuleMain main)
    : host_(host),
      main_(main),
      classDataAllocator_(&host.NewAllocator("class data")),
      classObjectAllocator_(&host.NewAllocator("class objects")),
      memory_(host.NewMemoryContext(classObjectAllocator_->get())) {
  monitor_.allocator = classDataAllocator_->get();
  monitor_.memory = memory_;
}

ClassRegistration::~ClassRegistration() { Unregister(); }

StatusCode ClassRegistration::Load() {
  // The module writes its class data pointer through the request's second word.
  ClassRequest request{&monitor_, reinterpret_cast<void**>(&classData_)};
  return main_(0, &request);
}

StatusCode ClassRegistration::Init(void* hostWord) {
  return classData_->initClassObject(classData_, hostWord, &classObject_);
}

// released_ makes it run once. The host gives back its own reference, and a null class object is
// skipped.
void ClassRegistration::ReleaseClassObject() {
  if (released_) return;
  released_ = true;
  // The host's reference is given back like any other: the release that
  // takes the count to 0 ends the class object.
  if (classObject_ != nullptr) classObject_->ops->release(classObject_, nullptr, nullptr);
  classObject_ = nullptr;
}

void ClassRegistration::TermClassData() {
  if (termed_) return;
  termed_ = true;
  if (classData_ != nullptr) {
    // The class data's allocator is set back to the one the monitor gave the main before its term
    // runs. termed_ makes it run once.
    classData_->allocator = monitor_.allocator;
    classData_->termClassData(classData_);
  }
  classData_ = nullptr;
  (void)host_;
}

StatusCode ClassRegistration::TermClassObject() {
  // Marks the object released, so a later ReleaseClassObject does not release it again. Missing
  // data or object answers 0.
  released_ = true;
  if (classData_ == nullptr || classObject_ == nullptr) return 0;
  return classData_->termClassObject(classObject_);
}

// Both steps run once, so a second Unregister, or the destructor after an explicit call, does
// nothing.
void ClassRegistration::Unregister() {
  ReleaseClassObject();
  TermClassData();
}

}  // namespace zor::standin
