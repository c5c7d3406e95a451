// The host's math-error hook: counts the calls and answers 1 (handled).
#include <atomic>

#include "frame/host_slots.h"
#include "platform/host/standin_host.h"

namespace zor::standin {
namespace {

struct MathHookState {
  std::atomic<int> calls{0};
  void* lastException = nullptr;
};

int32_t MathErrorHook(void* exception) noexcept {
  auto& state = StandInHost::Active()->State<MathHookState>();
  state.calls++;
  state.lastException = exception;
  return 1;
}

void Install(StandInHost& host) {
  host.State<MathHookState>();  // made here: the hook itself cannot fail
  host.Serve<kqMathErrorHook_HostSlot, &MathErrorHook>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

int MathErrorHookCalls(StandInHost& host) { return host.State<MathHookState>().calls; }
void* MathErrorHookLastException(StandInHost& host) { return host.State<MathHookState>().lastException; }

}  // namespace zor::standin
