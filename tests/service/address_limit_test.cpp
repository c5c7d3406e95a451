// A publish of 2,000 data sets with the process's address space limited
// (setrlimit RLIMIT_AS) to what it uses and a few megabytes more, through
// pubobj and pubsvc (a COM client) and PUBCALL (a host program), loaded by
// name: wherever the memory runs out (the C heap, a memory stream's
// growth, the modules' own), the publish ends in a status. Which
// allocation meets the limit first depends on the spare in steps of a
// megabyte (a stream's growth meets it in a window about that wide), so
// the spare is swept from 1 MB to more than the publish needs. Each
// publish runs in a child process, so that the limit never reaches the
// test's.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/host/data_sets.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

constexpr int kDataSets = 2000;
// The most the child may use beyond what it has mapped when the limit is
// set: more than either publish of the tests needs (about 20 MB).
constexpr long kMostSpareMegabytes = 40;

bool UnderSanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}
constexpr const char* kSanitizerReserves =
    "a sanitizer's runtime reserves terabytes of address space, so no limit near what the process uses holds";

// The process's mapped bytes.
long MappedBytes() {
  long pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * sysconf(_SC_PAGESIZE);
}

// A child process that runs `publish` with its address space limited to
// what it has mapped and `spare` megabytes more, and hands its status
// back through a pipe.
struct Child {
  pid_t pid = -1;
  int pipe = -1;
};
Child StartLimited(long spare, const std::function<StatusCode()>& publish) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    close(ends[0]);
    // The heap's free memory goes back first: the spare is what the
    // publish may take beyond what the process holds.
    malloc_trim(0);
    const auto limit = static_cast<rlim_t>(MappedBytes() + spare * 1024 * 1024);
    const rlimit bound{limit, limit};
    if (setrlimit(RLIMIT_AS, &bound) != 0) _exit(2);
    const StatusCode answered = publish();
    if (write(ends[1], &answered, sizeof answered) != sizeof answered) _exit(3);
    // What the parent holds is the parent's to give back: no exit handlers.
    _exit(0);
  }
  close(ends[1]);
  if (pid < 0) {
    close(ends[0]);
    return {};
  }
  return {pid, ends[0]};
}
// How the child ended ("exited", "signal n" or "exit n") and its status.
std::string Ended(const Child& child, StatusCode* status) {
  if (child.pid < 0) return "no child";
  int wstatus = 0;
  const bool waited = waitpid(child.pid, &wstatus, 0) == child.pid;
  const bool read = ::read(child.pipe, status, sizeof *status) == sizeof *status;
  close(child.pipe);
  if (!waited) return "not waited for";
  if (WIFSIGNALED(wstatus)) return "signal " + std::to_string(WTERMSIG(wstatus));
  if (WEXITSTATUS(wstatus) != 0 || !read) return "exit " + std::to_string(WEXITSTATUS(wstatus));
  return "exited";
}

// The publish in children with 1, 2, ... kMostSpareMegabytes megabytes to
// spare (a few at a time): each ends in a status, some run short and the
// last publishes whole.
void Sweep(const std::function<StatusCode()>& publish) {
  constexpr long kAtOnce = 8;
  std::vector<StatusCode> statuses;
  for (long from = 1; from <= kMostSpareMegabytes; from += kAtOnce) {
    std::vector<Child> children;
    for (long spare = from; spare < from + kAtOnce && spare <= kMostSpareMegabytes; ++spare)
      children.push_back(StartLimited(spare, publish));
    for (const Child& child : children) {
      StatusCode status = kStatusNoMemory;
      EXPECT_EQ(Ended(child, &status), "exited") << statuses.size() + 1 << " MB to spare";
      statuses.push_back(status);
    }
  }
  EXPECT_TRUE(std::any_of(statuses.begin(), statuses.end(), [](StatusCode s) { return s != 0; }))
      << "the publish never ran short";
  EXPECT_EQ(statuses.back(), 0u) << "the publish was not whole with " << kMostSpareMegabytes << " MB to spare";
}

void RegisterTable(standin::StandInHost& host) {
  standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 40}}, {}};
  for (int i = 0; i < 20; ++i) table.observations.push_back({standin::TestValue::Text("row " + std::to_string(i))});
  standin::RegisterDataSet(host, table);
}

class LimitedComTest : public ServiceModuleTest {};

TEST_F(LimitedComTest, APublishOfTwoThousandDataSetsEndsInAStatusWhenTheAddressSpaceRunsOut) {
  if (UnderSanitizer()) GTEST_SKIP() << kSanitizerReserves;
  OneQueueSubscriber([](const std::string& text) { return text; });
  RegisterTable(host());
  ValueArray* destinations = List({"C1"});
  ValueArray* csv = Strings({{"TRANSFORMATION_TYPE", "csv"}});
  void* package = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "P", "", static_cast<ValueArray*>(nullptr), &package), 0u);
  for (int i = 0; i < kDataSets; ++i) {
    void* member = nullptr;
    ASSERT_EQ(Call(PackageOf(package), rp::kAddLibraryMemberEntry, "a table", static_cast<const char*>(nullptr), csv,
                   "Data", "WORK", "CLASS", &member),
              0u);
    Release(member);
  }
  Sweep([&] {
    return Call(PackageOf(package), rp::kPublish, "TO_SUBSCRIBERS", static_cast<ValueArray*>(nullptr), destinations);
  });
  Call(PackageOf(package), rp::kClose);
  Release(package);
  DestroyArray(csv);
  DestroyArray(destinations, 1);
}

class LimitedRoutineTest : public ModuleRoutineTest {};

TEST_F(LimitedRoutineTest, APublishOfTwoThousandDataSetsEndsInAStatusWhenTheAddressSpaceRunsOut) {
  if (UnderSanitizer()) GTEST_SKIP() << kSanitizerReserves;
  RegisterTable(host());
  standin::StoreRepository repository;
  standin::StoreChannel channel;
  channel.subscribers = {{"QUEUE", "q.one", 0, "", ""}};
  repository.channels.emplace_back("C1", std::move(channel));
  recorder().SetRepository(kDefaultRepository, std::move(repository));
  const uint32_t id = Begin("A");
  for (int i = 0; i < kDataSets; ++i) ASSERT_EQ(AddDataSet(id, "WORK", "CLASS"), 0u);
  Sweep([&] {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                 RoutineArgument::NumberVariable(7), RoutineArgument::Text(""), RoutineArgument::Text("C1")};
    return AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
  });
  EXPECT_EQ(End(id), 0u);
}

}  // namespace
}  // namespace zor::testing
