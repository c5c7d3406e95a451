// Body items and companions: listings with sniffed encodings, the
// companion directory and adding companions.
#include <cstring>

#include "frame/host_slots.h"
#include "platform/host/files.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

// Declares ISO-8859-1 in a META tag written in upper case after a title. Listings still find the
// charset here, and its offset is checked against the position of "ISO".
const char kDeclared[] =
    "<html><HEAD><title>x</title><META http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">";
// Has "charset=" only in body text, not in a META tag. Listings give the fallback encoding for it,
// so that text is not taken as a declaration.
const char kBare[] = "<html><head></head><body>charset=x</body>";

class ListingTest : public HtmlEntryTest {
 protected:
  struct Listed {
    StatusCode status = 1;
    std::vector<std::string> url, encoding, mime;
  };
  // Calls listing method k and returns its columns. Only kListCompanions_2 takes a third array,
  // and it gets nullptr unless MIME types are wanted. On failure it checks that every output array
  // stayed nullptr.
  Listed List(InstanceHandle* entry, unsigned k, bool withMime = false) {
    Listed out;
    ValueArray* url = nullptr;
    ValueArray* encoding = nullptr;
    ValueArray* mime = nullptr;
    if (k == he::kListCompanions_2)
      out.status = Call(entry, k, &url, &encoding, withMime ? &mime : static_cast<ValueArray**>(nullptr));
    else
      out.status = Call(entry, k, &url, &encoding);
    if (out.status != 0) {
      EXPECT_EQ(url, nullptr);
      EXPECT_EQ(encoding, nullptr);
      EXPECT_EQ(mime, nullptr);
      return out;
    }
    out.url = Column(url);
    out.encoding = Column(encoding);
    if (withMime) out.mime = Column(mime);
    return out;
  }
};

// A record without body items still gives status 0 and two empty arrays, not nullptr.
TEST_F(ListingTest, NoBodyItemsGiveTwoEmptyArrays) {
  InstanceHandle* package = Package();
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package));
  Listed listed = List(entry, he::kListBodyItems);
  EXPECT_EQ(listed.status, 0u);
  EXPECT_TRUE(listed.url.empty());
  EXPECT_TRUE(listed.encoding.empty());
  Drop(entry);
}

TEST_F(ListingTest, BodyItemsAreSniffedOnceWithTheDeclaredCharsetAndItsOffset) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  HtmlFileRef* declared = NewBodyItem(record, WriteFile("a.html", kDeclared), kNameKindPath, "a.html");
  // The second item is named by a host file reference assigned to b.html, while the first is named
  // by a path.
  standin::AssignFileRef(host(), "BODYREF", WriteFile("b.html", kBare));
  NewBodyItem(record, "BODYREF", kNameKindFileRef, "b.html");
  InstanceHandle* entry = NewEntry(package, record, "windows-1252");

  // Counts opens from here on, so the check measures only the listings.
  const int opens = standin::FileServiceCalls(host(), "kqFileOpen");
  Listed first = List(entry, he::kListBodyItems);
  EXPECT_EQ(first.status, 0u);
  EXPECT_EQ(first.url, (std::vector<std::string>{"a.html", "b.html"}));
  // The declared charset, else the fallback encoding itself.
  EXPECT_EQ(first.encoding, (std::vector<std::string>{"ISO-8859-1", "windows-1252"}));
  // charsetOffset is the byte position of the charset value in the file. For kDeclared, that is
  // where "ISO" starts.
  EXPECT_EQ(declared->charsetOffset, static_cast<int32_t>(std::string(kDeclared).find("ISO")));
  // One open per body item on the first listing.
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileOpen"), opens + 2);
  // The temporary reference of the path is gone again.
  EXPECT_EQ(standin::AssignedFileRefs(host()), std::vector<std::string>{"BODYREF "});

  // No new opens on the second listing: the sniffed encodings stay on the items.
  Listed second = List(entry, he::kListBodyItems);
  EXPECT_EQ(second.encoding, first.encoding);
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileOpen"), opens + 2);
  Drop(entry);
  // The reference is released under its blank-padded name, as the host lists it.
  kqFileNameDeassign("BODYREF ", nullptr);
}

TEST_F(ListingTest, ReadBackEntriesFallBackOnTheRecordsEncoding) {
  static char kRecordEncoding[] = "EBCDIC_RS25";
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  record->encoding = kRecordEncoding;  // producers outside own this text
  record->encodingLength = 11;
  NewBodyItem(record, WriteFile("a.html", kBare), kNameKindPath, "");
  // No encoding is given when the entry is added, so the record's encoding is used. The listing
  // shows a name other than the record's raw text.
  InstanceHandle* entry = NewEntry(package, record, nullptr);
  EXPECT_EQ(List(entry, he::kListBodyItems).encoding, std::vector<std::string>{"ebcdic1047"});
  // An encoding given when the entry was added wins over the record's.
  HtmlEntry* added = NewHtmlRecord(package);
  added->encoding = kRecordEncoding;
  added->encodingLength = 11;
  NewBodyItem(added, WriteFile("b.html", kBare), kNameKindPath, "");
  // The encoding given when the entry is added is used instead of the record's, and it also
  // appears under its own listed name.
  InstanceHandle* given = NewEntry(package, added, "EBCDIC_RS15");
  EXPECT_EQ(List(given, he::kListBodyItems).encoding, std::vector<std::string>{"open_ed-1047"});
  Drop(given);
  Drop(entry);
}

// A missing second file fails the whole listing with the host's status, which is also left in the
// call context.
TEST_F(ListingTest, MissingFileFailsWithTheHostsStatusAndKeepsEarlierEncodings) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  HtmlFileRef* first = NewBodyItem(record, WriteFile("a.html", kDeclared), kNameKindPath, "a.html");
  NewBodyItem(record, (files_ / "missing.html").string(), kNameKindPath, "missing.html");
  InstanceHandle* entry = NewEntry(package, record, "ascii");
  Listed listed = List(entry, he::kListBodyItems);
  EXPECT_EQ(listed.status, standin::kStatusFileNotFound);
  EXPECT_EQ(ctx()->status, standin::kStatusFileNotFound);
  // The first item's charset is stored without a terminator, so it is read with its length.
  EXPECT_EQ(std::string(first->charset, static_cast<size_t>(first->charsetLength)), "ISO-8859-1");
  Drop(entry);
}

TEST_F(ListingTest, UnnamedFilesAndEmptySlotsListEmpty) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  // A path-kind item with an empty name lists its URL but is never opened, so its encoding is
  // empty.
  NewBodyItem(record, "", kNameKindPath, "unnamed.html");
  NewBodyItem(record, "", kNameKindFileRef, "");
  // A slot of the array without an item.
  HostFree(PackageAllocator(), record->bodyItems[1], sizeof(HtmlFileRef));
  record->bodyItems[1] = nullptr;
  // A file reference name made only of blanks counts as unnamed, so the companion's encoding lists
  // as empty.
  NewCompanion(record, "  ", kNameKindFileRef, "c.png");
  InstanceHandle* entry = NewEntry(package, record, "UTF-8");
  // Both counters must stay unchanged: unnamed files are neither opened nor assigned a reference.
  const int opens = standin::FileServiceCalls(host(), "kqFileOpen");
  const int assigns = standin::FileServiceCalls(host(), "kqFileNameAssign");
  Listed body = List(entry, he::kListBodyItems);
  EXPECT_EQ(body.status, 0u);
  EXPECT_EQ(body.url, (std::vector<std::string>{"unnamed.html", ""}));
  EXPECT_EQ(body.encoding, (std::vector<std::string>{"", ""}));
  Listed companions = List(entry, he::kListCompanions);
  EXPECT_EQ(companions.status, 0u);
  EXPECT_EQ(companions.encoding, std::vector<std::string>{""});
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileOpen"), opens);
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameAssign"), assigns);
  Drop(entry);
}

TEST_F(ListingTest, CompanionDirectoryIsExpandedOnceWithItsUrlRule) {
  WriteFile("dir/a.html", kBare);
  WriteFile("dir/b.css", "body{}");
  WriteFile("dir/c.png", "PNG");
  const std::string dir = (files_ / "dir").string();
  struct Case {
    const char* prefix;
    std::vector<std::string> urls;
  };
  // A prefix with or without a trailing slash gives the same URLs with one slash before the file
  // name. "none" gives bare file names, and an empty prefix gives empty URLs.
  const Case cases[] = {
      {"http://host/x", {"http://host/x/a.html", "http://host/x/b.css", "http://host/x/c.png"}},
      {"http://host/x/", {"http://host/x/a.html", "http://host/x/b.css", "http://host/x/c.png"}},
      {"none", {"a.html", "b.css", "c.png"}},
      {"", {"", "", ""}},
  };
  InstanceHandle* package = Package();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    HtmlEntry* record = NewHtmlRecord(package);
    // After the first listing the directory path is cleared (null, length 0). That cleared path is
    // what makes a second expansion impossible.
    Set(record->gpath, record->gpathLength, dir);
    Set(record->gpathUrl, record->gpathUrlLength, c.prefix);
    InstanceHandle* entry = NewEntry(package, record, "UTF-8");
    Listed listed = List(entry, he::kListCompanions);
    EXPECT_EQ(listed.status, 0u);
    EXPECT_EQ(listed.url, c.urls);
    EXPECT_EQ(listed.encoding, (std::vector<std::string>{"UTF-8", "UTF-8", "UTF-8"}));
    EXPECT_EQ(record->gpathLength, 0);
    EXPECT_EQ(record->gpath, nullptr);
    // The second listing opens no directory and reads the companions the first listing stored.
    const int listings = standin::FileServiceCalls(host(), "kqDirectoryOpen");
    EXPECT_EQ(List(entry, he::kListCompanions).url, c.urls);
    EXPECT_EQ(standin::FileServiceCalls(host(), "kqDirectoryOpen"), listings);
    Drop(entry);
  }
}

TEST_F(ListingTest, SecondCompanionListingGivesMimeTypesOnlyWhenAsked) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  HtmlFileItem* typed = NewCompanion(record, "", kNameKindPath, "a.png");
  Set(typed->mimeType, typed->mimeTypeLength, "image/png");
  NewCompanion(record, "", kNameKindPath, "b.css");
  InstanceHandle* entry = NewEntry(package, record);
  Listed plain = List(entry, he::kListCompanions);
  // Without a MIME array, the second listing gives the same URLs and encodings as the first.
  Listed without = List(entry, he::kListCompanions_2, false);
  Listed with = List(entry, he::kListCompanions_2, true);
  EXPECT_EQ(without.status, 0u);
  EXPECT_EQ(without.url, plain.url);
  EXPECT_EQ(without.encoding, plain.encoding);
  EXPECT_EQ(with.url, plain.url);
  // A companion without a MIME type lists an empty string in that column.
  EXPECT_EQ(with.mime, (std::vector<std::string>{"image/png", ""}));
  Drop(entry);
}

// ---------------------------------------------------------------- adding companions
class AddCompanionsTest : public HtmlEntryTest {
 protected:
  // Frees every array the test built. The integer arrays are destroyed with kFlagInValueService
  // set only around each destroy call.
  void TearDown() override {
    for (ValueArray* a : strings_) DestroyArray(a);
    for (ValueArray* a : integers_) {
      ctx()->flags |= kFlagInValueService;
      kqArrayDestroy(ctx(), 0, 1, kValueTypeInt32, 0, a);
      ctx()->flags &= ~kFlagInValueService;
    }
    HtmlEntryTest::TearDown();
  }
  // Builds a one-column string array, one row per value, and keeps it for TearDown to free.
  ValueArray* Texts(const std::vector<std::string>& values) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& v : values) rows.push_back({v});
    ValueArray* a = Strings(rows);
    a->columns = 1;
    strings_.push_back(a);
    return a;
  }
  ValueArray* Types(const std::vector<int32_t>& values) {
    ValueArray* a = Integers(values);
    integers_.push_back(a);
    return a;
  }
  // A null text reads as empty, and a set text is copied by its length, not up to a terminator.
  static std::string Of(const char* text, int32_t length) {
    return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
  }
  std::vector<ValueArray*> strings_, integers_;
};

TEST_F(AddCompanionsTest, NewCompanionsFollowTheGivenRows) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  NewCompanion(record, "OLDREF", kNameKindFileRef, "old.png");
  HtmlFileItem** before = record->companions;
  InstanceHandle* entry = NewEntry(package, record);
  // Names lose their trailing blanks, and a name of only blanks is stored as null. The URL and
  // MIME arrays are shorter than the rows, so later companions get empty URL and MIME text. Type
  // values 2, 0 and 1 give the kinds listed in expected[1..3].
  ASSERT_EQ(Call(entry, he::kAddCompanions_2, Types({2, 0, 1}), Texts({"/p/a.png  ", "   ", "B"}),
                 Texts({"a.png ", "b.png"}), Texts({"image/png"})),
            0u);
  // The old companion stays first and the three new rows follow in order, giving 4.
  ASSERT_EQ(record->companionCount, 4);
  // The companions are moved into a newly allocated array, not grown in place.
  EXPECT_NE(record->companions, before);
  struct Expected {
    const char* name;
    uint32_t kind;
    const char* url;
    const char* mime;
  };
  const Expected expected[] = {{"OLDREF", kNameKindFileRef, "old.png", ""},
                               {"/p/a.png", kNameKindPath, "a.png", "image/png"},
                               {"", kNameKindFileRef, "b.png", ""},
                               {"B", kNameKindPath, "", ""}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    HtmlFileItem* item = record->companions[i];
    EXPECT_EQ(Of(item->file.name, item->file.nameLength), expected[i].name);
    EXPECT_EQ(item->file.nameKind, expected[i].kind);
    EXPECT_EQ(Of(item->file.url, item->file.urlLength), expected[i].url);
    EXPECT_EQ(Of(item->mimeType, item->mimeTypeLength), expected[i].mime);
    EXPECT_EQ(item->file.charsetLength, 0);
  }
  // The blank name is null, not an empty allocated text.
  EXPECT_EQ(record->companions[2]->file.name, nullptr);
  Drop(entry);
}

TEST_F(AddCompanionsTest, RefusalsChangeNothing) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  InstanceHandle* writable = NewEntry(package, record);
  InstanceHandle* readOnly = NewEntry(package, record, nullptr, 0, nullptr, 1);
  ValueArray* none = nullptr;
  struct Case {
    const char* what;
    InstanceHandle* entry;
    ValueArray* type;
    ValueArray* name;
    StatusCode status;
  };
  // No rows on a writable entry succeeds without change. A read-only entry is refused even with no
  // rows, and a type count unlike the name count is refused.
  const Case cases[] = {
      {"no rows", writable, Types({}), Texts({}), 0},
      {"read-only", readOnly, Types({0}), Texts({"a"}), kStatusEntryReadOnly},
      {"read-only, no rows", readOnly, Types({}), Texts({}), kStatusEntryReadOnly},
      {"counts differ", writable, Types({0, 0}), Texts({"a"}), kStatusTypeAndNameCountsDiffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Call(c.entry, he::kAddCompanions, c.type, c.name, none), c.status);
    EXPECT_EQ(record->companionCount, 0);
    EXPECT_EQ(record->companions, nullptr);
  }
  // Through the wrapper an absent array arrives empty: type without name.
  EXPECT_EQ(Call(writable, he::kAddCompanions, Types({0}), none, none), kStatusTypeAndNameCountsDiffer);
  Drop(readOnly);
  Drop(writable);
}

TEST_F(AddCompanionsTest, EachAllocationFailureKeepsTheOldCompanions) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  NewCompanion(record, "OLDREF", kNameKindFileRef, "old.png");
  HtmlFileItem** old = record->companions;
  InstanceHandle* entry = NewEntry(package, record);
  auto* allocator = standin::CountingAllocator::From(ctx()->memory->allocator);
  // Two new companions with name, URL and MIME type: the array, then per
  // companion the item and its three texts.
  constexpr int kAllocations = 9;
  // Fails exactly the fail-th allocation that carries the flag bit tested here, so each of the
  // nine allocations fails once in turn.
  for (int fail = 1; fail <= kAllocations; ++fail) {
    SCOPED_TRACE(fail);
    ValueArray* type = Types({0, 1});
    ValueArray* name = Texts({"A", "B"});
    ValueArray* url = Texts({"a", "b"});
    ValueArray* mime = Texts({"m", "n"});
    // Live blocks before the call must equal live blocks after it, so every allocation made before
    // the failure is freed.
    const size_t blocks = allocator->liveBlocks();
    int seen = 0;
    allocator->SetFailure([&](int64_t, uint32_t flags) { return (flags & 0x2000) != 0 && ++seen == fail; });
    EXPECT_EQ(Call(entry, he::kAddCompanions_2, type, name, url, mime), kStatusNoMemory);
    allocator->SetFailure(nullptr);
    EXPECT_EQ(record->companionCount, 1);
    // The record still holds the very same old array and count after every failure.
    EXPECT_EQ(record->companions, old);
    EXPECT_EQ(allocator->liveBlocks(), blocks);
  }
  // With memory the same call adds both.
  EXPECT_EQ(Call(entry, he::kAddCompanions_2, Types({0, 1}), Texts({"A", "B"}), Texts({"a", "b"}),
                 Texts({"m", "n"})),
            0u);
  // One old companion plus the two new rows gives 3.
  EXPECT_EQ(record->companionCount, 3);
  Drop(entry);
}

}  // namespace
}  // namespace zor::testing
