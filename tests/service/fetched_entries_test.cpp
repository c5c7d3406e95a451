// GetEntry late-bound, as a COM client reading entries by position calls
// it, through pubsvc and pubobj loaded by name: between the fetches the
// package's list changes every way a client can change it (adds of each
// kind, a copy of one of its own entries and of a package, adds that fail
// and are taken out again, a publish that converts a data set to CSV and
// puts it back, a stored package loaded and a viewer added to it), and
// every answer is the entry a walk of the list finds at that position.
// The fetches go forward one by one (the client's usual walk), back, and
// to the same position again.
#include <memory>
#include <string>
#include <vector>

#include "frame/class_frame.h"
#include "package/records.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/data_sets.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/service/service_module_fixture.h"
#include "tests/support/late_bound_object.h"
#include "tests/support/variant_arguments.h"

namespace zor::testing {
namespace {

namespace rp = result_package_methods;

class FetchedEntriesTest : public ServiceModuleTest {
 protected:
  void* Create(const char* description) {
    void* package = nullptr;
    EXPECT_EQ(Service(ps::kCreateResultPackage, description, "", static_cast<ValueArray*>(nullptr), &package), 0u);
    return package;
  }
  // The package's entries, walked from its record's head.
  std::vector<EntryRecord*> Walk(InstanceHandle* package) {
    PackageRecord* record = nullptr;
    EXPECT_EQ(Call(package, rp::kPackageAddr, &record), 0u);
    std::vector<EntryRecord*> entries;
    for (EntryRecord* e = record != nullptr ? record->firstEntry : nullptr; e != nullptr; e = e->head.next)
      entries.push_back(e);
    return entries;
  }
  // The record behind an entry object GetEntry handed out.
  EntryRecord* RecordOf(InterfaceInstance* object) {
    if (object->compRef->classObject == packageClass_) {
      EntryRecord* entry = nullptr;
      EXPECT_EQ(Call(object->compRef, rp::kEntryAddr, &entry), 0u);
      return entry;
    }
    return standin::EntryObjectRecord(object->compRef);
  }
  // GetEntry(index) late-bound: the record of the object it answered, or
  // null when it failed.
  EntryRecord* Fetch(LateBoundObject& package, int64_t index) {
    VARIANT out;
    VariantInit(&out);
    if (package.Invoke(0, u"GetEntry", {Integer(static_cast<int32_t>(index))}, &out) != kS_OK) return nullptr;
    EXPECT_EQ(out.vt, VT_DISPATCH);
    if (out.vt != VT_DISPATCH || out.pdispVal == nullptr) return nullptr;
    auto* object = static_cast<InterfaceInstance*>(out.pdispVal);
    EntryRecord* record = RecordOf(object);
    Release(object);
    return record;
  }
  // Fetches the positions in the order given and compares each answer
  // with a fresh walk; a position past the list is refused.
  void FetchAndCompare(InstanceHandle* package, LateBoundObject& com, const std::vector<int64_t>& order) {
    const std::vector<EntryRecord*> walked = Walk(package);
    for (int64_t index : order) {
      SCOPED_TRACE(index);
      EntryRecord* fetched = Fetch(com, index);
      if (index < 0 || index >= static_cast<int64_t>(walked.size())) {
        EXPECT_EQ(fetched, nullptr);
        continue;
      }
      ASSERT_NE(fetched, nullptr);
      EXPECT_EQ(fetched, walked[static_cast<size_t>(index)]);
    }
  }
  // Every position forward, then back, then some again in the middle, and
  // the ends past the list.
  void FetchEveryWay(InstanceHandle* package, LateBoundObject& com) {
    const auto count = static_cast<int64_t>(Walk(package).size());
    std::vector<int64_t> order;
    for (int64_t i = 0; i < count; ++i) order.push_back(i);
    for (int64_t i = count - 1; i >= 0; --i) order.push_back(i);
    for (int64_t i : {count / 2, count / 2, count / 2 + 1, int64_t{0}, count - 1, count, int64_t{-1}, count - 1})
      order.push_back(i);
    FetchAndCompare(package, com, order);
  }
  void* AddReference(InstanceHandle* package, const char* reference, StatusCode expected = 0) {
    void* out = nullptr;
    EXPECT_EQ(Call(package, rp::kAddReferenceEntry, "a reference", static_cast<const char*>(nullptr), "URL",
                   reference, &out),
              expected);
    return out;
  }
};

TEST_F(FetchedEntriesTest, EveryFetchFindsTheEntryAWalkFindsWhileTheListChanges) {
  standin::TestDataSet table{"WORK", "CLASS", {{"Name", "", false, 8}}, {}};
  table.observations = {{standin::TestValue::Text("Alfred")}};
  standin::RegisterDataSet(host(), table);
  OneQueueSubscriber([](const std::string& s) { return s; });

  void* made = Create("fetched");
  InstanceHandle* package = PackageOf(made);
  LateBoundObject com(package);
  std::vector<void*> objects;
  EXPECT_EQ(Fetch(com, 0), nullptr) << "an empty package";

  // Adds between fetches: the fetch after an add steps from the entry
  // fetched before it, or starts again.
  for (int i = 0; i < 4; ++i) {
    objects.push_back(AddReference(package, ("http://" + std::to_string(i)).c_str()));
    FetchAndCompare(package, com, {i, i - 1, i, i + 1});
  }
  FetchEveryWay(package, com);

  // An add that fails once its entry is appended takes the entry out
  // again; the fetches before and after it see the list without it.
  FetchAndCompare(package, com, {3});
  standin::SetEntryInitStatus(host(), 0x80001234u);
  EXPECT_EQ(AddReference(package, "http://refused", 0x80001234u), nullptr);
  standin::SetEntryInitStatus(host(), 0);
  FetchAndCompare(package, com, {4, 3, 4});
  FetchEveryWay(package, com);

  // A copy of one of its own entries, and of another package (a nested
  // package entry, whose object is a package).
  FetchAndCompare(package, com, {2});
  void* copy = nullptr;
  ASSERT_EQ(Call(package, rp::kAddEntry, objects[1], &copy), 0u);
  objects.push_back(copy);
  void* other = Create("other");
  objects.push_back(AddReference(PackageOf(other), "http://inner"));
  ASSERT_EQ(Call(package, rp::kAddEntry, other, &copy), 0u);
  objects.push_back(copy);
  FetchAndCompare(package, com, {3, 4, 5});
  FetchEveryWay(package, com);

  // A data set sent as CSV: the publish puts a CSV entry in its place and
  // back; the fetch before it stands on the data set's entry.
  ValueArray* properties = Strings({{"TRANSFORMATION_TYPE", "csv"}});
  void* member = nullptr;
  ASSERT_EQ(Call(package, rp::kAddLibraryMemberEntry, "a table", static_cast<const char*>(nullptr), properties,
                 "Data", "WORK", "CLASS", &member),
            0u);
  DestroyArray(properties);
  objects.push_back(member);
  objects.push_back(AddReference(package, "http://after"));
  const auto dataSet = static_cast<int64_t>(Walk(package).size()) - 2;
  FetchAndCompare(package, com, {dataSet - 1, dataSet});
  ValueArray* destinations = List({"C1"});
  EXPECT_EQ(Call(package, rp::kPublish, "TO_SUBSCRIBERS", static_cast<ValueArray*>(nullptr), destinations), 0u);
  DestroyArray(destinations, 1);
  ASSERT_EQ(Calls("ZORPUBQ", "Publish").size(), 1u) << "the data set went as CSV";
  FetchAndCompare(package, com, {dataSet + 1, dataSet, dataSet + 1});
  FetchEveryWay(package, com);

  for (void* object : objects) Release(object);
  Release(other);
  Release(made);
}

// A stored package: its first fetch loads its record; a viewer added to it
// goes at the end of the list the archive's module made.
TEST_F(FetchedEntriesTest, AStoredPackageLoadedAndExpanded) {
  std::string fields;
  for (int i = 0; i < 5; ++i) fields += "entry 2:10\nreference 8:http://" + std::to_string(i) + "\n";
  const std::string path = StorePackage("stored", "description 6:Stored\n" + fields);
  ValueArray* noNested = Strings({{"LOAD_NESTED", "NO"}});
  void* browsed = nullptr;
  ASSERT_EQ(Service(ps::kBrowseResultPackage, "ARCHIVE", path.c_str(), noNested, &browsed), 0u);
  DestroyArray(noNested);
  InstanceHandle* package = PackageOf(browsed);
  LateBoundObject com(package);
  FetchAndCompare(package, com, {3, 4, 0, 1, 2});

  void* viewer = nullptr;
  ASSERT_EQ(Call(package, rp::kExpandViewer, "viewer", static_cast<const char*>(nullptr),
                 static_cast<ValueArray*>(nullptr), int64_t{1}, "viewer.htm", uint8_t{1}, "text/html",
                 static_cast<const char*>(nullptr), &viewer),
            0u);
  FetchAndCompare(package, com, {3, 4, 5, 6});
  FetchEveryWay(package, com);
  Release(viewer);
  Release(browsed);
}

}  // namespace
}  // namespace zor::testing
