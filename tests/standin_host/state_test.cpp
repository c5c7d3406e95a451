// The stand-in host's per-service states: one of each type per host, made
// on first use, destroyed with the host.
#include <gtest/gtest.h>

#include "platform/host/standin_host.h"

namespace zor::testing {

int& PeerStateValue(standin::StandInHost& host);

namespace {

struct CountedState {
  static inline int made = 0;
  static inline int destroyed = 0;
  CountedState() { ++made; }
  ~CountedState() { ++destroyed; }
  int value = 0;
};

struct SameNamedState {
  int value = 0;
};

TEST(StandInHostState, EachHostMakesItsStateOnceAndDestroysItWithTheHost) {
  CountedState::made = CountedState::destroyed = 0;
  standin::StandInHost first;
  CountedState* firstState = &first.State<CountedState>();
  first.State<CountedState>().value = 1;
  EXPECT_EQ(&first.State<CountedState>(), firstState);
  {
    standin::StandInHost second;
    EXPECT_NE(&second.State<CountedState>(), firstState);
    EXPECT_EQ(second.State<CountedState>().value, 0) << "a new host starts from a new state";
    EXPECT_EQ(CountedState::made, 2);
    EXPECT_TRUE(second.Finish().empty());
  }
  EXPECT_EQ(CountedState::destroyed, 1);
  EXPECT_EQ(first.State<CountedState>().value, 1);
  EXPECT_TRUE(first.Finish().empty());
}

// Types of internal linkage in two source files may share a name; each is
// a state of its own.
TEST(StandInHostState, SameNamedTypesOfTwoSourceFilesAreTwoStates) {
  standin::StandInHost host;
  host.State<SameNamedState>().value = 1;
  PeerStateValue(host) = 2;
  EXPECT_EQ(host.State<SameNamedState>().value, 1);
  EXPECT_EQ(PeerStateValue(host), 2);
  EXPECT_TRUE(host.Finish().empty());
}

}  // namespace
}  // namespace zor::testing
