#pragma once
// The stand-in host runtime: builds a HostObject and KernelObject, serves
// the host slots the modules call, and records what tests assert on
// (allocations, messages, logger lines, loaded modules).
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/host_object.h"
#include "frame/module_entry.h"
#include "platform/host/guarded.h"

namespace zor::standin {

// One message issued to the host.
struct HostMessage {
  uint32_t set = 0;
  uint32_t number = 0;
  int severity = 0;  // 1 information, 2 note, 3 warning, 4 error
  std::vector<std::string> args;
  std::string text;
  // The HostFamily0Slot140 setting of the issuing task when it was issued.
  uint64_t setting140 = 0;
};

// One logger line.
struct LoggedLine {
  std::string logger;
  int level = 0;
  std::string text;
};

// A map of the stand-in's bookkeeping whose entries are reused: an erased
// entry is kept among the spares and filled again by the next insertion,
// so that a map whose size stays bounded allocates nothing once warm.
template <typename Map>
void InsertReusing(Map& map, std::vector<typename Map::node_type>& spares, const typename Map::key_type& key,
                   typename Map::mapped_type value) {
  if (spares.empty()) {
    map.emplace(key, std::move(value));
    return;
  }
  auto entry = std::move(spares.back());
  spares.pop_back();
  entry.key() = key;
  entry.mapped() = std::move(value);
  map.insert(std::move(entry));
}
template <typename Map>
void EraseKeeping(Map& map, std::vector<typename Map::node_type>& spares, typename Map::iterator it) {
  spares.push_back(map.extract(it));
}

// A node of an ordered set or map of the stand-in's bookkeeping, made
// before what it will hold: inserting it allocates nothing, so that what
// was made before cannot be left behind by a failed insertion.
template <typename Container>
typename Container::node_type SpareNode() {
  Container one;
  one.emplace();
  return one.extract(one.begin());
}

// The host's class-table bits of an ASCII character: 0x01 upper-case
// letters, 0x02 lower-case letters, 0x04 decimal digits, 0x08 blanks (the
// space and the tab); 0 for any other character.
uint8_t CharacterClassOf(char ascii);

// A host allocator that counts: every block is checked at free against the
// size and flags it was allocated with; leaks are reported when the host
// finishes. Each block carries a header with its owner, size and flags, and
// the live blocks are chained through their headers on a shelf of the
// thread that allocated them: counting a block takes no map, no mutex and
// no locked instruction.
class CountingAllocator {
 public:
  CountingAllocator(class StandInHost* owner, std::string name);
  ~CountingAllocator();
  HostAllocator* get() { return &record_.allocator; }
  const std::string& name() const { return name_; }
  size_t liveBlocks() const;
  int64_t liveBytes() const;
  // Make allocations fail: the predicate sees (size, flags) and answers
  // true for an allocation that must return null.
  void SetFailure(std::function<bool(int64_t, uint32_t)> fails);
  // Leaks as report lines; frees the leaked blocks.
  std::vector<std::string> ReleaseLeaks();
  // Frees a live block with the size and flags it was allocated with; false
  // (and nothing freed) when the block is not live.
  bool FreeIfLive(void* block);

  static CountingAllocator* From(HostAllocator* a);

  struct Shelf;
  // What precedes every block: 64 bytes, so that the block keeps the
  // 16-byte alignment of the heap.
  struct alignas(16) BlockHeader {
    uint64_t tag;  // the owner's live tag while live, a dead tag once freed
    int64_t size;
    uint32_t flags;
    uint32_t unused;
    BlockHeader* previous;  // the chain of the shelf that holds the block
    BlockHeader* next;
    Shelf* shelf;
    BlockHeader* returned;  // the next block another thread freed to the shelf
    uint64_t padding;
  };
  static_assert(sizeof(BlockHeader) == 64);

  // The live blocks one thread allocated, oldest first. Only the thread
  // that owns the shelf links and unlinks its blocks, without a lock; a
  // block freed by another thread is marked dead and pushed on the shelf's
  // list of returned blocks, which its owner unlinks at its next
  // allocation or free (or the allocator at its end). A thread finds its
  // shelves through a small cache of its own.
  //
  // A small block the owner unlinks is kept, marked dead, for the owner's
  // next allocation of its size class instead of going back to the heap
  // (a few per class). Not under AddressSanitizer: there every block is
  // allocated with its exact size and freed at once, so that a write past
  // its end or a use after its free is caught.
  static constexpr size_t kSizeClasses = 16;  // 16, 32, ... 256 bytes
  static constexpr size_t kClassBytes = 16;
  static constexpr int kSparesPerClass = 8;
  struct Shelf {
    BlockHeader anchor{};  // anchor.next is the oldest block, anchor.previous the newest
    std::atomic<const void*> owner{nullptr};  // the owning thread's token
    // Written by the owner alone (a load and a store, no locked instruction).
    std::atomic<int64_t> blocks{0};
    std::atomic<int64_t> bytes{0};
    std::atomic<BlockHeader*> returned{nullptr};
    // The owner's kept blocks by size class, chained through `next`.
    BlockHeader* spares[kSizeClasses] = {};
    uint8_t spareCounts[kSizeClasses] = {};
  };

 private:
  static void* Allocate(HostAllocator* self, int64_t size, uint32_t flags);
  static void Free(HostAllocator* self, void* block, int64_t size, uint32_t flags);

  uint64_t LiveTag() const;
  static BlockHeader* HeaderOf(void* block);
  // The calling thread's shelf, made on its first allocation.
  Shelf* MyShelf();
  Shelf* AdoptShelf();
  // Unlinks the blocks other threads returned to the owner's shelf; keeps
  // them as spares (or frees them), or, at the allocator's end, frees them.
  void TakeReturned(Shelf* shelf, bool keep) {
    if (shelf->returned.load(std::memory_order_relaxed) != nullptr) TakeReturnedBlocks(shelf, keep);
  }
  void TakeReturnedBlocks(Shelf* shelf, bool keep);
  void Unlink(Shelf* shelf, BlockHeader* header);
  // Keeps an unlinked block among the shelf's spares, or frees it.
  static void Discard(Shelf* shelf, BlockHeader* header);
  // Ends a live block whose tag was checked: by its shelf's owner at once,
  // else through the shelf's returned list.
  void Release(BlockHeader* header);

  struct Record {
    HostAllocator allocator;  // first: From() casts back
    CountingAllocator* self;
  } record_;
  StandInHost* owner_;
  std::string name_;
  // Tells this allocator from every other one, also from one made later at
  // the same address: the key of the threads' shelf caches.
  const uint64_t serial_;
  mutable std::mutex shelvesMutex_;
  std::vector<std::unique_ptr<Shelf>> shelves_;
  // Blocks (and their bytes) returned to a shelf and not yet taken back.
  std::atomic<int64_t> returnedBlocks_{0};
  std::atomic<int64_t> returnedBytes_{0};
  // Scripted failures; the mutex is taken only while one is set.
  std::atomic<bool> failing_{false};
  mutable std::mutex failureMutex_;
  std::function<bool(int64_t, uint32_t)> fails_;
};

// A module loaded through the stand-in loader.
struct LoadedModule {
  std::string name;  // trimmed, as asked for
  std::string path;
  void* dl = nullptr;
  ImageInformation* image = nullptr;
  ModuleDescriptor* descriptor = nullptr;
  uint64_t version[26] = {};
};

class StandInHost;
// Registers a function that fills in one service area of every new host.
// Each service file of the stand-in defines one registrar.
struct HostServiceRegistrar {
  explicit HostServiceRegistrar(void (*install)(StandInHost&));
};

class StandInHost {
 public:
  StandInHost();
  ~StandInHost();
  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  // The host that the services of this process answer for (read by every
  // service on every call: inline).
  static StandInHost* Active() { return active_; }

  HostObject* host() { return &host_; }
  KernelObject* kernel() { return &kernel_; }

  // --- case folding in the session's characters: each byte's upper-case
  // form, which is also the collating table the modules read. The session's
  // character set chooses it (SetSessionCharset).
  uint8_t Upper(uint8_t c) const { return collatingTable_[c]; }
  void SetCaseFolding(const std::array<uint8_t, 256>& upper);

  // --- host slots: the slot serves F behind the one guard (guarded.h),
  // with the answer for an exception that F's result takes (or one of its
  // own); no other function reaches a family table. F has the slot's
  // signature.
  template <typename Slot, auto F, typename Answer = StandInAnswer>
  void Serve() {
    static_assert(std::is_same_v<std::remove_const_t<decltype(kGuarded<F, Answer>)>, typename Slot::Served>,
                  "the function's signature is not the slot's");
    Install(Slot::kFamily, Slot::kSlot, reinterpret_cast<void*>(kGuarded<F, Answer>));
  }
  bool Served(unsigned family, unsigned slot) const;
  uint8_t InUse(unsigned family) const { return inUse_[family]; }
  void ClearInUse();
  static constexpr unsigned kFamilies = 80;
  static constexpr unsigned FamilySize(unsigned family) {
    return family == 0 ? 512 : (family == 39 || family == 72) ? 256 : 128;
  }

  // --- allocation
  CountingAllocator& hostAllocator() { return *hostAllocator_; }
  // Memory running out: every allocation of the host's allocators (its
  // counting allocators and pools, the kernel's memory pools) is counted
  // from this call on, and from the n-th on each one fails, refused (null)
  // or by a throw of std::bad_alloc, until the limit is lifted (n = 0).
  enum class AllocationFailure { kRefused, kThrown };
  void FailAllocationsFrom(int64_t n, AllocationFailure how);
  // Allocations counted since the limit was last set.
  int64_t AllocationsCounted() const { return allocationsCounted_.load(std::memory_order_relaxed); }
  // Whether an allocation asked for now fails: true when it is refused;
  // it throws std::bad_alloc when it fails by a throw.
  bool AllocationFails() {
    if (allocationLimit_.load(std::memory_order_relaxed) == 0) return false;
    return LimitReached();
  }
  CountingAllocator& taskAllocator() { return *taskAllocator_; }
  // A new counting allocator owned by the host (pools, memory contexts).
  CountingAllocator& NewAllocator(std::string name);
  void DeleteAllocator(CountingAllocator& a);  // reports its leaks
  // Blocks live now in every counting allocator of the host.
  int64_t LiveBlocks() const;

  // --- reports: leaks, size mismatches, unserved slots, exceptions that
  // ended functions that answer nothing. A test fails on any.
  // Without memory for the line, the report is counted instead (and the
  // next TakeReports says how many were lost): it never fails.
  void Report(std::string line) noexcept;
  std::vector<std::string> TakeReports();
  // An exception ended a function that answers nothing (guarded.h): counted
  // without memory, reported by the next TakeReports.
  void NoteThrownWithoutAnswer() { thrownWithoutAnswer_.fetch_add(1, std::memory_order_relaxed); }
  // Unloads every module still loaded, collects every leak and returns all
  // reports. Called once, before the host is destroyed.
  std::vector<std::string> Finish();

  // --- messages
  // Stamps the message with the stamp function's answer, then keeps it.
  void Issue(HostMessage message);
  void SetMessageStamp(std::function<uint64_t()> stamp);
  std::vector<HostMessage> Messages() const;
  void ClearMessages();

  // --- logger lines
  void Log(LoggedLine line);
  std::vector<LoggedLine> LoggedLines() const;

  // --- clock: seconds on the steady clock's scale, read through the
  // process's counter clock (counter_clock.h) unless a test sets its own.
  void SetClock(std::function<double()> clock) { clock_ = std::move(clock); }
  double Now() const;

  // --- tasks and memory contexts
  TaskContext* primaryTask() { return &primaryTask_; }
  TaskContext* NewTask();
  void SetCurrentTask(TaskContext* task);  // null: the primary task
  void SetNoTask(bool none) { host_.noTask = none ? 1 : 0; }
  MemoryContext* globalMemory() { return &globalMemory_; }
  MemoryContext* NewMemoryContext(HostAllocator* allocator);

  // --- named objects by scope (null scope: global)
  void* NamedObject(void* scope, std::string_view name) const;
  void SetNamedObject(void* scope, std::string_view name, void* object);
  void RemoveNamedObject(void* scope, std::string_view name);

  // --- module loader
  void SetModuleDir(std::string dir) { moduleDir_ = std::move(dir); }
  const std::string& moduleDir() const { return moduleDir_; }
  // Loads a module by its (up to) 8-character name: trailing blanks are
  // dropped, the rest lower-cased, and lib<name>.so is opened from the
  // module directory. Returns null and sets *status on failure.
  LoadedModule* LoadModule(std::string_view name8, StatusCode* status = nullptr);
  void UnloadModule(LoadedModule* module);
  std::vector<LoadedModule*> LoadedModules() const;
  static std::string ModuleFileName(std::string_view name8);

  // --- per-service state, one object of each type per host. Every state
  // type has a slot number, taken once per process; a host keeps its states
  // in a table of that many slots, so that a service finds its state with
  // one load: no lock and no lookup. A state is made on first use and
  // destroyed with the host, the last made first.
  static constexpr size_t kMaxStates = 256;
  template <typename T>
  T& State() {
    const size_t slot = StateSlot<T>();
    if (void* state = states_[slot].load(std::memory_order_acquire)) return *static_cast<T*>(state);
    return *static_cast<T*>(MakeState(slot, [] { return static_cast<void*>(new T()); },
                                      [](void* p) { delete static_cast<T*>(p); }));
  }

  // --- recording: what services keep of the calls they serve for tests to
  // read (platform/host/recording.h). On by default; a benchmark turns it
  // off. A record that reaches the limit drops its oldest half.
  void SetRecording(bool on) { recording_.store(on, std::memory_order_relaxed); }
  bool Recording() const { return recording_.load(std::memory_order_relaxed); }
  void SetRecordLimit(size_t limit) { recordLimit_.store(limit > 0 ? limit : 1, std::memory_order_relaxed); }
  size_t RecordLimit() const { return recordLimit_.load(std::memory_order_relaxed); }
  static constexpr size_t kDefaultRecordLimit = size_t{1} << 16;
  // Entries dropped from records so far.
  void RecordsDropped(size_t count) { dropped_.fetch_add(count, std::memory_order_relaxed); }
  size_t DroppedRecords() const { return dropped_.load(std::memory_order_relaxed); }
  // Runs at Finish(), before leaks are collected, in reverse order of
  // registration: services release what they hold for the modules.
  void AtFinish(std::function<void()> fn);

 private:
  void Install(unsigned family, unsigned slot, void* guarded);

  HostObject host_{};
  KernelObject kernel_{};
  std::vector<std::vector<void*>> families_;
  std::vector<void* const*> familyTable_;
  uint8_t inUse_[kFamilies] = {};
  std::vector<bool> served_[kFamilies];

  std::unique_ptr<CountingAllocator> hostAllocator_;
  std::unique_ptr<CountingAllocator> taskAllocator_;
  bool LimitReached();
  std::atomic<int64_t> allocationLimit_{0};  // 0: none
  std::atomic<int64_t> allocationsCounted_{0};
  std::atomic<bool> allocationsThrow_{false};
  std::vector<std::unique_ptr<CountingAllocator>> allocators_;

  TaskContext primaryTask_{};
  TaskSession primarySession_{};
  std::vector<std::unique_ptr<TaskContext>> tasks_;
  std::vector<std::unique_ptr<TaskSession>> sessions_;
  void* currentTaskWord_ = nullptr;
  MemoryContext globalMemory_{};
  HostGlobalContext globalContext_{};
  std::vector<std::unique_ptr<MemoryContext>> memoryContexts_;
  SessionOptions sessionOptions_{};
  SessionOptionFlags sessionOptionFlags_{};
  SessionEncoding sessionEncoding_{};
  uint8_t collatingTable_[256];
  uint8_t charClassTable_[256];

  mutable std::mutex mutex_;
  std::vector<std::string> reports_;
  std::atomic<int64_t> thrownWithoutAnswer_{0};
  std::atomic<int64_t> reportsLost_{0};
  std::vector<HostMessage> messages_;
  std::function<uint64_t()> messageStamp_;
  std::vector<LoggedLine> lines_;
  std::function<double()> clock_;
  std::map<std::pair<void*, std::string>, void*> namedObjects_;
  std::string moduleDir_;
  std::vector<std::unique_ptr<LoadedModule>> modules_;
  // The slot of a state type; the first use takes the next free number.
  static size_t NewStateSlot();
  template <typename T>
  static size_t StateSlot() {
    static const size_t slot = NewStateSlot();
    return slot;
  }
  void* MakeState(size_t slot, void* (*make)(), void (*destroy)(void*));
  std::mutex stateMutex_;
  std::atomic<void*> states_[kMaxStates] = {};
  std::vector<std::pair<void*, void (*)(void*)>> madeStates_;
  std::atomic<bool> recording_{true};
  std::atomic<size_t> recordLimit_{kDefaultRecordLimit};
  std::atomic<size_t> dropped_{0};
  std::vector<std::function<void()>> atFinish_;
  bool finished_ = false;
  StandInHost* previous_ = nullptr;
  static StandInHost* active_;
};

// The test-facing getters and setters of a service: one field of its
// per-host state (which carries a `mutex`) read or written under that mutex.
// A field that a service changes without the lock (an atomic) reads as
// its value.
template <typename F>
struct ReadAs {
  using Type = F;
};
template <typename F>
struct ReadAs<std::atomic<F>> {
  using Type = F;
};
template <typename S, typename F>
typename ReadAs<F>::Type LockedRead(StandInHost& host, F S::*field) {
  S& state = host.State<S>();
  std::lock_guard lock(state.mutex);
  return state.*field;
}
template <typename S, typename F, typename V>
void LockedWrite(StandInHost& host, F S::*field, V&& value) {
  S& state = host.State<S>();
  std::lock_guard lock(state.mutex);
  state.*field = std::forward<V>(value);
}

}  // namespace zor::standin

namespace zor::standin {
// Calls of the host's math-error hook seen so far, and the last argument.
int MathErrorHookCalls(StandInHost& host);
void* MathErrorHookLastException(StandInHost& host);
}  // namespace zor::standin
