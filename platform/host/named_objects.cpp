// Stand-in host: kqNamedObjectPut and kqNamedObjectRemove.
#include "platform/host/named_objects.h"

#include <mutex>
#include <string_view>

#include "frame/host_slots.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// The per-host state of the put and remove services. The mutex guards the status and both call
// lists. The registry of named objects itself belongs to the host and is changed outside this
// mutex.
struct NamedObjectState {
  std::mutex mutex;
  StatusCode putStatus = 0;
  std::vector<NamedObjectCall> puts;
  std::vector<NamedObjectCall> removes;
};

// Each put is recorded before putStatus is checked, so a failing put still shows in
// NamedObjectPuts. The name becomes length raw bytes, so zero bytes inside it stay part of the
// key, and a negative length gives an empty key.
StatusCode NamedObjectPut(void* scope, uint64_t kind, const char* name, int64_t length, void* object) {
  StandInHost* host = StandInHost::Active();
  auto& state = host->State<NamedObjectState>();
  std::string key(name, static_cast<size_t>(length < 0 ? 0 : length));
  {
    std::lock_guard lock(state.mutex);
    RecordMade(*host, state.puts, [&] { return NamedObjectCall{scope, kind, key, object}; });
    // When a status is set, it is answered and nothing is registered.
    if (state.putStatus != 0) return state.putStatus;
  }
  host->SetNamedObject(scope, key, object);
  return 0;
}

StatusCode NamedObjectRemove(void* scope, const char* name, int64_t length) {
  StandInHost* host = StandInHost::Active();
  auto& state = host->State<NamedObjectState>();
  std::string key(name, static_cast<size_t>(length < 0 ? 0 : length));
  // The lookup comes before the record, so each recorded remove carries the object it takes away,
  // or null when the name is absent. Its kind is 0 because removes have none.
  void* object = host->NamedObject(scope, key);
  {
    std::lock_guard lock(state.mutex);
    RecordMade(*host, state.removes, [&] { return NamedObjectCall{scope, 0, key, object}; });
  }
  // An absent name is still recorded, but the registry is left unchanged.
  if (object == nullptr) return kStatusNamedObjectAbsent;
  host->RemoveNamedObject(scope, key);
  return 0;
}

void Install(StandInHost& host) {
  host.Serve<kqNamedObjectPut_HostSlot, &NamedObjectPut>();
  host.Serve<kqNamedObjectRemove_HostSlot, &NamedObjectRemove>();
}

// Constructed during static initialization with Install, which binds the two host slots to the
// functions above.
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetNamedObjectPutStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &NamedObjectState::putStatus, status);
}
std::vector<NamedObjectCall> NamedObjectPuts(StandInHost& host) { return LockedRead(host, &NamedObjectState::puts); }
std::vector<NamedObjectCall> NamedObjectRemoves(StandInHost& host) {
  return LockedRead(host, &NamedObjectState::removes);
}

}  // namespace zor::standin
