// Fields of a stored package's nested records that two package objects
// write, each under its own lock: a nested record two levels down, loaded
// by the top package's dependency search and by the nested package object
// that holds its entry, and a nested record's name/value list, parsed by
// the parent's filtered listing and by the nested package's
// GetNameValuePairs. Through pubsvc and pubobj loaded by name, on two host
// tasks; the first task is held inside its write (in the retrieve module's
// load, in the value service) until the second has finished its call, so
// the two writes always overlap. Run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "frame/method_wrapper.h"
#include "frame/value_array.h"
#include "package/records.h"
#include "platform/host/object_service.h"
#include "platform/host/tasks.h"
#include "platform/host/values.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;
using namespace std::chrono_literals;
using Rows = std::vector<std::vector<std::string>>;

constexpr StatusCode kStatusNoDependency = 0x801498DFu;

// The first task to reach the waiting point stays there until the second
// task's call is over; every later arrival passes.
class Overlap {
 public:
  explicit Overlap(standin::StandInHost& host) : host_(host) {}
  // At the waiting point, on the first task (`mine` says whether the
  // calling thread is the one to hold).
  void Hold(bool mine) {
    if (!mine || held_.exchange(true)) return;
    firstInside_.store(true);
    while (!secondDone_.load()) standin::YieldTask(host_);
    secondFinishedWhileHeld_.store(true);
  }
  // On the second task: waits until the first is held, runs, lets it go.
  template <typename F>
  auto Second(F call) {
    while (!firstInside_.load()) standin::YieldTask(host_);
    auto result = call();
    secondDone_.store(true);
    return result;
  }
  bool Overlapped() const { return secondFinishedWhileHeld_.load(); }

 private:
  standin::StandInHost& host_;
  std::atomic<bool> held_{false};
  std::atomic<bool> firstInside_{false};
  std::atomic<bool> secondDone_{false};
  std::atomic<bool> secondFinishedWhileHeld_{false};
};

class NestedRecordsTest : public ServiceModuleTest {
 protected:
  // Runs the call on a host task of its own.
  template <typename F>
  std::future<StatusCode> OnOwnTask(F call) {
    return std::async(std::launch::async, [this, call] {
      standin::HostTask task(host());
      standin::HostCallContext context(host());
      return call(context.get());
    });
  }
  static void WaitFor(std::future<StatusCode>& f) {
    if (f.wait_for(60s) != std::future_status::ready) {
      ADD_FAILURE() << "the two tasks wait for each other";
      std::_Exit(1);
    }
  }
  InstanceHandle* Browse(const std::string& path, ValueArray* properties) {
    void* retval = nullptr;
    EXPECT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), properties, &retval), 0u);
    browsed_ = retval;
    return retval != nullptr ? PackageOf(retval) : nullptr;
  }
  void* Entry(InstanceHandle* package, int64_t index) {
    void* entry = nullptr;
    EXPECT_EQ(Call(package, rp::kGetEntry, index, &entry), 0u);
    return entry;
  }
  PackageRecord* RecordOf(InstanceHandle* package) {
    PackageRecord* record = nullptr;
    EXPECT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
    return record;
  }
  Rows Pairs(InstanceHandle* package, CallContext* context, StatusCode* status) {
    ValueArray* pairs = nullptr;
    *status = CallWrapper(package, rp::kGetNameValuePairs, context, &pairs);
    Rows rows = standin::ValueArrayRows(pairs);
    if (pairs != nullptr) {
      ValueServiceScope scope(context);
      kqArrayDestroy(context, 0, 2, kValueTypeString, 0, pairs);
    }
    return rows;
  }
  StatusCode Listed(InstanceHandle* package, CallContext* context, const char* filter, uint32_t* rows) {
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* index = nullptr;
    StatusCode status = CallWrapper(package, rp::kListEntries, context, filter, &kinds, &descriptions, &index);
    *rows = kinds != nullptr ? kinds->rows : 0;
    ValueServiceScope scope(context);
    if (kinds != nullptr) kqArrayDestroy(context, 0, 1, kValueTypeInt32, 0, kinds);
    if (descriptions != nullptr) kqArrayDestroy(context, 0, 1, kValueTypeString, 0, descriptions);
    if (index != nullptr) kqArrayDestroy(context, 0, 1, kValueTypeInteger, 0, index);
    return status;
  }
  void TearDown() override {
    standin::ModuleRecorder::Get().OnCall("ZORRETAR", "LoadNestedPackage", nullptr);
    standin::SetValueCallHook(host(), nullptr);
    if (browsed_ != nullptr) Release(browsed_);
    ServiceModuleTest::TearDown();
  }
  void* browsed_ = nullptr;
};

// Top > L1 > L2, read one level per load. With the L1 package object
// made, the top package's dependency search loads L2 into L1's entry while
// L1's object makes the object of that same entry, loading it too: one
// record stays in the entry, the one L2's object reads, and the other goes
// back to the module.
TEST_F(NestedRecordsTest, NestedRecordLoadedByParentSearchAndNestedObjectIsKeptOnce) {
  const std::string nest = "entry 1:1\npackage 11:nested-0001\n";
  const std::string path = StorePackage("deep", "description 3:Top\n" + nest);
  StorePackage("deep/nested-0001", "description 2:L1\n" + nest);
  StorePackage("deep/nested-0001/nested-0001", "description 2:L2\n");
  standin::ModuleRecorder::Get().LoadNestedOneLevel("ZORRETAR");
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  InstanceHandle* top = Browse(path, properties);
  DestroyArray(properties);
  ASSERT_NE(top, nullptr);
  void* first = Entry(top, 0);
  ASSERT_NE(first, nullptr);
  InstanceHandle* l1 = PackageOf(first);
  auto* entry = EntryAs<NestedPackageEntry>(RecordOf(l1)->firstEntry);
  ASSERT_EQ(entry->package, nullptr) << "L2 is not loaded yet";
  const size_t loadsBefore = Calls("ZORRETAR", "LoadNestedPackage").size();
  const size_t freesBefore = Calls("ZORRETAR", "FreePackage").size();

  Overlap overlap(host());
  std::atomic<std::thread::id> searcher{};
  standin::ModuleRecorder::Get().OnCall("ZORRETAR", "LoadNestedPackage",
                                        [&] { overlap.Hold(std::this_thread::get_id() == searcher.load()); });
  void* second = nullptr;
  auto search = OnOwnTask([&](CallContext* context) {
    searcher.store(std::this_thread::get_id());
    void* found = nullptr;
    return CallWrapper(top, rp::kGetDependency, context, "absent", &found);
  });
  auto make = OnOwnTask([&](CallContext* context) {
    return overlap.Second([&] { return CallWrapper(l1, rp::kGetEntry, context, int64_t{0}, &second); });
  });
  WaitFor(search);
  WaitFor(make);
  standin::ModuleRecorder::Get().OnCall("ZORRETAR", "LoadNestedPackage", nullptr);

  EXPECT_EQ(search.get(), kStatusNoDependency);
  EXPECT_EQ(make.get(), 0u);
  ASSERT_TRUE(overlap.Overlapped()) << "the object was made while the search was loading";
  EXPECT_EQ(Calls("ZORRETAR", "LoadNestedPackage").size(), loadsBefore + 2) << "both loaded L2";
  ASSERT_NE(second, nullptr);
  EXPECT_NE(entry->package, nullptr);
  EXPECT_EQ(RecordOf(PackageOf(second)), entry->package) << "L2's object reads the record its entry keeps";
  EXPECT_EQ(Text(PackageOf(second), rp::kDescriptionGet), "L2");
  const auto frees = Calls("ZORRETAR", "FreePackage");
  EXPECT_EQ(frees.size(), freesBefore + 1) << "the second record loaded went back";
  if (frees.size() > freesBefore) {
    EXPECT_EQ(frees.back().result, 0u);
  }
  Release(second);
  Release(first);
}

// Top > L1, L1 with a name/value text. L1's GetNameValuePairs parses the
// list and is held while it makes its array; meanwhile the top package's
// filtered listing parses the same list and keeps it. One list stays in
// the record, with the rows of the text once.
TEST_F(NestedRecordsTest, NestedListParsedByParentFilterAndNestedObjectIsKeptOnce) {
  const std::string path = StorePackage("pairs", "description 3:Top\nentry 1:1\npackage 11:nested-0001\n");
  StorePackage("pairs/nested-0001", "description 2:L1\nnameValue 11:Z=1 Y=(b a)\n");
  InstanceHandle* top = Browse(path, nullptr);
  ASSERT_NE(top, nullptr);
  void* first = Entry(top, 0);
  ASSERT_NE(first, nullptr);
  InstanceHandle* l1 = PackageOf(first);
  PackageRecord* record = RecordOf(l1);
  ASSERT_EQ(record->nameValueList, nullptr) << "nobody parsed the list yet";
  const Rows written = {{"Z", "1"}, {"Y", "b"}, {"", "a"}};

  Overlap overlap(host());
  std::atomic<std::thread::id> reader{};
  standin::SetValueCallHook(host(), [&] { overlap.Hold(std::this_thread::get_id() == reader.load()); });
  Rows read;
  auto pairs = OnOwnTask([&](CallContext* context) {
    reader.store(std::this_thread::get_id());
    StatusCode status = 0;
    read = Pairs(l1, context, &status);
    return status;
  });
  uint32_t selected = 0;
  auto list = OnOwnTask([&](CallContext* context) {
    return overlap.Second([&] { return Listed(top, context, "Y = (a b) & Z = 1", &selected); });
  });
  WaitFor(pairs);
  WaitFor(list);
  standin::SetValueCallHook(host(), nullptr);

  EXPECT_EQ(pairs.get(), 0u);
  EXPECT_EQ(list.get(), 0u);
  ASSERT_TRUE(overlap.Overlapped()) << "the listing ran while GetNameValuePairs was making its array";
  EXPECT_EQ(read, written);
  EXPECT_EQ(selected, 1u);
  StatusCode status = 0;
  EXPECT_EQ(Pairs(l1, ctx(), &status), written) << "the kept list holds the text's rows once";
  EXPECT_EQ(status, 0u);
  uint32_t again = 0;
  EXPECT_EQ(Listed(top, ctx(), "Z = 1", &again), 0u);
  EXPECT_EQ(again, 1u);
  Release(first);
}

}  // namespace
}  // namespace zor::testing
