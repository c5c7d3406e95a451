// Release of engine-side entry records: every type frees all it owns
// (the counting allocator fails the test otherwise), with the differences
// from the package model's release that the call routines rely on.
#include <gtest/gtest.h>

#include <filesystem>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "package/name_value.h"
#include "platform/host/files.h"
#include "publish/entry_release.h"
#include "tests/publish_prepare/entry_builder.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

class EntryReleaseTest : public testing::HostTest {
 protected:
  HostAllocator* pool() { return host().hostAllocator().get(); }
  // Fills the common head of an entry with every text it can own.
  void FillHead(testing::EntryBuilder& b, EntryRecord* e) {
    EntryHead& h = e->head;
    b.SetText(&h.description, &h.descriptionLength, "description");
    b.SetText(&h.nameValue, &h.nameValueLength, "A=1 B=2");
    b.SetText(&h.mimeType, &h.mimeTypeLength, "text/plain");
    b.SetText(&h.producerText, &h.producerTextLength, "producer");
    int32_t n = 0;
    h.dependencyName = b.Text("dependency", &n, true);
    ASSERT_EQ(NameValueParse(&h.nameValueList, hostObject()->sessionEncoding->encodingId, h.nameValue,
                             &h.nameValueLength, 0, pool()),
              kStatusOk);
  }
};

TEST_F(EntryReleaseTest, EveryTypeFreesEverythingItOwns) {
  testing::EntryBuilder b(pool());
  PackageRecord nested{};  // another open package: must not be freed
  for (uint32_t type = kEntryNestedPackage; type <= kEntryViewer; ++type) {
    SCOPED_TRACE(type);
    EntryRecord* e = nullptr;
    switch (type) {
      case kEntryNestedPackage: {
        auto* n = b.Make<NestedPackageEntry>(type);
        n->package = &nested;
        b.SetText(&n->nestedName, &n->nestedNameLength, "inner", true);
        e = reinterpret_cast<EntryRecord*>(n);
        break;
      }
      case kEntryHtml: {
        auto* h = b.Make<HtmlEntry>(type);
        b.SetText(&h->bodyPattern, &h->bodyPatternLength, "/d/page*.htm");
        b.SetText(&h->bodyUrlPattern, &h->bodyUrlPatternLength, "p*.htm");
        b.SetText(&h->encoding, &h->encodingLength, "ASCII");
        b.SetText(&h->nestedName, &h->nestedNameLength, "n", true);
        b.SetText(&h->gpath, &h->gpathLength, "/d/pics");
        b.SetText(&h->gpathUrl, &h->gpathUrlLength, "pics");
        HtmlFileRef* body = b.FileRef("/d/page.htm");
        b.SetText(&body->url, &body->urlLength, "page.htm");
        b.SetText(&body->charset, &body->charsetLength, "utf-8");
        h->bodyItems = b.Array<HtmlFileRef>({body, nullptr, b.FileRef("/d/page1.htm")});
        h->bodyCount = 3;
        HtmlFileItem* companion = b.FileItem("/d/pics/a.gif");
        b.SetText(&companion->mimeType, &companion->mimeTypeLength, "image/gif");
        h->companions = b.Array<HtmlFileItem>({nullptr, companion});
        h->companionCount = 2;
        for (HtmlFileRef* single : {&h->frame, &h->contents, &h->page}) {
          b.SetText(&single->name, &single->nameLength, "/d/x.htm");
          b.SetText(&single->url, &single->urlLength, "x.htm");
          b.SetText(&single->charset, &single->charsetLength, "latin1");
        }
        e = reinterpret_cast<EntryRecord*>(h);
        break;
      }
      case kEntryDataSet: {
        auto* d = b.Make<DataSetEntry>(type);
        b.SetText(&d->datasetOptions, &d->datasetOptionsLength, "OBS=5", true);
        e = reinterpret_cast<EntryRecord*>(d);
        break;
      }
      case kEntryTextFile:
      case kEntryBinaryFile: {
        auto* f = b.Make<FileEntry>(type);
        b.SetText(&f->fileName, &f->fileNameLength, "/d/f.txt");
        b.SetText(&f->hostLanguageText1, &f->hostLanguageText1Length, "one", true);
        b.SetText(&f->resolvedPath, &f->resolvedPathLength, "/d/f.txt");
        b.SetText(&f->hostLanguageText2, &f->hostLanguageText2Length, "two", true);
        e = reinterpret_cast<EntryRecord*>(f);
        break;
      }
      case kEntryReference: {
        auto* r = b.Make<ReferenceEntry>(type);
        b.SetText(&r->reference, &r->referenceLength, "http://x/");
        e = reinterpret_cast<EntryRecord*>(r);
        break;
      }
      case kEntryViewer: {
        auto* v = b.Make<ViewerEntry>(type);
        b.SetText(&v->fileName, &v->fileNameLength, "/d/v.htm");
        b.SetText(&v->charset, &v->charsetLength, "utf-8");
        b.SetText(&v->encoding, &v->encodingLength, "ASCII");
        e = reinterpret_cast<EntryRecord*>(v);
        break;
      }
      default:
        e = reinterpret_cast<EntryRecord*>(b.Make<LibraryMemberEntry>(type));
        break;
    }
    FillHead(b, e);
    EntryRecordRelease(pool(), nullptr, e);
    EXPECT_EQ(host().hostAllocator().liveBlocks(), 0u);
  }
}

TEST_F(EntryReleaseTest, UnknownTypeFreesItsHeadButKeepsTheRecord) {
  testing::EntryBuilder b(pool());
  auto* e = b.Make<LibraryMemberEntry>(kEntryCatalog);
  e->head.entryType = 99;
  FillHead(b, reinterpret_cast<EntryRecord*>(e));
  EntryRecordRelease(pool(), nullptr, reinterpret_cast<EntryRecord*>(e));
  EXPECT_EQ(host().hostAllocator().liveBlocks(), 1u);
  HostFree(pool(), e, EntryRecordSize(kEntryCatalog));
}

TEST_F(EntryReleaseTest, ConvertedCsvEntryDeassignsItsReferenceAndItsTemporaryFileGoes) {
  testing::EntryBuilder b(pool());
  auto* f = b.Make<FileEntry>(kEntryBinaryFile);
  ASSERT_EQ(kqFileNameAssign(f->tempFileRef, nullptr, kEngineTemp, nullptr, 0, 0), kStatusOk);
  f->nameKind = kNameKindTempFileRef;
  std::string ref(f->tempFileRef, 8);
  auto path = standin::FileRefPath(host(), ref);
  ASSERT_TRUE(path.has_value());
  b.SetText(&f->fileName, &f->fileNameLength, "CLASS.csv");
  int scope = 0;
  EntryRecordRelease(pool(), &scope, reinterpret_cast<EntryRecord*>(f));
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_FALSE(std::filesystem::exists(*path));
  EXPECT_EQ(standin::FileServiceLog(host()).back(), "kqFileNameDeassign " + ref);
}

}  // namespace
}  // namespace zor
