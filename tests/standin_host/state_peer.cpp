// A second source file with a state type of the same name as
// state_test.cpp's: the two must stay two states.
#include "platform/host/standin_host.h"

namespace zor::testing {
namespace {
struct SameNamedState {
  int value = 0;
};
}  // namespace

int& PeerStateValue(standin::StandInHost& host) { return host.State<SameNamedState>().value; }

}  // namespace zor::testing
