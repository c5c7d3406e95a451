// PACKAGE_END and the retrieval routines over packages and sessions that
// the host-language module fills, everything loaded by name.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gmock/gmock.h>

#include "frame/call_routine.h"
#include "package/records.h"
#include "platform/host/files.h"
#include "platform/host/tasks.h"
#include "tests/callroutines/module_fixture.h"

namespace zor::testing {
namespace {

constexpr StatusCode kNoRetrieved = 0x80149811u;
constexpr StatusCode kNoSession = 0x80149821u;
constexpr StatusCode kNotThisModulesOption = 0x8000080Bu;

std::string Field(const std::string& key, const std::string& value) {
  return key + " " + std::to_string(value.size()) + ":" + value + "\n";
}
std::string DoubleField(const std::string& key, double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return Field(key, std::to_string(bits));
}

class EndTest : public ModuleRoutineTest {};

class AddFileTest : public ModuleRoutineTest {};

// The name kind is the program's number: any number but 1 or 4 is refused
// as it was handed (negative, fractional, past 32 bits, infinite, not a
// number), never converted into one of the two; nothing joins the package.
TEST_F(AddFileTest, ANameKindOtherThanOneOrFourIsRefusedWhateverNumberItIs) {
  const std::string text = WriteFile("notes.txt", "some notes\n");
  const uint32_t id = Begin("files");
  for (double kind : {0.0, 2.0, -1.0, 1.5, 3.9999, 4294967297.0, -4294967292.0, 1e300,
                      std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(AddFile(id, text, kind), standin::kStatusBadNameKind);
  }
  ASSERT_NE(OpenPackage(id), nullptr);
  EXPECT_EQ(OpenPackage(id)->entryCount, 0);
  EXPECT_EQ(AddFile(id, text, 1.0), 0u);
  EXPECT_EQ(AddFile(id, text, 4.0), 0u);
  EXPECT_EQ(OpenPackage(id)->entryCount, 2);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(EndTest, EndsPackagesWithEveryEntryTypeAndGivesThePoolBack) {
  std::string text = WriteFile("notes.txt", "some notes\n");
  std::string page = WriteFile("page.html", "<html><body>hi</body></html>");
  uint32_t keeper = Begin("keeper");
  int64_t before = PoolBlocks();
  uint32_t id = Begin("full");
  ASSERT_EQ(AddFile(id, text, 1), 0u);
  ASSERT_EQ(AddFile(id, text, 4), 0u);
  ASSERT_EQ(AddHtml(id, page), 0u);
  ASSERT_EQ(AddDataSet(id, "WORK", "CLASS"), 0u);
  ASSERT_EQ(AddNested(id, keeper), 0u);
  PackageRecord* record = OpenPackage(id);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->entryCount, 5);
  EXPECT_EQ(std::string(record->producerText, static_cast<size_t>(record->producerTextLength)),
            "ZORADDEN: 5 entries");
  auto* fileRef = EntryAs<FileEntry>(record->firstEntry->head.next);
  std::string reference = standin::FileRefName(fileRef->tempFileRef);
  EXPECT_TRUE(standin::FileRefPath(host(), reference).has_value());

  EXPECT_EQ(End(id), 0u);
  // Everything the package owned went back to the pool; the reference of
  // the kind-4 file was given back; the nested package stays open.
  EXPECT_EQ(PoolBlocks(), before);
  EXPECT_FALSE(standin::FileRefPath(host(), reference).has_value());
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameDeassign"), 1);
  EXPECT_NE(OpenPackage(keeper), nullptr);
  EXPECT_EQ(End(id), kNoOpenPackage);
  EXPECT_EQ(End(keeper), 0u);
  EXPECT_EQ(PackageBlock(), nullptr);
}

TEST_F(EndTest, EndingANestedPackageClearsTheEntriesThatHoldIt) {
  uint32_t outer = Begin("outer");
  uint32_t inner = Begin("inner");
  ASSERT_EQ(AddNested(outer, inner), 0u);
  ASSERT_EQ(AddNested(outer, inner), 0u);
  EXPECT_EQ(End(inner), 0u);
  for (EntryRecord* e = OpenPackage(outer)->firstEntry; e != nullptr; e = e->head.next) {
    ASSERT_EQ(e->head.entryType, kEntryNestedPackage);
    EXPECT_EQ(EntryAs<NestedPackageEntry>(e)->package, nullptr);
  }
  EXPECT_EQ(End(outer), 0u);
}

// A holds B twice and C, B holds C, D holds C; the four end in several
// orders. After each end, an entry whose package ended holds none and every
// other entry still holds its open package; each package ends once, and
// the last takes the block with it.
TEST_F(EndTest, PackagesNestedInSeveralOpenPackagesEndInAnyOrder) {
  const std::vector<std::vector<int>> orders = {{2, 1, 0, 3}, {0, 1, 2, 3}, {1, 3, 0, 2}, {3, 2, 0, 1}, {0, 3, 1, 2}};
  // The packages each package nests, in the order its entries hold them.
  const std::vector<std::vector<int>> holds = {{1, 1, 2}, {2}, {}, {2}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    std::vector<uint32_t> ids;
    for (const char* name : {"A", "B", "C", "D"}) ids.push_back(Begin(name));
    for (size_t p = 0; p < holds.size(); ++p)
      for (int nested : holds[p]) ASSERT_EQ(AddNested(ids[p], ids[static_cast<size_t>(nested)]), 0u);
    std::vector<bool> ended(ids.size(), false);
    for (int which : order) {
      ASSERT_EQ(End(ids[static_cast<size_t>(which)]), 0u);
      ended[static_cast<size_t>(which)] = true;
      for (size_t p = 0; p < ids.size(); ++p) {
        if (ended[p]) {
          EXPECT_EQ(OpenPackage(ids[p]), nullptr);
          continue;
        }
        size_t i = 0;
        for (EntryRecord* e = OpenPackage(ids[p])->firstEntry; e != nullptr; e = e->head.next, ++i) {
          ASSERT_LT(i, holds[p].size());
          const auto nested = static_cast<size_t>(holds[p][i]);
          EXPECT_EQ(EntryAs<NestedPackageEntry>(e)->package, ended[nested] ? nullptr : OpenPackage(ids[nested]))
              << "entry " << i << " of package " << p;
        }
        EXPECT_EQ(i, holds[p].size());
      }
    }
    for (uint32_t id : ids) EXPECT_EQ(End(id), kNoOpenPackage);
    EXPECT_EQ(PackageBlock(), nullptr);
  }
}

// Many open packages ended in a scattered order and begun again: every
// package is found by its id until it ends and never after, the block's
// list keeps the order they were begun in, and ids keep counting up.
TEST_F(EndTest, ManyPackagesEndInAScatteredOrderAndKeepTheirListOrder) {
  constexpr uint32_t kCount = 200;
  for (uint32_t i = 1; i <= kCount; ++i) ASSERT_EQ(Begin("p"), i);
  std::vector<uint32_t> open;
  for (uint32_t i = 1; i <= kCount; ++i) {
    if (i % 3 == 0 || i % 7 == 0) {
      ASSERT_EQ(End(i), 0u) << i;
    } else {
      open.push_back(i);
    }
  }
  for (uint32_t i = kCount + 1; i <= kCount + 20; ++i) {
    ASSERT_EQ(Begin("again"), i);
    open.push_back(i);
  }
  auto listed = [&] {
    std::vector<uint32_t> ids;
    for (PackageRecord* p = PackageBlock()->first; p != nullptr; p = p->next) ids.push_back(p->packageId);
    return ids;
  };
  EXPECT_EQ(listed(), open);
  EXPECT_EQ(End(21), kNoOpenPackage);
  // The rest from the last begun back to the first, each found.
  while (!open.empty()) {
    ASSERT_EQ(End(open.back()), 0u) << open.back();
    open.pop_back();
    if (!open.empty()) {
      ASSERT_EQ(listed(), open);
    }
  }
  EXPECT_EQ(PackageBlock(), nullptr);
  EXPECT_EQ(Begin("new block"), 1u);
  EXPECT_EQ(End(1), 0u);
}

TEST_F(EndTest, TaskEndInModeHReleasesPackagesAndTheirReferences) {
  std::string text = WriteFile("notes.txt", "x");
  TaskContext* task = standin::NewPreparedTask(host());
  host().SetCurrentTask(task);
  uint32_t id = Begin("h", 'h');
  ASSERT_EQ(AddFile(id, text, 4), 0u);
  ASSERT_EQ(AddNested(Begin("second", 'h'), id), 0u);
  ASSERT_NE(PackageBlock(), nullptr);
  standin::EndTask(host(), task);
  EXPECT_EQ(PackageBlock(), nullptr);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  host().SetCurrentTask(nullptr);
}

// A task that begins and ends its one package many times in mode h holds
// at most one end-of-task callback with the host: the callback goes with
// the block, and its reference is given back.
TEST_F(EndTest, ModeHLeavesNoCallbackPerEndedBlock) {
  TaskContext* task = standin::NewPreparedTask(host());
  host().SetCurrentTask(task);
  const int64_t references = standin::CallbackReferences(host());
  for (int round = 0; round < 20; ++round) {
    const uint32_t id = Begin("again", 'h');
    ASSERT_EQ(standin::TaskExitCallbacks(host(), task), 1u) << "round " << round;
    ASSERT_EQ(End(id), 0u);
    ASSERT_EQ(PackageBlock(), nullptr);
    ASSERT_EQ(standin::TaskExitCallbacks(host(), task), 0u) << "round " << round;
  }
  EXPECT_EQ(standin::CallbackReferences(host()), references);
  // One package left open: its callback still ends it with the task.
  Begin("kept", 'h');
  standin::EndTask(host(), task);
  EXPECT_EQ(PackageBlock(), nullptr);
  EXPECT_EQ(standin::CallbackReferences(host()), references);
  host().SetCurrentTask(nullptr);
}

// ---------------------------------------------------------------- retrieval

class RetrievalTest : public ModuleRoutineTest {
 protected:
  // A stored package of the archive transport, written as its module
  // writes it.
  std::string Stored(uint32_t id, const std::string& description, const std::string& abstract = "",
                     const std::string& channel = "") {
    std::filesystem::path path = dir() / ("stored-" + std::to_string(id) + "-" + std::to_string(++stored_));
    std::filesystem::create_directories(path);
    std::string manifest = "ZORPACKAGE 1\n" + Field("package", "") + Field("id", std::to_string(id)) +
                           Field("description", description) + DoubleField("expiration", 2000.0 + id) +
                           DoubleField("creation", 1000.0 + id);
    if (!abstract.empty()) manifest += Field("abstract", abstract);
    if (!channel.empty()) manifest += Field("channel", channel);
    manifest += Field("entry", "4") + Field("name", "a.txt") + Field("kind", "2");
    std::ofstream(path / "package.zor", std::ios::binary) << manifest;
    return path.string();
  }
  // FIRST or NEXT; out holds the outputs.
  StatusCode Walk(const char* routine, double session, Args& out, Args properties = {}, int64_t capacity = 64) {
    out = {RoutineArgument::Number(session),
           RoutineArgument::NumberVariable(-1),
           RoutineArgument::NumberVariable(-1),
           RoutineArgument::TextVariable("old", capacity),
           RoutineArgument::NumberVariable(-1),
           RoutineArgument::TextVariable("old", capacity),
           RoutineArgument::TextVariable("old", capacity),
           RoutineArgument::NumberVariable()};
    for (auto& p : properties) out.push_back(p);
    return AsStatus(Rc(routine, out, 8));
  }
  StatusCode Simple(const char* routine, double id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    return AsStatus(Rc(routine, args, 2));
  }

 private:
  int stored_ = 0;
};

TEST_F(RetrievalTest, WalksTheSessionsPackagesAndEndsTheSession) {
  double session = 0;
  ASSERT_EQ(Retrieve("archive", {Stored(7, "first", "the abstract", "news"), Stored(8, "second"), Stored(9, "third")},
                     &session),
            0u);
  EXPECT_EQ(session, 1.0);
  EXPECT_EQ(TransportModulesLoaded(), std::vector<std::string>{"ZORRETAR"});

  Args out;
  EXPECT_EQ(Walk("PACKAGE_FIRST", session, out,
                 {RoutineArgument::Text("abstract, Expiration_DateTime"), RoutineArgument::TextVariable("", 40),
                  RoutineArgument::NumberVariable()}),
            0u);
  EXPECT_EQ(out[1].number, 7.0);
  EXPECT_EQ(out[2].number, 1.0);  // one entry
  EXPECT_EQ(out[3].text, "first");
  EXPECT_EQ(out[4].number, 1007.0);
  EXPECT_EQ(out[6].text, "news");
  EXPECT_EQ(out[9].text, "the abstract");
  EXPECT_EQ(out[10].number, 2007.0);
  EXPECT_EQ(Walk("PACKAGE_NEXT", session, out), 0u);
  EXPECT_EQ(out[1].number, 8.0);
  EXPECT_EQ(Walk("PACKAGE_NEXT", session, out), 0u);
  EXPECT_EQ(out[1].number, 9.0);
  EXPECT_EQ(Walk("PACKAGE_NEXT", session, out), kNoRetrieved);
  EXPECT_EQ(Walk("PACKAGE_FIRST", session, out), 0u);
  EXPECT_EQ(out[1].number, 7.0);

  // TERM gives the chain back in one FreePackage, passes Terminate's status
  // on, unloads the module and, the last session gone, releases the block.
  recorder().Fail("ZORRETAR", "Terminate", 0x80FF0777u);
  EXPECT_EQ(Simple("PACKAGE_TERM", session), 0x80FF0777u);
  EXPECT_EQ(Count("ZORRETAR", "FreePackage"), 1);
  EXPECT_EQ(Count("ZORADDEN", "SideRelease"), 1);
  EXPECT_EQ(SessionBlock(), nullptr);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(Simple("PACKAGE_TERM", session), kNoRetrieved);
}

// A walk call that fails changes neither the walk nor a variable: a
// PACKAGE_FIRST or PACKAGE_NEXT refused for its properties (a name it does
// not know after ABSTRACT, whose value it would store; a zero byte in the
// names; an output of the wrong type after EXPIRATION_DATETIME) leaves
// the session's current package where the last walk left it and the
// property outputs as they were; the next PACKAGE_NEXT gives the package
// after the one the last successful call gave.
TEST_F(RetrievalTest, AWalkCallThatFailsLeavesTheWalkAndTheVariablesAsTheyWere) {
  double session = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(7, "first", "the abstract"), Stored(8, "second", "another"), Stored(9, "third")},
                     &session),
            0u);
  struct Refused {
    const char* what;
    std::string names;
    StatusCode status;
  };
  const Refused refusals[] = {
      {"a name it does not know after ABSTRACT", "ABSTRACT, MIMETYPE", 0x80149838u},
      {"a zero byte after ABSTRACT", std::string("ABSTRACT, EXPIRATION_DATETIME") + '\0', kStatusTextHoldsZeroByte},
      {"a character output for EXPIRATION_DATETIME after ABSTRACT", "ABSTRACT, EXPIRATION_DATETIME", 0x80149870u},
  };
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", session, out), 0u);
  ASSERT_EQ(out[1].number, 7.0);
  for (const char* routine : {"PACKAGE_FIRST", "PACKAGE_NEXT"})
    for (const Refused& r : refusals) {
      SCOPED_TRACE(::testing::Message() << routine << ", " << r.what);
      EXPECT_EQ(Walk(routine, session, out,
                     {RoutineArgument::Text(r.names), RoutineArgument::TextVariable("kept", 40),
                      RoutineArgument::TextVariable("kept", 40)}),
                r.status);
      EXPECT_EQ(out[1].number, -1.0);
      EXPECT_EQ(out[9].text, "kept" + std::string(36, ' '));
      EXPECT_EQ(out[10].text, "kept" + std::string(36, ' '));
    }
  EXPECT_EQ(Walk("PACKAGE_NEXT", session, out), 0u);
  EXPECT_EQ(out[1].number, 8.0) << "the walk moved on a call that failed";
  EXPECT_EQ(Simple("PACKAGE_TERM", session), 0u);
}

TEST_F(RetrievalTest, SessionsAreNumberedAndFoundById) {
  double one = 0, two = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(1, "a")}, &one), 0u);
  ASSERT_EQ(Retrieve("QUEUE", {"q1", "q2"}, &two), 0u);
  EXPECT_EQ(one, 1.0);
  EXPECT_EQ(two, 2.0);
  Args out;
  EXPECT_EQ(Walk("PACKAGE_FIRST", 3, out), kNoSession);
  EXPECT_EQ(Walk("PACKAGE_FIRST", 2.7, out), 0u);  // the id is truncated
  EXPECT_EQ(Simple("PACKAGE_TERM", one), 0u);
  EXPECT_NE(SessionBlock(), nullptr);
  EXPECT_EQ(Simple("PACKAGE_TERM", two), 0u);
  EXPECT_EQ(SessionBlock(), nullptr);
  EXPECT_EQ(Count("ZORADDEN", "SideRelease"), 1);
}

TEST_F(RetrievalTest, DestroyDestroysThroughTheModuleAndFreesTheRecordOnce) {
  std::string second = Stored(12, "second");
  double session = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(11, "first"), second, Stored(13, "third")}, &session), 0u);
  Args out;
  ASSERT_EQ(Walk("PACKAGE_FIRST", session, out), 0u);  // the cursor is on 12
  EXPECT_EQ(Simple("PACKAGE_DESTROY", 12), 0u);
  EXPECT_FALSE(std::filesystem::exists(second));
  EXPECT_EQ(Count("ZORRETAR", "FreePackage"), 1);
  // The cursor moved past the destroyed package.
  EXPECT_EQ(Walk("PACKAGE_NEXT", session, out), 0u);
  EXPECT_EQ(out[1].number, 13.0);
  EXPECT_EQ(Simple("PACKAGE_DESTROY", 12), kNoSession);
  EXPECT_EQ(Simple("PACKAGE_TERM", session), 0u);
}

TEST_F(RetrievalTest, DestroyWithoutTheOperationChangesNothing) {
  recorder().LeaveEmpty("ZORRETQ", "DestroyPackage");
  double session = 0;
  ASSERT_EQ(Retrieve("QUEUE", {"one"}, &session), 0u);
  Args out;
  EXPECT_EQ(Simple("PACKAGE_DESTROY", 0), kNotThisModulesOption);
  EXPECT_EQ(Walk("PACKAGE_FIRST", session, out), 0u);
  EXPECT_EQ(Count("ZORRETQ", "FreePackage"), 0);
  EXPECT_EQ(Simple("PACKAGE_TERM", session), 0u);
}

// A retrieve module's record with a null text that claims a length, or a
// negative length, gives the caller's variable an empty text (length 0),
// in every text output of PACKAGE_FIRST and PACKAGE_NEXT.
TEST_F(RetrievalTest, MalformedTextsOfARetrievedRecordAreStoredEmpty) {
  double session = 0;
  ASSERT_EQ(Retrieve("QUEUE", {"one", "two"}, &session), 0u);
  RetrievalBlock* block = SessionBlock();
  ASSERT_NE(block, nullptr);
  ASSERT_NE(block->first, nullptr);
  PackageRecord* first = block->first->first;
  ASSERT_NE(first, nullptr);
  PackageRecord* second = first->next;
  ASSERT_NE(second, nullptr);
  static char kText[] = "kept";
  // first: null texts with lengths; second: texts with negative lengths.
  first->descriptionLength = 9;
  first->nameValueLength = 3;
  first->channelLength = 4;
  first->abstractLength = 7;
  second->description = second->nameValue = second->channel = second->abstractText = kText;
  second->descriptionLength = -1;
  second->nameValueLength = -5;
  second->channelLength = -2;
  second->abstractLength = -3;

  struct Row {
    const char* routine;
    double id;
  };
  for (const Row& row : {Row{"PACKAGE_FIRST", 1}, Row{"PACKAGE_NEXT", 2}}) {
    SCOPED_TRACE(row.routine);
    Args out;
    ASSERT_EQ(Walk(row.routine, session, out, {RoutineArgument::Text("abstract"), RoutineArgument::TextVariable("x", 8)}),
              0u);
    for (size_t a : {size_t{3}, size_t{5}, size_t{6}, size_t{9}}) {
      EXPECT_EQ(out[a].text, "") << "argument " << a + 1;
    }
  }
  // The records go back to the module as it made them.
  second->description = second->nameValue = second->channel = second->abstractText = nullptr;
  second->descriptionLength = second->nameValueLength = second->channelLength = second->abstractLength = 0;
  EXPECT_EQ(Simple("PACKAGE_TERM", session), 0u);
}

TEST_F(RetrievalTest, ModeHKeepsTheBlockUntilTheTaskEnds) {
  TaskContext* task = standin::NewPreparedTask(host());
  host().SetCurrentTask(task);
  double one = 0, two = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(1, "a")}, &one, 'h'), 0u);
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(2, "b"), Stored(3, "c")}, &two), 0u);
  EXPECT_EQ(Simple("PACKAGE_TERM", one), 0u);  // registers the cleanup
  EXPECT_EQ(Simple("PACKAGE_TERM", two), 0u);
  ASSERT_NE(SessionBlock(), nullptr);
  EXPECT_EQ(Count("ZORADDEN", "SideRelease"), 0);
  double three = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(4, "d")}, &three), 0u);
  EXPECT_EQ(three, 3.0);
  standin::EndTask(host(), task);
  EXPECT_EQ(SessionBlock(), nullptr);
  EXPECT_EQ(Count("ZORADDEN", "SideRelease"), 1);
  EXPECT_EQ(Count("ZORRETAR", "FreePackage"), 3);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  host().SetCurrentTask(nullptr);
}

TEST_F(RetrievalTest, FailuresOfTheRetrievalSide) {
  double session = -1;
  // No block yet, and a transport the side does not know.
  EXPECT_EQ(Simple("PACKAGE_TERM", 1), kNoRetrieved);
  EXPECT_EQ(Retrieve("NOWHERE", {"x"}, &session), 0x80FF0121u);
  EXPECT_EQ(SessionBlock(), nullptr);
  // A package that cannot be read: what was read goes back, nothing stays.
  EXPECT_EQ(Retrieve("ARCHIVE", {Stored(1, "a"), (dir() / "missing").string()}, &session), 0x80FF0103u);
  EXPECT_EQ(Count("ZORRETAR", "FreePackage"), 1);
  EXPECT_EQ(SessionBlock(), nullptr);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  // An id that is not a number.
  Args out;
  EXPECT_EQ(Walk("PACKAGE_NEXT", std::nan(""), out), 0x8014985Au);
}

// The status text a routine records for its caller names the row of the
// value that the routine answers with, also where an earlier row of another
// subsystem has the same value.
TEST_F(RetrievalTest, TheRecordedStatusTextNamesTheRowOfTheRoutine) {
  double session = -1;
  ASSERT_EQ(Retrieve("ARCHIVE", {Stored(1, "a")}, &session), 0u);
  uint32_t id = Begin("published");
  struct Case {
    const char* what;
    const char* routine;
    Args args;
    int32_t rcArgument;
    StatusCode expected;
    const char* row;
  } cases[] = {
      {"a package id no session holds", "PACKAGE_DESTROY",
       {RoutineArgument::Number(9), RoutineArgument::NumberVariable()}, 2, kStatusNoRetrievedPackageOfId,
       "kStatusNoRetrievedPackageOfId (no session holds a retrieved package with that id)"},
      {"more property names than values", "PACKAGE_PUBLISH",
       {RoutineArgument::Number(id), RoutineArgument::Text("TO_ARCHIVE"), RoutineArgument::NumberVariable(),
        RoutineArgument::Text("generated_name, archive_fullpath"), RoutineArgument::TextVariable("", 40)},
       3, kStatusMoreNamesThanValues,
       "kStatusMoreNamesThanValues (a routine's property list has more names than value arguments)"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AsStatus(Rc(c.routine, c.args, c.rcArgument)), c.expected);
    auto* environment = static_cast<CallerEnvironmentRecord*>(caller()->slots[kCallerEnvironmentSlot]);
    ASSERT_NE(environment, nullptr);
    std::string text(environment->status->text, static_cast<size_t>(environment->status->textLength));
    EXPECT_THAT(text, ::testing::HasSubstr(c.row));
  }
  EXPECT_EQ(End(id), 0u);
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
}

}  // namespace
}  // namespace zor::testing
