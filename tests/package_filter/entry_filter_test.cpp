// Entry filter expressions: syntax failures with their message arguments,
// the meaning of comparisons and combinators over a small package, and
// selections that must survive odd records, huge filters and failures.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/transport_table.h"
#include "package/entry_filter.h"
#include "platform/host/message_format.h"
#include "platform/host/pools.h"
#include "platform/host/status_notes.h"
#include "tests/package_records/nv_test_support.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using testing::HostTest;

class FilterTest : public HostTest {
 protected:
  void TearDown() override {
    // The lists selections kept; a record's own list when no parent's
    // release reached it.
    for (PackageRecord* p : packages_) {
      FilterListsRelease(p, allocator());
      NameValueListFree(p->nameValueList, allocator());
    }
    HostTest::TearDown();
  }

  HostAllocator* allocator() { return host().hostAllocator().get(); }

  char* Text(const std::string& text, int32_t* length) {
    if (text.empty()) return nullptr;
    blocks_.push_back(std::make_unique<char[]>(text.size() + 1));
    std::memcpy(blocks_.back().get(), text.c_str(), text.size() + 1);
    *length = static_cast<int32_t>(text.size());
    return blocks_.back().get();
  }
  template <typename T>
  T* Block(size_t size = sizeof(T)) {
    blocks_.push_back(std::make_unique<char[]>(size));
    std::memset(blocks_.back().get(), 0, size);
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  PackageRecord* Package(const std::string& description = "", const std::string& abstract = "",
                         const std::string& nameValues = "") {
    auto* p = Block<PackageRecord>();
    p->description = Text(description, &p->descriptionLength);
    p->abstractText = Text(abstract, &p->abstractLength);
    p->nameValue = Text(nameValues, &p->nameValueLength);
    packages_.push_back(p);
    return p;
  }
  EntryRecord* Add(PackageRecord* p, uint32_t type, const std::string& description, const std::string& nameValues,
                   const std::string& mimeType = "") {
    auto* e = Block<EntryRecord>(static_cast<size_t>(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.description = Text(description, &e->head.descriptionLength);
    e->head.nameValue = Text(nameValues, &e->head.nameValueLength);
    e->head.mimeType = Text(mimeType, &e->head.mimeTypeLength);
    EntryRecord** link = &p->firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = e;
    p->entryCount += 1;
    return e;
  }

  // The positions a filter selects, or the failure.
  std::vector<int32_t> Select(PackageRecord* p, const std::string& filter, StatusCode* status = nullptr,
                              TransportEntry* transport = nullptr) {
    FilterSelection selection{};
    StatusCode s = EntryFilterSelect(p, transport, filter.data(), static_cast<int32_t>(filter.size()), kNvAppendRows,
                                     allocator(), &selection);
    if (status != nullptr) *status = s;
    std::vector<int32_t> positions;
    EXPECT_EQ(selection.entrySlots, selection.count);
    EXPECT_EQ(selection.positionSlots, selection.count);
    for (int32_t i = 0; i < selection.count; ++i) {
      positions.push_back(selection.positions[i]);
      // The entry array and the positions agree.
      EntryRecord* e = p->firstEntry;
      for (int32_t k = 0; k < selection.positions[i]; ++k) e = e->head.next;
      EXPECT_EQ(selection.entries[i], e);
    }
    FilterSelectionFree(allocator(), &selection);
    return positions;
  }

  // The arguments attached by the last kqStatusArgsSet: every integer
  // argument must hold the length of the text after it; the texts only.
  std::vector<std::string> LastArguments() {
    auto sets = standin::StatusArgumentSets(host());
    if (sets.empty()) return {"<none>"};
    const auto& set = sets.back();
    std::vector<std::string> texts;
    if (set.size() == 1) return set;
    for (size_t i = 0; i + 1 < set.size(); i += 2) {
      EXPECT_EQ(standin::StatusArgumentInteger(set[i]), static_cast<int32_t>(set[i + 1].size()));
      texts.push_back(set[i + 1]);
    }
    return texts;
  }

  StatusCode Parse(const std::string& text) {
    EntryFilter* filter = nullptr;
    StatusCode s = EntryFilterParse(allocator(), text.data(), static_cast<int32_t>(text.size()), &filter);
    if (s != 0) {
      EXPECT_EQ(filter, nullptr) << text;
    }
    EntryFilterFree(filter);
    return s;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<PackageRecord*> packages_;
};

TEST_F(FilterTest, SyntaxFailuresCarryWhatWasExpectedAndFound) {
  struct Case {
    const char* filter;
    StatusCode status;
    std::vector<std::string> arguments;
  } cases[] = {
      {"a ?= 1", kFilterUnexpectedToken, {"a value", "="}},
      {"a = 1 b = 2", kFilterUnexpectedToken, {"& or |", "b"}},
      {"(a) (b)", kFilterUnexpectedToken, {"& or |", "("}},
      {"a = (1,)", kFilterUnexpectedToken, {"a value", ")"}},
      {"a = ()", kFilterUnexpectedToken, {"a value", ")"}},
      {"a = (,1)", kFilterUnexpectedToken, {"a value", ","}},
      {"a = (1,,2)", kFilterUnexpectedToken, {"a value", ","}},
      {"a = (1 = 2)", kFilterUnexpectedToken, {"a value", "="}},
      {"a = & b", kFilterUnexpectedToken, {"a value", "&"}},
      {"!a = 1", kFilterUnexpectedToken, {"=", "a"}},
      {"& a", kFilterUnexpectedToken, {"( or a name", "&"}},
      {"(a = 1) | = 2", kFilterUnexpectedToken, {"( or a name", "="}},
      {"'a' = 1", kFilterUnexpectedToken, {"an unquoted name", "'a'"}},
      {"a !", kFilterIncomplete, {"="}},
      {"a &", kFilterIncomplete, {"a name"}},
      {"a = 1 |\t", kFilterIncomplete, {"a name"}},
      {"a !=", kFilterIncomplete, {"a value"}},
      {"a = 1 ) (", kFilterTrailingTokens, {")"}},
      {"a = 1 )", kFilterUnbalanced, {")"}},
      {"a = (1", kFilterUnbalanced, {"("}},
      {"((a = 1)", kFilterUnbalanced, {"("}},
      {"a = 'x", kFilterUnbalanced, {"'"}},
      {"a = \"x y", kFilterUnbalanced, {"\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parse(c.filter), c.status) << c.filter;
    EXPECT_EQ(LastArguments(), c.arguments) << c.filter;
  }
  // Parentheses inside a word and quotes are not tokens of their own.
  for (const char* ok : {"a=(1,2)", "a = (1 2 3)", "x(y = 1", "((a)) & b", "a!=b", "a = \"p q\" | b ? 'r'", "k"})
    EXPECT_EQ(Parse(ok), 0u) << ok;
}

TEST_F(FilterTest, ExpectedTextsStayWithinFiftyBytesAndServiceFailuresWin) {
  standin::SetMessageFormatText(host(), 659, 254, std::string(60, 'N'));
  EXPECT_EQ(Parse("& a"), kFilterUnexpectedToken);
  auto arguments = LastArguments();
  ASSERT_EQ(arguments.size(), 2u);
  EXPECT_EQ(arguments[0], "( or " + std::string(45, 'N'));

  standin::SetMessageTextGetFailure(host(), 0x80FF0551u);
  EXPECT_EQ(Parse("a &"), 0x80FF0551u);
  EXPECT_EQ(Parse("a !"), kFilterIncomplete);  // a literal needs no message
  standin::SetMessageTextGetFailure(host(), 0);
  standin::SetStatusArgsResult(host(), 0x80FF0552u);
  EXPECT_EQ(Parse("a = 1 )"), 0x80FF0552u);
}

TEST_F(FilterTest, BlankTextsGiveNoFilter) {
  for (const char* blank : {"", " ", " \t  "}) {
    EntryFilter* filter = reinterpret_cast<EntryFilter*>(1);
    EXPECT_EQ(EntryFilterParse(allocator(), blank, static_cast<int32_t>(std::strlen(blank)), &filter), 0u);
    EXPECT_EQ(filter, nullptr);
  }
  EXPECT_EQ(EntryFilterMatch(nullptr, nullptr, nullptr, kEntryFilterAttributes, 2), 1);
}

// Seven entries; the last a nested package whose own attributes and pairs
// differ from those of its entry.
class FilterMeaningTest : public FilterTest {
 protected:
  void SetUp() override {
    FilterTest::SetUp();
    p_ = Package();
    Add(p_, kEntryHtml, "Quarterly report", "KIND=(x y)", "text/html");
    Add(p_, kEntryTextFile, "summary", "kind=(y x) A=1 B=2", "text/plain");
    Add(p_, kEntryDataSet, "annual Report", "KIND=x C=3");
    Add(p_, kEntryBinaryFile, "", "KIND");
    Add(p_, kEntryViewer, "other", "KIND=(x z) A=1 C=3");
    Add(p_, kEntryReference, "more", "OTHER=1 _X_=1");
    EntryRecord* nested = Add(p_, kEntryNestedPackage, "report entry", "KIND=x A=1 B=2");
    EntryAs<NestedPackageEntry>(nested)->package = Package("nested package", "the abstract", "KIND=nest");
  }
  PackageRecord* p_ = nullptr;
};

TEST_F(FilterMeaningTest, ComparisonsAndCombinatorsSelectByTheirRules) {
  struct Case {
    const char* filter;
    std::vector<int32_t> positions;
  } cases[] = {
      {"_DESCRIPTION_ ? report", {0}},
      {"_description_ ? report", {0}},
      {"_DESCRIPTION_ = (a b)", {}},
      {"_DESCRIPTION_ = summary", {1}},
      {"_DESCRIPTION_ != summary", {0, 2, 3, 4, 5, 6}},
      {"_DESCRIPTION_ ? ''", {0, 1, 2, 4, 5, 6}},  // an empty text contains nothing
      {"_DESCRIPTION_", {}},
      {"_MIMETYPE_ = text/html", {0}},
      {"_ABSTRACT_ = 'the abstract'", {6}},
      {"_DESCRIPTION_ = \"nested package\"", {6}},
      {"KIND = (x y)", {0, 1}},
      {"KIND = (x, y, x)", {}},
      {"KIND ? x", {0, 1, 2, 4}},
      {"KIND ? (y, x)", {0, 1}},
      {"KIND != x", {0, 1, 3, 4, 6}},
      {"KIND != (x y)", {2, 3, 6}},
      {"KIND", {3}},
      {"KIND = 'x'", {2}},
      {"KIND = nest", {6}},
      {"_X_ = 1", {5}},
      {"a = 1 & b = 2 | c = 3", {1, 4}},
      {"a = 1 | b = 2 & c = 3", {1, 4}},
      {"(a = 1 & b = 2) | c = 3", {1, 2, 4}},
      {"c = 3 | KIND = (x y) & _MIMETYPE_ ? plain", {1, 2, 4}},
      {"(KIND ? x | OTHER = 1) & (A = 1)", {1, 4}},
      {"((((KIND))))", {3}},
  };
  for (const Case& c : cases) {
    StatusCode status = 1;
    EXPECT_EQ(Select(p_, c.filter, &status), c.positions) << c.filter;
    EXPECT_EQ(status, 0u) << c.filter;
  }
}

TEST_F(FilterMeaningTest, ListsAreParsedOnceWithTheGivenFlagsAndKept) {
  EXPECT_EQ(Select(p_, "A = 1"), (std::vector<int32_t>{1, 4}));
  EntryRecord* second = p_->firstEntry->head.next;
  NameValueNode* kept = second->head.nameValueList;
  // In text order (the flags Select passes); the nested package's own list.
  EXPECT_EQ(testing::ShowList(kept), "KIND=L(y|x);A=1;B=2");
  PackageRecord* nested = packages_.back();
  EXPECT_EQ(testing::ShowList(nested->nameValueList), "KIND=nest");
  EXPECT_EQ(Select(p_, "B = 2"), (std::vector<int32_t>{1}));
  EXPECT_EQ(second->head.nameValueList, kept);
}

// With no filter nothing is parsed, so a text that does not parse cannot
// fail a plain listing; with a filter it fails the selection and keeps
// the lists parsed before it.
TEST_F(FilterTest, BlankFilterSelectsEveryEntryAndParsesNothing) {
  PackageRecord* p = Package();
  Add(p, kEntryHtml, "first", "A=1");
  Add(p, kEntryHtml, "broken", "A=(");
  Add(p, kEntryNestedPackage, "nested", "");
  Add(p, kEntryHtml, "last", "A=1");
  StatusCode status = 1;
  EXPECT_EQ(Select(p, " \t ", &status), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(p->firstEntry->head.nameValueList, nullptr);
  EXPECT_EQ(Select(p, "", &status), (std::vector<int32_t>{0, 1, 2, 3}));

  EXPECT_EQ(Select(p, "A = 1", &status), std::vector<int32_t>{});
  EXPECT_NE(status, 0u);
  EXPECT_NE(p->firstEntry->head.nameValueList, nullptr);
  EXPECT_EQ(p->firstEntry->head.next->head.nameValueList, nullptr);
}

// A nested record that a transport has not loaded yet is loaded once into
// its entry; without a transport the entry is not selected; a failing
// load fails the selection.
struct LoaderCalls {
  int calls = 0;
  StatusCode status = 0;
  PackageRecord* record = nullptr;
};

TransportEntry LoadingTransport(LoaderCalls* calls) {
  TransportEntry transport{};
  transport.retrieve.context = calls;
  transport.retrieve.vector.loadNestedPackage = [](void* context, EntryRecord*, PackageRecord** package) noexcept {
    auto* c = static_cast<LoaderCalls*>(context);
    c->calls++;
    if (c->status == 0) *package = c->record;
    return c->status;
  };
  return transport;
}

TEST_F(FilterTest, UnloadedNestedRecordIsLoadedOnceThroughTheTransport) {
  PackageRecord* p = Package();
  Add(p, kEntryHtml, "first", "KIND=late");
  EntryRecord* nested = Add(p, kEntryNestedPackage, "stored nested", "");
  LoaderCalls calls;
  calls.record = Package("", "", "KIND=late");
  TransportEntry transport = LoadingTransport(&calls);

  StatusCode status = 1;
  EXPECT_EQ(Select(p, "KIND = late", &status, nullptr), (std::vector<int32_t>{0}));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Select(p, "KIND = late", &status, &transport), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(EntryAs<NestedPackageEntry>(nested)->package, calls.record);
  EXPECT_EQ(Select(p, "KIND ? late", &status, &transport), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(calls.calls, 1);

  EntryAs<NestedPackageEntry>(nested)->package = nullptr;
  calls.status = 0x80FF0777u;
  EXPECT_EQ(Select(p, "KIND = late", &status, &transport), std::vector<int32_t>{});
  EXPECT_EQ(status, 0x80FF0777u);
  // No filter: nothing to read, nothing loaded.
  EXPECT_EQ(Select(p, "  ", &status, &transport), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(calls.calls, 2);
}

// Very long and very deep filters parse and match without native
// recursion: a stack overflow would crash the test, a leak fail it.
TEST_F(FilterTest, HugeAndDeepFiltersParseAndMatch) {
  PackageRecord* p = Package();
  Add(p, kEntryHtml, "one", "A=1");
  Add(p, kEntryHtml, "two", "A=2 B=1");
  const int kTerms = 100000;
  std::string conjunction;
  std::string disjunction;
  for (int i = 0; i < kTerms - 1; ++i) {
    conjunction += "A ? (1) & ";
    disjunction += "Z = 1 | ";
  }
  conjunction += "A = 1";
  disjunction += "B = 1";
  const std::string deep = std::string(kTerms, '(') + "A = 2" + std::string(kTerms, ')');
  StatusCode status = 1;
  EXPECT_EQ(Select(p, conjunction, &status), (std::vector<int32_t>{0}));
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(Select(p, disjunction, &status), (std::vector<int32_t>{1}));
  EXPECT_EQ(Select(p, deep, &status), (std::vector<int32_t>{1}));
  // The left operand of the root is skipped as a whole when the right one
  // decides: here after the first comparison.
  EXPECT_EQ(Select(p, "(" + disjunction + ") & NONE", &status), std::vector<int32_t>{});
  EXPECT_EQ(Select(p, "(" + conjunction + ") | A = 2", &status), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(Parse(deep + ")"), kFilterUnbalanced);
}

// The walk stops at whichever ends first, the entry count or the list.
TEST_F(FilterTest, CountAndListThatDisagreeAreWalkedSafely) {
  PackageRecord* p = Package();
  for (int i = 0; i < 3; ++i) Add(p, kEntryHtml, "entry", "A=1");
  p->entryCount = 5;
  EXPECT_EQ(Select(p, "A = 1"), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(Select(p, " "), (std::vector<int32_t>{0, 1, 2}));
  p->entryCount = 2;
  EXPECT_EQ(Select(p, "A = 1"), (std::vector<int32_t>{0, 1}));
  p->entryCount = -1;
  EXPECT_EQ(Select(p, "A = 1"), std::vector<int32_t>{});
}

// Failures while the result arrays grow or are cut release the arrays with
// the sizes they really have (a wrong size fails the test at the free).
TEST_F(FilterTest, ResultArrayFailuresReleaseTheRealSizes) {
  PackageRecord* p = Package();
  for (int i = 0; i < 5; ++i) Add(p, kEntryHtml, "entry", i == 4 ? "B=1" : "A=1");
  StatusCode status = 0;
  standin::SetPoolReallocFailure(host(), 0x80FF0661u);
  EXPECT_EQ(Select(p, "A = 1", &status), std::vector<int32_t>{});  // the growth at the third
  EXPECT_EQ(status, 0x80FF0661u);
  EXPECT_EQ(Select(p, "B = 1", &status), std::vector<int32_t>{});  // the cut from two slots to one
  EXPECT_EQ(status, 0x80FF0661u);
  standin::SetPoolReallocFailure(host(), 0);
  EXPECT_EQ(Select(p, "A = 1", &status), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Select(p, "B = 1", &status), (std::vector<int32_t>{4}));

  // The first arrays themselves: the positions' block (2 x 4 bytes).
  host().hostAllocator().SetFailure([](int64_t size, uint32_t) { return size == 8; });
  EXPECT_EQ(Select(p, "B = 1", &status), std::vector<int32_t>{});
  EXPECT_EQ(status, kStatusNoMemory);
  host().hostAllocator().SetFailure(nullptr);
}

// A selection of many entries grows its arrays by doubling: selecting n
// entries moves each array about log2(n) times (and once more to cut it to
// its count), not once for every two entries; the entries and positions
// come out in list order.
TEST_F(FilterTest, ASelectionOfManyEntriesMovesItsArraysAFewTimes) {
  PackageRecord* p = Package();
  std::vector<int32_t> expected;
  for (int32_t i = 0; i < 1000; ++i) {
    Add(p, kEntryHtml, "entry", i % 3 == 0 ? "A=2" : "A=1");
    if (i % 3 != 0) expected.push_back(i);
  }
  StatusCode status = 1;
  EXPECT_EQ(Select(p, "A = 1", &status), expected);
  EXPECT_EQ(status, 0u);
  // Again, with the entries' lists parsed and kept by the first selection:
  // what moves now is the selection's own arrays.
  const int before = standin::PoolReallocCalls(host());
  EXPECT_EQ(Select(p, "A = 1", &status), expected);
  EXPECT_EQ(status, 0u);
  // 666 entries: from 2 slots to 1024 in nine moves, then the cut, for
  // each of the two arrays.
  EXPECT_EQ(standin::PoolReallocCalls(host()) - before, 20);
}

// Every allocation of a parse, failed in turn: the parse answers
// 0x80000803 and gives back everything it had.
TEST_F(FilterTest, ParseReleasesEverythingWhenMemoryRunsOut) {
  const std::string filter = "(a = 1 | b != (x, 'y')) & ((c ? z)) | d";
  for (int failAt = 1;; ++failAt) {
    int calls = 0;
    host().hostAllocator().SetFailure([&](int64_t, uint32_t) { return ++calls == failAt; });
    StatusCode status = Parse(filter);
    host().hostAllocator().SetFailure(nullptr);
    if (calls < failAt) {
      EXPECT_EQ(status, 0u);
      EXPECT_GT(failAt, 20);
      break;
    }
    EXPECT_EQ(status, kStatusNoMemory) << failAt;
  }
}

}  // namespace
}  // namespace zor
