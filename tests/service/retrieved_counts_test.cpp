// A browse over records whose entry count disagrees with their chain of
// entries, as a careless retrieve module could hand them in: the package
// and its nested package count the entries their chains hold, list them
// all and hand out each of them. The archive module gets each record back
// as it made it before it frees it.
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
// package of two.
struct SpoilCase {
  const char* name;
  int depth;
  std::function<void(PackageRecord*)> spoil;
  int32_t topEntries;     // what the browsed package must count
  int32_t nestedEntries;  // what its nested package must count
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

  // The spoiled fields of each record handed out, with what the module put
  // there, put back when the record is given back.
  std::map<void*, std::function<void()>> restore_;
};

TEST_P(RetrievedCountsTest, BrowsedPackagesCountTheEntriesTheirChainsHold) {
  const SpoilCase& c = GetParam();
  const std::string path = StorePackage("stored",
                                        "description 3:Top\n"
                                        "entry 2:10\ndescription 5:first\nreference 1:a\n"
                                        "entry 2:10\ndescription 6:second\nreference 1:b\n"
                                        "entry 1:1\npackage 11:nested-0001\n");
  StorePackage("stored/nested-0001",
               "description 6:Inside\nentry 2:10\nreference 1:c\nentry 2:10\nreference 1:d\n");

  standin::ModuleRecorder::Get().OnRetrieved(
      "ZORRETAR",
      [this, &c](void* handed) {
        auto* top = static_cast<PackageRecord*>(handed);
        PackageRecord* target = top;
        if (c.depth == 1) {
          EntryRecord* nested = top->firstEntry->head.next->head.next;
          target = reinterpret_cast<NestedPackageEntry*>(nested)->package;
        }
        const int32_t count = target->entryCount;
        EntryRecord* second = target->firstEntry->head.next;
        restore_[handed] = [target, count, second] {
          target->entryCount = count;
          target->firstEntry->head.next = second;
        };
        c.spoil(target);
      },
      [this](void* returned) {
        auto it = restore_.find(returned);
        if (it == restore_.end()) return;
        it->second();
        restore_.erase(it);
      });

  void* browsed = nullptr;
  ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), static_cast<ValueArray*>(nullptr), &browsed),
            0u);
  ASSERT_NE(browsed, nullptr);
  ExpectEntries(PackageOf(browsed), c.topEntries);
  if (c.topEntries == 3) {
    void* nested = nullptr;
    ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, int64_t{2}, &nested), 0u);
    ASSERT_NE(nested, nullptr);
    ExpectEntries(PackageOf(nested), c.nestedEntries);
    Release(nested);
  }
  Release(browsed);
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, RetrievedCountsTest,
    ::testing::Values(
        SpoilCase{"CountAboveTheChain", 0, [](PackageRecord* p) { p->entryCount = 5; }, 3, 2},
        SpoilCase{"CountBelowTheChain", 0, [](PackageRecord* p) { p->entryCount = 1; }, 3, 2},
        SpoilCase{"NegativeCount", 0, [](PackageRecord* p) { p->entryCount = -4; }, 3, 2},
        SpoilCase{"ChainCutAfterTheFirstEntry", 0, [](PackageRecord* p) { p->firstEntry->head.next = nullptr; }, 1, 2},
        SpoilCase{"NestedCountAboveItsChain", 1, [](PackageRecord* p) { p->entryCount = 7; }, 3, 2},
        SpoilCase{"NestedChainCut", 1, [](PackageRecord* p) { p->firstEntry->head.next = nullptr; }, 3, 1}),
    [](const ::testing::TestParamInfo<SpoilCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::testing
