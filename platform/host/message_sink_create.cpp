// kqMessageSinkCreate: one collecting sink per call.
#include "platform/host/message_sink_create.h"

#include <mutex>

#include "frame/host_slots.h"
#include "platform/host/messages.h"

namespace zor::standin {
namespace {

struct SinkCreateState {
  std::mutex mutex;
  bool fails = false;
  int created = 0;
};

// Both arguments are ignored. A refused call is not counted.
MessageSink* MessageSinkCreate(uint64_t, uint64_t) {
  StandInHost* host = StandInHost::Active();
  auto& state = host->State<SinkCreateState>();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.fails) return nullptr;
    state.created++;
  }
  // The sink is made after this state's lock is released, because NewCollectingSink takes the
  // message state's own mutex.
  return NewCollectingSink(*host);
}

void Install(StandInHost& host) { host.Serve<kqMessageSinkCreate_HostSlot, &MessageSinkCreate>(); }
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetMessageSinkCreateFailure(StandInHost& host, bool fails) {
  LockedWrite(host, &SinkCreateState::fails, fails);
}

int MessageSinksCreated(StandInHost& host) { return LockedRead(host, &SinkCreateState::created); }

}  // namespace zor::standin
