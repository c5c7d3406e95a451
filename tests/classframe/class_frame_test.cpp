// The class frame: class data layout, module main, class object, instance
// creation and destruction, and the class-level reference counts.
#include "tests/classframe/frame_fixture.h"

#include <regex>

namespace zor::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ------------------------------------------------------------------ layout
struct LayoutCase {
  // Expected byte offsets of each class-data region for one class, taken from its method count and
  // the thunk count of each interface; size is the total byte count of the class data.
  const char* name;
  uint32_t methods;
  std::vector<uint32_t> thunks;
  size_t implementations, compDtor, wrappers, dispatch, classVtable;
  std::vector<size_t> interfaceVtables;
  size_t appLoggers, perfLoggers, size;
};

// Each case is checked twice: against fixed offsets, and against the size formula rebuilt from its
// parts. For ResultPackageService (11 methods, thunks {4}): 0xF8+24=0x110 implementations,
// +88=0x168 compDtor, +8=0x170 wrappers, +88=0x1C8 dispatch, +8*13=0x230 class vtable, +48=0x260
// interface vtable, +8*6=0x290 app loggers, +88=0x2E8 perf loggers, +88=832.
TEST(ClassLayoutTest, OffsetsOfTheThreeClassesFollowTheSizeFormula) {
  const LayoutCase cases[] = {
      {"ResultPackage", 36, {25, 28, 29}, 0x140, 0x260, 0x268, 0x388, 0x4B8, {0x4E8, 0x5C0, 0x6B0}, 0x7A8, 0x8C8, 2536},
      {"ResultPackageHTMLEntry", 26, {22, 24}, 0x128, 0x1F8, 0x200, 0x2D0, 0x3B0, {0x3E0, 0x4A0}, 0x570, 0x640, 1808},
      {"ResultPackageService", 11, {4}, 0x110, 0x168, 0x170, 0x1C8, 0x230, {0x260}, 0x290, 0x2E8, 832},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout reads the thunk counts through the vector's data pointer, which stays valid
    // because cases is const and lives for the whole loop.
    ClassLayout layout{c.methods, static_cast<uint32_t>(c.thunks.size()), c.thunks.data()};
    EXPECT_EQ(layout.implementations(), c.implementations);
    EXPECT_EQ(layout.compDtor(), c.compDtor);
    EXPECT_EQ(layout.wrappers(), c.wrappers);
    EXPECT_EQ(layout.dispatch(), c.dispatch);
    EXPECT_EQ(layout.classVtable(), c.classVtable);
    // There is one interface vtable per thunk entry, laid end to end; for ResultPackage,
    // 0x5C0-0x4E8 = 216 = 8*(2+25).
    for (uint32_t i = 0; i < c.thunks.size(); ++i) EXPECT_EQ(layout.interfaceVtable(i), c.interfaceVtables[i]);
    EXPECT_EQ(layout.appLoggers(), c.appLoggers);
    EXPECT_EQ(layout.perfLoggers(), c.perfLoggers);
    EXPECT_EQ(layout.size(), c.size);
    size_t sumThunks = 0;
    // Each interface vtable holds two fixed 8-byte slots plus one 8-byte slot per thunk.
    for (uint32_t n : c.thunks) sumThunks += 8 * (2 + n);
    // The terms in order: a 0xF8 header, 24 bytes per interface, the implementations, the 8-byte
    // compDtor slot, the wrappers, a dispatch table with two extra slots, a 48-byte class vtable,
    // the interface vtables, and the app and perf logger arrays at 8*methods each.
    EXPECT_EQ(layout.size(), 0xF8 + 24 * c.thunks.size() + 8 * c.methods + 8 + 8 * c.methods +
                                 8 * (2 + c.methods) + 48 + sumThunks + 16 * c.methods);
  }
}

// ------------------------------------------------------------------ module main
class ModuleMainTest : public FrameTest {};

// Load runs the module main through the registration. The class data must then carry the three
// entry points, the host's monitor, the tag, and a class vtable wired to ClassNew and
// ClassRelease, and it must take 488 bytes from the allocator the host supplied.
TEST_F(ModuleMainTest, FillsTheClassDataAndHandsItOver) {
  standin::ClassRegistration reg(host(), &FrameTestClassU_MAIN);
  ASSERT_EQ(reg.Load(), 0u);
  ClassData* cd = reg.classData();
  ASSERT_NE(cd, nullptr);
  EXPECT_EQ(reinterpret_cast<void*>(cd->initClassObject), reinterpret_cast<void*>(&TestFrame::InitClassObject));
  EXPECT_EQ(reinterpret_cast<void*>(cd->termClassObject), reinterpret_cast<void*>(&TestFrame::TermClassObject));
  EXPECT_EQ(reinterpret_cast<void*>(cd->termClassData), reinterpret_cast<void*>(&TestFrame::TermClassData));
  EXPECT_EQ(cd->monitor, reg.monitor());
  EXPECT_EQ(cd->allocator, nullptr);  // the module never fills it
  EXPECT_EQ(cd->tag, kClassDataTag);
  // The second check pins the constant's byte order in memory, so a tag with its four characters
  // reversed fails even though the integer compare above passes.
  EXPECT_EQ(std::memcmp(&cd->tag, "CLAD", 4), 0);
  // The class vtable and the compDtor slot are found from the class data pointer, at the offsets
  // ClassLayout gives.
  const ClassObjectOps* vtable = TestFrame::ClassVtable(cd);
  EXPECT_EQ(vtable->classNew, &TestFrame::ClassNew);
  EXPECT_EQ(vtable->release, &ClassRelease);
  EXPECT_EQ(*TestFrame::CompDtorSlot(cd), &TestFrame::CompDtor);
  EXPECT_EQ(reg.classDataAllocator().liveBytes(), 488);
  // Module main writes exactly two trace lines, with the monitor and class data addresses printed
  // by Hex.
  EXPECT_THAT(AppLines(), ElementsAre("DOK ENTRY FrameTestClassU_MAIN() : monitor={" + Hex(reg.monitor()) + "}",
                                      "DOK NEW-CLASSDATA FrameTestClass {" + Hex(cd) + "}"));
  // liveBlocks of 0 shows that the class data went back to the same allocator it came from.
  reg.Unregister();
  EXPECT_EQ(reg.classDataAllocator().liveBlocks(), 0u);  // freed through the allocator the host lent
}

// Both failure routes end in kStatusNoMemory, including the one where the logger builder refuses a
// name. In each route main must not write the request's word and must leave no allocated block
// behind.
TEST_F(ModuleMainTest, FailingBuilderOrAllocationLeavesNothingAndTheWordUntouched) {
  struct Case {
    const char* name;
    bool refuseLogger;
    bool failAllocation;
  };
  for (const Case& c : {Case{"builder refuses", true, false}, Case{"no memory", false, true}}) {
    SCOPED_TRACE(c.name);
    // Only the builder case refuses, and only the one performance logger named here; every other
    // logger is still built.
    standin::SetLoggerRefusal(host(), [&](std::string_view name) {
      return c.refuseLogger && name == "Perf.ARM.DOK.FrameTestClass.FrameTestClass.Second";
    });
    standin::ClassRegistration reg(host(), &FrameTestClassU_MAIN);
    // The predicate ignores size and flags, so with failAllocation every allocation from the
    // class-data allocator fails.
    reg.classDataAllocator().SetFailure([&](int64_t, uint32_t) { return c.failAllocation; });
    // The sentinel is a non-null value used only for comparison; finding it unchanged shows main
    // did not store a result on failure.
    void* sentinel = reinterpret_cast<void*>(uintptr_t{0x5E47});
    void* word = sentinel;
    ClassRequest request{reg.monitor(), &word};
    // Main is called directly here instead of through reg.Load, so its status can be checked and
    // the request built by hand.
    EXPECT_EQ(FrameTestClassU_MAIN(0, &request), kStatusNoMemory);
    EXPECT_EQ(word, sentinel);
    EXPECT_EQ(reg.classDataAllocator().liveBlocks(), 0u);
  }
  // Neither failure writes any application trace line.
  EXPECT_THAT(AppLines(), IsEmpty());
}

// ------------------------------------------------------------------ InitClassObject
class InitClassObjectTest : public FrameTest {
 protected:
  // Each test starts with the class data already made by module main, so only InitClassObject's
  // behaviour is under test.
  void SetUp() override {
    FrameTest::SetUp();
    reg_ = std::make_unique<standin::ClassRegistration>(host(), &FrameTestClassU_MAIN);
    ASSERT_EQ(reg_->Load(), 0u);
    host().ClearMessages();
  }
  // The registration is dropped before the base teardown, so unregistering happens while the host
  // still exists.
  void TearDown() override {
    reg_.reset();
    FrameTest::TearDown();
  }
  // Drops the first two application lines, which are module main's ENTRY and NEW-CLASSDATA lines
  // from SetUp, leaving only the lines InitClassObject wrote.
  std::vector<std::string> InitLines() {
    auto lines = AppLines();
    lines.erase(lines.begin(), lines.begin() + 2);  // the module main's two
    return lines;
  }
  std::unique_ptr<standin::ClassRegistration> reg_;
};

// The class object starts with a count of 1 for the host. Its tables point into the class data at
// the layout offsets, it keeps the host word it was given, and it takes 184 bytes from the
// class-object allocator.
TEST_F(InitClassObjectTest, MakesTheClassObjectWithItsMetadata) {
  // Adds a matching metadata entry, so the object stores it and writes the load line with versions
  // and UUIDs.
  AddClassMetadata();
  int hostWord = 0;
  ASSERT_EQ(reg_->Init(&hostWord), 0u);
  ClassObject* co = reg_->classObject();
  ClassData* cd = reg_->classData();
  ASSERT_NE(co, nullptr);
  EXPECT_EQ(co->tag, kClassObjectTag);
  EXPECT_EQ(std::memcmp(&co->tag, "CLAS", 4), 0);
  EXPECT_TRUE(GuidEqual(co->classId, FrameTestClass::kClassId));
  EXPECT_EQ(co->ops, TestFrame::ClassVtable(cd));
  EXPECT_EQ(co->refCount, 1);
  EXPECT_EQ(co->flags, 0);
  EXPECT_EQ(co->metadata, metadata_);
  EXPECT_NE(co->metadataInterface, nullptr);
  EXPECT_EQ(co->interfaceMap, &FrameTestClass::kInterfaceMap);
  EXPECT_EQ(co->implementations, reinterpret_cast<void* const*>(TestFrame::Implementations(cd)));
  EXPECT_EQ(co->wrappers, reinterpret_cast<void* const*>(TestFrame::Wrappers(cd)));
  EXPECT_EQ(co->dispatch, reinterpret_cast<void* const*>(TestFrame::DispatchTable(cd)));
  EXPECT_EQ(co->interfaceCount, 1u);
  EXPECT_EQ(co->interfaces, TestFrame::Interfaces(cd));
  EXPECT_EQ(co->hostWord, &hostWord);
  EXPECT_EQ(co->allocator, reg_->classObjectAllocator().get());
  EXPECT_EQ(co->classData, cd);
  EXPECT_EQ(ClassCompDtor(co), &TestFrame::CompDtor);
  EXPECT_EQ(reg_->classObjectAllocator().liveBytes(), 184);
  EXPECT_THAT(InitLines(),
              ElementsAre("DOK ENTRY FrameTestClassInitClassObject()",
                          "DOK load component metadata - FrameTestClass: majorVersion=1, minorVersion=6, "
                          "majorUUID=0F1E2D3C-0000-4000-8000-00000000000A, "
                          "minorUUID=0F1E2D3C-0000-4000-8000-00000000000B",
                          "DOK NEW-CLASS FrameTestClass {" + Hex(co) + "}",
                          "DOK RETURN 0=FrameTestClassInitClassObject()"));
  // Init leaves no service block open; the one metadata interface stays open for as long as the
  // class object lives.
  EXPECT_EQ(standin::OpenServiceBlocks(host()), 0);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 1);  // kept by the class object
  // Ending the class object through Unregister releases that interface and frees its 184-byte
  // block.
  reg_->Unregister();
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(standin::OpenServiceBlocks(host()), 0);
}

TEST_F(InitClassObjectTest, MetadataWithoutTheClassGivesAClassObjectWithoutMetadata) {
  // Entries of other kinds, and a kind-10 entry of another class, do not match.
  static ClassMetadata otherKind{};
  otherKind.classId = FrameTestClass::kClassId;
  standin::MetadataBuilderOf(host()).AddEntry(9, &otherKind);
  standin::MetadataBuilderOf(host()).AddClass(kNullGuid, 2, 0, "A", "B");
  // With no matching entry Init still succeeds, and metadata stays null while the metadata
  // interface is still obtained.
  ASSERT_EQ(reg_->Init(), 0u);
  EXPECT_EQ(reg_->classObject()->metadata, nullptr);
  EXPECT_NE(reg_->classObject()->metadataInterface, nullptr);
  // No line mentions metadata, which shows that no load line was written.
  for (const auto& line : InitLines()) EXPECT_EQ(line.find("metadata"), std::string::npos) << line;
}

// Each case makes one step of InitClassObject fail. Every case must leave out unchanged, free the
// class object, close every service block and metadata interface, and end with a RETURN trace
// carrying the failing status.
TEST_F(InitClassObjectTest, MissingLoggerBlockOrMetadataFailsAndFreesTheClassObject) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    StatusCode expected;
  };
  // The second metadata case has the host hand back an interface despite refusing; the
  // open-interface check below shows Init releases that one too.
  const Case cases[] = {
      {"logger refused",
       [&] { standin::SetLoggerRefusal(host(), [](std::string_view n) { return n == "App.FrameTestClass"; }); },
       kStatusClassObjectIncomplete},
      {"service manager down", [&] { standin::StopServiceManager(host(), true); }, kStatusClassObjectIncomplete},
      {"metadata refused", [&] { standin::SetMetadataInterfaceAnswer(host(), 0x80FF0099u, false); },
       kStatusClassObjectIncomplete},
      {"metadata refused, interface left behind",
       [&] { standin::SetMetadataInterfaceAnswer(host(), 0x80FF0099u, true); }, kStatusClassObjectIncomplete},
      {"no memory for the class object",
       [&] { reg_->classObjectAllocator().SetFailure([](int64_t, uint32_t) { return true; }); }, kStatusNoMemory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host().TakeReports();
    c.arrange();
    ClassObject* sentinel = reinterpret_cast<ClassObject*>(uintptr_t{0x5E47});
    ClassObject* out = sentinel;
    auto before = AppLines().size();
    // Calls the entry point straight from the class data, with a null host word.
    EXPECT_EQ(reg_->classData()->initClassObject(reg_->classData(), nullptr, &out), c.expected);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
    EXPECT_EQ(standin::OpenServiceBlocks(host()), 0);
    EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
    auto lines = AppLines();
    // At least the ENTRY line and the RETURN line are new.
    ASSERT_GE(lines.size(), before + 2);
    char done[64];
    // The status is printed as a signed int32, the same way the trace prints it, so codes with the
    // top bit set appear negative.
    std::snprintf(done, sizeof done, "DOK RETURN %d=FrameTestClassInitClassObject()", static_cast<int32_t>(c.expected));
    EXPECT_EQ(lines.back(), done);
    // Put the host back as it was.
    standin::SetLoggerRefusal(host(), nullptr);
    // Every arrangement is undone whichever case set it, so the next case meets only its own
    // failure.
    standin::StopServiceManager(host(), false);
    host().RemoveNamedObject(nullptr, "__QELV_SERVICE_DOWN");
    standin::StartServiceManager(host());
    standin::SetMetadataInterfaceAnswer(host(), 0, false);
    reg_->classObjectAllocator().SetFailure(nullptr);
  }
}

// ------------------------------------------------------------------ instances
class InstanceTest : public InstanceFixture {
 protected:
  // The start index is clamped to the line count, so a mark past the end gives an empty result
  // instead of an invalid iterator.
  std::vector<std::string> LinesSince(size_t from) {
    auto lines = AppLines();
    return std::vector<std::string>(lines.begin() + static_cast<ptrdiff_t>(std::min(from, lines.size())), lines.end());
  }
};

// ClassNew puts the class's logger in the context only for the call and restores the caller's
// afterwards. It builds the component and handle and takes a class-object reference.
// destroyInstance runs CompDtor, which disposes with flag 0, frees the record once and returns the
// reference.
TEST_F(InstanceTest, ClassNewMakesTheInstanceAndDestroyEndsIt) {
  size_t mark = AppLines().size();
  // An arbitrary non-null marker, only compared, to show the caller's app logger is put back.
  Logger* callerApp = reinterpret_cast<Logger*>(uintptr_t{0xA11});
  ctx()->appLogger = callerApp;
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  ASSERT_NE(compRef, nullptr);
  EXPECT_EQ(ctx()->appLogger, callerApp);  // put back
  EXPECT_EQ(ctx()->perfLogger, nullptr);
  ComponentImpl* component = compRef->component;
  ASSERT_NE(component, nullptr);
  EXPECT_EQ(component->tag, kComponentImplTag);
  EXPECT_EQ(std::memcmp(&component->tag, "COMP", 4), 0);
  EXPECT_EQ(component->implementations, co_->implementations);
  EXPECT_TRUE(GuidEqual(component->classId, FrameTestClass::kClassId));
  EXPECT_EQ(component->classObject, co_);
  EXPECT_EQ(component->memory, ctx()->memory);
  EXPECT_EQ(component->allocator, ctx()->memory->allocator);
  EXPECT_EQ(component->compRef, compRef);
  EXPECT_NE(component->instance, nullptr);
  // One of the two references is the caller's; the close test shows the handle keeps that one when
  // the component goes.
  EXPECT_EQ(compRef->refCount, 2);
  // 1 for the host plus 1 held by the live instance; destroying the instance brings it back to 1.
  EXPECT_EQ(co_->refCount, 2);
  EXPECT_EQ(standin::ComponentCount(host()), 1);
  // The host is told of the new instance once, with the component's host area.
  EXPECT_THAT(standin::InstanceNotices(host()), ElementsAre(static_cast<void*>(component->hostArea)));
  EXPECT_EQ(standin::MonitorDepth(ctx()), 0);
  EXPECT_THAT(LinesSince(mark), ElementsAre("DOK LOGIC ENTRY {class:" + Hex(co_) + "}->FrameTestClassClassNew()",
                                            "DOK NEW FrameTestClass (compRef:" + Hex(compRef) + ", comp:" +
                                                Hex(component) + ")"));
  // A start and a stop message go to the class's performance logger, bracketing the creation.
  EXPECT_THAT(Lines("Perf.ARM.DOK.FrameTestClass"), ElementsAre("message 0x807FC4EC", "message 0x807FC4ED"));

  mark = AppLines().size();
  // The dispose flag 0 here stands against the 1 that closeInstance passes.
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
  auto disposes = standin::DisposeCalls(host());
  ASSERT_EQ(disposes.size(), 1u);
  EXPECT_EQ(disposes[0].flag, 0u);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
  EXPECT_EQ(standin::ComponentCount(host()), 0);
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(FrameTestClass::instanceFrees, 1);
  EXPECT_THAT(LinesSince(mark), ElementsAre("DOK ENTRY FrameTestClass {compRef:" + Hex(compRef) + "}->CompDtor()",
                                            "DOK RETURN FrameTestClass 0={compRef:" + Hex(compRef) + "}->CompDtor()"));
  EXPECT_EQ(standin::MonitorDepth(ctx()), 0);
}

// The order of the host calls of ClassNew and of the destructor, as the
// host sees them: the monitor's enter and leave, the measurement on the
// class's performance logger and the traces (addresses shown as @; other
// tests check them). ClassNew stops the measurement before it ends a
// half-made instance and writes its failure trace after leaving the
// monitor; the destructor writes its return trace after leaving it.
TEST_F(InstanceTest, MonitorMeasurementAndTracesComeInOrder) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool made;
    std::vector<std::string> journal;
  };
  // Expected journal entries: the logger prefix first, with the addresses already turned into @.
  const std::string start = "perf:message 0x807FC4EC";
  const std::string stop = "perf:message 0x807FC4ED";
  const std::string entry = "app:DOK LOGIC ENTRY {class:@}->FrameTestClassClassNew()";
  const std::string dtorEntry = "app:DOK ENTRY FrameTestClass {compRef:@}->CompDtor()";
  const std::string dtorReturn = "app:DOK RETURN FrameTestClass 0={compRef:@}->CompDtor()";
  // The failure trace shows an empty text because no error text was set. The rc values are the
  // statuses as int32: 0x80FF0077 becomes -2130771849. When the record is refused, the destructor
  // enters the monitor again, nested inside the still-held outer monitor.
  const std::vector<Case> cases = {
      {"made and destroyed", nullptr, true,
       {"enter", start, entry, "app:DOK NEW FrameTestClass (compRef:@, comp:@)", stop, "leave", "enter", dtorEntry,
        "leave", dtorReturn}},
      {"host refuses the instance", [&] { standin::SetInstanceCreateStatus(host(), 0x80FF0077u); }, false,
       {"enter", start, entry, stop, "leave", "app:DOK NEW FrameTestClass failed (rc:-2130771849), text="}},
      {"instance record refused", [&] { FrameTestClass::instanceNewStatus = 0x80FF0055u; }, false,
       {"enter", start, entry, stop, "enter", dtorEntry, "leave", dtorReturn, "leave",
        "app:DOK NEW FrameTestClass failed (rc:-2130771883), text="}},
  };
  // Addresses print as 16 uppercase hex digits; replacing them with @ keeps the expected strings
  // fixed.
  const std::regex address("[0-9A-F]{16}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The mark is taken before arranging, so only this case's lines go into the journal.
    const size_t mark = host().LoggedLines().size();
    if (c.arrange) c.arrange();
    // The journal is on only around New and destroy, so monitor lines from the fixture stay out.
    standin::SetMonitorJournal(ctx(), true);
    InstanceHandle* compRef = nullptr;
    // Compares success, not the exact status; the other tests check the statuses.
    EXPECT_EQ(New(&compRef) == 0, c.made);
    if (c.made) {
      EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
    }
    standin::SetMonitorJournal(ctx(), false);
    const auto lines = host().LoggedLines();
    std::vector<std::string> journal;
    // Only the monitor, the class app logger and the class perf logger lines are kept, in logged
    // order; only app lines have addresses masked.
    for (size_t n = mark; n < lines.size(); ++n) {
      const auto& line = lines[n];
      if (line.logger == "CallMonitor") journal.push_back(line.text);
      if (line.logger == "App.FrameTestClass") journal.push_back("app:" + std::regex_replace(line.text, address, "@"));
      if (line.logger == "Perf.ARM.DOK.FrameTestClass") journal.push_back("perf:" + line.text);
    }
    EXPECT_EQ(journal, c.journal);
    EXPECT_EQ(standin::MonitorDepth(ctx()), 0);
    // Both failure knobs are reset after each case so they do not leak into the next.
    standin::SetInstanceCreateStatus(host(), 0);
    FrameTestClass::instanceNewStatus = 0;
  }
}

// Without the class perf logger ClassNew gives 2 before making anything. No host count call is
// made and no entry trace is written. The failed trace still goes out, and the stop message lands
// on the caller's perf logger. Both context loggers end as they started.
TEST_F(InstanceTest, MissingPerformanceLoggerGivesTwoWithoutAnInstance) {
  // The caller's logger is a named one, so the lines written to it can be read back through Lines.
  Logger* callerPerf = standin::FindLogger(host(), "Perf.ARM.DOK.FrameTestClass.FrameTestClass.First");
  ctx()->perfLogger = callerPerf;
  // Clearing the class data's perf logger is what makes ClassNew refuse.
  reg_->classData()->perfLogger = nullptr;
  size_t mark = AppLines().size();
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(New(&compRef), 2u);
  EXPECT_EQ(compRef, nullptr);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
  EXPECT_THAT(standin::ComponentCountCalls(host()), IsEmpty());
  // No entry trace; the failed trace on the class logger; the measurement
  // stop on the caller's performance logger (no start was made).
  EXPECT_THAT(LinesSince(mark), ElementsAre("DOK NEW FrameTestClass failed (rc:2), text="));
  EXPECT_THAT(Lines("Perf.ARM.DOK.FrameTestClass.FrameTestClass.First"), ElementsAre("message 0x807FC4ED"));
  EXPECT_EQ(ctx()->perfLogger, callerPerf);
  EXPECT_EQ(ctx()->appLogger, nullptr);
  EXPECT_EQ(co_->refCount, 1);
}

// A missing class app logger also gives 2, and nothing reaches the class perf logger because no
// measurement was started.
TEST_F(InstanceTest, MissingApplicationLoggerGivesTwoAndInstallsNothing) {
  reg_->classData()->appLogger = nullptr;
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(New(&compRef), 2u);
  EXPECT_EQ(compRef, nullptr);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
  EXPECT_THAT(Lines("Perf.ARM.DOK.FrameTestClass"), IsEmpty());
}

// Each case fails after the handle exists. Each must leave out unchanged and no live instance or
// component, put the class count back at 1, close the error text, balance the monitor, and end
// with the failed trace carrying the host's text. countCalls lists the component-count changes
// seen for each case.
TEST_F(InstanceTest, FailuresAfterTheHandleWasMadeLeaveNothingBehind) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    StatusCode expected;
    std::vector<int64_t> countCalls;
    bool destructorRan;
  };
  const Case cases[] = {
      {"host refuses the instance", [&] { standin::SetInstanceCreateStatus(host(), 0x80FF0077u); }, 0x80FF0077u,
       {}, false},
      {"no memory for the ComponentImpl",
       [&] {
         // Fails only allocations of exactly sizeof(ComponentImpl), so the handle and other blocks
         // are still allocated.
         standin::CountingAllocator::From(ctx()->memory->allocator)->SetFailure([](int64_t size, uint32_t) {
           return size == static_cast<int64_t>(sizeof(ComponentImpl));
         });
       },
       kStatusNoMemory, {0}, false},
      {"instance record refused", [&] { FrameTestClass::instanceNewStatus = 0x80FF0055u; }, 0x80FF0055u, {1, -1},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // The error text is set after arranging so the failed trace can show it.
    standin::SetErrorText(ctx(), u"the host's reason");
    size_t mark = AppLines().size();
    size_t calls = standin::ComponentCountCalls(host()).size();
    InstanceHandle* sentinel = reinterpret_cast<InstanceHandle*>(uintptr_t{0x5E47});
    InstanceHandle* compRef = sentinel;
    EXPECT_EQ(New(&compRef), c.expected);
    EXPECT_EQ(compRef, sentinel);
    EXPECT_EQ(standin::LiveInstances(host()), 0);
    EXPECT_EQ(co_->refCount, 1);  // the class object's count is where it was
    EXPECT_EQ(standin::ComponentCount(host()), 0);
    auto countCalls = standin::ComponentCountCalls(host());
    // Only the count calls made by this New are compared, counted from the index taken before it.
    EXPECT_EQ(std::vector<int64_t>(countCalls.begin() + static_cast<ptrdiff_t>(calls), countCalls.end()),
              c.countCalls);
    EXPECT_EQ(standin::OpenErrorTexts(host()), 0);
    EXPECT_EQ(standin::MonitorDepth(ctx()), 0);
    auto lines = LinesSince(mark);
    ASSERT_FALSE(lines.empty());
    char failed[96];
    // %d on the int32 status gives the same negative form the trace writes, e.g. rc:-2130771849.
    std::snprintf(failed, sizeof failed, "DOK NEW FrameTestClass failed (rc:%d), text=the host's reason",
                  static_cast<int32_t>(c.expected));
    EXPECT_EQ(lines.back(), failed);
    bool dtorTraced = false;
    // The destructor traces only when a record was made, which here is only in the refused-record
    // case.
    for (const auto& line : lines) dtorTraced = dtorTraced || line.find("->CompDtor()") != std::string::npos;
    EXPECT_EQ(dtorTraced, c.destructorRan);
    standin::SetInstanceCreateStatus(host(), 0);
    standin::CountingAllocator::From(ctx()->memory->allocator)->SetFailure(nullptr);
    FrameTestClass::instanceNewStatus = 0;
  }
  EXPECT_EQ(FrameTestClass::instanceFrees, 0);  // no record was made: nothing to free
}

// A constructor that fails after storing its record: the class's
// InstanceFree frees it, and nothing leaks (the host reports any block).
TEST_F(InstanceTest, AFailedConstructorsRecordIsFreedByTheClass) {
  FrameTestClass::instanceNewStatus = 0x80FF0055u;
  // The constructor stores its record before it fails, so the class's free is needed exactly once.
  FrameTestClass::instanceNewLeavesRecord = true;
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(New(&compRef), 0x80FF0055u);
  EXPECT_EQ(FrameTestClass::instanceFrees, 1);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
  EXPECT_EQ(co_->refCount, 1);
}

// Running out of memory for the ComponentImpl also goes through the context's error setter:
// exactly one call, and the status is left in the context.
TEST_F(InstanceTest, ComponentImplWithoutMemoryGoesThroughTheErrorSetter) {
  standin::CountingAllocator::From(ctx()->memory->allocator)->SetFailure([](int64_t size, uint32_t) {
    return size == static_cast<int64_t>(sizeof(ComponentImpl));
  });
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(New(&compRef), kStatusNoMemory);
  EXPECT_EQ(ctx()->status, kStatusNoMemory);
  EXPECT_THAT(standin::ErrorSetCalls(ctx()), ElementsAre(kStatusNoMemory));
}

// closeInstance disposes with flag 1 inside the monitor and clears the handle's component. It
// leaves the caller's single reference, and the instance stays live until that reference is
// released.
TEST_F(InstanceTest, CloseInstanceDisposesInsideTheMonitorAndKeepsTheCallersReference) {
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  int entersBefore = standin::MonitorEnters(ctx());
  EXPECT_EQ(co_->ops->closeInstance(co_, ctx(), compRef->component), 0u);
  auto disposes = standin::DisposeCalls(host());
  ASSERT_EQ(disposes.size(), 1u);
  EXPECT_EQ(disposes[0].flag, 1u);
  EXPECT_GT(standin::MonitorEnters(ctx()), entersBefore);
  EXPECT_EQ(standin::MonitorDepth(ctx()), 0);
  EXPECT_EQ(compRef->component, nullptr);
  EXPECT_EQ(compRef->refCount, 1);  // the caller's
  EXPECT_EQ(standin::LiveInstances(host()), 1);
  // Releasing the caller's last reference is what ends the instance.
  EXPECT_EQ(CompRefRelease(compRef, ctx()), 0u);
  EXPECT_EQ(standin::LiveInstances(host()), 0);
}

// The destructor sends one link-released event per set event link, in index order. If any send
// fails it answers 1, not the event's value (0x2A here). A failing record free overrides that with
// its own status.
TEST_F(InstanceTest, DestructorAnnouncesEveryEventLinkAndReportsTheFirstFailure) {
  struct Case {
    const char* name;
    std::vector<int> links;
    uint32_t eventResult;
    StatusCode freeStatus;
    StatusCode expected;
  };
  const Case cases[] = {
      {"no links", {}, 0, 0, 0},
      {"all seven links", {0, 1, 2, 3, 4, 5, 6}, 0, 0, 0},
      {"a link not delivered", {3}, 0x2A, 0, 1},
      {"instance record not freed, links fine", {0, 1}, 0, 0x80FF0066u, 0x80FF0066u},
      {"both fail: the record's status wins", {1}, 0x2A, 0x80FF0066u, 0x80FF0066u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceHandle* compRef = nullptr;
    ASSERT_EQ(New(&compRef), 0u);
    // Distinct non-null values, 0x100+i, mark the links that are set; they are only compared.
    for (int i : c.links) compRef->eventLinks[i] = reinterpret_cast<void*>(uintptr_t{0x100u + static_cast<unsigned>(i)});
    standin::SetEventResult(host(), c.eventResult);
    FrameTestClass::instanceFreeStatus = c.freeStatus;
    size_t before = standin::DeliveredEvents(host()).size();
    EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), c.expected);
    auto events = standin::DeliveredEvents(host());
    events.erase(events.begin(), events.begin() + static_cast<ptrdiff_t>(before));
    // Empty link slots produce no event, so the event count equals the number of set links.
    ASSERT_EQ(events.size(), c.links.size());
    for (size_t e = 0; e < events.size(); ++e) {
      int i = c.links[e];
      // Expected mode for each link index; only link 0 is sent directly, and event numbers run
      // from 1.
      static const uint16_t kModes[7] = {0, 1, 2, 1, 1, 2, 1};
      EXPECT_EQ(events[e].mode, kModes[i]);
      EXPECT_EQ(events[e].direct, i == 0);
      EXPECT_EQ(events[e].number, i + 1);
      EXPECT_EQ(events[e].kind, kEventKindLinkReleased);
      EXPECT_EQ(events[e].payloadWord, compRef);
      EXPECT_EQ(events[e].contextWord1, ctx()->eventWord);
      EXPECT_EQ(events[e].contextWord2, ctx()->valueBracket);
    }
    EXPECT_EQ(standin::LiveInstances(host()), 0);
    // The class object is back at 1 in every case, failures included.
    EXPECT_EQ(co_->refCount, 1);
    FrameTestClass::instanceFreeStatus = 0;
    standin::SetEventResult(host(), 0);
  }
}

// The class object is ended once, by the release that takes its count to
// 0, whether that is the host's release or the last instance's.
TEST_F(InstanceTest, ClassObjectIsFreedOnceByTheLastRelease) {
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  size_t mark = AppLines().size();
  // From here the only remaining class-object reference is the one held by the instance.
  reg_->ReleaseClassObject();  // the host's reference: 2 -> 1, the class object stays
  EXPECT_EQ(reg_->classObjectAllocator().liveBytes(), 184);
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);  // 1 -> 0: ended here
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
  auto lines = LinesSince(mark);
  int terms = 0;
  // rfind at position 0 is a prefix test, so only TermClassObject entry lines are counted.
  for (const auto& line : lines) terms += line.rfind("DOK ENTRY FrameTestClassTermClassObject()", 0) == 0;
  EXPECT_EQ(terms, 1);
  // The CompDtor return trace is the last line, so the class object ended inside the destructor,
  // before that trace.
  EXPECT_EQ(lines.back(), "DOK RETURN FrameTestClass 0={compRef:" + Hex(compRef) + "}->CompDtor()");
}

// The host may call TermClassObject itself: that gives its reference back.
// The object ends when its count reaches 0, at once or with the last
// instance; a second call, or one after the end, does nothing (ASan sees
// any touch of the freed object).
TEST_F(InstanceTest, TermClassObjectCalledByTheHostGivesBackItsReferenceOnce) {
  // Counts the TermClassObject entry lines written since the given mark.
  auto terms = [&](size_t mark) {
    int n = 0;
    for (const auto& line : LinesSince(mark)) n += line.rfind("DOK ENTRY FrameTestClassTermClassObject()", 0) == 0;
    return n;
  };
  // With a live instance the object stays until the instance ends.
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  size_t mark = AppLines().size();
  // The host's reference is given back while the instance still holds one, so the count goes to 1
  // and the object stays.
  EXPECT_EQ(reg_->TermClassObject(), 0u);
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(reg_->TermClassObject(), 0u);  // the host's reference is given back once only
  EXPECT_EQ(co_->refCount, 1);
  EXPECT_EQ(reg_->classObjectAllocator().liveBytes(), 184);
  EXPECT_EQ(terms(mark), 0);
  // The instance's release takes the count to 0 and ends the object exactly once.
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);  // 1 -> 0: ended here
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(terms(mark), 1);
  EXPECT_EQ(reg_->TermClassObject(), 0u);  // after the end: nothing
  EXPECT_EQ(terms(mark), 1);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
}

// With no instance, the first call takes the count from 1 to 0 and frees the object; the second
// finds it ended and writes no trace.
TEST_F(InstanceTest, TermClassObjectTwiceWithoutInstancesEndsTheObjectOnce) {
  size_t mark = AppLines().size();
  EXPECT_EQ(reg_->TermClassObject(), 0u);
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(reg_->TermClassObject(), 0u);
  int terms = 0;
  for (const auto& line : LinesSince(mark)) terms += line.rfind("DOK ENTRY FrameTestClassTermClassObject()", 0) == 0;
  EXPECT_EQ(terms, 1);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
}

TEST_F(InstanceTest, ClassReleaseFromOneToZeroStoresZeroAndTerminates) {
  // Starts at -1 so a missing write of the count would show.
  int32_t count = -1;
  // ClassAddRef and ClassRelease both store the new count through the address they are given.
  EXPECT_EQ(ClassAddRef(co_, nullptr, &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(ClassRelease(co_, nullptr, &count), 0u);
  EXPECT_EQ(count, 1);
  size_t mark = AppLines().size();
  // Going from 1 to 0 terminates the object, as the ENTRY and RETURN lines of TermClassObject
  // below show.
  EXPECT_EQ(ClassRelease(co_, nullptr, &count), 0u);
  EXPECT_EQ(count, 0);
  reg_->ClassObjectEnded();
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
  ClassData* cd = reg_->classData();
  // TermClassData then frees the class data, and its return trace shows W_OK rather than a number.
  reg_->TermClassData();
  EXPECT_EQ(reg_->classDataAllocator().liveBlocks(), 0u);
  EXPECT_THAT(LinesSince(mark),
              ElementsAre("DOK ENTRY FrameTestClassTermClassObject() : classObject={" + Hex(co_) + "}",
                          "DOK RETURN 0=FrameTestClassTermClassObject() : classObject={" + Hex(co_) + "}",
                          "DOK ENTRY FrameTestClassTermClassData() : classData={" + Hex(cd) + "}",
                          "DOK RETURN W_OK=FrameTestClassTermClassData() : classData={" + Hex(cd) + "}"));
}

TEST_F(InstanceTest, TermClassObjectWithoutAServiceBlockKeepsTheMetadataInterface) {
  // The interface is saved first because the class object is freed below.
  ComponentMetadataInterface* iface = co_->metadataInterface;
  // With the service manager stopped, termination cannot get a service block and leaves the
  // metadata interface open; it is released by hand once the manager is back.
  standin::StopServiceManager(host(), true);
  int32_t count = -1;
  ClassRelease(co_, nullptr, &count);
  EXPECT_EQ(count, 0);
  reg_->ClassObjectEnded();
  EXPECT_EQ(reg_->classObjectAllocator().liveBlocks(), 0u);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 1);
  // Give it back by hand so that the host finishes clean.
  standin::StopServiceManager(host(), false);
  host().RemoveNamedObject(nullptr, "__QELV_SERVICE_DOWN");
  standin::StartServiceManager(host());
  ReleaseMetadataInterface(iface);
  EXPECT_EQ(standin::OpenMetadataInterfaces(host()), 0);
}

// The interface instance's first two ops are addRef and release. Each stores the new count when
// given an address and still counts without one. The count goes 1→2→3→2→1→0, and at 0 the
// interface instance is destroyed.
TEST_F(InstanceTest, InterfaceInstanceCountsAndIsDestroyedAtZero) {
  InstanceHandle* compRef = nullptr;
  ASSERT_EQ(New(&compRef), 0u);
  InterfaceInstance* ii = standin::NewInterfaceInstance(host(), compRef, TestFrame::Interfaces(reg_->classData())->vtable);
  using Op = StatusCode (*)(InterfaceInstance*, CallContext*, int32_t*);
  auto addRef = reinterpret_cast<Op>(ii->ops[0]);
  auto release = reinterpret_cast<Op>(ii->ops[1]);
  int32_t count = 0;
  EXPECT_EQ(addRef(ii, ctx(), &count), 0u);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(addRef(ii, ctx(), nullptr), 0u);
  EXPECT_EQ(release(ii, ctx(), nullptr), 0u);  // no address: still counts
  EXPECT_EQ(ii->refCount, 2);
  EXPECT_EQ(release(ii, ctx(), &count), 0u);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(release(ii, ctx(), &count), 0u);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
  EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
}

// The release that brings the count to 0 answers what the host's destroy
// answered, a failure included; earlier releases answer 0 whatever the
// host would say.
TEST_F(InstanceTest, LastInterfaceReleaseAnswersTheHostsDestroyStatus) {
  struct Case {
    StatusCode destroy;
    bool countAddress;
  };
  // The cases are success, two failure codes, and one non-zero code without the top bit. One case
  // passes no count address.
  for (const Case& c : {Case{0, true}, Case{0x8000AB01u, true}, Case{0x8000AB02u, false}, Case{0x3010, true}}) {
    SCOPED_TRACE(c.destroy);
    InstanceHandle* compRef = nullptr;
    ASSERT_EQ(New(&compRef), 0u);
    standin::SetInterfaceInstanceDestroyStatus(host(), c.destroy);
    InterfaceInstance* ii =
        standin::NewInterfaceInstance(host(), compRef, TestFrame::Interfaces(reg_->classData())->vtable);
    using Op = StatusCode (*)(InterfaceInstance*, CallContext*, int32_t*);
    auto addRef = reinterpret_cast<Op>(ii->ops[0]);
    auto release = reinterpret_cast<Op>(ii->ops[1]);
    // Starts at -7 so the check below proves a 0 was written.
    int32_t count = -7;
    int32_t* address = c.countAddress ? &count : nullptr;
    ASSERT_EQ(addRef(ii, ctx(), nullptr), 0u);
    // The first release leaves one reference, so it answers 0 and the interface instance stays
    // live.
    EXPECT_EQ(release(ii, ctx(), address), 0u) << "not the last reference";
    EXPECT_EQ(standin::LiveInterfaceInstances(host()), 1);
    // The last release answers the host's destroy status unchanged, whatever it is.
    EXPECT_EQ(release(ii, ctx(), address), c.destroy);
    if (c.countAddress) {
      EXPECT_EQ(count, 0);
    }
    EXPECT_EQ(standin::LiveInterfaceInstances(host()), 0);
    standin::SetInterfaceInstanceDestroyStatus(host(), 0);
    // Ends the component only after its interface instance is gone.
    EXPECT_EQ(co_->ops->destroyInstance(co_, ctx(), compRef), 0u);
  }
}

}  // namespace
}  // namespace zor::testing
