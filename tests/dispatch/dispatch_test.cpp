// Dispatch of remote calls (TimedDispatch, InstanceAddRef, InstanceRelease)
// and in-process interface entries of ResultPackage.
#include <cmath>
#include <cstring>

#include "platform/host/call_service.h"
#include "tests/dispatch/dispatch_fixture.h"

namespace zor::testing {
namespace {

// Statistics hang off the dispatch record's monitor, so contexts sharing one record share their
// counts.
CallStatistics* StatisticsOf(CallContext* context) { return context->dispatch->monitor->statistics; }

// The pointer as the 64-bit value word an ArgumentSlot carries.
uint64_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Entry 1 of an InterfaceInstance's table.
void ReleaseInterface(InterfaceInstance* instance, CallContext* context) {
  // Passes a null count address, so one reference is dropped and the new count is not reported.
  reinterpret_cast<StatusCode (*)(InterfaceInstance*, CallContext*, int32_t*)>(const_cast<void*>(instance->ops[1]))(
      instance, context, nullptr);
}

// ---------------------------------------------------------------- tables generated from the method table

TEST_F(DispatchTest, DispatchTableHoldsTheCountingEntriesAndOneTimedDispatchPerInterfaceMethod) {
  // Slots 0 and 1 hold the remote counting entries, ahead of the per-method dispatches.
  EXPECT_EQ(dispatchTable()[0], reinterpret_cast<void*>(&InstanceAddRef));
  EXPECT_EQ(dispatchTable()[1], reinterpret_cast<void*>(&InstanceRelease));
  for (unsigned k = 0; k < rp::kMethodCount; ++k) {
    // Methods kInit to kTransportAddr have no remote dispatch, so their entries are null. Every
    // other method has one.
    const bool inProcessOnly = k >= rp::kInit && k <= rp::kTransportAddr;
    EXPECT_EQ(dispatchTable()[2 + k] == nullptr, inProcessOnly) << "method " << k;
  }
  // Each entry is the TimedDispatch instantiated for that method's index.
  EXPECT_EQ(dispatchTable()[2 + rp::kPublish], reinterpret_cast<void*>(&TimedDispatch<rp::Table, rp::kPublish>::Call));
}

TEST_F(DispatchTest, InterfaceTablesMapEachPositionToItsMethod) {
  // Positions 0 to 24 are methods 0 to 24 on every interface; interface 2
  // adds the three second forms, interface 3 also PackageExistsGet.
  const std::vector<unsigned> extra[3] = {{}, {32, 33, 34}, {32, 33, 34, 35}};
  // 25 shared positions plus 0, 3 and 4 extra ones.
  const unsigned counts[3] = {25, 28, 29};
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_EQ(rp::kTable.interfaces[i].methodCount, counts[i]);
    for (unsigned m = 0; m < counts[i]; ++m) {
      // Example: interface index 2 at position 28 reads extra[2][3], which is method 35.
      const unsigned k = m < 25 ? m : extra[i][m - 25];
      EXPECT_EQ(rp::kTable.interfaces[i].methods[m], k) << "interface " << i << " position " << m;
      EXPECT_NE(interfaceTable(i)[2 + m], nullptr);
    }
  }
  // Position 28 of the third table is PackageExistsGet, the method only that table carries.
  EXPECT_EQ((InterfaceEntryThunk<rp::Table, 2, 28>::kMethodIndex), rp::kPackageExistsGet);
  // Each interface has its own thunk instantiation, even for a method the interfaces share.
  EXPECT_EQ(interfaceTable(1)[2 + 25], reinterpret_cast<void*>(&InterfaceEntryThunk<rp::Table, 1, 25>::Call));
}

TEST_F(DispatchTest, OnlyPropertyGettersGoWithoutAnInstanceReferenceAndObjectSlotsAreThePartsTable) {
  struct Row {
    unsigned k;
    bool reference;
    int imported;
    int resolved;
  };
  // Each row gives method k, whether its dispatch holds an instance reference during the call, and
  // the slot it imports and the slot it resolves, with -1 meaning none. Example: method 15 imports
  // slot 0 and resolves slot 1.
  const Row rows[] = {{0, false, -1, 0},  {1, true, -1, -1},  {11, true, -1, -1}, {12, true, -1, -1},
                      {13, true, -1, -1}, {14, true, -1, 1},  {15, true, 0, 1},   {16, true, -1, 6},
                      {17, true, -1, 15}, {18, true, -1, 6},  {19, true, -1, 4},  {20, true, -1, 8},
                      {21, true, -1, 8},  {22, true, -1, 1},  {23, true, -1, -1}, {24, true, -1, 3},
                      {32, true, 0, 2},   {33, true, -1, 7},  {34, true, -1, 16}, {35, false, -1, -1}};
  auto check = [](const DispatchMethod& m, const Row& row) {
    EXPECT_EQ(m.holdsReference, row.reference) << row.k;
    EXPECT_EQ(m.importSlot, row.imported) << row.k;
    EXPECT_EQ(m.resolveSlot, row.resolved) << row.k;
  };
  // A templated lambda, invoked at once, expands over every method index so that each
  // TimedDispatch instantiation's static descriptor is checked.
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    auto one = [&](unsigned k, const DispatchMethod& m) {
      for (const Row& row : rows)
        if (row.k == k) check(m, row);
      // The getters, methods 2 to 10, are not in the rows and are checked here as a group.
      if (k >= 2 && k <= 10) {  // the property getters
        EXPECT_FALSE(m.holdsReference) << k;
        EXPECT_EQ(m.importSlot, -1);
        EXPECT_EQ(m.resolveSlot, -1);
      }
    };
    (one(K, TimedDispatch<rp::Table, K>::kMethod), ...);
  }(std::make_index_sequence<rp::kMethodCount>{});
}

// ---------------------------------------------------------------- timing and counting

TEST_F(DispatchTest, CallTimeIsAddedInWholeMillisecondsAndOnlyWhenPositive) {
  struct Case {
    double duration;
    double added;
  };
  // Each pair is the elapsed time and what it adds to accumulatedTime: the time is cut down to
  // whole milliseconds. For example, 1.2345 s adds 1.234 s and 0.0019 s adds 0.001 s, while 0.0009
  // s, zero and a backward clock add nothing.
  const Case cases[] = {{0.0019, 0.001}, {0.0009, 0.0}, {0.0, 0.0}, {-0.25, 0.0}, {1.2345, 1.234}, {0.001, 0.001}};
  InstanceHandle* compRef = NewInstance();
  for (const Case& c : cases) {
    // A fresh context per case gives fresh statistics, so calls is 1 each time.
    standin::HostCallContext context(host());
    CallStatistics* statistics = StatisticsOf(context);
    statistics->accumulatedTime = 5.0;
    // The first reading frames the call's start and the second its end.
    SetTimes({100.0, 100.0 + c.duration});
    int32_t value = 0;
    EXPECT_EQ(Dispatch(rp::kEntryCountGet, compRef, {Slot(kSlotInteger + kSlotOutput, Word(&value))}, nullptr,
                       context),
              0);
    EXPECT_EQ(statistics->calls, 1) << c.duration;
    EXPECT_NEAR(statistics->accumulatedTime - 5.0, c.added, 1e-9) << c.duration;
    // After the call, lastCallTime holds the end reading.
    EXPECT_DOUBLE_EQ(statistics->lastCallTime, 100.0 + c.duration) << c.duration;
  }
  Release(compRef);
}

// The end of the call is accounted under the monitor's statistics lock,
// taken once with the words (1, 1) and released once; the dispatch answers
// what the unlock answers, whatever the method's status (which travels in
// the frame). Without a statistics lock the end is not accounted and the
// dispatch answers 0.
TEST_F(DispatchTest, StatisticsLockIsTakenOnceAndItsUnlockAnswerIsReturned) {
  struct Case {
    const char* name;
    bool lock;
    int32_t unlockResult;
    StatusCode methodStatus;
  };
  // The last case has both an unlock answer and a failing status, and neither may reach the
  // dispatch's answer when there is no lock.
  const Case cases[] = {
      {"success, unlock 0", true, 0, 0},
      {"failure, unlock 0", true, 0, 8},
      {"success, unlock answers 0x3C", true, 0x3C, 0},
      {"failure, unlock answers -5", true, -5, 0x80001234u},
      {"no statistics lock", false, 0x3C, 8},
  };
  InstanceHandle* compRef = NewInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    standin::HostCallContext context(host());
    CallMonitor* monitor = context.get()->dispatch->monitor;
    StatisticsLock* statisticsLock = monitor->statisticsLock;
    // Without a statistics lock, the call is still counted and stamped with its start (calls 1,
    // lastCallTime 100.0), but its 2.5 s are never added.
    if (!c.lock) monitor->statisticsLock = nullptr;
    standin::SetStatisticsUnlockResult(context, c.unlockResult);
    CallStatistics* statistics = StatisticsOf(context);
    statistics->accumulatedTime = 5.0;
    SetTimes({100.0, 102.5});
    Behaviour().status = c.methodStatus;
    int32_t returned = 0x7777;
    // The method's status travels in the frame whatever the unlock answered.
    EXPECT_EQ(Dispatch(rp::kClose, compRef, {}, nullptr, context, &returned), static_cast<int32_t>(c.methodStatus));
    EXPECT_EQ(returned, c.lock ? c.unlockResult : 0);
    EXPECT_EQ(statistics->calls, 1);
    EXPECT_DOUBLE_EQ(statistics->accumulatedTime, c.lock ? 7.5 : 5.0);
    EXPECT_DOUBLE_EQ(statistics->lastCallTime, c.lock ? 102.5 : 100.0);
    // The lock is restored before its counters are read and before the context goes away.
    monitor->statisticsLock = statisticsLock;
    const standin::StatisticsLockUses uses = standin::StatisticsLockUsesOf(context);
    EXPECT_EQ(uses.locks, c.lock ? 1 : 0);
    EXPECT_EQ(uses.unlocks, c.lock ? 1 : 0);
    if (c.lock) {
      EXPECT_EQ(uses.lastWord1, 1u);
      EXPECT_EQ(uses.lastWord2, 1u);
    }
  }
  Behaviour().status = 0;
  Release(compRef);
}

TEST_F(DispatchTest, FailedMethodIsCountedAndItsStatusGoesIntoTheFrame) {
  InstanceHandle* compRef = NewInstance();
  Behaviour().status = 0x80001234u;
  CallFrame frame{};
  // The Publish slots carry null values. The wrapper only answers the set status and never reads
  // them.
  EXPECT_EQ(Dispatch(rp::kPublish, compRef, {Slot(kSlotString, 0), Slot(kSlotArray, 0), Slot(kSlotArray, 0)}, &frame),
            static_cast<int32_t>(0x80001234u));
  Behaviour().status = 8;
  EXPECT_EQ(Dispatch(rp::kClose, compRef, {}), 8);
  // Both failed calls count.
  EXPECT_EQ(StatisticsOf(ctx())->calls, 2);
  // A failing status still gives back the reference the dispatch took.
  EXPECT_EQ(compRef->refCount, 1);
  Release(compRef);
}

// ---------------------------------------------------------------- instance references and descriptors

TEST_F(DispatchTest, GettersTakeNoReferenceCloseDoesAndTheDispatcherDestroysTheInstanceAfterIt) {
  InstanceHandle* compRef = NewInstance();
  int32_t count = 0;
  Dispatch(rp::kEntryCountGet, compRef, {Slot(kSlotInteger + kSlotOutput, Word(&count))});
  uint8_t exists = 0;
  Dispatch(rp::kPackageExistsGet, compRef, {Slot(kSlotBoolean + kSlotOutput, Word(&exists))});
  ASSERT_EQ(Calls().size(), 2u);
  // Getters run at count 1 because their dispatch holds no reference.
  EXPECT_EQ(Calls()[0].refCount, 1);
  EXPECT_EQ(Calls()[1].refCount, 1);

  // Close gives up the last outside reference while it runs; the instance
  // lives until the dispatcher gives back its own.
  int destroysBefore = standin::InstanceDestroys(host());
  // Inside Close the count is 2: the test's reference plus the dispatcher's. Dropping the test's
  // leaves 1, so the instance lives until the dispatch releases its own after the wrapper returns.
  Behaviour().action = [](const SeenCall& seen) {
    EXPECT_EQ(seen.refCount, 2);
    EXPECT_EQ(AtomicCountAdd(&seen.compRef->refCount, -1), 1);
    // A captureless lambda cannot reach the fixture, so it asks the active host.
    EXPECT_EQ(standin::LiveInstances(*standin::StandInHost::Active()), 1);
    return StatusCode{0};
  };
  EXPECT_EQ(Dispatch(rp::kClose, compRef, {}), 0);
  EXPECT_EQ(standin::InstanceDestroys(host()), destroysBefore + 1);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

TEST_F(DispatchTest, DescriptorOfTheCalledInterfacePositionStaysCurrentAfterTheCall) {
  InstanceHandle* compRef = NewInstance();
  // PackageExistsGet is only on interface 3, at position 28.
  uint8_t exists = 0;
  Dispatch(rp::kPackageExistsGet, compRef, {Slot(kSlotBoolean + kSlotOutput, Word(&exists))});
  // Descriptor index is position plus 3, so 28 gives 31. The descriptor is still installed in the
  // context after the call.
  EXPECT_EQ(Calls().back().interfaceMethod, InterfaceDescriptor(2, 28 + 3));
  EXPECT_EQ(ctx()->interfaceMethod, InterfaceDescriptor(2, 28 + 3));
  Release(compRef);
}

TEST_F(DispatchTest, SlotValuesBecomeWrapperWords) {
  InstanceHandle* compRef = NewInstance();
  void* out = nullptr;
  const char* text = "name";
  // GetEntry: an integer input keeps its low 32 bits, sign-extended.
  Dispatch(rp::kGetEntry, compRef,
           {Slot(kSlotInteger, 0xABCD0000FFFFFFFFull), Slot(kSlotObject + kSlotOutput, Word(&out))});
  // The low 32 bits of 0xABCD0000FFFFFFFF are 0xFFFFFFFF, which is -1 as a signed value and widens
  // to all ones.
  EXPECT_EQ(Calls().back().words, (std::vector<uint64_t>{~uint64_t{0}, Word(&out)}));
  // AddFileEntry: a boolean keeps its low byte, zero-extended; strings and
  // outputs pass unchanged.
  Dispatch(rp::kAddFileEntry, compRef,
           {Slot(kSlotString, Word(text)), Slot(kSlotString, 0), Slot(kSlotInteger, 2), Slot(kSlotString, Word(text)),
            Slot(kSlotBoolean, 0x1234501), Slot(kSlotString, 0), Slot(kSlotObject + kSlotOutput, Word(&out))});
  // The low byte of 0x1234501 is 0x01, so the wrapper sees 1.
  EXPECT_EQ(Calls().back().words,
            (std::vector<uint64_t>{Word(text), 0, 2, Word(text), 1, 0, Word(&out)}));
  Release(compRef);
}

// ---------------------------------------------------------------- counting entries

TEST_F(DispatchTest, InstanceAddRefAndReleaseCountAndReportTheNewCount) {
  InstanceHandle* compRef = NewInstance();
  CallFrame frame{};
  frame.compRef = compRef;
  int32_t reported = -1;
  ArgumentSlot slot = Slot(kSlotInteger + kSlotOutput, Word(&reported));
  frame.slots = &slot;
  frame.slotCount = 1;
  frame.result = 99;
  // The new count, 1 + 1 = 2, is written through the output slot, and the frame's result is set to
  // 0.
  InstanceAddRef(&frame, ctx());
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(frame.result, 0);
  slot.value = 0;  // a null value word: counted, not reported
  InstanceAddRef(&frame, ctx());
  EXPECT_EQ(compRef->refCount, 3);
  EXPECT_EQ(reported, 2);
  slot.value = Word(&reported);
  frame.result = 99;
  // Releasing from 3 to 2 reports 2 and resets the result from 99 to 0.
  EXPECT_EQ(InstanceRelease(&frame, ctx()), 0);
  EXPECT_EQ(reported, 2);
  EXPECT_EQ(frame.result, 0);
  EXPECT_EQ(InstanceRelease(&frame, ctx()), 0);
  EXPECT_EQ(reported, 1);

  // From 1 to 0: the host destroys the instance and its status is the result.
  CallContextObjectOps ops = *ctx()->objectOps;
  // Static, so that the captureless lambda, turned into a function pointer by unary +, can reach
  // the host's own destroy function.
  static decltype(ops.instanceDestroy) original;
  original = ops.instanceDestroy;
  // Calls the host's function so the instance is really destroyed, then answers a failing status,
  // which InstanceRelease must both return and store in the frame.
  ops.instanceDestroy = +[](CallContext* context, InstanceHandle* handle) noexcept -> StatusCode {
    original(context, handle);
    return 0x8000ABCDu;
  };
  const CallContextObjectOps* saved = ctx()->objectOps;
  // The context reads its ops through this pointer, so swapping it reroutes destroy, and it is put
  // back afterwards.
  ctx()->objectOps = &ops;
  EXPECT_EQ(InstanceRelease(&frame, ctx()), static_cast<int32_t>(0x8000ABCDu));
  EXPECT_EQ(frame.result, static_cast<int32_t>(0x8000ABCDu));
  EXPECT_EQ(reported, 0);
  ctx()->objectOps = saved;
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

// ---------------------------------------------------------------- object import

TEST_F(DispatchTest, NullAndInterfaceInstanceArgumentsReachTheWrapperUnchanged) {
  InstanceHandle* compRef = NewInstance();
  InterfaceInstance* plain = standin::NewPlainObject(host());
  void* out = nullptr;
  // Neither a null value nor a value that already is an InterfaceInstance goes through import.
  for (void* argument : {static_cast<void*>(nullptr), static_cast<void*>(plain)}) {
    Dispatch(rp::kAddEntry, compRef, {Slot(kSlotObject, Word(argument)), Slot(kSlotObject + kSlotOutput, Word(&out))});
    EXPECT_EQ(Calls().back().words[0], Word(argument));
  }
  const standin::DispatchObjectCounts counts = standin::DispatchObjectCountsOf(host());
  EXPECT_EQ(counts.imports, 0);
  EXPECT_EQ(counts.useEnded, 0);
  EXPECT_EQ(counts.interfaceReleases, 0);
  // The call left its count untouched, so the one release below frees it.
  EXPECT_EQ(plain->refCount, 1);
  ReleaseInterface(plain, ctx());
  Release(compRef);
}

TEST_F(DispatchTest, ForeignObjectIsImportedForTheCallAndReleasedAfterItWhateverTheStatus) {
  InstanceHandle* compRef = NewInstance();
  for (StatusCode status : {StatusCode{0}, StatusCode{0x80001111u}}) {
    Behaviour().status = status;
    // A new foreign object each round, imported into a fresh InterfaceInstance for the call.
    void* foreign = standin::NewForeignObject(host());
    void* out = nullptr;
    const standin::DispatchObjectCounts before = standin::DispatchObjectCountsOf(host());
    Behaviour().action = [&](const SeenCall& seen) {
      auto* imported = reinterpret_cast<InterfaceInstance*>(static_cast<uintptr_t>(seen.words[0]));
      // The wrapper sees the imported InterfaceInstance, not the foreign pointer passed in.
      EXPECT_NE(static_cast<void*>(imported), foreign);
      EXPECT_EQ(imported->tag, kInterfaceInstanceTag);
      // The InterfaceInstance's reference and the one counted for the call.
      EXPECT_EQ(imported->compRef->refCount, 2);
      return status;
    };
    EXPECT_EQ(Dispatch(rp::kAddEntry_2, compRef,
                       {Slot(kSlotObject, Word(foreign)), Slot(kSlotArray, 0), Slot(kSlotObject + kSlotOutput, Word(&out))}),
              static_cast<int32_t>(status));
    const standin::DispatchObjectCounts after = standin::DispatchObjectCountsOf(host());
    // Each round makes one import, one use-ended and one interface release, whether the method
    // succeeded or failed.
    EXPECT_EQ(after.importsMade - before.importsMade, 1);
    EXPECT_EQ(after.useEnded - before.useEnded, 1);
    EXPECT_EQ(after.interfaceReleases - before.interfaceReleases, 1);
    // kqInstanceRelease for the call's reference, then the InterfaceInstance's.
    EXPECT_EQ(after.instanceReleases - before.instanceReleases, 2);
  }
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  EXPECT_EQ(standin::LiveInstances(host()), 1);
  Release(compRef);
}

TEST_F(DispatchTest, FailedImportSkipsTheWrapperButStillCountsAndGivesTheReferenceBack) {
  InstanceHandle* compRef = NewInstance();
  // A descriptor that AddEntry would never install, so it shows whether the dispatch changed the
  // context.
  const MethodDescriptor* sentinel = InterfaceDescriptor(0, 3);
  ctx()->interfaceMethod = sentinel;
  standin::SetObjectImportStatus(host(), 0x80005555u);
  void* out = nullptr;
  EXPECT_EQ(Dispatch(rp::kAddEntry, compRef,
                     {Slot(kSlotObject, Word(standin::NewForeignObject(host()))), Slot(kSlotObject + kSlotOutput, Word(&out))}),
            static_cast<int32_t>(0x80005555u));
  EXPECT_TRUE(Calls().empty());
  // The import failed before any descriptor was installed, so the sentinel remains.
  EXPECT_EQ(ctx()->interfaceMethod, sentinel);
  EXPECT_EQ(compRef->refCount, 1);
  // The call is counted although no wrapper ran.
  EXPECT_EQ(StatisticsOf(ctx())->calls, 1);
  // Nothing was imported, so there is no use to end.
  EXPECT_EQ(standin::DispatchObjectCountsOf(host()).useEnded, 0);
  Release(compRef);
}

// ---------------------------------------------------------------- link resolution

TEST_F(DispatchTest, ReturnedLinkObjectIsResolvedByItsLinkKind) {
  InstanceHandle* compRef = NewInstance();
  int linkTarget = 0;
  std::vector<standin::DeliveredEvent> seenEvents;
  struct Payload {
    void* link;
    uint32_t zero;
    uint32_t one;
  };
  std::vector<Payload> payloads;
  // Collects the payload of every event the host dispatches. Here only link conversions produce
  // events.
  standin::SetEventDispatch(host(), [&](DOKENEvent* event, ExecContext*, TaskObject**) -> StatusCode {
    payloads.push_back(*static_cast<Payload*>(event->payload));
    event->result = 0;
    return 0;
  });
  // Kinds take three paths: 4 hands out the link record, 3, 5 and 6 keep the object, and 0 to 2
  // convert it.
  for (uint16_t kind = 0; kind <= 6; ++kind) {
    standin::LinkObject link = standin::NewLinkObject(host(), kind, &linkTarget);
    Behaviour().action = [&](const SeenCall& seen) {
      *reinterpret_cast<void**>(static_cast<uintptr_t>(seen.words[1])) = link.instance;
      return StatusCode{0};
    };
    void* out = nullptr;
    const size_t eventsBefore = standin::DeliveredEvents(host()).size();
    EXPECT_EQ(Dispatch(rp::kGetEntry, compRef, {Slot(kSlotInteger, 0), Slot(kSlotObject + kSlotOutput, Word(&out))}), 0);
    const std::vector<standin::DeliveredEvent> events = standin::DeliveredEvents(host());
    if (kind == 4) {
      // The caller's own kind receives the link record; the object goes.
      EXPECT_EQ(out, link.link);
      // The link record's own reference plus the one handed out through out.
      EXPECT_EQ(link.link->refCount, 2);
      EXPECT_EQ(events.size(), eventsBefore);
    } else if (kind >= 3) {
      // The object stays; the link operation's count is given back.
      EXPECT_EQ(out, link.instance);
      EXPECT_EQ(link.link->refCount, 1);
      EXPECT_EQ(events.size(), eventsBefore);
      // The test now owns the returned object and gives its reference back.
      ReleaseInterface(link.instance, ctx());
    } else {
      // The link's object replaces it and the conversion is announced.
      EXPECT_EQ(out, &linkTarget);
      ASSERT_EQ(events.size(), eventsBefore + 1);
      const standin::DeliveredEvent& e = events.back();
      EXPECT_EQ(e.kind, kEventKindLinkConversion);
      EXPECT_EQ(e.mode, kind);
      // Number is kind + 1, so kind 2 sends number 3. Only kind 0 is delivered directly.
      EXPECT_EQ(e.number, kind + 1);
      EXPECT_EQ(e.direct, kind == 0);
      EXPECT_EQ(e.contextWord1, static_cast<void*>(ctx()->eventWord));
      EXPECT_EQ(e.contextWord2, static_cast<void*>(ctx()->valueBracket));
    }
  }
  // Events of mode 1 and 2 carry the link record and the value 1.
  ASSERT_EQ(payloads.size(), 2u);
  for (const Payload& p : payloads) {
    EXPECT_NE(p.link, nullptr);
    EXPECT_EQ(p.zero, 0u);
    EXPECT_EQ(p.one, 1u);
  }
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  // Only the test's instance is left once every link object is released.
  EXPECT_EQ(standin::LiveInstances(host()), 1);
  Release(compRef);
}

TEST_F(DispatchTest, NullPlainAndFailedResultsAreLeftAsTheyAre) {
  InstanceHandle* compRef = NewInstance();
  int target = 0;
  InterfaceInstance* plain = standin::NewPlainObject(host());
  standin::LinkObject link = standin::NewLinkObject(host(), 1, &target);
  standin::LinkObject recordless = standin::NewLinkObject(host(), 1, &target, false);
  struct Case {
    void* returned;
    StatusCode status;
  };
  // The cases are a null result, a plain object, a link object with a failing status, and a link
  // object without a record. In each, out ends holding exactly what the wrapper wrote.
  const Case cases[] = {{nullptr, 0}, {plain, 0}, {link.instance, 0x80002222u}, {recordless.instance, 0}};
  for (const Case& c : cases) {
    Behaviour().action = [&](const SeenCall& seen) {
      *reinterpret_cast<void**>(static_cast<uintptr_t>(seen.words[1])) = c.returned;
      return c.status;
    };
    // Preset to 1 so that a null written by the wrapper is visible.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(Dispatch(rp::kGetDependency, compRef, {Slot(kSlotString, 0), Slot(kSlotObject + kSlotOutput, Word(&out))}),
              static_cast<int32_t>(c.status));
    EXPECT_EQ(out, c.returned);
  }
  EXPECT_EQ(link.link->refCount, 1);
  EXPECT_EQ(standin::DispatchObjectCountsOf(host()).linkLookups, 1);  // the record-less link only
  EXPECT_TRUE(standin::DeliveredEvents(host()).empty());
  for (InterfaceInstance* ii : {plain, link.instance, recordless.instance})
    ReleaseInterface(ii, ctx());
  Release(compRef);
}

// ---------------------------------------------------------------- in-process interface entries

using GetEntryEntry = StatusCode (*)(void*, CallContext*, int32_t, void**);

TEST_F(DispatchTest, InterfaceEntryWidensArgumentsAndRestoresTheDescriptorOnlyOnSuccess) {
  InstanceHandle* compRef = NewInstance();
  // An in-process InterfaceInstance over interface 0's table.
  InterfaceInstance* ii = standin::NewInterfaceInstance(host(), compRef, interfaceTable(0));
  const MethodDescriptor* caller = InterfaceDescriptor(1, 3);
  ctx()->interfaceMethod = caller;
  void* out = nullptr;
  auto getEntry = reinterpret_cast<GetEntryEntry>(interfaceTable(0)[2 + rp::kGetEntry]);
  // -1 as a 32-bit argument widens to all ones, as on the remote path.
  EXPECT_EQ(getEntry(ii, ctx(), -1, &out), 0u);
  ASSERT_EQ(Calls().size(), 1u);
  EXPECT_EQ(Calls()[0].words, (std::vector<uint64_t>{~uint64_t{0}, Word(&out)}));
  EXPECT_EQ(Calls()[0].interfaceMethod, InterfaceDescriptor(0, rp::kGetEntry + 3));
  EXPECT_EQ(Calls()[0].refCount, 1);  // no reference taken
  // After a successful call, the caller's descriptor is put back.
  EXPECT_EQ(ctx()->interfaceMethod, caller);

  Behaviour().status = 0x80003333u;
  EXPECT_EQ(getEntry(ii, ctx(), 7, &out), 0x80003333u);
  // After a failing call, the entry's own descriptor stays installed.
  EXPECT_EQ(ctx()->interfaceMethod, InterfaceDescriptor(0, rp::kGetEntry + 3));
  // In-process entries are not counted in the statistics.
  EXPECT_EQ(StatisticsOf(ctx())->calls, 0);

  // A boolean byte is zero-extended.
  using AddFileEntryEntry = StatusCode (*)(void*, CallContext*, const char*, const char*, int32_t, const char*,
                                           uint8_t, const char*, void**);
  Behaviour().status = 0;
  reinterpret_cast<AddFileEntryEntry>(interfaceTable(0)[2 + rp::kAddFileEntry])(ii, ctx(), nullptr, nullptr, -2,
                                                                                nullptr, 1, nullptr, &out);
  // -2 widens to ~1: all bits set except the lowest.
  EXPECT_EQ(Calls().back().words, (std::vector<uint64_t>{0, 0, ~uint64_t{1}, 0, 1, 0, Word(&out)}));

  ReleaseInterface(ii, ctx());
  Release(compRef);
}

TEST_F(DispatchTest, SameMethodThroughEachInterfaceReachesTheSameWrapperWithItsOwnDescriptor) {
  InstanceHandle* compRef = NewInstance();
  Behaviour().status = 0x80000001u;  // keeps the installed descriptor visible
  // AddEntry_2 is position 25 of interfaces 2 and 3; GetEntry position 14 of all three.
  for (unsigned i = 0; i < 3; ++i) {
    InterfaceInstance* ii = standin::NewInterfaceInstance(host(), compRef, interfaceTable(i));
    void* out = nullptr;
    // Position 14 is GetEntry on every interface.
    reinterpret_cast<GetEntryEntry>(interfaceTable(i)[2 + 14])(ii, ctx(), 3, &out);
    EXPECT_EQ(Calls().back().k, rp::kGetEntry);
    // Each interface installs its own descriptor even though the wrapper is shared.
    EXPECT_EQ(ctx()->interfaceMethod, InterfaceDescriptor(i, 14 + 3));
    if (i > 0) {
      using AddEntry2 = StatusCode (*)(void*, CallContext*, void*, ValueArray*, void**);
      reinterpret_cast<AddEntry2>(interfaceTable(i)[2 + 25])(ii, ctx(), nullptr, nullptr, &out);
      EXPECT_EQ(Calls().back().k, rp::kAddEntry_2);
      EXPECT_EQ(ctx()->interfaceMethod, InterfaceDescriptor(i, 25 + 3));
    }
    ReleaseInterface(ii, ctx());
  }
  Release(compRef);
}

TEST_F(DispatchTest, InterfaceInstanceAddRefCountsWithOrWithoutACountAddress) {
  InstanceHandle* compRef = NewInstance();
  InterfaceInstance* ii = standin::NewInterfaceInstance(host(), compRef, interfaceTable(2));
  auto addRef = reinterpret_cast<StatusCode (*)(InterfaceInstance*, CallContext*, int32_t*)>(interfaceTable(2)[0]);
  // Without a count address, the reference is still added but not reported. Two calls from 1 give
  // 3.
  EXPECT_EQ(addRef(ii, nullptr, nullptr), 0u);
  int32_t count = 0;
  EXPECT_EQ(addRef(ii, nullptr, &count), 0u);
  EXPECT_EQ(count, 3);
  // Three releases: the creation reference plus the two added.
  for (int n = 0; n < 3; ++n) ReleaseInterface(ii, ctx());
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  Release(compRef);
}

// ---------------------------------------------------------------- through the kernel's call service

TEST_F(DispatchTest, CallServiceRunsTheClassTimedDispatchAndMapsTheStatusToTheClientResult) {
  InstanceHandle* compRef = NewInstance();
  struct Case {
    StatusCode status;
    int32_t result;
  };
  // Status 0 maps to kS_OK and 2 to kE_FAIL, while the failure code passes through unchanged.
  const Case cases[] = {{0, kS_OK}, {0x80004444u, static_cast<int32_t>(0x80004444u)}, {2, kE_FAIL}};
  for (const Case& c : cases) {
    Behaviour().action = [&](const SeenCall& seen) {
      *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(seen.words[0])) = 42;
      return c.status;
    };
    int32_t clientCount = 0;
    ArgumentSlot slot = Slot(kSlotInteger + kSlotOutput, Word(&clientCount));
    CallFrame frame{};
    frame.compRef = compRef;
    frame.interfaceIndex = 0;
    // Method number as a proxy writes it: position plus 3.
    frame.methodNumber = rp::kEntryCountGet + 3;
    frame.propertyGet = 1;
    frame.callerLinkKind = kCallerLinkKindProxy;
    frame.slotCount = 1;
    frame.slots = &slot;
    CallEnvelope envelope{};
    envelope.compRef = compRef;
    envelope.frame = &frame;
    envelope.interfaceMethod = InterfaceDescriptor(0, rp::kEntryCountGet + 3);
    envelope.classMethod = &metadata()->methods[rp::kEntryCountGet + 3];
    int32_t result = 12345;
    // The call service finds the class's TimedDispatch through the envelope and records the call
    // as served.
    kqCallService(host().kernel(), nullptr, &envelope, &result, 0, 0);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(frame.result, static_cast<int32_t>(c.status));
    // The output slot reaches the wrapper as words[0], so the 42 written there arrives at the
    // client.
    EXPECT_EQ(clientCount, 42);
    const std::vector<standin::ServedCall> served = standin::ServedCalls(host());
    ASSERT_FALSE(served.empty());
    EXPECT_TRUE(served.back().dispatched);
    EXPECT_EQ(served.back().method, static_cast<int>(rp::kEntryCountGet));
  }
  Release(compRef);
}

}  // namespace
}  // namespace zor::testing
