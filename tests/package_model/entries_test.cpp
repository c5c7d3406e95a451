// Adding entries to a pubobj package and the objects that stand for them.
#include <cstring>
#include <string>
#include <vector>

#include "frame/com_ids.h"
#include "frame/tracking_table.h"
#include "htmlentry/html_entry.h"
#include "platform/host/files.h"
#include "platform/host/object_broker.h"
#include "platform/host/status_notes.h"
#include "tests/package_model/entry_fixture.h"

namespace zor::testing {
namespace {

std::string TextOf(const char* text, int32_t length) { return text != nullptr ? std::string(text, length) : "<none>"; }

// ---------------------------------------------------------------- files
TEST_F(EntryTest, FileEntryFieldsAndObject) {
  InstanceHandle* package = HeldPackage();
  const std::string path = MakeFile("data/report.txt");
  InterfaceInstance* file = nullptr;
  // The path carries two trailing blanks and the three texts after the flag are blank or end in a
  // blank, so the checks below show which texts are trimmed and which are dropped as absent.
  ASSERT_EQ(AddFile(package, 1, path + "  ", &file, true, "   ", "a=1 ", "  "), 0u);
  ASSERT_TRUE(Implements(file, kFileEntryClassId));

  EntryRecord* entry = EntryAt(package, 0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(RecordOf(package)->entryCount, 1);
  EXPECT_EQ(entry->head.entryType, kEntryTextFile);
  EXPECT_EQ(entry->head.flags, 15u);
  EXPECT_EQ(entry->head.owner, RecordOf(package));
  // Blank texts are absent; others lose their trailing blanks.
  EXPECT_EQ(entry->head.description, nullptr);
  EXPECT_EQ(entry->head.descriptionLength, 0);
  EXPECT_EQ(entry->head.mimeType, nullptr);
  EXPECT_EQ(TextOf(entry->head.nameValue, entry->head.nameValueLength), "a=1");
  auto* f = EntryAs<FileEntry>(entry);
  // The stored name is the path without its two trailing blanks, and since its kind is a path it
  // resolves to itself.
  EXPECT_EQ(TextOf(f->fileName, f->fileNameLength), path);
  EXPECT_EQ(f->nameKind, kNameKindPath);
  EXPECT_EQ(TextOf(f->resolvedPath, f->resolvedPathLength), path);

  // The object was initialised with the package, record, index, transport
  // and browse-only flag, and is tracked under kind 1.
  auto counts = standin::EntryClassCountsOf(host());
  ASSERT_EQ(counts.inits.size(), 1u);
  EXPECT_EQ(counts.inits[0].package, package);
  EXPECT_EQ(counts.inits[0].record, entry);
  EXPECT_EQ(counts.inits[0].index, 0);
  EXPECT_EQ(counts.inits[0].transport, nullptr);
  EXPECT_EQ(counts.inits[0].browseOnly, 0);
  // The service's tracking table finds the new object under the file-entry kind, keyed by its
  // component reference.
  TrackingTable* table = ServiceStateOf(service_)->table;
  EXPECT_NE(TrackerFind(table, kTrackFileEntry, file->compRef), nullptr);

  // The second entry gets index 1, and both go with the package.
  InterfaceInstance* binary = nullptr;
  // Same name type as before but without the true argument, so this entry is recorded as a binary
  // file rather than a text file.
  ASSERT_EQ(AddFile(package, 1, path, &binary), 0u);
  EXPECT_EQ(EntryAt(package, 1)->head.entryType, kEntryBinaryFile);
  EXPECT_EQ(standin::EntryClassCountsOf(host()).inits[1].index, 1);
  Release(file);
  Release(binary);
  // Both test references are gone, yet two objects stay alive until the package itself is
  // destroyed.
  EXPECT_EQ(standin::EntryClassCountsOf(host()).live, 2) << "the package still holds its entry objects";
  Destroy(package);
  EXPECT_EQ(standin::EntryClassCountsOf(host()).live, 0);
}

TEST_F(EntryTest, FileReferenceUsesItsFirstEightBytes) {
  InstanceHandle* package = OwnPackage();
  const std::string path = MakeFile("referenced.txt");
  // Name type 0 treats the name as a file reference: "longrefname" is looked up by its first eight
  // bytes, "longrefn", and matches the reference assigned here in upper case.
  standin::AssignFileRef(host(), "LONGREFN", path);
  InterfaceInstance* file = nullptr;
  ASSERT_EQ(AddFile(package, 0, "longrefname", &file), 0u);
  auto* f = EntryAs<FileEntry>(EntryAt(package, 0));
  EXPECT_EQ(f->nameKind, kNameKindFileRef);
  EXPECT_EQ(TextOf(f->fileName, f->fileNameLength), "longrefname");
  EXPECT_EQ(TextOf(f->resolvedPath, f->resolvedPathLength), path);
  Release(file);
  // Drops the reference again so the unknown-reference case below starts from a host without it.
  kqFileNameDeassign("LONGREFN", nullptr);

  // An unknown reference fails with the host's status and adds nothing.
  EXPECT_EQ(AddFile(package, 0, "NOSUCH", &file), standin::kStatusFileRefUnknown);
  EXPECT_EQ(file, nullptr);
  // Only the entry from the successful add above is counted.
  EXPECT_EQ(RecordOf(package)->entryCount, 1);
}

// A failed add leaves the package as it was: no entry, no count, no
// object, nothing allocated.
TEST_F(EntryTest, FailedAddChangesNothing) {
  InstanceHandle* package = OwnPackage();
  const std::string path = MakeFile("a.txt");
  InterfaceInstance* out = nullptr;

  // A file add takes no properties: the NAME/VALUE row gets the same status a file copy with
  // properties gets below, while a three-column row gets a different one.
  ValueArray* row = Strings({{"NAME", "VALUE"}});
  ValueArray* three = Strings({{"A", "B", "C"}});
  EXPECT_EQ(Call(package, rp::kAddFileEntry_2, "d", static_cast<const char*>(nullptr), row, int64_t{1},
                 path.c_str(), uint8_t{0}, static_cast<const char*>(nullptr), &out),
            0x801498AFu);
  EXPECT_EQ(Call(package, rp::kAddFileEntry_2, "d", static_cast<const char*>(nullptr), three, int64_t{1},
                 path.c_str(), uint8_t{0}, static_cast<const char*>(nullptr), &out),
            0x80149839u);
  EXPECT_EQ(RecordOf(package)->entryCount, 0);
  // Neither refusal reached the entry class, so no Init was recorded and nothing needs undoing.
  EXPECT_EQ(standin::EntryClassCountsOf(host()).inits.size(), 0u) << "checked before any object is made";

  // A failing initialisation destroys the object and takes the entry out.
  standin::SetEntryInitStatus(host(), 0x80001234u);
  EXPECT_EQ(AddFile(package, 1, path, &out), 0x80001234u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RecordOf(package)->entryCount, 0);
  // The list head is cleared too, so the taken-out entry is not left linked from the package.
  EXPECT_EQ(RecordOf(package)->firstEntry, nullptr);
  EXPECT_EQ(standin::EntryClassCountsOf(host()).live, 0);
  // Reset so the adds that follow succeed again.
  standin::SetEntryInitStatus(host(), 0);

  // An object that cannot be made.
  standin::SetObjectCreateStatus(host(), 0x80FF0999u);
  EXPECT_EQ(AddFile(package, 1, path, &out), 0x80FF0999u);
  standin::SetObjectCreateStatus(host(), 0);
  EXPECT_EQ(RecordOf(package)->entryCount, 0);

  // An empty properties array is no property at all.
  ValueArray* none = Strings({});
  // An array with no rows is accepted like a null one, so this add succeeds and becomes the first
  // entry.
  ASSERT_EQ(Call(package, rp::kAddFileEntry_2, "d", static_cast<const char*>(nullptr), none, int64_t{1},
                 path.c_str(), uint8_t{0}, static_cast<const char*>(nullptr), &out),
            0u);
  EXPECT_EQ(RecordOf(package)->entryCount, 1);
  Release(out);
  DestroyArray(row);
  DestroyArray(three);
  DestroyArray(none);
}

// The package keeps where its list ends: an add that is taken out again
// (its object's initialisation fails) moves the end back to the entry
// before it, and the adds and copies after it link behind that entry.
TEST_F(EntryTest, AddsAfterATakenOutLastEntryLinkBehindTheEntryBeforeIt) {
  InstanceHandle* package = OwnPackage();
  const std::string path = MakeFile("a.txt");
  InterfaceInstance* first = nullptr;
  ASSERT_EQ(AddFile(package, 1, path, &first, false, "first"), 0u);
  InterfaceInstance* out = nullptr;
  // Two failures in a row: the second is appended after the end as the first failure left it, so
  // both must move the end back to "first".
  for (int failed = 0; failed < 2; ++failed) {
    standin::SetEntryInitStatus(host(), 0x80001234u);
    EXPECT_EQ(AddFile(package, 1, path, &out, false, "taken out"), 0x80001234u);
    standin::SetEntryInitStatus(host(), 0);
    EXPECT_EQ(RecordOf(package)->entryCount, 1);
  }
  InterfaceInstance* copy = nullptr;
  // The copy duplicates the first entry's description, which is why "first" appears twice in the
  // walk below.
  ASSERT_EQ(AddCopy(package, first, nullptr, &copy), 0u);
  InterfaceInstance* last = nullptr;
  ASSERT_EQ(AddFile(package, 1, path, &last, false, "last"), 0u);

  std::vector<std::string> descriptions;
  // Walks the links from the head rather than indexing, so it proves each add and copy hung behind
  // the right entry.
  for (EntryRecord* e = RecordOf(package)->firstEntry; e != nullptr; e = e->head.next)
    descriptions.push_back(TextOf(e->head.description, e->head.descriptionLength));
  EXPECT_EQ(descriptions, (std::vector<std::string>{"first", "first", "last"}));
  EXPECT_EQ(RecordOf(package)->entryCount, 3);
  Release(first);
  Release(copy);
  Release(last);
}

TEST_F(EntryTest, BrowseOnlyPackageTakesNoEntries) {
  // A package read back from the store is browse-only, so each kind of add below is refused with
  // one status.
  std::string path = StorePackage("package-3-1", "id 1:3\n");
  InstanceHandle* package = StoredPackage("ARCHIVE", path);
  InterfaceInstance* out = nullptr;
  EXPECT_EQ(AddFile(package, 1, MakeFile("b.txt"), &out), 0x8014985Fu) << "loaded first, then refused";
  EXPECT_EQ(AddReference(package, "URL", "http://x", &out), 0x8014985Fu);
  // The browse-only check comes before the null check: a null source in a writable package gets a
  // different status in CopyRefusals.
  EXPECT_EQ(AddCopy(package, nullptr, nullptr, &out), 0x8014985Fu) << "even without an object to copy";
  EXPECT_EQ(RecordOf(package)->entryCount, 0);
}

// ---------------------------------------------------------------- HTML entries
TEST_F(EntryTest, HtmlEntryFieldsAndObject) {
  // Each HTML entry object holds a reference on its class; saving the count here lets the end of
  // the test check both objects let theirs go.
  const int32_t classReferences = htmlClass_->refCount;
  InstanceHandle* package = HeldPackage();
  InterfaceInstance* html = nullptr;
  // Name type 2 keeps the `*` as part of a plain path instead of treating it as a pattern.
  ASSERT_EQ(AddHtml(package, nullptr, 2, "pages/*.htm", "utf-8", &html), 0u);
  ASSERT_TRUE(Implements(html, kResultPackageHTMLEntryClassId));
  auto* e = EntryAs<HtmlEntry>(EntryAt(package, 0));
  EXPECT_EQ(e->head.entryType, kEntryHtml);
  // Name type 2 keeps the `*`: one body item, name kind 1.
  ASSERT_EQ(e->bodyCount, 1);
  EXPECT_EQ(TextOf(e->bodyItems[0]->name, e->bodyItems[0]->nameLength), "pages/*.htm");
  EXPECT_EQ(e->bodyItems[0]->nameKind, kNameKindPath);
  EXPECT_EQ(TextOf(e->bodyItems[0]->url, e->bodyItems[0]->urlLength), "body.htm");
  EXPECT_EQ(e->bodyPattern, nullptr);
  EXPECT_EQ(TextOf(e->frame.name, e->frame.nameLength), "frame.htm");
  EXPECT_EQ(e->frame.nameKind, kNameKindPath);
  // Of the three fixed parts, only the contents gets the file-reference kind; frame and page are
  // paths.
  EXPECT_EQ(e->contents.nameKind, kNameKindFileRef);
  EXPECT_EQ(e->page.nameKind, kNameKindPath);
  EXPECT_EQ(e->page.name, nullptr);

  // What the object's Init was given: the package, the record, the index,
  // the encoding and the package's read-only flag.
  const HtmlEntryInstance* object = HtmlEntryOf(html->compRef->component);
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->package, package);
  EXPECT_EQ(object->entry, EntryAt(package, 0));
  EXPECT_EQ(object->index, 0);
  ASSERT_NE(object->encoding, nullptr);
  EXPECT_STREQ(object->encoding, "utf-8");
  EXPECT_EQ(object->readOnly, 0u);
  Release(html);

  // Without a body name: no body items; the name kinds are set all the same.
  ASSERT_EQ(AddHtml(package, nullptr, 1, "   ", nullptr, &html), 0u);
  e = EntryAs<HtmlEntry>(EntryAt(package, 1));
  EXPECT_EQ(e->bodyCount, 0);
  EXPECT_EQ(e->bodyItems, nullptr);
  EXPECT_EQ(e->frame.nameKind, kNameKindPath);
  EXPECT_EQ(e->contents.nameKind, kNameKindFileRef);
  EXPECT_EQ(e->page.nameKind, kNameKindPath);
  ASSERT_NE(HtmlEntryOf(html->compRef->component)->encoding, nullptr);
  EXPECT_STREQ(HtmlEntryOf(html->compRef->component)->encoding, "") << "no encoding given: an empty text";
  Release(html);
  Destroy(package);
  EXPECT_EQ(htmlClass_->refCount, classReferences) << "both objects ended";
}

TEST_F(EntryTest, HtmlBodyPatternIsExpanded) {
  InstanceHandle* package = OwnPackage();
  // With page7.htm and page8.htm present, the pattern page7*.htm expands to two body items whose
  // URLs follow the URL pattern p7*.htm, the second being p8.htm; the p-files only sit beside them
  // in the directory.
  for (const char* name : {"page7.htm", "p7.htm", "page8.htm", "p8.htm"}) MakeFile(std::string("site/") + name);
  const std::string pattern = (archive_ / "site" / "page7*.htm").string();
  InterfaceInstance* html = nullptr;
  ASSERT_EQ(Call(package, rp::kAddHTMLEntry, "d", static_cast<const char*>(nullptr), int64_t{1}, pattern.c_str(),
                 "p7*.htm", int64_t{1}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                 int64_t{1}, static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), int64_t{1},
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), &html),
            0u);
  auto* e = EntryAs<HtmlEntry>(EntryAt(package, 0));
  EXPECT_EQ(TextOf(e->bodyPattern, e->bodyPatternLength), pattern);
  EXPECT_EQ(TextOf(e->bodyUrlPattern, e->bodyUrlPatternLength), "p7*.htm");
  ASSERT_EQ(e->bodyCount, 2);
  EXPECT_EQ(TextOf(e->bodyItems[1]->url, e->bodyItems[1]->urlLength), "p8.htm");
  Release(html);

  // A pattern that cannot be expanded fails the add, which leaves nothing.
  const std::string digit = (archive_ / "site" / "7*.htm").string();
  EXPECT_EQ(Call(package, rp::kAddHTMLEntry, "d", static_cast<const char*>(nullptr), int64_t{1}, digit.c_str(),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), int64_t{1}, static_cast<const char*>(nullptr),
                 static_cast<const char*>(nullptr), static_cast<const char*>(nullptr), &html),
            0x8814987Au);
  // Only the expanded entry from above remains; the failed add left no record behind.
  EXPECT_EQ(RecordOf(package)->entryCount, 1);
}

TEST_F(EntryTest, HtmlProperties) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* html = nullptr;
  // Property names match without regard to case, so both NESTED_NAME rows apply and the later one
  // wins; GPATH loses its trailing blanks, and an empty GPATH_URL stores nothing.
  ValueArray* properties =
      Strings({{"nested_name", ""}, {"GPATH", "companions  "}, {"GPATH_URL", ""}, {"NESTED_NAME", "second"}});
  ASSERT_EQ(AddHtml(package, properties, 1, "index.htm", nullptr, &html), 0u);
  auto* e = EntryAs<HtmlEntry>(EntryAt(package, 0));
  EXPECT_EQ(TextOf(e->nestedName, e->nestedNameLength), "second") << "a later row replaces the earlier one";
  // The stored text is also NUL-terminated after its counted length.
  EXPECT_EQ(e->nestedName[e->nestedNameLength], '\0');
  EXPECT_EQ(e->nestedNameEmpty, 0u);
  EXPECT_EQ(TextOf(e->gpath, e->gpathLength), "companions");
  EXPECT_EQ(e->gpathUrl, nullptr);
  Release(html);
  DestroyArray(properties);

  // The later blank row replaces "first", leaving no text but setting the empty flag.
  properties = Strings({{"NESTED_NAME", "first"}, {"NESTED_NAME", "  "}});
  ASSERT_EQ(AddHtml(package, properties, 1, "index.htm", nullptr, &html), 0u);
  e = EntryAs<HtmlEntry>(EntryAt(package, 1));
  EXPECT_EQ(e->nestedName, nullptr);
  EXPECT_EQ(e->nestedNameEmpty, 1u) << "an empty value sets the flag and stores no text";
  Release(html);
  DestroyArray(properties);

  // Checked before the append: nothing is added.
  for (auto rows : {std::vector<std::vector<std::string>>{{"GPATHX", "a"}},
                    std::vector<std::vector<std::string>>{{"GPATH", "a", "b"}}}) {
    properties = Strings(rows);
    EXPECT_NE(AddHtml(package, properties, 1, "index.htm", nullptr, &html), 0u);
    DestroyArray(properties);
  }
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  EXPECT_EQ(HtmlEntryInits(host()), 2);
}

// ---------------------------------------------------------------- library members
struct MemberCase {
  const char* label;
  const char* type;
  const char* library;
  const char* member;
  std::vector<std::vector<std::string>> properties;
  StatusCode status;
  uint32_t entryType;
};

TEST_F(EntryTest, LibraryMemberCases) {
  // The type matches without regard to case or trailing blanks, but a leading blank is refused; a
  // catalog ignores a three-column row that a data set refuses; the member may hold at most 32
  // bytes.
  const MemberCase cases[] = {
      {"data in lower case", "data", "WORK", "CLASS", {}, 0, kEntryDataSet},
      {"data with a trailing blank", "DATA ", "WORK", "CLASS", {}, 0, kEntryDataSet},
      {"data after a blank", " DATA", "WORK", "CLASS", {}, 0x80149820, 0},
      {"catalog ignores three columns", "CATALOG", "WORK", "CAT", {{"A", "B", "C"}}, 0, kEntryCatalog},
      {"view", "view", "LIB", "V", {}, 0, kEntryView},
      {"mddb", "MDDB", "LIB", "M", {}, 0, kEntryMddb},
      {"dmdb", "DMDB", "LIB", "M", {}, 0, kEntryDmdb},
      {"fdb", "FDB", "LIB", "M", {}, 0, kEntryFdb},
      {"unknown type", "TABLE", "LIB", "M", {}, 0x80149820, 0},
      {"no library", "DATA", "   ", "M", {}, 0x80149845, 0},
      {"no member", "DATA", "LIB", "  ", {}, 0x80149846, 0},
      {"a 33-byte member", "DATA", "LIB", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456", {}, 0x80149846, 0},
      {"not two columns", "DATA", "LIB", "M", {{"CSV_FLAG", "EXTENDED", "X"}}, 0x80149839, 0},
      {"unknown name", "DATA", "LIB", "M", {{"CSV_FLAGS", "EXTENDED"}}, 0x80149838, 0},
      {"name with a trailing blank", "DATA", "LIB", "M", {{"CSV_FLAG ", "EXTENDED"}}, 0x80149838, 0},
      {"blank separator", "DATA", "LIB", "M", {{"CSV_SEPARATOR", " "}}, 0x80149862, 0},
      {"two-character separator", "DATA", "LIB", "M", {{"CSV_SEPARATOR", ";;"}}, 0x80149862, 0},
      {"bad flag", "DATA", "LIB", "M", {{"CSV_FLAG", "LABELS"}}, 0x80149862, 0},
      {"bad read-protected", "DATA", "LIB", "M", {{"ALLOW_READ_PROTECTED_MEMBER", "Y"}}, 0x80149862, 0},
      {"bad transformation", "DATA", "LIB", "M", {{"TRANSFORMATION_TYPE", "XML"}}, 0x80149861, 0},
  };
  InstanceHandle* package = OwnPackage();
  // Counts the successful adds, and doubles as the index of the next entry, since failures add
  // nothing.
  int32_t expected = 0;
  for (const MemberCase& c : cases) {
    SCOPED_TRACE(c.label);
    // No rows means a null array rather than an empty one, so the null path is what these cases
    // exercise.
    ValueArray* properties = c.properties.empty() ? nullptr : Strings(c.properties);
    InterfaceInstance* member = nullptr;
    EXPECT_EQ(AddMember(package, properties, c.type, c.library, c.member, &member), c.status);
    if (properties != nullptr) DestroyArray(properties);
    if (c.status != 0) {
      EXPECT_EQ(member, nullptr);
      EXPECT_EQ(RecordOf(package)->entryCount, expected);
      continue;
    }
    ASSERT_TRUE(Implements(member, kLibraryMemberEntryClassId));
    EntryRecord* entry = EntryAt(package, expected++);
    EXPECT_EQ(entry->head.entryType, c.entryType);
    // The object's record is the very entry appended to the package, not a copy of it.
    EXPECT_EQ(standin::EntryObjectRecord(member->compRef), entry);
    if (c.entryType == kEntryCatalog) {
      EXPECT_EQ(EntryAs<LibraryMemberEntry>(entry)->catalogWord, 96u);
    }
    Release(member);
  }
  EXPECT_EQ(RecordOf(package)->entryCount, expected);
}

// Each CSV_FLAG value sets its own bit of the data set's CSV flags (case
// and trailing blanks aside), and the values add up.
TEST_F(EntryTest, EachCsvFlagSetsItsOwnBit) {
  struct Case {
    std::vector<std::string> values;
    uint32_t flags;
  };
  // NO_VARIABLES is 1, NO_LABELS 2 and EXTENDED 8; all three together give 1 + 2 + 8 = 11.
  const Case cases[] = {
      {{"NO_VARIABLES"}, 1u},
      {{"no_variables "}, 1u},
      {{"NO_LABELS"}, 2u},
      {{"EXTENDED"}, 8u},
      {{"NO_VARIABLES", "NO_LABELS", "EXTENDED"}, 11u},
  };
  InstanceHandle* package = OwnPackage();
  int32_t index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    std::vector<std::vector<std::string>> rows;
    // Each value goes in a row of its own, so the flags build up over several CSV_FLAG rows.
    for (const std::string& value : c.values) rows.push_back({"CSV_FLAG", value});
    ValueArray* properties = Strings(rows);
    InterfaceInstance* member = nullptr;
    ASSERT_EQ(AddMember(package, properties, "DATA", "LIB", "M", &member), 0u);
    EXPECT_EQ(EntryAs<DataSetEntry>(EntryAt(package, index++))->csvFlags, c.flags);
    Release(member);
    DestroyArray(properties);
  }
}

TEST_F(EntryTest, DataSetPropertiesAndMemberFields) {
  InstanceHandle* package = OwnPackage();
  // csvFlags becomes 2 + 8 = 10 from NO_LABELS and EXTENDED, a lower-case name and value included;
  // YES sets memberFlags to 1, csv gives transformation 1, and the later DATASET_OPTIONS row wins,
  // trimmed to "obs=10".
  ValueArray* properties = Strings({{"csv_flag", "no_labels"},
                                    {"CSV_FLAG", "EXTENDED  "},
                                    {"CSV_SEPARATOR", ";"},
                                    {"ALLOW_READ_PROTECTED_MEMBER", "YES"},
                                    {"DATASET_OPTIONS", "where=(x>1)"},
                                    {"DATASET_OPTIONS", "obs=10 "},
                                    {"TRANSFORMATION_TYPE", "csv"}});
  InterfaceInstance* member = nullptr;
  // "MYLIBRARY" is nine bytes and is cut to the eight-byte field, while a member over 32 bytes is
  // refused outright in LibraryMemberCases.
  ASSERT_EQ(AddMember(package, properties, "DATA", "MYLIBRARY", "abc  ", &member), 0u);
  auto* e = EntryAs<DataSetEntry>(EntryAt(package, 0));
  EXPECT_EQ(std::string(e->library, 8), "MYLIBRAR");
  EXPECT_EQ(e->memberLength, 5) << "the member keeps its trailing blanks";
  EXPECT_EQ(std::string(e->member, 5), "abc  ");
  EXPECT_EQ(e->csvFlags, 10u);
  EXPECT_EQ(e->csvSeparator, ';');
  EXPECT_EQ(e->memberFlags, 1u);
  EXPECT_EQ(e->transformation, 1u);
  EXPECT_EQ(TextOf(e->datasetOptions, e->datasetOptionsLength), "obs=10");
  EXPECT_EQ(e->datasetOptions[e->datasetOptionsLength], '\0');
  Release(member);
  DestroyArray(properties);

  // The whole 32-byte field, and a short library padded with blanks.
  const std::string full(32, 'M');
  ASSERT_EQ(AddMember(package, nullptr, "VIEW", "LIB", full.c_str(), &member), 0u);
  auto* m = EntryAs<LibraryMemberEntry>(EntryAt(package, 1));
  EXPECT_EQ(std::string(m->library, 8), "LIB     ");
  EXPECT_EQ(m->memberLength, 32);
  EXPECT_EQ(std::string(m->member, 32), full);
  Release(member);
}

// ---------------------------------------------------------------- references
TEST_F(EntryTest, ReferenceTypes) {
  InstanceHandle* package = OwnPackage();
  // Type words match without regard to case and trailing blanks ("TEXT " gives 3); the reference
  // text loses its trailing blank.
  const struct {
    const char* type;
    uint32_t code;
  } known[] = {{"html", 1}, {"DataSet", 2}, {"TEXT ", 3}, {"binary", 4}, {"MDDB", 5},
               {"dmdb", 6}, {"FDB", 7},     {"sqlview", 8}, {"url", 9}};
  int index = 0;
  for (const auto& k : known) {
    SCOPED_TRACE(k.type);
    InterfaceInstance* reference = nullptr;
    ASSERT_EQ(AddReference(package, k.type, "http://host/x ", &reference), 0u);
    ASSERT_TRUE(Implements(reference, kReferenceEntryClassId));
    auto* e = EntryAs<ReferenceEntry>(EntryAt(package, index++));
    EXPECT_EQ(e->head.entryType, kEntryReference);
    EXPECT_EQ(e->referenceType, k.code);
    EXPECT_EQ(TextOf(e->reference, e->referenceLength), "http://host/x");
    Release(reference);
  }
  // A longer word: refused, with the type's length and text attached.
  InterfaceInstance* reference = nullptr;
  // "URLX" fails only because it is longer than "URL"; the refusal carries two status arguments,
  // the length 4 and the text itself.
  EXPECT_EQ(AddReference(package, "URLX", "x", &reference), 0x80149837u);
  auto sets = standin::StatusArgumentSets(host());
  ASSERT_EQ(sets.size(), 1u);
  ASSERT_EQ(sets[0].size(), 2u);
  EXPECT_EQ(standin::StatusArgumentInteger(sets[0][0]), 4);
  EXPECT_EQ(sets[0][1], "URLX");
  // kqStatusArgsSet's own failure is answered instead.
  standin::SetStatusArgsResult(host(), 0x80FF0777u);
  EXPECT_EQ(AddReference(package, "", "x", &reference), 0x80FF0777u);
  EXPECT_EQ(RecordOf(package)->entryCount, index);
}

// ---------------------------------------------------------------- viewers
TEST_F(EntryTest, ViewerEntries) {
  InstanceHandle* package = OwnPackage();
  InterfaceInstance* viewer = nullptr;
  ValueArray* html = Strings({{"VIEWER_TYPE", "html"}});
  ASSERT_EQ(AddViewer(package, html, true, "", &viewer), 0u);
  ASSERT_TRUE(Implements(viewer, kViewerEntryClassId));
  auto* e = EntryAs<ViewerEntry>(EntryAt(package, 0));
  EXPECT_EQ(e->head.entryType, kEntryViewer);
  EXPECT_EQ(e->viewerType, 2u) << "isText wins over VIEWER_TYPE";
  EXPECT_NE(e->encoding, nullptr) << "an empty encoding is stored";
  EXPECT_EQ(e->encodingLength, 0);
  EXPECT_EQ(TextOf(e->head.mimeType, e->head.mimeTypeLength), "text/html");
  EXPECT_EQ(e->resolvedPath, nullptr) << "a viewer's file name is not resolved";
  Release(viewer);

  // Viewer properties also match without regard to case and a later row wins, but unlike other
  // entries their values keep trailing blanks.
  ValueArray* encoding = Strings({{"encoding", "latin1 "}, {"ENCODING", "utf-8 "}});
  ASSERT_EQ(AddViewer(package, encoding, false, nullptr, &viewer), 0u);
  e = EntryAs<ViewerEntry>(EntryAt(package, 1));
  EXPECT_EQ(e->viewerType, 1u);
  EXPECT_EQ(TextOf(e->encoding, e->encodingLength), "utf-8 ") << "viewer values keep their trailing blanks";
  Release(viewer);
  // The encoding argument replaces a property's.
  ASSERT_EQ(AddViewer(package, encoding, false, "ascii", &viewer), 0u);
  e = EntryAs<ViewerEntry>(EntryAt(package, 2));
  EXPECT_EQ(TextOf(e->encoding, e->encodingLength), "ascii");
  Release(viewer);

  // "HTML " is refused because viewer values are not trimmed, and "XML" is no viewer type at all;
  // both get the same status.
  for (auto rows : {std::vector<std::vector<std::string>>{{"VIEWER_TYPE", "HTML "}},
                    std::vector<std::vector<std::string>>{{"VIEWER_TYPE", "XML"}}}) {
    ValueArray* bad = Strings(rows);
    EXPECT_EQ(AddViewer(package, bad, false, nullptr, &viewer), 0x8014989Bu);
    DestroyArray(bad);
  }
  // An unknown property name gets the same status as for data sets; the count stays at the three
  // viewers added.
  ValueArray* unknown = Strings({{"VIEWER", "HTML"}});
  EXPECT_EQ(AddViewer(package, unknown, false, nullptr, &viewer), 0x80149838u);
  EXPECT_EQ(RecordOf(package)->entryCount, 3);
  DestroyArray(unknown);
  DestroyArray(html);
  DestroyArray(encoding);
}


// ---------------------------------------------------------------- copies
TEST_F(EntryTest, CopyEachKindWithItsInterface) {
  InstanceHandle* source = OwnPackage();
  InstanceHandle* target = HeldPackage();
  const std::string path = MakeFile("copy.txt");
  // One entry of each of the four copyable kinds, in the same order as the class ids below, so
  // entry i in the target mirrors entry i in the source.
  InterfaceInstance* made[4] = {};
  ASSERT_EQ(AddFile(source, 1, path, &made[0]), 0u);
  ASSERT_EQ(AddHtml(source, nullptr, 1, "index.htm", nullptr, &made[1]), 0u);
  ASSERT_EQ(AddMember(source, nullptr, "DATA", "WORK", "CLASS", &made[2]), 0u);
  ASSERT_EQ(AddReference(source, "URL", "http://x", &made[3]), 0u);
  const ComGuid* classes[4] = {&kFileEntryClassId, &kResultPackageHTMLEntryClassId, &kLibraryMemberEntryClassId,
                               &kReferenceEntryClassId};
  // Counts how often any entry object is asked for its record; copying must not raise it.
  const int recordCallsBefore = standin::EntryClassCountsOf(host()).recordCalls;
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    InterfaceInstance* copy = nullptr;
    ASSERT_EQ(AddCopy(target, made[i], nullptr, &copy), 0u);
    EXPECT_TRUE(Implements(copy, *classes[i]));
    // The copy is a new object, but its record belongs to the target package.
    EXPECT_NE(copy->compRef, made[i]->compRef);
    EntryRecord* entry = EntryAt(target, i);
    EXPECT_EQ(entry->head.entryType, EntryAt(source, i)->head.entryType);
    EXPECT_EQ(entry->head.owner, RecordOf(target));
    Release(copy);
  }
  // Another package's objects are not called (that would take their locks
  // while the target's is held): their records come from the map of the
  // package that made them.
  EXPECT_EQ(standin::EntryClassCountsOf(host()).recordCalls, recordCallsBefore);
  EXPECT_EQ(HtmlEntryAddrCalls(host()), 0);

  // Nor is the source called inside the package that owns it: the record
  // comes from its own map.
  InterfaceInstance* again = nullptr;
  // Copying inside the source gives its fifth entry: four made plus this one.
  ASSERT_EQ(AddCopy(source, made[1], nullptr, &again), 0u);
  EXPECT_EQ(HtmlEntryAddrCalls(host()), 0);
  EXPECT_EQ(RecordOf(source)->entryCount, 5);
  Release(again);

  // A top-level package becomes a nested package with a fresh id.
  InterfaceInstance* whole = nullptr;
  // The package's own interface, so the copy below takes the whole package rather than one of its
  // entries.
  ASSERT_EQ(ContextInterfaceGet(ctx(), source, &kResultPackageInterface1Id, &whole), 0u);
  InterfaceInstance* nested = nullptr;
  ASSERT_EQ(AddCopy(target, whole, nullptr, &nested), 0u);
  EXPECT_TRUE(Implements(nested, kResultPackageClassId));
  // Index 4, after the four single-entry copies made above.
  auto* n = EntryAs<NestedPackageEntry>(EntryAt(target, 4));
  EXPECT_EQ(n->head.entryType, kEntryNestedPackage);
  ASSERT_NE(n->package, nullptr);
  EXPECT_NE(n->package, RecordOf(source));
  // The nested package record is separate from the source's, with its own id, yet it carries all 5
  // of the source's entries.
  EXPECT_NE(n->package->packageId, RecordOf(source)->packageId);
  EXPECT_EQ(n->package->entryCount, 5);
  EntryRecord* wraps = nullptr;
  // Asking the nested package object for its entry address yields the very record in the target's
  // list.
  EXPECT_EQ(Call(nested->compRef, rp::kEntryAddr, &wraps), 0u);
  EXPECT_EQ(wraps, EntryAt(target, 4));
  EXPECT_NE(TrackerFind(ServiceStateOf(service_)->table, kTrackNestedPackage, nested->compRef), nullptr);

  // And a nested package object copies as a nested package again, with
  // its NESTED_NAME.
  ValueArray* name = Strings({{"NESTED_NAME", "inner "}});
  InterfaceInstance* twice = nullptr;
  // A nested package object copies as a nested package again; its NESTED_NAME loses the trailing
  // blank and its 5 entries come along.
  ASSERT_EQ(AddCopy(target, nested, name, &twice), 0u);
  auto* n2 = EntryAs<NestedPackageEntry>(EntryAt(target, 5));
  EXPECT_EQ(TextOf(n2->nestedName, n2->nestedNameLength), "inner");
  EXPECT_EQ(n2->package->entryCount, 5);
  DestroyArray(name);
  Release(twice);
  Release(nested);
  Release(whole);
  for (auto*& m : made) Release(m);
  Destroy(target);
}

TEST_F(EntryTest, CopyRefusals) {
  InstanceHandle* package = OwnPackage();
  // Starts out pointing at itself rather than null, to prove the call clears it first.
  InterfaceInstance* out = reinterpret_cast<InterfaceInstance*>(&out);
  // A null source is refused with its own status, unlike a browse-only package, which refuses even
  // this.
  EXPECT_EQ(AddCopy(package, nullptr, nullptr, &out), 0x8003C824u);
  EXPECT_EQ(out, nullptr) << "cleared on entry";

  InterfaceInstance* viewer = nullptr;
  ASSERT_EQ(AddViewer(package, nullptr, false, nullptr, &viewer), 0u);
  // A viewer cannot be copied, and gets the same status as an object from another service.
  EXPECT_EQ(AddCopy(package, viewer, nullptr, &out), 0x8003C804u);

  // A file copy takes no properties: refused before anything is copied.
  InterfaceInstance* file = nullptr;
  ASSERT_EQ(AddFile(package, 1, MakeFile("f.txt"), &file), 0u);
  ValueArray* row = Strings({{"NESTED_NAME", "x"}});
  // The file copy with properties is refused; the count stays at the viewer and the file.
  EXPECT_EQ(AddCopy(package, file, row, &out), 0x801498AFu);
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  // An initialisation that fails takes the copy out again.
  standin::SetEntryInitStatus(host(), 0x80001234u);
  EXPECT_EQ(AddCopy(package, file, nullptr, &out), 0x80001234u);
  standin::SetEntryInitStatus(host(), 0);
  EXPECT_EQ(RecordOf(package)->entryCount, 2);

  // An object of another package service is not this service's.
  InstanceHandle* other = nullptr;
  // A second package service makes a package of its own; its file object below does not belong to
  // this package's service.
  ASSERT_EQ(kqObjectCreate(ctx(), &kResultPackageServiceClassId, &other), 0u);
  InitRecord init{};
  init.record = NewRecord("other");
  InstanceHandle* foreign = nullptr;
  ASSERT_EQ(ServiceCreatePackage(other, ctx(), &init, &foreign), 0u);
  DropCreation(foreign);
  InterfaceInstance* foreignFile = nullptr;
  ASSERT_EQ(AddFile(foreign, 1, MakeFile("g.txt"), &foreignFile), 0u);
  // Refused with the same status as the viewer, and nothing is added.
  EXPECT_EQ(AddCopy(package, foreignFile, nullptr, &out), 0x8003C804u);
  EXPECT_EQ(RecordOf(package)->entryCount, 2);
  Release(foreignFile);
  Destroy(other);
  DestroyArray(row);
  Release(file);
  Release(viewer);
}

}  // namespace
}  // namespace zor::testing
