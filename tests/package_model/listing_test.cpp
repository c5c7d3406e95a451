// ListEntries on packages of the real module: the three arrays, filters,
// failures, the order of kept lists, stored nested packages and records
// whose count disagrees with their list.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/entry_filter.h"
#include "platform/host/pools.h"
#include "platform/host/status_notes.h"
#include "tests/package_model/package_fixture.h"

namespace zor::testing {
namespace {

// Builds package records by hand, with every block taken from the service's allocator, so that a
// package made from them can own what they hold.
class ListingTest : public PackageTest {
 protected:
  HostAllocator* Allocator() { return ServiceStateOf(service_)->allocator; }

  // Returns nullptr for empty text and leaves *length untouched, so an empty description or list
  // stays absent rather than zero-length. Otherwise the bytes are copied without a terminator and
  // *length is set.
  char* Copy(const std::string& text, int32_t* length) {
    if (text.empty()) return nullptr;
    auto* block = static_cast<char*>(HostAllocate(Allocator(), static_cast<int64_t>(text.size()), 0x2000));
    std::memcpy(block, text.data(), text.size());
    *length = static_cast<int32_t>(text.size());
    return block;
  }
  // Appends an entry the package will own; type 1 gets a nested record.
  EntryRecord* AddEntry(PackageRecord* record, uint32_t type, const std::string& description,
                        const std::string& nameValues = "") {
    // Sized by EntryRecordSize for its type, so a nested-package entry has room for the package
    // that EntryAs<NestedPackageEntry> sets.
    auto* e = static_cast<EntryRecord*>(HostAllocate(Allocator(), EntryRecordSize(type), 0x2002));
    e->head.entryType = type;
    e->head.description = Copy(description, &e->head.descriptionLength);
    e->head.nameValue = Copy(nameValues, &e->head.nameValueLength);
    // Walks to the tail link so entries keep the order they were added in; each add is linear in
    // the list's length.
    EntryRecord** link = &record->firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = e;
    // entryCount tracks the list's length; CountAndListThatDisagreeAreListedSafely breaks that on
    // purpose afterwards.
    record->entryCount += 1;
    return e;
  }
  // Adds an entry described "nested" whose package is a fresh record holding only nameValues. The
  // record is returned so tests can wrap it with NestedPackage.
  PackageRecord* AddNested(PackageRecord* record, const std::string& nameValues) {
    EntryRecord* e = AddEntry(record, kEntryNestedPackage, "nested");
    PackageRecord* nested = NewRecord("");
    nested->nameValue = Copy(nameValues, &nested->nameValueLength);
    EntryAs<NestedPackageEntry>(e)->package = nested;
    return nested;
  }

  struct Listing {
    StatusCode status = 0;
    std::vector<int32_t> kinds;
    std::vector<std::string> descriptions;
    std::vector<int32_t> index;
    // Set when the call left all three outputs null; the failure tests check it.
    bool outputsNull = false;
  };
  // Calls ListEntries with filter (null for none), copies the three parallel arrays row by row,
  // then destroys them. On a non-zero status it returns before touching any array.
  Listing List(InstanceHandle* p, const char* filter) {
    ValueArray* kinds = nullptr;
    ValueArray* descriptions = nullptr;
    ValueArray* index = nullptr;
    Listing l;
    l.status = Call(p, rp::kListEntries, filter, &kinds, &descriptions, &index);
    // Computed before the status check, so failing calls still report whether the outputs stayed
    // null.
    l.outputsNull = kinds == nullptr && descriptions == nullptr && index == nullptr;
    if (l.status != 0) return l;
    EXPECT_EQ(kinds->rows, descriptions->rows);
    EXPECT_EQ(kinds->rows, index->rows);
    for (uint32_t i = 0; i < kinds->rows; ++i) {
      // Integer cells are read from the cell pointer's own value, not by dereferencing it.
      l.kinds.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(ValueArrayCell(kinds, i, 0))));
      auto* text = static_cast<const char*>(ValueArrayCell(descriptions, i, 0));
      // A null description becomes "<null>" so it can be compared. The text file in the first test
      // has none.
      l.descriptions.push_back(text != nullptr ? text : "<null>");
      l.index.push_back(static_cast<int32_t>(reinterpret_cast<intptr_t>(ValueArrayCell(index, i, 0))));
    }
    // The destroys run inside the value-service flag, as the fixture's DestroyArray does.
    ctx()->flags |= kFlagInValueService;
    kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, kinds);
    kqArrayDestroy(ctx(), 0, 1, kValueTypeString, 0, descriptions);
    kqArrayDestroy(ctx(), 0, 1, kValueTypeInteger, 0, index);
    ctx()->flags &= ~kFlagInValueService;
    return l;
  }
  // Returns each row as "name=value" in row order, or nothing if the call produced no array.
  std::vector<std::string> Pairs(InstanceHandle* p) {
    ValueArray* array = nullptr;
    EXPECT_EQ(Call(p, rp::kGetNameValuePairs, &array), 0u);
    std::vector<std::string> rows;
    if (array == nullptr) return rows;
    for (uint32_t r = 0; r < array->rows; ++r)
      rows.push_back(std::string(static_cast<const char*>(ValueArrayCell(array, r, 0))) + "=" +
                     static_cast<const char*>(ValueArrayCell(array, r, 1)));
    DestroyArray(array);
    return rows;
  }
};

TEST_F(ListingTest, EveryEntryWithItsKindDescriptionAndPosition) {
  PackageRecord* record = NewRecord("listed");
  // One entry of each listed type plus an unknown 99. The text file gets an empty description, so
  // its cell comes back null.
  const uint32_t types[] = {kEntryHtml, kEntryDataSet, kEntryTextFile, kEntryBinaryFile, kEntryMddb, kEntryView,
                            kEntryReference, kEntryCatalog, kEntryViewer, 99};
  for (uint32_t type : types) AddEntry(record, type, type == kEntryTextFile ? "" : "type " + std::to_string(type));
  AddNested(record, "");
  InstanceHandle* p = NewPackage(record);
  Listing l = List(p, nullptr);
  ASSERT_EQ(l.status, 0u);
  // Each type maps to a kind. For example, HTML is 1; DataSet, Mddb, View and Catalog share 2;
  // Reference is 5; the unknown 99 is 7; and the nested package is 0.
  EXPECT_EQ(l.kinds, (std::vector<int32_t>{1, 2, 3, 4, 2, 2, 5, 2, 6, 7, 0}));
  EXPECT_EQ(l.descriptions, (std::vector<std::string>{"type 2", "type 3", "<null>", "type 5", "type 6", "type 9",
                                                      "type 10", "type 11", "type 12", "type 99", "nested"}));
  EXPECT_EQ(l.index, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  // An empty filter and one made only of a blank and a tab both act as no filter: all 11 entries
  // are listed.
  EXPECT_EQ(List(p, "").index.size(), 11u);
  EXPECT_EQ(List(p, " \t").index.size(), 11u);
  // A package with no entries lists no rows.
  EXPECT_EQ(List(NewPackage(NewRecord("empty")), nullptr).index, std::vector<int32_t>{});
}

TEST_F(ListingTest, FilteredListingKeepsPackageOrderAndPositions) {
  PackageRecord* record = NewRecord("filtered");
  // Entry 0's A=2 does not match "A = 1". Entry 3 does, as A=1 is one of its two pairs.
  AddEntry(record, kEntryHtml, "zero", "A=2");
  AddEntry(record, kEntryHtml, "one", "A=1");
  AddEntry(record, kEntryTextFile, "two", "B=1");
  AddEntry(record, kEntryViewer, "three", "A=1 B=1");
  InstanceHandle* p = NewPackage(record);
  Listing l = List(p, "A = 1");
  ASSERT_EQ(l.status, 0u);
  // Positions 1 and 3 are reported, not 0 and 1: filtering does not renumber.
  EXPECT_EQ(l.index, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(l.descriptions, (std::vector<std::string>{"one", "three"}));
  EXPECT_EQ(l.kinds, (std::vector<int32_t>{1, 6}));
  // No match is a success with three empty arrays.
  Listing none = List(p, "A = 3");
  EXPECT_EQ(none.status, 0u);
  EXPECT_TRUE(none.index.empty() && none.kinds.empty() && none.descriptions.empty());
}

// A filter that selects many entries lists them in order; the listing
// moves its collected entries O(log n) times as their arrays double, not
// once for every two entries selected (666 of 1,000 here: 664 moves).
TEST_F(ListingTest, AFilteredListingOfManyEntriesMovesItsArraysAFewTimes) {
  PackageRecord* record = NewRecord("many");
  std::vector<int32_t> selected;
  // Every i divisible by 3 gets A=2. That is 0, 3 … 999, or 334 entries, which leaves 666
  // selected.
  for (int32_t i = 0; i < 1000; ++i) {
    AddEntry(record, kEntryHtml, "entry", i % 3 == 0 ? "A=2" : "A=1");
    if (i % 3 != 0) selected.push_back(i);
  }
  InstanceHandle* p = NewPackage(record);
  EXPECT_EQ(List(p, "A = 1").index, selected);
  // Again, with the entries' lists parsed and kept by the first listing.
  const int before = standin::PoolReallocCalls(host());
  Listing l = List(p, "A = 1");
  ASSERT_EQ(l.status, 0u);
  EXPECT_EQ(l.index, selected);
  EXPECT_EQ(l.descriptions, std::vector<std::string>(selected.size(), "entry"));
  EXPECT_LE(standin::PoolReallocCalls(host()) - before, 24);
}

TEST_F(ListingTest, FailuresLeaveNoArrays) {
  PackageRecord* record = NewRecord("failing");
  AddEntry(record, kEntryHtml, "fine", "A=1");
  // An unclosed parenthesis, so this entry's list cannot be parsed once a filter needs it.
  AddEntry(record, kEntryHtml, "broken", "A=(");
  InstanceHandle* p = NewPackage(record);
  // The trailing B makes the filter itself invalid, and the status is also left on the call
  // context.
  Listing syntax = List(p, "A = 1 B");
  EXPECT_EQ(syntax.status, kFilterUnexpectedToken);
  EXPECT_TRUE(syntax.outputsNull);
  EXPECT_EQ(ctx()->status, kFilterUnexpectedToken);
  // A valid filter still fails once it reaches the broken entry's list, and no partial arrays are
  // handed back.
  Listing parse = List(p, "A = 1");
  EXPECT_NE(parse.status, 0u);
  EXPECT_TRUE(parse.outputsNull);
  // No filter: the text that does not parse is never read.
  EXPECT_EQ(List(p, nullptr).index, (std::vector<int32_t>{0, 1}));

  // A description that cannot be copied: the arrays made so far go.
  standin::SetValueFailure(host(), [](int64_t size) { return size == 7; });
  Listing copy = List(p, nullptr);
  // The hook is cleared at once so later calls and teardown allocate normally.
  standin::SetValueFailure(host(), nullptr);
  EXPECT_NE(copy.status, 0u);
  EXPECT_TRUE(copy.outputsNull);
}

// Lists kept in records are parsed in text order: a filtered listing
// before or after GetNameValuePairs leaves the rows as written.
TEST_F(ListingTest, KeptListsKeepTextOrder) {
  PackageRecord* record = NewRecord("parent");
  // Names run in reverse alphabetical order, so any sorting during parsing would show in the rows.
  PackageRecord* first = AddNested(record, "Z=1 Y=2 X=3");
  PackageRecord* second = AddNested(record, "C=1 B=2 A=3");
  InstanceHandle* p = NewPackage(record);
  // Both nested packages wrap records the test keeps, and the test ends them by hand below.
  InstanceHandle* before = NestedPackage(p, first);
  InstanceHandle* after = NestedPackage(p, second);
  const std::vector<std::string> firstRows = {"Z=1", "Y=2", "X=3"};
  EXPECT_EQ(Pairs(before), firstRows);
  // The filter parses both nested lists: the first was already parsed by Pairs, the second is
  // parsed here for the first time.
  EXPECT_EQ(List(p, "Z = 1 | C = 1").index, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Pairs(before), firstRows);
  EXPECT_EQ(Pairs(after), (std::vector<std::string>{"C=1", "B=2", "A=3"}));
  Destroy(before);
  Destroy(after);
}

// A nested package of a stored package read with LOAD_NESTED=NO has no
// record until it is read; the filter reads it once.
TEST_F(ListingTest, StoredNestedPackageIsReadOnceForTheFilter) {
  std::string path = StorePackage("package-5-1",
                                  "id 1:5\nentry 1:2\ndescription 4:page\nnameValue 6:KIND=x\n"
                                  "entry 1:1\ndescription 6:nested\npackage 11:nested-0001\n");
  // The nested entry's package value names a directory beside the manifest, holding its own
  // package.zor with KIND=big.
  std::filesystem::create_directories(std::filesystem::path(path) / "nested-0001");
  std::ofstream(std::filesystem::path(path) / "nested-0001" / "package.zor", std::ios::binary)
      << "ZORPACKAGE 1\npackage 0:\nnameValue 8:KIND=big\n";
  ValueArray* properties = Strings({{"LOAD_NESTED", "NO"}});
  InstanceHandle* p = StoredPackage("ARCHIVE", path, properties);
  DestroyArray(properties);
  // An unfiltered listing needs only the parent's entries, so the nested package stays unread.
  EXPECT_EQ(List(p, nullptr).index, (std::vector<int32_t>{0, 1}));
  EXPECT_TRUE(RetrieveCalls("LoadNestedPackage").empty());
  // This filter needs the nested package's list, which reads the package; the next filter reuses
  // what was read.
  EXPECT_EQ(List(p, "KIND = big").index, (std::vector<int32_t>{1}));
  EXPECT_EQ(List(p, "KIND ? big | KIND = x").index, (std::vector<int32_t>{0, 1}));
  // One read for both filtered listings.
  EXPECT_EQ(RetrieveCalls("LoadNestedPackage").size(), 1u);
}

// The arrays are sized by the count and filled from the list: neither may
// run past the other.
TEST_F(ListingTest, CountAndListThatDisagreeAreListedSafely) {
  PackageRecord* record = NewRecord("odd");
  for (const char* d : {"a", "b", "c"}) AddEntry(record, kEntryHtml, d, "A=1");
  InstanceHandle* p = NewPackage(record);
  // Count above the list's length: only the three linked entries are listed.
  record->entryCount = 5;
  EXPECT_EQ(List(p, nullptr).descriptions, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(List(p, "A = 1").index, (std::vector<int32_t>{0, 1, 2}));
  // Count below: listing stops at two, although a third entry is linked and matches.
  record->entryCount = 2;
  EXPECT_EQ(List(p, nullptr).descriptions, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(List(p, "A = 1").index, (std::vector<int32_t>{0, 1}));
  record->entryCount = 3;  // as the package's release expects
}

}  // namespace
}  // namespace zor::testing
