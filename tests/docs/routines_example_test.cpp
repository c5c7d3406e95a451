// The host-language program of docs/routines.md, run: the page quotes the
// code between the markers below. In every call mode it publishes a package
// to the archive and to the subscribers of a channel and reads it back, and
// takes a failing call for a failure; a call the host refuses leaves rc
// alone, and each target answers its own outcomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/host/tasks.h"
#include "tests/docs/doc_page.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

// ---------------------------------------------------------------- the page's includes
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "frame/call_routine.h"
#include "frame/status.h"
#include "platform/host/call_routines.h"
#include "platform/host/data_sets.h"
#include "platform/host/standin_host.h"
#include "platform/modules/module_recorder.h"
#include "random/rng_stream.h"

namespace zor::testing {
namespace {

// ---------------------------------------------------------------- quoted by the page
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

// How a call ended: the host refused it (no routine ran, rc untouched), it
// failed, or it did its work, with a warning or without.
using zor::standin::RoutineArgument;
using Args = std::vector<RoutineArgument>;
enum class Outcome { kRefused, kFailed, kWarning, kDone };

// The NumericStatus the caller's last package routine recorded: positive
// for a failure, negative for a warning, 0 for a success.
int32_t LastNumericStatus(zor::CallerContext* caller) {
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  return environment != nullptr ? environment->status->numericStatus : 0;
}

// A call and how it ended, the same in every call mode. A package routine
// records its status in the caller's status record in every mode; its rc
// holds the status word, but in mode '8' the host's own mapping of it,
// whose sign says nothing. ZORADDEN's routines leave their status word in
// rc in every mode (bit 31 set: a failure) and record nothing.
Outcome Call(zor::standin::StandInHost& host, zor::CallerContext* caller, char mode, const char* routine, Args& args,
             size_t rcArgument) {
  if (zor::standin::CallRoutine(host, caller, mode, routine, args) != 0) return Outcome::kRefused;
  if (std::string_view(routine).starts_with("PACKAGE_")) {
    const int32_t numeric = LastNumericStatus(caller);
    return numeric > 0 ? Outcome::kFailed : numeric < 0 ? Outcome::kWarning : Outcome::kDone;
  }
  const auto rc = static_cast<int32_t>(args[rcArgument - 1].number);
  return rc < 0 ? Outcome::kFailed : rc > 0 ? Outcome::kWarning : Outcome::kDone;
}
bool WentOut(Outcome outcome) { return outcome == Outcome::kDone || outcome == Outcome::kWarning; }

// Loads the routine modules and makes the calling program; null when a
// module cannot be loaded.
zor::CallerContext* StartProgram(zor::standin::StandInHost& host) {
  zor::StatusCode loaded = 0;
  if (zor::standin::LoadRoutineModule(host, "PUBCALL ", &loaded) == nullptr ||  // names of 8, blank-padded
      zor::standin::LoadRoutineModule(host, "ZORADDEN", &loaded) == nullptr)
    return nullptr;
  return zor::standin::NewCaller(host);
}

// Text outputs come back padded with blanks to the variable's length.
std::string Trimmed(std::string text) { return text.erase(text.find_last_not_of(' ') + 1); }

// Publishes package `id` to the archive directory `archive`: `name`
// receives the generated name (cut to `nameLength`, with a warning),
// `stored` the package's directory. The full path is written only by a
// publish that ends with 0: after a warning it stays as it was (blank).
Outcome PublishToArchive(zor::standin::StandInHost& host, zor::CallerContext* caller, char mode, double id,
                         const std::string& archive, int64_t nameLength, std::string* name, std::string* stored) {
  Args toArchive = {RoutineArgument::Number(id),                   RoutineArgument::Text("TO_ARCHIVE"),
                    RoutineArgument::NumberVariable(),             RoutineArgument::Text("GENERATED_NAME,ARCHIVE_FULLPATH"),
                    RoutineArgument::TextVariable("", nameLength), RoutineArgument::TextVariable("", 256),
                    RoutineArgument::Text(archive)};
  const Outcome outcome = Call(host, caller, mode, "PACKAGE_PUBLISH", toArchive, 3);
  *name = Trimmed(toArchive[4].text);
  *stored = Trimmed(toArchive[5].text);  // whole only when the outcome is kDone
  return outcome;
}

// Publishes package `id` to the subscribers of one channel. A channel the
// subscriber store does not know reaches no one and still answers 0.
Outcome PublishToChannel(zor::standin::StandInHost& host, zor::CallerContext* caller, char mode, double id,
                         const std::string& channel) {
  Args toSubscribers = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                        RoutineArgument::NumberVariable(), RoutineArgument::Text(""), RoutineArgument::Text(channel)};
  return Call(host, caller, mode, "PACKAGE_PUBLISH", toSubscribers, 3);  // kWarning: it went out, not to everyone
}

// The program: a package with a text file and the data set, published to
// the archive directory `archive` and to the subscribers of CLASSES, then
// ended. `mode` is the call mode ('x', '8', 'h' or 0). `stored` receives
// where the archive stored the package (ARCHIVE_FULLPATH).
bool PublishClassList(zor::standin::StandInHost& host, zor::CallerContext* caller, const std::string& notes,
                      const std::string& archive, char mode, std::string* stored) {
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Quarterly class list"),
                RoutineArgument::Text("term=autumn"), RoutineArgument::NumberVariable()};
  if (Call(host, caller, mode, "PACKAGE_BEGIN", begin, 4) != Outcome::kDone) return false;
  const double id = begin[0].number;
  Args file = {RoutineArgument::Number(id), RoutineArgument::Text(notes), RoutineArgument::Number(1),
               RoutineArgument::Text("Notes"), RoutineArgument::NumberVariable()};
  Args data = {RoutineArgument::Number(id), RoutineArgument::Text("WORK"), RoutineArgument::Text("CLASS"),
               RoutineArgument::Text("The class"), RoutineArgument::NumberVariable()};
  std::string name;
  bool ok = Call(host, caller, mode, "ZOR_ADD_FILE", file, 5) == Outcome::kDone &&
            Call(host, caller, mode, "ZOR_ADD_DATASET", data, 5) == Outcome::kDone &&
            PublishToArchive(host, caller, mode, id, archive, 64, &name, stored) == Outcome::kDone &&  // the path
            WentOut(PublishToChannel(host, caller, mode, id, "CLASSES"));  // a warning: it went out
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  ok = Call(host, caller, mode, "PACKAGE_END", end, 2) == Outcome::kDone && ok;  // ended whatever failed before
  return ok;
}

// The read-back: a retrieval session on the stored package (ZORADDEN's
// ZOR_RETRIEVE, with the archive's short keyword), walked with
// PACKAGE_FIRST and PACKAGE_NEXT up to the walk's normal end, then ended
// with PACKAGE_TERM. Each package's description goes to `descriptions`.
constexpr int32_t kNoMorePackages = 6590017;  // NumericStatus of kStatusNoRetrievedPackage 0x80149811
constexpr int kMostPackages = 1000;  // a bound on the walk: the session is the retrieve module's
bool ReadBack(zor::standin::StandInHost& host, zor::CallerContext* caller, const std::string& stored, char mode,
              std::vector<std::string>* descriptions) {
  Args retrieve = {RoutineArgument::NumberVariable(), RoutineArgument::Text("ARCHIVE"),  // not TO_ARCHIVE
                   RoutineArgument::NumberVariable(), RoutineArgument::Text(stored)};
  if (Call(host, caller, mode, "ZOR_RETRIEVE", retrieve, 3) != Outcome::kDone) return false;
  const double session = retrieve[0].number;
  const char* routine = "PACKAGE_FIRST";
  Outcome outcome = Outcome::kDone;
  for (int read = 0; read < kMostPackages && WentOut(outcome); ++read) {
    Args next = {RoutineArgument::Number(session),      RoutineArgument::NumberVariable(),  // id, entry count
                 RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),
                 RoutineArgument::NumberVariable(),     RoutineArgument::TextVariable("", 64),  // created, name/value
                 RoutineArgument::TextVariable("", 32), RoutineArgument::NumberVariable()};     // channel, rc
    outcome = Call(host, caller, mode, routine, next, 8);  // a warning: a text was cut to its variable
    if (WentOut(outcome)) descriptions->push_back(Trimmed(next[3].text));
    routine = "PACKAGE_NEXT";
  }
  const bool walked = outcome == Outcome::kFailed && LastNumericStatus(caller) == kNoMorePackages;
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  return Call(host, caller, mode, "PACKAGE_TERM", term, 2) == Outcome::kDone && walked;
}

// A uniform double from the program's random-number stream, which the
// first package routine the program called made.
double DrawUniform(zor::CallerContext* caller) {
  auto* environment = static_cast<zor::CallerEnvironmentRecord*>(caller->slots[zor::kCallerEnvironmentSlot]);
  zor::RngStream* stream = environment->stream;
  return stream->uniform(stream->state);
}

// A package with an abstract and an expiration (a DATETIME value): its id,
// or 0 when the call did not do its work.
double BeginWithAbstract(zor::standin::StandInHost& host, zor::CallerContext* caller, char mode) {
  Args begin = {RoutineArgument::NumberVariable(), RoutineArgument::Text("Quarterly class list"),
                RoutineArgument::Text("term=autumn"), RoutineArgument::NumberVariable(),
                RoutineArgument::Text("ABSTRACT, EXPIRATION_DATETIME"),
                RoutineArgument::Text("Who is in the class,\nand how old they are"),
                RoutineArgument::Number(2000000000.0)};
  return Call(host, caller, mode, "PACKAGE_BEGIN", begin, 4) == Outcome::kDone ? begin[0].number : 0;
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
  // A recorder without calls or scripts, whose default store holds one
  // channel of these subscribers.
  static void ResetWithChannel(const char* name, std::vector<standin::StoreSubscriber> subscribers) {
    standin::ModuleRecorder::Get().Reset();
    standin::StoreRepository store;
    standin::StoreChannel channel;
    channel.subscribers = std::move(subscribers);
    store.channels.emplace_back(name, std::move(channel));
    standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(store));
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

TEST_P(RoutinesModeTest, TheProgramPublishesToTheArchiveAndToTheSubscribersAndReadsBack) {
  const std::filesystem::path archive = dir_.path() / "archive";
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  std::string stored;
  ASSERT_TRUE(PublishClassList(host(), caller, notes_, archive.string(), GetParam(), &stored));
  int files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(archive))
    files += e.path().filename() == "0001-notes.txt" ? 1 : 0;
  EXPECT_EQ(files, 1);
  EXPECT_EQ(Queued(), std::vector<std::string>{"class.updates"});
  EXPECT_TRUE(std::filesystem::is_directory(stored)) << stored;
  std::vector<std::string> descriptions;
  EXPECT_TRUE(ReadBack(host(), caller, stored, GetParam(), &descriptions)) << "the walk ends at its normal end";
  EXPECT_EQ(descriptions, std::vector<std::string>{"Quarterly class list"});
}

// Failing calls are failures in every mode, also in mode '8', whose rc is
// the host's mapping of the status: an archive that cannot be made under a
// file fails the publish, and the package is ended all the same; a walk of
// a session the task does not have, and a retrieve through the long
// keyword, fail.
TEST_P(RoutinesModeTest, AFailingCallIsAFailureInEveryMode) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  std::string stored;
  EXPECT_FALSE(PublishClassList(host(), caller, notes_, notes_ + "/archive", GetParam(), &stored));
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(LastNumericStatus(caller), 0) << "PACKAGE_END ended the package after the failed publish";
  EXPECT_TRUE(Queued().empty()) << "the program stopped at the failed publish";

  std::vector<std::string> descriptions;
  EXPECT_FALSE(ReadBack(host(), caller, (dir_.path() / "nothing-stored").string(), GetParam(), &descriptions));
  Args walk = {RoutineArgument::Number(7),             RoutineArgument::NumberVariable(),
               RoutineArgument::NumberVariable(),      RoutineArgument::TextVariable("", 8),
               RoutineArgument::NumberVariable(),      RoutineArgument::TextVariable("", 8),
               RoutineArgument::TextVariable("", 8),   RoutineArgument::NumberVariable()};
  EXPECT_EQ(Call(host(), caller, GetParam(), "PACKAGE_NEXT", walk, 8), Outcome::kFailed);
  EXPECT_EQ(LastNumericStatus(caller), kNoMorePackages) << "no retrieval session in the task";
  Args longKeyword = {RoutineArgument::NumberVariable(), RoutineArgument::Text("TO_ARCHIVE"),
                      RoutineArgument::NumberVariable(), RoutineArgument::Text(notes_)};
  EXPECT_EQ(Call(host(), caller, GetParam(), "ZOR_RETRIEVE", longKeyword, 3), Outcome::kFailed);
  EXPECT_TRUE(descriptions.empty());
}

// A transport that fails gives its own status, in every call mode: the
// stand-in archive's for a directory it cannot make under a file. The
// routine answers it itself (never kStatusPublishFailed, the COM call's
// answer) and posts nothing; neither output is written.
TEST_P(RoutinesModeTest, ATransportsFailureIsItsOwnStatusInEveryMode) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  const double id = BeginWithAbstract(host(), caller, GetParam());
  ASSERT_NE(id, 0);
  const size_t posted = standin::PostedStatuses(host()).size();
  std::string name, stored;
  EXPECT_EQ(PublishToArchive(host(), caller, GetParam(), id, notes_ + "/archive", 64, &name, &stored),
            Outcome::kFailed);
  EXPECT_EQ(LastNumericStatus(caller), 20160258) << "standin::kStatusArchiveIo 0x80FF0102";
  EXPECT_EQ(name, "") << "new variables stay blank";
  EXPECT_EQ(stored, "");
  EXPECT_EQ(standin::PostedStatuses(host()).size(), posted) << "PACKAGE_PUBLISH posts nothing";
  if (GetParam() != '8') {
    Args publish = {RoutineArgument::Number(id), RoutineArgument::Text("TO_ARCHIVE"), RoutineArgument::NumberVariable(),
                    RoutineArgument::Text(""), RoutineArgument::Text(notes_ + "/archive")};
    EXPECT_EQ(Call(host(), caller, GetParam(), "PACKAGE_PUBLISH", publish, 3), Outcome::kFailed);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(publish[2].number)), standin::kStatusArchiveIo);
  }
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Call(host(), caller, GetParam(), "PACKAGE_END", end, 2), Outcome::kDone);
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutinesModeTest, ::testing::Values('\0', 'x', '8', 'h'),
                         [](const ::testing::TestParamInfo<char>& info) {
                           return info.param == 0 ? std::string("mode0") : std::string("mode_") + info.param;
                         });

// After the last PACKAGE_TERM a task's retrieval block goes, unless it was
// made in mode 'h': then it stays until the task ends, and PACKAGE_DESTROY
// finds a block without sessions.
TEST_F(RoutinesPageTest, DestroyAfterTheLastTermAnswersByTheModeTheBlockWasMadeIn) {
  const struct {
    char mode;
    StatusCode destroy;
  } cases[] = {{0, kStatusNoRetrievedPackage}, {'h', kStatusNoRetrievedPackageOfId}};
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  std::string stored;
  ASSERT_TRUE(PublishClassList(host(), caller, notes_, (dir_.path() / "archive").string(), 0, &stored));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode == 0 ? "mode 0" : "mode h");
    std::vector<std::string> descriptions;
    ASSERT_TRUE(ReadBack(host(), caller, stored, c.mode, &descriptions));
    Args destroy = {RoutineArgument::Number(1), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call(host(), caller, c.mode, "PACKAGE_DESTROY", destroy, 2), Outcome::kFailed);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(destroy[1].number)), c.destroy);
  }
}

// The outcomes the page gives: a call the host refuses leaves rc as it
// was; an id no package has, and the destinations each target wants.
TEST_F(RoutinesPageTest, OutcomesBelongToTheirTargets) {
  ASSERT_NE(standin::LoadRoutineModule(host(), "PUBCALL "), nullptr);
  CallerContext* caller = standin::NewCaller(host());
  // The status a call ended with in mode 0: the host's answer when it
  // refused the call, else rc.
  auto statusOf = [&](const char* routine, Args& args, size_t rcArgument) {
    const StatusCode answer = standin::CallRoutine(host(), caller, 0, routine, args);
    return answer != 0 ? answer : static_cast<StatusCode>(static_cast<int32_t>(args[rcArgument - 1].number));
  };
  const double id = BeginWithAbstract(host(), caller, 0);
  ASSERT_NE(id, 0);
  EXPECT_EQ(LastNumericStatus(caller), 0);
  const double u = DrawUniform(caller);
  EXPECT_TRUE(u >= 0 && u < 1) << u;

  // The host's answer names why it refused a call; rc is left alone.
  const struct {
    const char* name;
    const char* routine;
    Args args;  // rc, when there is one, is -1
    StatusCode answer;
  } refused[] = {
      {"no such routine", "PACKAGE_NONE", {RoutineArgument::Number(id), RoutineArgument::NumberVariable(-1)},
       standin::kStatusRoutineUnknown},
      {"too few arguments", "PACKAGE_END", {RoutineArgument::Number(id)}, standin::kStatusRoutineArgumentCount},
      {"too many arguments", "PACKAGE_END",
       {RoutineArgument::Number(id), RoutineArgument::NumberVariable(-1), RoutineArgument::Number(0)},
       standin::kStatusRoutineArgumentCount},
      {"a literal rc", "PACKAGE_END", {RoutineArgument::Number(id), RoutineArgument::Number(-1)},
       standin::kStatusRoutineRefused},
      {"a text id", "PACKAGE_END", {RoutineArgument::Text("1"), RoutineArgument::NumberVariable(-1)},
       standin::kStatusRoutineRefused},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    Args args = c.args;
    EXPECT_EQ(static_cast<StatusCode>(standin::CallRoutine(host(), caller, 0, c.routine, args)), c.answer);
    if (args.size() >= 2) {
      EXPECT_EQ(args[1].number, -1) << "a refused call leaves rc alone";
    }
  }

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
    EXPECT_EQ(statusOf("PACKAGE_PUBLISH", publish, 3), c.rc);
  }
  Args unknown = {RoutineArgument::Number(id + 1), RoutineArgument::NumberVariable()};
  EXPECT_EQ(statusOf("PACKAGE_END", unknown, 2), kStatusNoOpenPackage);
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  EXPECT_EQ(statusOf("PACKAGE_END", end, 2), 0u);
}

// A publish that ends with a warning went out, but only one that ends with
// 0 gives the whole full path: a generated name cut to a variable of 3
// leaves ARCHIVE_FULLPATH blank though the package is stored. A second
// publish stores a second copy and gives the name the package has. To
// subscribers, a channel the store does not know reaches no one and answers
// 0, and so does a blank one; a channel whose only subscriber, a queue
// one, failed answers the partial-failure warning, since the queue
// subscriber's event went out.
TEST_F(RoutinesPageTest, WhatAPublishThatDidItsWorkGivesBack) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  const double id = BeginWithAbstract(host(), caller, 0);
  ASSERT_NE(id, 0);
  const std::filesystem::path archive = dir_.path() / "archive";
  std::string name, stored;
  EXPECT_EQ(PublishToArchive(host(), caller, 0, id, archive.string(), 3, &name, &stored), Outcome::kWarning);
  EXPECT_EQ(name, "pac");
  EXPECT_EQ(stored, "") << "no full path after a warning";
  int packages = 0;
  for (const auto& e : std::filesystem::directory_iterator(archive)) packages += e.is_directory() ? 1 : 0;
  EXPECT_EQ(packages, 1) << "the package went out all the same";
  EXPECT_EQ(PublishToArchive(host(), caller, 0, id, archive.string(), 64, &name, &stored), Outcome::kDone);
  EXPECT_TRUE(std::filesystem::is_directory(stored)) << stored;
  EXPECT_EQ(std::filesystem::path(stored).filename(), "package-1-2") << "a second copy, in a directory of its own";
  EXPECT_EQ(name, "package-1-1") << "the package keeps the name it was first given";

  for (const char* channel : {"CLASES", "", "   "}) {
    SCOPED_TRACE(std::string("channel '") + channel + "'");
    EXPECT_EQ(PublishToChannel(host(), caller, 0, id, channel), Outcome::kDone);
    EXPECT_TRUE(Queued().empty()) << "a channel the store does not know reaches no one; nor does a blank one";
  }
  standin::ModuleRecorder::Get().Fail("ZORPUBQ", "Publish", 0x80AB0007u);
  EXPECT_EQ(PublishToChannel(host(), caller, 0, id, "CLASSES"), Outcome::kWarning);
  EXPECT_EQ(LastNumericStatus(caller), -6590054) << "kStatusPartialFailure 0x00149836";
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), Outcome::kDone);
}

// An archive directory of 301 characters gives a full path longer than the
// page's variable of 256: the publish ends with kStatusFullPathCut, the
// variable holds the path's first 256 characters, which name nothing, and
// the package is stored under the archive directory in the directory
// GENERATED_NAME names. Like every warning of PACKAGE_PUBLISH it is in rc
// and NumericStatus only: nothing is posted for the task.
TEST_F(RoutinesPageTest, AFullPathLongerThanItsVariableIsWrittenCutWithAWarning) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  const double id = BeginWithAbstract(host(), caller, 0);
  ASSERT_NE(id, 0);
  std::string archive = dir_.path().string();
  while (archive.size() < 290) archive += "/directory";
  archive += "/" + std::string(300 - archive.size(), 'a');
  ASSERT_EQ(archive.size(), 301u);
  const size_t posted = standin::PostedStatuses(host()).size();
  std::string name, stored;
  EXPECT_EQ(PublishToArchive(host(), caller, 0, id, archive, 64, &name, &stored), Outcome::kWarning);
  EXPECT_EQ(LastNumericStatus(caller), -6590366) << "kStatusFullPathCut 0x0014996E";
  const std::string whole = archive + "/" + name;
  EXPECT_TRUE(std::filesystem::is_directory(whole)) << "stored under the archive, in the directory of its name";
  EXPECT_EQ(stored, whole.substr(0, 256));
  EXPECT_FALSE(std::filesystem::exists(stored)) << "the cut path names nothing";
  std::vector<std::string> descriptions;
  EXPECT_FALSE(ReadBack(host(), caller, stored, 0, &descriptions));
  EXPECT_TRUE(ReadBack(host(), caller, whole, 0, &descriptions));
  EXPECT_EQ(descriptions, std::vector<std::string>{"Quarterly class list"});
  EXPECT_EQ(standin::PostedStatuses(host()).size(), posted) << "PACKAGE_PUBLISH posts no warning";
  Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), Outcome::kDone);
}

// Two warnings at once: a generated name cut to a variable of 3 in a
// publish to subscribers that not all received. rc holds the cut name
// alone; nothing the program can read says a subscriber missed the
// package, and nothing is posted for the task: only the host's log shows
// the subscriber's status. The name is the package's once a transport
// stored it: a package the archive stored before, whose channel's only
// subscriber failed; a new package, one of whose two subscribers failed.
// A new package no transport took gets a blank name, and the
// partial-failure warning.
TEST_F(RoutinesPageTest, ACutNameIsTheOnlyWarningWhenSubscribersMissedThePackageToo) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  constexpr StatusCode kSubscriberFailure = 0x80AB0007u;
  const struct {
    const char* name;
    bool archivedBefore;
    std::vector<standin::StoreSubscriber> subscribers;
    const char* failing;  // the module of the subscriber that fails
    StatusCode rc;
    const char* generatedName;
  } cases[] = {
      {"the only subscriber failed, stored before", true, {{"QUEUE", "class.updates", 0, "", ""}}, "ZORPUBQ",
       kStatusGeneratedNameCut, "pac"},
      {"one of two subscribers failed", false,
       {{"QUEUE", "class.updates", 0, "", ""}, {"EMAIL", "teacher@example.invalid", 0, "", ""}}, "ZORPUBEM",
       kStatusGeneratedNameCut, "ZOR"},
      {"the only subscriber failed, never stored", false, {{"QUEUE", "class.updates", 0, "", ""}}, "ZORPUBQ",
       kStatusPartialFailure, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWithChannel("CLASSES", c.subscribers);
    const double id = BeginWithAbstract(host(), caller, 0);
    ASSERT_NE(id, 0);
    std::string name, stored;
    if (c.archivedBefore) {
      ASSERT_EQ(PublishToArchive(host(), caller, 0, id, (dir_.path() / "archive").string(), 64, &name, &stored),
                Outcome::kDone);
    }
    standin::ModuleRecorder::Get().Fail(c.failing, "Publish", kSubscriberFailure);
    const size_t posted = standin::PostedStatuses(host()).size();
    const size_t logged = host().Messages().size();
    Args publish = {RoutineArgument::Number(id),          RoutineArgument::Text("TO_SUBSCRIBERS"),
                    RoutineArgument::NumberVariable(),    RoutineArgument::Text("GENERATED_NAME"),
                    RoutineArgument::TextVariable("", 3), RoutineArgument::Text("CLASSES")};
    EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_PUBLISH", publish, 3), Outcome::kWarning);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(publish[2].number)), c.rc);
    EXPECT_EQ(Trimmed(publish[4].text), c.generatedName);
    EXPECT_EQ(standin::PostedStatuses(host()).size(), posted) << "PACKAGE_PUBLISH posts no warning";
    std::vector<std::string> log;
    for (size_t i = logged; i < host().Messages().size(); ++i) log.push_back(host().Messages()[i].text);
    EXPECT_NE(std::find(log.begin(), log.end(), "status 0x80AB0007"), log.end()) << "the host's log has it";
    Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), Outcome::kDone);
  }
}

// A publish to subscribers fills its outputs from the first transport row,
// in the table's order (queue, e-mail, archive, requester, WebDAV,
// SharePoint), that took the package: with an archive and a queue
// subscriber, in either order, ARCHIVE_FULLPATH holds the queue module's
// text and GENERATED_NAME the name the queue module gave, though the
// archive stored the package too.
TEST_F(RoutinesPageTest, ASubscriberPublishGivesTheOutputsOfTheFirstTransportThatTookIt) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  const std::filesystem::path archive = dir_.path() / "subscriber-archive";
  const standin::StoreSubscriber queue{"QUEUE", "class.updates", 0, "", ""};
  const standin::StoreSubscriber archived{"ARCHIVE", archive.string(), 0, "", ""};
  const struct {
    const char* name;
    std::vector<standin::StoreSubscriber> subscribers;
  } cases[] = {{"archive first", {archived, queue}}, {"queue first", {queue, archived}}};
  int published = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWithChannel("MIXED", c.subscribers);
    const double id = BeginWithAbstract(host(), caller, 0);
    ASSERT_NE(id, 0);
    Args publish = {RoutineArgument::Number(id),          RoutineArgument::Text("TO_SUBSCRIBERS"),
                    RoutineArgument::NumberVariable(),    RoutineArgument::Text("GENERATED_NAME,ARCHIVE_FULLPATH"),
                    RoutineArgument::TextVariable("", 64), RoutineArgument::TextVariable("", 256),
                    RoutineArgument::Text("MIXED")};
    EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_PUBLISH", publish, 3), Outcome::kDone);
    EXPECT_EQ(Trimmed(publish[4].text), "ZORPUBQ-1");
    EXPECT_EQ(Trimmed(publish[5].text), "ZORPUBQ:1");
    int stored = 0;
    for (const auto& e : std::filesystem::directory_iterator(archive)) stored += e.is_directory() ? 1 : 0;
    EXPECT_EQ(stored, ++published) << "the archive subscriber stored it";
    Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), Outcome::kDone);
  }
}

// Which subscribers carry the channel's event decides what a publish to
// subscribers gives when one fails: only queue and HTTP subscribers carry
// it (an HTTP one the event alone, no package). A publish whose package or
// event reached someone went out, with a warning; one that reached no one
// fails with the last failed subscriber's status and writes no output.
// When a subscriber missed the package and the event failed too, rc holds
// the partial-failure warning alone, and the event's failure
// (kStatusEventModuleFailed) is in the host's log only.
TEST_F(RoutinesPageTest, WhetherTheChannelsEventWentOutDecidesWhatAFailedSubscriberGives) {
  CallerContext* caller = StartProgram(host());
  ASSERT_NE(caller, nullptr);
  constexpr StatusCode kFailure = 0x80AB0007u;
  constexpr StatusCode kWarning = 0x00AB0007u;
  constexpr const char* kUnwritten = "unwritten";
  const standin::StoreSubscriber queue{"QUEUE", "class.updates", 0, "", ""};
  const standin::StoreSubscriber email{"EMAIL", "teacher@example.invalid", 0, "", ""};
  const standin::StoreSubscriber http{"HTTP", "http://example.invalid/hook", 0, "", ""};
  const standin::StoreSubscriber archived{"ARCHIVE", notes_ + "/archive", 0, "", ""};  // under a file
  const struct {
    const char* name;
    std::vector<standin::StoreSubscriber> subscribers;
    std::vector<const char*> failing;  // modules whose Publish fails
    std::vector<const char*> warning;  // modules whose Publish answers a warning
    StatusCode rc;
    const char* generatedName;
    std::vector<std::string> packageModules;  // the modules that took the package
    std::vector<std::string> eventModules;    // the modules that took the event
    bool eventFailureLogged;
  } cases[] = {
      {"a queue subscriber", {queue}, {}, {}, 0, "ZORPUBQ-1", {"ZORPUBQ"}, {"ZOREPUBQ"}, false},
      {"an e-mail subscriber", {email}, {}, {}, 0, "ZORPUBEM-1", {"ZORPUBEM"}, {}, false},
      {"an HTTP subscriber", {http}, {}, {}, 0, "", {}, {"ZOREPUBH"}, false},
      {"the only subscriber, a queue one, failed", {queue}, {"ZORPUBQ"}, {}, kStatusPartialFailure, "", {},
       {"ZOREPUBQ"}, false},
      // A scripted answer does none of the module's work: it names nothing.
      {"the only subscriber, a queue one, warned", {queue}, {}, {"ZORPUBQ"}, kStatusPartialFailure, "", {"ZORPUBQ"},
       {"ZOREPUBQ"}, false},
      {"the only subscriber, an e-mail one, warned", {email}, {}, {"ZORPUBEM"}, kStatusPartialFailure, "",
       {"ZORPUBEM"}, {}, false},
      {"the only subscriber, an e-mail one, failed", {email}, {"ZORPUBEM"}, {}, kFailure, kUnwritten, {}, {}, false},
      {"the only subscriber, an archive one, failed", {archived}, {}, {}, standin::kStatusArchiveIo, kUnwritten, {},
       {}, false},
      {"an e-mail subscriber failed, an HTTP one took the event", {email, http}, {"ZORPUBEM"}, {},
       kStatusPartialFailure, "", {}, {"ZOREPUBH"}, false},
      {"all received it, the event failed", {queue}, {"ZOREPUBQ"}, {}, kStatusEventFailed, "ZORPUBQ-1", {"ZORPUBQ"},
       {}, true},
      {"an HTTP subscriber alone, its event failed", {http}, {"ZOREPUBH"}, {}, kStatusEventFailed, "", {}, {}, true},
      {"a subscriber missed it and the event failed", {queue, email}, {"ZORPUBEM", "ZOREPUBQ"}, {},
       kStatusPartialFailure, "ZORPUBQ-1", {"ZORPUBQ"}, {}, true},
      {"no subscriber received it and the event failed", {queue}, {"ZORPUBQ", "ZOREPUBQ"}, {}, kFailure, kUnwritten,
       {}, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetWithChannel("CH", c.subscribers);
    for (const char* module : c.failing) standin::ModuleRecorder::Get().Fail(module, "Publish", kFailure);
    for (const char* module : c.warning) standin::ModuleRecorder::Get().Fail(module, "Publish", kWarning);
    const double id = BeginWithAbstract(host(), caller, 0);
    ASSERT_NE(id, 0);
    const size_t logged = host().Messages().size();
    Args publish = {RoutineArgument::Number(id),       RoutineArgument::Text("TO_SUBSCRIBERS"),
                    RoutineArgument::NumberVariable(), RoutineArgument::Text("GENERATED_NAME"),
                    RoutineArgument::TextVariable(kUnwritten, 64), RoutineArgument::Text("CH")};
    const Outcome outcome = Call(host(), caller, 0, "PACKAGE_PUBLISH", publish, 3);
    EXPECT_EQ(outcome, c.rc == 0 ? Outcome::kDone : StatusFailed(c.rc) ? Outcome::kFailed : Outcome::kWarning);
    EXPECT_EQ(static_cast<StatusCode>(static_cast<int32_t>(publish[2].number)), c.rc);
    EXPECT_EQ(Trimmed(publish[4].text), c.generatedName);
    std::vector<std::string> packageModules, eventModules;
    for (const auto& call : standin::ModuleRecorder::Get().Calls()) {
      if (call.slot != "Publish" || StatusFailed(call.result)) continue;
      (call.module.starts_with("ZOREPUB") ? eventModules : packageModules).push_back(call.module);
    }
    EXPECT_EQ(packageModules, c.packageModules);
    EXPECT_EQ(eventModules, c.eventModules);
    bool eventFailureLogged = false;
    for (size_t i = logged; i < host().Messages().size(); ++i)
      eventFailureLogged = eventFailureLogged || host().Messages()[i].text == "status 0x00149924";
    EXPECT_EQ(eventFailureLogged, c.eventFailureLogged);
    Args end = {RoutineArgument::Number(id), RoutineArgument::NumberVariable()};
    EXPECT_EQ(Call(host(), caller, 0, "PACKAGE_END", end, 2), Outcome::kDone);
  }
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
