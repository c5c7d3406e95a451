// The host-language module's routines and the stand-in transports, reached
// through PUBCALL loaded by name, in a session of each encoding: a program
// hands its texts from fixed-width variables, padded with the session's
// blank (0x40 in CP037 and CP1047), and every call does what it does in a
// Latin-1 session. The names the transports make up come back in the
// session's characters.
#include <filesystem>
#include <string>
#include <vector>

#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "tests/callroutines/module_fixture.h"
#include "tests/support/session_text.h"

namespace zor::testing {
namespace {

class PaddedRoutineTest : public ModuleRoutineTest, public ::testing::WithParamInterface<SessionCharset> {
 protected:
  void SetUp() override {
    ModuleRoutineTest::SetUp();
    standin::SetSessionCharset(host(), GetParam().charset);
    recorder().KeepPublishedBytes(true);
    standin::TestDataSet table{S("WORK"), S("CLASS"), {{S("Name"), "", false, 8}}, {}};
    table.observations = {{standin::TestValue::Text(S("Alfred"))}};
    standin::RegisterDataSet(host(), table);
  }
  std::string S(const std::string& utf8) { return TextInCharset(utf8, GetParam().charset); }
  std::string SessionPath(const std::string& machine) { return SessionPathInCharset(machine, GetParam().charset); }
  // A session text as a fixed-width variable holds it.
  std::string Padded(const std::string& text, size_t width) { return PaddedInCharset(text, width, GetParam().charset); }
  std::vector<standin::ModuleCall> Slot(const std::string& module, const std::string& slot) {
    std::vector<standin::ModuleCall> out;
    for (auto& c : recorder().Calls(module))
      if (c.slot == slot) out.push_back(c);
    return out;
  }
  // PACKAGE_PUBLISH TO_ARCHIVE into the directory (a session path), asking
  // for ARCHIVE_FULLPATH and GENERATED_NAME: the status and the two texts.
  StatusCode Archive(uint32_t id, const std::string& directory, std::string* fullPath, std::string* name) {
    Args args = {RoutineArgument::Number(id),
                 RoutineArgument::Text(S("TO_ARCHIVE")),
                 RoutineArgument::NumberVariable(7),
                 RoutineArgument::Text(S("ARCHIVE_PATH, ARCHIVE_FULLPATH, GENERATED_NAME")),
                 RoutineArgument::Text(directory),
                 RoutineArgument::TextVariable("", 400),
                 RoutineArgument::TextVariable("", 100)};
    const StatusCode status = AsStatus(Rc("PACKAGE_PUBLISH", args, 3));
    // The variables come back padded with the session's blank.
    const char blank = S(" ")[0];
    *fullPath = args[5].text.substr(0, args[5].text.find_last_not_of(blank) + 1);
    *name = args[6].text.substr(0, args[6].text.find_last_not_of(blank) + 1);
    return status;
  }
  std::string ArchiveDirectory() {
    const std::string machine = (dir() / "archive").string();
    std::filesystem::create_directories(machine);
    return SessionPath(machine);
  }
};

// ZOR_ADD_FILE from a 300-byte variable, named by its path (kind 1) and
// through a reference the host assigns to the path (kind 4), and
// ZOR_ADD_DATASET with its library and member from 8- and 32-byte
// variables: published, each file is found and read and the data set
// read from the host's data-set services as CSV.
TEST_P(PaddedRoutineTest, EntriesFromPaddedVariablesArePublished) {
  const std::string notes = WriteFile("notes.txt", "some notes\n");
  const std::string other = WriteFile("other.txt", "other notes\n");
  const uint32_t id = Begin(S("A package"));
  ASSERT_NE(id, 0u);
  struct Row {
    const char* what;
    StatusCode status;
  } rows[] = {
      {"a path", AddFile(id, Padded(SessionPath(notes), 300), 1, Padded(S("by path"), 40))},
      {"a reference to the path", AddFile(id, Padded(SessionPath(other), 300), 4, Padded(S("by reference"), 40))},
      {"a data set", AddDataSet(id, Padded(S("WORK"), 8), Padded(S("CLASS"), 32), Padded(S("a table"), 40))},
  };
  for (const Row& row : rows) EXPECT_EQ(row.status, 0u) << row.what;

  // The requester takes the data set as CSV, read from the host's data set.
  standin::SetRequester(host(), 0, 0, 0, {});
  Args publish = {RoutineArgument::Number(id), RoutineArgument::Text(S("TO_REQUESTER")),
                  RoutineArgument::NumberVariable(7), RoutineArgument::Text(""), RoutineArgument::Text(S("back"))};
  EXPECT_EQ(AsStatus(Rc("PACKAGE_PUBLISH", publish, 3)), 0u);
  std::vector<std::string> read;
  for (const standin::ModuleCall& call : Slot("ZORPUBR", "Publish"))
    for (const standin::PublishedEntry& e : call.entries)
      read.push_back(e.readable ? e.bytes : "<unreadable " + e.name + ">");
  read.resize(3);
  EXPECT_EQ(read[0], "some notes\n");
  EXPECT_EQ(read[1], "other notes\n");
  EXPECT_NE(read[2].find("Alfred"), std::string::npos) << read[2];
  // Put back after the publish, the data set entry is named by its library
  // and member.
  const auto* dataSet = EntryAs<DataSetEntry>(OpenPackage(id)->firstEntry->head.next->head.next);
  EXPECT_EQ(dataSet->head.entryType, kEntryDataSet);
  EXPECT_EQ(std::string(dataSet->library, sizeof dataSet->library), Padded(S("WORK"), 8));
  EXPECT_EQ(End(id), 0u);
}

// GENERATED_NAME comes back in the session's characters, as
// ARCHIVE_FULLPATH does: it is the name of the directory the package was
// stored in, the last part of the full path.
TEST_P(PaddedRoutineTest, TheGeneratedNameIsTheStoredDirectorysName) {
  const uint32_t id = Begin(S("A package"));
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS")), 0u);
  const std::string directory = ArchiveDirectory();
  std::string fullPath, name;
  ASSERT_EQ(Archive(id, directory, &fullPath, &name), 0u);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(fullPath, directory + S("/") + name);
  std::string machineName = name;
  if (SessionPath("/") != "/") {
    ASSERT_TRUE(Recode(name, GetParam().charset, "UTF-8", &machineName));
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir() / "archive" / machineName)) << machineName;
  EXPECT_EQ(End(id), 0u);
}

// ZOR_RETRIEVE with its transport keyword and the stored package's
// location from padded variables opens the session over that package.
TEST_P(PaddedRoutineTest, APaddedTransportKeywordAndLocationRetrieve) {
  const uint32_t id = Begin(S("A package"));
  ASSERT_EQ(AddDataSet(id, S("WORK"), S("CLASS")), 0u);
  std::string fullPath, name;
  ASSERT_EQ(Archive(id, ArchiveDirectory(), &fullPath, &name), 0u);
  ASSERT_EQ(End(id), 0u);

  double session = 0;
  ASSERT_EQ(Retrieve(Padded(S("ARCHIVE"), 10), {Padded(fullPath, 400)}, &session), 0u);
  auto opened = Slot("ZORRETAR", "Open");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].texts, std::vector<std::string>{fullPath});
  Args term = {RoutineArgument::Number(session), RoutineArgument::NumberVariable()};
  EXPECT_EQ(Rc("PACKAGE_TERM", term, 2), 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, PaddedRoutineTest, ::testing::ValuesIn(kSessionCharsets), SessionLabel());

}  // namespace
}  // namespace zor::testing
