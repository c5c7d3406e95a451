// The attributes of an HTML entry read from its record.
#include "package/name_value.h"
#include "platform/host/locks.h"
#include "tests/htmlentry/html_entry_fixture.h"

namespace zor::testing {
namespace {

TEST_F(HtmlEntryTest, GettersGiveTheStoredBytes) {
  InstanceHandle* package = Package();
  // The description keeps its trailing blanks, so the getter has to return the stored bytes
  // untrimmed and at their stored length.
  HtmlEntry* record = NewHtmlRecord(package, "results  ");
  Set(record->head.nameValue, record->head.nameValueLength, "A=1 ");
  // The frame was added without a name: not included, no encoding, its URL
  // as stored.
  Set(record->frame.url, record->frame.urlLength, "frame.html");
  // The contents get a path name and a charset but no URL, so their URL getter must give an empty
  // string while their encoding getter gives "UTF-8".
  Set(record->contents.name, record->contents.nameLength, "/tmp/contents.html");
  record->contents.nameKind = kNameKindPath;
  Set(record->contents.charset, record->contents.charsetLength, "UTF-8");
  // The page gets a file reference name and a URL with blanks on both sides but no charset: its
  // encoding reads as empty and its URL keeps the blanks.
  Set(record->page.name, record->page.nameLength, "PAGEREF");
  record->page.nameKind = kNameKindFileRef;
  Set(record->page.url, record->page.urlLength, " page.html ");
  InstanceHandle* entry = NewEntry(package, record);

  // Each row pairs a getter with its expected text; a field the record never set is expected back
  // as an empty string.
  const std::pair<unsigned, const char*> strings[] = {
      {he::kDescriptionGet, "results  "}, {he::kNameValuesGet, "A=1 "},     {he::kFrameEncodingGet, ""},
      {he::kFrameURLGet, "frame.html"},   {he::kContentsEncodingGet, "UTF-8"}, {he::kContentsURLGet, ""},
      {he::kPageEncodingGet, ""},         {he::kPageURLGet, " page.html "},
  };
  for (const auto& [k, expected] : strings) {
    SCOPED_TRACE(he::kMethods[k].name);
    // Status starts at 1, so a getter that never writes a status fails the check instead of
    // passing by chance.
    StatusCode status = 1;
    EXPECT_EQ(EntryText(entry, k, &status), expected);
    EXPECT_EQ(status, 0u);
  }
  // Frame included is 0 because the frame has no name (see the note above); contents and page were
  // given names and report 1.
  const std::pair<unsigned, uint8_t> included[] = {
      {he::kFrameIncludedGet, 0}, {he::kContentsIncludedGet, 1}, {he::kPageIncludedGet, 1}};
  for (const auto& [k, expected] : included) {
    // The output starts at 7, so a call that returns 0 without writing the flag is caught.
    uint8_t value = 7;
    EXPECT_EQ(Call(entry, k, &value), 0u);
    EXPECT_EQ(value, expected) << he::kMethods[k].name;
  }
  Drop(entry);
}

TEST_F(HtmlEntryTest, RecordAccessIsRefusedWhenThePackageLockIsRefused) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package, "results");
  InstanceHandle* entry = NewEntry(package, record);
  // The package's lock goes to the lock service, which refuses it.
  const uint32_t fastTag = package->lock.tag;
  package->lock.tag = 0;
  // Only this lock is refused: any other lock the call takes gets std::nullopt and goes through
  // the normal service.
  HostLock* packageLock = &package->lock;
  standin::SetLockAcquireOverride(host(), [packageLock](HostLock* lock) -> std::optional<StatusCode> {
    if (lock == packageLock) return 0x80FF3099u;
    return std::nullopt;
  });
  char* text = nullptr;
  // Each method reports status 8, not the code the lock service gave, and leaves its output at
  // nullptr.
  EXPECT_EQ(Call(entry, he::kDescriptionGet, &text), 8u);
  EXPECT_EQ(text, nullptr);
  ValueArray* url = nullptr;
  ValueArray* encoding = nullptr;
  EXPECT_EQ(Call(entry, he::kListBodyItems, &url, &encoding), 8u);
  EXPECT_EQ(url, nullptr);
  // With the override gone and the fast tag back, the same getter works again, so the refusal left
  // nothing behind in the entry.
  standin::SetLockAcquireOverride(host(), nullptr);
  package->lock.tag = fastTag;
  EXPECT_EQ(EntryText(entry, he::kDescriptionGet), "results");
  Drop(entry);
}

class NameValuePairsTest : public HtmlEntryTest {
 protected:
  // Starts the output at a non-null sentinel, so a failing call must reset it to nullptr. On
  // success it checks for two columns, or zero for an empty table, converts the rows and frees the
  // array.
  std::vector<std::vector<std::string>> Pairs(InstanceHandle* entry, StatusCode* status) {
    ValueArray* pairs = reinterpret_cast<ValueArray*>(uintptr_t{1});
    *status = Call(entry, he::kGetNameValuePairs, &pairs);
    if (*status != 0) {
      EXPECT_EQ(pairs, nullptr);
      return {};
    }
    EXPECT_NE(pairs, nullptr);
    std::vector<std::vector<std::string>> rows = standin::ValueArrayRows(pairs);
    EXPECT_EQ(pairs->columns, rows.empty() ? 0u : 2u);
    DestroyArray(pairs);
    return rows;
  }
  // Counts the nodes of the list kept in the record. One node per name, so a parenthesised value
  // list still counts once.
  static int Nodes(const NameValueNode* list) {
    int n = 0;
    for (; list != nullptr; list = list->next) ++n;
    return n;
  }
};

// A record without name/value text gives status 0 and no rows rather than an error.
TEST_F(NameValuePairsTest, EmptyTextGivesAnEmptyTable) {
  InstanceHandle* package = Package();
  InstanceHandle* entry = NewEntry(package, NewHtmlRecord(package));
  StatusCode status = 1;
  EXPECT_TRUE(Pairs(entry, &status).empty());
  EXPECT_EQ(status, 0u);
  Drop(entry);
}

// "B=(x y)" is one pair holding two values. The table shows it as "B"/"x" and then a row with an
// empty name for "y", so 3 rows come from 2 nodes.
TEST_F(NameValuePairsTest, TextIsParsedOnceAndKeptInTheRecord) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->head.nameValue, record->head.nameValueLength, "A=1 B=(x y)");
  InstanceHandle* entry = NewEntry(package, record);
  StatusCode status = 1;
  const auto first = Pairs(entry, &status);
  EXPECT_EQ(status, 0u);
  const std::vector<std::vector<std::string>> expected = {{"A", "1"}, {"B", "x"}, {"", "y"}};
  EXPECT_EQ(first, expected);
  // The first call leaves its parsed list in the record. The second call must give the same rows
  // from that same list without parsing again or appending to it.
  NameValueNode* kept = record->head.nameValueList;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(Pairs(entry, &status), first);
  EXPECT_EQ(record->head.nameValueList, kept);
  EXPECT_EQ(Nodes(kept), 2);
  Drop(entry);
}

TEST_F(NameValuePairsTest, ListKeptByAFilteredListingIsReadAsItIs) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  Set(record->head.nameValue, record->head.nameValueLength, "A=1 B=2");
  // A filtered listing parses the text into the record in text order.
  ASSERT_EQ(NameValueParse(&record->head.nameValueList, hostObject()->sessionEncoding->encodingId,
                           record->head.nameValue, &record->head.nameValueLength, 0, PackageAllocator()),
            0u);
  // The entry is made only after the list is in the record, so its first call already finds a kept
  // list.
  InstanceHandle* entry = NewEntry(package, record);
  StatusCode status = 1;
  const std::vector<std::vector<std::string>> expected = {{"A", "1"}, {"B", "2"}};
  EXPECT_EQ(Pairs(entry, &status), expected);
  EXPECT_EQ(Pairs(entry, &status), expected);
  // Two reads of the kept list still leave 2 nodes: reading does not append the text's pairs a
  // second time.
  EXPECT_EQ(Nodes(record->head.nameValueList), 2);
  Drop(entry);
}

TEST_F(NameValuePairsTest, BadTextFailsAndKeepsNoList) {
  InstanceHandle* package = Package();
  HtmlEntry* record = NewHtmlRecord(package);
  // The parenthesis is never closed, so parsing fails.
  Set(record->head.nameValue, record->head.nameValueLength, "A=(1 2");
  InstanceHandle* entry = NewEntry(package, record);
  // Status starts at 0, so the failure has to be written for the check to pass.
  StatusCode status = 0;
  EXPECT_TRUE(Pairs(entry, &status).empty());
  // Only the bits under kStatusCompareMask are compared.
  EXPECT_EQ(status & kStatusCompareMask, kNvListNotClosed & kStatusCompareMask);
  // A failed parse keeps no partial list in the record.
  EXPECT_EQ(record->head.nameValueList, nullptr);
  Drop(entry);
}

}  // namespace
}  // namespace zor::testing
