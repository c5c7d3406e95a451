// The service-manager binding, the object-service extension's entry and
// the delivery of call events.
#include "tests/classframe/frame_fixture.h"

namespace zor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ------------------------------------------------------------------ QELVServiceGet
class ServiceGetTest : public HostTest {
 protected:
  // Counts calls of the three start functions. SetUp and each table case reset it, so a case's
  // expected count covers only its own QELVServiceGet call.
  static inline int starts = 0;
  static StatusCode StartOk() {
    ++starts;
    return standin::StandInStartServiceManager();
  }
  // Fails with its own status. The "start fails" case expects exactly this status to be posted,
  // while QELVServiceGet answers kStatusServiceUnavailable.
  static StatusCode StartFails() {
    ++starts;
    return 0x80FF0042u;
  }
  // Reports success but starts nothing. The getter still finds no manager, and the table expects
  // the same answer and posted status as when there is no start function.
  static StatusCode StartWithoutPublishing() {
    ++starts;
    return 0;
  }
  void SetUp() override {
    HostTest::SetUp();
    starts = 0;
  }
  // Checks every byte of the block, padding included. Failure cases prefill the block with 0x77,
  // so a true result means the getter overwrote all of it with zeros.
  static bool AllZero(const QELVServiceBlock& block) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&block);
    for (size_t i = 0; i < sizeof block; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
};

TEST_F(ServiceGetTest, CopiesTheManagersBlockWithItsOwnWords) {
  standin::StartServiceManager(host());
  QELVServiceBlock block;
  // With this prefill, any word the getter never writes reads as repeated 0x77 bytes instead of
  // passing as zero.
  std::memset(&block, 0x77, sizeof block);
  ASSERT_EQ(QELVServiceGet(&block, 0, nullptr), 0u);  // the size is not examined
  const QELVServiceManager* manager = standin::ServiceManagerOf(host());
  EXPECT_EQ(block.ownOps, manager->block.ownOps);
  EXPECT_EQ(block.serviceOps, manager->block.serviceOps);
  EXPECT_EQ(block.dispatch, manager->block.dispatch);
  // These four words are expected to be zero in the caller's copy, whatever the manager's block
  // holds.
  EXPECT_EQ(block.word40, 0u);
  EXPECT_EQ(block.word48, 0u);
  EXPECT_EQ(block.wordA0, 0u);
  EXPECT_EQ(block.wordA8, 0u);
  // serviceWord is compared with the manager's own field, not its block. managerWord is only
  // required to be set.
  EXPECT_EQ(block.serviceWord, manager->serviceWord);
  EXPECT_NE(block.managerWord, 0u);
  EXPECT_EQ(block.valueBracket, manager->block.valueBracket);
  EXPECT_EQ(block.reserved68[0], 0);  // bytes the manager's block leaves zero stay zero
  // A successful get counts as an open block until QELVServiceRelease, so each success must be
  // paired with a release.
  EXPECT_EQ(standin::OpenServiceBlocks(host()), 1);
  QELVServiceRelease(&block);
  EXPECT_EQ(standin::OpenServiceBlocks(host()), 0);
}

TEST_F(ServiceGetTest, StartsTheManagerOrSaysWhyNot) {
  struct Case {
    const char* name;
    bool down;
    StatusCode (*start)();
    StatusCode expected;
    int starts;
    std::vector<StatusCode> posted;
  };
  // expected is the answer, starts the number of start calls, and posted the statuses posted by
  // this call alone. For example, "start fails" makes one start call, answers
  // kStatusServiceUnavailable and posts only the start function's own status.
  const Case cases[] = {
      {"started on demand", false, &StartOk, 0, 1, {}},
      {"shut down: the start function is not called", true, &StartOk, kStatusServiceDown, 0, {}},
      {"start fails", false, &StartFails, kStatusServiceUnavailable, 1, {0x80FF0042u}},
      {"no start function", false, nullptr, kStatusServiceUnavailable, 0, {0x80008026u}},
      {"started but not published", false, &StartWithoutPublishing, kStatusServiceUnavailable, 1, {0x80008026u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case first stops the manager, so every get has to start it again. With c.down true, the
    // case expects kStatusServiceDown and no start call.
    standin::StopServiceManager(host(), c.down);
    standin::SetServiceStartCallback(host(), c.start);
    starts = 0;
    // Posted statuses pile up across cases. Only the slice after this mark is compared with
    // c.posted.
    size_t postedBefore = standin::PostedStatuses(host()).size();
    QELVServiceBlock block;
    std::memset(&block, 0x77, sizeof block);
    StatusCode status = QELVServiceGet(&block, sizeof block, nullptr);
    EXPECT_EQ(status, c.expected);
    EXPECT_EQ(starts, c.starts);
    auto posted = standin::PostedStatuses(host());
    EXPECT_EQ(std::vector<StatusCode>(posted.begin() + static_cast<ptrdiff_t>(postedBefore), posted.end()), c.posted);
    // A success must be released. A failure must leave the whole 0x77 fill replaced by zeros.
    if (status == 0) QELVServiceRelease(&block);
    else EXPECT_TRUE(AllZero(block));
    // Removed after every case, whether or not c.down set it, so the next case begins from a
    // manager that is only stopped.
    host().RemoveNamedObject(nullptr, "__QELV_SERVICE_DOWN");
  }
  standin::StopServiceManager(host(), false);
}

// ------------------------------------------------------------------ DokenEntryCall
class EntryCallTest : public HostTest {};

TEST_F(EntryCallTest, LoadsTheExtensionAndHasItMakeACallContext) {
  CallContext area;
  // Zeroing the area means every pointer checked below is null until the entry fills it.
  std::memset(&area, 0, sizeof area);
  ASSERT_EQ(DokenEntryCall(&area, sizeof area, nullptr), 0u);
  // ElementsAre with one element requires exactly one load request, and it must be for this UTF-16
  // name.
  EXPECT_THAT(standin::ExtensionLoadRequests(host()), ElementsAre(u"kqdoken"));
  EXPECT_EQ(standin::OpenExtensionHandles(host()), 0);  // the handle is released at once
  ASSERT_NE(area.objectOps, nullptr);
  EXPECT_NE(area.dispatch->monitor, nullptr);
  EXPECT_NE(area.objectService, nullptr);
  EXPECT_NE(area.memory, nullptr);
  EXPECT_EQ(standin::OpenCallContexts(host()), 1);
  standin::ReleaseCallContext(&area);
  EXPECT_EQ(standin::OpenCallContexts(host()), 0);
}

TEST_F(EntryCallTest, FailuresReportAndAnswerTheExtensionStatus) {
  // The text formats the name with %hs, a narrow string. The load-failure case checks the result,
  // "extension kqdoken could not be loaded".
  standin::SetMessageText(host(), kStatusExtensionNotLoaded, u"extension %hs could not be loaded");
  struct Case {
    const char* name;
    bool loadable;
    bool interfaceMissing;
    std::vector<StatusCode> messages;
  };
  // A load failure reports kStatusExtensionNotLoaded and then kStatusExtensionUnusable. A loaded
  // extension without the interface reports only the second. Both answer kStatusExtensionUnusable.
  const Case cases[] = {
      {"not loadable", false, false, {kStatusExtensionNotLoaded, kStatusExtensionUnusable}},
      {"no interface", true, true, {kStatusExtensionUnusable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearMessages();
    standin::SetExtensionLoadable(host(), c.loadable);
    standin::SetExtensionInterfaceMissing(host(), c.interfaceMissing);
    CallContext area{};
    EXPECT_EQ(DokenEntryCall(&area, sizeof area, nullptr), kStatusExtensionUnusable);
    auto messages = host().Messages();
    ASSERT_EQ(messages.size(), c.messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].set, StatusMessageSet(c.messages[i]));
      EXPECT_EQ(messages[i].number, StatusMessageNumber(c.messages[i]));
      // Every reported message is expected at severity 4.
      EXPECT_EQ(messages[i].severity, 4);
    }
    // Only the load-failure case has the formatted load message first.
    if (!c.interfaceMissing) {
      EXPECT_EQ(messages[0].text, "extension kqdoken could not be loaded");
    }
    // After either failure no extension handle stays open, and the extension's entry is never
    // called.
    EXPECT_EQ(standin::OpenExtensionHandles(host()), 0);
    EXPECT_EQ(standin::ExtensionEntryCalls(host()), 0);
  }
}

TEST_F(EntryCallTest, AHolderWithAnInterfaceIsCalledWithoutLoading) {
  // Get the extension's interface the way a holder would keep it.
  standin::SetExtensionEntryStatus(host(), 0x80FF0123u);
  // 7 is the number of UTF-16 units in "kqdoken". The handle is released at once, and only the
  // interface pointer taken from it is kept.
  ExtensionHandle* handle = kqExtensionLoad(host().kernel(), u"kqdoken", 7, nullptr);
  ExtensionInterface* iface = handle->interfaceGet(handle, 0, 0, nullptr);
  handle->release(handle);
  // This count already includes the test's own load. It must not grow once DokenEntryCall is given
  // the held interface.
  size_t loads = standin::ExtensionLoadRequests(host()).size();
  // With a null area, zero size and a held interface, the call must reach the extension's entry
  // exactly once.
  EXPECT_EQ(DokenEntryCall(nullptr, 0, &iface), 0x80FF0123u);  // the entry's status, unchanged
  EXPECT_EQ(standin::ExtensionLoadRequests(host()).size(), loads);
  EXPECT_EQ(standin::ExtensionEntryCalls(host()), 1);
}

// ------------------------------------------------------------------ DOKENCall
class DokenCallTest : public HostTest {
 protected:
  // With no event given, builds a mode 1 method-call event whose payload is a state of 2. Both are
  // locals that live until DOKENCall returns.
  uint32_t Send(DOKENEvent* event = nullptr) {
    DOKENEvent local{};
    uint8_t state = 2;
    if (event == nullptr) {
      event = &local;
      event->mode = 1;
      event->kind = kEventKindMethodCall;
      event->payload = &state;
    }
    return DOKENCall(standin::ObjectServiceConnectionOf(host()), event);
  }
  // The primary task's event slot. It is null until the first delivery on that task makes it, and
  // null again after the task ends.
  void** Slot() { return host().primaryTask()->dispatchState->eventSlot; }
  // After any call, whether it succeeded or failed, these counts must all be zero. Only the slot,
  // which comes from the task allocator, may outlive a call.
  void ExpectNothingOpen() {
    EXPECT_EQ(standin::OpenExecContexts(host()), 0);
    EXPECT_EQ(standin::EngineBlocksOpen(host()), 0);
    EXPECT_EQ(standin::OpenTaskObjects(host()), 0);
    EXPECT_EQ(standin::OpenContextObjects(host()), 0);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);  // the 24-byte frame block
  }
};

TEST_F(DokenCallTest, DeliversInsideItsExecutionContextAndKeepsOneSlotPerTask) {
  EXPECT_EQ(Send(), 0u);
  EXPECT_EQ(Send(), 0u);
  auto events = standin::DeliveredEvents(host());
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].direct);
  EXPECT_EQ(events[0].kind, kEventKindMethodCall);
  EXPECT_EQ(events[0].state, 2);
  EXPECT_NE(events[0].execContext, nullptr);
  // Each delivery runs in its own execution context named "DOKENCall".
  EXPECT_THAT(standin::ExecContextNames(host()), ElementsAre("DOKENCall", "DOKENCall"));
  for (void* second : standin::ExecContextArguments(host())) EXPECT_NE(second, nullptr);  // the frame block
  // Each delivery binds and ends one call frame, so two sends make two of each.
  EXPECT_EQ(standin::CallFrameBinds(host()), 2);
  EXPECT_EQ(standin::CallFrameEnds(host()), 2);
  ExpectNothingOpen();
  // The slot and its task-exit callback are made once and outlive the calls.
  ASSERT_NE(Slot(), nullptr);
  // The slot exists but is empty between calls.
  EXPECT_EQ(*Slot(), nullptr);
  // One exit callback, one callback reference and one task-allocator block belong to the slot. It
  // is made by the first send and reused by the second.
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 1u);
  EXPECT_EQ(standin::CallbackReferences(host()), 1);
  EXPECT_EQ(host().taskAllocator().liveBlocks(), 1u);
  // Ending the task runs the exit callback, which frees the slot and drops its registration and
  // reference.
  standin::EndTask(host(), host().primaryTask());
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_EQ(standin::TaskExitCallbacks(host(), host().primaryTask()), 0u);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
  EXPECT_EQ(host().taskAllocator().liveBlocks(), 0u);
}

TEST_F(DokenCallTest, AnswersTheResultWordOrTheDispatchStatus) {
  standin::SetEventResult(host(), 0x2A);
  // With the default dispatch, the send answers the event's result word, here 0x2A.
  EXPECT_EQ(Send(), 0x2Au);
  // A failing dispatch status wins over the result word it also set: 7 is written, but the failure
  // status is answered.
  standin::SetEventDispatch(host(), [](DOKENEvent* event, ExecContext*, TaskObject**) {
    event->result = 7;
    return StatusCode{0x80FF0303u};
  });
  EXPECT_EQ(Send(), 0x80FF0303u);
  ExpectNothingOpen();
}

TEST_F(DokenCallTest, TaskObjectIsKeptInTheSlotForTheCallOnlyAndReleased) {
  standin::SetEventDispatch(host(), [&](DOKENEvent*, ExecContext*, TaskObject** taskObject) {
    *taskObject = standin::NewTaskObject(host());
    return StatusCode{0};
  });
  EXPECT_EQ(Send(), 0u);
  // The task object the dispatch handed back was in the slot during the call only. Afterwards the
  // slot is empty, and the object is released, as ExpectNothingOpen checks.
  EXPECT_EQ(*Slot(), nullptr);
  ExpectNothingOpen();
}

// A delivery turned away because its task's slot is busy leaves the
// running delivery's task object where it is.
TEST_F(DokenCallTest, BusySlotAnswersOneAndLeavesTheRunningCallsObject) {
  // The first send makes the slot. The object placed in it then plays a delivery still running on
  // this task.
  ASSERT_EQ(Send(), 0u);
  TaskObject* running = standin::NewTaskObject(host());
  *Slot() = running;
  size_t delivered = standin::DeliveredEvents(host()).size();
  // A send on a task whose slot is occupied answers 1 and delivers nothing.
  EXPECT_EQ(Send(), 1u);
  EXPECT_EQ(standin::DeliveredEvents(host()).size(), delivered);
  EXPECT_EQ(*Slot(), running);
  // The one open task object is the planted one. The turned-away send must not release it.
  EXPECT_EQ(standin::OpenTaskObjects(host()), 1);
  // The task's end releases what the slot still holds.
  standin::EndTask(host(), host().primaryTask());
  EXPECT_EQ(standin::OpenTaskObjects(host()), 0);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
}

TEST_F(DokenCallTest, EveryFailureLeavesNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    uint32_t expected;
    bool slotMade;
  };
  // Memory failures answer 3 and refused host steps answer 1. A refused exit callback takes the
  // new slot back too. Failures after the slot exists, such as the 24-byte frame block, leave the
  // slot for the task's end.
  const Case cases[] = {
      {"engine out of memory", [&] { standin::SetEngineAllocFailure(host(), true); }, 3, false},
      {"no memory for the slot",
       [&] { host().taskAllocator().SetFailure([](int64_t, uint32_t) { return true; }); }, 3, false},
      {"task-exit callback refused", [&] { standin::SetTaskExitCallbackAddStatus(host(), 0x80FF0E01u); }, 1, false},
      {"no memory for the frame block",
       [&] { host().hostAllocator().SetFailure([](int64_t size, uint32_t) { return size == 24; }); }, 3, true},
      {"call frame not bound", [&] { standin::SetCallFrameBindStatus(host(), 0x80FF0B01u); }, 1, true},
      {"no execution context", [&] { standin::SetExecContextFailure(host(), true); }, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    EXPECT_EQ(Send(), c.expected);
    EXPECT_EQ(standin::DeliveredEvents(host()).size(), 0u);
    EXPECT_EQ(Slot() != nullptr, c.slotMade);
    EXPECT_EQ(standin::TaskExitCallbacks(host()), c.slotMade ? 1u : 0u);
    ExpectNothingOpen();
    // Every failure switch is cleared after each case, whichever one the case set, so no case
    // leaks into the next.
    standin::SetEngineAllocFailure(host(), false);
    host().taskAllocator().SetFailure(nullptr);
    host().hostAllocator().SetFailure(nullptr);
    standin::SetTaskExitCallbackAddStatus(host(), 0);
    standin::SetCallFrameBindStatus(host(), 0);
    standin::SetExecContextFailure(host(), false);
    // Ending the primary task frees any slot the case left, so the next case starts without one.
    standin::EndTask(host(), host().primaryTask());
    EXPECT_EQ(standin::CallbackReferences(host()), 0);
    EXPECT_EQ(host().taskAllocator().liveBlocks(), 0u);
  }
}

TEST_F(DokenCallTest, ContextObjectsForEnginesThatNeedThem) {
  standin::SetMessageText(host(), kStatusContextObjectUnavailable, u"no context object");
  struct Case {
    const char* name;
    uint8_t flags;
    StatusCode taskObjectStatus;
    StatusCode contextStatus;
    bool leaves;
    uint32_t expected;
    bool hadContextObject;
    std::vector<uint32_t> messages;
  };
  // With flags 0 the task-object answer is never asked for, so even a failing status delivers. The
  // two 302B statuses, which differ only in their top bits, both mean no task object. Any other
  // task-object failure posts its own status and then kStatusContextObjectUnavailable, and answers
  // 1.
  const Case cases[] = {
      {"engine without the flag asks nothing", 0, 0x80FF0999u, 0, false, 0, false, {}},
      {"no task object: delivered without one", 1, 0x8000302Bu, 0, false, 0, false, {}},
      {"task object under another severity still counts as none", 1, 0xC000302Bu, 0, false, 0, false, {}},
      {"context object made", 1, 0, 0, false, 0, true, {}},
      {"context object refused", 1, 0, 0x80FF0C01u, false, 1, false, {kStatusContextObjectUnavailable}},
      {"refused, object left behind", 1, 0, 0x80FF0C01u, true, 1, false, {kStatusContextObjectUnavailable}},
      {"task object failure", 1, 0x80FF0D01u, 0, false, 1, false, {0x80FF0D01u, kStatusContextObjectUnavailable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().ClearMessages();
    standin::SetEngineFlags(host(), c.flags);
    standin::SetTaskObjectAnswer(host(), c.taskObjectStatus, reinterpret_cast<void*>(uintptr_t{0x7A5C}));
    // With leaves true, a refused context answer still hands back an object, which must be
    // released and cleared from the event.
    standin::SetContextObjectAnswer(host(), c.contextStatus, c.leaves);
    size_t before = standin::DeliveredEvents(host()).size();
    DOKENEvent event{};
    event.mode = 2;
    event.kind = kEventKindLinkReleased;
    EXPECT_EQ(Send(&event), c.expected);
    EXPECT_EQ(event.contextObject, nullptr);  // released and cleared
    auto events = standin::DeliveredEvents(host());
    // Only a delivered event records whether it carried a context object.
    if (c.expected == 0) {
      ASSERT_EQ(events.size(), before + 1);
      EXPECT_EQ(events.back().hadContextObject, c.hadContextObject);
    } else {
      EXPECT_EQ(events.size(), before);
    }
    auto messages = host().Messages();
    ASSERT_EQ(messages.size(), c.messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(messages[i].number, StatusMessageNumber(c.messages[i]));
      EXPECT_EQ(messages[i].set, StatusMessageSet(c.messages[i]));
    }
    ExpectNothingOpen();
  }
}

TEST_F(DokenCallTest, CarriesTheCallRecordOfTheCurrentTask) {
  int descriptorRecord = 0, primaryRecord = 0;
  standin::SetPrimaryCallRecord(host(), &primaryRecord);
  struct Case {
    const char* name;
    bool descriptor;
    bool active;
    uint32_t kind;
    void* expected;
  };
  // Without an active descriptor, no record is carried. An active descriptor of kind 3 carries its
  // own record, and any other kind carries the primary task's record.
  const Case cases[] = {
      {"no descriptor", false, false, 0, nullptr},
      {"inactive descriptor", true, false, 3, nullptr},
      {"kind 3: the descriptor's record", true, true, 3, &descriptorRecord},
      {"other kinds: the primary task's record", true, true, 1, &primaryRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.descriptor) standin::SetTaskDescriptor(host(), c.active, c.kind, &descriptorRecord);
    else standin::ClearTaskDescriptor(host());
    ASSERT_EQ(Send(), 0u);
    EXPECT_EQ(standin::DeliveredEvents(host()).back().callRecord, c.expected);
  }
  standin::ClearTaskDescriptor(host());
}

// The call record a delivery binds to its frame block has bits 0x50000000
// of its flags word cleared after the bind, whatever the host left there;
// its other bits stay as the bind made them.
TEST_F(DokenCallTest, BoundCallRecordHasBits50000000Cleared) {
  struct Case {
    uint32_t bindBits;
    uint32_t atEnd;
  };
  // Traced: 0xFFFFFFFF with 0x50000000 cleared is 0xAFFFFFFF. 0x2000000F has neither bit set and
  // is unchanged. 0x10000000, 0x40000000 and 0x50000000 lose all their bits and end as 0.
  for (const Case& c : {Case{0, 0}, Case{0x50000000u, 0}, Case{0x10000000u, 0}, Case{0x40000000u, 0},
                        Case{0xFFFFFFFFu, 0xAFFFFFFFu}, Case{0x2000000Fu, 0x2000000Fu}}) {
    SCOPED_TRACE(c.bindBits);
    standin::SetCallFrameBindFlags(host(), c.bindBits);
    ASSERT_EQ(Send(), 0u);
    EXPECT_EQ(standin::LastCallFrameEndFlags(host()), c.atEnd);
  }
  // Reset so that later binds set no flags.
  standin::SetCallFrameBindFlags(host(), 0);
  ExpectNothingOpen();
}

TEST_F(DokenCallTest, WithoutACurrentTaskTheEventIsDeliveredWithoutASlot) {
  // With no current task there is no slot to make, yet the event is still delivered, and no
  // callback reference is taken.
  host().SetNoTask(true);
  EXPECT_EQ(Send(), 0u);
  host().SetNoTask(false);
  EXPECT_EQ(Slot(), nullptr);
  EXPECT_EQ(standin::CallbackReferences(host()), 0);
  EXPECT_EQ(standin::DeliveredEvents(host()).size(), 1u);
  ExpectNothingOpen();
}

TEST_F(DokenCallTest, TasksKeepSeparateSlots) {
  TaskContext* other = standin::NewPreparedTask(host());
  ASSERT_EQ(Send(), 0u);
  *Slot() = standin::NewTaskObject(host());  // the primary task is busy
  host().SetCurrentTask(other);
  // The other task's first send makes its own slot and delivers, although the primary slot is
  // busy.
  EXPECT_EQ(Send(), 0u);
  EXPECT_NE(other->dispatchState->eventSlot, nullptr);
  standin::EndTask(host(), other);
  host().SetCurrentTask(nullptr);
  // This send runs on the primary task again, and its answer of 1 shows the busy slot turned it
  // away.
  EXPECT_EQ(Send(), 1u);
  // Ending the primary task releases the planted object, so no task object stays open.
  standin::EndTask(host(), host().primaryTask());
  EXPECT_EQ(standin::OpenTaskObjects(host()), 0);
}

TEST_F(DokenCallTest, DirectDeliveryAnswersTheResultWord) {
  standin::SetNotifyResult(host(), 5);
  DOKENEvent event{};
  event.kind = kEventKindLinkReleased;
  // DOKENNotify goes to the object service itself rather than its connection. It answers the
  // notify result, and its event is recorded as direct, unlike those sent by DOKENCall.
  EXPECT_EQ(DOKENNotify(standin::ObjectServiceOf(host()), &event), 5u);
  ASSERT_EQ(standin::DeliveredEvents(host()).size(), 1u);
  EXPECT_TRUE(standin::DeliveredEvents(host())[0].direct);
}

}  // namespace
}  // namespace zor::testing
