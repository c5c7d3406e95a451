// File entries of pubobj loaded by name, in a session of each encoding:
// a client hands its file names in the session's characters, padded with
// the session's blank (0x40 in CP037 and CP1047) as a host pads them, and
// each is found as it is in a Latin-1 session. A file name of type 0 names
// a file reference the host program assigned, in any case.
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "tests/package_model/entry_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

class SessionFileNameTest : public InEachSession<EntryTest> {
 protected:
  std::string SessionPath(const std::string& machine) { return SessionPathInCharset(machine, GetParam().charset); }
  // A session text as a fixed-width variable holds it.
  std::string Padded(const std::string& text, size_t width) { return PaddedInCharset(text, width, GetParam().charset); }
};

// A path, as given and padded; a reference the program assigned as NOTES,
// named in upper case, in lower case, and padded to its 8 characters: each
// entry is added and its file found at its path, in the session's
// characters.
TEST_P(SessionFileNameTest, PaddedPathsAndReferenceNamesFindTheirFile) {
  const std::string path = MakeFile("notes.txt", "some notes\n");
  standin::AssignFileRef(host(), "NOTES", path);
  struct Row {
    const char* what;
    int64_t nameType;
    std::string name;
  } rows[] = {
      {"a path", 1, SessionPath(path)},
      {"a path padded", 1, Padded(SessionPath(path), 300)},
      {"a reference", 0, Session("NOTES")},
      {"a reference in lower case", 0, Session("notes")},
      {"a reference padded", 0, Padded(Session("NOTES"), 8)},
  };
  InstanceHandle* package = OwnPackage();
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    InterfaceInstance* file = nullptr;
    const StatusCode status = AddFile(package, row.nameType, row.name, &file);
    EXPECT_EQ(status, 0u);
    if (status != 0) continue;
    const auto* f = EntryAs<FileEntry>(EntryAt(package, index++));
    EXPECT_EQ(std::string(f->resolvedPath, static_cast<size_t>(f->resolvedPathLength)), SessionPath(path));
    Release(file);
  }
  // The program releases its reference by the name it gave it.
  EXPECT_EQ(kqFileNameDeassign(Padded(Session("notes"), 8).c_str(), nullptr), 0u);
  EXPECT_TRUE(standin::AssignedFileRefs(host()).empty());
}

INSTANTIATE_TEST_SUITE_P(Sessions, SessionFileNameTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
