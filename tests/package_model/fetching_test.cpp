// GetEntry, GetDependency and ExpandViewer on packages of the real module,
// with the stand-in entry classes and pubhtml's HTML entry class.
#include <string>

#include "frame/com_ids.h"
#include "package/package_methods.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

// Adds GetEntry and GetDependency wrappers and a helper that adds a "URL" reference entry, for the
// fetching tests.
class FetchingTest : public EntryTest {
 protected:
  // *out is preset to the non-null value 1, so a later check for null shows that the method itself
  // cleared it.
  StatusCode GetEntry(InstanceHandle* package, int64_t index, InterfaceInstance** out) {
    *out = reinterpret_cast<InterfaceInstance*>(1);
    return Call(package, rp::kGetEntry, index, out);
  }
  // Presets *out to 1 for the same reason as GetEntry.
  StatusCode GetDependency(InstanceHandle* package, const char* name, InterfaceInstance** out) {
    *out = reinterpret_cast<InterfaceInstance*>(1);
    return Call(package, rp::kGetDependency, name, out);
  }
  // Producers outside the system name an entry's dependency; the text is
  // theirs (the package never frees it).
  void Depends(EntryRecord* entry, const char* name) { entry->head.dependencyName = const_cast<char*>(name); }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT needs a function that returns void.
  InterfaceInstance* Reference(InstanceHandle* package, const char* text) {
    InterfaceInstance* out = nullptr;
    EXPECT_EQ(AddReference(package, "URL", text, &out), 0u);
    return out;
  }
};

TEST_F(FetchingTest, GetEntryChecksTheIndexAndFindsTheSameObject) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* added[2] = {Reference(package, "http://a"), Reference(package, "http://b")};
  InterfaceInstance* out = nullptr;
  // Index -1 is below zero and 2 equals the entry count. 0x100000000 has low 32 bits of 0, so it
  // must fail rather than be cut down to the valid index 0.
  for (int64_t index : {int64_t{-1}, int64_t{2}, int64_t{0x100000000}}) {
    EXPECT_EQ(GetEntry(package, index, &out), kStatusEntryIndexOutOfRange) << index;
    EXPECT_EQ(out, nullptr);
  }
  InterfaceInstance* first = nullptr;
  InterfaceInstance* again = nullptr;
  // Fetching index 1 twice must give the object made by the second AddReference, not a new one.
  ASSERT_EQ(GetEntry(package, 1, &first), 0u);
  ASSERT_EQ(GetEntry(package, 1, &again), 0u);
  EXPECT_EQ(first->compRef, added[1]->compRef) << "the object made when the entry was added";
  EXPECT_EQ(again->compRef, first->compRef);
  // The live count stays at the two objects from the adds, which shows the fetches created
  // nothing.
  EXPECT_EQ(standin::EntryClassCountsOf(host()).live, 2);

  // A count beyond the list: the walk ends with the list.
  RecordOf(package)->entryCount = 4;
  // With entryCount raised to 4, index 3 passes the count check, but the walk runs off the two
  // linked records and still reports out of range.
  EXPECT_EQ(GetEntry(package, 3, &out), kStatusEntryIndexOutOfRange);
  EXPECT_EQ(out, nullptr);
  // Restores the count to the two records actually linked.
  RecordOf(package)->entryCount = 2;
  for (InterfaceInstance* i : {first, again, added[0], added[1]}) Release(i);
}

TEST_F(FetchingTest, GetEntryOfANestedPackageGivesAResultPackage) {
  InstanceHandle* source = OwnPackage();
  InterfaceInstance* reference = Reference(source, "http://inner");
  InterfaceInstance* whole = nullptr;
  // The source package is fetched as a package interface, which AddCopy then adds as a
  // nested-package entry.
  ASSERT_EQ(ContextInterfaceGet(ctx(), source, &kResultPackageInterface1Id, &whole), 0u);
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* nested = nullptr;
  ASSERT_EQ(AddCopy(package, whole, nullptr, &nested), 0u);
  InterfaceInstance* fetched = nullptr;
  ASSERT_EQ(GetEntry(package, 0, &fetched), 0u);
  EXPECT_TRUE(Implements(fetched, kResultPackageClassId));
  // GetEntry returns the same ResultPackage object that AddCopy returned.
  EXPECT_EQ(fetched->compRef, nested->compRef);
  for (InterfaceInstance* i : {fetched, nested, whole, reference}) Release(i);
}

TEST_F(FetchingTest, GetDependencyFindsTheFirstEntryOfTheName) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* added[5] = {};
  for (auto*& a : added) a = Reference(package, "http://x");
  // The entries are named "other", "viewer.js", none, "viewer.jsx" and "viewer.js". The first
  // exact match is index 1, not index 4, and "viewer.jsx" shows that a longer name does not match.
  Depends(EntryAt(package, 0), "other");
  Depends(EntryAt(package, 1), "viewer.js");
  Depends(EntryAt(package, 3), "viewer.jsx");
  Depends(EntryAt(package, 4), "viewer.js");
  InterfaceInstance* found = nullptr;
  ASSERT_EQ(GetDependency(package, "viewer.js", &found), 0u);
  EXPECT_EQ(found->compRef, added[1]->compRef);
  EXPECT_EQ(standin::EntryObjectRecord(found->compRef), EntryAt(package, 1));
  Release(found);

  // Matching is exact and case-sensitive, with no prefix match. Empty and null names fail with out
  // cleared.
  for (const char* name : {"VIEWER.JS", "viewer", "", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(GetDependency(package, name, &found), kStatusNoDependency) << (name ? name : "null");
    EXPECT_EQ(found, nullptr);
  }
  // A package with no entries has nothing to match.
  EXPECT_EQ(GetDependency(OwnPackage(), "viewer.js", &found), kStatusNoDependency);
  EXPECT_EQ(found, nullptr);
  for (auto*& a : added) Release(a);
}

// Without a match in the package: depth first through the nested
// records, each nested package's own entries before its nested packages.
TEST_F(FetchingTest, GetDependencySearchesNestedPackagesDepthFirst) {
  InstanceHandle* inner = OwnPackage();
  InterfaceInstance* innerRef = Reference(inner, "http://inner");
  InterfaceInstance* innerWhole = nullptr;
  ASSERT_EQ(ContextInterfaceGet(ctx(), inner, &kResultPackageInterface1Id, &innerWhole), 0u);
  InstanceHandle* middle = OwnPackage();
  InterfaceInstance* middleNested = nullptr;
  ASSERT_EQ(AddCopy(middle, innerWhole, nullptr, &middleNested), 0u);  // middle: [inner]
  InterfaceInstance* middleRef = Reference(middle, "http://middle");    // middle: [inner, ref]
  InterfaceInstance* middleWhole = nullptr;
  ASSERT_EQ(ContextInterfaceGet(ctx(), middle, &kResultPackageInterface1Id, &middleWhole), 0u);

  InstanceHandle* top = OwnPackage();
  InterfaceInstance* topRef = Reference(top, "http://top");
  InterfaceInstance* topNested = nullptr;
  ASSERT_EQ(AddCopy(top, middleWhole, nullptr, &topNested), 0u);  // top: [ref, middle copy]
  // middleCopy is the deep copy held by top's entry 1. Its first entry is the nested copy of
  // inner, and its second is middle's reference.
  PackageRecord* middleCopy = EntryAs<NestedPackageEntry>(EntryAt(top, 1))->package;
  EntryRecord* innerCopyEntry = middleCopy->firstEntry;
  PackageRecord* innerCopy = EntryAs<NestedPackageEntry>(innerCopyEntry)->package;
  // The same name in the middle copy's own reference (position 1) and in
  // the inner copy's reference: the middle one is found first.
  Depends(middleCopy->firstEntry->head.next, "dep");
  Depends(innerCopy->firstEntry, "dep");
  Depends(innerCopyEntry, "dep");  // a nested-package entry is never the dependency
  // The init count is taken before the search, so the check below shows the search made exactly
  // one object.
  const int before = static_cast<int>(standin::EntryClassCountsOf(host()).inits.size());
  InterfaceInstance* found = nullptr;
  ASSERT_EQ(GetDependency(top, "dep", &found), 0u);
  EXPECT_EQ(standin::EntryObjectRecord(found->compRef), middleCopy->firstEntry->head.next);
  auto inits = standin::EntryClassCountsOf(host()).inits;
  ASSERT_EQ(static_cast<int>(inits.size()), before + 1) << "one object, for the entry found";
  // The init receives index 1, the found entry's position inside the middle copy, not a position
  // in top.
  EXPECT_EQ(inits.back().index, 1);
  Release(found);

  // Clearing the middle reference's name makes the search go down into the inner copy's reference.
  Depends(middleCopy->firstEntry->head.next, nullptr);
  ASSERT_EQ(GetDependency(top, "dep", &found), 0u);
  EXPECT_EQ(standin::EntryObjectRecord(found->compRef), innerCopy->firstEntry);
  Release(found);
  EXPECT_EQ(GetDependency(top, "none", &found), kStatusNoDependency);
  EXPECT_EQ(found, nullptr);
  for (InterfaceInstance* i : {topNested, topRef, middleWhole, middleRef, middleNested, innerWhole, innerRef})
    Release(i);
}

// A stored package is browse-only: AddViewerEntry refuses it, ExpandViewer
// adds the viewer with the flag cleared for the step and set again after.
TEST_F(FetchingTest, ExpandViewerAddsToAStoredPackageThatStaysBrowseOnly) {
  // The stored package holds one entry, so the added viewer becomes entry 1.
  std::string path = StorePackage("package-21-1", "id 2:21\nentry 2:10\ndescription 4:link\nreference 4:http\n");
  InstanceHandle* package = StoredPackage("ARCHIVE", path);
  InterfaceInstance* viewer = nullptr;
  // AddViewerEntry refuses the browse-only package and leaves viewer null.
  EXPECT_NE(AddViewer(package, nullptr, true, nullptr, &viewer), 0u);
  EXPECT_EQ(viewer, nullptr);

  viewer = nullptr;
  // ExpandViewer takes the same arguments that AddViewer passes to AddViewerEntry.
  ASSERT_EQ(Call(package, rp::kExpandViewer, "viewer", static_cast<const char*>(nullptr),
                 static_cast<ValueArray*>(nullptr), int64_t{1}, "viewer.htm", uint8_t{1}, "text/html",
                 static_cast<const char*>(nullptr), &viewer),
            0u);
  ASSERT_TRUE(Implements(viewer, kViewerEntryClassId));
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  EXPECT_EQ(EntryAt(package, 1)->head.entryType, kEntryViewer);
  auto inits = standin::EntryClassCountsOf(host()).inits;
  ASSERT_FALSE(inits.empty());
  // The viewer's init saw browseOnly 0, which shows the flag was cleared while the entry was
  // added.
  EXPECT_EQ(inits.back().browseOnly, 0);
  uint8_t browseOnly = 0;
  EXPECT_EQ(Call(package, rp::kBrowseOnlyGet, &browseOnly), 0u);
  // After the step the package reports browse-only again.
  EXPECT_EQ(browseOnly, 1);
  Release(viewer);

  // A failing step leaves the flag as it was too.
  ValueArray* unknown = Strings({{"NO_SUCH_PROPERTY", "x"}});
  // The unknown property makes the step fail after the flag has been cleared.
  EXPECT_NE(Call(package, rp::kExpandViewer, "viewer", static_cast<const char*>(nullptr), unknown, int64_t{1},
                 "viewer.htm", uint8_t{1}, "text/html", static_cast<const char*>(nullptr), &viewer),
            0u);
  EXPECT_EQ(viewer, nullptr);
  DestroyArray(unknown);
  // No entry was added by the failed call, and the next check shows the flag was set again.
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  EXPECT_EQ(Call(package, rp::kBrowseOnlyGet, &browseOnly), 0u);
  EXPECT_EQ(browseOnly, 1);
}

}  // namespace
}  // namespace zor::testing
