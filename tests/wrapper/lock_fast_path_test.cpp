// The instance lock's fast path in the method wrappers: the owner node a
// call takes from the host's free list, what it holds while the call runs,
// and its return to the free list, so that calls on a free lock never ask
// the host for a node or for the lock.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "frame/host_access.h"
#include "platform/host/locks.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;

// What a call's owner node held while the implementation ran.
struct HeldNode {
  LockOwnerNode* node = nullptr;
  LockOwnerNode self{};
  uint64_t freeListHead = 0;
};

class LockFastPathTest : public WrapperTest {
 protected:
  uint64_t& FreeList() { return host().host()->lockOwnerFreeList; }
  // The first node of the host's free list (bit 0 of the head is the
  // list's busy flag).
  LockOwnerNode* FreeListFirst() { return reinterpret_cast<LockOwnerNode*>(FreeList() & ~uint64_t{1}); }

  // Calls Close (method form) or EntryCountGet (property form) and records
  // the lock's owner node as the implementation sees it. With a
  // stateWhileHeld the node's state word is changed during the call, as the
  // host's lock service may mark a node it looks at.
  HeldNode CallOnce(unsigned k, std::optional<uint32_t> stateWhileHeld = std::nullopt) {
    HeldNode held;
    Model().behaviour = [&](unsigned, std::vector<uint64_t>&, CallContext*) {
      held.node = static_cast<LockOwnerNode*>(compRef_.lock.owner);
      if (held.node != nullptr) {
        held.self = *held.node;
        if (stateWhileHeld) held.node->state = *stateWhileHeld;
      }
      held.freeListHead = FreeList();
      return StatusCode{0};
    };
    int32_t count = 0;
    StatusCode result = k == rp::kClose
                            ? ResultPackage::Wrapper<rp::kClose>(&compRef_, *context_)
                            : ResultPackage::Wrapper<rp::kEntryCountGet>(&compRef_, *context_, ToWord(&count));
    EXPECT_EQ(result, 0u);
    return held;
  }

  void ExpectHeldByThisTask(const HeldNode& held) {
    ASSERT_NE(held.node, nullptr);
    EXPECT_EQ(held.self.state, 2u);
    EXPECT_EQ(held.self.fastPath, 1u);
    EXPECT_EQ(held.self.task, CurrentTaskWord(host().host()));
    EXPECT_EQ(held.self.self, held.node);
    EXPECT_EQ(held.self.lock, &compRef_.lock);
    EXPECT_EQ(held.self.holds, 0u);
  }

  // After a call: the lock is free and its node is first on the free list,
  // marked as not held, its state 2.
  void ExpectGivenBack(LockOwnerNode* node) {
    EXPECT_EQ(compRef_.lock.owner, nullptr);
    EXPECT_EQ(FreeListFirst(), node);
    EXPECT_EQ(node->fastPath, 0u);
    EXPECT_EQ(node->state, 2u);
  }

  // Nodes the test puts on the host's free list; they outlive the host's
  // teardown of the test.
  LockOwnerNode first_{};
  LockOwnerNode second_{};
};

TEST_F(LockFastPathTest, EmptyFreeListAsksForOneNodeThenRecyclesIt) {
  for (unsigned k : {rp::kClose, rp::kEntryCountGet}) {
    SCOPED_TRACE(k == rp::kClose ? "method form" : "property form");
    TearDown();
    SetUp();
    FreeList() = 0;
    HeldNode one = CallOnce(k);
    ExpectHeldByThisTask(one);
    EXPECT_EQ(standin::LockCounts(host()).nodesCreated, 1) << "the empty list asks the host for a node";
    ExpectGivenBack(one.node);

    for (int call = 0; call < 3; ++call) {
      HeldNode again = CallOnce(k);
      ExpectHeldByThisTask(again);
      EXPECT_EQ(again.node, one.node) << "the node given back is taken again";
      EXPECT_EQ(again.freeListHead & ~uint64_t{1}, 0u) << "taken off the list while held";
      ExpectGivenBack(one.node);
    }
    const standin::LockServiceCounts counts = standin::LockCounts(host());
    EXPECT_EQ(counts.nodesCreated, 1) << "no call after the first asks for a new node";
    EXPECT_EQ(counts.acquires, 0);
    EXPECT_EQ(counts.releases, 0);
  }
}

TEST_F(LockFastPathTest, TakesTheFirstNodeOfTheFreeList) {
  first_.next = &second_;
  FreeList() = reinterpret_cast<uint64_t>(&first_);
  HeldNode held = CallOnce(rp::kClose, 1u);
  ExpectHeldByThisTask(held);
  EXPECT_EQ(held.node, &first_);
  EXPECT_EQ(held.freeListHead & ~uint64_t{1}, reinterpret_cast<uint64_t>(&second_))
      << "the head moves to the taken node's next link";
  ExpectGivenBack(&first_);
  EXPECT_EQ(first_.next, &second_) << "given back in front of the rest";
  EXPECT_EQ(standin::LockCounts(host()).nodesCreated, 0);
  // The host's nodes are not the test's to keep: leave the list empty.
  FreeList() = 0;
}

}  // namespace
}  // namespace zor::testing
