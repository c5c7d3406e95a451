#include "platform/modules/module_recorder.h"

#include <cstring>

#include "frame/host_object.h"
#include "platform/host/recording.h"
#include "platform/host/standin_host.h"
#include "platform/keep_latest.h"

namespace zor::standin {

// The pool word lives inside the block being freed, so it is read out first. The memcpy assumes
// nothing about the raw block's alignment. The size handed to free is the fixed kStoreObjectSize,
// so whatever allocated the object must have used that size.
void ReleaseStoreObject(SubscriberStoreObject* object) noexcept {
  HostAllocator* pool = nullptr;
  std::memcpy(&pool, reinterpret_cast<char*>(object) + 0xF0, sizeof pool);
  pool->ops->free(pool, object, static_cast<int64_t>(kStoreObjectSize), 0);
}

ModuleRecorder& ModuleRecorder::Get() {
  // A function-local static is built once on first use, with thread-safe initialisation, which
  // gives one recorder per process.
  static ModuleRecorder recorder;
  return recorder;
}

// Every field goes back to its default except liveContexts_, so contexts made before a Reset are
// still counted when they end.
void ModuleRecorder::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
  scripts_.clear();
  empty_.clear();
  fillCopy_.clear();
  nestedOneLevel_.clear();
  nestedPlaces_.clear();
  entryFiles_.clear();
  hooks_.clear();
  retrievedHooks_.clear();
  repositories_.clear();
  work_.clear();
  keepBytes_ = false;
  archiveBase_.clear();
  copyNumbers_.clear();
  readsBeforeNoMemory_ = 0;
}

bool ModuleRecorder::Recording() const {
  StandInHost* host = StandInHost::Active();
  // Without an active host, calls are recorded.
  return host == nullptr || host->Recording();
}

void ModuleRecorder::KeepPublishedBytes(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  keepBytes_ = keep;
}

void ModuleRecorder::RelativeArchivePathsUnder(std::string directory) {
  std::lock_guard<std::mutex> lock(mutex_);
  archiveBase_ = std::move(directory);
}

std::string ModuleRecorder::ArchiveBaseDirectory() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return archiveBase_;
}

uint64_t ModuleRecorder::LastCopyNumber(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = copyNumbers_.find(key);
  // A stored number and "none known" both read back through this lookup, and a missing key answers
  // 0.
  return found != copyNumbers_.end() ? found->second : 0;
}

void ModuleRecorder::SetLastCopyNumber(const std::string& key, uint64_t number) {
  std::lock_guard<std::mutex> lock(mutex_);
  copyNumbers_[key] = number;
}

bool ModuleRecorder::KeepsPublishedBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keepBytes_;
}

void ModuleRecorder::SetRepository(std::string address, StoreRepository repository) {
  std::lock_guard<std::mutex> lock(mutex_);
  repositories_.emplace_back(std::move(address), std::move(repository));
}

StoreRepository ModuleRecorder::Repository(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The search runs from the back, so a later SetRepository for the same address overrides an
  // earlier one without erasing it. An unknown address gets a default repository with no channels.
  for (auto it = repositories_.rbegin(); it != repositories_.rend(); ++it)
    if (it->first == address) return it->second;
  return {};
}

std::vector<ModuleCall> ModuleRecorder::Calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<ModuleCall> ModuleRecorder::Calls(std::string_view module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<ModuleCall> out;
  for (const auto& c : calls_)
    if (c.module == module) out.push_back(c);
  return out;
}

std::vector<std::string> ModuleRecorder::Trace() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  // For example, module "ZORPUBQ" with slot "Publish" gives "ZORPUBQ.Publish".
  for (const auto& c : calls_) out.push_back(c.module + "." + c.slot);
  return out;
}

void ModuleRecorder::Fail(std::string module, std::string slot, StatusCode status,
                          std::string text, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Fail and Idle both store act=false and differ only in the status answered; Idle answers 0.
  scripts_.push_back({std::move(module), std::move(slot), std::move(text), {false, status}, times});
}

void ModuleRecorder::Idle(std::string module, std::string slot, std::string text, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.push_back({std::move(module), std::move(slot), std::move(text), {false, 0}, times});
}

void ModuleRecorder::LeaveEmpty(std::string module, std::string slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  empty_.emplace_back(std::move(module), std::move(slot));
}

void ModuleRecorder::FillCopyOutputs(std::string module) {
  std::lock_guard<std::mutex> lock(mutex_);
  fillCopy_.push_back(std::move(module));
}

bool ModuleRecorder::FillsCopyOutputs(std::string_view module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : fillCopy_)
    if (m == module) return true;
  return false;
}

void ModuleRecorder::LoadNestedOneLevel(std::string module) {
  std::lock_guard<std::mutex> lock(mutex_);
  nestedOneLevel_.push_back(std::move(module));
}

bool ModuleRecorder::LoadsNestedOneLevel(std::string_view module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& m : nestedOneLevel_)
    if (m == module) return true;
  return false;
}

void ModuleRecorder::PlaceNested(std::string module, std::function<std::string(const std::string&)> place) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any earlier place for the module is erased first, and the new one is added only when it is not
  // null, so a null place removes it.
  std::erase_if(nestedPlaces_, [&](const auto& p) { return p.first == module; });
  if (place) nestedPlaces_.emplace_back(std::move(module), std::move(place));
}

std::function<std::string(const std::string&)> ModuleRecorder::NestedPlace(std::string_view module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, place] : nestedPlaces_)
    if (name == module) return place;
  return {};
}

void ModuleRecorder::RunOutOfMemoryAfterReading(int packages) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative count is stored as 0, which turns the failure off.
  readsBeforeNoMemory_ = packages > 0 ? packages : 0;
}

bool ModuleRecorder::TakesLastMemory() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Example: after RunOutOfMemoryAfterReading(2), the first call counts down to 1 and answers
  // false. The second reaches 0 and answers true. Every later call sees 0 and answers false, so
  // exactly one read runs out.
  return readsBeforeNoMemory_ > 0 && --readsBeforeNoMemory_ == 0;
}

void ModuleRecorder::AssignEntryFiles(std::string module, std::string fileRef) {
  std::lock_guard<std::mutex> lock(mutex_);
  entryFiles_.emplace_back(std::move(module), std::move(fileRef));
}

std::optional<std::string> ModuleRecorder::EntryFileAnswer(std::string_view module) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The latest assignment for the module wins.
  for (auto it = entryFiles_.rbegin(); it != entryFiles_.rend(); ++it)
    if (it->first == module) return it->second;
  return std::nullopt;
}

int64_t ModuleRecorder::Work(std::string_view module, std::string_view what) const {
  // The key has the same "MODULE.what" form that CountWork stores.
  const std::string key = std::string(module) + "." + std::string(what);
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [name, count] : work_)
    if (name == key) return count;
  return 0;
}

void ModuleRecorder::CountWork(std::string_view module, std::string_view what, int64_t n) noexcept {
  // Zero counts and periods when nothing is recorded return before any allocation. Building the
  // key and growing work_ both happen inside IfMemoryAllows, so a bad_alloc loses only this count.
  if (n == 0 || !Recording()) return;
  IfMemoryAllows([&] {
    const std::string key = std::string(module) + "." + std::string(what);
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [name, count] : work_) {
      if (name == key) {
        count += n;
        return;
      }
    }
    work_.emplace_back(key, n);
  });
}

int ModuleRecorder::LiveContexts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return liveContexts_;
}

void ModuleRecorder::OnCall(std::string module, std::string slot, std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  // At most one hook is kept per module and slot: a new one replaces the old, and a null one only
  // removes.
  std::erase_if(hooks_, [&](const Hook& h) { return h.module == module && h.slot == slot; });
  if (hook) hooks_.push_back({std::move(module), std::move(slot), std::move(hook)});
}

void ModuleRecorder::OnRetrieved(std::string module, std::function<void(void*)> handed,
                                  std::function<void(void*)> returned) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(retrievedHooks_, [&](const RetrievedHooks& h) { return h.module == module; });
  // An entry is kept only when at least one of the two hooks is non-null.
  if (handed || returned) retrievedHooks_.push_back({std::move(module), std::move(handed), std::move(returned)});
}

void ModuleRecorder::Retrieved(std::string_view module, void* record) { RunRetrievedHook(module, record, true); }
void ModuleRecorder::Returned(std::string_view module, void* record) { RunRetrievedHook(module, record, false); }

void ModuleRecorder::RunRetrievedHook(std::string_view module, void* record, bool handed) {
  std::function<void(void*)> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : retrievedHooks_)
      if (h.module == module) hook = handed ? h.handed : h.returned;
  }
  // The hook runs outside the lock, so it may call recorder methods without deadlocking.
  if (hook) hook(record);
}

SlotOutcome ModuleRecorder::Decide(std::string_view module, std::string_view slot,
                                   std::string_view text) {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& h : hooks_)
      if (h.module == module && h.slot == slot) hook = h.run;
  }
  // The hook runs before the scripts are consulted and without the lock. Other tasks it lets run
  // may therefore record calls or change scripts before this call is decided.
  if (hook) hook();
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& s : scripts_) {
    // Scripts whose times reached 0 are spent and skipped. A negative times is never decremented,
    // so it never runs out. An empty script text matches any text. Example: Fail(m, s, 5, {}, 2)
    // answers 5 to two calls, and the third falls through to later scripts or to the default
    // {act=true, status=0}.
    if (s.times == 0 || s.module != module || s.slot != slot) continue;
    if (!s.text.empty() && s.text != text) continue;
    if (s.times > 0) --s.times;
    return s.outcome;
  }
  return {};
}

bool ModuleRecorder::Empty(std::string_view module, std::string_view slot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& e : empty_)
    if (e.first == module && e.second == slot) return true;
  return false;
}

void ModuleRecorder::Record(ModuleCall call) noexcept {
  std::lock_guard<std::mutex> lock(mutex_);
  if (StandInHost* host = StandInHost::Active()) {
    // With an active host, the host's RecordMade applies its rules to calls_. The call goes in as
    // a lambda that moves it out.
    RecordMade(*host, calls_, [&] { return std::move(call); });
    return;
  }
  // Without a host, bounded as a host bounds its records by default.
  IfMemoryAllows([&] { KeepLatest(calls_, StandInHost::kDefaultRecordLimit, std::move(call)); });
}

// The count is not clamped, and Reset does not touch it.
void ModuleRecorder::ContextMade() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++liveContexts_;
}

void ModuleRecorder::ContextEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  --liveContexts_;
}

}  // namespace zor::standin
