// The method wrapper, driven through the ResultPackage wrappers with a
// test implementation table.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/value_array.h"
#include "platform/host/locks.h"
#include "platform/host/loggers.h"
#include "platform/host/object_service.h"
#include "platform/host/values.h"
#include "tests/wrapper/wrapper_fixture.h"

namespace zor::testing {
namespace {

namespace rp = zor::result_package_methods;
using standin::DeliveredEvents;

// The failure status the test implementation answers. Read as a signed 32-bit value, 0x80001234 is
// 2147488308 − 4294967296 = -2147478988, which is the number the expected failure traces below
// print.
constexpr StatusCode kImplementationFailure = 0x80001234u;

// Widens every argument to uint64_t before it reaches the wrapper of method K, so an int64_t
// index, a pointer turned into a word and a plain literal all arrive in the same word form. K
// selects the wrapper at compile time.
template <unsigned K, typename... A>
StatusCode Call(InstanceHandle* compRef, CallContext* context, A... words) {
  return ResultPackage::Wrapper<K>(compRef, context, static_cast<uint64_t>(words)...);
}

// Turns a pointer into the word form the wrapper takes, through ToWord; used for output slots,
// arrays and string arguments alike.
uint64_t W(const void* p) { return ToWord(p); }

// The tests below read the instance compRef_, the call context, the class data with its per-method
// loggers, descriptors_ and the model's behaviour and call log, all from WrapperTest.
class MethodWrapperTest : public WrapperTest {
 protected:
  void SetUp() override {
    WrapperTest::SetUp();
    // Gives the context an error text, so a failure trace can be recognised by "text=boom"; the
    // loops that rerun SetUp get it again through this override.
    standin::SetErrorText(*context_, u"boom");
  }
  // Counts the entries of the model's call log made for method k, so a test can tell whether and
  // how often the implementation ran; after two kInit calls it is 2.
  int ImplementationCalls(unsigned k) {
    int n = 0;
    for (const auto& c : Model().calls) n += c.method == k ? 1 : 0;
    return n;
  }
  // Calls Close (method form) or EntryCountGet (property form) with an
  // implementation that answers `status`; with `interrupt` the task has an
  // interrupt pending, which refuses the call before the lock.
  StatusCode CallEndingWith(unsigned k, StatusCode status, bool interrupt) {
    // The interrupt is set on the primary task before the call, so the wrapper refuses it with 8
    // and the implementation never sees `status`.
    if (interrupt) standin::SetTaskInterrupt(host(), host().primaryTask(), true);
    // The behaviour ignores its words, so EntryCountGet's output keeps its 0 and only the status
    // decides the outcome.
    Model().behaviour = [status](unsigned, std::vector<uint64_t>&, CallContext*) { return status; };
    int32_t count = 0;
    // Close takes no argument words; EntryCountGet takes the address of a local int32_t as its
    // single output slot.
    return k == rp::kClose ? Call<rp::kClose>(&compRef_, *context_)
                           : Call<rp::kEntryCountGet>(&compRef_, *context_, W(&count));
  }
  // Builds the first trace line expected of any traced call, the call text with no arguments as it
  // is written at level 3.
  std::string Call3(const std::string& name) { return "DOK CALL {compRef:" + CompRefText() + "}->ResultPackage::" + name + "()"; }
};

// ------------------------------------------------------------------ failure cases
TEST_F(MethodWrapperTest, FailureCasesOfGetEntry) {
  // One failure path of GetEntry with everything the call must leave behind: its status, its
  // result traces, whether the implementation ran, the call states of the delivered events and the
  // lock-service acquires.
  struct Case {
    const char* name;
    std::function<void(MethodWrapperTest&)> setup;
    StatusCode result;
    std::vector<std::string> traces;  // level-3 application traces after the call text
    bool implementationRuns;
    // The call states of the delivered call events in order: 2 for the start event and 1 for the
    // end event.
    std::vector<int> events;
    // How many times the lock went through the host lock service rather than the fast path.
    int lockServiceAcquires;
  };
  // Every refusal before the implementation traces status 8 marked "(early)" and no error text.
  const std::string early = "DOK RETURN (early) 8={compRef:%s}->ResultPackage::GetEntry()";
  // The status is printed as a signed 32-bit number and followed by the error text; %s is replaced
  // by the compRef text in the loop.
  auto failed = [](StatusCode r) {
    return "DOK RETURN " + std::to_string(static_cast<int32_t>(r)) + "={compRef:%s}->ResultPackage::GetEntry(): text=boom";
  };
  // In "start event refused" the event answer 7 becomes status 1, only the start event (state 2)
  // is delivered and the implementation does not run. In "end event refused" the implementation
  // runs, both events are delivered and the call still ends with 1.
  const std::vector<Case> cases = {
      {"success", nullptr, 0, {"DOK RETURN 0={compRef:%s}->ResultPackage::GetEntry()"}, true, {2, 1}, 0},
      {"interrupt pending",
       [](MethodWrapperTest& t) { standin::SetTaskInterrupt(t.host(), t.host().primaryTask(), true); }, 8,
       {early}, false, {}, 0},
      {"lock refused",
       [](MethodWrapperTest& t) {
         // Every acquire through the host service is answered 0x2222, which the wrapper does not
         // accept as a grant.
         standin::SetLockAcquireOverride(t.host(), [](HostLock*) { return std::optional<StatusCode>(0x2222); });
         // Tag 0 sends the lock through the host service instead of the fast path, which is why
         // this case counts one acquire.
         t.compRef_.lock.tag = 0;
       },
       8, {early}, false, {}, 1},
      {"no ComponentImpl", [](MethodWrapperTest& t) { t.compRef_.component = nullptr; }, 8, {early}, false, {}, 0},
      {"start event refused", [](MethodWrapperTest& t) { standin::SetEventResult(t.host(), 7); }, 1, {failed(1)},
       false, {2}, 0},
      {"implementation fails",
       [](MethodWrapperTest&) {
         // Installed before the default at the loop's behaviour line, which keeps any behaviour a
         // case has set.
         Model().behaviour = [](unsigned, std::vector<uint64_t>&, CallContext*) { return kImplementationFailure; };
       },
       kImplementationFailure, {failed(kImplementationFailure)}, true, {2, 1}, 0},
      {"end event refused",
       [](MethodWrapperTest& t) {
         // Only an event whose payload starts with byte 1 is answered 9. That is the end event, so
         // the start event passes and the implementation runs before the call fails.
         standin::SetEventDispatch(t.host(), [](DOKENEvent* event, ExecContext*, TaskObject**) {
           if (*static_cast<uint8_t*>(event->payload) == 1) event->result = 9;
           return StatusCode{0};
         });
       },
       1, {failed(1)}, true, {2, 1}, 0},
  };
  // Each case tears the fixture down and sets it up again, so traces, counters, overrides and the
  // model start empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    // Both the application and the performance loggers are set to level 3, so call and result
    // lines are traced without argument texts and the measurement lines are written.
    Level("App.ResultPackage", 3);
    Level("Perf.ARM.DOK.ResultPackage", 3);
    if (c.setup) c.setup(*this);
    // A non-null sentinel in the output slot; a failed call must have cleared it to nullptr.
    void* retval = reinterpret_cast<void*>(uintptr_t{0xBADC0DE});
    // The default behaviour stores a null object in the output slot w[1], which is the address of
    // retval, and succeeds.
    Model().behaviour = Model().behaviour ? Model().behaviour : [](unsigned, std::vector<uint64_t>& w, CallContext*) {
      *FromWord<void**>(w[1]) = nullptr;  // an empty object: nothing to give back
      return StatusCode{0};
    };
    // Kept for comparison only; the check below shows the wrapper does not restore it.
    const void* callerDescriptor = context_->get()->currentMethod;

    // Index 5 goes in as the first word and the address of retval as the second.
    StatusCode result = Call<rp::kGetEntry>(&compRef_, *context_, int64_t{5}, W(&retval));

    EXPECT_EQ(result, c.result);
    std::vector<std::string> expected = {Call3("GetEntry")};
    // The %s in each expected line is replaced by this instance's compRef text before comparing.
    for (std::string line : c.traces) {
      line.replace(line.find("%s"), 2, CompRefText());
      expected.push_back(line);
    }
    EXPECT_EQ(TraceLines(rp::kGetEntry), expected);
    // One implementation call on the paths that reach it, and none on the refusals.
    EXPECT_EQ(ImplementationCalls(rp::kGetEntry), c.implementationRuns ? 1 : 0);
    // Each path is checked for exactly the events it delivered, with their states in order.
    EXPECT_EQ(CallEventStates(), c.events);
    // Only the "lock refused" case sets tag 0, so it is the only one that counts a service
    // acquire.
    EXPECT_EQ(standin::LockCounts(host()).acquires, c.lockServiceAcquires);
    // The lock is free again on every path, including the ones that never took it.
    EXPECT_EQ(compRef_.lock.owner, nullptr) << "the lock is free after every call";
    // Only failures are checked for a cleared retval; on success the implementation has already
    // stored nullptr there.
    if (c.result != 0) {
      EXPECT_EQ(retval, nullptr);
    }
    // The descriptor of the method stays current (only -1 restores the caller's).
    EXPECT_EQ(context_->get()->currentMethod, &descriptors_[rp::kGetEntry + 3]);
    (void)callerDescriptor;
    // Measurement start and stop around every call that got past the loggers.
    EXPECT_EQ(MeasureLines(rp::kGetEntry).size(), 2u);
    EXPECT_EQ(context_->get()->appLogger, nullptr);
    EXPECT_EQ(context_->get()->memory, standin::InstanceMemory(host()));
    // Depth 0 means each monitor enter was matched by a leave, early returns included.
    EXPECT_EQ(standin::MonitorDepth(*context_), 0);
  }
}

// The order of the host calls a client call makes, as the host sees it:
// the monitor's enter and leave, the measurement on the method's
// performance logger and the traces on its application logger. The
// property form leaves the monitor before its result trace, the method
// form after it; a refusal is traced before the measurement stops.
TEST_F(MethodWrapperTest, MonitorMeasurementAndTracesComeInTheOrderOfEachForm) {
  // Each case gives the expected merged journal of monitor lines, "app:" trace lines and "perf:"
  // measurement lines.
  struct Case {
    const char* name;
    unsigned k;
    StatusCode status;    // the implementation's
    bool interrupt;       // refused before the lock
    std::vector<std::string> journal;
  };
  // The measurement texts are only compared literally, as the performance logger writes them.
  const std::string start = "perf:message 0x807FC4EC";
  const std::string stop = "perf:message 0x807FC4ED";
  // The property form logs "leave" before its result trace and the method form after it. In the
  // refused case the early-return trace comes before the stop line.
  const std::vector<Case> cases = {
      {"property, success", rp::kEntryCountGet, 0, false,
       {"enter", start, "app:DOK CALL {compRef:%s}->ResultPackage::EntryCountGet()", stop, "leave",
        "app:DOK RETURN 0={compRef:%s}->ResultPackage::EntryCountGet()"}},
      {"property, failure", rp::kEntryCountGet, kImplementationFailure, false,
       {"enter", start, "app:DOK CALL {compRef:%s}->ResultPackage::EntryCountGet()", stop, "leave",
        "app:DOK RETURN -2147478988={compRef:%s}->ResultPackage::EntryCountGet(): text=boom"}},
      {"method, success", rp::kClose, 0, false,
       {"enter", start, "app:DOK CALL {compRef:%s}->ResultPackage::Close()", stop,
        "app:DOK RETURN 0={compRef:%s}->ResultPackage::Close()", "leave"}},
      {"method, failure", rp::kClose, kImplementationFailure, false,
       {"enter", start, "app:DOK CALL {compRef:%s}->ResultPackage::Close()", stop,
        "app:DOK RETURN -2147478988={compRef:%s}->ResultPackage::Close(): text=boom", "leave"}},
      {"method, refused", rp::kClose, 0, true,
       {"enter", start, "app:DOK CALL {compRef:%s}->ResultPackage::Close()",
        "app:DOK RETURN (early) 8={compRef:%s}->ResultPackage::Close()", stop, "leave"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    standin::SetErrorText(*context_, u"boom");
    Level("App.ResultPackage", 3);
    Level("Perf.ARM.DOK.ResultPackage", 3);
    // With the journal on, the monitor's enter and leave are logged under the logger name
    // "CallMonitor".
    standin::SetMonitorJournal(*context_, true);
    // A refused call returns 8 whatever status the implementation was given.
    EXPECT_EQ(CallEndingWith(c.k, c.status, c.interrupt), c.interrupt ? 8u : c.status);
    std::vector<std::string> expected;
    for (std::string line : c.journal) {
      // Lines without %s, such as enter, leave and the measurement texts, are kept as they are.
      if (size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, CompRefText());
      expected.push_back(line);
    }
    // The method's application logger name comes from the fixture. The performance logger's name
    // is built from the class prefix and the loggerPath of the method's entry in rp::kMethods.
    const std::string app = AppLoggerName(c.k);
    const std::string perf = "Perf.ARM.DOK.ResultPackage.ResultPackage." + std::string(rp::kMethods[c.k].loggerPath);
    std::vector<std::string> journal;
    // Lines of the three loggers are merged in the order the host logged them. The prefixes make a
    // text written to the wrong logger fail the comparison.
    for (const auto& line : host().LoggedLines()) {
      if (line.logger == "CallMonitor") journal.push_back(line.text);
      if (line.logger == app) journal.push_back("app:" + line.text);
      if (line.logger == perf) journal.push_back("perf:" + line.text);
    }
    EXPECT_EQ(journal, expected);
  }
}

// Both call events of a client method: through the engine (not the direct
// notify), mode 1, number 0, kind 19, the call state 2 then 1, the event
// and bracket words of the CallContext, and the flags 0x20000000 plus the
// caller's flags under the mask 0xFA000000.
TEST_F(MethodWrapperTest, CallEventsCarryTheCallersFlagsUnderTheMask) {
  // The caller's context flags and the flags both events must then carry.
  struct Case {
    uint32_t contextFlags;
    uint32_t eventFlags;
  };
  // The flags are worked out as 0x20000000 | (context & 0xFA000000). For example, 0x12345678 &
  // 0xFA000000 = 0x12000000 and 0xC1000000 & 0xFA000000 = 0xC0000000, which become 0x32000000 and
  // 0xE0000000. 0x05FFFFFF keeps no bits under the mask.
  for (const Case& c : {Case{0, 0x20000000u}, Case{0xFFFFFFFFu, 0xFA000000u}, Case{0x05FFFFFFu, 0x20000000u},
                        Case{0xC1000000u, 0xE0000000u}, Case{0x12345678u, 0x32000000u}}) {
    SCOPED_TRACE(c.contextFlags);
    TearDown();
    SetUp();
    context_->get()->flags = c.contextFlags;
    // Close succeeds with the default implementation, so both its start and end events are
    // delivered.
    ASSERT_EQ(Call<rp::kClose>(&compRef_, *context_), 0u);
    auto events = standin::DeliveredEvents(host());
    ASSERT_EQ(events.size(), 2u);
    for (size_t e = 0; e < 2; ++e) {
      EXPECT_FALSE(events[e].direct);
      EXPECT_EQ(events[e].mode, 1);
      EXPECT_EQ(events[e].number, 0);
      EXPECT_EQ(events[e].kind, kEventKindMethodCall);
      // The first event carries call state 2 and the second call state 1.
      EXPECT_EQ(events[e].state, e == 0 ? 2 : 1);
      EXPECT_EQ(events[e].flags, c.eventFlags);
      EXPECT_EQ(events[e].contextWord1, context_->get()->eventWord);
      EXPECT_EQ(events[e].contextWord2, context_->get()->valueBracket);
    }
    EXPECT_EQ(context_->get()->flags, c.contextFlags) << "the caller's flags are left as they were";
    context_->get()->flags = 0;  // a context is given back outside the value bracket
  }
}

// A failed call asks the monitor for the error text of the property form
// only when the result is traced, of the method form always (and gives
// every text back); a call refused before the lock and a successful call
// ask for none.
TEST_F(MethodWrapperTest, ErrorTextIsFetchedByTheRuleOfEachForm) {
  // One form of call with its tracing, its refusal and its result, and how many times the monitor
  // must be asked for the error text.
  struct Case {
    const char* name;
    unsigned k;
    bool traced;
    bool interrupt;
    StatusCode status;
    // The count of error-text requests the monitor saw during the call.
    int fetches;
  };
  // The property form fetches only when traced and the method form on every failure. Neither
  // fetches on success or on a refusal before the lock.
  const Case cases[] = {
      {"property, not traced", rp::kEntryCountGet, false, false, kImplementationFailure, 0},
      {"property, traced", rp::kEntryCountGet, true, false, kImplementationFailure, 1},
      {"method, not traced", rp::kClose, false, false, kImplementationFailure, 1},
      {"method, traced", rp::kClose, true, false, kImplementationFailure, 1},
      {"method, refused before the lock", rp::kClose, true, true, 0, 0},
      {"method, success", rp::kClose, true, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    standin::SetErrorText(*context_, u"boom");
    // Without a level the application logger writes nothing, as the "no levels" case of
    // LevelMatrix shows, so the result is not traced.
    if (c.traced) Level("App.ResultPackage", 3);
    EXPECT_EQ(CallEndingWith(c.k, c.status, c.interrupt), c.interrupt ? 8u : c.status);
    EXPECT_EQ(standin::MonitorErrorTextFetches(*context_), c.fetches);
    // Every error text that was fetched has also been given back to the host.
    EXPECT_EQ(standin::OpenErrorTexts(host()), 0);
    bool textTraced = false;
    for (const auto& line : TraceLines(c.k)) textTraced = textTraced || line.find("text=boom") != std::string::npos;
    // The text shows only when the result is traced and a text was fetched; the untraced method
    // form fetches once but writes nothing.
    EXPECT_EQ(textTraced, c.traced && c.fetches == 1);
  }
}

// If either the application or the performance logger of a method is missing, the call ends with 2
// before any other step.
TEST_F(MethodWrapperTest, MissingMethodLoggerEndsWithTwoAndTouchesNothing) {
  // Both variants check the same thing: nothing traced, no implementation call, no events, no
  // descriptor set and no memory swaps.
  for (bool performance : {false, true}) {
    SCOPED_TRACE(performance);
    TearDown();
    SetUp();
    Level("App.ResultPackage", 3);
    Level("Perf.ARM.DOK.ResultPackage", 3);
    (performance ? classData_->perfLoggers : classData_->appLoggers)[rp::kGetEntry] = nullptr;
    // A non-null sentinel, which the call must set to nullptr even on this earliest exit.
    void* retval = reinterpret_cast<void*>(uintptr_t{0xBADC0DE});
    EXPECT_EQ(Call<rp::kGetEntry>(&compRef_, *context_, int64_t{1}, W(&retval)), 2u);
    EXPECT_EQ(retval, nullptr);
    EXPECT_TRUE(TraceLines(rp::kGetEntry).empty());
    EXPECT_EQ(ImplementationCalls(rp::kGetEntry), 0);
    EXPECT_TRUE(CallEventStates().empty());
    // The descriptor is never made current, so it stays nullptr.
    EXPECT_EQ(context_->get()->currentMethod, nullptr);
    EXPECT_EQ(standin::MemoryContextSwaps(host()), 0);
  }
}

// The implementation hands out a fresh interface instance, and then the end event fails. The
// wrapper returns 1, gives the caller nullptr and releases that instance.
TEST_F(MethodWrapperTest, EndEventFailureGivesBackTheObjectTheImplementationHandedOut) {
  InterfaceInstance* handedOut = nullptr;
  Model().behaviour = [&](unsigned, std::vector<uint64_t>& w, CallContext*) {
    handedOut = standin::NewInterfaceInstance(host(), &compRef_, ResultPackageFrame::InterfaceVtable(classData_, 0));
    *FromWord<void**>(w[1]) = handedOut;
    return StatusCode{0};
  };
  // Only the end event (payload byte 1) is answered 9, so the implementation has already stored
  // its object when the call fails.
  standin::SetEventDispatch(host(), [](DOKENEvent* event, ExecContext*, TaskObject**) {
    if (*static_cast<uint8_t*>(event->payload) == 1) event->result = 9;
    return StatusCode{0};
  });
  // The count before the call; it must be the same again once the wrapper has released the
  // handed-out object.
  int before = standin::LiveInterfaceInstances(host());
  void* retval = nullptr;
  // Index 0 is passed with the address of retval as the output slot.
  EXPECT_EQ(Call<rp::kGetEntry>(&compRef_, *context_, int64_t{0}, W(&retval)), 1u);
  EXPECT_NE(handedOut, nullptr);
  EXPECT_EQ(retval, nullptr);
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), before) << "the handed-out object was released";
}

// The arrays of a call whose end event fails go back with the element
// type each was made with: the host's array services report any other.
TEST_F(MethodWrapperTest, EndEventFailureGivesBackEachArrayWithItsOwnElementType) {
  // Creates one array for each output slot w[1] to w[3]; w[0] holds the "x" argument. Each array
  // has its own element type.
  Model().behaviour = [](unsigned, std::vector<uint64_t>& w, CallContext* cc) {
    static constexpr uint32_t kTypes[3] = {kElementInt32, kElementString, kElementInteger};
    for (int i = 0; i < 3; ++i) {
      ValueArray* array = nullptr;
      // Each creation is made through kqArrayCreate inside a ValueServiceScope on the call's own
      // context.
      ValueServiceScope scope(cc);
      // The element type of array i is kTypes[i], so each output slot gets an array of a different
      // type.
      EXPECT_EQ(kqArrayCreate(cc, 0, kTypes[i], 0, 2, &array), 0u);
      *FromWord<ValueArray**>(w[1 + static_cast<unsigned>(i)]) = array;
    }
    return StatusCode{0};
  };
  standin::SetEventDispatch(host(), [](DOKENEvent* event, ExecContext*, TaskObject**) {
    if (*static_cast<uint8_t*>(event->payload) == 1) event->result = 9;
    return StatusCode{0};
  });
  // The three output slots start as nullptr and must be nullptr after the failed call, since their
  // arrays were given back.
  ValueArray* entryType = nullptr;
  ValueArray* description = nullptr;
  ValueArray* index = nullptr;
  EXPECT_EQ(Call<rp::kListEntries>(&compRef_, *context_, W("x"), W(&entryType), W(&description), W(&index)), 1u);
  EXPECT_EQ(entryType, nullptr);
  EXPECT_EQ(description, nullptr);
  EXPECT_EQ(index, nullptr);
  // Any mismatch the host's array services recorded, such as a destroy with another element type,
  // becomes a test failure here.
  for (const auto& report : host().TakeReports()) ADD_FAILURE() << report;
}

// On failure the wrapper leaves an integer output as it was, sets array outputs to nullptr and
// leaves an internal method's output untouched.
TEST_F(MethodWrapperTest, FailedCallKeepsIntegerOutputsAndClearsArrayOutputs) {
  Model().behaviour = [](unsigned, std::vector<uint64_t>&, CallContext*) { return kImplementationFailure; };
  // 41 is a sentinel showing that the failed getter did not write its output.
  int32_t count = 41;
  EXPECT_EQ(Call<rp::kEntryCountGet>(&compRef_, *context_, W(&count)), kImplementationFailure);
  EXPECT_EQ(count, 41);
  // Each array slot starts with the same non-null value, so that clearing it is visible.
  ValueArray* a = reinterpret_cast<ValueArray*>(uintptr_t{16});
  ValueArray* b = a;
  ValueArray* c = a;
  EXPECT_EQ(Call<rp::kListEntries>(&compRef_, *context_, W("x"), W(&a), W(&b), W(&c)), kImplementationFailure);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(c, nullptr);
  // Internal methods leave their output alone on failure.
  void* record = reinterpret_cast<void*>(uintptr_t{0x77});
  // PackageAddr is an internal method; its output 0x77 must survive the failure.
  EXPECT_EQ(Call<rp::kPackageAddr>(&compRef_, *context_, W(&record)), kImplementationFailure);
  EXPECT_EQ(record, reinterpret_cast<void*>(uintptr_t{0x77}));
}

// Of the statuses 0, 5 and -1, only -1 puts the caller's descriptor back. Any other leaves the
// method's own descriptor current.
TEST_F(MethodWrapperTest, DescriptorComesBackOnlyForMinusOne) {
  // The caller's descriptor is set again before each call, since the previous status may have left
  // the method's descriptor in place.
  const void* caller = &descriptors_[0];
  for (StatusCode status : {StatusCode{0}, StatusCode{5}, static_cast<StatusCode>(-1)}) {
    context_->get()->currentMethod = caller;
    Model().behaviour = [status](unsigned, std::vector<uint64_t>&, CallContext*) { return status; };
    Call<rp::kClose>(&compRef_, *context_);
    // The method's descriptor sits three entries past its method index in descriptors_.
    EXPECT_EQ(context_->get()->currentMethod,
              status == static_cast<StatusCode>(-1) ? caller : &descriptors_[rp::kClose + 3])
        << status;
  }
}

// While the implementation runs, the context uses the instance memory and instance word and the
// lock is held. Afterwards the caller's word is back and the lock is free.
TEST_F(MethodWrapperTest, ImplementationRunsInTheInstanceEnvironment) {
  MemoryContext* seen = nullptr;
  void* word = nullptr;
  void* owner = nullptr;
  Model().behaviour = [&](unsigned, std::vector<uint64_t>&, CallContext* context) {
    seen = context->memory;
    word = context->instanceContext;
    owner = compRef_.lock.owner;
    return StatusCode{0};
  };
  // The caller's own word 0x99 must survive the call. Inside the call it is replaced by the
  // instance's word.
  context_->get()->instanceContext = reinterpret_cast<void*>(uintptr_t{0x99});
  EXPECT_EQ(Call<rp::kClose>(&compRef_, *context_), 0u);
  EXPECT_EQ(seen, instanceMemory_);
  EXPECT_EQ(word, compRef_.instanceContext);
  EXPECT_NE(owner, nullptr);
  EXPECT_EQ(context_->get()->instanceContext, reinterpret_cast<void*>(uintptr_t{0x99}));
  // Two swaps: one into the instance memory before the implementation and one back after it.
  EXPECT_EQ(standin::MemoryContextSwaps(host()), 2);
  EXPECT_EQ(compRef_.lock.owner, nullptr);
  EXPECT_EQ(standin::LockCounts(host()).acquires, 0) << "a free fast lock costs no host call";
}

// The lock service's answer is kept in the CallContext's status word: 0
// and 0x3010 (held by this task) let the call in and the lock is given
// back; any other answer refuses the call with 8 and releases nothing.
TEST_F(MethodWrapperTest, LockServiceAnswerIsKeptAndDecidesTheCall) {
  // The lock service's answer, the expected call result, how often the implementation ran and how
  // many releases the service counted.
  struct Case {
    StatusCode answer;
    StatusCode result;
    int implementationCalls;
    int releases;
  };
  // 0x3010 and 0 admit the call and lead to one release. 0x3011, 0x80FF0001 and 1 are refused with
  // 8 and lead to no release.
  for (const Case& c : {Case{0x3010, 0, 1, 1}, Case{0, 0, 1, 1}, Case{0x3011, 8, 0, 0}, Case{0x80FF0001u, 8, 0, 0},
                        Case{1, 8, 0, 0}}) {
    SCOPED_TRACE(c.answer);
    TearDown();
    SetUp();
    // Tag 0 keeps the fast path out, so every call asks the lock service once.
    compRef_.lock.tag = 0;
    const StatusCode answer = c.answer;
    // The answer is captured by value into the host override.
    standin::SetLockAcquireOverride(host(), [answer](HostLock*) { return std::optional<StatusCode>(answer); });
    EXPECT_EQ(Call<rp::kClose>(&compRef_, *context_), c.result);
    EXPECT_EQ(ImplementationCalls(rp::kClose), c.implementationCalls);
    // The answer lands in the context's status word whether the call is admitted or refused.
    EXPECT_EQ(context_->get()->status, c.answer);
    EXPECT_EQ(standin::LockCounts(host()).acquires, 1);
    EXPECT_EQ(standin::LockCounts(host()).releases, c.releases);
  }
}

// The internal method kInit, called once succeeding and once failing, delivers no call event
// either time, yet the implementation runs both times.
TEST_F(MethodWrapperTest, InternalMethodsSendNoEvents) {
  for (StatusCode status : {StatusCode{0}, kImplementationFailure}) {
    Model().behaviour = [status](unsigned, std::vector<uint64_t>&, CallContext*) { return status; };
    // 0x1000 is the method's only argument word; its status passes through unchanged.
    EXPECT_EQ(Call<rp::kInit>(&compRef_, *context_, uint64_t{0x1000}), status);
  }
  EXPECT_TRUE(CallEventStates().empty());
  EXPECT_EQ(ImplementationCalls(rp::kInit), 2);
}

// ------------------------------------------------------------------ levels and texts
TEST_F(MethodWrapperTest, LevelMatrix) {
  // Each case sets logger levels and lists the expected lines of the method's application logger
  // as "level:text".
  struct Case {
    const char* name;
    std::function<void(MethodWrapperTest&)> setup;
    std::vector<std::string> lines;  // "level:text", %s for compRef
  };
  // A level set on the method's own logger wins over the level inherited from App.ResultPackage.
  // Level 2 adds argument and result texts, level 3 traces plain texts, and level 4 or no level
  // traces nothing.
  const std::vector<Case> cases = {
      {"explicit 2", [](MethodWrapperTest& t) { t.Level(AppLoggerName(rp::kGetEntry), 2); },
       {"2:DOK CALL {compRef:%s}->ResultPackage::GetEntry(): index=-3",
        "2:DOK RETURN 0={compRef:%s}->ResultPackage::GetEntry(): retval={0000000000001230}"}},
      {"inherited 2", [](MethodWrapperTest& t) { t.Level("App.ResultPackage", 2); },
       {"2:DOK CALL {compRef:%s}->ResultPackage::GetEntry(): index=-3",
        "2:DOK RETURN 0={compRef:%s}->ResultPackage::GetEntry(): retval={0000000000001230}"}},
      {"explicit 3 over inherited 2",
       [](MethodWrapperTest& t) {
         t.Level("App.ResultPackage", 2);
         t.Level(AppLoggerName(rp::kGetEntry), 3);
       },
       {"3:DOK CALL {compRef:%s}->ResultPackage::GetEntry()",
        "3:DOK RETURN 0={compRef:%s}->ResultPackage::GetEntry()"}},
      {"enabled operation at 3",
       [](MethodWrapperTest& t) { standin::SetLoggerEnabledLevel(t.host(), AppLoggerName(rp::kGetEntry), 3); },
       {"3:DOK CALL {compRef:%s}->ResultPackage::GetEntry()",
        "3:DOK RETURN 0={compRef:%s}->ResultPackage::GetEntry()"}},
      {"explicit 4", [](MethodWrapperTest& t) { t.Level(AppLoggerName(rp::kGetEntry), 4); }, {}},
      {"no levels", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.setup) c.setup(*this);
    // This behaviour is replaced before the call below, so only the one storing 0x1230 ever runs.
    Model().behaviour = [](unsigned, std::vector<uint64_t>& w, CallContext*) {
      *FromWord<void**>(w[1]) = nullptr;
      return StatusCode{0};
    };
    // Starts as nullptr; the level-2 result text shows the value the implementation stores,
    // printed as 16 hex digits.
    void* retval = nullptr;
    // An object result that the level-2 text shows: stored after the call.
    Model().behaviour = [](unsigned, std::vector<uint64_t>& w, CallContext*) {
      *FromWord<void**>(w[1]) = reinterpret_cast<void*>(uintptr_t{0x1230});
      return StatusCode{0};
    };
    // -3 is passed as its two's-complement word and is traced back as index=-3.
    ASSERT_EQ(Call<rp::kGetEntry>(&compRef_, *context_, static_cast<uint64_t>(int64_t{-3}), W(&retval)), 0u);
    std::vector<std::string> expected;
    for (std::string line : c.lines) {
      line.replace(line.find("%s"), 2, CompRefText());
      expected.push_back(line);
    }
    std::vector<std::string> seen;
    // Only lines of GetEntry's own application logger are collected, each prefixed with the level
    // it was written at.
    for (const auto& line : host().LoggedLines()) {
      if (line.logger == AppLoggerName(rp::kGetEntry)) seen.push_back(std::to_string(line.level) + ":" + line.text);
    }
    EXPECT_EQ(seen, expected);
  }
}

// A property getter whose application logger is null still runs. It stores its result and delivers
// both events, but traces nothing. GetEntry in the same situation ends with 2 instead.
TEST_F(MethodWrapperTest, NullLoggerOfPropertyGetterWritesNothingAndRuns) {
  classData_->appLoggers[rp::kEntryCountGet] = nullptr;
  // Level 2 on the parent would trace if the method's logger were present.
  Level("App.ResultPackage", 2);
  int32_t count = 0;
  Model().behaviour = [](unsigned, std::vector<uint64_t>& w, CallContext*) {
    *FromWord<int32_t*>(w[0]) = 12;
    return StatusCode{0};
  };
  EXPECT_EQ(Call<rp::kEntryCountGet>(&compRef_, *context_, W(&count)), 0u);
  EXPECT_EQ(count, 12);
  EXPECT_TRUE(TraceLines(rp::kEntryCountGet).empty());
  EXPECT_EQ(CallEventStates(), (std::vector<int>{2, 1}));
}

// Level 2 traces of four shapes of method: a property getter, Publish, an internal method and
// Close.
TEST_F(MethodWrapperTest, TraceTextsOfTheForms) {
  Level("App.ResultPackage", 2);
  const std::string ref = CompRefText();
  // Property getter: plain call text even at level 2, value form of the result.
  int32_t count = 0;
  Model().behaviour = [](unsigned, std::vector<uint64_t>& w, CallContext*) {
    // Writes only for a call with exactly one word, as EntryCountGet has.
    if (!w.empty() && w.size() == 1) *FromWord<int32_t*>(w[0]) = 7;
    return StatusCode{0};
  };
  Call<rp::kEntryCountGet>(&compRef_, *context_, W(&count));
  EXPECT_EQ(TraceLines(rp::kEntryCountGet),
            (std::vector<std::string>{"DOK CALL {compRef:" + ref + "}->ResultPackage::EntryCountGet()",
                                      "DOK RETURN 0={compRef:" + ref + "}->ResultPackage::EntryCountGet(): EntryCount=7"}));
  // Publish has no output: its success text ends at the colon.
  Model().behaviour = nullptr;
  // Both arrays go in as null. The trace then shows the replacement arrays as [0x0] and [0x1],
  // matching the 0×0 and 0×1 shapes of the Publish replacement test below.
  ValueArray* props = nullptr;
  ValueArray* dests = nullptr;
  Call<rp::kPublish>(&compRef_, *context_, W("ARCHIVE"), W(props), W(dests));
  EXPECT_EQ(TraceLines(rp::kPublish),
            (std::vector<std::string>{
                "DOK CALL {compRef:" + ref +
                    "}->ResultPackage::Publish(): transport=\"ARCHIVE\" properties=[0x0]() destinations=[0x1]()",
                "DOK RETURN 0={compRef:" + ref + "}->ResultPackage::Publish():"}));
  // Internal methods: the bare prefixes.
  Call<rp::kTrackStream>(&compRef_, *context_, uint64_t{7}, uint64_t{0x4000});
  EXPECT_EQ(TraceLines(rp::kTrackStream),
            (std::vector<std::string>{"DOK CALL {compRef:" + ref + "}->ResultPackage::TrackStream():",
                                      "DOK RETURN 0={compRef:" + ref + "}->ResultPackage::TrackStream():"}));
  // Close has no arguments: plain texts at level 2 as well.
  Call<rp::kClose>(&compRef_, *context_);
  EXPECT_EQ(TraceLines(rp::kClose),
            (std::vector<std::string>{"DOK CALL {compRef:" + ref + "}->ResultPackage::Close()",
                                      "DOK RETURN 0={compRef:" + ref + "}->ResultPackage::Close()"}));
}

// Secret property values are traced as ******** while the implementation still receives them
// unchanged.
TEST_F(MethodWrapperTest, PasswordsAreMaskedInTraces) {
  Level("App.ResultPackage", 2);
  ValueArray* props = nullptr;
  {
    ValueServiceBracket* bracket = context_->get()->valueBracket;
    (void)bracket;
  }
  // A two-column properties array made by the value services.
  auto make = [&](std::vector<std::pair<std::string, std::string>> rows) {
    // Builds a matrix of rows × 2 string cells. Each cell holds a string created through
    // kqStringCreate.
    ValueArray* a = nullptr;
    CallContext* cc = *context_;
    ValueServiceScope scope(cc);
    // Element type 10 is passed again when the test destroys the array at the end.
    kqMatrixCreate(cc, 0, 10, 0, static_cast<int64_t>(rows.size()), 2, &a);
    for (uint32_t r = 0; r < rows.size(); ++r) {
      for (uint32_t col = 0; col < 2; ++col) {
        const std::string& s = col == 0 ? rows[r].first : rows[r].second;
        char* text = nullptr;
        kqStringCreate(cc, 0, static_cast<int64_t>(s.size()), &text);
        std::memcpy(text, s.c_str(), s.size() + 1);
        ValueArrayCell(a, r, col) = text;
      }
    }
    return a;
  };
  // Of these names, METAPASS, dbPwd and Passphrase are masked in the trace, while user is shown as
  // bob.
  props = make({{"METAPASS", "s3cret"}, {"user", "bob"}, {"dbPwd", "x1"}, {"Passphrase", "y2"}});
  void* retval = nullptr;
  std::vector<std::string> seenValues;
  // props is the third word, w[2], of AddLibraryMemberEntry. The behaviour copies its second
  // column to show what the implementation receives.
  Model().behaviour = [&](unsigned, std::vector<uint64_t>& w, CallContext*) {
    auto* a = FromWord<ValueArray*>(w[2]);
    for (uint32_t r = 0; r < a->rows; ++r) seenValues.push_back(static_cast<const char*>(ValueArrayCell(a, r, 1)));
    return StatusCode{0};
  };
  EXPECT_EQ(Call<rp::kAddLibraryMemberEntry>(&compRef_, *context_, W("d"), W("nv"), W(props), W("DATA"), W("LIB"),
                                             W("MEM"), W(&retval)),
            0u);
  EXPECT_EQ(seenValues, (std::vector<std::string>{"s3cret", "bob", "x1", "y2"})) << "the implementation sees the values";
  // Only the level-2 lines are read, since they carry the argument texts.
  auto lines = TraceLines(rp::kAddLibraryMemberEntry, 2);
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(
                "properties=[4x2](\"METAPASS\",\"********\",\"user\",\"bob\",\"dbPwd\",\"********\",\"Passphrase\",\"********\")"),
            std::string::npos)
      << lines[0];
  // The secret value appears nowhere in the call line.
  EXPECT_EQ(lines[0].find("s3cret"), std::string::npos);
  standin::TestCallContext helper;
  {
    CallContext* cc = *context_;
    ValueServiceScope scope(cc);
    // The wrapper keeps a caller's array rather than taking it over, so the test destroys props
    // itself with the type it was made with.
    kqArrayDestroy(cc, 0, 2, 10, 0, props);
  }
  // The session characters decide secret names: "metapass" matches regardless of case and
  // "ftp_pwd" matches too, while "PAS" and "user" do not.
  SessionCharacters chars;
  ASSERT_EQ(LoadSessionCharacters(&chars), kStatusOk);
  EXPECT_TRUE(IsSecretPropertyName(chars, "metapass"));
  EXPECT_TRUE(IsSecretPropertyName(chars, "ftp_pwd"));
  EXPECT_FALSE(IsSecretPropertyName(chars, "PAS"));
  EXPECT_FALSE(IsSecretPropertyName(chars, "user"));
}

// ------------------------------------------------------------------ replacement arrays
TEST_F(MethodWrapperTest, NullArraysOfPublishAreReplacedAndDestroyed) {
  // Records the rows and columns of each array the implementation receives for properties and
  // destinations.
  std::vector<std::pair<uint32_t, uint32_t>> shapes;
  Model().behaviour = [&](unsigned, std::vector<uint64_t>& w, CallContext*) {
    for (int i : {1, 2}) {
      auto* a = FromWord<ValueArray*>(w[i]);
      // Status 99 shows that a null array reached the implementation, so success proves both were
      // replaced.
      if (a == nullptr) return StatusCode{99};
      shapes.emplace_back(a->rows, a->columns);
    }
    return StatusCode{0};
  };
  // Word 0 is passed for both arrays, so the wrapper must create both replacements.
  EXPECT_EQ(Call<rp::kPublish>(&compRef_, *context_, W("T"), uint64_t{0}, uint64_t{0}), 0u);
  EXPECT_EQ(shapes, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {0, 1}}))
      << "properties two-dimensional, destinations one-dimensional";
  // Every value service call made for the replacements happened inside the value bracket.
  EXPECT_EQ(standin::ValueCallsOutsideBracket(host()), 0);
  // The host's finish reports any array not destroyed.
}

// A caller's own array reaches the implementation as the same pointer and is still the caller's
// after the call.
TEST_F(MethodWrapperTest, CallersArraysArePassedThroughAndKept) {
  ValueArray* props = nullptr;
  {
    // A separate context creates the array outside the wrapper's call context.
    standin::TestCallContext values;
    CallContext* cc = values;
    // A 0×0 matrix of element type 10, which the test destroys again at the end.
    kqMatrixCreate(cc, 0, 10, 0, 0, 0, &props);
  }
  uint64_t seen = 0;
  Model().behaviour = [&](unsigned, std::vector<uint64_t>& w, CallContext*) {
    seen = w[2];
    return StatusCode{0};
  };
  void* retval = nullptr;
  EXPECT_EQ(Call<rp::kAddLibraryMemberEntry>(&compRef_, *context_, W("d"), W("nv"), W(props), W("DATA"), W("L"),
                                             W("M"), W(&retval)),
            0u);
  // The implementation saw the caller's pointer, not a replacement.
  EXPECT_EQ(seen, W(props));
  standin::TestCallContext values;
  values.DestroyArray(props, 2);  // still the caller's: destroying it must work
}

// If creating a replacement array fails, the call ends with kStatusNoMemory before any trace,
// event or implementation call, and the output is cleared.
TEST_F(MethodWrapperTest, FailedReplacementEndsTheCallQuietly) {
  // The first creation (properties) works, the second (destinations) fails.
  int creations = 0;
  // Only allocations of sizeof(ValueArray) bytes are counted, and only the second of them fails.
  // Other value allocations are left alone.
  standin::SetValueFailure(host(), [&](int64_t size) {
    if (size != static_cast<int64_t>(sizeof(ValueArray))) return false;
    return ++creations == 2;
  });
  Level("App.ResultPackage", 2);
  // The non-null sentinel must come back as nullptr.
  void* retval = reinterpret_cast<void*>(uintptr_t{1});
  StatusCode result = Call<rp::kPublishReturningPackage>(&compRef_, *context_, W("T"), uint64_t{0}, uint64_t{0},
                                                         W(&retval));
  // The wrapper returns the failure without reaching the loggers, so even at level 2 nothing is
  // traced and no descriptor is set.
  EXPECT_EQ(result, kStatusNoMemory);
  EXPECT_EQ(retval, nullptr);
  EXPECT_TRUE(TraceLines(rp::kPublishReturningPackage).empty());
  EXPECT_EQ(ImplementationCalls(rp::kPublishReturningPackage), 0);
  EXPECT_TRUE(CallEventStates().empty());
  EXPECT_EQ(context_->get()->currentMethod, nullptr);
  // The properties array made first was destroyed: the host reports no leak.
}

// ------------------------------------------------------------------ re-entry
TEST_F(MethodWrapperTest, SameTaskReentryKeepsTheOuterLock) {
  // Runs once with the fast lock and once with tag 0, which goes through the lock service.
  for (uint32_t tag : {kHostLockFastTag, 0u}) {
    SCOPED_TRACE(tag);
    TearDown();
    SetUp();
    compRef_.lock.tag = tag;
    void* ownerInside = nullptr;
    // 0xFFFF stays if the inner call never ran.
    StatusCode inner = 0xFFFF;
    // During TrackStream the same task calls StreamDeleteNotify on the instance it already holds,
    // using the context the wrapper passed in.
    Model().behaviour = [&](unsigned k, std::vector<uint64_t>&, CallContext* context) {
      if (k == rp::kTrackStream) {
        // The same task calls back into the instance it holds.
        inner = Call<rp::kStreamDeleteNotify>(&compRef_, context, uint64_t{0x4000});
        // Read right after the inner call returns, to show that the inner call did not release the
        // outer call's lock.
        ownerInside = compRef_.lock.owner;
      }
      return StatusCode{0};
    };
    // The outer call succeeds only if the re-entered call did not block on the lock held by its
    // own task.
    EXPECT_EQ(Call<rp::kTrackStream>(&compRef_, *context_, uint64_t{7}, uint64_t{0x4000}), 0u);
    EXPECT_EQ(inner, 0u);
    EXPECT_NE(ownerInside, nullptr) << "the inner call left the outer call's lock in place";
    EXPECT_EQ(compRef_.lock.owner, nullptr) << "the outer call released it";
    EXPECT_EQ(ImplementationCalls(rp::kStreamDeleteNotify), 1);
  }
}

}  // namespace
}  // namespace zor::testing
