// Deep copy and release of entry records: every entry type, nested
// packages to any depth, fresh package ids and failures.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/com_ids.h"
#include "frame/transport_table.h"
#include "package/entry_records.h"
#include "package/name_value.h"
#include "package/package_state.h"
#include "platform/host/tasks.h"
#include "platform/host/values.h"
#include "tests/package_records/nv_test_support.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using testing::ShowList;

// Source records, made by the test outside any host allocator.
class SourceArena {
 public:
  // The block is zeroed and kept by the arena until the test ends. Source records therefore never
  // come from the package's counting allocator, so its live-block count measures only what the
  // copy made.
  template <typename T>
  T* Make(size_t size = sizeof(T)) {
    blocks_.push_back(std::make_unique<char[]>(size));
    std::memset(blocks_.back().get(), 0, size);
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  // Sized by EntryRecordSize for the type, so the type's own fields lie inside the block, not just
  // the header.
  EntryRecord* Entry(uint32_t type) {
    auto* e = Make<EntryRecord>(static_cast<size_t>(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.flags = kEntryFlagsMade;
    return e;
  }
  // A counted text; with `nul` also terminated.
  char* Text(const std::string& text, int32_t* length, bool nul = false) {
    // Make zeroes one byte past the text, so every text also ends in a NUL after its counted
    // characters.
    char* block = Make<char>(text.size() + 1);
    std::memcpy(block, text.data(), text.size());
    *length = static_cast<int32_t>(text.size());
    (void)nul;
    return block;
  }
  // Tagged header texts let a copy be matched to its source. For tag "ds" they are "ds
  // description", "ds=1", "text/ds" and "producer".
  void Head(EntryRecord* e, const std::string& tag) {
    e->head.description = Text(tag + " description", &e->head.descriptionLength);
    e->head.nameValue = Text(tag + "=1", &e->head.nameValueLength);
    e->head.mimeType = Text("text/" + tag, &e->head.mimeTypeLength);
    e->head.producerText = Text("producer", &e->head.producerTextLength);
  }
  // The charset offset 17 and sniff word 5 are set so the copy test can see that the offset is
  // kept and the sniff word is cleared.
  void FileRef(HtmlFileRef& ref, const std::string& tag) {
    ref.name = Text(tag + ".html", &ref.nameLength);
    ref.nameKind = kNameKindPath;
    ref.url = Text("http://x/" + tag, &ref.urlLength);
    ref.charset = Text("utf-8", &ref.charsetLength);
    ref.charsetOffset = 17;
    ref.sniffWord = 5;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// Shows a null text as "<null>", so that a null text and an empty one compare differently.
std::string Str(const char* text, int32_t length) {
  return text == nullptr ? std::string("<null>") : std::string(text, static_cast<size_t>(length));
}

// The package side of a copy: a package state whose container is a
// stand-in package service with a package-id counter (its methods 8 and 9).
struct FakePackage {
  PackageState state{};
  ComponentImpl component{};
  InstanceHandle service{};
  // The service's implementation record: present, as in a live service
  // (an instance without one is ending, and its lock is refused).
  ComponentImpl serviceComponent{};
  ClassObject serviceClass{};
  void* wrappers[11] = {};
  int32_t counter = 1;
  // The id reads answer idStatus from read number idFailsFrom on (0: every
  // read answers it).
  StatusCode idStatus = 0;
  int idReads = 0;
  int idFailsFrom = 0;

  // Finds the FakePackage that contains `service` by stepping back offsetof bytes. The wrappers
  // receive &service as `self`, so this is how they reach the counter.
  static FakePackage* Of(InstanceHandle* service) {
    return reinterpret_cast<FakePackage*>(reinterpret_cast<char*>(service) - offsetof(FakePackage, service));
  }
  // Links state → component → service → class → wrappers, so the copy can reach the service's id
  // wrappers 8 and 9 through the package state.
  explicit FakePackage(HostAllocator* allocator) {
    state.allocator = allocator;
    state.component = &component;
    component.compRef = &service;
    service.classObject = &serviceClass;
    service.component = &serviceComponent;
    service.refCount = 1;
    serviceClass.classId = kResultPackageServiceClassId;
    serviceClass.wrappers = wrappers;
    using Word = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
    // Wrapper 8 writes the counter through `out` even when it fails. It answers idStatus from read
    // idFailsFrom on: with idFailsFrom 1, read 0 answers 0 and reads 1 onward answer idStatus.
    wrappers[8] = reinterpret_cast<void*>(static_cast<Word>([](InstanceHandle* self, CallContext*, uint64_t out) {
      *reinterpret_cast<int32_t*>(out) = Of(self)->counter;
      return Of(self)->idReads++ >= Of(self)->idFailsFrom ? Of(self)->idStatus : StatusCode{0};
    }));
    // Wrapper 9 stores the value the copy passes, which is how the counter moves past each id it
    // hands out.
    wrappers[9] = reinterpret_cast<void*>(static_cast<Word>([](InstanceHandle* self, CallContext*, uint64_t value) {
      Of(self)->counter = static_cast<int32_t>(value);
      return StatusCode{0};
    }));
  }
};

// A transport whose retrieve module loads one nested record.
struct FakeTransport {
  TransportEntry entry{};
  int loads = 0;
  void* context = nullptr;
  EntryRecord* loadedFor = nullptr;
  PackageRecord* result = nullptr;
  StatusCode status = 0;

  FakeTransport() {
    entry.retrieve.context = this;
    // Counts each load and records the entry it was asked for. On a nonzero status it answers that
    // status without writing `out`.
    entry.retrieve.vector.loadNestedPackage = [](void* context, EntryRecord* e, PackageRecord** out) noexcept {
      auto* t = static_cast<FakeTransport*>(context);
      t->loads++;
      t->loadedFor = e;
      if (t->status != 0) return t->status;
      *out = t->result;
      return StatusCode{0};
    };
  }
};

class EntryRecordsTest : public testing::HostTest {
 protected:
  // A separate counting allocator for the package, so the live-block checks count only what copies
  // and frees made.
  void SetUp() override {
    testing::HostTest::SetUp();
    packageAllocator = &host().NewAllocator("package");
    package = std::make_unique<FakePackage>(packageAllocator->get());
  }
  // The fake package goes before the host base tears down the allocators it points into.
  void TearDown() override {
    package.reset();
    testing::HostTest::TearDown();
  }
  // Copies `source` onto the end of `destination`; `out`, when given, receives the new entry.
  StatusCode Copy(EntryRecord* source, EntryRecord** out = nullptr, TransportEntry* transport = nullptr) {
    return EntryRecordCopy(&package->state, context, &destination, transport, source, out);
  }
  // Unlinks and frees every entry of the destination.
  void FreeAll() {
    // Each entry is unlinked before it is freed, so the list never points at freed memory. A
    // nonzero live count afterwards means the copy allocated something that EntryRecordFree did
    // not release.
    while (EntryRecord* e = destination.firstEntry) {
      destination.firstEntry = e->head.next;
      destination.entryCount--;
      EntryRecordFree(&package->state, e);
    }
    EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
  }
  // The record's entries in list order.
  std::vector<EntryRecord*> Entries(const PackageRecord& record) {
    std::vector<EntryRecord*> out;
    for (EntryRecord* e = record.firstEntry; e != nullptr; e = e->head.next) out.push_back(e);
    return out;
  }

  standin::CountingAllocator* packageAllocator = nullptr;
  std::unique_ptr<FakePackage> package;
  standin::TestCallContext context;
  PackageRecord destination{};
  SourceArena arena;
};

// Builds one source of each entry type, every field filled, copies them all into one destination,
// checks what each copy kept, cleared or dropped, and then frees everything.
TEST_F(EntryRecordsTest, CopiesAndFreesEveryEntryType) {
  // HTML, with patterns, GPATH and an encoding that the copy leaves out.
  auto* html = arena.Entry(kEntryHtml);
  {
    auto* h = EntryAs<HtmlEntry>(html);
    arena.Head(html, "html");
    h->nestedName = arena.Text("nest", &h->nestedNameLength);
    h->bodyCount = 2;
    h->bodyItems = arena.Make<HtmlFileRef*>(2 * sizeof(void*));
    h->bodyItems[0] = arena.Make<HtmlFileRef>();
    h->bodyItems[1] = arena.Make<HtmlFileRef>();
    arena.FileRef(*h->bodyItems[0], "body1");
    arena.FileRef(*h->bodyItems[1], "body2");
    arena.FileRef(h->frame, "frame");
    arena.FileRef(h->page, "page");  // contents has no file name
    h->contents.url = arena.Text("http://x/contents", &h->contents.urlLength);
    h->companionCount = 1;
    h->companions = arena.Make<HtmlFileItem*>(sizeof(void*));
    h->companions[0] = arena.Make<HtmlFileItem>();
    arena.FileRef(h->companions[0]->file, "style");
    h->companions[0]->mimeType = arena.Text("text/css", &h->companions[0]->mimeTypeLength);
    h->encoding = arena.Text("latin1", &h->encodingLength);
    h->bodyPattern = arena.Text("b*.html", &h->bodyPatternLength);
    h->bodyUrlPattern = arena.Text("u*", &h->bodyUrlPatternLength);
    h->bodyPatternPending = 1;
    h->gpath = arena.Text("/dir", &h->gpathLength);
    h->gpathUrl = arena.Text("http://dir", &h->gpathUrlLength);
  }
  auto* dataSet = arena.Entry(kEntryDataSet);
  {
    auto* d = EntryAs<DataSetEntry>(dataSet);
    arena.Head(dataSet, "ds");
    std::memcpy(d->library, "WORK    ", 8);
    d->memberLength = 5;
    std::memcpy(d->member, "CLASS", 5);
    d->datasetOptions = arena.Text("where=(x>1)", &d->datasetOptionsLength);
    d->transformation = 1;
    d->csvFlags = 9;
    d->csvSeparator = ';';
    d->memberFlags = 1;
  }
  auto* file = arena.Entry(kEntryBinaryFile);
  {
    auto* f = EntryAs<FileEntry>(file);
    arena.Head(file, "bin");
    f->fileName = arena.Text("/tmp/a.bin", &f->fileNameLength);
    f->nameKind = kNameKindTempFileRef;
    std::memcpy(f->tempFileRef, "#LN00001", 8);
    f->csvClearedByte = 7;
    f->csvConvertedMark = 1;
    f->csvSourceFlags = 3;
    f->publishText = arena.Text("published", &f->publishTextLength);
    f->resolvedPath = arena.Text("/real/a.bin", &f->resolvedPathLength);
    f->hostLanguageText1 = arena.Text("caller1", &f->hostLanguageText1Length);
    f->hostLanguageText2 = arena.Text("caller2", &f->hostLanguageText2Length);
  }
  auto* member = arena.Entry(kEntryFdb);
  {
    arena.Head(member, "fdb");
    auto* m = EntryAs<LibraryMemberEntry>(member);
    std::memcpy(m->library, "REFLIB  ", 8);
    m->memberLength = 4;
    std::memcpy(m->member, "CARS", 4);
  }
  auto* catalog = arena.Entry(kEntryCatalog);
  {
    auto* m = EntryAs<LibraryMemberEntry>(catalog);
    std::memcpy(m->library, "LIB     ", 8);
    m->memberLength = 3;
    std::memcpy(m->member, "CAT", 3);
    m->catalogWord = 96;
  }
  auto* reference = arena.Entry(kEntryReference);
  {
    auto* r = EntryAs<ReferenceEntry>(reference);
    r->referenceType = 9;
    r->reference = arena.Text("http://ref", &r->referenceLength);
  }
  auto* viewer = arena.Entry(kEntryViewer);
  {
    auto* v = EntryAs<ViewerEntry>(viewer);
    arena.Head(viewer, "viewer");
    v->fileName = arena.Text("view.html", &v->fileNameLength);
    v->nameKind = kNameKindPath;
    v->viewerType = 1;
    v->charset = arena.Text("utf-8", &v->charsetLength);
    v->charsetOffset = 33;
    v->encoding = arena.Text("wlatin1", &v->encodingLength);
    v->resolvedPath = arena.Text("/real/view.html", &v->resolvedPathLength);
    v->sniffWord = 4;
  }
  // 42 is not a known entry type; the copy still keeps the bytes the test puts in its library
  // field.
  auto* unknown = arena.Entry(42);
  std::memcpy(EntryAs<LibraryMemberEntry>(unknown)->library, "ODD     ", 8);

  EntryRecord* sources[] = {html, dataSet, file, member, catalog, reference, viewer, unknown};
  std::vector<EntryRecord*> copies;
  for (EntryRecord* source : sources) {
    EntryRecord* out = nullptr;
    // Each copy keeps its type, carries the made flags, belongs to the destination, and has the
    // same description and name/value text, while producerText is not carried.
    ASSERT_EQ(Copy(source, &out), kStatusOk) << source->head.entryType;
    copies.push_back(out);
    EXPECT_EQ(out->head.entryType, source->head.entryType);
    EXPECT_EQ(out->head.flags, kEntryFlagsMade);
    EXPECT_EQ(out->head.owner, &destination);
    EXPECT_EQ(Str(out->head.description, out->head.descriptionLength),
              Str(source->head.description, source->head.descriptionLength));
    EXPECT_EQ(Str(out->head.nameValue, out->head.nameValueLength),
              Str(source->head.nameValue, source->head.nameValueLength));
    EXPECT_EQ(out->head.producerText, nullptr);
  }
  // The copies are appended in the order they were made, and entryCount follows them.
  EXPECT_EQ(Entries(destination), copies);
  EXPECT_EQ(destination.entryCount, 8);

  // MIME types only for files and viewers.
  EXPECT_EQ(copies[0]->head.mimeType, nullptr);
  EXPECT_EQ(Str(copies[2]->head.mimeType, copies[2]->head.mimeTypeLength), "text/bin");
  EXPECT_EQ(Str(copies[6]->head.mimeType, copies[6]->head.mimeTypeLength), "text/viewer");

  auto* h = EntryAs<HtmlEntry>(copies[0]);
  // The nested name is read as a NUL-terminated string, so the copy must add the terminator.
  EXPECT_EQ(std::string(h->nestedName), "nest");
  ASSERT_EQ(h->bodyCount, 2);
  EXPECT_EQ(Str(h->bodyItems[1]->name, h->bodyItems[1]->nameLength), "body2.html");
  EXPECT_EQ(Str(h->bodyItems[1]->url, h->bodyItems[1]->urlLength), "http://x/body2");
  EXPECT_EQ(Str(h->bodyItems[1]->charset, h->bodyItems[1]->charsetLength), "utf-8");
  EXPECT_EQ(h->bodyItems[1]->charsetOffset, 17);
  // The charset offset survives the copy while the sniff word comes back 0.
  EXPECT_EQ(h->bodyItems[1]->sniffWord, 0);
  EXPECT_EQ(Str(h->frame.name, h->frame.nameLength), "frame.html");
  EXPECT_EQ(h->frame.nameKind, kNameKindPath);
  // The source contents reference had a URL and no name, so its name kind stays 0.
  EXPECT_EQ(h->contents.nameKind, 0u);
  EXPECT_EQ(Str(h->contents.url, h->contents.urlLength), "http://x/contents");
  ASSERT_EQ(h->companionCount, 1);
  EXPECT_EQ(Str(h->companions[0]->mimeType, h->companions[0]->mimeTypeLength), "text/css");
  // Body patterns, their pending flag, the encoding and both GPATH texts are all left out of the
  // copy.
  EXPECT_EQ(h->bodyPattern, nullptr);
  EXPECT_EQ(h->bodyUrlPattern, nullptr);
  EXPECT_EQ(h->bodyPatternPending, 0u);
  EXPECT_EQ(h->encoding, nullptr);
  EXPECT_EQ(h->gpath, nullptr);
  EXPECT_EQ(h->gpathUrl, nullptr);

  auto* d = EntryAs<DataSetEntry>(copies[1]);
  EXPECT_EQ(std::string(d->library, 8), "WORK    ");
  EXPECT_EQ(std::string(d->member, d->memberLength), "CLASS");
  // The source text ends only by its length; the copy adds a NUL, which std::string relies on
  // here.
  EXPECT_EQ(std::string(d->datasetOptions), "where=(x>1)");  // NUL-terminated in the copy
  EXPECT_EQ(d->transformation, 1u);
  EXPECT_EQ(d->csvFlags, 9u);
  EXPECT_EQ(d->csvSeparator, ';');
  EXPECT_EQ(d->memberFlags, 1u);

  auto* f = EntryAs<FileEntry>(copies[2]);
  EXPECT_EQ(Str(f->fileName, f->fileNameLength), "/tmp/a.bin");
  EXPECT_EQ(f->nameKind, kNameKindTempFileRef);
  EXPECT_EQ(std::string(f->tempFileRef, 8), "#LN00001");
  EXPECT_EQ(f->csvClearedByte, 7);
  EXPECT_EQ(f->csvConvertedMark, 1u);
  EXPECT_EQ(f->csvSourceFlags, 3u);
  EXPECT_EQ(Str(f->publishText, f->publishTextLength), "published");
  EXPECT_EQ(Str(f->resolvedPath, f->resolvedPathLength), "/real/a.bin");
  // Both host-language texts are dropped from the copy.
  EXPECT_EQ(f->hostLanguageText1, nullptr);
  EXPECT_EQ(f->hostLanguageText2, nullptr);

  auto* m = EntryAs<LibraryMemberEntry>(copies[3]);
  EXPECT_EQ(std::string(m->member, m->memberLength), "CARS");
  auto* c = EntryAs<LibraryMemberEntry>(copies[4]);
  EXPECT_EQ(std::string(c->member, c->memberLength), "CAT");
  // The catalog word is reset to 0 rather than copied.
  EXPECT_EQ(c->catalogWord, 0u);

  auto* r = EntryAs<ReferenceEntry>(copies[5]);
  EXPECT_EQ(r->referenceType, 9u);
  EXPECT_EQ(Str(r->reference, r->referenceLength), "http://ref");

  auto* v = EntryAs<ViewerEntry>(copies[6]);
  EXPECT_EQ(Str(v->fileName, v->fileNameLength), "view.html");
  EXPECT_EQ(v->nameKind, kNameKindPath);
  EXPECT_EQ(v->viewerType, 1u);
  EXPECT_EQ(Str(v->charset, v->charsetLength), "utf-8");
  EXPECT_EQ(v->charsetOffset, 33);
  EXPECT_EQ(Str(v->encoding, v->encodingLength), "wlatin1");
  EXPECT_EQ(Str(v->resolvedPath, v->resolvedPathLength), "/real/view.html");
  // As with HTML file references, the viewer's sniff word is cleared while its charset offset is
  // kept.
  EXPECT_EQ(v->sniffWord, 0);

  EXPECT_EQ(std::string(EntryAs<LibraryMemberEntry>(copies[7])->library, 8), "ODD     ");

  FreeAll();
}

// An HTML entry flagged as having an empty nested name is copied without any name block, and the
// flag is kept.
TEST_F(EntryRecordsTest, AnHtmlEntryWithoutNestedNameKeepsTheEmptyFlag) {
  auto* html = arena.Entry(kEntryHtml);
  EntryAs<HtmlEntry>(html)->nestedNameEmpty = 1;
  EntryRecord* out = nullptr;
  ASSERT_EQ(Copy(html, &out), kStatusOk);
  EXPECT_EQ(EntryAs<HtmlEntry>(out)->nestedName, nullptr);
  EXPECT_EQ(EntryAs<HtmlEntry>(out)->nestedNameEmpty, 1u);
  FreeAll();
}

// A nested package entry over a record with the given entries.
EntryRecord* NestedSource(SourceArena& arena, const std::string& tag, const std::vector<EntryRecord*>& entries) {
  // Source id 77 and the generated name, creation time and channel are set so that tests can see
  // the copy replace or drop them.
  auto* record = arena.Make<PackageRecord>();
  record->packageId = 77;
  record->description = arena.Text(tag + " package", &record->descriptionLength);
  record->nameValue = arena.Text(tag + "=1 second=2", &record->nameValueLength);
  record->abstractText = arena.Text(tag + " abstract", &record->abstractLength);
  record->namespaces = arena.Text("ns=uri", &record->namespacesLength);
  record->expiration = 1234.5;
  record->creation = 99.0;
  record->generatedName = arena.Text("gen", &record->generatedNameLength);
  record->channel = arena.Text("chan", &record->channelLength);
  // `link` always points at the last next-pointer, so entries are chained in the order given and
  // entryCount counts them.
  EntryRecord** link = &record->firstEntry;
  for (EntryRecord* e : entries) {
    *link = e;
    link = &e->head.next;
    record->entryCount++;
  }
  auto* entry = arena.Entry(kEntryNestedPackage);
  // The entry's own header texts are tagged "ignored", so a test can tell that the copy's header
  // comes from the nested record instead.
  arena.Head(entry, "ignored");
  auto* n = EntryAs<NestedPackageEntry>(entry);
  n->package = record;
  n->nestedName = arena.Text(tag + "_name", &n->nestedNameLength);
  return entry;
}

// Copies a three-entry outer package that holds an inner package. Each copied record is new and
// gets the service's next id: outer 5, inner 6, counter left at 7.
TEST_F(EntryRecordsTest, NestedPackagesCopyToAnyDepthWithTheirOwnIds) {
  auto* dataSet = arena.Entry(kEntryDataSet);
  auto* inner = NestedSource(arena, "inner", {dataSet});
  auto* file = arena.Entry(kEntryTextFile);
  arena.Head(file, "file");
  auto* html = arena.Entry(kEntryHtml);
  auto* outer = NestedSource(arena, "outer", {file, inner, html});
  package->counter = 5;

  EntryRecord* out = nullptr;
  // One Copy call copies the whole tree.
  ASSERT_EQ(Copy(outer, &out), kStatusOk);
  auto* n = EntryAs<NestedPackageEntry>(out);
  PackageRecord* record = n->package;
  ASSERT_NE(record, nullptr);
  // The copy has a record of its own, not the source's.
  EXPECT_NE(record, EntryAs<NestedPackageEntry>(outer)->package);
  // Ids: the counter's value each, and the counter moved past both.
  EXPECT_EQ(record->packageId, 5u);
  EXPECT_EQ(package->counter, 7);
  // The head texts come from the nested record, not the source entry.
  EXPECT_EQ(Str(out->head.description, out->head.descriptionLength), "outer package");
  EXPECT_EQ(Str(out->head.nameValue, out->head.nameValueLength), "outer=1 second=2");
  EXPECT_EQ(out->head.mimeType, nullptr);
  EXPECT_EQ(std::string(n->nestedName), "outer_name");
  EXPECT_EQ(Str(record->description, record->descriptionLength), "outer package");
  EXPECT_EQ(Str(record->abstractText, record->abstractLength), "outer abstract");
  EXPECT_EQ(Str(record->namespaces, record->namespacesLength), "ns=uri");
  EXPECT_EQ(record->expiration, 1234.5);
  // The copy's kept list is in text order, as every reader of it expects.
  EXPECT_EQ(ShowList(record->nameValueList), "OUTER=1;SECOND=2");
  // Not copied.
  EXPECT_EQ(record->namespaceList, nullptr);
  EXPECT_EQ(record->generatedName, nullptr);
  EXPECT_EQ(record->creation, 0.0);
  EXPECT_EQ(record->channel, nullptr);
  EXPECT_EQ(record->next, nullptr);

  // The copy keeps the source's entry order, and each copied entry's owner is the record that
  // holds it.
  auto entries = Entries(*record);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(record->entryCount, 3);
  EXPECT_EQ(entries[0]->head.entryType, kEntryTextFile);
  EXPECT_EQ(entries[0]->head.owner, record);
  PackageRecord* innerRecord = EntryAs<NestedPackageEntry>(entries[1])->package;
  EXPECT_EQ(innerRecord->packageId, 6u);
  EXPECT_EQ(innerRecord->entryCount, 1);
  EXPECT_EQ(innerRecord->firstEntry->head.entryType, kEntryDataSet);
  EXPECT_EQ(innerRecord->firstEntry->head.owner, innerRecord);
  EXPECT_EQ(entries[2]->head.entryType, kEntryHtml);

  // A second copy of the same package gets new ids again.
  ASSERT_EQ(Copy(outer), kStatusOk);
  // The second copy is the destination's second entry. The counter stood at 7 after the first
  // copy, so it gets id 7.
  EXPECT_EQ(EntryAs<NestedPackageEntry>(destination.firstEntry->head.next)->package->packageId, 7u);
  EXPECT_EQ(destination.entryCount, 2);
  FreeAll();
}

// Every nested record of a copy gets an id of its own, a record before the
// records it holds, wherever it stands among its entries: first, alone,
// after another nested package. (The sources' own ids differ and are
// replaced.)
TEST_F(EntryRecordsTest, EveryNestedRecordOfACopyGetsAnIdWhereverItStands) {
  // Source ids start at 100 and rise, so none of them matches an id the copy should hand out.
  uint32_t sourceId = 100;
  auto nested = [&](const std::string& tag, const std::vector<EntryRecord*>& entries) {
    EntryRecord* e = NestedSource(arena, tag, entries);
    EntryAs<NestedPackageEntry>(e)->package->packageId = sourceId++;
    return e;
  };
  struct Case {
    const char* label;
    EntryRecord* source;
    std::vector<uint32_t> ids;  // of the copy's records, outer first, in walk order
  };
  // The expected ids follow a depth-first walk, outer record first, with the counter starting at
  // 5.
  const Case cases[] = {
      {"a nested package first", nested("outer", {nested("first", {}), arena.Entry(kEntryTextFile)}), {5, 6}},
      {"a nested package alone, two deep", nested("outer", {nested("middle", {nested("inner", {})})}), {5, 6, 7}},
      {"two nested packages in a row", nested("outer", {nested("a", {}), nested("b", {arena.Entry(kEntryHtml)})}),
       {5, 6, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    package->counter = 5;
    EntryRecord* out = nullptr;
    ASSERT_EQ(Copy(c.source, &out), kStatusOk);
    std::vector<uint32_t> ids;
    // Children are pushed in reverse so they pop in list order, giving a pre-order walk. In the
    // two-deep case that walk is outer (5), middle (6), inner (7).
    std::vector<EntryRecord*> walk = {out};
    while (!walk.empty()) {
      EntryRecord* e = walk.back();
      walk.pop_back();
      if (e->head.entryType != kEntryNestedPackage) continue;
      PackageRecord* record = EntryAs<NestedPackageEntry>(e)->package;
      ids.push_back(record->packageId);
      std::vector<EntryRecord*> inner = Entries(*record);
      walk.insert(walk.end(), inner.rbegin(), inner.rend());
    }
    EXPECT_EQ(ids, c.ids);
    // The counter ends one past the last id, moved once for every record in the copy.
    EXPECT_EQ(package->counter, static_cast<int32_t>(5 + c.ids.size()));
    FreeAll();
  }
}

// The service refuses an id, for the copy's outer record or for a record
// inside it: the copy answers the service's status, appends nothing and
// frees all it made; ids taken before the refusal stay taken.
TEST_F(EntryRecordsTest, ACopyWhoseIdTheServiceRefusesLeavesNothing) {
  // failsFrom 0 refuses the outer record's id, so the counter stays 5. With failsFrom 1 the outer
  // record takes 5, moving the counter to 6, and the inner record's id is refused. In both cases
  // the copy answers the refusal and appends nothing.
  constexpr StatusCode kRefused = 0x80FF0666u;
  EntryRecord* source = NestedSource(arena, "outer", {arena.Entry(kEntryTextFile),
                                                      NestedSource(arena, "inner", {arena.Entry(kEntryViewer)})});
  // The inner source gets id 78 so its source id differs from the outer's 77.
  EntryAs<NestedPackageEntry>(EntryAs<NestedPackageEntry>(source)->package->firstEntry->head.next)
      ->package->packageId = 78;
  for (int failsFrom : {0, 1}) {
    SCOPED_TRACE(failsFrom);
    package->counter = 5;
    package->idReads = 0;
    package->idFailsFrom = failsFrom;
    package->idStatus = kRefused;
    EntryRecord* out = nullptr;
    EXPECT_EQ(Copy(source, &out), kRefused);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(destination.firstEntry, nullptr);
    EXPECT_EQ(destination.entryCount, 0);
    // Every block the failed copy allocated has been freed again.
    EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
    EXPECT_EQ(package->counter, 5 + failsFrom);
  }
  package->idStatus = 0;
  // Once ids are answered again, the same source copies.
  ASSERT_EQ(Copy(source), kStatusOk);
  FreeAll();
}

// A nested entry with no record has its record loaded through the transport passed to the copy.
// The loaded record is then stored in the source entry and copied.
TEST_F(EntryRecordsTest, AnUnloadedNestedRecordIsLoadedThroughTheSourceTransport) {
  auto* loaded = NestedSource(arena, "loaded", {arena.Entry(kEntryReference)});
  // Make zeroes the entry, so its package pointer starts out null.
  auto* source = arena.Entry(kEntryNestedPackage);
  FakeTransport transport;
  transport.result = EntryAs<NestedPackageEntry>(loaded)->package;

  EntryRecord* out = nullptr;
  ASSERT_EQ(Copy(source, &out, &transport.entry), kStatusOk);
  EXPECT_EQ(transport.loads, 1);
  EXPECT_EQ(transport.loadedFor, source);
  EXPECT_EQ(EntryAs<NestedPackageEntry>(source)->package, transport.result);
  EXPECT_EQ(EntryAs<NestedPackageEntry>(out)->package->entryCount, 1);
  FreeAll();

  // A failing load is the result, with nothing appended; without a
  // transport the record cannot be had.
  EntryAs<NestedPackageEntry>(source)->package = nullptr;
  // Both failures leave the destination empty and the package allocator with no live blocks.
  transport.status = 0x80FF0555u;
  EXPECT_EQ(Copy(source, nullptr, &transport.entry), 0x80FF0555u);
  // Without a transport, a nested entry that has no record answers
  // kStatusNestedPackageUnavailable.
  EXPECT_EQ(Copy(source, nullptr, nullptr), kStatusNestedPackageUnavailable);
  EXPECT_EQ(destination.firstEntry, nullptr);
  EXPECT_EQ(destination.entryCount, 0);
  EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
}

// "A=(x" leaves a list unclosed, so parsing the nested record's name/value text posts
// kNvListNotClosed. The copy answers kStatusNestedNameValueParse and leaves nothing behind.
TEST_F(EntryRecordsTest, ANestedNameValueTextThatDoesNotParsePostsItsStatus) {
  auto* source = NestedSource(arena, "bad", {arena.Entry(kEntryTextFile)});
  PackageRecord* record = EntryAs<NestedPackageEntry>(source)->package;
  record->nameValue = arena.Text("A=(x", &record->nameValueLength);
  EXPECT_EQ(Copy(source), kStatusNestedNameValueParse);
  EXPECT_EQ(standin::PostedStatuses(host()), std::vector<StatusCode>{kNvListNotClosed});
  EXPECT_EQ(destination.firstEntry, nullptr);
  EXPECT_EQ(destination.entryCount, 0);
  EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
}

// Fails the first allocation, then the second, and so on, until a copy gets through. Each failed
// copy must leave the destination empty and no blocks live. The loop needs more than 20 steps, and
// at least one of them fails inside a name/value parse.
TEST_F(EntryRecordsTest, ExhaustedMemoryAtAnyStepLeavesNothing) {
  auto* html = arena.Entry(kEntryHtml);
  {
    auto* h = EntryAs<HtmlEntry>(html);
    arena.Head(html, "h");
    h->bodyCount = 1;
    h->bodyItems = arena.Make<HtmlFileRef*>(sizeof(void*));
    h->bodyItems[0] = arena.Make<HtmlFileRef>();
    arena.FileRef(*h->bodyItems[0], "b");
    arena.FileRef(h->frame, "f");
    h->companionCount = 1;
    h->companions = arena.Make<HtmlFileItem*>(sizeof(void*));
    h->companions[0] = arena.Make<HtmlFileItem>();
    arena.FileRef(h->companions[0]->file, "c");
  }
  auto* source = NestedSource(arena, "deep", {html, NestedSource(arena, "inner", {arena.Entry(kEntryViewer)})});
  int failAt = 0;
  int parseFailures = 0;
  for (;; ++failAt) {
    int calls = 0;
    // `calls` starts at 0 for each attempt, so exactly the allocation numbered failAt fails.
    packageAllocator->SetFailure([&](int64_t, uint32_t) { return calls++ == failAt; });
    // The context's error-set count before this attempt, so the check below sees exactly one new
    // error.
    int errors = context.errorSetCalls();
    StatusCode s = Copy(source);
    if (s == kStatusOk) break;
    // An allocation failure inside the parse shows up as a parse failure of the copy, with
    // kStatusNoMemory as the last posted status.
    if (s == kStatusNestedNameValueParse) {
      // The allocation failed inside the parse of a nested name/value text.
      EXPECT_EQ(standin::PostedStatuses(host()).back(), kStatusNoMemory) << failAt;
      ++parseFailures;
    } else {
      // Any other allocation failure answers kStatusNoMemory and sets it once as the context's
      // error.
      EXPECT_EQ(s, kStatusNoMemory) << failAt;
      EXPECT_EQ(context.get()->status, kStatusNoMemory);
      EXPECT_EQ(context.errorSetCalls(), errors + 1) << failAt;
    }
    EXPECT_EQ(destination.firstEntry, nullptr) << failAt;
    EXPECT_EQ(packageAllocator->liveBlocks(), 0u) << failAt;
  }
  // Allocations succeed again, so FreeAll can run normally.
  packageAllocator->SetFailure(nullptr);
  EXPECT_GT(failAt, 20);
  EXPECT_GT(parseFailures, 0);
  FreeAll();
}

// Frees an HTML entry built as the entry-adding operations build one. Every block comes from the
// package's allocator, so the live count shows whether GPATH, the patterns and the companion
// blocks are all released.
TEST_F(EntryRecordsTest, FreeReleasesEverythingAnHtmlEntryHolds) {
  // An HTML entry as the entry-adding operations make it, with GPATH,
  // GPATH_URL and body patterns, all from the package's allocator.
  HostAllocator* a = packageAllocator->get();
  // With `nul`, the block gets one more byte for the terminator.
  auto text = [&](const std::string& s, int32_t* length, bool nul = false) {
    auto* block = static_cast<char*>(HostAllocate(a, static_cast<int64_t>(s.size()) + (nul ? 1 : 0), 0x2000));
    std::memcpy(block, s.data(), s.size());
    if (nul) block[s.size()] = '\0';
    *length = static_cast<int32_t>(s.size());
    return block;
  };
  auto* e = static_cast<EntryRecord*>(HostAllocate(a, 440, 0x2002));
  std::memset(e, 0, 440);
  e->head.entryType = kEntryHtml;
  auto* h = EntryAs<HtmlEntry>(e);
  e->head.description = text("d", &e->head.descriptionLength);
  h->nestedName = text("nested", &h->nestedNameLength, true);
  h->gpath = text("/companions", &h->gpathLength);
  h->gpathUrl = text("http://c", &h->gpathUrlLength);
  h->bodyPattern = text("p*.html", &h->bodyPatternLength);
  h->bodyUrlPattern = text("u*", &h->bodyUrlPatternLength);
  h->page.name = text("page.html", &h->page.nameLength);
  h->companionCount = 1;
  h->companions = static_cast<HtmlFileItem**>(HostAllocate(a, 8, 0x2002));
  h->companions[0] = static_cast<HtmlFileItem*>(HostAllocate(a, 72, 0x2002));
  std::memset(h->companions[0], 0, 72);
  h->companions[0]->mimeType = text("image/png", &h->companions[0]->mimeTypeLength);
  // One free must release the entry and all eleven blocks it holds.
  EntryRecordFree(&package->state, e);
  EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
}

// In a package read through a transport, a nested entry's record is the
// retrieve module's: releasing the entry leaves it to the package's
// FreePackage (the package's allocator never sees it).
TEST_F(EntryRecordsTest, ATransportsNestedRecordIsLeftToItsFreePackage) {
  // The package state names the transport, and the free treats a nested record as the transport's.
  // freePackage is a stub that answers 0.
  FakeTransport transport;
  transport.entry.retrieve.vector.freePackage = [](void*, PackageRecord*) noexcept { return StatusCode{0}; };
  package->state.transport = &transport.entry;
  auto* source = NestedSource(arena, "retrieved", {arena.Entry(kEntryReference)});
  PackageRecord* retrieved = EntryAs<NestedPackageEntry>(source)->package;
  HostAllocator* a = packageAllocator->get();
  // Only the entry itself comes from the package's allocator; its record lives in the test's
  // arena.
  auto* e = static_cast<EntryRecord*>(HostAllocate(a, sizeof(NestedPackageEntry), 0x2002));
  std::memset(e, 0, sizeof(NestedPackageEntry));
  e->head.entryType = kEntryNestedPackage;
  EntryAs<NestedPackageEntry>(e)->package = retrieved;
  EntryRecordFree(&package->state, e);
  // The entry's block is freed, and the retrieved record's entries and count are left as they
  // were.
  EXPECT_EQ(packageAllocator->liveBlocks(), 0u);
  EXPECT_EQ(retrieved->entryCount, 1) << "left as it was";
  EXPECT_NE(retrieved->firstEntry, nullptr);
}

}  // namespace
}  // namespace zor
