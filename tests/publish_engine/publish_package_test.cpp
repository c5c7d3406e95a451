// The publishing engine through the stand-in host and the stand-in modules
// loaded by name: target resolution, the recorded calls of a direct
// publish, the extra archive and WebDAV copies, and the failures.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "platform/host/status_notes.h"
#include "platform/host/streams.h"
#include "platform/modules/standin_modules.h"
#include "tests/publish_engine/engine_fixture.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failure status handed to recorder().Fail and FailLoad. The tests expect PublishPackage to pass
// it back unchanged or to map it to a copy-specific status.
constexpr StatusCode kModuleFailure = 0x80AB0001u;

// A directory of its own for one test, removed at the end.
class ScratchDir {
 public:
  const std::string& path() const { return path_; }
  // Directories stored under the path.
  int Stored() const {
    // Only subdirectories are counted, so a written archive copy shows as exactly one.
    int n = 0;
    for (auto& e : fs::directory_iterator(path_)) n += e.is_directory() ? 1 : 0;
    return n;
  }

 private:
  // temp_ is declared before path_ so that it is built first and path_ can read its path.
  TempDirectory temp_{"zor-engine"};
  std::string path_ = temp_.path().string();
};

class PublishPackageTest : public EngineTest {};

TEST_F(PublishPackageTest, TargetsResolveCaseBlindToTheirRow) {
  struct Case {
    const char* target;
    const char* module;
  };
  // Each target resolves with or without the TO_ prefix and in any letter case: the queue forms to
  // ZORPUBQ, email to ZORPUBEM, and the last two to ZORPUBSP.
  for (Case c : {Case{"TO_QUEUE", "ZORPUBQ"}, Case{"queue", "ZORPUBQ"}, Case{"To_Queue", "ZORPUBQ"},
                 Case{"email", "ZORPUBEM"}, Case{"to_sharepoint", "ZORPUBSP"}, Case{"SHAREPOINT", "ZORPUBSP"}}) {
    SCOPED_TRACE(c.target);
    // Each case gets a cleared recorder and a freshly initialised table, so the single Publish
    // counted belongs to this target.
    recorder().Reset();
    InitTransportTable(&table());
    PackageRecord* p = NewPackage(1);
    EXPECT_EQ(Run(p, {c.target}), 0u);
    EXPECT_EQ(CallsOf(c.module, "Publish").size(), 1u);
    // Unloading here lets the next case load its module into a clean table.
    UnloadTransports(&table());
  }
}

TEST_F(PublishPackageTest, UnknownOrEmptyTargetFailsWithItsArguments) {
  for (const char* target : {"FROM_QUEUE", "", "TO_NOWHERE"}) {
    SCOPED_TRACE(target);
    // The count is taken before the run because argument sets pile up across the loop.
    size_t before = standin::StatusArgumentSets(host()).size();
    EXPECT_EQ(Run(NewPackage(1), {target}), kStatusUnknownTransport);
    auto sets = standin::StatusArgumentSets(host());
    ASSERT_EQ(sets.size(), before + 1);
    ASSERT_EQ(sets.back().size(), 2u);
    // The status carries two arguments: the target's length, then its text.
    EXPECT_EQ(standin::StatusArgumentInteger(sets.back()[0]), static_cast<int32_t>(std::strlen(target)));
    EXPECT_EQ(sets.back()[1], target);
  }
  // Target resolution fails before any module is loaded.
  EXPECT_THAT(loads(), IsEmpty());
}

TEST_F(PublishPackageTest, DirectPublishCallsInOrderAndReportsUnusedOptions) {
  // ZORPUBQ refuses COLOUR as not its option, which makes COLOUR an unused option rather than a
  // failure.
  recorder().Fail("ZORPUBQ", "SetOption", kStatusNotThisModulesOption, "COLOUR");
  EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", {{"PRIORITY", "5"}, {"COLOUR", "red"}}, {"q.one", "q.two"}}), 0u);
  // Both destinations are added first, then each option is offered, then Publish and EndPublish
  // are called, in that order.
  EXPECT_THAT(Slots(), ElementsAre("ZORPUBQ.AddTarget", "ZORPUBQ.AddTarget", "ZORPUBQ.SetOption",
                                   "ZORPUBQ.SetOption", "ZORPUBQ.Publish", "ZORPUBQ.EndPublish"));
  auto publish = CallsOf("ZORPUBQ", "Publish");
  EXPECT_THAT(publish[0].targets, ElementsAre("q.one", "q.two"));
  // The refused COLOUR is left out of the options Publish receives.
  EXPECT_THAT(publish[0].options, ElementsAre("PRIORITY=5"));
  EXPECT_EQ(publish[0].archiveCopy, 0);
  EXPECT_EQ(publish[0].webdavCopy, 0);
  // EndPublish gets the chain the row collected.
  EXPECT_THAT(CallsOf("ZORPUBQ", "EndPublish")[0].targets, ElementsAre("q.one", "q.two"));
  // usedFlag marks the queue row as the one this publish went through.
  EXPECT_EQ(table().rows[kTransportQueue].usedFlag, 1);
  // The request's task was taken from the host; the module was loaded for it.
  EXPECT_EQ(request().task, CurrentTaskWord(hostObject()));
  ASSERT_EQ(loads().size(), 1u);
  // The load records the request's task as its last word, which shows the module was loaded for
  // that task.
  EXPECT_EQ(loads()[0].last, reinterpret_cast<uint64_t>(request().task));
  // The unused option is reported during the release, with slot 140 at 1;
  // the setting is restored afterwards.
  EXPECT_THAT(PublishMessages(), ElementsAre("50:COLOUR"));
  // Every message of the module set was issued while slot 140 was set to 1.
  for (auto& m : host().Messages()) {
    if (m.set == kModuleMessageSet) {
      EXPECT_EQ(m.setting140, 1u);
    }
  }
  EXPECT_EQ(standin::Slot140Setting(host()), 0u);
  // Two calls to slot 140: one sets it for the release, the other restores it to 0.
  EXPECT_EQ(standin::Slot140Calls(host()), 2);
}

// Target words left in a row by an earlier publish are not followed: each
// publish chains its destinations afresh.
TEST_F(PublishPackageTest, StaleTargetWordsOfARowAreNotFollowed) {
  // The row's target words point at a record from an earlier publish. The run must chain its own
  // destinations and leave stale.next alone.
  TargetRecord stale{};
  table().rows[kTransportQueue].targetSlot = &stale;
  table().rows[kTransportQueue].firstTarget = &stale;
  EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", {}, {"one", "two"}}), 0u);
  EXPECT_THAT(CallsOf("ZORPUBQ", "Publish")[0].targets, ElementsAre("one", "two"));
  EXPECT_EQ(stale.next, nullptr);
}

TEST_F(PublishPackageTest, AGivenTaskIsKeptAndTheTableKeepsItsModule) {
  PackageRecord* p = NewPackage(1);
  Publish given{"TO_QUEUE"};
  // A nonzero task is kept as given rather than replaced by the current task.
  given.task = reinterpret_cast<void*>(uintptr_t{0x1234});
  EXPECT_EQ(Run(p, given), 0u);
  EXPECT_EQ(request().task, given.task);
  ASSERT_EQ(loads().size(), 1u);
  EXPECT_EQ(loads()[0].last, uint64_t{0x1234});
  // A second publish through the same table uses the loaded module.
  table().rows[kTransportQueue].usedFlag = 0;
  // With usedFlag reset the row can be used again, and its already loaded module serves the second
  // publish, so LoadsOf stays at 1.
  EXPECT_EQ(Run(p, {"TO_QUEUE"}), 0u);
  EXPECT_EQ(LoadsOf("ZORPUBQ"), 1);
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish").size(), 2u);
}

TEST_F(PublishPackageTest, PublishReturningFillsTheOutputsOrFallsBackToPublish) {
  PackageRecord* p = NewPackage(1);
  Publish returning{"TO_QUEUE"};
  returning.wantInformation = true;
  EXPECT_EQ(Run(p, returning), 0u);
  // Asking for information makes the engine call PublishReturning instead of Publish, and
  // entryUsed points at the queue row.
  EXPECT_EQ(information(), "ZORPUBQ:1");
  EXPECT_EQ(request().entryUsed, &table().rows[kTransportQueue]);
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish").size(), 0u);

  // A module that cannot return information: Publish with the same call
  // record, no information and no row reported.
  recorder().Fail("ZORPUBQ", "PublishReturning", kStatusNotThisModulesOption | 0x00400000u);
  // usedFlag is reset before each further run so that the row can be used again.
  table().rows[kTransportQueue].usedFlag = 0;
  // When PublishReturning gives the not-this-module status, the engine falls back to Publish,
  // leaving information empty and entryUsed null.
  EXPECT_EQ(Run(p, returning), 0u);
  EXPECT_EQ(information(), "");
  EXPECT_EQ(request().entryUsed, nullptr);
  auto calls = recorder().Calls("ZORPUBQ");
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2].slot, "Publish");
  // Publish is the second-to-last call, with EndPublish after it, and receives the same call
  // record in word 1 as the refused PublishReturning.
  EXPECT_EQ(calls[calls.size() - 2].words[1], CallsOf("ZORPUBQ", "PublishReturning").back().words[1]);

  // Any other failure of PublishReturning is the publish's failure.
  recorder().Reset();
  recorder().Fail("ZORPUBQ", "PublishReturning", kModuleFailure);
  table().rows[kTransportQueue].usedFlag = 0;
  // Any other status ends the publish with that status and message 53 naming the transport, with
  // no fallback.
  EXPECT_EQ(Run(p, returning), kModuleFailure);
  EXPECT_EQ(CallsOf("ZORPUBQ", "Publish").size(), 0u);
  EXPECT_THAT(PublishMessages(), ::testing::Contains("53:QUEUE"));
}

// The module writes the information length as 64 bits: a caller's length
// word between two guard words keeps its neighbours.
TEST_F(PublishPackageTest, TheInformationLengthIsA64BitWordBetweenItsNeighbours) {
  // length starts at -1 between two guard words, so a 32-bit write would leave its high half set,
  // and a write wider than 64 bits would change a guard.
  struct {
    uint64_t before = 0x1111111111111111u;
    int64_t length = -1;
    uint64_t after = 0x2222222222222222u;
  } guarded;
  char* text = nullptr;
  // The request is built by hand rather than through Run so that the length can live inside the
  // guarded struct.
  PublishRequest r{};
  r.package = NewPackage(1);
  r.table = &table();
  r.target = "ARCHIVE";
  r.targetLength = 7;
  ScratchDir dir;
  const char* names[] = {"ARCHIVE_PATH"};
  int32_t nameLengths[] = {12};
  const char* values[] = {dir.path().c_str()};
  int32_t valueLengths[] = {static_cast<int32_t>(dir.path().size())};
  r.propertyCount = 1;
  r.propertyNames = names;
  r.propertyNameLengths = nameLengths;
  r.propertyValues = values;
  r.propertyValueLengths = valueLengths;
  r.pool = pool();
  r.informationText = &text;
  r.informationLength = &guarded.length;
  ASSERT_EQ(PublishPackage(&r), 0u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(guarded.length, static_cast<int64_t>(std::strlen(text)));
  // The archive module's information text is a path whose parent is the archive directory.
  EXPECT_EQ(fs::path(text).parent_path(), fs::path(dir.path()));
  EXPECT_EQ(guarded.before, 0x1111111111111111u);
  EXPECT_EQ(guarded.after, 0x2222222222222222u);
  EXPECT_EQ(r.entryUsed, &table().rows[kTransportArchive]);
  // Freed with length + 1 because the text carries a terminator after its length.
  HostFree(pool(), text, guarded.length + 1);
}

TEST_F(PublishPackageTest, APackageNestedInItselfIsRefusedUnlessTheCheckIsSkipped) {
  PackageRecord* top = NewPackage(4);
  PackageRecord* middle = NewPackage(5);
  AddNested(top, middle);
  // middle holds another record with the top's id 4, so the top is nested in itself one level
  // down. The run fails before any module is loaded.
  AddNested(middle, NewPackage(4));
  EXPECT_EQ(Run(top, {"TO_QUEUE"}), kStatusNestedInItself);
  EXPECT_THAT(loads(), IsEmpty());
  Publish skip{"TO_QUEUE"};
  // With skipSelfCheck set, the same package publishes.
  skip.skipSelfCheck = 1;
  EXPECT_EQ(Run(top, skip), 0u);
}

TEST_F(PublishPackageTest, WithoutACurrentTaskNothingIsLoaded) {
  // With no current task the engine fails with kStatusNoCurrentTask before loading anything, and
  // request().task stays null.
  host().SetNoTask(true);
  EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", {{"A", "1"}}}), kStatusNoCurrentTask);
  host().SetNoTask(false);
  EXPECT_THAT(loads(), IsEmpty());
  EXPECT_EQ(request().task, nullptr);
}

TEST_F(PublishPackageTest, ArchivePathForAnotherTransportMakesAnArchiveCopyFirst) {
  ScratchDir dir;
  PackageRecord* p = NewPackage(7, "seven");
  // ARCHIVE_PATH with a queue target adds an archive copy. The archive module is offered both
  // options and publishes first, then the queue publishes, and EndPublish runs for the queue
  // before the archive.
  EXPECT_EQ(Run(p, {"TO_QUEUE", {{"ARCHIVE_PATH", dir.path()}, {"PRIORITY", "1"}}}), 0u);
  EXPECT_THAT(Slots(), ElementsAre("ZORPUBAR.SetOption", "ZORPUBAR.SetOption", "ZORPUBAR.Publish",
                                   "ZORPUBQ.SetOption", "ZORPUBQ.Publish", "ZORPUBQ.EndPublish",
                                   "ZORPUBAR.EndPublish"));
  auto archive = CallsOf("ZORPUBAR", "Publish");
  EXPECT_EQ(archive[0].archiveCopy, 1);
  EXPECT_THAT(archive[0].options, ElementsAre("ARCHIVE_PATH=" + dir.path()));
  auto queue = CallsOf("ZORPUBQ", "Publish");
  // The queue's Publish is told that an archive copy was made.
  EXPECT_EQ(queue[0].archiveCopy, 1);
  EXPECT_THAT(queue[0].options, ElementsAre("PRIORITY=1"));  // the archive path is withheld
  // One stored directory shows the archive copy was written to the path.
  EXPECT_EQ(dir.Stored(), 1);
  // Only the queue row is marked; the archive module stays loaded.
  EXPECT_EQ(table().rows[kTransportArchive].usedFlag, 0);
  EXPECT_NE(table().rows[kTransportArchive].publishHandle, nullptr);
  // PRIORITY was not taken by the archive module but by the queue's.
  EXPECT_THAT(PublishMessages(), IsEmpty());
}

TEST_F(PublishPackageTest, TwoArchivePathsAreBothOfferedAndOnlyTheLaterWithheld) {
  ScratchDir first, second;
  // Both ARCHIVE_PATH values reach the archive module, and the later one is where the copy is
  // stored. The queue is given only the first, because only the later one is withheld.
  EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", {{"ARCHIVE_PATH", first.path()}, {"ARCHIVE_PATH", second.path()}}}), 0u);
  EXPECT_THAT(CallsOf("ZORPUBAR", "Publish")[0].options,
              ElementsAre("ARCHIVE_PATH=" + first.path(), "ARCHIVE_PATH=" + second.path()));
  EXPECT_THAT(CallsOf("ZORPUBQ", "Publish")[0].options, ElementsAre("ARCHIVE_PATH=" + first.path()));
  EXPECT_EQ(second.Stored(), 1);
}

TEST_F(PublishPackageTest, ArchivePathIsAnOrdinaryOptionOfTheArchiveAndInLowerCase) {
  ScratchDir dir;
  // With the archive as the target, ARCHIVE_PATH is an ordinary option and archiveCopy stays 0.
  EXPECT_EQ(Run(NewPackage(1), {"TO_ARCHIVE", {{"ARCHIVE_PATH", dir.path()}}}), 0u);
  EXPECT_EQ(CallsOf("ZORPUBAR", "Publish").size(), 1u);
  EXPECT_EQ(CallsOf("ZORPUBAR", "Publish")[0].archiveCopy, 0);

  // A table of its own: the archive row is marked used in this one.
  UnloadTransports(&table());
  InitTransportTable(&table());
  recorder().Reset();
  // Here the lower-case archive_path makes no archive copy and reaches the queue as an ordinary
  // option.
  EXPECT_EQ(Run(NewPackage(2), {"TO_QUEUE", {{"archive_path", dir.path()}}}), 0u);
  EXPECT_EQ(CallsOf("ZORPUBAR", "Publish").size(), 0u);
  EXPECT_THAT(CallsOf("ZORPUBQ", "Publish")[0].options, ElementsAre("archive_path=" + dir.path()));
}

TEST_F(PublishPackageTest, ParentUrlMakesAWebdavCopyExceptForWebdavAndSharePoint) {
  // PARENT_URL with a queue target makes a WebDAV copy through ZORPUBWD, which gets the option and
  // no targets. The queue's Publish is flagged with webdavCopy and gets no options.
  EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", {{"PARENT_URL", "https://dav.example/c"}}}), 0u);
  auto copy = CallsOf("ZORPUBWD", "Publish");
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_EQ(copy[0].webdavCopy, 1);
  EXPECT_THAT(copy[0].targets, IsEmpty());
  EXPECT_THAT(copy[0].options, ElementsAre("PARENT_URL=https://dav.example/c"));
  auto queue = CallsOf("ZORPUBQ", "Publish");
  EXPECT_EQ(queue[0].webdavCopy, 1);
  EXPECT_THAT(queue[0].options, IsEmpty());
  EXPECT_THAT(Slots(), ::testing::Contains("ZORPUBWD.EndPublish"));

  // For the two targets in this loop no copy is made: there is exactly one Publish, and it gets
  // COLLECTION_URL as a plain option.
  for (const char* target : {"TO_WEBDAV", "TO_SHAREPOINT"}) {
    SCOPED_TRACE(target);
    UnloadTransports(&table());
    InitTransportTable(&table());
    recorder().Reset();
    EXPECT_EQ(Run(NewPackage(2), {target, {{"COLLECTION_URL", "https://dav.example/d"}}}), 0u);
    auto calls = recorder().Calls();
    int publishes = 0;
    for (auto& c : calls) {
      if (c.slot != "Publish") continue;
      ++publishes;
      EXPECT_EQ(c.webdavCopy, 0);
      EXPECT_THAT(c.options, ElementsAre("COLLECTION_URL=https://dav.example/d"));
    }
    EXPECT_EQ(publishes, 1);
  }
}

TEST_F(PublishPackageTest, ArchiveAndWebdavTogetherFailBeforeAnythingIsLoaded) {
  // ARCHIVE_PATH and COLLECTION_URL together are refused before any load, and both are then
  // reported as unused with message 50.
  EXPECT_EQ(Run(NewPackage(1), {"TO_EMAIL", {{"ARCHIVE_PATH", "/tmp/x"}, {"COLLECTION_URL", "https://d"}}}),
            kStatusArchiveAndWebdav);
  EXPECT_THAT(loads(), IsEmpty());
  // Both are unused: nothing took them.
  EXPECT_THAT(PublishMessages(), ElementsAre("50:ARCHIVE_PATH", "50:COLLECTION_URL"));
}

// Each failure of a direct publish: its status, the messages, and EndPublish
// for every loaded row.
TEST_F(PublishPackageTest, FailuresOfADirectPublish) {
  struct Case {
    const char* name;
    const char* module;
    const char* slot;
    const char* text;
    std::vector<std::pair<std::string, std::string>> properties;
    StatusCode expected;
    std::vector<std::string> messages;
    std::vector<std::string> endPublish;
  };
  ScratchDir dir;
  const std::string path = dir.path();
  // Each case makes one slot fail, and ZORPUBQ also refuses SKIPPED, so SKIPPED is reported unused
  // once it has been offered. In the option case B fails hard and C is never reported. A failed
  // archive or WebDAV copy maps to its own status, and EndPublish runs for the queue row and then
  // for each copy row that was loaded.
  std::vector<Case> cases = {
      {"publish", "ZORPUBQ", "Publish", "", {}, kModuleFailure, {"53:QUEUE"}, {"ZORPUBQ"}},
      {"target", "ZORPUBQ", "AddTarget", "q.two", {}, kModuleFailure, {}, {"ZORPUBQ"}},
      // A hard option failure: that option and the later ones are not
      // reported as unused; the earlier unused one is.
      {"option",
       "ZORPUBQ",
       "SetOption",
       "B",
       {{"SKIPPED", "1"}, {"B", "2"}, {"C", "3"}},
       kModuleFailure,
       {"50:SKIPPED"},
       {"ZORPUBQ"}},
      // A failed archive copy: the later options are still reported.
      {"archive copy",
       "ZORPUBAR",
       "Publish",
       "",
       {{"ARCHIVE_PATH", path}, {"C", "3"}},
       kStatusArchiveCopyFailed,
       {"53:ARCHIVE", "50:C"},
       {"ZORPUBQ", "ZORPUBAR"}},
      {"archive option", "ZORPUBAR", "SetOption", "ARCHIVE_PATH", {{"ARCHIVE_PATH", path}}, kModuleFailure,
       {"50:ARCHIVE_PATH"}, {"ZORPUBQ", "ZORPUBAR"}},
      {"webdav copy",
       "ZORPUBWD",
       "Publish",
       "",
       {{"PARENT_URL", "https://d"}},
       kStatusWebdavCopyFailed,
       {"53:WEBDAV"},
       {"ZORPUBQ", "ZORPUBWD"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder().Reset();
    host().ClearMessages();
    InitTransportTable(&table());
    recorder().Fail("ZORPUBQ", "SetOption", kStatusNotThisModulesOption, "SKIPPED");
    // AddTarget and SetOption fail only for the named target or option; the other slots fail on
    // any call.
    if (c.slot == std::string("AddTarget") || c.slot == std::string("SetOption")) {
      recorder().Fail(c.module, c.slot, kModuleFailure, c.text);
    } else {
      recorder().Fail(c.module, c.slot, kModuleFailure);
    }
    EXPECT_EQ(Run(NewPackage(1), {"TO_QUEUE", c.properties, {"q.one", "q.two"}}), c.expected);
    EXPECT_EQ(PublishMessages(), c.messages);
    std::vector<std::string> ended;
    for (auto& call : recorder().Calls())
      if (call.slot == "EndPublish") ended.push_back(call.module);
    EXPECT_EQ(ended, c.endPublish);
    // Slot 140 is back at 0 after every failure.
    EXPECT_EQ(standin::Slot140Setting(host()), 0u);
    // Each case unloads so that the next one starts from a fresh table.
    UnloadTransports(&table());
  }
}

TEST_F(PublishPackageTest, AModuleThatCannotBeLoadedEndsThePublish) {
  // A failed load of the email module ends the publish with the load's status, leaves
  // publishHandle null and makes no module calls.
  FailLoad("ZORPUBEM", kModuleFailure);
  EXPECT_EQ(Run(NewPackage(1), {"EMAIL"}), kModuleFailure);
  EXPECT_EQ(table().rows[kTransportEmail].publishHandle, nullptr);
  EXPECT_THAT(Slots(), IsEmpty());

  // The archive copy's module likewise.
  FailLoad("ZORPUBAR", kModuleFailure);
  // When the archive copy's module fails to load, the queue module is already loaded, so only its
  // EndPublish runs.
  EXPECT_EQ(Run(NewPackage(2), {"TO_QUEUE", {{"ARCHIVE_PATH", "/tmp/x"}}}), kModuleFailure);
  EXPECT_THAT(Slots(), ElementsAre("ZORPUBQ.EndPublish"));
}

TEST_F(PublishPackageTest, EachAllocationFailureIsReportedAndLeavesNothing) {
  struct Case {
    int64_t size;
    StatusCode expected;
  };
  // The flag array (two properties), the call record.
  for (Case c : {Case{8, kStatusNoMemory}, Case{static_cast<int64_t>(sizeof(PublishCall)), kStatusNoWorkArea}}) {
    SCOPED_TRACE(c.size);
    recorder().Reset();
    InitTransportTable(&table());
    PackageRecord* p = NewPackage(1);
    // Only an allocation with flags 2 and this case's size fails, so either the flag array or the
    // call record is refused. The first case expects kStatusNoMemory and the second
    // kStatusNoWorkArea, and neither leaves a module loaded.
    counting().SetFailure([&](int64_t size, uint32_t flags) { return size == c.size && flags == 2; });
    EXPECT_EQ(Run(p, {"TO_QUEUE", {{"A", "1"}, {"B", "2"}}}), c.expected);
    // Cleared so that the next case and TearDown allocate normally.
    counting().SetFailure(nullptr);
    EXPECT_THAT(loads(), IsEmpty());
  }
}

}  // namespace
}  // namespace zor::testing
