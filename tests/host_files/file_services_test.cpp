// The stand-in host's file references, files, listings and paths, called
// through the typed host slots as a module calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "platform/host/files.h"
#include "tests/support/host_test.h"
#include "tests/support/session_text.h"
#include "tests/support/temp_directory.h"

namespace zor {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory with an empty "sub" directory made in SetUp. TearDown
// ends the host first and removes the directory after it.
class FileServicesTest : public testing::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    temp_ = std::make_unique<testing::TempDirectory>("zor-files");
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    fs::create_directories(dir_ / "sub");
  }
  void TearDown() override {
    HostTest::TearDown();
    temp_.reset();
  }
  // Writes in binary so the bytes land unchanged. The temporary stream is closed at the end of its
  // statement, before the path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
    return (dir_ / name).string();
  }
  // The file at `path` assigned to the reference `name` (up to 8
  // characters) and opened in `mode`; the open's status into `status`.
  HostFile* OpenAssigned(const std::string& name, const std::string& path, uint32_t mode,
                         StatusCode* status = nullptr) {
    // EXPECT rather than ASSERT, since gtest's ASSERT can only return from a void function.
    EXPECT_TRUE(fs::exists(path)) << path;
    standin::AssignFileRef(host(), name, path);
    FileOpenOptions options{};
    options.mode = mode;
    HostFile* file = nullptr;
    // Reference names travel as kFileRefLength bytes padded with blanks, so name must be no longer
    // than kFileRefLength.
    const std::string padded = name + std::string(kFileRefLength - name.size(), ' ');
    const StatusCode opened = kqFileOpen(&file, padded.c_str(), nullptr, &options);
    // A caller that asks for the status checks it itself; otherwise any status other than OK fails
    // the test.
    if (status != nullptr) *status = opened;
    else EXPECT_EQ(opened, kStatusOk) << path;
    return file;
  }
  std::unique_ptr<testing::TempDirectory> temp_;
  fs::path dir_;
};

// A temp-engine assignment fills the blank reference with a generated name starting "#LN" and
// creates an empty file. Deassigning removes that file, and a second deassign reports the
// reference as unknown.
TEST_F(FileServicesTest, TempReferenceIsANewEmptyFileRemovedOnDeassign) {
  char ref[9] = "        ";
  ASSERT_EQ(kqFileNameAssign(ref, nullptr, kEngineTemp, nullptr, 0, 0), kStatusOk);
  EXPECT_EQ(std::string(ref, 3), "#LN");
  // The reference name is read back as all 8 bytes, padding included.
  auto path = standin::FileRefPath(host(), std::string(ref, 8));
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::file_size(*path), 0u);

  FileOpenOptions options{};
  options.mode = kFileOpenWrite;
  options.recordLength = 256;
  HostFile* file = nullptr;
  ASSERT_EQ(kqFileOpen(&file, ref, nullptr, &options), kStatusOk);
  ASSERT_EQ(HostFileWrite(file, "abc", 3), kStatusOk);
  ASSERT_EQ(HostFileWrite(file, "de", 2), kStatusOk);
  ASSERT_EQ(kqFileClose(file), kStatusOk);
  // FileWritePieces records the size of each write, so the two writes show up as 3 then 2, not
  // merged into one piece of 5.
  EXPECT_EQ(standin::FileWritePieces(host()), (std::vector<int64_t>{3, 2}));
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abcde");

  ASSERT_EQ(kqFileNameDeassign(ref, nullptr), kStatusOk);
  EXPECT_FALSE(fs::exists(*path));
  EXPECT_EQ(kqFileNameDeassign(ref, nullptr), standin::kStatusFileRefUnknown);
}

// The same reads run through both tables. With streamOnly the open file has no ops table.
TEST_F(FileServicesTest, ReadsGiveAtMostTheRecordLengthThroughEitherTable) {
  std::string path = Write("a.htm", "0123456789");
  for (bool streamOnly : {false, true}) {
    SCOPED_TRACE(streamOnly);
    standin::SetFileStreamTableOnly(host(), streamOnly);
    // A record length of 4 caps each read below the 8192 asked for, so the 10 bytes arrive in
    // pieces of at most 4, such as 4, 4 and 2.
    standin::SetFileRecordLength(host(), path, 4);
    char ref[9] = "        ";
    // 0u here is the OK status.
    ASSERT_EQ(kqFileNameAssign(ref, nullptr, kEngineDisk, path.data(), static_cast<int64_t>(path.size()), 0), 0u);
    FileOpenOptions options{};
    options.mode = kFileOpenRead;
    options.recordLength = 8192;
    HostFile* file = nullptr;
    ASSERT_EQ(kqFileOpen(&file, ref, nullptr, &options), kStatusOk);
    EXPECT_EQ(file->ops == nullptr, streamOnly);
    FileInformation info{};
    ASSERT_EQ(kqFileInfo(file, ref, nullptr, 4, 0, &info), kStatusOk);
    EXPECT_EQ(info.recordLength, 4);
    EXPECT_EQ(std::string(info.physicalName, static_cast<size_t>(info.physicalNameLength)), path);
    std::string got;
    StatusCode s;
    for (;;) {
      const char* data = nullptr;
      // length is in-out: set to the room on each pass, and it comes back as the count of bytes
      // read.
      int32_t length = 8192;
      s = HostFileRead(file, &data, &length);
      if (s != kStatusOk) break;
      EXPECT_LE(length, 4);
      got.append(data, static_cast<size_t>(length));
    }
    EXPECT_EQ(s, kStatusEndOfFile);
    EXPECT_EQ(got, "0123456789");
    EXPECT_EQ(kqFileClose(file), kStatusOk);
    EXPECT_EQ(kqFileNameDeassign(ref, nullptr), kStatusOk);
  }
}

// A read the system fails is no end of the file: /proc/self/mem read at
// offset 0 (an unmapped address) fails with an I/O error, and so does every
// later read. A directory is refused where a file is opened, for reading
// and for writing.
TEST_F(FileServicesTest, ReadErrorsAreNotTheEndAndDirectoriesAreNoFiles) {
  HostFile* file = OpenAssigned("MEM", "/proc/self/mem", kFileOpenRead);
  ASSERT_NE(file, nullptr);
  for (int read = 0; read < 2; ++read) {
    const char* data = nullptr;
    int32_t length = 64;
    // Both reads return the read-failed status with length 0, not end of file. The loop in the
    // test above would therefore stop with a status other than kStatusEndOfFile.
    EXPECT_EQ(HostFileRead(file, &data, &length), standin::kStatusFileReadFailed) << "read " << read;
    EXPECT_EQ(length, 0);
  }
  EXPECT_EQ(kqFileClose(file), kStatusOk);
  // The padded form of the name OpenAssigned assigned.
  ASSERT_EQ(kqFileNameDeassign("MEM     ", nullptr), kStatusOk);

  const fs::path directory = dir_ / "pages";
  fs::create_directories(directory);
  for (uint32_t mode : {kFileOpenRead, kFileOpenWrite}) {
    SCOPED_TRACE(mode);
    StatusCode status = 0;
    // The refused open gives a null file. OpenFiles later shows that neither refusal leaves a host
    // file counted as open.
    EXPECT_EQ(OpenAssigned("DIR", directory.string(), mode, &status), nullptr);
    EXPECT_EQ(status, standin::kStatusIsADirectory);
  }
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  ASSERT_EQ(kqFileNameDeassign("DIR     ", nullptr), kStatusOk);
}

// b.gif is written first, yet the listing gives a.gif first. "sub", made by SetUp, is listed but
// carries no file flag, and kqDirectoryMemberFind refuses it just as it refuses the absent c.gif.
TEST_F(FileServicesTest, ListingGivesMembersInNameOrderAndFindsFilesOnly) {
  Write("b.gif", "x");
  Write("a.gif", "x");
  std::string dir = dir_.string();
  char ref[9] = "        ";
  ASSERT_EQ(kqFileNameAssign(ref, nullptr, nullptr, dir.data(), static_cast<int64_t>(dir.size()), 0), kStatusOk);
  void* listing = nullptr;
  ASSERT_EQ(kqDirectoryOpen(&listing, ref, nullptr), kStatusOk);
  std::vector<std::string> members;
  std::vector<bool> files;
  StatusCode s;
  for (;;) {
    // Fresh info records for each member; the file flag is read from the first record.
    DirectoryMemberInfo info[kDirectoryInfoRecords] = {};
    char name[kHostPathMax];
    int32_t length = 0;
    int64_t unused = 0;
    void* member = nullptr;
    s = kqDirectoryRead(&member, listing, name, &length, &unused, 9, info);
    if (s != kStatusOk) break;
    members.emplace_back(name, static_cast<size_t>(length));
    files.push_back((info[0].kindFlags & kMemberIsFile) != 0);
  }
  // Only the bits under kStatusCompareMask are compared with the end-of-listing status, the loop's
  // one expected exit.
  EXPECT_EQ(s & kStatusCompareMask, kStatusEndOfListing);
  EXPECT_EQ(members, (std::vector<std::string>{"a.gif", "b.gif", "sub"}));
  EXPECT_EQ(files, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(kqDirectoryMemberFind(listing, "b.gif", 5, kBlankFileRef), kStatusOk);
  EXPECT_NE(kqDirectoryMemberFind(listing, "sub", 3, kBlankFileRef), kStatusOk);
  EXPECT_NE(kqDirectoryMemberFind(listing, "c.gif", 5, kBlankFileRef), kStatusOk);
  EXPECT_EQ(kqDirectoryClose(listing), kStatusOk);
  EXPECT_EQ(kqFileNameDeassign(ref, nullptr), kStatusOk);
}

// A listing finds a member by the exact file name its session text names:
// a name that differs in case (ASCII or not) or by a trailing blank names
// another member, and a directory is no file.
class FileServicesSessionTest : public testing::InEachSession<FileServicesTest> {};

TEST_P(FileServicesSessionTest, AListingFindsAFileByItsExactName) {
  // An ASCII session cannot write the non-ASCII names, so that file and its cases are skipped
  // there.
  const bool ascii = std::string(GetParam().charset) == "ASCII";
  for (const char* name : {"a.gif", "b.gif", "c.gif ", "D.GIF", "z.gif"}) Write(name, "x");
  if (!ascii) Write("\xC3\xA9.gif", "x");  // é.gif
  fs::create_directories(dir_ / "e.gif");
  struct Case {
    const char* name;  // UTF-8
    bool found;
    bool nonAscii;
  };
  // "c.gif" is missed because the file on disk has a trailing blank. "d.gif" is missed because
  // only "D.GIF" exists. "e.gif" is missed because it is a directory.
  const Case cases[] = {
      {"a.gif", true, false},  {"b.gif", true, false},  {"B.gif", false, false},     {"c.gif", false, false},
      {"c.gif ", true, false}, {"D.GIF", true, false},  {"d.gif", false, false},     {"e.gif", false, false},
      {"z.gif", true, false},  {"y.gif", false, false}, {"\xC3\xA9.gif", true, true}, {"\xC3\x89.gif", false, true},
  };
  // The directory path is handed over as session text, so it is converted to the session's charset
  // first.
  const std::string dir = testing::SessionPathInCharset(dir_.string(), GetParam().charset);
  // The reference's name is the session's text, padded with its blank.
  std::string ref = testing::PaddedInCharset(Session("LISTED"), kFileRefLength, GetParam().charset);
  ASSERT_EQ(kqFileNameAssign(ref.data(), nullptr, nullptr, dir.data(), static_cast<int64_t>(dir.size()), 0),
            kStatusOk);
  void* listing = nullptr;
  ASSERT_EQ(kqDirectoryOpen(&listing, ref.data(), nullptr), kStatusOk);
  for (const Case& c : cases) {
    if (c.nonAscii && ascii) continue;
    SCOPED_TRACE(c.name);
    // Each UTF-8 case name is turned into the session's text before the lookup.
    const std::string name = Session(c.name);
    EXPECT_EQ(kqDirectoryMemberFind(listing, name.data(), static_cast<int64_t>(name.size()), kBlankFileRef) ==
                  kStatusOk,
              c.found);
  }
  EXPECT_EQ(kqDirectoryClose(listing), kStatusOk);
  EXPECT_EQ(kqFileNameDeassign(ref.data(), nullptr), kStatusOk);
}

// One instance of the suite for each entry of kSessionCharsets, labelled by SessionLabel.
INSTANTIATE_TEST_SUITE_P(Sessions, FileServicesSessionTest, ::testing::ValuesIn(testing::kSessionCharsets),
                         testing::SessionLabel());

TEST_F(FileServicesTest, PathsSplitAndBuild) {
  char name[kHostPathMax];
  char dir[kHostPathMax];
  int32_t nameLength = kHostPathMax;
  int32_t dirLength = kHostPathMax;
  // The 14-byte path splits at its last slash: the name "page*.htm" (9 bytes) and the directory
  // "/x/y", with no trailing slash.
  ASSERT_EQ(kqPathSplit(name, &nameLength, "/x/y/page*.htm", 14, dir, &dirLength), kStatusOk);
  EXPECT_EQ(std::string(name, static_cast<size_t>(nameLength)), "page*.htm");
  EXPECT_EQ(std::string(dir, static_cast<size_t>(dirLength)), "/x/y");
  char path[kHostPathMax];
  int32_t length = kHostPathMax;
  // The build puts exactly one slash between directory and name, whether or not the directory
  // already ends in one.
  for (const char* d : {"/x/y", "/x/y/"}) {
    length = kHostPathMax;
    ASSERT_EQ(kqPathBuild(path, &length, "a.gif", 5, kBlankFileRef, d, static_cast<int64_t>(std::strlen(d))), 0u);
    EXPECT_EQ(std::string(path, static_cast<size_t>(length)), "/x/y/a.gif");
  }
  // "/x" plus the slash plus "a.gif" needs 8 bytes, more than the 5 offered, so the build refuses
  // with the path-too-long status.
  length = 5;
  EXPECT_EQ(kqPathBuild(path, &length, "a.gif", 5, kBlankFileRef, "/x", 2), standin::kStatusPathTooLong);
  // The physical path of a reference name and of a path.
  std::string file = Write("c.txt", "c");
  // Assigned in lower case, the reference is still found by its upper-case name padded to 8 bytes.
  standin::AssignFileRef(host(), "myfile", file);
  length = kHostPathMax;
  ASSERT_EQ(kqFileNamePathGet(path, &length, "MYFILE  ", 8, nullptr, nullptr), kStatusOk);
  EXPECT_EQ(std::string(path, static_cast<size_t>(length)), file);
  length = kHostPathMax;
  EXPECT_EQ(kqFileNamePathGet(path, &length, "/no/such/file", 13, nullptr, nullptr), standin::kStatusFileNotFound);
  EXPECT_EQ(kqFileNameDeassign("MYFILE  ", nullptr), kStatusOk);
}

// A close that cannot write the stream's last bytes says so (here the
// device is always full), and a close a test makes fail still closes the
// file, as such a close does; a failed write writes nothing.
TEST_F(FileServicesTest, CloseReportsUnwrittenBytesAndChosenFailuresStillClose) {
  // Writes to /dev/full are buffered, so the write succeeds; the failure only shows when the close
  // flushes. Even so, no file is left open.
  HostFile* file = OpenAssigned("FULL", "/dev/full", kFileOpenWrite);
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(HostFileWrite(file, "abc", 3), kStatusOk);  // buffered
  EXPECT_EQ(kqFileClose(file), standin::kStatusFileCloseFailed);
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  ASSERT_EQ(kqFileNameDeassign("FULL    ", nullptr), kStatusOk);

  const std::string path = Write("out.txt", "");
  // The failure counts run over the whole test. The "abc" write above was write call 1, so call 3
  // is the "cd" write. The earlier close was close call 1, so call 2 is the close below. The
  // failed write writes nothing, so the file holds "abef".
  standin::SetFileServiceFailureAt(host(), "write", 3, 0x80FF0998u);
  standin::SetFileServiceFailureAt(host(), "kqFileClose", 2, 0x80FF0997u);
  file = OpenAssigned("OUT", path, kFileOpenWrite);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(HostFileWrite(file, "ab", 2), kStatusOk);
  EXPECT_EQ(HostFileWrite(file, "cd", 2), 0x80FF0998u);
  EXPECT_EQ(HostFileWrite(file, "ef", 2), kStatusOk);
  EXPECT_EQ(kqFileClose(file), 0x80FF0997u);
  EXPECT_EQ(standin::OpenFiles(host()), 0);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "abef");
  ASSERT_EQ(kqFileNameDeassign("OUT     ", nullptr), kStatusOk);
}

TEST_F(FileServicesTest, ChosenFailuresAndWhatIsLeftOpenAtFinish) {
  // Only the second assignment fails. It leaves b blank, and both calls are counted.
  standin::SetFileServiceFailureAt(host(), "kqFileNameAssign", 2, 0x80FF0999u);
  char a[9] = "        ";
  char b[9] = "        ";
  EXPECT_EQ(kqFileNameAssign(a, nullptr, kEngineTemp, nullptr, 0, 0), kStatusOk);
  EXPECT_EQ(kqFileNameAssign(b, nullptr, kEngineTemp, nullptr, 0, 0), 0x80FF0999u);
  EXPECT_EQ(std::string(b), "        ");
  EXPECT_EQ(standin::FileServiceCalls(host(), "kqFileNameAssign"), 2);
  FileOpenOptions options{};
  options.mode = kFileOpenWrite;
  HostFile* file = nullptr;
  ASSERT_EQ(kqFileOpen(&file, a, nullptr, &options), kStatusOk);
  // Finish reports what the test left behind, the open file before the reference still assigned.
  auto reports = host().Finish();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].find("host file still open"), std::string::npos);
  EXPECT_NE(reports[1].find("file reference still assigned"), std::string::npos);
}

}  // namespace
}  // namespace zor
