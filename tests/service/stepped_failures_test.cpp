// Memory running out under every call that changes or sends a package,
// through pubobj, pubsvc and pubhtml (a COM client) and PUBCALL with
// ZORADDEN (a host program), loaded by name. A limit is stepped over each
// call: for n = 1, 2, ... the call runs with memory running out from its
// n-th allocation on, until a call meets no shortage, in three ways: the
// host's allocators refuse (null), the host's allocators throw, or the C++
// heap of the whole process throws (the stand-in's services and modules,
// the modules' own code). Whatever n: the call answers a status and no
// exception reaches the caller; the package lists as it did; the host
// holds no block, reference, file or data set more than before and reports
// nothing; and the next publish, with memory back and the data set's
// content changed, sends that content freshly converted.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/host/counting_pools.h"
#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "platform/host/pools.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/failing_new.h"
#include "tests/support/status_matchers.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// How memory runs out from the n-th allocation of a call on.
enum class Shortage { kHostRefuses, kHostThrows, kHeapThrows };
constexpr Shortage kShortages[] = {Shortage::kHostRefuses, Shortage::kHostThrows, Shortage::kHeapThrows};

const char* NameOf(Shortage shortage) {
  switch (shortage) {
    case Shortage::kHostRefuses: return "the host's allocators refuse";
    case Shortage::kHostThrows: return "the host's allocators throw";
    case Shortage::kHeapThrows: return "the process's operator new throws";
  }
  return "";
}

// The shortage of one call, from the n-th allocation on while armed. A
// routine's is armed around its handler alone: the host's building of
// the call is not the routine's.
class Shortfall {
 public:
  Shortfall(standin::StandInHost& host, Shortage shortage, int64_t n, bool routine)
      : host_(host), shortage_(shortage), n_(n), routine_(routine) {
    if (routine) {
      standin::SetHandlerWatch(host, [this](bool running) {
        if (running) {
          Arm();
        } else {
          Lift();
        }
      });
    } else {
      Arm();
    }
  }
  ~Shortfall() {
    Lift();
    if (routine_) standin::SetHandlerWatch(host_, nullptr);
  }
  Shortfall(const Shortfall&) = delete;
  Shortfall& operator=(const Shortfall&) = delete;

  // Ends the shortage; whether the call met it.
  bool Lift() {
    if (armed_) {
      met_ = met_ || Counted() >= n_;
      if (shortage_ == Shortage::kHeapThrows) {
        FailNewFrom(0);
      } else {
        host_.FailAllocationsFrom(0, standin::StandInHost::AllocationFailure::kRefused);
      }
      armed_ = false;
    }
    return met_;
  }

 private:
  void Arm() {
    if (shortage_ == Shortage::kHeapThrows) {
      FailNewFrom(n_);
    } else {
      host_.FailAllocationsFrom(n_, shortage_ == Shortage::kHostThrows
                                        ? standin::StandInHost::AllocationFailure::kThrown
                                        : standin::StandInHost::AllocationFailure::kRefused);
    }
    armed_ = true;
  }
  int64_t Counted() const {
    return shortage_ == Shortage::kHeapThrows ? NewCallsSinceArmed() : host_.AllocationsCounted();
  }
  standin::StandInHost& host_;
  Shortage shortage_;
  int64_t n_;
  bool routine_;
  bool armed_ = false;
  bool met_ = false;
};

// What the host holds for the modules: the blocks of its allocators and
// pools, its file references, the temporary files on disk, open files
// and open data sets.
struct Held {
  int64_t blocks = 0;
  std::vector<std::string> references;
  int64_t temporaryFiles = 0;
  int files = 0;
  int dataSets = 0;
  bool operator==(const Held&) const = default;
};

Held HeldBy(standin::StandInHost& host) {
  Held held;
  held.blocks = host.LiveBlocks() + standin::CountingPoolsBlocks(host) + standin::LivePoolBlocks(host);
  held.references = standin::AssignedFileRefs(host);
  const std::filesystem::directory_iterator temporary(standin::TempFileDir(host));
  held.temporaryFiles = std::distance(begin(temporary), end(temporary));
  held.files = standin::OpenFiles(host);
  held.dataSets = standin::OpenDataSets(host);
  return held;
}

// What a call must not leave behind even when it fails part-way: the
// references, files and data sets (blocks may be a package's own, which
// go with it).
Held Assigned(Held held) {
  held.blocks = 0;
  return held;
}

void PrintTo(const Held& held, std::ostream* out) {
  *out << held.blocks << " blocks, " << held.references.size() << " references, " << held.temporaryFiles
       << " temporary files, " << held.files << " open files, " << held.dataSets << " data sets";
}

// The entries of a package, nested packages' within brackets: each
// entry's type and description.
std::string Listing(const PackageRecord* package) {
  if (package == nullptr) return "<none>";
  std::string out;
  for (const EntryRecord* e = package->firstEntry; e != nullptr; e = e->head.next) {
    out += std::to_string(e->head.entryType) + ":" +
           std::string(e->head.description != nullptr ? e->head.description : "",
                       e->head.description != nullptr ? static_cast<size_t>(e->head.descriptionLength) : 0);
    if (e->head.entryType == kEntryNestedPackage) out += "[" + Listing(EntryAs<NestedPackageEntry>(e)->package) + "]";
    out += " ";
  }
  return out;
}

// The table of the data set every package holds: one observation, the
// content of this step.
void RegisterContent(standin::StandInHost& host, const std::string& content) {
  standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}}, {{standin::TestValue::Text(content)}}};
  standin::RegisterDataSet(host, table);
}

// The converted data sets the last publish to the queue sent.
std::vector<std::string> SentCsv(const std::vector<standin::ModuleCall>& publishes) {
  std::vector<std::string> csv;
  if (publishes.empty()) return csv;
  for (const standin::PublishedEntry& e : publishes.back().entries)
    if (e.name == "CLASS.csv") csv.push_back(e.bytes);
  return csv;
}

// What the host and the modules' recorder keep of the calls: enough for
// one step.
constexpr size_t kRecords = 256;
// More allocations than any call of the tables makes (a few hundred).
constexpr int kMostSteps = 5000;

// One call of a table: `run` makes the call and nothing else (it runs
// short of memory); `after(status)` gives back what it made, whatever its
// status, so that the host holds what it held before. A call that
// allocates nothing meets no shortage.
struct Step {
  const char* call;
  std::function<StatusCode()> run;
  std::function<void(StatusCode)> after;
  bool allocates = true;
};

// Steps the shortage over the call: every n from 1 until a call meets no
// shortage. `prepare` makes what the call works on, unlimited; `listing`
// is what the call must leave as it was when it fails; `publish(content)`
// is the next publish with the data set's content changed, which must
// send it converted afresh; `end` gives back what `prepare` made. Answers
// the steps taken.
template <typename Prepare, typename Listed, typename Publish, typename End>
int StepShortage(standin::StandInHost& host, Shortage shortage, bool routine, const Step& step, Prepare prepare,
                 Listed listing, Publish publish, End end) {
  int n = 1;
  for (;; ++n) {
    SCOPED_TRACE(::testing::Message() << step.call << ", " << NameOf(shortage) << " from allocation " << n);
    const Held start = HeldBy(host);
    prepare();
    const std::string before = listing();
    const Held held = HeldBy(host);
    StatusCode status = 0;
    bool threw = false;
    bool met = false;
    {
      Shortfall shortfall(host, shortage, n, routine);
      try {
        status = step.run();
      } catch (...) {
        threw = true;
      }
      met = shortfall.Lift();
    }
    EXPECT_FALSE(threw) << "an exception reached the caller";
    if (!met) {
      EXPECT_THAT(status, IsStatus(0u)) << "the call met no shortage";
    }
    step.after(status);
    if (StatusFailed(status) || threw) {
      EXPECT_EQ(listing(), before) << "the failed call changed the package";
      EXPECT_EQ(Assigned(HeldBy(host)), Assigned(held)) << "the failed call left something assigned or open";
    }
    publish("n" + std::to_string(n));
    end();
    // What the packages held went with them; anything else is a leak. A
    // call whose call-end event failed after its work was done has the
    // object it handed out given back by its method wrapper, not closed:
    // a package made so stays with the service until the service ends.
    if (status != kStatusCallEventFailed) {
      EXPECT_EQ(HeldBy(host), start) << "the step left something with the host; the call answered "
                                     << standin::DescribeStatus(status);
    }
    EXPECT_EQ(host.TakeReports(), std::vector<std::string>{});
    if (!met || ::testing::Test::HasFatalFailure()) break;
    if (n == kMostSteps) {
      ADD_FAILURE() << step.call << ", " << NameOf(shortage) << ": still short of memory after " << n << " steps";
      break;
    }
  }
  return n;
}

// Steps every shortage over every call of a table; a call that allocates
// meets the shortage at least once.
template <size_t N, typename Prepare, typename Listed, typename Publish, typename End>
void StepEveryShortage(standin::StandInHost& host, bool routine, const Step (&steps)[N], Prepare prepare,
                       Listed listing, Publish publish, End end) {
  for (const Step& step : steps) {
    for (Shortage shortage : kShortages) {
      const int n = StepShortage(host, shortage, routine, step, prepare, listing, publish, end);
      if (step.allocates) {
        EXPECT_GT(n, 1) << step.call << ", " << NameOf(shortage) << ": the call met no shortage";
      }
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// ------------------------------------------------------------ pubobj and pubsvc

// A COM client's package P: a data set converted to CSV, an HTML page and
// a nested package (a copy of another package holding the same data set);
// and a package R holding a copy of P, to copy P into again or to close.
class SteppedComTest : public ServiceModuleTest {
 protected:
  void SetUp() override {
    ServiceModuleTest::SetUp();
    // Each step reads the last publish's record: short records keep the
    // steps as cheap as the first.
    host().SetRecordLimit(kRecords);
    // One subscriber, on a queue, with a location item: the store's list
    // holds its item and value blocks too, each of which may be refused.
    standin::ModuleRecorder::Get().KeepPublishedBytes(true);
    standin::StoreRepository located;
    standin::StoreChannel channel;
    channel.subscribers = {{"QUEUE", "q.one", 3, "https://dav/loc", ""}};
    located.channels.emplace_back("C1", std::move(channel));
    standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(located));
    RegisterContent(host(), "first");
    std::ofstream(archive_ / "page.htm") << "<html><head><meta charset=\"UTF-8\"></head><body>x</body></html>\n";
    std::filesystem::create_directories(archive_ / "stored");
    destinations_ = List({"C1"});
    archivePath_ = Strings({{"ARCHIVE_PATH", (archive_ / "stored").string()}});
    tableProperties_ = Strings({{"TRANSFORMATION_TYPE", "csv"}});
    notNested_ = Strings({{"LOAD_NESTED", "NO"}});
    // The modules the calls use are loaded once, by a first publish to
    // each transport and a first browse: the service keeps them.
    Prepare();
    ASSERT_EQ(Publish("TO_SUBSCRIBERS"), 0u);
    ASSERT_EQ(Publish("TO_ARCHIVE"), 0u);
    End();
    for (const auto& item : std::filesystem::directory_iterator(archive_ / "stored"))
      stored_ = item.path().string();
    ASSERT_FALSE(stored_.empty());
    void* browsed = nullptr;
    ASSERT_EQ(Browse(&browsed), 0u);
    Close(browsed);
  }
  void TearDown() override {
    for (ValueArray* array : {archivePath_, tableProperties_, notNested_})
      if (array != nullptr) DestroyArray(array);
    if (destinations_ != nullptr) DestroyArray(destinations_, 1);
    ServiceModuleTest::TearDown();
  }

  // A data-set entry, converted to CSV when the package goes to subscribers.
  StatusCode AddTable(void* package) {
    void* member = nullptr;
    const StatusCode status = Call(PackageOf(package), rp::kAddLibraryMemberEntry, "a table",
                                   static_cast<const char*>(nullptr), tableProperties_, "Data", "WORK", "CLASS", &member);
    Release(member);
    return status;
  }
  void Prepare() {
    ASSERT_EQ(Service(ps::kCreateResultPackage, "P", "", static_cast<ValueArray*>(nullptr), &package_), 0u);
    ASSERT_EQ(AddTable(package_), 0u);
    const std::string page = (archive_ / "page.htm").string();
    const char* none = nullptr;
    void* html = nullptr;
    ASSERT_EQ(Call(PackageOf(package_), rp::kAddHTMLEntry, "a page", none, int64_t{1}, page.c_str(), "page.htm",
                   int64_t{0}, none, none, int64_t{0}, none, none, int64_t{0}, none, none, "UTF-8", &html),
              0u);
    Release(html);
    void* inner = nullptr;
    ASSERT_EQ(Service(ps::kCreateResultPackage, "Q", "", static_cast<ValueArray*>(nullptr), &inner), 0u);
    ASSERT_EQ(AddTable(inner), 0u);
    void* nested = nullptr;
    ASSERT_EQ(Call(PackageOf(package_), rp::kAddEntry, inner, &nested), 0u);
    Release(nested);
    Close(inner);
    ASSERT_EQ(Service(ps::kCreateResultPackage, "R", "", static_cast<ValueArray*>(nullptr), &copy_), 0u);
    void* copied = nullptr;
    ASSERT_EQ(Call(PackageOf(copy_), rp::kAddEntry, package_, &copied), 0u);
    Release(copied);
  }
  // A package the service made ends when it is closed (a closed one
  // answers as it does) and released.
  void Close(void* package) {
    if (package == nullptr) return;
    Call(PackageOf(package), rp::kClose);
    Release(package);
  }
  void End() {
    Close(package_);
    Close(copy_);
    package_ = copy_ = nullptr;
  }
  PackageRecord* Record(void* package) {
    PackageRecord* record = nullptr;
    return package != nullptr && Call(PackageOf(package), rp::kPackageAddr, &record) == 0 ? record : nullptr;
  }
  std::string Listed() { return Listing(Record(package_)) + "| " + Listing(Record(copy_)); }

  StatusCode Publish(const char* transport) {
    const bool archive = std::string(transport) == "TO_ARCHIVE";
    return Call(PackageOf(package_), rp::kPublish, transport, archive ? archivePath_ : nullptr,
                archive ? nullptr : destinations_);
  }
  StatusCode Browse(void** retval) {
    *retval = nullptr;
    return Service(ps::kBrowseResultPackage, "ARCHIVE", stored_.c_str(), notNested_, retval);
  }
  // The next publish, with the data set's content changed: both data sets
  // go as CSV holding it.
  void PublishAfresh(const std::string& content) {
    RegisterContent(host(), content);
    EXPECT_THAT(Publish("TO_SUBSCRIBERS"), IsStatus(0u)) << "the next publish";
    const std::vector<std::string> csv = SentCsv(Calls("ZORPUBQ", "Publish"));
    EXPECT_EQ(csv.size(), 2u);
    for (const std::string& text : csv) EXPECT_NE(text.find(content), std::string::npos) << text;
  }

  void* package_ = nullptr;
  void* copy_ = nullptr;
  std::string stored_;
  ValueArray* destinations_ = nullptr;
  ValueArray* archivePath_ = nullptr;
  ValueArray* tableProperties_ = nullptr;
  ValueArray* notNested_ = nullptr;
};

TEST_F(SteppedComTest, EveryShortageEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) {
  void* added = nullptr;
  void* browsed = nullptr;
  const Step steps[] = {
      {"Publish TO_SUBSCRIBERS", [&] { return Publish("TO_SUBSCRIBERS"); }, [](StatusCode) {}},
      {"Publish TO_ARCHIVE", [&] { return Publish("TO_ARCHIVE"); }, [](StatusCode) {}},
      {"the copy", [&] { return Call(PackageOf(copy_), rp::kAddEntry, package_, &added); },
       [&](StatusCode) {
         Release(added);
         added = nullptr;
       }},
      {"BrowseResultPackage", [&] { return Browse(&browsed); },
       [&](StatusCode status) {
         EXPECT_EQ(browsed != nullptr, status == 0);
         Close(browsed);
         browsed = nullptr;
       }},
      // A release: the package's objects go through the tracker's release
      // by owner and the host's disposes.
      {"Close", [&] { return Call(PackageOf(copy_), rp::kClose); }, [](StatusCode) {}},
  };
  StepEveryShortage(
      host(), false, steps, [&] { Prepare(); }, [&] { return Listed(); },
      [&](const std::string& content) { PublishAfresh(content); }, [&] { End(); });
}

// ------------------------------------------------------------ PUBCALL and ZORADDEN

// A host program's packages: A holds a data set, an HTML page and B,
// nested, which holds a data set too; C is open beside them.
class SteppedRoutineTest : public ModuleRoutineTest {
 protected:
  void SetUp() override {
    ModuleRoutineTest::SetUp();
    host().SetRecordLimit(kRecords);
    recorder().KeepPublishedBytes(true);
    page_ = WriteFile("page.htm", "<html><head><meta charset=\"UTF-8\"></head><body>x</body></html>\n");
    RegisterContent(host(), "first");
    standin::StoreRepository repository;
    standin::StoreChannel channel;
    // A subscriber with a location item (see SteppedComTest).
    channel.subscribers = {{"QUEUE", "q.one", 3, "https://dav/loc", ""}};
    repository.channels.emplace_back("C1", std::move(channel));
    recorder().SetRepository(kDefaultRepository, std::move(repository));
    // A stored package to retrieve.
    Prepare();
    Args args = {RoutineArgument::Number(a_), RoutineArgument::Text("TO_ARCHIVE"), RoutineArgument::NumberVariable(7),
                 RoutineArgument::Text("ARCHIVE_FULLPATH"), RoutineArgument::TextVariable("", 300),
                 RoutineArgument::Text((dir() / "stored").string())};
    ASSERT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", args, 3)), 0u);
    stored_ = args[4].text;
    End();
  }

  void Prepare() {
    a_ = Begin("A");
    ASSERT_EQ(AddDataSet(a_, "WORK", "CLASS"), 0u);
    ASSERT_EQ(AddHtml(a_, page_), 0u);
    b_ = Begin("B");
    ASSERT_EQ(AddDataSet(b_, "WORK", "CLASS"), 0u);
    ASSERT_EQ(AddNested(a_, b_), 0u);
    c_ = Begin("C");
  }
  void End() {
    for (uint32_t id : {a_, b_, c_})
      if (OpenPackage(id) != nullptr) {
        EXPECT_EQ(ZorEnd(id), 0u);
      }
  }
  StatusCode ZorEnd(uint32_t id) { return ModuleRoutineTest::End(id); }
  std::string Listed() {
    std::string out;
    for (uint32_t id : {a_, b_, c_}) out += std::to_string(id) + "{" + Listing(OpenPackage(id)) + "} ";
    return out;
  }
  StatusCode Publish(uint32_t id) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text("TO_SUBSCRIBERS"),
                 RoutineArgument::NumberVariable(7), RoutineArgument::Text(""), RoutineArgument::Text("C1")};
    return AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
  }
  // The next publish, with the data set's content changed, of A, or of B
  // when A has ended.
  void PublishAfresh(const std::string& content) {
    RegisterContent(host(), content);
    const bool whole = OpenPackage(a_) != nullptr;
    EXPECT_THAT(Publish(whole ? a_ : b_), IsStatus(0u)) << "the next publish";
    std::vector<standin::ModuleCall> publishes;
    for (auto& c : recorder().Calls("ZORPUBQ"))
      if (c.slot == "Publish") publishes.push_back(c);
    const std::vector<std::string> csv = SentCsv(publishes);
    EXPECT_EQ(csv.size(), whole ? 2u : 1u);
    for (const std::string& text : csv) EXPECT_NE(text.find(content), std::string::npos) << text;
  }

  uint32_t a_ = 0;
  uint32_t b_ = 0;
  uint32_t c_ = 0;
  std::string page_;
  std::string stored_;
};

TEST_F(SteppedRoutineTest, EveryShortageEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) {
  double session = 0;
  int64_t blocks = 0;
  const Step steps[] = {
      {"PACKAGE_PUBLISH TO_SUBSCRIBERS", [&] { return Publish(a_); }, [](StatusCode) {}},
      // What a failed entry was made of goes back to the packages' pool at
      // once, not when the packages end.
      {"ZOR_ADD_NESTED",
       [&] {
         blocks = PoolBlocks();
         return AddNested(a_, c_);
       },
       [&](StatusCode status) {
         if (StatusFailed(status)) {
           EXPECT_EQ(PoolBlocks(), blocks) << "the failed call left blocks in the packages' pool";
         }
       }},
      // Ending a package needs no memory.
      {"PACKAGE_END", [&] { return ZorEnd(a_); }, [](StatusCode) {}, false},
      {"ZOR_RETRIEVE", [&] { return Retrieve("ARCHIVE", {stored_}, &session); },
       [&](StatusCode status) {
         if (status != 0) return;
         Args args = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
         EXPECT_EQ(AsStatus(Rc("PACKAGE_TERM", args, 2)), 0u);
       }},
  };
  StepEveryShortage(
      host(), true, steps, [&] { Prepare(); }, [&] { return Listed(); },
      [&](const std::string& content) { PublishAfresh(content); }, [&] { End(); });
}

}  // namespace
}  // namespace zor::testing
