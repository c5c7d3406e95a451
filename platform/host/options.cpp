// Host options by numeric id.
#include "platform/host/options.h"

#include <map>
#include <mutex>

#include "frame/host_slots.h"

namespace zor::standin {
namespace {

struct OptionState {
  std::mutex mutex;
  std::map<uint32_t, int64_t> values{{4506, 1}};
  std::map<uint32_t, StatusCode> failures;
  std::map<uint32_t, int> reads;
};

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

void Install(StandInHost& host) { host.Serve<kqOptionIdGet_HostSlot>(&OptionIdGet); }
HostServiceRegistrar registrar(&Install);

}  // namespace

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
