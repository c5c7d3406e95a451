// The host-language program of docs/routines.md, run: the page quotes the
// code between the markers below. It publishes a package to the archive
// and to the subscribers of a channel in every call mode, a call the host
// refuses leaves rc alone, and each target answers its own outcomes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "frame/call_routine.h"
#include "frame/status.h"
#include "platform/host/call_routines.h"
#include "platform/host/data_sets.h"
#include "platform/modules/module_recorder.h"
#include "random/rng_stream.h"
#include "tests/docs/doc_page.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {
namespace {

// ---------------------------------------------------------------- quoted by the page
using zor::standin::RoutineArgument;
using Args = std::vector<RoutineArgument>;

// What the program publishes: the data set WORK.CLASS, and the channel
// CLASSES in the subscriber store at the default address, whose one
// subscriber takes packages on the queue class.updates.
void SetUpClassData(zor::standin::StandInHost& host) {
  zor::standin::TestDataSet set;
  set.library = "WORK";
  set.member = "CLASS";
  set.variables = {{"NAME", "Name"}, {"AGE", "Age", true}};
  set.observations = {{zor::standin::TestValue::Text("Al      "), zor::standin::TestValue::Number(42)},
                      {zor::standin::TestValue::Text("Bea     "), zor::standin::TestValue::Number(7)}};
  zor::standin::RegisterDataSet(host, std::move(set));
  zor::standin::StoreRepository store;
  zor::standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "class.updates", 0, "", ""}};  // keyword, destination
  store.channels.emplace_back("CLASSES", std::move(channel));
  zor::standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(store));
}

// A call's outcome: the host's answer when it refused the call (an unknown
// routine, a wrong argument count, a literal where a variable belongs: no
// routine ran and rc is untouched), else the rc the routine left: 0, a
// warning (> 0) or a failure (< 0).
int32_t Call(zor::standin::StandInHost& host, zor::CallerContext* caller, char mode, const char* routine, Args& args,
             size_t rcArgument) {
  const zor::StatusCode answer = zor::standin::CallRoutine(host, caller, mode, routine, args);
  if (answer != 0) return static_cast<int32_t>(answer);
  return static_cast<int32_t>(args[rcArgument - 1].number);
}

// The program: a package with a text file and the data set, published to
// the archive directory `archive` and to the subscribers of CLASSES, then
// ended. `mode` is the call mode ('x', '8', 'h' or 0).
bool PublishClassList(zor::standin::StandInHost& host, const std::string& notes, const std::string& archive,
                      char mode) {
  zor::StatusCode loaded = 0;
  if (zor::standin::LoadRoutineModule(host, "PUBCALL ", &loaded) == nullptr ||  // names of 8, blank-padded
      zor::standin::LoadRoutineModule(host, "ZORADDEN", &loaded) == nullptr)
    return false;
  zor::CallerContext* caller = zor::standin::NewCaller(host);
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Quarterly class list"),
                RoutineArgument::Text("term=autumn"), RoutineArgument::NumberVariable()};
  if (Call(host, caller, mode, "PACKAGE_BEGIN", begin, 4) != 0) return false;
  const double id = begin[0].number;
  Args file = {RoutineArgument::Number(id), RoutineArgument::Text(notes), RoutineArgument::Number(1),
               RoutineArgument::Text("Notes"), RoutineArgument::NumberVariable()};
  Args data = {RoutineArgument::Number(id), RoutineArgument::Text("WORK"), RoutineArgument::Text("CLASS"),
               RoutineArgument::Text("The class"), RoutineArgument::NumberVariable()};
  Args toArchive = {RoutineArgument::Number(id), RoutineArgument::Text("TO_ARCHIVE"),
                    RoutineArgument::NumberVariable(), RoutineArgument::Text("GENERATED_NAME"),
                    RoutineArgument::TextVariable("", 64), RoutineArgument::Text(archive)};
  Args toSubscribers = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                        RoutineArgument::NumberVariable(), RoutineArgument::Text(""), RoutineArgument::Text("CLASSES")};
  bool ok = Call(host, caller, mode, "ZOR_ADD_FILE", file, 5) == 0 &&
            Call(host, caller, mode, "ZOR_ADD_DATASET", data, 5) == 0 &&
            Call(host, caller, mode, "PACKAGE_PUBLISH", toArchive, 3) >= 0 &&  // a warning: it went out
            Call(host, caller, mode, "PACKAGE_PUBLISH", toSubscribers, 3) >= 0;
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  ok = Call(host, caller, mode, "PACKAGE_END", end, 2) == 0 && ok;  // ended whatever failed before
  return ok;
}
// ---------------------------------------------------------------- end of the quoted code

class RoutinesPageTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    standin::ModuleRecorder::Get().Reset();
    SetUpClassData(host());
    notes_ = (dir_.path() / "notes.txt").string();
    std::ofstream(notes_) << "Two pupils this term.\n";
  }
  // Targets of the queue module's publishes.
  static std::vector<std::string> Queued() {
    std::vector<std::string> out;
    for (const auto& call : standin::ModuleRecorder::Get().Calls("ZORPUBQ"))
      if (call.slot == "Publish") out.insert(out.end(), call.targets.begin(), call.targets.end());
    return out;
  }
  TempDirectory dir_{"zor-routines-doc"};
  std::string notes_;
};

class RoutinesModeTest : public RoutinesPageTest, public ::testing::WithParamInterface<char> {};

TEST_P(RoutinesModeTest, TheProgramPublishesToTheArchiveAndToTheSubscribers) {
  const std::filesystem::path archive = dir_.path() / "archive";
  ASSERT_TRUE(PublishClassList(host(), notes_, archive.string(), GetParam()));
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(archive))
    files += e.path().filename() == "0001-notes.txt" ? 1 : 0;
  EXPECT_EQ(files, 1);
  EXPECT_EQ(Queued(), std::vector<std::string>{"class.updates"});
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutinesModeTest, ::testing::Values('\0', 'x', '8', 'h'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 0 ? std::string("mode0") : std::string("mode_") + info.param;
                         });

// The outcomes the page gives: a call the host refuses leaves rc as it
// was; an id no package has, and the destinations each target wants.
TEST_F(RoutinesPageTest, OutcomesBelongToTheirTargets) {
  ASSERT_NE(standin::LoadRoutineModule(host(), "PUBCALL "), nullptr);
  CallerContext* caller = standin::NewCaller(host());
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Quarterly class list"),
                RoutineArgument::Text("term=autumn"), RoutineArgument::NumberVariable(),
                RoutineArgument::Text("ABSTRACT, EXPIRATION_DATETIME"),
                RoutineArgument::Text("Who is in the class,\nand how old they are"),
                RoutineArgument::Number(2000000000.0)};
  ASSERT_EQ(Call(host(), caller, 0, "PACKAGE_BEGIN", begin, 4), 0);
  const double id = begin[0].number;
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  int32_t numeric = environment->status->numericStatus;  // of the last call
  zor::RngStream* stream = environment->stream;
  double u = stream->uniform(stream->state);
  EXPECT_EQ(numeric, 0);
  EXPECT_TRUE(u >= 0 && u < 1) << u;

  Args tooFew = {RoutineArgument::Number(id), RoutineArgument::NumberVariable(-1)};
  tooFew.pop_back();  // PACKAGE_END takes 2
  EXPECT_EQ(static_cast<StatusCode>(Call(host(), caller, 0, "PACKAGE_END", tooFew, 1)), standin::kStatusRoutineRefused);
  Args literalRc = {RoutineArgument::Number(id), RoutineArgument::Number(-1)};
  EXPECT_EQ(static_cast<StatusCode>(standin::CallRoutine(host(), caller, 0, "PACKAGE_END", literalRc)),
            standin::kStatusRoutineRefused);
  EXPECT_EQ(literalRc[1].number, -1) << "a refused call leaves rc alone";

  struct Case {
    const char* target;
    Args tail;  // after rc: property names, values, destinations
    StatusCode rc;
  };
  const Case cases[] = {
      {"TO_SUBSCRIBERS", {RoutineArgument::Text("PRIORITY"), RoutineArgument::Text("High")}, kStatusNoDestinations},
      {"TO_SUBSCRIBERS", {RoutineArgument::Text(""), RoutineArgument::Text("A"), RoutineArgument::Text("B")},
       kStatusSeveralChannels},
      // No destination: the queue module takes the package without one; the
      // archive module wants a directory and answers its own status.
      {"TO_QUEUE", {RoutineArgument::Text("GENERATED_NAME"), RoutineArgument::TextVariable("", 64)}, 0},
      {"TO_ARCHIVE", {RoutineArgument::Text("GENERATED_NAME"), RoutineArgument::TextVariable("", 64)},
       standin::kStatusArchiveNoPath},
      {"TO_NOWHERE", {RoutineArgument::Text(""), RoutineArgument::Text("somewhere")}, kStatusUnknownTarget},
      {"TO_ARCHIVE", {RoutineArgument::Text("ARCHIVE_PATH,PRIORITY"), RoutineArgument::Text("x")},
       kStatusMoreNamesThanValues},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Args publish = {RoutineArgument::Number(id), RoutineArgument::Text(c.target), RoutineArgument::NumberVariable()};
    publish.insert(publish.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(static_cast<StatusCode>(Call(host(), caller, 0, "PACKAGE_PUBLISH", publish, 3)), c.rc);
  }
  Args unknown = {RoutineArgument::Number(id + 1), RoutineArgument::NumberVariable()};
  EXPECT_EQ(static_cast<StatusCode>(Call(host(), caller, 0, "PACKAGE_END", unknown, 2)), kStatusNoOpenPackage);
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), 0);
}

// Every code block of the two pages stands in the sources that run it.
TEST(DocPages, EveryCodeBlockIsQuotedFromCodeThatRuns) {
  const struct {
    const char* page;
    const char* source;
  } pages[] = {{"docs/classes.md", "tests/docs/classes_doc_test.cpp"},
               {"docs/routines.md", "tests/docs/routines_example_test.cpp"}};
  for (const auto& p : pages) {
    const std::string source = ReadPage(p.source);
    ASSERT_FALSE(source.empty()) << p.source;
    int block = 0;
    for (const auto& lines : CodeBlocks(ReadPage(p.page))) {
      ++block;
      EXPECT_TRUE(QuotedFrom(lines, source)) << p.page << ": code block " << block << " is not in " << p.source;
    }
    EXPECT_GT(block, 0) << p.page;
  }
}

}  // namespace
}  // namespace zor::testing
