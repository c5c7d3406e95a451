// A browse over records whose entry count disagrees with their chain of
// entries, as a careless retrieve module could hand them in: the package
// and its nested package count the entries their chains hold, list them
// all and hand out each of them. The archive module gets each record back
// with the count its list then holds (an entry the package appended
// dropped), and the test puts back what it spoiled before the module
// frees it.
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "frame/value_array.h"
#include "package/records.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

// What a careless module leaves in the top record (depth 0) or the nested
// one (depth 1) of a stored package of three entries, the third a nested
// package of two, whose second entry has the dependency name "dep". The
// nested record comes with the top one, or on demand (LOAD_NESTED=NO)
// when a call first needs it.
struct SpoilCase {
  const char* name;
  int depth;
  std::function<void(PackageRecord*)> spoil;
  int32_t topEntries;     // what the browsed package must count
  int32_t nestedEntries;  // what its nested package must count
  bool dependencyFound;   // whether GetDependency("dep") finds it
  bool onDemand = false;
};

void PrintTo(const SpoilCase& c, std::ostream* out) { *out << c.name; }

class RetrievedCountsTest : public ServiceModuleTest, public ::testing::WithParamInterface<SpoilCase> {
 protected:
  // The service ends the packages it made, giving their records back, in
  // the fixture's TearDown: the hooks stay until then.
  void TearDown() override {
    ServiceModuleTest::TearDown();
    standin::ModuleRecorder::Get().OnRetrieved("ZORRETAR", nullptr, nullptr);
  }

  // The count, the rows ListEntries gives, and whether GetEntry hands out
  // exactly the entries 0 to count - 1.
  void ExpectEntries(InstanceHandle* package, int32_t expected) {
    int32_t count = -1;
    ASSERT_EQ(Call(package, rp::kEntryCountGet, &count), 0u);
    EXPECT_EQ(count, expected);
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* index = nullptr;
    EXPECT_EQ(Call(package, rp::kListEntries, "", &kinds, &descriptions, &index), 0u);
    EXPECT_EQ(kinds != nullptr ? static_cast<int32_t>(kinds->rows) : 0, expected);
    {
      ValueServiceScope scope(ctx());
      if (kinds != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, kinds);
      if (descriptions != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeString, 0, descriptions);
      if (index != nullptr) kqArrayDestroy(ctx(), 0, 1, kValueTypeInteger, 0, index);
    }
    for (int64_t i = 0; i <= expected; ++i) {
      void* entry = nullptr;
      const StatusCode status = Call(package, rp::kGetEntry, i, &entry);
      EXPECT_EQ(status == 0 && entry != nullptr, i < expected) << "entry " << i << ": 0x" << std::hex << status;
      Release(entry);
    }
  }

  // GetDependency("dep") of the browsed package: whether it hands out an
  // entry, or answers that no entry has that name.
  bool FindsDependency(InstanceHandle* package) {
    void* found = nullptr;
    const StatusCode status = Call(package, rp::kGetDependency, "dep", &found);
    EXPECT_TRUE(status == 0 || status == kStatusNoDependency) << std::hex << status;
    EXPECT_EQ(status == 0, found != nullptr);
    Release(found);
    return found != nullptr;
  }

  // The spoiled fields of each record handed out, with what the module put
  // there, put back when the record is given back.
  std::map<void*, std::function<void()>> restore_;
  // The count of each spoiled record as the module handed it out.
  std::map<void*, int32_t> handedCounts_;
};

// The record a case spoils among those a module hands out: the top record,
// or the nested one, which comes inside the top record or on its own.
PackageRecord* SpoiledRecord(const SpoilCase& c, PackageRecord* handed) {
  const bool nested = handed->descriptionLength == 6 && std::string(handed->description, 6) == "Inside";
  if (c.depth == 0) return nested ? nullptr : handed;
  if (nested) return handed;
  EntryRecord* third = handed->firstEntry->head.next->head.next;
  return reinterpret_cast<NestedPackageEntry*>(third)->package;
}

TEST_P(RetrievedCountsTest, BrowsedPackagesCountTheEntriesTheirChainsHold) {
  const SpoilCase& c = GetParam();
  const std::string path = StorePackage("stored",
                                        "description 3:Top\n"
                                        "entry 2:10\ndescription 5:first\nreference 1:a\n"
                                        "entry 2:10\ndescription 6:second\nreference 1:b\n"
                                        "entry 1:1\npackage 11:nested-0001\n");
  StorePackage("stored/nested-0001",
               "description 6:Inside\nentry 2:10\nreference 1:c\nentry 2:10\nreference 1:d\ndependency 3:dep\n");

  standin::ModuleRecorder::Get().OnRetrieved(
      "ZORRETAR",
      [this, &c](void* handed) {
        PackageRecord* target = SpoiledRecord(c, static_cast<PackageRecord*>(handed));
        if (target == nullptr) return;
        const int32_t count = target->entryCount;
        EntryRecord* second = target->firstEntry->head.next;
        restore_[handed] = [target, count, second] {
          target->entryCount = count;
          target->firstEntry->head.next = second;
        };
        c.spoil(target);
        handedCounts_[target] = target->entryCount;
      },
      [this](void* returned) {
        // Given back with the count the module handed out (a record the
        // package only walked) or the count of the entries its list holds
        // (one the package counted), an entry the package appended dropped
        // with its count.
        auto* record = static_cast<PackageRecord*>(returned);
        int32_t chain = 0;
        for (EntryRecord* e = record->firstEntry; e != nullptr; e = e->head.next) ++chain;
        auto handed = handedCounts_.find(returned);
        if (record->entryCount != chain && (handed == handedCounts_.end() || record->entryCount != handed->second))
          ADD_FAILURE() << "a record given back counts " << record->entryCount << " with " << chain << " entries";
        auto it = restore_.find(returned);
        if (it == restore_.end()) return;
        it->second();
        restore_.erase(it);
      });

  ValueArray* properties = c.onDemand ? Strings({{"LOAD_NESTED", "NO"}}) : nullptr;
  void* browsed = nullptr;
  ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), properties, &browsed), 0u);
  if (properties != nullptr) DestroyArray(properties);
  ASSERT_NE(browsed, nullptr);
  // Searched first, so that a nested record loaded on demand is loaded by
  // the search.
  EXPECT_EQ(FindsDependency(PackageOf(browsed)), c.dependencyFound);
  ExpectEntries(PackageOf(browsed), c.topEntries);
  if (c.topEntries == 3) {
    void* nested = nullptr;
    ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, int64_t{2}, &nested), 0u);
    ASSERT_NE(nested, nullptr);
    ExpectEntries(PackageOf(nested), c.nestedEntries);
    Release(nested);
  }
  // An entry the package appends is its own, dropped with its count before
  // the record goes back to the module.
  void* viewer = nullptr;
  EXPECT_EQ(Call(PackageOf(browsed), rp::kExpandViewer, "viewer", "", static_cast<ValueArray*>(nullptr), int64_t{1},
                 "/tmp/viewer.htm", uint8_t{1}, "text/html", "utf-8", &viewer),
            0u);
  Release(viewer);
  ExpectEntries(PackageOf(browsed), c.topEntries + 1);
  Release(browsed);
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, RetrievedCountsTest,
    ::testing::Values(
        SpoilCase{"CountAboveTheChain", 0, [](PackageRecord* p) { p->entryCount = 5; }, 3, 2, true},
        SpoilCase{"CountBelowTheChain", 0, [](PackageRecord* p) { p->entryCount = 1; }, 3, 2, true},
        SpoilCase{"NegativeCount", 0, [](PackageRecord* p) { p->entryCount = -4; }, 3, 2, true},
        SpoilCase{"ChainCutAfterTheFirstEntry", 0, [](PackageRecord* p) { p->firstEntry->head.next = nullptr; }, 1, 2,
                  false},
        SpoilCase{"NestedCountAboveItsChain", 1, [](PackageRecord* p) { p->entryCount = 7; }, 3, 2, true},
        SpoilCase{"NestedCountBelowItsChain", 1, [](PackageRecord* p) { p->entryCount = 1; }, 3, 2, true},
        SpoilCase{"NestedChainCut", 1, [](PackageRecord* p) { p->firstEntry->head.next = nullptr; }, 3, 1, false},
        SpoilCase{"NestedCountBelowItsChainLoadedOnDemand", 1, [](PackageRecord* p) { p->entryCount = 1; }, 3, 2,
                  true, true},
        SpoilCase{"NestedNegativeCountLoadedOnDemand", 1, [](PackageRecord* p) { p->entryCount = -4; }, 3, 2, true,
                  true}),
    [](const ::testing::TestParamInfo<SpoilCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::testing
