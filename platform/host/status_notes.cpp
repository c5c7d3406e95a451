// Catalogue messages by number and message arguments of failures.
#include "platform/host/status_notes.h"

#include <cstring>
#include <mutex>

#include "frame/host_slots.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// Per-host state of this file, made by host.State; the one mutex guards both the recorded argument
// sets and the answer kqStatusArgsSet gives, which the test side reads and sets through LockedRead
// and LockedWrite.
struct NotesState {
  std::mutex mutex;
  std::vector<std::vector<std::string>> argumentSets;
  StatusCode argsResult = 0;
};

// A null argument, or a size of zero or less, records an empty string, so the argument still keeps
// its place in the set.
std::string ArgumentBytes(const void* argument, int64_t size) {
  if (argument == nullptr || size <= 0) return {};
  return std::string(static_cast<const char*>(argument), static_cast<size_t>(size));
}

// Only the first count arguments are kept, at most four; a count of 0 or less records an empty
// set. Example: count 2 with sizes 4 and 3 records a 4-byte integer and a 3-byte text.
StatusCode StatusArgsSet(int32_t count, const void* a1, int64_t s1, const void* a2, int64_t s2, const void* a3,
                         int64_t s3, const void* a4, int64_t s4) {
  StandInHost& host = *StandInHost::Active();
  NotesState& state = host.State<NotesState>();
  std::vector<std::string> arguments;
  if (count >= 1) arguments.push_back(ArgumentBytes(a1, s1));
  if (count >= 2) arguments.push_back(ArgumentBytes(a2, s2));
  if (count >= 3) arguments.push_back(ArgumentBytes(a3, s3));
  if (count >= 4) arguments.push_back(ArgumentBytes(a4, s4));
  // The bytes are copied before the lock is taken, so the lock covers only the record and the
  // answer.
  std::lock_guard<std::mutex> lock(state.mutex);
  RecordMade(host, state.argumentSets, [&] { return std::move(arguments); });
  return state.argsResult;
}

StatusCode MessageIssue(uint32_t set, uint32_t number, int64_t length, const char* text) {
  HostMessage m;
  m.set = set;
  m.number = number;
  m.severity = 2;
  // The text is copied with its given length, so it may hold NULs; a null text gives the message
  // no argument.
  if (text != nullptr) m.args.push_back(ArgumentBytes(text, length));
  m.text = "message " + std::to_string(set) + "/" + std::to_string(number);
  StandInHost::Active()->Issue(std::move(m));
  return 0;
}

void Install(StandInHost& host) {
  host.Serve<kqStatusArgsSet_HostSlot, &StatusArgsSet>();
  host.Serve<kqMessageIssue_HostSlot, &MessageIssue>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

std::vector<std::vector<std::string>> StatusArgumentSets(StandInHost& host) {
  return LockedRead(host, &NotesState::argumentSets);
}

// Any size other than 4 reads as 0, e.g. a 3-byte text argument; the 4 bytes are taken in the
// host's own byte order.
int32_t StatusArgumentInteger(const std::string& bytes) {
  int32_t value = 0;
  if (bytes.size() == sizeof value) std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

void SetStatusArgsResult(StandInHost& host, StatusCode status) {
  LockedWrite(host, &NotesState::argsResult, status);
}

}  // namespace zor::standin
