/*
 * Builds a HostObject whose fields point at this host's own members: the family tables,
 * allocators, primary task and session, global memory, session options, collating and class
 * tables, and kernel. The constructor then makes the host the active one and runs every registered
 * installer, so that each service area can fill its slots through Install. Reports, messages and
 * logger lines gather under one mutex until TakeReports or Finish hands them out. Per-service
 * states are made lazily under a separate mutex and destroyed when the host ends, the last made
 * first.
 */
#include "platform/host/standin_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/host/counter_clock.h"
#include "platform/host/recording.h"
#include "platform/host/unserved_slots.h"

namespace zor::standin {
namespace {

// A function-local static, so registrars in other files can append during their static
// initialization whatever the order in which files are initialized.
std::vector<void (*)(StandInHost&)>& Installers() {
  static std::vector<void (*)(StandInHost&)> installers;
  return installers;
}

}  // namespace

uint64_t ReportUnservedSlot(unsigned family, unsigned slot) noexcept {
  char text[96];
  // The 96-byte buffer holds the fixed text and two unsigned numbers of at most ten digits each;
  // snprintf would truncate anything longer.
  std::snprintf(text, sizeof text, "unserved host slot: family %u slot %u", family, slot);
  if (StandInHost* host = StandInHost::Active()) {
    // Without memory for the message and the report, the note stands for both.
    const StatusCode noted = StatusOfWork([&] {
      HostMessage m;
      m.severity = 4;
      m.text = text;
      host->Issue(m);
      host->Report(text);
      return kStatusOk;
    });
    if (noted != kStatusOk) host->NoteThrownWithoutAnswer();
  } else {
    std::fprintf(stderr, "%s (no active host)\n", text);
  }
  return kStatusUnservedSlot;
}

// Each registrar object runs this once at static initialization; every host built later runs all
// installers in the order they were added.
HostServiceRegistrar::HostServiceRegistrar(void (*install)(StandInHost&)) {
  Installers().push_back(install);
}

StandInHost* StandInHost::active_ = nullptr;

StandInHost::StandInHost() {
  // familyTable_ keeps pointers into these vectors' data, so families_ must not be resized
  // afterwards; Install only overwrites elements in place, which keeps those pointers valid.
  families_ = UnservedSlotTables();
  for (unsigned f = 0; f < kFamilies; ++f) {
    familyTable_.push_back(families_[f].data());
    served_[f].assign(families_[f].size(), false);
  }
  host_.families = familyTable_.data();
  host_.inUse = inUse_;

  hostAllocator_ = std::make_unique<CountingAllocator>(this, "host");
  taskAllocator_ = std::make_unique<CountingAllocator>(this, "task");
  host_.hostAllocator = hostAllocator_->get();
  host_.taskAllocator = taskAllocator_->get();

  primaryTask_.currentWord = reinterpret_cast<void*>(uintptr_t{1});
  primaryTask_.session = &primarySession_;
  // Every session has a registry of its own; the session record stands for it.
  primarySession_.fileScope = &primarySession_;
  host_.primaryTask = &primaryTask_;
  host_.alternateTask = nullptr;

  globalMemory_.allocator = hostAllocator_->get();
  globalContext_.globalMemory = &globalMemory_;
  host_.globalContext = &globalContext_;

  sessionOptions_.flags = &sessionOptionFlags_;
  host_.sessionOptions = &sessionOptions_;
  sessionEncoding_.encodingId = 20;
  host_.sessionEncoding = &sessionEncoding_;

  // Collating table: case folds to upper case; class table: letters,
  // digits and blanks (CharacterClassOf). Both here for a UTF-8 session;
  // SetSessionCharset makes them in another set's characters.
  for (int c = 0; c < 256; ++c) {
    // Only 'a'..'z' change: 'a' (97) becomes 'A' (65), and every byte from 128 up maps to itself.
    // CharacterClassOf gives those high bytes 0 whether char is signed or not, since only ASCII
    // ranges match.
    collatingTable_[c] = static_cast<uint8_t>((c >= 'a' && c <= 'z') ? c - 32 : c);
    charClassTable_[c] = CharacterClassOf(static_cast<char>(c));
  }
  host_.collatingTable = collatingTable_;
  host_.charClassTable = charClassTable_;

  host_.kernel = &kernel_;

  const char* dir = std::getenv("ZOR_MODULE_PATH");
  // An empty variable counts as unset and falls back to the built-in directory.
  moduleDir_ = dir != nullptr && *dir != '\0' ? dir : ZOR_DEFAULT_MODULE_DIR;

  // Only the destructor restores previous_, and only while this host is still active, so nested
  // hosts must be destroyed in the reverse order of construction.
  previous_ = active_;
  active_ = this;
  // Installers run after active_ is set, so they may already reach this host through Active().
  for (auto install : Installers()) install(*this);
}

StandInHost::~StandInHost() {
  if (!finished_) {
    for (auto& line : Finish()) std::fprintf(stderr, "stand-in host: %s\n", line.c_str());
  }
  if (active_ == this) active_ = previous_;
  // States are destroyed after Finish, so AtFinish callbacks can still use them.
  for (auto it = madeStates_.rbegin(); it != madeStates_.rend(); ++it) it->second(it->first);
}

size_t StandInHost::NewStateSlot() {
  static std::atomic<size_t> next{0};
  // The counter is process-wide: a state type has the same slot in every host. StateSlot's
  // function-local static calls this once per type.
  const size_t slot = next.fetch_add(1, std::memory_order_relaxed);
  if (slot >= kMaxStates) {
    std::fprintf(stderr, "stand-in host: more than %zu service state types\n", kMaxStates);
    std::abort();
  }
  return slot;
}

// State<T> reads the slot without a lock; the release store publishes the fully made object to
// those acquire loads. make() runs under the non-recursive stateMutex_, so a constructor must not
// ask State for a type that is not yet made.
void* StandInHost::MakeState(size_t slot, void* (*make)(), void (*destroy)(void*)) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Another thread may have made it while this one waited.
  if (void* state = states_[slot].load(std::memory_order_acquire)) return state;
  void* state = make();
  madeStates_.emplace_back(state, destroy);
  states_[slot].store(state, std::memory_order_release);
  return state;
}

// Counts for the active host and does nothing when there is none.
void NoteThrownWithoutAnswer(StatusCode) noexcept {
  if (StandInHost* host = StandInHost::Active()) host->NoteThrownWithoutAnswer();
}

void StandInHost::Install(unsigned family, unsigned slot, void* fn) {
  if (family >= kFamilies || slot >= families_[family].size()) {
    std::fprintf(stderr, "stand-in host: slot %u of family %u is out of range\n", slot, family);
    std::abort();
  }
  families_[family][slot] = fn;
  served_[family][slot] = true;
}

bool StandInHost::Served(unsigned family, unsigned slot) const {
  // Out-of-range arguments answer false here, while Install aborts on them.
  return family < kFamilies && slot < served_[family].size() && served_[family][slot];
}

uint8_t CharacterClassOf(char ascii) {
  uint8_t cls = 0;
  if (ascii >= 'A' && ascii <= 'Z') cls |= 0x01;
  if (ascii >= 'a' && ascii <= 'z') cls |= 0x02;
  if (ascii >= '0' && ascii <= '9') cls |= 0x04;
  if (ascii == ' ' || ascii == '\t') cls |= 0x08;
  return cls;
}

void StandInHost::SetCaseFolding(const std::array<uint8_t, 256>& upper) {
  // Modules read the table through host_, so the change shows at once; the class table stays as it
  // was.
  std::memcpy(collatingTable_, upper.data(), sizeof collatingTable_);
}

void StandInHost::ClearInUse() { std::memset(inUse_, 0, sizeof inUse_); }

void StandInHost::FailAllocationsFrom(int64_t n, AllocationFailure how) {
  // The limit is zeroed first so that allocations racing with this call see no limit while the
  // counter and the mode are reset. Example: with n = 3, the first two counted allocations pass
  // and the third and every later one fail.
  allocationLimit_.store(0, std::memory_order_relaxed);
  allocationsCounted_.store(0, std::memory_order_relaxed);
  allocationsThrow_.store(how == AllocationFailure::kThrown, std::memory_order_relaxed);
  allocationLimit_.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

bool StandInHost::LimitReached() {
  // The count includes this allocation.
  const int64_t counted = allocationsCounted_.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t limit = allocationLimit_.load(std::memory_order_relaxed);
  if (limit == 0 || counted < limit) return false;
  if (allocationsThrow_.load(std::memory_order_relaxed)) throw std::bad_alloc();
  return true;
}

CountingAllocator& StandInHost::NewAllocator(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  allocators_.push_back(std::make_unique<CountingAllocator>(this, std::move(name)));
  return *allocators_.back();
}

void StandInHost::DeleteAllocator(CountingAllocator& a) {
  // Leaks are reported before taking mutex_ because Report takes it itself; after the erase, `a`
  // no longer exists.
  for (auto& line : a.ReleaseLeaks()) Report(line);
  std::lock_guard<std::mutex> lock(mutex_);
  allocators_.erase(std::remove_if(allocators_.begin(), allocators_.end(),
                                   [&](auto& p) { return p.get() == &a; }),
                    allocators_.end());
}

int64_t StandInHost::LiveBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto blocks = static_cast<int64_t>(hostAllocator_->liveBlocks() + taskAllocator_->liveBlocks());
  for (const auto& a : allocators_) blocks += static_cast<int64_t>(a->liveBlocks());
  return blocks;
}

void StandInHost::Report(std::string line) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StatusOfWork([&] {
        reports_.push_back(std::move(line));
        return kStatusOk;
      }) != kStatusOk)
    reportsLost_.fetch_add(1, std::memory_order_relaxed);
}

std::vector<std::string> StandInHost::TakeReports() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The counters are reset as they are turned into lines, so each loss is reported once; the
  // exchange leaves reports_ empty.
  if (const int64_t thrown = thrownWithoutAnswer_.exchange(0, std::memory_order_relaxed); thrown != 0)
    reports_.push_back("an exception ended " + std::to_string(thrown) + " call(s) of functions that answer nothing");
  if (const int64_t lost = reportsLost_.exchange(0, std::memory_order_relaxed); lost != 0)
    reports_.push_back(std::to_string(lost) + " report(s) lost for want of memory");
  return std::exchange(reports_, {});
}

void StandInHost::AtFinish(std::function<void()> fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  atFinish_.push_back(std::move(fn));
}

std::vector<std::string> StandInHost::Finish() {
  if (finished_) return {};
  // Setting this first makes a second call, and the destructor, return nothing.
  finished_ = true;
  std::vector<std::function<void()>> finishers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishers = std::exchange(atFinish_, {});
  }
  // Callbacks are moved out and run without mutex_, so they can call Report, Issue or AtFinish.
  // The loop below relies on UnloadModule removing the module from modules_.
  for (auto it = finishers.rbegin(); it != finishers.rend(); ++it) (*it)();
  while (!modules_.empty()) UnloadModule(modules_.back().get());
  std::vector<CountingAllocator*> all = {hostAllocator_.get(), taskAllocator_.get()};
  for (auto& a : allocators_) all.push_back(a.get());
  // Leaks are collected only after the callbacks and the unloads have released what they held.
  for (auto* a : all)
    for (auto& line : a->ReleaseLeaks()) Report(line);
  return TakeReports();
}

void StandInHost::Issue(HostMessage message) {
  // The stamp is read before the host's lock: it takes its service's own.
  if (messageStamp_) message.setting140 = messageStamp_();
  std::lock_guard<std::mutex> lock(mutex_);
  RecordMade(*this, messages_, [&] { return std::move(message); });
}

void StandInHost::SetMessageStamp(std::function<uint64_t()> stamp) { messageStamp_ = std::move(stamp); }

std::vector<HostMessage> StandInHost::Messages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void StandInHost::ClearMessages() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

void StandInHost::Log(LoggedLine line) {
  // Unlike Issue, logger lines are dropped while recording is off.
  if (!Recording()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  RecordMade(*this, lines_, [&] { return std::move(line); });
}

std::vector<LoggedLine> StandInHost::LoggedLines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

double StandInHost::Now() const {
  // The host's clock; a test's clock only when one is set.
  if (clock_) return clock_();
  return HostClockSeconds();
}

TaskContext* StandInHost::NewTask() {
  std::lock_guard<std::mutex> lock(mutex_);
  sessions_.push_back(std::make_unique<TaskSession>());
  tasks_.push_back(std::make_unique<TaskContext>());
  // Each new task gets its own session whose fileScope points at that session, as the primary
  // task's does; the unique_ptrs keep both addresses stable until the host is destroyed.
  tasks_.back()->session = sessions_.back().get();
  sessions_.back()->fileScope = sessions_.back().get();
  return tasks_.back().get();
}

void StandInHost::SetCurrentTask(TaskContext* task) {
  if (task == nullptr || task == &primaryTask_) {
    host_.alternateTask = nullptr;
    return;
  }
  // One word holds the alternate task, so setting a new one replaces the last; a null
  // alternateTask stands for the primary task.
  currentTaskWord_ = task;
  host_.alternateTask = &currentTaskWord_;
}

MemoryContext* StandInHost::NewMemoryContext(HostAllocator* allocator) {
  std::lock_guard<std::mutex> lock(mutex_);
  memoryContexts_.push_back(std::make_unique<MemoryContext>());
  MemoryContext* m = memoryContexts_.back().get();
  m->allocator = allocator;
  // A new context is its own scope for named objects.
  m->namedObjectScope = m;
  return m;
}

void* StandInHost::NamedObject(void* scope, std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed by the pair (scope, name); a missing entry answers null. SetNamedObject overwrites an
  // existing entry, and removing an absent one does nothing.
  auto it = namedObjects_.find({scope, std::string(name)});
  return it == namedObjects_.end() ? nullptr : it->second;
}

void StandInHost::SetNamedObject(void* scope, std::string_view name, void* object) {
  std::lock_guard<std::mutex> lock(mutex_);
  namedObjects_[{scope, std::string(name)}] = object;
}

void StandInHost::RemoveNamedObject(void* scope, std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  namedObjects_.erase({scope, std::string(name)});
}

}  // namespace zor::standin
