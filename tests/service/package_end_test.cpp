// Packages of pubobj ended while their task has an interrupt pending, and
// creations that fail after the new package was tracked, through pubsvc and
// pubobj loaded by name: the service's table lets go of every package that
// ends, so the service's own end later touches none of them. Entry objects
// (pubhtml's HTML entries, the stand-in outside entry classes) ended the
// same way leave their package.
#include <ostream>
#include <string>

#include "frame/class_frame.h"
#include "frame/tracking_table.h"
#include "package/records.h"
#include "platform/host/locks.h"
#include "platform/host/object_broker.h"
#include "service/service_state.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

constexpr StatusCode kStatusCastRefused = 0x80FF0A02u;

class PackageEndTest : public ServiceModuleTest {
 protected:
  void TearDown() override {
    standin::SetInterfaceGetFailure(host(), nullptr);
    Interrupt(false);
    ServiceModuleTest::TearDown();
  }
  void Interrupt(bool pending) { standin::SetTaskInterrupt(host(), host().primaryTask(), pending); }
};

TEST_F(PackageEndTest, APackageEndedWithAnInterruptPendingLeavesTheTableBeforeTheServiceEnds) {
  void* retval = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "one", "", static_cast<ValueArray*>(nullptr), &retval), 0u);
  void* kept = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "two", "", static_cast<ValueArray*>(nullptr), &kept), 0u);
  InstanceHandle* package = PackageOf(retval);
  ASSERT_EQ(TrackedPackages(), 2);
  Release(retval);
  // The host ends the package with a reference of its own, on a task whose
  // interrupt is pending: the service's RemoveEntry wrapper refuses that
  // task.
  AtomicCountAdd(&package->refCount, 1);
  Interrupt(true);
  Destroy(package);
  Interrupt(false);
  EXPECT_EQ(TrackedPackages(), 1) << "the ended package is still in the service's table";
  Release(kept);
  EndService();
}

// A cast that fails after the package was tracked (the task interrupted
// meanwhile) ends the package inside the service's call.
TEST_F(PackageEndTest, CreationsEndedByAFailingCastLeaveNothingTracked) {
  const std::string path = StorePackage("plain", "description 5:Plain\n");
  struct Case {
    const char* what;
    bool browse;
  };
  for (const Case& c : {Case{"create", false}, Case{"browse", true}}) {
    SCOPED_TRACE(c.what);
    standin::SetInterfaceGetFailure(host(), [this](InstanceHandle*, const ComGuid&) {
      Interrupt(true);
      return kStatusCastRefused;
    });
    void* retval = nullptr;
    const StatusCode status =
        c.browse ? Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), static_cast<ValueArray*>(nullptr),
                           &retval)
                 : Service(ps::kCreateResultPackage, "one", "", static_cast<ValueArray*>(nullptr), &retval);
    standin::SetInterfaceGetFailure(host(), nullptr);
    Interrupt(false);
    EXPECT_NE(status, 0u);
    EXPECT_EQ(ctx()->status, kStatusCastRefused);
    EXPECT_EQ(retval, nullptr);
    EXPECT_EQ(TrackedPackages(), 0);
    EXPECT_EQ(service_->lock.owner, nullptr) << "the service's lock is free again";
  }
  // Both packages are gone, and the service still works.
  void* retval = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "after", "", static_cast<ValueArray*>(nullptr), &retval), 0u);
  EXPECT_EQ(TrackedPackages(), 1);
  Release(retval);
  EndService();
}

// A new service's first package has id 1; a nested package object made
// from a browsed package belongs to its parent and never enters the
// service's table.
TEST_F(PackageEndTest, TheFirstIdIsOneAndNestedPackagesStayOutOfTheServicesTable) {
  namespace rp = result_package_methods;
  void* made = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "first", "", static_cast<ValueArray*>(nullptr), &made), 0u);
  PackageRecord* record = nullptr;
  ASSERT_EQ(Call(PackageOf(made), rp::kPackageAddr, &record), 0u);
  EXPECT_EQ(record->packageId, 1u);

  const std::string nest = "entry 1:1\npackage 11:nested-0001\n";
  const std::string path = StorePackage("outer", "description 5:Outer\n" + nest);
  StorePackage("outer/nested-0001", "description 5:Inner\n");
  void* browsed = nullptr;
  ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), static_cast<ValueArray*>(nullptr), &browsed),
            0u);
  EXPECT_EQ(TrackedPackages(), 2);
  void* nested = nullptr;
  ASSERT_EQ(Call(PackageOf(browsed), rp::kGetEntry, int64_t{0}, &nested), 0u);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(Text(PackageOf(nested), rp::kDescriptionGet), "Inner");
  EXPECT_EQ(TrackedPackages(), 2) << "the nested package entered the service's table";
  Release(nested);
  Release(browsed);
  Release(made);
  EndService();
}

// An entry object the host ends with a reference of its own, on a task
// whose interrupt is pending: the package's RemoveEntry wrapper refuses
// that task, and the package forgets the object all the same. GetEntry
// then makes a new object for the entry instead of handing out the ended
// one, which would refuse every call.
struct EndedEntry {
  const char* name;
  bool html;
};
void PrintTo(const EndedEntry& entry, std::ostream* out) { *out << entry.name; }

class EntryEndTest : public PackageEndTest, public ::testing::WithParamInterface<EndedEntry> {
 protected:
  StatusCode Add(InstanceHandle* package, void** entry) {
    namespace rp = result_package_methods;
    if (!GetParam().html) return Call(package, rp::kAddReferenceEntry, "ref", "", "URL", "http://r", entry);
    const char* none = nullptr;
    return Call(package, rp::kAddHTMLEntry, "html", none, int64_t{1}, "index.htm", none, int64_t{0}, none, none,
                int64_t{0}, none, none, int64_t{0}, none, none, none, entry);
  }
};

TEST_P(EntryEndTest, AnEntryEndedWithAnInterruptPendingIsNotHandedOutAgain) {
  namespace rp = result_package_methods;
  void* retval = nullptr;
  ASSERT_EQ(Service(ps::kCreateResultPackage, "one", "", static_cast<ValueArray*>(nullptr), &retval), 0u);
  InstanceHandle* package = PackageOf(retval);
  void* added = nullptr;
  ASSERT_EQ(Add(package, &added), 0u);
  InstanceHandle* entry = PackageOf(added);
  Release(added);
  AtomicCountAdd(&entry->refCount, 1);
  Interrupt(true);
  Destroy(entry);
  Interrupt(false);

  void* again = nullptr;
  ASSERT_EQ(Call(package, rp::kGetEntry, int64_t{0}, &again), 0u);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(PackageOf(again)->component, nullptr) << "GetEntry handed out the ended object";
  if (GetParam().html) {
    EXPECT_EQ(Text(PackageOf(again), html_entry_methods::kDescriptionGet), "html");
  }
  Release(again);
  Release(retval);
  EndService();
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntryEndTest, ::testing::Values(EndedEntry{"Html", true}, EndedEntry{"Reference", false}),
                         [](const ::testing::TestParamInfo<EndedEntry>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zor::testing
