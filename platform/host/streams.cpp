// Memory streams, the current date-time and the setting of
// HostFamily0Slot140.
#include "platform/host/streams.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "frame/host_access.h"
#include "frame/host_slots.h"

namespace zor::standin {
namespace {

// Seconds from 1 January 1960 to 1 January 1970.
constexpr double kEpochOffset = 315619200.0;

// Per-host state of the memory streams, the clock and the per-task setting, all under one mutex.
struct MemoryStreamState {
  std::mutex mutex;
  // Set by SetDateTimeNow; from then on it stands for the system clock.
  std::optional<double> now;
  // Keyed by operation name ("open" or "write"): how many calls still go through, then the status
  // to answer.
  std::map<std::string, std::pair<int, StatusCode>> failures;
  int open = 0;
  // The setting of each task (null: no current task), 0 until set.
  std::map<TaskContext*, uint64_t> slot140;
  int slot140Calls = 0;
};

MemoryStreamState& State() { return StandInHost::Active()->State<MemoryStreamState>(); }

// Example: skip 2 for "write" lets two writes through, then every later write answers the status;
// the entry stays until replaced.
bool Fails(MemoryStreamState& state, const std::string& operation, StatusCode* status) {
  auto it = state.failures.find(operation);
  if (it == state.failures.end()) return false;
  if (it->second.first > 0) {
    it->second.first--;
    return false;
  }
  *status = it->second.second;
  return true;
}

StatusCode StreamOpen(HostMemoryStream** field, int64_t initialSize, uint64_t, uint64_t, TaskSession*) {
  MemoryStreamState& state = State();
  std::lock_guard lock(state.mutex);
  StatusCode status = 0;
  if (Fails(state, "open", &status)) return status;
  // Checked after the forced failure, so a forced status comes before a bad argument.
  if (field == nullptr || initialSize < 0) return kStatusStreamFailed;
  auto stream = std::make_unique<HostMemoryStream>();
  // A size of 0 still gets one byte, so data is never a zero-size block and doubling starts from
  // 1.
  stream->capacity = initialSize > 0 ? initialSize : 1;
  stream->data = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(stream->capacity)));
  // On no memory the unique_ptr frees the stream and the field is left as it was.
  if (stream->data == nullptr) return kStatusNoMemory;
  *field = stream.release();
  state.open++;
  return 0;
}

StatusCode StreamWrite(HostMemoryStream* stream, const void* bytes, int64_t count) {
  MemoryStreamState& state = State();
  std::lock_guard lock(state.mutex);
  StatusCode status = 0;
  if (Fails(state, "write", &status)) return status;
  if (stream == nullptr || count < 0 || (bytes == nullptr && count != 0)) return kStatusStreamFailed;
  // Keeps length + count from overflowing before it is compared with capacity.
  if (count > INT64_MAX - stream->length) return kStatusNoMemory;
  if (stream->length + count > stream->capacity) {
    // Doubled while it can be, else just what the write needs. A refused
    // growth leaves the stream as it was: the write fails for memory.
    int64_t capacity = stream->capacity;
    while (capacity < stream->length + count) capacity = capacity <= INT64_MAX / 2 ? capacity * 2 : INT64_MAX;
    // Example: capacity 4, length 3, count 10 doubles to 8, then 16, and 16 bytes are asked for.
    void* grown = std::realloc(stream->data, static_cast<size_t>(capacity));
    if (grown == nullptr) return kStatusNoMemory;
    stream->data = static_cast<uint8_t*>(grown);
    stream->capacity = capacity;
  }
  // The copy is skipped for a zero count, where bytes may be null.
  if (count > 0) std::memcpy(stream->data + stream->length, bytes, static_cast<size_t>(count));
  stream->length += count;
  return 0;
}

StatusCode StreamClose(HostMemoryStream* stream) {
  // Checked before the lock; the stream's data goes with it and open falls by one.
  if (stream == nullptr) return kStatusStreamFailed;
  MemoryStreamState& state = State();
  std::lock_guard lock(state.mutex);
  std::free(stream->data);
  delete stream;
  state.open--;
  return 0;
}

// Answers the set time as it stands, else the system clock's seconds plus the offset, with nothing
// to report a failure through.
double DateTimeNow() noexcept {
  MemoryStreamState& state = State();
  std::lock_guard lock(state.mutex);
  if (state.now) return *state.now;
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count() + kEpochOffset;
}

// The current task's setting.
uint64_t& TaskSetting(StandInHost& host, MemoryStreamState& state) {
  // operator[] makes a 0 entry on a task's first call; that insertion is what needs memory.
  return state.slot140[CurrentTaskContext(host.host())];
}

// Puts the new setting in place for the current task and answers the old one, e.g. 0 on a task's
// first call.
uint64_t Slot140(uint64_t setting) {
  StandInHost& host = *StandInHost::Active();
  MemoryStreamState& state = host.State<MemoryStreamState>();
  std::lock_guard lock(state.mutex);
  state.slot140Calls++;
  uint64_t& current = TaskSetting(host, state);
  uint64_t previous = current;
  current = setting;
  return previous;
}

void Install(StandInHost& host) {
  // Making the state here means DateTimeNow, which has no status to answer, never has to make it.
  host.State<MemoryStreamState>();  // made here: the clock itself cannot fail
  host.Serve<kqStreamOpen_HostSlot, &StreamOpen>();
  host.Serve<kqStreamWrite_HostSlot, &StreamWrite>();
  host.Serve<kqStreamClose_HostSlot, &StreamClose>();
  host.Serve<kqDateTimeNow_HostSlot, &DateTimeNow>();
  // A task's first setting needs memory; without it the setting stays 0.
  host.Serve<HostFamily0Slot140_HostSlot, &Slot140, Answering<0>>();
  // The lambdas keep the host's address, so they read its state as it is when they run.
  StandInHost* self = &host;
  // Every message carries the issuing task's setting.
  host.SetMessageStamp([self] { return Slot140Setting(*self); });
  // At finish, the count of streams opened and not closed is reported when it is not 0.
  host.AtFinish([self] {
    int open = OpenStreams(*self);
    if (open != 0) {
      char text[64];
      std::snprintf(text, sizeof text, "memory streams not closed: %d", open);
      self->Report(text);
    }
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetDateTimeNow(StandInHost& host, double dateTime) {
  LockedWrite(host, &MemoryStreamState::now, std::optional<double>(dateTime));
}

// A later call for the same operation replaces the entry and its skip count.
void FailStream(StandInHost& host, std::string operation, StatusCode status, int skip) {
  auto& state = host.State<MemoryStreamState>();
  std::lock_guard lock(state.mutex);
  state.failures[std::move(operation)] = {skip, status};
}

int OpenStreams(StandInHost& host) { return LockedRead(host, &MemoryStreamState::open); }
uint64_t Slot140Setting(StandInHost& host) {
  auto& state = host.State<MemoryStreamState>();
  std::lock_guard lock(state.mutex);
  // Reading also makes a 0 entry for a task that has none.
  return TaskSetting(host, state);
}
int Slot140Calls(StandInHost& host) { return LockedRead(host, &MemoryStreamState::slot140Calls); }

}  // namespace zor::standin
