// Releasing a package that holds many copies of packages, through pubsvc
// and pubobj loaded by name: the tracker (ZORDTDTD, loaded by name too)
// looks at the items the ending package holds, not at every item of the
// service's table, and leaves every other package's copies where they are.
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "frame/tracking_table.h"
#include "service/service_state.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

class HeldReleaseTest : public ServiceModuleTest {
 protected:
  void* Create(const char* description) {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, description, "", static_cast<ValueArray*>(nullptr), &package), 0u);
    return package;
  }
  // `copies` copies of the source added to the package; the copies'
  // objects are given back, the package holds them.
  void AddCopies(void* package, void* source, int copies) {
    for (int i = 0; i < copies; ++i) {
      void* copy = nullptr;
      ASSERT_EQ(Call(PackageOf(package), rp::kAddEntry, source, &copy), 0u) << i;
      Release(copy);
    }
  }
  int32_t EntryCount(void* package) {
    int32_t count = -1;
    EXPECT_EQ(Call(PackageOf(package), rp::kEntryCountGet, &count), 0u);
    return count;
  }
  // Items of a kind in the service's table.
  int Tracked(uint32_t kind) {
    TrackingTable* table = StateOf(service_->component)->table;
    int count = 0;
    for (TrackedItem* i = TrackerNext(table, kind, nullptr); i != nullptr; i = TrackerNext(table, kind, i)) ++count;
    return count;
  }
  static int64_t Examined() { return standin::ModuleRecorder::Get().Work("ZORDTDTD", "ItemsExamined"); }
};

// The holder's copies are the last of many items of their kind: a release
// that looked through the table for each would look at every other
// package's copy once per copy of its own.
TEST_F(HeldReleaseTest, ReleasingAPackageLooksOnlyAtWhatItHolds) {
  constexpr int kCopies = 200;
  void* source = Create("source");
  void* other = Create("other");
  void* holder = Create("holder");
  AddCopies(other, source, kCopies);
  AddCopies(holder, source, kCopies);
  ASSERT_EQ(Tracked(kTrackNestedPackage), 2 * kCopies);

  // The client lets go of the holder; the host ends it with a reference
  // of its own (its copies keep it otherwise).
  InstanceHandle* package = PackageOf(holder);
  Release(holder);
  AtomicCountAdd(&package->refCount, 1);
  const int64_t before = Examined();
  Destroy(package);
  const int64_t examined = Examined() - before;

  EXPECT_EQ(Tracked(kTrackNestedPackage), kCopies) << "the other package's copies stay";
  EXPECT_EQ(EntryCount(other), kCopies);
  EXPECT_GE(examined, kCopies) << "each copy the holder held is taken once";
  EXPECT_LE(examined, 4 * kCopies) << "the tracker looked at items the holder does not hold";

  Release(other);
  Release(source);
}

}  // namespace
}  // namespace zor::testing
