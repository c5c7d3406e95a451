// The stand-in ARCHIVE modules: a package published through ZORPUBAR is
// read back by ZORRETAR with its entries, files and nested packages.
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/modules/archive_store.h"
#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"
#include "tests/support/temp_directory.h"
#include "tests/transports/transport_fixture.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;

std::string S(const char* p, int64_t n) { return p == nullptr ? std::string() : std::string(p, n); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Records of a package built by hand; the blocks belong to the builder.
class Builder {
 public:
  template <typename T>
  T* New(int64_t size = sizeof(T)) {
    blocks_.emplace_back(new uint8_t[size]());
    return reinterpret_cast<T*>(blocks_.back().get());
  }
  char* Text(const std::string& s) {
    auto* p = New<char>(static_cast<int64_t>(s.size()) + 1);
    std::memcpy(p, s.data(), s.size());
    return p;
  }
  PackageRecord* Package(uint32_t id, const std::string& description) {
    auto* p = New<PackageRecord>();
    p->packageId = id;
    p->description = Text(description);
    p->descriptionLength = static_cast<int32_t>(description.size());
    return p;
  }
  template <typename T>
  T* Entry(PackageRecord* p, uint32_t type, const std::string& description = {}) {
    auto* e = New<T>(EntryRecordSize(type));
    e->head.entryType = type;
    e->head.flags = kEntryFlagsMade;
    e->head.owner = p;
    if (!description.empty()) {
      e->head.description = Text(description);
      e->head.descriptionLength = static_cast<int32_t>(description.size());
    }
    auto* record = reinterpret_cast<EntryRecord*>(e);
    EntryRecord** tail = &p->firstEntry;
    while (*tail != nullptr) tail = &(*tail)->head.next;
    *tail = record;
    ++p->entryCount;
    return e;
  }
  void Path(char*& name, int32_t& length, uint32_t& kind, const std::string& path) {
    name = Text(path);
    length = static_cast<int32_t>(path.size());
    kind = kNameKindPath;
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
};

class ArchiveTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    temp_ = std::make_unique<TempDirectory>("zor-archive");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "source");
    InitTransportTable(&table_);
    ASSERT_EQ(LoadTransportModule(pool(), &row(), nullptr), 0u);
    ASSERT_EQ(LoadRetrieveModule(&row()), 0u);
  }
  void TearDown() override {
    UnloadTransports(&table_);
    temp_.reset();
    TransportTest::TearDown();
  }

  TransportEntry& row() { return table_.rows[kTransportArchive]; }
  RetrieveVector& ret() { return row().retrieve.vector; }
  void* rctx() { return row().retrieve.context; }

  std::string Source(const std::string& name, const std::string& content) {
    fs::path p = dir_ / "source" / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  // Publishes through the archive row into root and returns where the
  // package went.
  StatusCode Publish(PackageRecord* package, const std::string& root, std::string* stored,
                     PublishCall* callOut = nullptr) {
    row().optionList = nullptr;
    bool accepted = false;
    if (!root.empty()) {
      EXPECT_EQ(OfferOption(&row(), "ARCHIVE_PATH", 12, root.data(),
                            static_cast<int32_t>(root.size()), &accepted),
                0u);
      EXPECT_TRUE(accepted);
    }
    PublishCall local{};
    PublishCall& call = callOut != nullptr ? *callOut : local;
    call.pool = pool();
    call.package = package;
    call.options = row().optionList;
    call.targets = row().targetSlot;
    char* text = nullptr;
    int64_t length = 0;
    bool unnamed = package->generatedName == nullptr;
    StatusCode s = row().publish.vector.publishReturning(row().publish.context, &call, &text, &length);
    if (s == 0) {
      *stored = std::string(text, length);
      HostFree(pool(), text, length + 1);
    }
    // The module names a package without a name after its directory; the
    // name comes from the call's pool and is the package's from then on.
    if (unnamed && package->generatedName != nullptr) {
      EXPECT_EQ(s, 0u);
      EXPECT_EQ(S(package->generatedName, package->generatedNameLength),
                fs::path(*stored).filename().string());
      HostFree(pool(), package->generatedName, package->generatedNameLength);
      package->generatedName = nullptr;
      package->generatedNameLength = 0;
    }
    row().publish.vector.endPublish(row().publish.context, row().firstTarget, row().optionList);
    row().targetSlot = row().firstTarget = nullptr;
    return s;
  }

  StatusCode Retrieve(const std::string& stored, PackageRecord** out, bool deferNested = false) {
    void* connection = nullptr;
    StatusCode s = ret().open(rctx(), &connection, stored.data(), static_cast<int64_t>(stored.size()));
    if (s != 0) return s;
    void* properties = nullptr;
    if (deferNested) {
      s = ret().setProperty(rctx(), &properties, "LOAD_NESTED", 11, "NO", 2);
      if (s != 0) return s;
    }
    return ret().retrievePackage(rctx(), connection, properties, out);
  }

  std::unique_ptr<TempDirectory> temp_;
  fs::path dir_;
  TransportTable table_;
  Builder b_;
};

// A package with every kind of entry, files, and two levels of nesting.
struct Sample {
  PackageRecord* top;
  std::string notes, data, frame, body, logo, viewer, inner;
};

Sample MakeSample(Builder& b, const std::function<std::string(std::string, std::string)>& source) {
  Sample s;
  s.notes = source("notes.txt", "hello notes");
  s.data = source("data.csv", "a,b\n1,2\n");
  s.frame = source("frame.html", "<html>frame</html>");
  s.body = source("body.html", "<html>body</html>");
  s.logo = source("logo.png", std::string("\x89PNG\0\r\n", 7));
  s.viewer = source("viewer.html", "<html>viewer</html>");
  s.inner = source("inner.txt", "inner text");

  PackageRecord* p = b.Package(41, "Quarterly results");
  s.top = p;
  p->abstractText = b.Text("Q3 in short");
  p->abstractLength = 11;
  p->nameValue = b.Text("a=1 b=(2 3)");
  p->nameValueLength = 11;
  p->namespaces = b.Text("ns=(x)");
  p->namespacesLength = 6;
  p->expiration = 1.5e9 + 0.25;
  p->creation = 1.4e9;
  p->channel = b.Text("finance");
  p->channelLength = 7;

  auto* notes = b.Entry<FileEntry>(p, kEntryTextFile, "the notes");
  b.Path(notes->fileName, notes->fileNameLength, notes->nameKind, s.notes);
  notes->head.mimeType = b.Text("text/plain");
  notes->head.mimeTypeLength = 10;
  notes->head.dependencyName = b.Text("dep-notes");

  // A CSV file made by the conversion: a temporary reference and its path.
  auto* csv = b.Entry<FileEntry>(p, kEntryBinaryFile);
  csv->fileName = b.Text("#LN00001");
  csv->fileNameLength = 8;
  csv->nameKind = kNameKindTempFileRef;
  std::memcpy(csv->tempFileRef, "#LN00001", 8);
  csv->csvConvertedMark = 1;
  csv->csvSourceFlags = 3;
  csv->resolvedPath = b.Text(s.data);
  csv->resolvedPathLength = static_cast<int32_t>(s.data.size());

  auto* html = b.Entry<HtmlEntry>(p, kEntryHtml, "web pages");
  b.Path(html->frame.name, html->frame.nameLength, html->frame.nameKind, s.frame);
  html->frame.url = b.Text("frame.html");
  html->frame.urlLength = 10;
  html->contents.name = b.Text("CONTENTS");
  html->contents.nameLength = 8;
  html->contents.nameKind = kNameKindFileRef;
  auto* body = b.New<HtmlFileRef>();
  b.Path(body->name, body->nameLength, body->nameKind, s.body);
  body->charset = b.Text("utf-8");
  body->charsetLength = 5;
  body->charsetOffset = 42;
  html->bodyItems = b.New<HtmlFileRef*>(8);
  html->bodyItems[0] = body;
  html->bodyCount = 1;
  auto* logo = b.New<HtmlFileItem>();
  b.Path(logo->file.name, logo->file.nameLength, logo->file.nameKind, s.logo);
  logo->mimeType = b.Text("image/png");
  logo->mimeTypeLength = 9;
  html->companions = b.New<HtmlFileItem*>(8);
  html->companions[0] = logo;
  html->companionCount = 1;
  html->nestedName = b.Text("pages");
  html->nestedNameLength = 5;
  html->encoding = b.Text("latin1");
  html->encodingLength = 6;

  auto* ds = b.Entry<DataSetEntry>(p, kEntryDataSet);
  std::memcpy(ds->library, "WORK    ", 8);
  std::memcpy(ds->member, "SALES", 5);
  ds->memberLength = 5;
  ds->datasetOptions = b.Text("where=(x>1)");
  ds->datasetOptionsLength = 11;
  ds->transformation = 1;
  ds->csvFlags = 3;
  ds->csvSeparator = ';';
  ds->memberFlags = 1;

  auto* ref = b.Entry<ReferenceEntry>(p, kEntryReference);
  ref->referenceType = 9;
  ref->reference = b.Text("https://example.org/x");
  ref->referenceLength = 21;

  auto* cat = b.Entry<LibraryMemberEntry>(p, kEntryCatalog);
  std::memcpy(cat->library, "USERLIB ", 8);
  std::memcpy(cat->member, "PROFILE", 7);
  cat->memberLength = 7;
  cat->catalogWord = 96;

  auto* cube = b.Entry<LibraryMemberEntry>(p, kEntryMddb);
  std::memcpy(cube->library, "LIB     ", 8);
  std::memcpy(cube->member, "CUBE", 4);
  cube->memberLength = 4;

  auto* viewer = b.Entry<ViewerEntry>(p, kEntryViewer);
  b.Path(viewer->fileName, viewer->fileNameLength, viewer->nameKind, s.viewer);
  viewer->viewerType = 1;
  viewer->encoding = b.Text("utf-8");
  viewer->encodingLength = 5;

  PackageRecord* inner = b.Package(42, "inner package");
  auto* innerFile = b.Entry<FileEntry>(inner, kEntryTextFile);
  b.Path(innerFile->fileName, innerFile->fileNameLength, innerFile->nameKind, s.inner);
  PackageRecord* innermost = b.Package(43, "innermost");
  auto* innerRef = b.Entry<ReferenceEntry>(innermost, kEntryReference);
  innerRef->referenceType = 2;
  innerRef->reference = b.Text("WORK.DEEP");
  innerRef->referenceLength = 9;
  auto* n2 = b.Entry<NestedPackageEntry>(inner, kEntryNestedPackage);
  n2->package = innermost;
  auto* n1 = b.Entry<NestedPackageEntry>(p, kEntryNestedPackage);
  n1->package = inner;
  n1->nestedName = b.Text("inner");
  n1->nestedNameLength = 5;
  return s;
}

std::vector<EntryRecord*> Entries(const PackageRecord* p) {
  std::vector<EntryRecord*> out;
  for (EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next) out.push_back(e);
  return out;
}

TEST_F(ArchiveTest, StoresAndReadsBackAPackageWithNestedPackagesAndFiles) {
  Sample s = MakeSample(b_, [&](std::string n, std::string c) { return Source(n, c); });
  std::string root = (dir_ / "archive").string();
  std::string stored;
  ASSERT_EQ(Publish(s.top, root, &stored), 0u);
  EXPECT_EQ(fs::path(stored).parent_path(), fs::path(root));
  EXPECT_EQ(fs::path(stored).filename(), "package-41-1");
  EXPECT_TRUE(fs::exists(fs::path(stored) / "package.zor"));

  PackageRecord* p = nullptr;
  ASSERT_EQ(Retrieve(stored, &p), 0u);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->packageId, 41u);
  EXPECT_EQ(S(p->description, p->descriptionLength), "Quarterly results");
  EXPECT_EQ(S(p->abstractText, p->abstractLength), "Q3 in short");
  EXPECT_EQ(S(p->nameValue, p->nameValueLength), "a=1 b=(2 3)");
  EXPECT_EQ(S(p->namespaces, p->namespacesLength), "ns=(x)");
  EXPECT_EQ(S(p->channel, p->channelLength), "finance");
  EXPECT_EQ(S(p->generatedName, p->generatedNameLength), "package-41-1");
  EXPECT_EQ(p->expiration, 1.5e9 + 0.25);
  EXPECT_EQ(p->creation, 1.4e9);
  EXPECT_EQ(p->entryCount, 9);
  auto e = Entries(p);
  ASSERT_EQ(e.size(), 9u);
  for (auto* entry : e) {
    EXPECT_EQ(entry->head.flags, kEntryFlagsMade);
    EXPECT_EQ(entry->head.owner, p);
  }

  // Files point to their stored copies.
  auto* notes = EntryAs<FileEntry>(e[0]);
  EXPECT_EQ(notes->head.entryType, kEntryTextFile);
  EXPECT_EQ(S(notes->head.description, notes->head.descriptionLength), "the notes");
  EXPECT_EQ(S(notes->head.mimeType, notes->head.mimeTypeLength), "text/plain");
  EXPECT_STREQ(notes->head.dependencyName, "dep-notes");
  EXPECT_EQ(notes->nameKind, kNameKindPath);
  std::string notesCopy = S(notes->fileName, notes->fileNameLength);
  EXPECT_NE(notesCopy, s.notes);
  EXPECT_EQ(ReadFile(notesCopy), "hello notes");
  EXPECT_EQ(S(notes->resolvedPath, notes->resolvedPathLength), notesCopy);

  auto* csv = EntryAs<FileEntry>(e[1]);
  EXPECT_EQ(csv->head.entryType, kEntryBinaryFile);
  EXPECT_EQ(std::string(csv->tempFileRef, 8), "#LN00001");
  EXPECT_EQ(csv->csvConvertedMark, 1u);
  EXPECT_EQ(csv->csvSourceFlags, 3u);
  EXPECT_EQ(ReadFile(S(csv->resolvedPath, csv->resolvedPathLength)), "a,b\n1,2\n");

  auto* html = EntryAs<HtmlEntry>(e[2]);
  EXPECT_EQ(html->head.entryType, kEntryHtml);
  EXPECT_EQ(ReadFile(S(html->frame.name, html->frame.nameLength)), "<html>frame</html>");
  EXPECT_EQ(html->frame.nameKind, kNameKindPath);
  EXPECT_EQ(S(html->frame.url, html->frame.urlLength), "frame.html");
  // A file reference cannot be copied; it comes back as it went.
  EXPECT_EQ(S(html->contents.name, html->contents.nameLength), "CONTENTS");
  EXPECT_EQ(html->contents.nameKind, kNameKindFileRef);
  EXPECT_EQ(html->page.name, nullptr);
  EXPECT_EQ(html->page.nameKind, 0u);
  ASSERT_EQ(html->bodyCount, 1);
  EXPECT_EQ(ReadFile(S(html->bodyItems[0]->name, html->bodyItems[0]->nameLength)),
            "<html>body</html>");
  EXPECT_EQ(S(html->bodyItems[0]->charset, html->bodyItems[0]->charsetLength), "utf-8");
  EXPECT_EQ(html->bodyItems[0]->charsetOffset, 42);
  ASSERT_EQ(html->companionCount, 1);
  EXPECT_EQ(ReadFile(S(html->companions[0]->file.name, html->companions[0]->file.nameLength)),
            std::string("\x89PNG\0\r\n", 7));
  EXPECT_EQ(S(html->companions[0]->mimeType, html->companions[0]->mimeTypeLength), "image/png");
  EXPECT_STREQ(html->nestedName, "pages");
  EXPECT_EQ(html->nestedNameLength, 5);
  EXPECT_EQ(S(html->encoding, html->encodingLength), "latin1");

  auto* ds = EntryAs<DataSetEntry>(e[3]);
  EXPECT_EQ(std::string(ds->library, 8), "WORK    ");
  EXPECT_EQ(std::string(ds->member, ds->memberLength), "SALES");
  EXPECT_STREQ(ds->datasetOptions, "where=(x>1)");
  EXPECT_EQ(ds->transformation, 1u);
  EXPECT_EQ(ds->csvFlags, 3u);
  EXPECT_EQ(ds->csvSeparator, ';');
  EXPECT_EQ(ds->memberFlags, 1u);

  auto* ref = EntryAs<ReferenceEntry>(e[4]);
  EXPECT_EQ(ref->referenceType, 9u);
  EXPECT_EQ(S(ref->reference, ref->referenceLength), "https://example.org/x");

  auto* cat = EntryAs<LibraryMemberEntry>(e[5]);
  EXPECT_EQ(cat->head.entryType, kEntryCatalog);
  EXPECT_EQ(std::string(cat->library, 8), "USERLIB ");
  EXPECT_EQ(std::string(cat->member, cat->memberLength), "PROFILE");
  EXPECT_EQ(cat->catalogWord, 96u);
  auto* cube = EntryAs<LibraryMemberEntry>(e[6]);
  EXPECT_EQ(cube->head.entryType, kEntryMddb);
  EXPECT_EQ(std::string(cube->member, cube->memberLength), "CUBE");

  auto* viewer = EntryAs<ViewerEntry>(e[7]);
  EXPECT_EQ(viewer->viewerType, 1u);
  EXPECT_EQ(S(viewer->encoding, viewer->encodingLength), "utf-8");
  EXPECT_EQ(ReadFile(S(viewer->fileName, viewer->fileNameLength)), "<html>viewer</html>");

  // Nested packages, two levels deep.
  auto* n1 = EntryAs<NestedPackageEntry>(e[8]);
  EXPECT_STREQ(n1->nestedName, "inner");
  ASSERT_NE(n1->package, nullptr);
  EXPECT_EQ(n1->package->packageId, 42u);
  EXPECT_EQ(S(n1->package->description, n1->package->descriptionLength), "inner package");
  auto inner = Entries(n1->package);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(n1->package->entryCount, 2);
  EXPECT_EQ(inner[0]->head.owner, n1->package);
  auto* innerFile = EntryAs<FileEntry>(inner[0]);
  EXPECT_EQ(ReadFile(S(innerFile->fileName, innerFile->fileNameLength)), "inner text");
  auto* n2 = EntryAs<NestedPackageEntry>(inner[1]);
  ASSERT_NE(n2->package, nullptr);
  EXPECT_EQ(n2->package->packageId, 43u);
  auto innermost = Entries(n2->package);
  ASSERT_EQ(innermost.size(), 1u);
  auto* deep = EntryAs<ReferenceEntry>(innermost[0]);
  EXPECT_EQ(S(deep->reference, deep->referenceLength), "WORK.DEEP");

  // Everything read back goes back to the allocator: the host checks.
  EXPECT_EQ(ret().freePackage(rctx(), p), 0u);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
}

TEST_F(ArchiveTest, NestedPackagesCanBeLeftForLoadNestedPackage) {
  Sample s = MakeSample(b_, [&](std::string n, std::string c) { return Source(n, c); });
  std::string stored;
  ASSERT_EQ(Publish(s.top, (dir_ / "archive").string(), &stored), 0u);
  PackageRecord* p = nullptr;
  ASSERT_EQ(Retrieve(stored, &p, /*deferNested=*/true), 0u);
  auto* n1 = EntryAs<NestedPackageEntry>(Entries(p)[8]);
  EXPECT_EQ(n1->package, nullptr);
  // The entry is loaded into its own field, as the package copy does.
  ASSERT_EQ(ret().loadNestedPackage(rctx(), reinterpret_cast<EntryRecord*>(n1), &n1->package), 0u);
  ASSERT_NE(n1->package, nullptr);
  EXPECT_EQ(n1->package->packageId, 42u);
  auto* n2 = EntryAs<NestedPackageEntry>(Entries(n1->package)[1]);
  ASSERT_NE(n2->package, nullptr);
  EXPECT_EQ(n2->package->packageId, 43u);
  // One free of the top record releases what was loaded below it.
  EXPECT_EQ(ret().freePackage(rctx(), p), 0u);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
}

// Every record a read made is the caller's, nested ones included, until it
// is given back once. A nested record given back before its parent is no
// longer live: given back again it answers that the module did not make
// it, and the parent, whose entry still points at it, frees only what is
// left. Nothing is freed twice (the counting allocator and ASan check).
TEST_F(ArchiveTest, ANestedRecordGivenBackBeforeItsParentIsFreedOnce) {
  Sample s = MakeSample(b_, [&](std::string n, std::string c) { return Source(n, c); });
  std::string stored;
  ASSERT_EQ(Publish(s.top, (dir_ / "archive").string(), &stored), 0u);
  for (bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "loaded by LoadNestedPackage" : "read with its parent");
    PackageRecord* p = nullptr;
    ASSERT_EQ(Retrieve(stored, &p, /*deferNested=*/loaded), 0u);
    auto* n1 = EntryAs<NestedPackageEntry>(Entries(p)[8]);
    if (loaded) {
      ASSERT_EQ(ret().loadNestedPackage(rctx(), reinterpret_cast<EntryRecord*>(n1), &n1->package), 0u);
    }
    PackageRecord* inner = n1->package;
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(EntryAs<NestedPackageEntry>(Entries(inner)[1])->package, nullptr);
    const size_t before = host().hostAllocator().liveBlocks();
    EXPECT_EQ(ret().freePackage(rctx(), inner), 0u);
    const size_t afterInner = host().hostAllocator().liveBlocks();
    EXPECT_LT(afterInner, before) << "the nested record and the one below it are freed";
    EXPECT_EQ(ret().freePackage(rctx(), inner), standin::kStatusUnknownRecord);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), afterInner);
    EXPECT_EQ(ret().freePackage(rctx(), p), 0u);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
  }
}

TEST_F(ArchiveTest, AnArchiveCopyFillsThePackagePath) {
  PackageRecord* p = b_.Package(7, "copy");
  PublishCall call{};
  call.archiveCopy = 1;
  std::string stored;
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &stored, &call), 0u);
  ASSERT_NE(call.packagePath, nullptr);
  EXPECT_EQ(S(call.packagePath, call.packagePathLength), stored);
  HostFree(pool(), call.packagePath, call.packagePathLength);
  // Without the copy word the module leaves the call's outputs alone.
  PublishCall plain{};
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &stored, &plain), 0u);
  EXPECT_EQ(plain.packagePath, nullptr);
  EXPECT_EQ(fs::path(stored).filename(), "package-7-2");
}

// One package published again and again to one archive directory: each
// copy takes the next number, passing over the names something else holds
// there (a directory or a file), without trying the numbers given before,
// across the module's unloads; an emptied directory starts over from the
// first name.
TEST_F(ArchiveTest, RepeatedPublishesTakeTheNextFreeNames) {
  PackageRecord* p = b_.Package(9, "again");
  const fs::path root = dir_ / "repeated";
  fs::create_directories(root / "package-9-3");
  fs::create_directories(root / "package-9-4");
  std::ofstream(root / "package-9-6") << "not a package";
  fs::create_directories(root / "package-10-1");
  auto publish = [&] {
    std::string stored;
    EXPECT_EQ(Publish(p, root.string(), &stored), 0u);
    return fs::path(stored).filename().string();
  };
  auto probed = [] { return standin::ModuleRecorder::Get().Work("ZORPUBAR", "NamesProbed"); };
  const int64_t before = probed();
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    // A host program's publish unloads the module after each call: what
    // it knows of the directory outlives the unload.
    if (i == 6) {
      UnloadTransports(&table_);
      InitTransportTable(&table_);
      ASSERT_EQ(LoadTransportModule(pool(), &row(), nullptr), 0u);
    }
    names.push_back(publish());
  }
  const std::vector<std::string> expected = {"package-9-1",  "package-9-2",  "package-9-5",  "package-9-7",
                                             "package-9-8",  "package-9-9",  "package-9-10", "package-9-11",
                                             "package-9-12", "package-9-13", "package-9-14", "package-9-15"};
  EXPECT_EQ(names, expected);
  // Each publish looks at the last copy's name and its own, and once at
  // each name held by something else: trying every name from the first
  // would look at 1 + 2 + 5 + 7 + ... + 15 names.
  EXPECT_LE(probed() - before, 2 * 12 + 3);
  for (const std::string& name : names) EXPECT_TRUE(fs::is_regular_file(root / name / "package.zor")) << name;

  // A name taken after the last copy is passed over too.
  fs::create_directories(root / "package-9-16");
  EXPECT_EQ(publish(), "package-9-17");
  // The directory emptied: its names are free again.
  fs::remove_all(root);
  EXPECT_EQ(publish(), "package-9-1");
  EXPECT_EQ(publish(), "package-9-2");
}

// The numbers have no bound, and the names given before are not tried
// again: past a hundred thousand names held, the next copy looks at the
// last one and its own.
TEST_F(ArchiveTest, CopyNumbersHaveNoBound) {
  const std::string base = (dir_ / "numbers").string();
  uint64_t held = 100001;
  int64_t looked = 0;
  auto taken = [&](uint64_t n) {
    ++looked;
    return n <= held;
  };
  EXPECT_EQ(standin::archive::NextCopyNumber(base, 5, taken), 100002u);
  standin::archive::CopyNumberGiven(base, 5, 100002);
  held = 100002;
  looked = 0;
  EXPECT_EQ(standin::archive::NextCopyNumber(base, 5, taken), 100003u);
  EXPECT_EQ(looked, 2);
  // Another id under the same directory, and the same id under another,
  // start from their first name.
  held = 0;
  looked = 0;
  EXPECT_EQ(standin::archive::NextCopyNumber(base, 6, taken), 1u);
  EXPECT_EQ(standin::archive::NextCopyNumber(base + "/other", 5, taken), 1u);
  EXPECT_EQ(looked, 2);
}

TEST_F(ArchiveTest, TheFirstDestinationIsTheDirectoryWithoutAnArchivePath) {
  PackageRecord* p = b_.Package(8, "by target");
  std::string target = (dir_ / "by-target").string();
  const char* texts[] = {target.c_str()};
  int32_t lengths[] = {static_cast<int32_t>(target.size())};
  ASSERT_EQ(OfferDestinations(&row(), 1, texts, lengths), 0u);
  std::string stored;
  ASSERT_EQ(Publish(p, "", &stored), 0u);
  EXPECT_EQ(fs::path(stored).parent_path(), fs::path(target));
  // Neither an archive path nor a destination: nowhere to store.
  EXPECT_EQ(Publish(p, "", &stored), standin::kStatusArchiveNoPath);
}

TEST_F(ArchiveTest, AMissingFileFailsThePublishAndLeavesNothing) {
  PackageRecord* p = b_.Package(9, "broken");
  auto* f = b_.Entry<FileEntry>(p, kEntryTextFile);
  b_.Path(f->fileName, f->fileNameLength, f->nameKind, (dir_ / "source" / "absent.txt").string());
  std::string stored;
  EXPECT_EQ(Publish(p, (dir_ / "archive").string(), &stored), standin::kStatusArchiveIo);
  EXPECT_TRUE(fs::is_empty(dir_ / "archive"));
  EXPECT_EQ(p->generatedName, nullptr);
}

TEST_F(ArchiveTest, DeleteAndDestroyRemoveStoredPackagesOnly) {
  PackageRecord* p = b_.Package(10, "to delete");
  std::string first, second;
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &first), 0u);
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &second), 0u);

  EXPECT_EQ(ret().deletePackage(rctx(), first.data(), static_cast<int64_t>(first.size()), nullptr),
            0u);
  EXPECT_FALSE(fs::exists(first));
  PackageRecord* gone = nullptr;
  EXPECT_EQ(Retrieve(first, &gone), standin::kStatusArchiveNotStored);
  // A directory without a stored package is not touched.
  std::string source = (dir_ / "source").string();
  EXPECT_EQ(ret().deletePackage(rctx(), source.data(), static_cast<int64_t>(source.size()), nullptr),
            standin::kStatusArchiveNotStored);
  EXPECT_TRUE(fs::exists(source));

  PackageRecord* read = nullptr;
  ASSERT_EQ(Retrieve(second, &read), 0u);
  EXPECT_EQ(ret().destroyPackage(rctx(), read), 0u);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_EQ(ret().freePackage(rctx(), read), 0u);
}

// Relative archive paths can be taken under a directory a test (or a fuzz
// target) chose instead of the working directory: a store, an open, a read
// and a delete by a relative path all stay inside it.
TEST_F(ArchiveTest, RelativePathsAreTakenUnderTheChosenDirectory) {
  recorder().RelativeArchivePathsUnder(dir_.string());
  PackageRecord* p = b_.Package(11, "relative");
  std::string stored;
  ASSERT_EQ(Publish(p, "relative-archive", &stored), 0u);
  EXPECT_EQ(fs::path(stored).parent_path(), dir_ / "relative-archive");
  EXPECT_FALSE(fs::exists(fs::current_path() / "relative-archive"));

  const std::string relative = "relative-archive/" + fs::path(stored).filename().string();
  PackageRecord* read = nullptr;
  ASSERT_EQ(Retrieve(relative, &read), 0u);
  EXPECT_EQ(S(read->description, read->descriptionLength), "relative");
  EXPECT_EQ(ret().freePackage(rctx(), read), 0u);
  EXPECT_EQ(ret().deletePackage(rctx(), relative.data(), static_cast<int64_t>(relative.size()), nullptr), 0u);
  EXPECT_FALSE(fs::exists(stored));
}

// A retrieve module keeps its latest connections and property lists (its
// callers never give one back): after many opens the latest still reads,
// while the first is forgotten and answers as a connection it never made.
TEST_F(ArchiveTest, ARetrieveModuleKeepsItsLatestConnections) {
  PackageRecord* p = b_.Package(12, "opened often");
  std::string stored;
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &stored), 0u);
  std::vector<void*> connections(300, nullptr);
  for (void*& connection : connections)
    ASSERT_EQ(ret().open(rctx(), &connection, stored.data(), static_cast<int64_t>(stored.size())), 0u);
  PackageRecord* read = nullptr;
  ASSERT_EQ(ret().retrievePackage(rctx(), connections.back(), nullptr, &read), 0u);
  EXPECT_EQ(ret().freePackage(rctx(), read), 0u);
  read = nullptr;
  EXPECT_EQ(ret().retrievePackage(rctx(), connections.front(), nullptr, &read), standin::kStatusArchiveNotStored);
  EXPECT_EQ(read, nullptr);
}

TEST_F(ArchiveTest, ADamagedManifestIsRefusedWithoutLeaks) {
  Sample s = MakeSample(b_, [&](std::string n, std::string c) { return Source(n, c); });
  std::string stored;
  ASSERT_EQ(Publish(s.top, (dir_ / "archive").string(), &stored), 0u);
  fs::path manifest = fs::path(stored) / "package.zor";
  std::string whole = ReadFile(manifest.string());
  const std::vector<std::string> damaged = {
      "",
      "not a package\n",
      whole.substr(0, whole.find("Quarterly") + 4),  // cut inside a field
      whole.substr(0, whole.size() - 1),           // last newline missing
      whole + "unknownKey 1:x\n",                  // a field no entry has
      whole + "entry 1:4\nname 99:short\n",        // a length beyond the end
  };
  for (const auto& text : damaged) {
    SCOPED_TRACE(text.size());
    std::ofstream(manifest, std::ios::binary | std::ios::trunc) << text;
    PackageRecord* p = nullptr;
    EXPECT_EQ(Retrieve(stored, &p), standin::kStatusArchiveDamaged);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
  }
  // A damaged nested package fails the whole read; what was read of the
  // outer package is released.
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << whole;
  std::ofstream(fs::path(stored) / "nested-0009" / "package.zor", std::ios::binary | std::ios::trunc)
      << "ZORPACKAGE 1\npackage 0:\nentry 1:4\nname 5:ab\n";
  PackageRecord* p = nullptr;
  EXPECT_EQ(Retrieve(stored, &p), standin::kStatusArchiveDamaged);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
}

// An HTML entry's body items and companions are read back in order into
// one array each: the reader asks for each array once, at its size, rather
// than for a larger copy at every item (2,000 items made 2,000 arrays of up
// to 16 KB each and copied about 16 MB). A read that fails with items read
// but not yet in their array (a damaged field after them, no memory for the
// array) leaves nothing.
TEST_F(ArchiveTest, AnEntryOfManyItemsIsReadIntoOneArrayEach) {
  constexpr int32_t kItems = 2000;
  PackageRecord* p = b_.Package(7, "many pages");
  auto* html = b_.Entry<HtmlEntry>(p, kEntryHtml, "pages");
  html->bodyItems = b_.New<HtmlFileRef*>(int64_t{kItems} * 8);
  html->companions = b_.New<HtmlFileItem*>(int64_t{kItems} * 8);
  // Named by references, so that no file is copied.
  auto name = [&](char*& text, int32_t& length, uint32_t& kind, const std::string& value) {
    text = b_.Text(value);
    length = static_cast<int32_t>(value.size());
    kind = kNameKindFileRef;
  };
  for (int32_t i = 0; i < kItems; ++i) {
    html->bodyItems[i] = b_.New<HtmlFileRef>();
    name(html->bodyItems[i]->name, html->bodyItems[i]->nameLength, html->bodyItems[i]->nameKind,
         "B" + std::to_string(i));
    html->companions[i] = b_.New<HtmlFileItem>();
    name(html->companions[i]->file.name, html->companions[i]->file.nameLength, html->companions[i]->file.nameKind,
         "C" + std::to_string(i));
  }
  html->bodyCount = html->companionCount = kItems;
  std::string stored;
  ASSERT_EQ(Publish(p, (dir_ / "archive").string(), &stored), 0u);

  int64_t arrays = 0;
  host().hostAllocator().SetFailure([&](int64_t size, uint32_t) {
    arrays += size >= int64_t{kItems} * 4 ? 1 : 0;
    return false;
  });
  PackageRecord* read = nullptr;
  ASSERT_EQ(Retrieve(stored, &read), 0u);
  host().hostAllocator().SetFailure(nullptr);
  EXPECT_EQ(arrays, 2);
  ASSERT_NE(read->firstEntry, nullptr);
  const auto* back = EntryAs<HtmlEntry>(read->firstEntry);
  ASSERT_EQ(back->bodyCount, kItems);
  ASSERT_EQ(back->companionCount, kItems);
  for (int32_t i : {0, 1, kItems / 2, kItems - 1}) {
    EXPECT_EQ(S(back->bodyItems[i]->name, back->bodyItems[i]->nameLength), "B" + std::to_string(i));
    EXPECT_EQ(S(back->companions[i]->file.name, back->companions[i]->file.nameLength), "C" + std::to_string(i));
  }
  EXPECT_EQ(ret().freePackage(rctx(), read), 0u);

  // A damaged field after the items, and no memory for the companions'
  // array: nothing is handed out, nothing stays.
  const fs::path manifest = fs::path(stored) / "package.zor";
  const std::string whole = ReadFile(manifest.string());
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << whole << "bogus 1:x\n";
  read = nullptr;
  EXPECT_EQ(Retrieve(stored, &read), standin::kStatusArchiveDamaged);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
  std::ofstream(manifest, std::ios::binary | std::ios::trunc) << whole;
  bool bodiesPlaced = false;
  host().hostAllocator().SetFailure([&](int64_t size, uint32_t) {
    if (size != int64_t{kItems} * 8) return false;
    const bool fails = bodiesPlaced;
    bodiesPlaced = true;
    return fails;
  });
  EXPECT_EQ(Retrieve(stored, &read), kStatusNoMemory);
  host().hostAllocator().SetFailure(nullptr);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
}

TEST_F(ArchiveTest, OpenRefusesADirectoryWithoutAPackage) {
  void* connection = nullptr;
  std::string nowhere = (dir_ / "nowhere").string();
  EXPECT_EQ(ret().open(rctx(), &connection, nowhere.data(), static_cast<int64_t>(nowhere.size())),
            standin::kStatusArchiveNotStored);
  EXPECT_EQ(connection, nullptr);
}

}  // namespace
}  // namespace zor::testing
