// Conversion of CSV data-set entries into temporary-file entries: the new
// entry, the temporary file and its write pieces, the walk over nested
// packages, failures that leave the package as it was, and the restore.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/host_files.h"
#include "platform/host/data_sets.h"
#include "platform/host/files.h"
#include "publish/entry_release.h"
#include "tests/csv/csv_fixture.h"

namespace zor::testing {
namespace {

// A null pointer gives an empty string, so an unset optional head field compares equal to "".
std::string Str(const char* text, int32_t length) { return text != nullptr ? std::string(text, length) : ""; }

// Follows head.next from firstEntry, so comparing two results checks both which records are linked
// and their order.
std::vector<EntryRecord*> Entries(PackageRecord* package) {
  std::vector<EntryRecord*> out;
  for (EntryRecord* e = package->firstEntry; e != nullptr; e = e->head.next) out.push_back(e);
  return out;
}

// Here the entry with transformation 0 is not converted and keeps both its record and its second
// place in the list.
TEST_F(CsvTest, DataSetEntryBecomesATemporaryFileEntry) {
  RegisterClass();
  DataSetEntry* ds = NewDataSetEntry("CLASS", kCsvExtended, nullptr, "Class list", "team=blue");
  auto* other = reinterpret_cast<EntryRecord*>(NewDataSetEntry("OTHER"));
  EntryAs<DataSetEntry>(other)->transformation = 0;
  PackageRecord* package = NewPackage({reinterpret_cast<EntryRecord*>(ds), other});

  ASSERT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), kStatusOk);
  std::vector<EntryRecord*> entries = Entries(package);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], other);
  const FileEntry* csv = EntryAs<FileEntry>(entries[0]);
  EXPECT_EQ(csv->head.entryType, kEntryBinaryFile);
  EXPECT_EQ(csv->head.flags, 15u);
  EXPECT_EQ(Str(csv->head.mimeType, csv->head.mimeTypeLength), "application/x-comma-separated-values");
  EXPECT_EQ(Str(csv->head.description, csv->head.descriptionLength), "Class list");
  EXPECT_EQ(Str(csv->head.nameValue, csv->head.nameValueLength), "team=blue");
  EXPECT_EQ(Str(csv->fileName, csv->fileNameLength), "CLASS.csv");
  EXPECT_EQ(csv->nameKind, kNameKindTempFileRef);
  EXPECT_EQ(csv->csvClearedByte, 0);
  EXPECT_EQ(csv->csvConvertedMark, 1u);
  EXPECT_EQ(csv->csvSourceFlags, kCsvExtended | kCsvConversionStarted);
  EXPECT_EQ(csv->head.owner, nullptr);
  // With these flags the file holds a row of names, a row of labels, then the observation, with
  // the 8-byte NAME value keeping its blank padding and each line ending in CR LF.
  EXPECT_EQ(TempFileBytes(entries[0]), "NAME,AGE\r\nName,Age\r\nAl      ,42\r\n");
  // An outside reader, run by PythonCsvMismatch, must parse the same bytes into exactly these
  // three rows; an empty result means they matched.
  EXPECT_EQ(PythonCsvMismatch(TempFileBytes(entries[0]), {{"NAME", "AGE"}, {"Name", "Age"}, {"Al      ", "42"}}),
            "");
  ASSERT_EQ(standin::AssignedFileRefs(host()).size(), 1u);

  // Releasing the entry releases its reference and removes its file.
  auto path = standin::FileRefPath(host(), standin::FileRefName(csv->tempFileRef));
  ASSERT_TRUE(path.has_value());
  ReleasePackage(package);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST_F(CsvTest, TemporaryFileIsWrittenInPiecesOf256) {
  Register("LONG", {CharVariable("A", "", 300), CharVariable("B", "", 10)}, {{Text(std::string(300, 'a')), Text("b")}});
  PackageRecord* package = NewPackage({reinterpret_cast<EntryRecord*>(NewDataSetEntry("LONG", kCsvNoLabels))});
  ASSERT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), kStatusOk);
  // "A,B\r\n" in one piece; the 313-byte observation line as 256 + 57.
  EXPECT_EQ(standin::FileWritePieces(host()), (std::vector<int64_t>{5, 256, 57}));
  EXPECT_EQ(TempFileBytes(package->firstEntry), "A,B\r\n" + std::string(300, 'a') + ",b         \r\n");
  ReleasePackage(package);
}

// The host offers the temporary file only through its stream table, and the bytes written that way
// must match the ordinary path.
TEST_F(CsvTest, FileWithOnlyItsStreamTableIsWrittenThroughIt) {
  RegisterClass();
  standin::SetFileStreamTableOnly(host(), true);
  PackageRecord* package = NewPackage({reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS"))});
  ASSERT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), kStatusOk);
  EXPECT_EQ(TempFileBytes(package->firstEntry), "NAME,AGE\r\nName,Age\r\nAl      ,42\r\n");
  ReleasePackage(package);
}

TEST_F(CsvTest, NestedPackagesAreConvertedInListOrder) {
  RegisterClass();
  Register("PETS", {CharVariable("PET", "", 3)}, {{Text("cat")}});
  PackageRecord* inner = NewPackage({reinterpret_cast<EntryRecord*>(NewDataSetEntry("PETS", kCsvNoLabels))});
  // The nested entry only points at inner; conversion replaces the entry inside inner, not the
  // nested entry itself.
  EntryRecord* nested = NewNestedEntry(inner);
  // kCsvNoVariables with kCsvNoLabels leaves only observation rows, while kCsvNoLabels alone keeps
  // the names row, as the three files checked below show.
  auto* first = reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS", kCsvNoVariables | kCsvNoLabels));
  auto* last = reinterpret_cast<EntryRecord*>(NewDataSetEntry("PETS", kCsvNoVariables | kCsvNoLabels));
  PackageRecord* package = NewPackage({first, nested, last});

  ASSERT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), kStatusOk);
  std::vector<EntryRecord*> entries = Entries(package);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1], nested);
  EXPECT_EQ(TempFileBytes(entries[0]), "Al      ,42\r\n");
  EXPECT_EQ(TempFileBytes(entries[2]), "cat\r\n");
  ASSERT_NE(inner->firstEntry, nullptr);
  EXPECT_EQ(inner->firstEntry->head.entryType, kEntryBinaryFile);
  EXPECT_EQ(TempFileBytes(inner->firstEntry), "PET\r\ncat\r\n");
  // Data sets opened in order: outer first entry, the nested one, the last.
  std::vector<std::string> opened;
  for (const auto& call : standin::DataSetCalls(host()))
    if (call.op == "kqDataSetOpen") opened.push_back(call.text);
  // WORK.PETS is opened twice: first for the entry inside the nested package, which is reached
  // before the last outer entry, then for that last entry.
  EXPECT_EQ(opened, (std::vector<std::string>{"WORK.CLASS", "WORK.PETS", "WORK.PETS"}));
  ReleasePackage(package);
}

TEST_F(CsvTest, FailureInANestedPackageEndsTheWalk) {
  RegisterClass();
  auto* missing = reinterpret_cast<EntryRecord*>(NewDataSetEntry("MISSING"));
  PackageRecord* inner = NewPackage({missing});
  auto* first = reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS"));
  auto* last = reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS"));
  PackageRecord* package = NewPackage({first, NewNestedEntry(inner), last});

  // MISSING was never registered, so opening it fails and that status comes back from the outer
  // call.
  EXPECT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), standin::kStatusDataSetNotFound);
  std::vector<EntryRecord*> entries = Entries(package);
  EXPECT_EQ(entries[0]->head.entryType, kEntryBinaryFile);  // converted before the failure
  // The failing entry is marked as started but stays in the inner list; the later outer entry is
  // never touched, and only the first entry's reference remains until release.
  EXPECT_EQ(inner->firstEntry, missing);
  EXPECT_EQ(EntryAs<DataSetEntry>(missing)->csvFlags, kCsvConversionStarted);
  EXPECT_EQ(entries[2], last);
  EXPECT_EQ(EntryAs<DataSetEntry>(last)->csvFlags, 0u);  // not reached
  EXPECT_EQ(standin::AssignedFileRefs(host()).size(), 1u);
  ReleasePackage(package);
}

// A failing host service leaves the data-set entry in place, unchanged but
// for flag 0x10, and no temporary reference behind.
TEST_F(CsvTest, EachHostFailureLeavesTheEntryInPlace) {
  RegisterClass();
  struct Failure {
    const char* op;
    bool fileService;
    StatusCode status;
  };
  // Each row names the host call to fail, whether it belongs to the file service or the data-set
  // service, and a distinct status to expect back.
  const Failure failures[] = {
      {"kqFileNameAssign", true, 0x80FF9101u}, {"kqFileOpen", true, 0x80FF9102u},
      {"write", true, 0x80FF9103u},            {"kqDataSetOpen", false, 0x80FF9104u},
      {"kqVariableInfoGet", false, 0x80FF9105u}, {"read", false, 0x80FF9106u},
      // A close that could not write the last lines leaves a cut file.
      {"kqFileClose", true, 0x80FF9107u},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.op);
    DataSetEntry* ds = NewDataSetEntry("CLASS", kCsvNoLabels, "OBS=1", "d", "n=v");
    // A byte copy taken before conversion; its pointer fields keep the same values, so the memcmp
    // below also checks that the entry's strings were not replaced.
    DataSetEntry before = *ds;
    PackageRecord* package = NewPackage({reinterpret_cast<EntryRecord*>(ds)});
    if (f.fileService)
      standin::SetFileServiceFailure(host(), f.op, f.status);
    else
      standin::FailDataSetOp(host(), f.op, f.status);
    EXPECT_EQ(ConvertCsvEntries(pool(), scope(), package, nullptr), f.status);
    // The failure is cleared before the checks, so ReleasePackage and the next iteration run
    // against a working host.
    if (f.fileService)
      standin::SetFileServiceFailure(host(), f.op, 0);
    else
      standin::FailDataSetOp(host(), f.op, 0);
    EXPECT_EQ(package->firstEntry, reinterpret_cast<EntryRecord*>(ds));
    // The started flag is the only change allowed, so it is added to the copy before the whole
    // record is compared.
    before.csvFlags |= kCsvConversionStarted;
    EXPECT_EQ(std::memcmp(&before, ds, sizeof before), 0);
    EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
    EXPECT_EQ(standin::OpenFiles(host()), 0);
    EXPECT_EQ(standin::OpenDataSets(host()), 0);
    ReleasePackage(package);
  }
}

// Every allocation of the conversion can fail: each failure is 0x80000803,
// the package as it was but for flag 0x10, nothing leaked, no reference.
TEST_F(CsvTest, EachAllocationFailureLeavesThePackageAsItWas) {
  RegisterClass();
  for (bool keep : {false, true}) {
    // failing counts up from 1, and the callback fails the failing-th allocation made after it is
    // installed. The loop stops at the first run with no failure: if the conversion allocates 10
    // times, runs 1 to 10 fail and run 11 succeeds.
    for (int failing = 1;; failing++) {
      SCOPED_TRACE(::testing::Message() << (keep ? "substitutions " : "") << failing);
      DataSetEntry* ds = NewDataSetEntry("CLASS", 0, nullptr, "desc", "a=b");
      PackageRecord* package = NewPackage({reinterpret_cast<EntryRecord*>(ds)});
      // Blocks already live, including the entry and package just built, are the baseline that
      // every failed run must return to.
      size_t live = counting().liveBlocks();
      int seen = 0;
      counting().SetFailure([&](int64_t, uint32_t) { return ++seen == failing; });
      CsvSubstitution* substitutions = nullptr;
      StatusCode s = ConvertCsvEntries(pool(), scope(), package, keep ? &substitutions : nullptr);
      counting().SetFailure(nullptr);
      if (s == kStatusOk) {
        EXPECT_EQ(package->firstEntry->head.entryType, kEntryBinaryFile);
        if (keep) RestoreCsvEntries(pool(), scope(), substitutions);
        ReleasePackage(package);
        // Success only after more than eight failing runs means the conversion makes at least
        // eight allocations, and each one's failure path was exercised.
        EXPECT_GT(failing, 8);
        break;
      }
      EXPECT_EQ(s, kStatusNoMemory);
      EXPECT_EQ(substitutions, nullptr);
      EXPECT_EQ(package->firstEntry, reinterpret_cast<EntryRecord*>(ds));
      EXPECT_EQ(ds->csvFlags, kCsvConversionStarted);
      EXPECT_EQ(counting().liveBlocks(), live);
      EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
      ReleasePackage(package);
    }
  }
}

TEST_F(CsvTest, RestoreGivesBackTheSameList) {
  RegisterClass();
  Register("PETS", {CharVariable("PET", "", 3)}, {{Text("cat")}});
  auto* a = reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS"));
  auto* b = reinterpret_cast<EntryRecord*>(NewDataSetEntry("PETS"));
  auto* plain = reinterpret_cast<EntryRecord*>(NewDataSetEntry("PETS"));
  EntryAs<DataSetEntry>(plain)->transformation = 0;
  auto* innerDs = reinterpret_cast<EntryRecord*>(NewDataSetEntry("PETS"));
  PackageRecord* inner = NewPackage({innerDs});
  EntryRecord* nested = NewNestedEntry(inner);
  auto* c = reinterpret_cast<EntryRecord*>(NewDataSetEntry("CLASS"));
  // a, b, c and the entry inside inner are converted, which gives the four references checked
  // below; plain has transformation 0, and nested stays as it is.
  PackageRecord* package = NewPackage({a, b, plain, nested, c});
  std::vector<EntryRecord*> before = Entries(package);

  CsvSubstitution* substitutions = nullptr;
  ASSERT_EQ(ConvertCsvEntries(pool(), scope(), package, &substitutions), kStatusOk);
  std::vector<EntryRecord*> converted = Entries(package);
  ASSERT_EQ(converted.size(), 5u);
  for (int i : {0, 1, 4}) EXPECT_EQ(converted[i]->head.entryType, kEntryBinaryFile) << i;
  EXPECT_EQ(inner->firstEntry->head.entryType, kEntryBinaryFile);
  EXPECT_EQ(standin::AssignedFileRefs(host()).size(), 4u);

  RestoreCsvEntries(pool(), scope(), substitutions);
  // Restore puts back the same records in their original order, relinks the inner package, and
  // ends both lists with null next links.
  EXPECT_EQ(Entries(package), before);
  EXPECT_EQ(inner->firstEntry, innerDs);
  EXPECT_EQ(innerDs->head.next, nullptr);
  EXPECT_EQ(c->head.next, nullptr);
  // The restored entries keep the started flag they gained, on top of their original flags of 0.
  for (EntryRecord* e : {a, b, c, innerDs}) EXPECT_EQ(EntryAs<DataSetEntry>(e)->csvFlags, kCsvConversionStarted);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  ReleasePackage(package);
}

}  // namespace
}  // namespace zor::testing
