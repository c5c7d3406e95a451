// Packages published through the engine and read back: the archive round
// trip with files, a nested package and a converted CSV data set; the CSV
// shipped by e-mail; and the release of everything a copy module leaves in
// the call record. After every publish the package is as it was.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "platform/modules/module_recorder.h"
#include "tests/csv/csv_fixture.h"
#include "tests/publish_engine/engine_fixture.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string S(const char* p, int64_t n) { return p == nullptr ? std::string() : std::string(p, static_cast<size_t>(n)); }

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<EntryRecord*> Entries(const PackageRecord* p) {
  std::vector<EntryRecord*> out;
  for (EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next) out.push_back(e);
  return out;
}

class RoundTripTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // The tests read what the transports were handed.
    recorder().KeepPublishedBytes(true);
    temp_ = std::make_unique<TempDirectory>("zor-round-trip");
    dir_ = temp_->path().string();
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    EngineTest::TearDown();
    temp_.reset();
  }
  std::string Source(const std::string& name, const std::string& content) {
    fs::path path = fs::path(dir_) / "source" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  // A file, the CLASS data set and a nested package holding a file.
  PackageRecord* Sample() {
    PackageRecord* top = NewPackage(41, "results");
    AddFile(top, Source("notes.txt", "hello notes"), kEntryTextFile);
    AddClassDataSet(top);
    PackageRecord* nested = NewPackage(42, "detail");
    AddFile(nested, Source("inner.bin", std::string("in\0ner", 6)));
    AddNested(top, nested);
    return top;
  }
  std::unique_ptr<TempDirectory> temp_;
  std::string dir_;
};

TEST_F(RoundTripTest, ArchiveStoresAConvertedPackageThatReadsBackAndTheSourceIsUnchanged) {
  PackageRecord* p = Sample();
  std::vector<EntryRecord*> before = Entries(p);
  Publish archive{"TO_ARCHIVE", {{"ARCHIVE_PATH", (fs::path(dir_) / "archive").string()}}};
  archive.requesterMode = 1;
  archive.wantInformation = true;
  ASSERT_EQ(Run(p, archive), 0u);
  ASSERT_FALSE(information().empty());
  EXPECT_EQ(request().entryUsed, &table().rows[kTransportArchive]);

  // The module saw the CSV entry in the data set's place, its bytes found
  // through the host.
  auto shipped = CallsOf("ZORPUBAR", "PublishReturning")[0].entries;
  ASSERT_EQ(shipped.size(), 4u);
  EXPECT_EQ(shipped[1].type, static_cast<uint32_t>(kEntryBinaryFile));
  EXPECT_EQ(shipped[1].name, "CLASS.csv");
  EXPECT_TRUE(shipped[1].readable);
  EXPECT_EQ(PythonCsvMismatch(shipped[1].bytes, ClassRows()), "");

  // The package is as it was, but for the conversion flag.
  EXPECT_EQ(Entries(p), before);
  EXPECT_EQ(before[1]->head.entryType, static_cast<uint32_t>(kEntryDataSet));
  EXPECT_EQ(EntryAs<DataSetEntry>(before[1])->csvFlags & kCsvConversionStarted, kCsvConversionStarted);
  EXPECT_THAT(standin::AssignedFileRefs(host()), IsEmpty());

  // Read back through the retrieve module.
  TransportEntry& row = table().rows[kTransportArchive];
  ASSERT_EQ(LoadRetrieveModule(&row), 0u);
  RetrieveVector& r = row.retrieve.vector;
  void* connection = nullptr;
  ASSERT_EQ(r.open(row.retrieve.context, &connection, information().data(),
                   static_cast<int64_t>(information().size())),
            0u);
  PackageRecord* back = nullptr;
  ASSERT_EQ(r.retrievePackage(row.retrieve.context, connection, nullptr, &back), 0u);
  auto e = Entries(back);
  ASSERT_EQ(e.size(), 3u);
  auto* notes = EntryAs<FileEntry>(e[0]);
  EXPECT_EQ(ReadFile(S(notes->fileName, notes->fileNameLength)), "hello notes");
  auto* csv = EntryAs<FileEntry>(e[1]);
  EXPECT_EQ(S(csv->head.mimeType, csv->head.mimeTypeLength), kCsvMimeType);
  std::string csvPath = S(csv->fileName, csv->fileNameLength);
  EXPECT_EQ(fs::path(csvPath).filename().string().substr(5), "CLASS.csv");
  EXPECT_EQ(PythonCsvMismatch(ReadFile(csvPath), ClassRows()), "");
  auto* nested = EntryAs<NestedPackageEntry>(e[2]);
  ASSERT_NE(nested->package, nullptr);
  EXPECT_EQ(nested->package->packageId, 42u);
  auto inner = Entries(nested->package);
  ASSERT_EQ(inner.size(), 1u);
  auto* innerFile = EntryAs<FileEntry>(inner[0]);
  EXPECT_EQ(ReadFile(S(innerFile->fileName, innerFile->fileNameLength)), std::string("in\0ner", 6));
  r.freePackage(row.retrieve.context, back);
}

TEST_F(RoundTripTest, EmailShipsTheCsvAndLeavesNoTemporaryFile) {
  PackageRecord* p = Sample();
  std::vector<EntryRecord*> before = Entries(p);
  ASSERT_EQ(Run(p, {"TO_EMAIL", {}, {"someone@example.org"}}), 0u);
  auto shipped = CallsOf("ZORPUBEM", "Publish")[0].entries;
  ASSERT_EQ(shipped.size(), 4u);
  EXPECT_EQ(shipped[1].name, "CLASS.csv");
  EXPECT_EQ(PythonCsvMismatch(shipped[1].bytes, ClassRows()), "");
  EXPECT_EQ(shipped[3].depth, 1);  // the nested package's file
  EXPECT_EQ(Entries(p), before);
  EXPECT_THAT(standin::AssignedFileRefs(host()), IsEmpty());

  // Published elsewhere afterwards, the package ships its data set again.
  ASSERT_EQ(Run(p, {"TO_QUEUE"}), 0u);
  auto again = CallsOf("ZORPUBQ", "Publish")[0].entries;
  ASSERT_EQ(again.size(), 4u);
  EXPECT_EQ(again[1].type, static_cast<uint32_t>(kEntryDataSet));
  EXPECT_EQ(again[1].name, "WORK.CLASS");
}

TEST_F(RoundTripTest, AFailedPublishAlsoPutsTheDataSetBack) {
  PackageRecord* p = Sample();
  std::vector<EntryRecord*> before = Entries(p);
  recorder().Fail("ZORPUBEM", "Publish", 0x80AB0002u);
  EXPECT_EQ(Run(p, {"TO_EMAIL"}), 0x80AB0002u);
  EXPECT_EQ(Entries(p), before);
  EXPECT_THAT(standin::AssignedFileRefs(host()), IsEmpty());
}

TEST_F(RoundTripTest, AFailedConversionEndsThePublishAndLeavesTheEarlierOnesUndone) {
  PackageRecord* p = Sample();
  // A second data set that nobody registered: its conversion fails after
  // the first one succeeded.
  PackageRecord* nested = EntryAs<NestedPackageEntry>(Entries(p)[2])->package;
  auto* missing = AddClassDataSet(nested);
  std::memcpy(missing->member, "NONE ", 5);
  std::vector<EntryRecord*> before = Entries(p);
  std::vector<EntryRecord*> nestedBefore = Entries(nested);
  EXPECT_EQ(Run(p, {"TO_EMAIL"}), standin::kStatusDataSetNotFound);
  EXPECT_THAT(CallsOf("ZORPUBEM", "Publish"), IsEmpty());
  EXPECT_EQ(CallsOf("ZORPUBEM", "EndPublish").size(), 1u);
  EXPECT_EQ(Entries(p), before);
  EXPECT_EQ(Entries(nested), nestedBefore);
  EXPECT_THAT(standin::AssignedFileRefs(host()), IsEmpty());
}

// A copy module that fills every copy output: all of it is released, the
// references through the host in the task's session, the second one after
// HostFamily39Slot221; texts and arrays with their exact sizes (the counting
// allocator checks every free).
TEST_F(RoundTripTest, EveryCopyOutputIsReleased) {
  struct Case {
    const char* module;
    std::pair<std::string, std::string> property;
  };
  for (Case c : {Case{"ZORPUBAR", {"ARCHIVE_PATH", (fs::path(dir_) / "copies").string()}},
                 Case{"ZORPUBWD", {"PARENT_URL", "https://dav.example/c"}}}) {
    SCOPED_TRACE(c.module);
    recorder().Reset();
    recorder().FillCopyOutputs(c.module);
    InitTransportTable(&table());
    size_t live = counting().liveBlocks();
    size_t logged = standin::FileServiceLog(host()).size();
    ASSERT_EQ(Run(NewPackage(1), {"TO_QUEUE", {c.property}}), 0u);
    // The queue saw the copy's outputs.
    auto queue = CallsOf("ZORPUBQ", "Publish");
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_THAT(standin::AssignedFileRefs(host()), IsEmpty());
    auto log = standin::FileServiceLog(host());
    std::vector<std::string> release(log.begin() + static_cast<long>(logged), log.end());
    std::vector<std::string> releaseSteps;
    for (auto& line : release)
      if (line.rfind("kqFileNameAssign", 0) != 0) releaseSteps.push_back(line.substr(0, line.find(' ')));
    EXPECT_THAT(releaseSteps, ElementsAre("kqFileNameDeassign", "HostFamily39Slot221", "kqFileNameDeassign",
                                          "kqFileNameDeassign"));
    // Only the package (and its generated name) remain of what was made.
    EXPECT_EQ(counting().liveBlocks(), live + 2);
    UnloadTransports(&table());
  }
}

}  // namespace
}  // namespace zor::testing
