// Host options by numeric id.
#include "platform/host/options.h"

#include <cctype>
#include <map>
#include <string>
#include <mutex>

#include "frame/host_slots.h"

namespace zor::standin {
namespace {

// Shared by the two slot functions and the test setters below, and each of them takes the mutex
// before touching any map.
struct OptionState {
  std::mutex mutex;
  // Option 4506 starts at 1. A nonzero entry in failures overrides the value of the same id, and a
  // stored failure of 0 reads normally.
  std::map<uint32_t, int64_t> values{{4506, 1}};
  std::map<uint32_t, StatusCode> failures;
  std::map<uint32_t, int> reads;
  // Options by name (kqOptionGet): value and answer.
  std::map<std::string, std::pair<int64_t, StatusCode>> named{{"GENERIC", {0, 0}}, {"YEARCUTOFF", {1940, 0}}};
  // Read counts keyed by the uppercased name, so differently cased reads add to one count.
  std::map<std::string, int> namedReads;
};

// Builds the key that the slot and the setters share. A null name or a length of 0 or less reads
// as empty text, and each byte is uppercased.
std::string UpperName(const char* name, int64_t length) {
  std::string text(name != nullptr && length > 0 ? std::string(name, static_cast<size_t>(length)) : "");
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The read is counted before the lookup, so unknown names are counted too. For example,
// "yearcutoff" with length 10 counts under "YEARCUTOFF", finds {1940, 0}, stores 1940 and answers
// 0.
StatusCode OptionGet(const char* name, int64_t length, uint64_t, uint64_t, uint64_t, int64_t* value, uint64_t,
                     void*) {
  auto& state = StandInHost::Active()->State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string key = UpperName(name, length);
  state.namedReads[key]++;
  auto it = state.named.find(key);
  // An unknown name leaves the caller's value untouched.
  if (it == state.named.end()) return kStatusOptionUnknown;
  // A failing answer stores nothing; a note stores the value.
  if (!StatusFailed(it->second.second) && value != nullptr) *value = it->second.first;
  return it->second.second;
}

// The read is counted first, and the failure is checked before the value. A failing id therefore
// answers its failure even when no value was ever set for it.
StatusCode OptionIdGet(uint32_t id, int64_t* value) {
  auto& state = StandInHost::Active()->State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.reads[id]++;
  if (auto f = state.failures.find(id); f != state.failures.end() && f->second != 0) return f->second;
  auto it = state.values.find(id);
  if (it == state.values.end()) return kStatusOptionUnknown;
  *value = it->second;
  return kStatusOk;
}

void Install(StandInHost& host) {
  host.Serve<kqOptionIdGet_HostSlot, &OptionIdGet>();
  host.Serve<kqOptionGet_HostSlot, &OptionGet>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

// Replaces any earlier value. A nonzero failure set for the id still wins over it.
void SetOptionId(StandInHost& host, uint32_t id, int64_t value) {
  auto& state = host.State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.values[id] = value;
}

void SetOptionIdFailure(StandInHost& host, uint32_t id, StatusCode status) {
  auto& state = host.State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.failures[id] = status;
}

int OptionIdReads(StandInHost& host, uint32_t id) {
  auto& state = host.State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.reads.find(id);
  return it == state.reads.end() ? 0 : it->second;
}

}  // namespace zor::standin

namespace zor::standin {

// Stored under the uppercased name, so a later lookup matches whatever case the module uses. The
// answer decides whether OptionGet hands the value out.
void SetOption(StandInHost& host, const std::string& name, int64_t value, StatusCode answer) {
  auto& state = host.State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.named[UpperName(name.data(), static_cast<int64_t>(name.size()))] = {value, answer};
}

// A name never read answers 0.
int OptionReads(StandInHost& host, const std::string& name) {
  auto& state = host.State<OptionState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  auto it = state.namedReads.find(UpperName(name.data(), static_cast<int64_t>(name.size())));
  return it == state.namedReads.end() ? 0 : it->second;
}

}  // namespace zor::standin
