// Fuzz target of the CSV conversion of a data set: a data-set entry of a
// data set whose variables (names, labels, lengths, formats, the flag
// that keeps one out), values (any bytes, numbers of any bit pattern, so
// the missing kinds among them), observation limit, separator and CSV
// flags come from the input, in a session whose character set the input
// chooses (UTF-8, Latin-1 or one of two EBCDIC sets). The entry is
// converted into its temporary file entry as a publish converts it.
//
// The converted file is read back through Python's csv module (the
// interpreter is embedded and started once): every line gives one field
// per variable written, and there is one line per heading asked for and
// per observation read. A value with bytes the session's character set
// has no character for (bytes that are not UTF-8 in a UTF-8 session) fails
// the conversion with the transcoder's status, and the package keeps its
// data-set entry. Once the entry is released nothing is left
// allocated, no data set is open, no file reference assigned and no file
// open, and the host has nothing to report.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/data_set.h"
#include "frame/host_access.h"
#include "package/records.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "platform/host/files.h"
#include "platform/host/standin_host.h"
#include "publish/csv_conversion.h"
#include "publish/entry_release.h"

namespace {

using namespace zor;

// check(data, delimiter, fields) reads the bytes as UTF-8 CSV (the default
// dialect but for the delimiter: blanks that pad a quoted field after its
// closing quote belong to the field) and answers
// an empty text when every row has `fields` fields, else what it read.
// csv.reader gives no field at all for an empty line, which is how a
// single empty field is written.
constexpr char kChecker[] = R"(
import csv, io

def check(data, delimiter, fields):
    text = data.decode("utf-8", "surrogateescape")
    try:
        rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
    except csv.Error as e:
        return "csv error: %s in %r" % (e, text)
    lines = []
    for row in rows:
        n = len(row)
        if n == 0 and fields == 1:
            n = 1
        if n != fields:
            return "a line of %d fields, %d variables: %r in %r" % (len(row), fields, row, text)
        lines.append(n)
    return len(lines)
)";

struct Fixture {
  standin::StandInHost host;
  standin::CountingAllocator* pool = &host.NewAllocator("csv pool");
  PyObject* check = nullptr;
  Fixture() {
    SetModuleHost(host.host());
    host.SetRecording(false);  // nothing is read back; a long run would hoard the calls
    Py_InitializeEx(0);
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyObject* done = PyRun_String(kChecker, Py_file_input, globals, globals);
    if (done == nullptr) {
      PyErr_Print();
      std::abort();
    }
    Py_DECREF(done);
    check = PyDict_GetItemString(globals, "check");
    if (check == nullptr) std::abort();
    Py_INCREF(check);
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

constexpr const char* kCharsets[] = {"UTF-8", "ISO-8859-1", "CP037", "CP1047"};
// Separators as characters; in an EBCDIC session the writer is given the
// session's code of the character. 0 asks for the comma.
constexpr char kSeparators[] = {0, ',', ';', ' ', '\t', '|', '.', '-', 'E', '0'};

// A text of the session's character set from UTF-8 (as the host would
// hold it), through iconv.
std::string Recode(const std::string& text, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  size_t inLeft = text.size();
  char* at = out.data();
  size_t outLeft = out.size();
  if (iconv(cd, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1)) std::abort();
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

std::string Bytes(FuzzedDataProvider& input, size_t most) {
  return input.ConsumeRandomLengthString(most);
}

// The 248-byte data-set entry of WORK.T, made from the pool as the call
// routines make one; EntryRecordRelease frees it.
DataSetEntry* NewEntry(HostAllocator* pool, uint32_t flags, char separator, const std::string& options) {
  auto* e = static_cast<DataSetEntry*>(HostAllocate(pool, sizeof(DataSetEntry), 2));
  e->head.entryType = kEntryDataSet;
  e->head.flags = kEntryFlagsMade;
  std::memcpy(e->library, "WORK    ", 8);
  e->memberLength = 1;
  e->member[0] = 'T';
  if (!options.empty()) {
    e->datasetOptions = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(options.size()) + 1, 0));
    std::memcpy(e->datasetOptions, options.c_str(), options.size() + 1);
    e->datasetOptionsLength = static_cast<int32_t>(options.size());
  }
  e->transformation = kTransformationCsv;
  e->csvFlags = flags;
  e->csvSeparator = separator;
  return e;
}

std::string FileBytes(standin::StandInHost& host, const FileEntry* file) {
  auto path = standin::FileRefPath(host, standin::FileRefName(file->tempFileRef));
  if (!path) std::abort();
  std::ifstream in(*path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the converted file back (see above) and releases the new entry.
void Check(Fixture& f, PackageRecord& package, EntryRecord* entry, char separatorChar, uint32_t flags, int limit,
           int observations, int written) {
  HostAllocator* pool = f.pool->get();
  void* scope = CurrentTaskContext()->session;
  EntryRecord* csv = package.firstEntry;
  if (csv == nullptr || csv == entry || csv->head.entryType != kEntryBinaryFile || csv->head.next != nullptr)
    std::abort();
  const std::string bytes = FileBytes(f.host, EntryAs<FileEntry>(csv));

  // One line per heading and per observation read.
  const int read = limit < 0 || limit > observations ? observations : limit;
  const int lines = ((flags & kCsvNoVariables) == 0) + ((flags & kCsvNoLabels) == 0) + read;
  const std::string delimiter = separatorChar == 0 ? "," : std::string(1, separatorChar);
  PyObject* result = PyObject_CallFunction(f.check, "y#si", bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                           delimiter.c_str(), written);
  if (result == nullptr) {
    PyErr_Print();
    std::abort();
  }
  if (PyUnicode_Check(result)) {
    std::fprintf(stderr, "%s\n", PyUnicode_AsUTF8(result));
    std::abort();
  }
  const long rows = PyLong_AsLong(result);
  Py_DECREF(result);
  if (rows != lines) {
    std::fprintf(stderr, "%ld lines read back, %d written\n", rows, lines);
    std::abort();
  }

  EntryRecordRelease(pool, scope, csv);
}

// Nothing is left allocated, open or assigned, and nothing reported.
void Settled(Fixture& f) {
  if (f.pool->liveBlocks() != 0 || f.host.hostAllocator().liveBlocks() != 0 ||
      f.host.taskAllocator().liveBlocks() != 0)
    std::abort();
  if (standin::OpenDataSets(f.host) != 0) std::abort();
  if (!standin::AssignedFileRefs(f.host).empty() || standin::OpenFiles(f.host) != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
}

}  // namespace

// The embedded interpreter keeps what it allocated until the process ends;
// the check at exit is not about it. The counting allocators check the
// code under test.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  const char* charset = kCharsets[input.ConsumeIntegralInRange<int>(0, 3)];
  standin::SetSessionCharset(f.host, charset);
  const bool ebcdic = charset[0] == 'C';
  const char separatorChar = kSeparators[input.ConsumeIntegralInRange<size_t>(0, sizeof kSeparators - 1)];
  const char separator =
      separatorChar == 0 || !ebcdic ? separatorChar : Recode(std::string(1, separatorChar), "UTF-8", charset)[0];
  const uint32_t flags = input.ConsumeIntegral<uint8_t>() & (kCsvNoVariables | kCsvNoLabels | kCsvExtended);
  const int limit = input.ConsumeIntegralInRange<int>(-1, 4);
  const std::string options = limit < 0 ? "" : "OBS=" + std::to_string(limit);

  standin::TestDataSet set;
  set.library = "WORK";
  set.member = "T";
  const int variables = input.ConsumeIntegralInRange<int>(0, 5);
  int written = 0;
  for (int i = 0; i < variables; i++) {
    standin::TestVariable v;
    const uint8_t shape = input.ConsumeIntegral<uint8_t>();
    v.numeric = (shape & 1) != 0;
    v.length = v.numeric ? 8 : input.ConsumeIntegralInRange<int32_t>(1, 40);
    if (v.numeric && (shape & 2) != 0) {
      v.formatWidth = input.ConsumeIntegralInRange<int16_t>(1, 32);
      v.formatFlagAt136 = (shape & 4) != 0;
    }
    if ((shape & 0x18) == 0x18) v.flags = kVariableNotWritten;
    v.unmeasured = (shape & 0x60) == 0x60;
    v.name = Bytes(input, 32);
    v.label = Bytes(input, 40);
    // The host is asked whether a variable may be written only once it has
    // been measured; one it could not measure is written in full.
    if (v.flags != kVariableNotWritten || v.unmeasured) written++;
    set.variables.push_back(std::move(v));
  }
  const int observations = variables == 0 ? input.ConsumeIntegralInRange<int>(0, 3)
                                          : input.ConsumeIntegralInRange<int>(0, 4);
  for (int o = 0; o < observations; o++) {
    std::vector<standin::TestValue> values;
    for (const standin::TestVariable& v : set.variables) {
      if (v.numeric && v.formatWidth == 0) {
        values.push_back(standin::TestValue::Bits(input.ConsumeIntegral<uint64_t>()));
      } else {
        // A character value at most its length; a formatted text any.
        std::string text = Bytes(input, v.numeric ? 40 : static_cast<size_t>(v.length));
        values.push_back(standin::TestValue::Text(std::move(text)));
      }
    }
    set.observations.push_back(std::move(values));
  }
  standin::RegisterDataSet(f.host, set);

  HostAllocator* pool = f.pool->get();
  void* scope = CurrentTaskContext()->session;
  auto* entry = reinterpret_cast<EntryRecord*>(NewEntry(pool, flags, separator, options));
  PackageRecord package{};
  package.firstEntry = entry;
  package.entryCount = 1;
  StatusCode status = ConvertCsvEntries(pool, scope, &package, nullptr);
  if (status == kStatusTranscodeNoMapping || status == kStatusTranscodeNoMapping2) {
    // Bytes the session's character set has no character for (not UTF-8
    // in a UTF-8 session): the conversion fails and the package keeps its
    // data-set entry, with nothing else left behind.
    if (package.firstEntry != entry) std::abort();
    EntryRecordRelease(pool, scope, entry);
  } else if (status != kStatusOk) {
    std::fprintf(stderr, "the conversion failed with %08x\n", status);
    std::abort();
  } else {
    Check(f, package, entry, separatorChar, flags, limit, observations, written);
  }
  Settled(f);
  return 0;
}
