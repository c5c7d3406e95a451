/*
 * Builds the data the CSV tests run on: variable and value descriptions, data sets registered with
 * the host under the session's WORK library, data-set and nested-package entries allocated from a
 * pool, and packages that link them. SetUp must run before any builder, because the pool comes
 * from the host it prepares. The fixture owns the package records, while their entries live in the
 * pool and are freed one at a time by ReleasePackage, which walks into nested packages first.
 * Write runs WriteDataSetCsv with capture callbacks, TempFileBytes reads a converted entry's file
 * back, and PythonCsvMismatch checks CSV bytes with an external command.
 */
#include "tests/csv/csv_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frame/host_access.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "publish/entry_release.h"
#include "tests/support/session_text.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {
namespace {
// The library WORK as the session names it: its 8-byte field padded with
// the session's blank.
std::string SessionLibrary(standin::StandInHost& host) {
  return TextInCharset("WORK    ", standin::SessionCharset(host).c_str());
}
}  // namespace

// A character variable carries its length, whereas NumVariable sets numeric and leaves length at
// its default.
standin::TestVariable CharVariable(std::string name, std::string label, int32_t length) {
  standin::TestVariable v;
  v.name = std::move(name);
  v.label = std::move(label);
  v.length = length;
  return v;
}

standin::TestVariable NumVariable(std::string name, std::string label) {
  standin::TestVariable v;
  v.name = std::move(name);
  v.label = std::move(label);
  v.numeric = true;
  return v;
}

standin::TestValue Num(double value) { return standin::TestValue::Number(value); }
standin::TestValue Text(std::string text) { return standin::TestValue::Text(std::move(text)); }

void CsvTest::SetUp() {
  HostTest::SetUp();
  // Base setup runs first because host() must exist before its allocator can be made; pool_ holds
  // the address of the allocator the host returns by reference.
  pool_ = &host().NewAllocator("csv pool");
}

void* CsvTest::scope() { return CurrentTaskContext()->session; }

void CsvTest::Register(const std::string& member, std::vector<standin::TestVariable> variables,
                       std::vector<std::vector<standin::TestValue>> observations) {
  standin::TestDataSet set;
  // Keeps only the first four bytes of the session-form library name, whereas NewDataSetEntry
  // copies all eight.
  set.library = SessionLibrary(host()).substr(0, 4);
  set.member = member;
  set.variables = std::move(variables);
  set.observations = std::move(observations);
  standin::RegisterDataSet(host(), std::move(set));
}

void CsvTest::RegisterClass() {
  // CLASS has an 8-byte character variable NAME and a numeric AGE, both labelled, and one
  // observation (Al, 42).
  Register("CLASS", {CharVariable("NAME", "Name", 8), NumVariable("AGE", "Age")}, {{Text("Al"), Num(42)}});
}

namespace {

StatusCode CaptureOpen(void* context) {
  auto* c = static_cast<Capture*>(context);
  c->opens++;
  return c->openStatus;
}

StatusCode CaptureWrite(const char* bytes, int64_t count, void* context) {
  auto* c = static_cast<Capture*>(context);
  // writes is counted before the check, so the failWrite-th call returns writeStatus and its bytes
  // are not kept; with failWrite 2, only the first piece is captured.
  if (++c->writes == c->failWrite) return c->writeStatus;
  c->bytes.append(bytes, static_cast<size_t>(count));
  return kStatusOk;
}

StatusCode CaptureClose(void* context) {
  static_cast<Capture*>(context)->closes++;
  return kStatusOk;
}

MemberName Member(const std::string& name) {
  MemberName m{};
  m.length = static_cast<uint16_t>(name.size());
  std::memcpy(m.name, name.data(), name.size());
  return m;
}

}  // namespace

StatusCode CsvTest::Write(const std::string& member, uint32_t flags, char separator, const char* options,
                          Capture& capture) {
  MemberName m = Member(member);
  return WriteDataSetCsv(scope(), SessionLibrary(host()).c_str(), &m, options, separator, flags, &capture, &CaptureOpen,
                         &CaptureWrite, &CaptureClose, pool());
}

DataSetEntry* CsvTest::NewDataSetEntry(const std::string& member, uint32_t flags, const char* options,
                                       const std::string& description, const std::string& nameValue) {
  auto* e = static_cast<DataSetEntry*>(HostAllocate(pool(), sizeof(DataSetEntry), 2));
  e->head.entryType = kEntryDataSet;
  e->head.flags = kEntryFlagsMade;
  // An extra of 0 copies the text without a terminator and the entry keeps the length; an extra of
  // 1 adds a zero byte after it, as for options, whose length comes from strlen.
  auto copy = [&](const std::string& text, int64_t extra) {
    auto* p = static_cast<char*>(HostAllocate(pool(), static_cast<int64_t>(text.size()) + extra, 0));
    std::memcpy(p, text.data(), text.size());
    if (extra != 0) p[text.size()] = 0;
    return p;
  };
  if (!description.empty()) {
    e->head.description = copy(description, 0);
    e->head.descriptionLength = static_cast<int32_t>(description.size());
  }
  if (!nameValue.empty()) {
    e->head.nameValue = copy(nameValue, 0);
    e->head.nameValueLength = static_cast<int32_t>(nameValue.size());
  }
  std::memcpy(e->library, SessionLibrary(host()).data(), 8);
  MemberName m = Member(member);
  e->memberLength = m.length;
  // Copies the whole member field from the value-initialised MemberName, so the bytes after the
  // name are zero.
  std::memcpy(e->member, m.name, sizeof e->member);
  if (options != nullptr) {
    e->datasetOptions = copy(options, 1);
    e->datasetOptionsLength = static_cast<int32_t>(std::strlen(options));
  }
  e->transformation = kTransformationCsv;
  e->csvFlags = flags;
  return e;
}

PackageRecord* CsvTest::NewPackage(std::vector<EntryRecord*> entries) {
  packages_.push_back(std::make_unique<PackageRecord>());
  PackageRecord* p = packages_.back().get();
  // link always points at the slot the next entry goes into, so each entry's own next field is
  // overwritten: for {a, b}, firstEntry is a, a->next is b and b->next is null. An empty list
  // leaves firstEntry null and the count at 0.
  EntryRecord** link = &p->firstEntry;
  for (EntryRecord* e : entries) {
    *link = e;
    link = &e->head.next;
  }
  *link = nullptr;
  p->entryCount = static_cast<int32_t>(entries.size());
  return p;
}

EntryRecord* CsvTest::NewNestedEntry(PackageRecord* nested) {
  auto* e = static_cast<NestedPackageEntry*>(HostAllocate(pool(), sizeof(NestedPackageEntry), 2));
  e->head.entryType = kEntryNestedPackage;
  e->head.flags = kEntryFlagsMade;
  e->package = nested;
  return reinterpret_cast<EntryRecord*>(e);
}

void CsvTest::ReleasePackage(PackageRecord* package) {
  // The head is unlinked before its entry is released, so the package never points at freed
  // memory. A nested package's entries are released before the entry that refers to it, and the
  // PackageRecord itself stays in packages_.
  while (EntryRecord* e = package->firstEntry) {
    package->firstEntry = e->head.next;
    if (e->head.entryType == kEntryNestedPackage && EntryAs<NestedPackageEntry>(e)->package != nullptr)
      ReleasePackage(EntryAs<NestedPackageEntry>(e)->package);
    EntryRecordRelease(pool(), scope(), e);
  }
}

std::string CsvTest::TempFileBytes(const EntryRecord* entry) {
  const auto* file = EntryAs<FileEntry>(entry);
  auto path = standin::FileRefPath(host(), standin::FileRefName(file->tempFileRef));
  // An unresolved reference gives a marker string, so a comparison fails with a readable value.
  if (!path) return "<no such reference>";
  std::ifstream in(*path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string Hex(const std::string& text) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Writes two lowercase digits per byte, high half first: a byte 0x2C gives 2c.
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

std::string PythonCsvMismatch(const std::string& bytes, const std::vector<std::vector<std::string>>& rows) {
  TempDirectory temp("zor-csv");
  const std::filesystem::path& dir = temp.path();
  if (dir.empty()) return "python3 csv check: no temporary directory";
  auto csvPath = dir / "data.csv";
  auto expectedPath = dir / "expected.txt";
  auto outPath = dir / "out.txt";
  std::ofstream(csvPath, std::ios::binary) << bytes;
  {
    // Writes one line per expected row, with its fields hex-encoded and joined by single spaces,
    // so blanks and separators inside values survive as plain text.
    std::ofstream expected(expectedPath, std::ios::binary);
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); i++) expected << (i != 0 ? " " : "") << Hex(row[i]);
      expected << "\n";
    }
  }
  std::string command = std::string(ZOR_PYTHON3) + " " + ZOR_READ_CSV + " " + csvPath.string() + " " +
                        expectedPath.string() + " > " + outPath.string() + " 2>&1";
  // Both output streams of the command go to out.txt. Exit code 0 gives an empty string; any other
  // code is returned together with that output.
  int rc = std::system(command.c_str());
  std::stringstream out;
  out << std::ifstream(outPath).rdbuf();
  if (rc == 0) return {};
  return "python3 csv check failed (" + std::to_string(rc) + "): " + out.str();
}

}  // namespace zor::testing
