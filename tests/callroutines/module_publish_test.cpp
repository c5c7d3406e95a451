// PACKAGE_PUBLISH through PUBCALL loaded by name, on packages the
// host-language module fills, with the stand-in transport modules.
#include <cmath>
#include <filesystem>

#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "tests/callroutines/module_fixture.h"

namespace zor::testing {
namespace {

constexpr StatusCode kNoOpenPackage = 0x80149806u;
constexpr StatusCode kNestedNotOpen = 0x80149843u;
constexpr StatusCode kNoRequester = 0x80149849u;
constexpr StatusCode kUnknownTarget = 0x80149808u;

class PublishTest : public ModuleRoutineTest {
 protected:
  void SetUp() override {
    ModuleRoutineTest::SetUp();
    // The tests read what the transports were handed.
    standin::ModuleRecorder::Get().KeepPublishedBytes(true);
    standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}, {"Age", "", true, 8}}, {}};
    table.observations = {{standin::TestValue::Text("Alfred"), standin::TestValue::Number(14)}};
    standin::RegisterDataSet(host(), table);
  }

  // PACKAGE_PUBLISH(id, target, rc, names, values..., destinations...).
  StatusCode Publish(Args& args, char mode = 0) { return AsStatus(Rc("PACKAGE_PUBLISH", args, 3, mode)); }
  static Args Call(double id, const std::string& target, const std::string& names, Args rest) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text(target), RoutineArgument::NumberVariable(7),
                 RoutineArgument::Text(names)};
    for (auto& a : rest) args.push_back(a);
    return args;
  }
  // The recorded calls of a slot of a module.
  std::vector<standin::ModuleCall> Slot(const std::string& module, const std::string& slot) {
    std::vector<standin::ModuleCall> out;
    for (auto& c : recorder().Calls(module))
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  // Everything a publish made is gone and no transport module is loaded.
  void ExpectCleanAfter(int64_t blocksBefore) {
    EXPECT_EQ(PoolBlocks(), blocksBefore);
    EXPECT_TRUE(TransportModulesLoaded().empty());
  }
  // A package with a file and a data set; the pool's blocks with it.
  uint32_t FilledPackage(int64_t* blocks) {
    uint32_t id = Begin("A package");
    EXPECT_EQ(AddFile(id, WriteFile("notes.txt", "some notes\n")), 0u);
    EXPECT_EQ(AddDataSet(id, "WORK", "CLASS"), 0u);
    *blocks = PoolBlocks();
    return id;
  }
};

TEST_F(PublishTest, ToArchiveReturnsTheStoredNameAndPathAndReadsBack) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "archive").string();
  Args args = Call(id, "to_archive", "generated_name, Archive_FullPath",
                   {RoutineArgument::TextVariable("", 100), RoutineArgument::TextVariable("", 300),
                    RoutineArgument::Text(root)});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[2].number, 0.0);
  std::string name = args[4].text;
  std::string path = args[5].text;
  EXPECT_EQ(name, "package-1-1");
  EXPECT_EQ(path, (std::filesystem::absolute(root) / name).string());
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(path) / "package.zor"));
  // The generated name stays the package's; everything else of the call went.
  EXPECT_EQ(PoolBlocks(), blocks + 1);
  EXPECT_TRUE(TransportModulesLoaded().empty());

  double session = 0;
  ASSERT_EQ(Retrieve("ARCHIVE", {path}, &session), 0u);
  Args out = {RoutineArgument::Number(session),   RoutineArgument::NumberVariable(),
              RoutineArgument::NumberVariable(),  RoutineArgument::TextVariable("", 40),
              RoutineArgument::NumberVariable(),  RoutineArgument::TextVariable("", 40),
              RoutineArgument::TextVariable("", 40), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_FIRST", out, 8), 0);
  EXPECT_EQ(out[1].number, static_cast<double>(id));
  EXPECT_EQ(out[2].number, 2.0);
  EXPECT_EQ(out[3].text, "A package");
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, ToQueueOffersUpperCaseNamesAndValuesAsGiven) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  Args args = Call(id, "TO_QUEUE", " priority ,,Label,", {RoutineArgument::Text("High"), RoutineArgument::Text(""),
                                                         RoutineArgument::Text("Mixed Case"),
                                                         RoutineArgument::Text("QUEUE.ONE")});
  EXPECT_EQ(Publish(args), 0u);
  std::vector<std::string> options;
  for (auto& c : Slot("ZORPUBQ", "SetOption")) options.push_back(c.texts[0] + "=" + c.texts[1]);
  EXPECT_EQ(options, (std::vector<std::string>{"PRIORITY=High", "=", "LABEL=Mixed Case"}));
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{"QUEUE.ONE"});
  // A queue gets the data set as it is: no CSV conversion.
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 0);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

// A queue publish with ARCHIVE_PATH: the archive module stores the package
// first and the queue's publish sees the copy in its call record.
TEST_F(PublishTest, ToQueueWithArchivePathMakesTheArchiveCopy) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "copies").string();
  std::filesystem::create_directories(root);
  Args args = Call(id, "TO_QUEUE", "ARCHIVE_PATH", {RoutineArgument::Text(root), RoutineArgument::Text("QUEUE.ONE")});
  EXPECT_EQ(Publish(args), 0u);
  auto published = Slot("ZORPUBQ", "Publish");
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].archiveCopy, 1);
  EXPECT_EQ(published[0].targets, std::vector<std::string>{"QUEUE.ONE"});
  // The copy is a stored package in the archive path.
  int stored = 0;
  for (const auto& d : std::filesystem::directory_iterator(root))
    stored += std::filesystem::exists(d.path() / "package.zor") ? 1 : 0;
  EXPECT_EQ(stored, 1);
  EXPECT_TRUE(TransportModulesLoaded().empty());
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, EmailConvertsToCsvAndEndFindsTheDataSetAsItWas) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  // Asked for, the transport information may still not come back: nothing
  // is freed for it and the variable is emptied.
  recorder().Idle("ZORPUBEM", "PublishReturning");
  Args args = Call(id, "TO_EMAIL", "ARCHIVE_FULLPATH", {RoutineArgument::TextVariable("old", 50),
                                                         RoutineArgument::Text("someone@example.org")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[4].text, "");
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 1);
  EntryRecord* second = OpenPackage(id)->firstEntry->head.next;
  EXPECT_EQ(second->head.entryType, kEntryDataSet);
  EXPECT_EQ(EntryAs<DataSetEntry>(second)->transformation, 1u);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  ExpectCleanAfter(blocks);  // the idle module named no package
  EXPECT_EQ(End(id), 0u);
  EXPECT_TRUE(std::filesystem::is_empty(standin::TempFileDir(host())));
}

// The CSV's temporary file loses its last lines when the close cannot
// write them (a full disk): the publish fails with the host's status and
// ships nothing, rather than sending a cut file as a success. A write that
// fails part-way ends it the same way.
TEST_F(PublishTest, ACsvFileThatCannotBeCompletedFailsThePublish) {
  constexpr StatusCode kDiskFull = 0x80FF0A70u;
  for (const char* op : {"kqFileClose", "write"}) {
    SCOPED_TRACE(op);
    recorder().Reset();
    int64_t blocks = 0;
    uint32_t id = FilledPackage(&blocks);
    // The CSV file is the publish's first file written and closed; its
    // second line (the labels) is the write that fails.
    standin::SetFileServiceFailureAt(host(), op, standin::FileServiceCalls(host(), op) + (*op == 'w' ? 2 : 1),
                                     kDiskFull);
    Args args = Call(id, "TO_EMAIL", "", {RoutineArgument::Text("someone@example.org")});
    EXPECT_EQ(Publish(args), kDiskFull);
    standin::SetFileServiceFailureAt(host(), op, 0, 0);
    EXPECT_TRUE(Slot("ZORPUBEM", "Publish").empty());
    EXPECT_TRUE(Slot("ZORPUBEM", "PublishReturning").empty());
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    EXPECT_TRUE(std::filesystem::is_empty(standin::TempFileDir(host())));
    ExpectCleanAfter(blocks);
    EXPECT_EQ(End(id), 0u);
  }
}

TEST_F(PublishTest, ArgumentFailuresPublishNothing) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  struct Case {
    const char* what;
    Args args;
    StatusCode status;
  } cases[] = {
      {"id not a number", Call(std::nan(""), "TO_QUEUE", "", {RoutineArgument::Text("d")}), 0x80149859u},
      {"id not open", Call(id + 1, "TO_QUEUE", "", {RoutineArgument::Text("d")}), kNoOpenPackage},
      {"more names than values", Call(id, "TO_QUEUE", "A,B", {RoutineArgument::Text("1")}), 0x80149839u},
      {"full path into a literal", Call(id, "TO_ARCHIVE", "ARCHIVE_FULLPATH", {RoutineArgument::Text("x")}),
       0x8014996Fu},
      {"generated name into a literal", Call(id, "TO_ARCHIVE", "X,generated_name",
                                             {RoutineArgument::Text("1"), RoutineArgument::Text("x")}),
       0x8014997Au},
      {"two channels", Call(id, "to_subscribers", "", {RoutineArgument::Text("c1"), RoutineArgument::Text("c2")}),
       0x80149883u},
      {"no requester", Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")}), kNoRequester},
      {"unknown transport", Call(id, "TO_NOWHERE", "", {RoutineArgument::Text("d")}), kUnknownTarget},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Publish(c.args), c.status);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(c.args[2].number)), c.status);
    ExpectCleanAfter(blocks);
  }
  for (const char* module : {"ZORPUBQ", "ZORPUBAR", "ZORPUBR"}) EXPECT_TRUE(Slot(module, "Publish").empty());
  Args mapped = Call(id + 1, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(mapped), kNoOpenPackage);
  EXPECT_EQ(mapped[2].number, -2146134010.0);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AGeneratedNameTooLongForItsVariableIsCut) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  Args args = Call(id, "TO_ARCHIVE", "GENERATED_NAME,ARCHIVE_FULLPATH",
                   {RoutineArgument::TextVariable("########", 8), RoutineArgument::TextVariable("kept", 100),
                    RoutineArgument::Text((dir() / "a").string())});
  EXPECT_EQ(Publish(args), 0x149979u);
  EXPECT_EQ(args[2].number, 1350009.0);
  EXPECT_EQ(args[4].text, "package-");
  EXPECT_EQ(args[5].text.substr(0, 4), "kept");  // not filled
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AnEndedNestedPackageIsNotOpen) {
  uint32_t a = Begin("A");
  uint32_t b = Begin("B");
  uint32_t c = Begin("C");
  ASSERT_EQ(AddNested(a, b), 0u);
  ASSERT_EQ(AddNested(b, c), 0u);
  ASSERT_EQ(End(c), 0u);  // B's entry loses C
  Args args = Call(a, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNestedNotOpen);
  ASSERT_EQ(End(b), 0u);
  args = Call(a, "TO_QUEUE", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNestedNotOpen);
  EXPECT_EQ(End(a), 0u);
}

TEST_F(PublishTest, RequesterWithoutItsOwnArgumentsGetsTheCallsAndCsv) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  standin::SetRequester(host(), 0, 0, 0, {});
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("back")});
  EXPECT_EQ(Publish(args), 0u);
  auto published = Slot("ZORPUBR", "Publish");
  ASSERT_EQ(published.size(), 1u);
  // The data set went as CSV and is put back afterwards.
  bool csv = false;
  for (auto& e : published[0].entries) csv |= e.name == "CLASS.csv" && e.bytes.find("Alfred") != std::string::npos;
  EXPECT_TRUE(csv);
  EXPECT_EQ(EntryAs<DataSetEntry>(OpenPackage(id)->firstEntry->head.next)->head.entryType, kEntryDataSet);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, RequesterSuppliesTheArgumentsAndGetsTheStatus) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  CallerContext* requester = standin::SetRequester(
      host(), 1, 0, 0,
      {RoutineArgument::Number(id), RoutineArgument::Text("ignored"), RoutineArgument::NumberVariable(55),
       RoutineArgument::Text("GENERATED_NAME"), RoutineArgument::TextVariable("", 4)});
  auto recorded = [](CallerContext* c) {
    return static_cast<CallerEnvironmentRecord*>(c->slots[kCallerEnvironmentSlot])->status->numericStatus;
  };
  ASSERT_EQ(End(id + 5), kNoOpenPackage);  // leaves a status in the caller's record
  int32_t callersBefore = recorded(caller());
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(args[2].number, 0.0);
  EXPECT_EQ(recorded(caller()), callersBefore);
  std::vector<RoutineArgument> theirs = standin::RequesterArguments(host());
  EXPECT_EQ(theirs[4].text, "ZORP");
  EXPECT_EQ(theirs[2].number, 1350009.0);
  EXPECT_NE(recorded(requester), 0);
  EXPECT_EQ(Slot("ZORPUBR", "Publish").size(), 1u);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, RequesterSuppliesItsOwnTarget) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  std::string root = (dir() / "requested").string();
  standin::SetRequester(host(), 0, 1, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("to_archive"),
                         RoutineArgument::NumberVariable(9), RoutineArgument::Text(""), RoutineArgument::Text(root)});
  Args args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(standin::RequesterArguments(host())[2].number, 0.0);  // stale value cleared
  EXPECT_EQ(Slot("ZORPUBAR", "Publish").size(), 1u);
  EXPECT_TRUE(Slot("ZORPUBR", "Publish").empty());
  EXPECT_EQ(standin::DataSetCallCount(host(), "kqDataSetOpen"), 0);  // no CSV for an archive

  // A target of the requester that names no transport.
  standin::SetRequester(host(), 0, 1, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("TO_MOON"),
                         RoutineArgument::NumberVariable(), RoutineArgument::Text(""), RoutineArgument::Text("x")});
  args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), 0u);
  EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(standin::RequesterArguments(host())[2].number)),
            kUnknownTarget);
  // A requester block that cannot stand in: a numeric argument 4.
  standin::SetRequester(host(), 1, 0, 0,
                        {RoutineArgument::Number(id), RoutineArgument::Text("x"), RoutineArgument::NumberVariable(),
                         RoutineArgument::Number(4)});
  args = Call(id, "TO_REQUESTER", "", {RoutineArgument::Text("d")});
  EXPECT_EQ(Publish(args), kNoRequester);
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, ModeXTranscodesTargetNamesValuesAndDestinations) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  standin::SetTranscoderMap(host(), '~', '_');
  Args args = Call(id, "TO~QUEUE", "my~option", {RoutineArgument::Text("a~b"), RoutineArgument::Text("Q~1")});
  EXPECT_EQ(Publish(args, 'x'), 0u);
  auto options = Slot("ZORPUBQ", "SetOption");
  ASSERT_EQ(options.size(), 1u);
  EXPECT_EQ(options[0].texts, (std::vector<std::string>{"MY_OPTION", "a_b"}));
  EXPECT_EQ(Slot("ZORPUBQ", "Publish")[0].targets, std::vector<std::string>{"Q_1"});
  ExpectCleanAfter(blocks + 1);
  EXPECT_EQ(End(id), 0u);
}

TEST_F(PublishTest, AllocationFailuresLeaveNothingBehind) {
  int64_t blocks = 0;
  uint32_t id = FilledPackage(&blocks);
  // Each size the call allocates: the request, the arrays, the copy of
  // the names and the channel's zero-terminated copy.
  for (int64_t size : {int64_t{136}, int64_t{16}, int64_t{8}, int64_t{5}, int64_t{6}}) {
    SCOPED_TRACE(size);
    standin::SetCountingPoolAllocFailure(host(), [size](int64_t n, uint32_t) { return n == size; });
    Args args = Call(id, "TO_SUBSCRIBERS", "AB,CD", {RoutineArgument::Text("1"), RoutineArgument::Text("2"),
                                                     RoutineArgument::Text("CHAN5")});
    EXPECT_EQ(Publish(args), kStatusNoMemory);
    standin::SetCountingPoolAllocFailure(host(), nullptr);
    ExpectCleanAfter(blocks);
  }
  EXPECT_EQ(End(id), 0u);
}

}  // namespace
}  // namespace zor::testing
