// The routines over retrieval sessions, on a retrieval block made here as
// the retrieval side would make it, with a retrieve module that records
// what it is asked.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "callroutines/retrieved_packages.h"
#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/transport_table.h"
#include "package/records.h"
#include "platform/host/counting_pools.h"
#include "platform/host/tasks.h"
#include "tests/callroutines/routine_fixture.h"
#include "tests/support/status_matchers.h"

namespace zor::testing {
namespace {

// The retrieve module: records its calls; FreePackage frees the chain.
struct FakeRetrieve {
  // Every call the module receives, in order; FakeFree logs only the id of the record it is
  // handed, though it frees the whole chain.
  std::vector<std::string> calls;
  // Answered by FakeDestroy and FakeTerminate, so tests can make those operations fail or warn.
  StatusCode destroyStatus = 0;
  StatusCode terminateStatus = 0;
  // How often the shared side record was released; tearing a block down once adds one.
  int sideReleases = 0;
};
// Plain functions in the retrieve vector reach the current test's record through this pointer, set
// by SetUp and cleared by TearDown.
FakeRetrieve* g_fake = nullptr;

// Frees whatever texts MakePackage copied, each with the length recorded for it, then the record
// itself.
void FreeRecord(PackageRecord* p) {
  HostAllocator* a = ModuleHost()->hostAllocator;
  if (p->description != nullptr) HostFree(a, p->description, p->descriptionLength);
  if (p->abstractText != nullptr) HostFree(a, p->abstractText, p->abstractLength);
  if (p->channel != nullptr) HostFree(a, p->channel, p->channelLength);
  HostFree(a, p, sizeof(PackageRecord));
}
// Logs and answers destroyStatus without freeing; the tests show the routine then asks FreePackage
// for the same record.
StatusCode FakeDestroy(void*, PackageRecord* p) noexcept {
  g_fake->calls.push_back("destroy " + std::to_string(p->packageId));
  return g_fake->destroyStatus;
}
// Frees from p to the end of its chain, so handing it a session's first record frees all of that
// session's packages, e.g. 1, 2 and 3 logged once as "free 1".
StatusCode FakeFree(void*, PackageRecord* p) noexcept {
  g_fake->calls.push_back("free " + std::to_string(p->packageId));
  while (p != nullptr) {
    PackageRecord* next = p->next;
    FreeRecord(p);
    p = next;
  }
  return 0;
}
// Logged once for each session ended, whether by PACKAGE_TERM or by the task-exit cleanup.
StatusCode FakeTerminate(void*) noexcept {
  g_fake->calls.push_back("terminate");
  return g_fake->terminateStatus;
}
void SideRelease(RetrievalSideRecord*) noexcept { g_fake->sideReleases++; }
// One side record shared by every block made here; its release only counts.
RetrievalSideRecord g_side = {{}, &SideRelease};

class RetrievedPackagesTest : public RoutineTest {
 protected:
  void SetUp() override {
    RoutineTest::SetUp();
    // Points the module's calls at this test's record before any routine runs.
    g_fake = &fake_;
  }
  void TearDown() override {
    RoutineTest::TearDown();
    g_fake = nullptr;
  }
  // The registry of the current task's session, where the routines look for the block.
  NamedObjectRegistry* Registry() { return SessionRegistry(CurrentTaskContext()->session); }
  RetrievalBlock* Block() { return static_cast<RetrievalBlock*>(host().NamedObject(Registry(), "_GCB_JVXR")); }

  // Builds the block as the retrieval side would: the block and a 64-byte scratch buffer come from
  // a new counting pool, the transcoder is made for the registry, and the block is put under its
  // name, whose 9 characters the length gives.
  RetrievalBlock* MakeBlock(char mode = 0) {
    HostAllocator* pool = standin::NewCountingPool(host(), "retrieval");
    auto* block = static_cast<RetrievalBlock*>(HostAllocate(pool, sizeof(RetrievalBlock), 2));
    block->pool = pool;
    block->mode = static_cast<uint8_t>(mode);
    block->transcoder = kqTranscoderCreate(Registry());
    block->scratch = static_cast<char*>(HostAllocate(pool, 64, 2));
    block->scratchSize = 64;
    block->sideRecord = &g_side;
    EXPECT_EQ(kqNamedObjectPut(Registry(), 1, "_GCB_JVXR", 9, block), 0u);
    return block;
  }
  // Texts are copied only when non-empty. Entry count, creation and expiration derive from the id
  // so outputs name their package: id 2 gives 20, 1002 and 2002.
  PackageRecord* MakePackage(uint32_t id, const std::string& description = "d", const std::string& abstract = "",
                             const std::string& channel = "") {
    HostAllocator* a = hostObject()->hostAllocator;
    auto* p = static_cast<PackageRecord*>(HostAllocate(a, sizeof(PackageRecord), 2));
    auto copy = [&](const std::string& s, char** text, int32_t* length) {
      if (s.empty()) return;
      *text = static_cast<char*>(HostAllocate(a, static_cast<int64_t>(s.size()), 0));
      std::memcpy(*text, s.data(), s.size());
      *length = static_cast<int32_t>(s.size());
    };
    p->packageId = id;
    copy(description, &p->description, &p->descriptionLength);
    copy(abstract, &p->abstractText, &p->abstractLength);
    copy(channel, &p->channel, &p->channelLength);
    p->entryCount = static_cast<int32_t>(id) * 10;
    p->creation = 1000.0 + id;
    p->expiration = 2000.0 + id;
    return p;
  }
  // The session comes from the block's pool; its retrieve area is used as a binding whose context
  // is the fixture and whose vector holds the functions above, destroy left out when withDestroy
  // is false. Packages are chained through next in the given order.
  RetrievalSession* AddSession(RetrievalBlock* block, int32_t id, std::vector<PackageRecord*> packages,
                               bool withDestroy = true) {
    auto* s = static_cast<RetrievalSession*>(HostAllocate(block->pool, sizeof(RetrievalSession), 2));
    s->id = id;
    auto* binding = reinterpret_cast<RetrieveBinding*>(s->retrieve);
    binding->context = this;
    if (withDestroy) binding->vector.destroyPackage = &FakeDestroy;
    binding->vector.freePackage = &FakeFree;
    binding->vector.terminate = &FakeTerminate;
    PackageRecord** tail = &s->first;
    for (PackageRecord* p : packages) {
      *tail = p;
      tail = &p->next;
    }
    // The retrieval side opens a session at its first package.
    s->cursor = s->first;
    // Sessions are appended at the end of the block's list, so the order of AddSession calls is
    // the order in which sessions are searched.
    RetrievalSession** last = &block->first;
    while (*last != nullptr) last = &(*last)->next;
    *last = s;
    return s;
  }
  // FIRST or NEXT with outputs of the given capacities and optional properties.
  StatusCode Walk(const char* routine, double session, Args& out, Args properties = {}, int64_t capacity = 64) {
    // Output layout: [0] session id, [1] package id, [2] entry count, [3] description, [4]
    // creation, [6] channel, [7] status, properties from [8]; each is preset to -1 or "old", so
    // outputs the routine leaves alone stay visible.
    out = {RoutineArgument::Number(session),         RoutineArgument::NumberVariable(-1),
           RoutineArgument::NumberVariable(-1),      RoutineArgument::TextVariable("old", capacity),
           RoutineArgument::NumberVariable(-1),      RoutineArgument::TextVariable("old", capacity),
           RoutineArgument::TextVariable("old", capacity), RoutineArgument::NumberVariable()};
    for (auto& p : properties) out.push_back(p);
    EXPECT_EQ(Call(routine, out), 0u);
    // Same int32_t read-back of the recorded status as in the PACKAGE_BEGIN tests.
    return static_cast<StatusCode>(static_cast<int32_t>(out[7].number));
  }
  // For PACKAGE_TERM and PACKAGE_DESTROY: an id and a status variable.
  StatusCode Simple(const char* routine, double id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call(routine, args), 0u);
    return static_cast<StatusCode>(static_cast<int32_t>(args[1].number));
  }
  // The block is unregistered, its side record released exactly once and its transcoder gone.
  void ExpectBlockGone() {
    EXPECT_EQ(Block(), nullptr);
    EXPECT_EQ(fake_.sideReleases, 1);
    EXPECT_EQ(standin::LiveTranscoders(host()), 0);
  }

  FakeRetrieve fake_;
};

TEST_F(RetrievedPackagesTest, FirstAndNextWalkASession) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 4, {MakePackage(1, "one"), MakePackage(2, "two"), MakePackage(3, "three")});
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", 4, out), 0u);
  // Package 1's outputs: id 1, entry count 10, creation 1001.
  EXPECT_EQ(out[1].number, 1.0);
  EXPECT_EQ(out[2].number, 10.0);
  EXPECT_EQ(out[4].number, 1001.0);
  EXPECT_EQ(out[3].text, "one");  // its length; the rest of the variable is blanks
  EXPECT_EQ(out[5].text, "");
  for (double id : {2, 3}) {
    // 4.7 is truncated to session 4.
    ASSERT_EQ(Walk("PACKAGE_NEXT", 4.7, out), 0u);
    EXPECT_EQ(out[1].number, id);
  }
  // Past the last package NEXT fails and leaves the preset -1; FIRST then starts over.
  EXPECT_THAT(Walk("PACKAGE_NEXT", 4, out), IsStatus(kStatusNoRetrievedPackage));
  EXPECT_EQ(out[1].number, -1.0);
  ASSERT_EQ(Walk("PACKAGE_FIRST", 4, out), 0u);
  EXPECT_EQ(out[1].number, 1.0);

  // An unknown session id and a NaN one get different statuses.
  EXPECT_THAT(Walk("PACKAGE_FIRST", 5, out), IsStatus(kStatusNoSession));
  EXPECT_THAT(Walk("PACKAGE_FIRST", std::nan(""), out), IsStatus(kStatusInvalidSessionId));
  // Ending the only session frees its chain, terminates the module and removes the block; after
  // that FIRST finds no block and answers the no-package status, not the no-session one.
  EXPECT_EQ(Simple("PACKAGE_TERM", 4), 0u);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"free 1", "terminate"}));
  ExpectBlockGone();
  EXPECT_THAT(Walk("PACKAGE_FIRST", 4, out), IsStatus(kStatusNoRetrievedPackage));
}

TEST_F(RetrievedPackagesTest, OutputsAreCutToTheirCapacity) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 1,
             {MakePackage(1, std::string(40, 'D'), "", "chan"), MakePackage(2, std::string(40, 'D'), std::string(20, 'A'))});
  host().ClearMessages();
  Args out;
  // Cutting the 40-character description to 16 gives a warning without the high bit, so it is
  // recorded positive: 0x14982D is 1349677. One message of set 659 number 30 names the cut output,
  // while "chan" fits whole.
  EXPECT_EQ(Walk("PACKAGE_FIRST", 1, out, {}, 16), 0x14982Du);
  EXPECT_EQ(out[7].number, 1349677.0);
  EXPECT_EQ(out[3].text, std::string(16, 'D'));
  EXPECT_EQ(out[6].text, "chan");
  auto messages = host().Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].set, 659u);
  EXPECT_EQ(messages[0].number, 30u);
  EXPECT_EQ(messages[0].args, (std::vector<std::string>{"DESCRIPTION"}));

  // A cut abstract wins over a cut output; the output's message still goes out.
  host().ClearMessages();
  // The 20-character abstract is cut to the 8-capacity variable, and the status is 0x14986F for
  // that cut; the description's cut still sends the only message, and the expiration 2002 shows
  // package 2 was read.
  EXPECT_EQ(Walk("PACKAGE_NEXT", 1, out,
                 {RoutineArgument::Text("abstract , EXPIRATION_DATETIME"), RoutineArgument::TextVariable("", 8),
                  RoutineArgument::NumberVariable()},
                 16),
            0x14986Fu);
  EXPECT_EQ(out[9].text, "AAAAAAAA");
  EXPECT_EQ(out[10].number, 2002.0);
  EXPECT_EQ(host().Messages().size(), 1u);
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
}

TEST_F(RetrievedPackagesTest, PropertyFailuresWriteNothing) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 1, {MakePackage(1), MakePackage(2)});
  struct Case {
    const char* what;
    Args properties;
    StatusCode status;
  };
  // Here an unknown name fails, where PACKAGE_BEGIN only reports it, and a non-numeric expiration
  // has a status of its own.
  std::vector<Case> cases = {
      {"unknown name", {RoutineArgument::Text("MIMETYPE"), RoutineArgument::TextVariable()}, 0x80149838u},
      {"empty name", {RoutineArgument::Text(",ABSTRACT"), RoutineArgument::TextVariable()}, 0x80149838u},
      {"more names than values", {RoutineArgument::Text("ABSTRACT,ABSTRACT"), RoutineArgument::TextVariable()},
       0x80149839u},
      {"expiration not numeric", {RoutineArgument::Text("EXPIRATION_DATETIME"), RoutineArgument::TextVariable()},
       0x80149870u},
      {"abstract not character", {RoutineArgument::Text("ABSTRACT"), RoutineArgument::NumberVariable()},
       0x80149871u},
  };
  Args out;
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Walk("PACKAGE_FIRST", 1, out, c.properties), c.status);
    EXPECT_EQ(out[1].number, -1.0);
    // Nothing is written on failure: the package id keeps -1 and the description stays "old"
    // padded with 61 blanks to its capacity of 64.
    EXPECT_EQ(out[3].text, "old" + std::string(61, ' '));
  }
  // The cursor stayed on the first package.
  ASSERT_EQ(Walk("PACKAGE_NEXT", 1, out), 0u);
  EXPECT_EQ(out[1].number, 1.0);
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
}

TEST_F(RetrievedPackagesTest, TermEndsSessionsAndTheBlockWithTheLast) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 1, {});
  AddSession(block, 2, {MakePackage(7)});
  // A failing terminate becomes the TERM status, yet session 2 is still ended, as the second TERM
  // finding no session shows; the block stays while session 1 is open.
  fake_.terminateStatus = 0x80FF0808u;
  EXPECT_EQ(Simple("PACKAGE_TERM", 2), 0x80FF0808u);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"free 7", "terminate"}));
  EXPECT_EQ(Block(), block);
  EXPECT_THAT(Simple("PACKAGE_TERM", 2), IsStatus(kStatusNoSession));
  fake_.terminateStatus = 0;
  // Ending session 1, the last one, removes the block, so the next TERM finds no block at all.
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
  ExpectBlockGone();
  EXPECT_THAT(Simple("PACKAGE_TERM", 1), IsStatus(kStatusNoRetrievedPackage));
}

TEST_F(RetrievedPackagesTest, ModeHKeepsTheBlockUntilTheTaskEnds) {
  // With mode h the TERM of session 1 registers the block's cleanup as the task-exit callback, and
  // the later FIRST registers nothing again.
  RetrievalBlock* block = MakeBlock('h');
  AddSession(block, 1, {});
  AddSession(block, 2, {MakePackage(3)});
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
  EXPECT_EQ(Block(), block);
  EXPECT_EQ(block->cleanup, &RetrievalBlockCleanup);
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 1u);
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", 2, out), 0u);  // registers nothing twice
  EXPECT_EQ(standin::TaskExitCallbacks(host()), 1u);
  // The TERM of session 1 logged only terminate, as that session holds no packages; the task's end
  // then frees and terminates session 2 and tears the block down.
  standin::EndTask(host(), host().primaryTask());
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"terminate", "free 3", "terminate"}));
  ExpectBlockGone();
}

TEST_F(RetrievedPackagesTest, DestroyTakesTheFirstMatchAndMovesTheCursor) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 1, {MakePackage(5), MakePackage(6)});
  AddSession(block, 2, {MakePackage(6)});
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", 1, out), 0u);  // cursor on 6
  fake_.destroyStatus = 0x00FF0001u;
  // 6.5 is truncated to 6; the first match in session order is session 1's, which is destroyed and
  // then freed alone, and the destroy's warning becomes the status.
  EXPECT_EQ(Simple("PACKAGE_DESTROY", 6.5), 0x00FF0001u);
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"destroy 6", "free 6"}));
  EXPECT_THAT(Walk("PACKAGE_NEXT", 1, out), IsStatus(kStatusNoRetrievedPackage));  // the cursor moved past it
  ASSERT_EQ(Walk("PACKAGE_FIRST", 2, out), 0u);
  EXPECT_EQ(out[1].number, 6.0);  // the second session keeps its own
  // An id that no session holds and a NaN id get different statuses.
  EXPECT_THAT(Simple("PACKAGE_DESTROY", 9), IsStatus(kStatusNoRetrievedPackageOfId));
  EXPECT_THAT(Simple("PACKAGE_DESTROY", std::nan("")), IsStatus(kStatusInvalidPackageId));
  fake_.calls.clear();
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
  EXPECT_EQ(Simple("PACKAGE_TERM", 2), 0u);
  // Session 1 now frees only package 5, while session 2 still holds its own 6.
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"free 5", "terminate", "free 6", "terminate"}));
}

TEST_F(RetrievedPackagesTest, DestroyWithoutTheOperationChangesNothing) {
  RetrievalBlock* block = MakeBlock();
  AddSession(block, 1, {MakePackage(5)}, false);
  // Without destroyPackage in the vector the routine fails before calling the module at all, and
  // package 5 stays first in its session.
  EXPECT_THAT(Simple("PACKAGE_DESTROY", 5), IsStatus(kStatusModuleCannotDestroy));
  EXPECT_TRUE(fake_.calls.empty());
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", 1, out), 0u);
  EXPECT_EQ(out[1].number, 5.0);
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), 0u);
}

}  // namespace
}  // namespace zor::testing
