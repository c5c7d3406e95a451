// Memory running out under every call that changes or sends a package,
// through pubobj, pubsvc and pubhtml (a COM client) and PUBCALL with
// ZORADDEN (a host program), loaded by name. A limit is stepped over each
// call: for n = 1, 2, ... the call runs with memory running out from its
// n-th allocation on, until a call meets no shortage, in four ways: the
// host's allocators refuse (null), the host's allocators throw, the C++
// heap of the whole process throws (the stand-in's services and modules,
// the modules' own code), libxml2's allocator refuses (the host's XML
// service), or C's malloc refuses (whoever calls it: the stand-in's C
// calls and libraries, the heap under operator new and the host's
// allocators; only in a build without a sanitizer, whose runtime has a
// malloc of its own). Whatever n: the call answers a status and no
// exception reaches the caller; nothing is printed on stderr; the package
// lists as it did; the host holds no block, reference, file or data set
// more than before and reports nothing; a call that succeeds sent what the
// call sends with memory enough (one that succeeds with a warning sent
// part of it, each part whole, or nothing); and the next publish, with
// memory back and the data set's content changed, sends that content
// freshly converted.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "package/records.h"
#include "platform/host/counting_pools.h"
#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "platform/host/pools.h"
#include "platform/host/tasks.h"
#include "platform/host/xml_memory.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/service/service_module_fixture.h"
#include "platform/host/encoding.h"
#include "platform/host/object_service.h"
#include "platform/host/text_format.h"
#include "tests/support/failing_malloc.h"
#include "tests/support/failing_new.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/status_matchers.h"
#include "tests/support/stderr_capture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// How memory runs out from the n-th allocation of a call on.
enum class Shortage { kHostRefuses, kHostThrows, kHeapThrows, kXmlRefuses, kMallocRefuses };
constexpr Shortage kShortages[] = {Shortage::kHostRefuses, Shortage::kHostThrows, Shortage::kHeapThrows,
                                   Shortage::kXmlRefuses};
// C's malloc refusing is stepped by tests of its own, which a build
// without a malloc to make fail skips.
constexpr Shortage kMallocShortage[] = {Shortage::kMallocRefuses};
constexpr const char* kNoFailingMalloc =
    "this build's malloc is its sanitizer's, which cannot be made to refuse (a build without a sanitizer steps it)";

const char* NameOf(Shortage shortage) {
  switch (shortage) {
    case Shortage::kHostRefuses: return "the host's allocators refuse";
    case Shortage::kHostThrows: return "the host's allocators throw";
    case Shortage::kHeapThrows: return "the process's operator new throws";
    case Shortage::kXmlRefuses: return "libxml2's allocator refuses";
    case Shortage::kMallocRefuses: return "C's malloc refuses";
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
      } else if (shortage_ == Shortage::kXmlRefuses) {
        standin::FailXmlAllocationsFrom(0);
      } else if (shortage_ == Shortage::kMallocRefuses) {
        FailMallocFrom(0);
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
    } else if (shortage_ == Shortage::kXmlRefuses) {
      standin::FailXmlAllocationsFrom(n_);
    } else if (shortage_ == Shortage::kMallocRefuses) {
      FailMallocFrom(n_);
    } else {
      host_.FailAllocationsFrom(n_, shortage_ == Shortage::kHostThrows
                                        ? standin::StandInHost::AllocationFailure::kThrown
                                        : standin::StandInHost::AllocationFailure::kRefused);
    }
    armed_ = true;
  }
  int64_t Counted() const {
    switch (shortage_) {
      case Shortage::kHeapThrows: return NewCallsSinceArmed();
      case Shortage::kXmlRefuses: return standin::XmlAllocationsCounted();
      case Shortage::kMallocRefuses: return MallocCallsSinceArmed();
      default: return host_.AllocationsCounted();
    }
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

// The stored copies an archive directory holds.
std::ptrdiff_t StoredCopies(const std::filesystem::path& directory) {
  const std::filesystem::directory_iterator items(directory);
  return std::distance(begin(items), end(items));
}

// What a step sent is what the publish and event modules' Publish calls
// recorded after the step's mark: a part for each, its module with the
// package's entries as the module saw them, or the event document. The
// time an event was sent at is left out.
void MarkStep() {
  standin::ModuleCall mark;
  mark.module = "STEP";
  standin::ModuleRecorder::Get().Record(std::move(mark));
}
std::string WithoutSentAt(std::string document) {
  const size_t open = document.find("SentAt>");
  const size_t close = open == std::string::npos ? open : document.find('<', open);
  if (close != std::string::npos) document.erase(open + 7, close - open - 7);
  return document;
}
std::vector<std::string> SentSinceMark() {
  std::vector<std::string> parts;
  for (const standin::ModuleCall& c : standin::ModuleRecorder::Get().Calls()) {
    if (c.module == "STEP") parts.clear();
    if (c.slot != "Publish" && c.slot != "PublishReturning") continue;
    std::string part = c.module + "." + c.slot + ":";
    for (const standin::PublishedEntry& e : c.entries)
      part += " [" + std::to_string(e.type) + "," + std::to_string(e.depth) + "," + e.name + "," +
              std::to_string(e.size) + "," + e.bytes + "]";
    parts.push_back(part + WithoutSentAt(c.document));
  }
  return parts;
}

// What the host and the modules' recorder keep of the calls: enough for
// one step.
constexpr size_t kRecords = 256;
// More allocations than any call of the tables makes (a few hundred).
constexpr int kMostSteps = 5000;

// One call of a table: `run` makes the call and nothing else (it runs
// short of memory); `after(status)` gives back what it made, whatever its
// status, so that the host holds what it held before. A call that
// allocates nothing meets no shortage; one that makes no XML meets no
// shortage of libxml2's. `before`, when there is one, readies the call's
// arguments with memory to spare.
struct Step {
  const char* call;
  std::function<StatusCode()> run;
  std::function<void(StatusCode)> after;
  bool allocates = true;
  bool xml = false;
  std::function<void()> before = nullptr;
};

// A step that succeeded and what it sent.
struct Sent {
  int n = 0;
  StatusCode status = 0;
  std::vector<std::string> parts;
};

// Every step that succeeded sent what the last, which met no shortage,
// sent; one that succeeded with a warning sent some of its parts, or none.
void ExpectSentWhole(const Step& step, Shortage shortage, const std::vector<Sent>& succeeded) {
  if (succeeded.empty() || succeeded.back().status != 0) {
    ADD_FAILURE() << step.call << ", " << NameOf(shortage) << ": the call that met no shortage sent nothing recorded";
    return;
  }
  const std::vector<std::string>& whole = succeeded.back().parts;
  for (const Sent& sent : succeeded) {
    SCOPED_TRACE(::testing::Message() << step.call << ", " << NameOf(shortage) << " from allocation " << sent.n
                                      << ", answering " << standin::DescribeStatus(sent.status));
    if (sent.status == 0) {
      EXPECT_EQ(sent.parts, whole) << "the call succeeded and sent something else";
      continue;
    }
    for (const std::string& part : sent.parts)
      EXPECT_NE(std::find(whole.begin(), whole.end(), part), whole.end()) << "sent in part: " << part;
  }
}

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
  std::vector<Sent> succeeded;
  for (;; ++n) {
    SCOPED_TRACE(::testing::Message() << step.call << ", " << NameOf(shortage) << " from allocation " << n);
    const Held start = HeldBy(host);
    prepare();
    const std::string before = listing();
    if (step.before) step.before();
    const Held held = HeldBy(host);
    StatusCode status = 0;
    bool threw = false;
    bool met = false;
    MarkStep();
    const size_t dropped = host.DroppedRecords();
    const size_t posted = standin::PostedStatuses(host).size();
    std::string printed;
    {
      StderrCapture stderrCapture;
      {
        Shortfall shortfall(host, shortage, n, routine);
        try {
          status = step.run();
        } catch (...) {
          threw = true;
        }
        met = shortfall.Lift();
      }
      printed = stderrCapture.Take();
    }
    EXPECT_FALSE(threw) << "an exception reached the caller";
    EXPECT_EQ(printed, "") << "the call printed on stderr";
    if (!met) {
      EXPECT_THAT(status, IsStatus(0u)) << "the call met no shortage";
    }
    // What the step sent, unless the recorder may have lost a record of
    // it for want of memory (its records are the process heap's). A COM
    // client's call posts its warning and answers 0; a record that grew
    // too long during the step kept its latest half, this post among it.
    const bool recorded = (shortage != Shortage::kHeapThrows && shortage != Shortage::kMallocRefuses) || !met ||
                          host.DroppedRecords() == dropped;
    if (!StatusFailed(status) && !threw && recorded) {
      const std::vector<StatusCode> statuses = standin::PostedStatuses(host);
      StatusCode warning = status;
      for (size_t i = statuses.size() < posted ? statuses.size() - 1 : posted; i < statuses.size() && warning == 0; ++i)
        if (!StatusFailed(statuses[i])) warning = statuses[i];
      succeeded.push_back({n, warning, SentSinceMark()});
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
  ExpectSentWhole(step, shortage, succeeded);
  return n;
}

// Steps every shortage over every call of a table; a call that allocates
// meets the shortage at least once.
template <size_t N, typename Prepare, typename Listed, typename Publish, typename End>
void StepEveryShortage(standin::StandInHost& host, bool routine, const Step (&steps)[N],
                       std::span<const Shortage> shortages, Prepare prepare, Listed listing, Publish publish,
                       End end) {
  for (const Step& step : steps) {
    for (Shortage shortage : shortages) {
      const int n = StepShortage(host, shortage, routine, step, prepare, listing, publish, end);
      if (shortage == Shortage::kXmlRefuses ? step.xml : step.allocates) {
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
  // Every step publishes the same content: what it sends compares with
  // what the unlimited step sent.
  void Prepare() {
    RegisterContent(host(), "first");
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

  void StepCalls(std::span<const Shortage> shortages);

  void* package_ = nullptr;
  void* copy_ = nullptr;
  std::string stored_;
  ValueArray* destinations_ = nullptr;
  ValueArray* archivePath_ = nullptr;
  ValueArray* tableProperties_ = nullptr;
  ValueArray* notNested_ = nullptr;
};

// The table of a COM client's calls, stepped under each of `shortages`.
void SteppedComTest::StepCalls(std::span<const Shortage> shortages) {
  void* added = nullptr;
  std::ptrdiff_t copies = 0;
  void* browsed = nullptr;
  const Step steps[] = {
      {"Publish TO_SUBSCRIBERS", [&] { return Publish("TO_SUBSCRIBERS"); }, [](StatusCode) {}, true, true},
      // A failed store leaves no copy in the archive.
      {"Publish TO_ARCHIVE", [&] { return Publish("TO_ARCHIVE"); },
       [&](StatusCode status) {
         if (StatusFailed(status)) {
           EXPECT_EQ(StoredCopies(archive_ / "stored"), copies) << "the failed publish left a stored copy";
         }
       },
       true, false, [&] { copies = StoredCopies(archive_ / "stored"); }},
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
      host(), false, steps, shortages, [&] { Prepare(); }, [&] { return Listed(); },
      [&](const std::string& content) { PublishAfresh(content); }, [&] { End(); });
}

TEST_F(SteppedComTest, EveryShortageEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) { StepCalls(kShortages); }

TEST_F(SteppedComTest, MallocRefusingEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) {
  if (!FailingMallocAvailable()) GTEST_SKIP() << kNoFailingMalloc;
  StepCalls(kMallocShortage);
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
    ASSERT_EQ(PublishToArchive(a_, &stored_), 0u);
    End();
  }

  void Prepare() {
    RegisterContent(host(), "first");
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
  // The package stored under the directory "stored"; *stored: its path.
  StatusCode PublishToArchive(uint32_t id, std::string* stored = nullptr) {
    Args args = {RoutineArgument::Number(id), RoutineArgument::Text("TO_ARCHIVE"), RoutineArgument::NumberVariable(7),
                 RoutineArgument::Text("ARCHIVE_FULLPATH"), RoutineArgument::TextVariable("", 300),
                 RoutineArgument::Text((dir() / "stored").string())};
    const StatusCode status = AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
    if (stored != nullptr) *stored = args[4].text;
    return status;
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

  void StepCalls(std::span<const Shortage> shortages);

  uint32_t a_ = 0;
  uint32_t b_ = 0;
  uint32_t c_ = 0;
  std::string page_;
  std::string stored_;
};

// The table of a host program's calls, stepped under each of `shortages`.
void SteppedRoutineTest::StepCalls(std::span<const Shortage> shortages) {
  double session = 0;
  int64_t blocks = 0;
  const Step steps[] = {
      {"PACKAGE_PUBLISH TO_SUBSCRIBERS", [&] { return Publish(a_); }, [](StatusCode) {}, true, true},
      // A failed publish leaves no copy in the archive; the copies stored
      // go again, so that every step stores into the same directory.
      {"PACKAGE_PUBLISH TO_ARCHIVE", [&] { return PublishToArchive(a_); },
       [&](StatusCode status) {
         if (StatusFailed(status)) {
           EXPECT_EQ(StoredCopies(dir() / "stored"), 1)
               << "the failed publish left a stored copy; it answered " << standin::DescribeStatus(status);
         }
         for (const auto& item : std::filesystem::directory_iterator(dir() / "stored"))
           if (item.path() != stored_) std::filesystem::remove_all(item.path());
       }},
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
      host(), true, steps, shortages, [&] { Prepare(); }, [&] { return Listed(); },
      [&](const std::string& content) { PublishAfresh(content); }, [&] { End(); });
}

TEST_F(SteppedRoutineTest, EveryShortageEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) {
  StepCalls(kShortages);
}

TEST_F(SteppedRoutineTest, MallocRefusingEndsTheCallWithAStatusAndTheNextPublishSendsFreshData) {
  if (!FailingMallocAvailable()) GTEST_SKIP() << kNoFailingMalloc;
  StepCalls(kMallocShortage);
}

// ------------------------------------------------------------ late-bound calls

// A late-bound client's calls whose outputs are texts and arrays, through
// the OLE stand-in's Invoke, the host's call service and the modules'
// wrappers: package H, with name/value pairs, a data set and an HTML page
// (its entry E), and a package browsed back from the archive. For every
// step besides: a call that fails leaves the client's variables as they
// were, and one that succeeds hands out what the unlimited call did.
class SteppedLateBoundTest : public SteppedComTest {
 protected:
  // A late-bound call: `member` of interface `iface` of `object`; it takes
  // the arguments `inputs` makes first, then one array output by reference
  // per element type of `outputs`.
  struct LateBoundCall {
    const char* call;
    LateBoundObject* object;
    size_t iface;
    const char16_t* member;
    std::function<std::vector<VARIANT>()> inputs;
    std::vector<VARTYPE> outputs;
  };

  void SetUp() override {
    SteppedComTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(Service(ps::kCreateResultPackage, "H", "K=v L=(w x)", static_cast<ValueArray*>(nullptr), &held_), 0u);
    ASSERT_EQ(AddTable(held_), 0u);
    const std::string page = (archive_ / "page.htm").string();
    const char* none = nullptr;
    ASSERT_EQ(Call(PackageOf(held_), rp::kAddHTMLEntry, "a page", none, int64_t{1}, page.c_str(), "page.htm",
                   int64_t{0}, none, none, int64_t{0}, none, none, int64_t{0}, none, none, "UTF-8", &html_),
              0u);
    ASSERT_EQ(Browse(&browsed_), 0u);
    package_ = std::make_unique<LateBoundObject>(PackageOf(held_));
    page_ = std::make_unique<LateBoundObject>(PackageOf(html_));
    stored_ = std::make_unique<LateBoundObject>(PackageOf(browsed_));
    service_com_ = std::make_unique<LateBoundObject>(service_);
  }
  void TearDown() override {
    package_.reset();
    service_com_.reset();
    page_.reset();
    stored_.reset();
    Release(html_);
    Close(held_);
    Close(browsed_);
    SteppedComTest::TearDown();
  }

  // The call's arguments, its variables set to what no call hands out.
  void Ready(const LateBoundCall& c) {
    for (SAFEARRAY*& array : arrays_) array = Untouched();
    VariantInit(&result_);
    result_.vt = VT_I4;
    result_.lVal = kUntouched;
    arguments_ = c.inputs();
    for (size_t i = 0; i < c.outputs.size(); ++i)
      arguments_.push_back(standin::variant::ArrayOutput(&arrays_[i], c.outputs[i]));
  }
  HRESULT Invoke(const LateBoundCall& c) {
    return c.object->Invoke(c.iface, c.member, std::move(arguments_), &result_);
  }
  // What the call handed the client, and then gives it back; "untouched"
  // while the variables hold what Ready set.
  std::string Outputs(const LateBoundCall& c) {
    bool untouched = result_.vt == VT_I4 && result_.lVal == kUntouched;
    for (size_t i = 0; i < c.outputs.size(); ++i) untouched = untouched && arrays_[i] == Untouched();
    if (untouched) return "untouched";
    std::string out;
    if (result_.vt == VT_BSTR) out += "text " + standin::Utf16ToUtf8(result_.bstrVal != nullptr ? result_.bstrVal : u"");
    if (result_.vt == VT_DISPATCH) {
      out += "an object";
      Close(result_.pdispVal);
      VariantInit(&result_);
    }
    if ((result_.vt & VT_ARRAY) != 0) out += "result " + Shown(result_.parray);
    VariantClear(&result_);
    for (size_t i = 0; i < c.outputs.size(); ++i) {
      out += " | " + (arrays_[i] == Untouched() ? std::string("untouched") : Shown(arrays_[i]));
      if (arrays_[i] != Untouched()) SafeArrayDestroy(arrays_[i]);
    }
    return out;
  }
  static std::string Shown(SAFEARRAY* array) {
    if (array == nullptr) return "null";
    std::string out = std::to_string(SafeArrayRows(array)) + "x" + std::to_string(SafeArrayColumns(array)) + ":";
    for (uint32_t j = 0; j < SafeArrayColumns(array); ++j) {
      for (uint32_t i = 0; i < SafeArrayRows(array); ++i) {
        void* cell = SafeArrayElement(array, i, j);
        if (array->vt == VT_BSTR) {
          const BSTR text = *static_cast<BSTR*>(cell);
          out += text == nullptr ? " <null>" : " '" + standin::Utf16ToUtf8(text) + "'";
        } else {
          out += " " + std::to_string(*static_cast<int32_t*>(cell));
        }
      }
    }
    return out;
  }
  static SAFEARRAY* Untouched() {
    static SAFEARRAY untouched{};
    return &untouched;
  }
  static constexpr int32_t kUntouched = 0x5EED;

  void* held_ = nullptr;
  void* html_ = nullptr;
  void* browsed_ = nullptr;
  std::unique_ptr<LateBoundObject> package_;
  std::unique_ptr<LateBoundObject> page_;
  std::unique_ptr<LateBoundObject> stored_;
  std::unique_ptr<LateBoundObject> service_com_;
  std::vector<VARIANT> arguments_;
  SAFEARRAY* arrays_[3] = {};
  VARIANT result_{};
  void StepLateBound(std::span<const Shortage> shortages);
};

void SteppedLateBoundTest::StepLateBound(std::span<const Shortage> shortages) {
  using standin::variant::Text;
  const auto none = [] { return std::vector<VARIANT>{}; };
  const LateBoundCall calls[] = {
      {"ListEntries", package_.get(), 0, u"ListEntries", [] { return std::vector<VARIANT>{Text(u"")}; },
       {VT_I4, VT_BSTR, VT_I4}},
      {"GetNameValuePairs", package_.get(), 0, u"GetNameValuePairs", none, {}},
      {"Description", package_.get(), 0, u"Description", none, {}},
      {"GetProperties", stored_.get(), 0, u"GetProperties", none, {}},
      {"ListBodyItems", page_.get(), 0, u"ListBodyItems", none, {VT_BSTR, VT_BSTR}},
      // An array of variants, as scripting clients pass one: the call
      // coerces a copy of it, which goes whatever the outcome.
      {"CreateResultPackage", service_com_.get(), 0, u"CreateResultPackage",
       [] {
         // One row, two columns: a name and its value.
         SAFEARRAYBOUND bounds[2] = {{1, 0}, {2, 0}};
         VARIANT properties;
         VariantInit(&properties);
         properties.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
         properties.parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
         *static_cast<VARIANT*>(SafeArrayElement(properties.parray, 0, 0)) = Text(u"LOAD_NESTED");
         *static_cast<VARIANT*>(SafeArrayElement(properties.parray, 0, 1)) = Text(u"NO");
         return std::vector<VARIANT>{Text(u"V"), Text(u""), properties};
       },
       {}},
  };
  // The unlimited calls' outputs; the contexts the service keeps for this
  // thread are made by them.
  std::vector<std::string> whole;
  for (const LateBoundCall& c : calls) {
    Ready(c);
    EXPECT_EQ(Invoke(c), kS_OK) << c.call;
    whole.push_back(Outputs(c));
    EXPECT_NE(whole.back(), "untouched") << c.call;
  }
  const int contexts = standin::OpenCallContexts(host());
  std::vector<Step> steps;
  for (size_t k = 0; k < std::size(calls); ++k) {
    const LateBoundCall& c = calls[k];
    // A client reads a module's status that is no failure as E_FAIL: in
    // these calls, the failure of a call event (before the module's method,
    // or after it, when the object it made stays with the service), which
    // the step takes as the module's status.
    steps.push_back(Step{c.call,
                         [this, &c] {
                           const HRESULT hr = Invoke(c);
                           return hr == kE_FAIL ? kStatusCallEventFailed : static_cast<StatusCode>(hr);
                         },
                         [this, &c, &whole, k, contexts](StatusCode status) {
                           if (status != 0) {
                             // Out of memory, the module's own status for it, or a
                             // call event's failure.
                             EXPECT_THAT(status, ::testing::AnyOf(IsStatus(static_cast<StatusCode>(kE_OUTOFMEMORY)),
                                                                  IsStatus(kStatusNoMemory),
                                                                  IsStatus(kStatusCallEventFailed)));
                             EXPECT_EQ(Outputs(c), "untouched") << "the failed call set the client's variables";
                           } else {
                             EXPECT_EQ(Outputs(c), whole[k]) << "the call handed out another answer";
                           }
                           EXPECT_EQ(standin::OpenCallContexts(host()), contexts)
                               << "the call kept a context (and its monitor)";
                         },
                         true, false, [this, &c] { Ready(c); }});
  }
  for (const Step& step : steps) {
    const Step one[] = {step};
    StepEveryShortage(
        host(), false, one, shortages, [] {}, [&] { return Listing(Record(held_)); }, [](const std::string&) {},
        [] {});
    if (HasFatalFailure()) return;
  }
}

TEST_F(SteppedLateBoundTest, EveryShortageEndsTheCallWithAStatusAndTheClientsVariablesWholeOrUntouched) {
  StepLateBound(kShortages);
}

TEST_F(SteppedLateBoundTest, MallocRefusingEndsTheCallWithAStatusAndTheClientsVariablesWholeOrUntouched) {
  if (!FailingMallocAvailable()) GTEST_SKIP() << kNoFailingMalloc;
  StepLateBound(kMallocShortage);
}

// The listings of an HTML entry, on an entry made afresh for each step so
// that every step sniffs its files and lists its companion directory:
// body items (a series of two pages), companions (two added, two in the
// directory) with and without their MIME types. Whatever n, a listing
// that fails hands the client nothing and leaves the entry as it was: the
// same listing, with memory back, answers what the unlimited one did.
TEST_F(SteppedLateBoundTest, AListingThatFailsLeavesTheEntryToListAsBefore) {
  for (const char* name : {"body.htm", "body1.htm", "c0.htm", "c1.htm", "dir/d0.htm", "dir/d1.htm"}) {
    std::filesystem::create_directories((archive_ / name).parent_path());
    std::ofstream(archive_ / name) << "<html><head><meta charset=\"ISO-8859-1\"></head><body>" << name
                                   << "</body></html>\n";
  }
  const std::string body = (archive_ / "body*.htm").string();
  ValueArray* directory = Strings({{"GPATH", (archive_ / "dir").string()}, {"GPATH_URL", "d"}});
  const std::u16string c0 = standin::Utf8ToUtf16((archive_ / "c0.htm").string());
  const std::u16string c1 = standin::Utf8ToUtf16((archive_ / "c1.htm").string());
  // A package holding one such entry; its entry object through *entry.
  auto make = [&](void** package, void** entry) {
    const char* none = nullptr;
    ASSERT_EQ(Service(ps::kCreateResultPackage, "L", "", static_cast<ValueArray*>(nullptr), package), 0u);
    ASSERT_EQ(Call(PackageOf(*package), rp::kAddHTMLEntry_2, "a page", none, directory, int64_t{1}, body.c_str(),
                   "b*.htm", int64_t{0}, none, none, int64_t{0}, none, none, int64_t{0}, none, none, "UTF-8", entry),
              0u);
    LateBoundObject page(PackageOf(*entry));
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(page.Invoke(1, u"AddCompanions_2",
                          {standin::variant::Integers({1, 1}), standin::variant::Texts({c0, c1}),
                           standin::variant::Texts({u"c0.htm", u"c1.htm"}),
                           standin::variant::Texts({u"text/html", u"text/plain"})},
                          &r),
              kS_OK);
  };
  const LateBoundCall calls[] = {
      {"ListBodyItems", nullptr, 0, u"ListBodyItems", [] { return std::vector<VARIANT>{}; }, {VT_BSTR, VT_BSTR}},
      {"ListCompanions", nullptr, 0, u"ListCompanions", [] { return std::vector<VARIANT>{}; }, {VT_BSTR, VT_BSTR}},
      {"ListCompanions_2", nullptr, 1, u"ListCompanions_2", [] { return std::vector<VARIANT>{}; },
       {VT_BSTR, VT_BSTR, VT_BSTR}},
  };
  for (const LateBoundCall& call : calls) {
    // What the unlimited listing of a new entry hands out.
    std::string whole;
    {
      void* package = nullptr;
      void* entry = nullptr;
      ASSERT_NO_FATAL_FAILURE(make(&package, &entry));
      LateBoundObject page(PackageOf(entry));
      LateBoundCall c = call;
      c.object = &page;
      Ready(c);
      ASSERT_EQ(Invoke(c), kS_OK) << c.call;
      whole = Outputs(c);
      Release(entry);
      Close(package);
    }
    for (Shortage shortage : kShortages) {
      int n = 1;
      for (; n < kMostSteps; ++n) {
        SCOPED_TRACE(::testing::Message() << call.call << ", " << NameOf(shortage) << " from allocation " << n);
        const Held start = HeldBy(host());
        void* package = nullptr;
        void* entry = nullptr;
        ASSERT_NO_FATAL_FAILURE(make(&package, &entry));
        bool met = false;
        {
          LateBoundObject page(PackageOf(entry));
          LateBoundCall c = call;
          c.object = &page;
          Ready(c);
          const Held held = HeldBy(host());
          HRESULT hr = kS_OK;
          std::string printed;
          {
            StderrCapture stderrCapture;
            Shortfall shortfall(host(), shortage, n, false);
            hr = Invoke(c);
            met = shortfall.Lift();
            printed = stderrCapture.Take();
          }
          EXPECT_EQ(printed, "") << "the call printed on stderr";
          if (hr != kS_OK) {
            // Out of memory, the module's own status for it, or the failure
            // of a call event (read as E_FAIL).
            EXPECT_THAT(hr, ::testing::AnyOf(kE_OUTOFMEMORY, static_cast<HRESULT>(kStatusNoMemory), kE_FAIL));
            EXPECT_EQ(Outputs(c), "untouched") << "the failed call set the client's variables";
            EXPECT_EQ(Assigned(HeldBy(host())), Assigned(held)) << "the failed call left something assigned or open";
          } else {
            EXPECT_EQ(Outputs(c), whole) << "the call handed out another answer";
          }
          // With memory back, the listing the unlimited call gave.
          Ready(c);
          EXPECT_EQ(Invoke(c), kS_OK) << "the listing with memory back";
          EXPECT_EQ(Outputs(c), whole) << "the listing with memory back";
        }
        Release(entry);
        Close(package);
        EXPECT_EQ(HeldBy(host()), start) << "the step left something with the host";
        EXPECT_EQ(host().TakeReports(), std::vector<std::string>{});
        if (!met || HasFailure()) break;
      }
      EXPECT_LT(n, kMostSteps) << call.call << ", " << NameOf(shortage) << ": still short of memory";
      if (shortage != Shortage::kXmlRefuses) {
        EXPECT_GT(n, 1) << call.call << ", " << NameOf(shortage) << ": the call met no shortage";
      }
      if (HasFailure()) break;
    }
    if (HasFailure()) break;
  }
  DestroyArray(directory);
}

// A late-bound CreateResultPackage in an 8-bit session, on a thread of its
// own each time, so that the session's transcoder opens its converter
// afresh and runs short there: the call answers out of memory, never a
// text the session cannot hold.
TEST_F(SteppedLateBoundTest, ATranscoderShortOfMemoryIsOutOfMemoryNotATypeMismatch) {
  ASSERT_EQ(standin::SetSessionCharset(host(), "ISO-8859-1"), 0u);
  LateBoundObject service(service_);
  for (const Shortage shortage : {Shortage::kHeapThrows, Shortage::kMallocRefuses}) {
    if (shortage == Shortage::kMallocRefuses && !FailingMallocAvailable()) continue;
    for (int64_t n = 1; n < kMostSteps; ++n) {
      SCOPED_TRACE(::testing::Message() << NameOf(shortage) << " from allocation " << n);
      std::vector<VARIANT> arguments = {standin::variant::Text(u"caf\u00E9"), standin::variant::Text(u"K=\u00E9"),
                                        standin::variant::Missing()};
      VARIANT made;
      VariantInit(&made);
      uint32_t refused = 99;  // no argument refused
      HRESULT hr = kS_OK;
      bool met = false;
      std::thread([&] {
        Shortfall shortfall(host(), shortage, n, false);
        hr = service.Invoke(0, u"CreateResultPackage", std::move(arguments), &made, DISPATCH_METHOD, &refused);
        met = shortfall.Lift();
      }).join();
      // Out of memory, the module's own status for it, or the failure of
      // the call event before the module's method (read as E_FAIL).
      EXPECT_THAT(hr, ::testing::AnyOf(kS_OK, kE_OUTOFMEMORY, static_cast<HRESULT>(kStatusNoMemory), kE_FAIL))
          << "argument " << refused;
      if (hr == kS_OK) Close(made.pdispVal);
      if (!met || HasFailure()) break;
    }
  }
}

}  // namespace
}  // namespace zor::testing
