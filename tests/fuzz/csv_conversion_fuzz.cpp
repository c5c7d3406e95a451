// Fuzz target of the CSV conversion of a data set: a data-set entry of a
// data set whose variables (names, labels, lengths, formats, the flag
// that keeps one out), values (any bytes, numbers of any bit pattern, so
// the missing kinds among them), observation limit, separator and CSV
// flags come from the input, in a session whose encoding the input
// chooses (one of kSessionEncodings). The entry is converted into its
// temporary file entry as a publish converts it.
//
// The converted file is read back through Python's csv module (the
// interpreter is embedded and started once): one line per heading asked
// for and per observation read, and every field equals what the data set
// holds, decoded from the session's encoding: a name or label as it
// stands; a character or formatted value padded with blanks (or cut) to
// its width, a UTF-8 character the cut splits blanked; a number without
// format as its value (to the figures its text has room for), 0 as "0",
// a missing value as "." with its letter or underscore. The converted
// entry is named after the member with ".csv", in the session's encoding.
// The conversion fails only when a text it writes has bytes the session's
// encoding has no character for, with the transcoder's status, and the
// package then keeps its data-set entry. Once the entry is released
// nothing is left allocated, no data set is open, no file reference
// assigned and no file open, and the host has nothing to report.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>

#include <bit>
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

// check(data, delimiter, rows) reads the bytes as UTF-8 CSV (the default
// dialect but for the delimiter: blanks that pad a quoted field after its
// closing quote belong to the field) and answers an empty text when they
// give the rows expected, else what differs. Each expected cell is
// ("s", text) for a text, ("n", value, relative, absolute) for a number
// within the tolerances. csv.reader gives no field at all for an empty
// line, which is how a single empty field is written.
constexpr char kChecker[] = R"(
import csv, decimal, io

def check(data, delimiter, expected):
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return "the file is not UTF-8: %s" % e
    try:
        rows = list(csv.reader(io.StringIO(text, newline=""), delimiter=delimiter))
    except csv.Error as e:
        return "csv error: %s in %r" % (e, text)
    if len(rows) != len(expected):
        return "%d lines read back, %d written: %r" % (len(rows), len(expected), text)
    for number, (row, cells) in enumerate(zip(rows, expected)):
        if len(row) == 0 and len(cells) == 1:
            row = [""]
        if len(row) != len(cells):
            return "line %d: %d fields, %d variables: %r in %r" % (number + 1, len(row), len(cells), row, text)
        for field, cell in zip(row, cells):
            if cell[0] == "s":
                if field != cell[1]:
                    return "line %d: %r, not %r, in %r" % (number + 1, field, cell[1], text)
                continue
            # Compared as decimals: a text rounded up past the largest
            # double is still the number.
            try:
                got = decimal.Decimal(field)
            except decimal.InvalidOperation:
                return "line %d: %r is no number (%r) in %r" % (number + 1, field, cell[1], text)
            want = decimal.Decimal(cell[1])
            if not got.is_finite() or abs(got - want) > decimal.Decimal(cell[2]) * abs(want) + decimal.Decimal(cell[3]):
                return "line %d: %r, not %r, in %r" % (number + 1, field, cell[1], text)
    return ""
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

// The session encodings the conversion runs in, with the iconv name of
// their character set.
struct SessionCase {
  const char* name;
  const char* charset;
};
constexpr SessionCase kSessionEncodings[] = {
    {"UTF-8", "UTF-8"}, {"ISO-8859-1", "ISO-8859-1"}, {"US-ASCII", "ASCII"}, {"CP037", "CP037"}, {"CP1047", "CP1047"},
};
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
// routines make one; EntryRecordRelease frees it. The library's field
// (8 bytes, padded with the session's blank) and the options are the
// session's texts.
DataSetEntry* NewEntry(HostAllocator* pool, uint32_t flags, char separator, const std::string& library8,
                       const std::string& options) {
  auto* e = static_cast<DataSetEntry*>(HostAllocate(pool, sizeof(DataSetEntry), 2));
  e->head.entryType = kEntryDataSet;
  e->head.flags = kEntryFlagsMade;
  std::memcpy(e->library, library8.data(), 8);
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

// A number's bit pattern: any, a missing value of any kind (the kind is
// the complement of bits 40 to 47), a whole number or any double.
uint64_t NumberBits(FuzzedDataProvider& input) {
  switch (input.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: return input.ConsumeIntegral<uint64_t>();
    case 1:
      return 0xFFF0000000000000ull | (uint64_t{static_cast<uint8_t>(~input.ConsumeIntegral<uint8_t>())} << 40);
    case 2: return std::bit_cast<uint64_t>(static_cast<double>(input.ConsumeIntegral<int32_t>()));
    default: return std::bit_cast<uint64_t>(input.ConsumeFloatingPoint<double>());
  }
}

// A cell the file must give back.
struct Cell {
  bool number = false;
  std::string text;  // UTF-8
  double value = 0;
  double relative = 0;
  double absolute = 0;
};
using Rows = std::vector<std::vector<Cell>>;

// A text of the session as UTF-8; false when the session's encoding has no
// character for one of its bytes (the conversion then fails).
bool Decode(const SessionCase& session, const std::string& bytes, std::string* utf8) {
  if (std::strcmp(session.charset, "UTF-8") == 0) {
    // Well-formed UTF-8: no overlong form, surrogate or code above U+10FFFF.
    for (size_t at = 0; at < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[at]);
      const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      if (n == 0 || at + n > bytes.size()) return false;
      uint32_t code = n == 1 ? c : c & (0x7Fu >> n);
      for (size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(bytes[at + k]);
        if ((d & 0xC0) != 0x80) return false;
        code = (code << 6) | (d & 0x3Fu);
      }
      static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
      if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
      at += n;
    }
    *utf8 = bytes;
    return true;
  }
  if (std::strcmp(session.charset, "ASCII") == 0) {
    for (unsigned char c : bytes)
      if (c >= 0x80) return false;
    *utf8 = bytes;
    return true;
  }
  *utf8 = Recode(bytes, session.charset, "UTF-8");
  return true;
}

// The bytes at the end of a UTF-8 text that begin a character they do not
// complete (a lead byte and the continuation bytes after it).
size_t IncompleteTail(const std::string& text) {
  for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto c = static_cast<unsigned char>(text[text.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // Only C2 to F4 begin a character of more than one byte.
    const size_t n = c < 0x80 ? 1 : c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    return n > back ? back : 0;
  }
  return 0;
}

// What a number without format is written as.
Cell NumberCell(uint64_t bits, bool extended) {
  Cell cell;
  if (((bits >> 52) & 0x7FF) == 0x7FF) {
    // Missing: the kind is the complement of bits 40 to 47.
    const auto kind = static_cast<uint8_t>(~(bits >> 40) & 0xFF);
    cell.text = ".";
    if (kind == 0x2D) cell.text += '_';
    if (kind >= 'A' && kind <= 'Z') cell.text += static_cast<char>(kind);
    return cell;
  }
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  if (value == 0) {
    cell.text = "0";
    return cell;
  }
  cell.number = true;
  cell.value = value;
  // Twelve characters keep at least five figures; the extended form has
  // every figure of the whole part and 32 of the fraction.
  cell.relative = extended ? 1e-12 : 1e-4;
  cell.absolute = extended ? 1e-31 : 0;
  return cell;
}

// The heading and observation rows the file must hold; false when a text
// the conversion writes has a byte the session has no character for.
bool ExpectedRows(const SessionCase& session, const standin::TestDataSet& set, uint32_t flags, int read,
                  Rows* rows) {
  const bool utf8 = std::strcmp(session.charset, "UTF-8") == 0;
  const auto writtenVariable = [](const standin::TestVariable& v) {
    return v.flags != kVariableNotWritten || v.unmeasured;
  };
  bool decodable = true;
  auto text = [&](const std::string& bytes) {
    Cell cell;
    decodable &= Decode(session, bytes, &cell.text);
    return cell;
  };
  if ((flags & kCsvNoVariables) == 0) {
    rows->emplace_back();
    for (const auto& v : set.variables)
      if (writtenVariable(v)) rows->back().push_back(text(v.name));
  }
  if ((flags & kCsvNoLabels) == 0) {
    rows->emplace_back();
    for (const auto& v : set.variables)
      if (writtenVariable(v)) rows->back().push_back(text(v.label));
  }
  for (int o = 0; o < read; ++o) {
    rows->emplace_back();
    for (size_t i = 0; i < set.variables.size(); ++i) {
      const standin::TestVariable& v = set.variables[i];
      if (!writtenVariable(v)) continue;
      const standin::TestValue& value = set.observations[static_cast<size_t>(o)][i];
      if (v.numeric && v.formatWidth == 0) {
        rows->back().push_back(NumberCell(value.bits, (flags & kCsvExtended) != 0));
        continue;
      }
      // Padded with blanks, or cut, to the width; a cut UTF-8 character
      // is blanked.
      const size_t width = static_cast<size_t>(v.formatWidth != 0 ? v.formatWidth : v.length);
      std::string field = value.text.substr(0, width);
      const std::string blank = session.charset[0] == 'C' ? Recode(" ", "UTF-8", session.charset) : " ";
      if (utf8) {
        size_t significant = field.find_last_not_of(' ') + 1;
        const size_t cut = IncompleteTail(field.substr(0, significant));
        field.replace(significant - cut, cut, std::string(cut, ' '));
      }
      while (field.size() < width) field += blank;
      rows->back().push_back(text(field));
    }
  }
  return decodable;
}

// Reads the converted file back (see above) and releases the new entry.
void Check(Fixture& f, const SessionCase& session, PackageRecord& package, EntryRecord* entry,
           char separatorChar, const Rows& rows) {
  HostAllocator* pool = f.pool->get();
  void* scope = CurrentTaskContext()->session;
  EntryRecord* csv = package.firstEntry;
  if (csv == nullptr || csv == entry || csv->head.entryType != kEntryBinaryFile || csv->head.next != nullptr)
    std::abort();
  const auto* file = EntryAs<FileEntry>(csv);
  const std::string name(file->fileName, static_cast<size_t>(file->fileNameLength));
  if (name != "T" + Recode(".csv", "UTF-8", session.charset)) {
    std::fprintf(stderr, "the converted entry is named \"%s\" in a %s session\n", name.c_str(), session.name);
    std::abort();
  }
  const std::string bytes = FileBytes(f.host, file);

  PyObject* expected = PyList_New(static_cast<Py_ssize_t>(rows.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    PyObject* row = PyList_New(static_cast<Py_ssize_t>(rows[r].size()));
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const Cell& cell = rows[r][c];
      PyObject* item = cell.number ? Py_BuildValue("(sddd)", "n", cell.value, cell.relative, cell.absolute)
                                   : Py_BuildValue("(ss#)", "s", cell.text.data(),
                                                   static_cast<Py_ssize_t>(cell.text.size()));
      if (item == nullptr) {
        PyErr_Print();
        std::abort();
      }
      PyList_SET_ITEM(row, static_cast<Py_ssize_t>(c), item);
    }
    PyList_SET_ITEM(expected, static_cast<Py_ssize_t>(r), row);
  }
  const std::string delimiter = separatorChar == 0 ? "," : std::string(1, separatorChar);
  PyObject* result = PyObject_CallFunction(f.check, "y#sO", bytes.data(), static_cast<Py_ssize_t>(bytes.size()),
                                           delimiter.c_str(), expected);
  Py_DECREF(expected);
  if (result == nullptr) {
    PyErr_Print();
    std::abort();
  }
  const std::string answer = PyUnicode_AsUTF8(result);
  Py_DECREF(result);
  if (!answer.empty()) {
    std::fprintf(stderr, "%s session: %s\n", session.name, answer.c_str());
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
  const SessionCase& session =
      kSessionEncodings[input.ConsumeIntegralInRange<size_t>(0, std::size(kSessionEncodings) - 1)];
  standin::SetSessionCharset(f.host, session.name);
  const bool ebcdic = session.charset[0] == 'C';
  const char separatorChar = kSeparators[input.ConsumeIntegralInRange<size_t>(0, sizeof kSeparators - 1)];
  const char separator =
      separatorChar == 0 || !ebcdic ? separatorChar : Recode(std::string(1, separatorChar), "UTF-8", session.charset)[0];
  const uint32_t flags = input.ConsumeIntegral<uint8_t>() & (kCsvNoVariables | kCsvNoLabels | kCsvExtended);
  const int limit = input.ConsumeIntegralInRange<int>(-1, 4);
  const std::string options = limit < 0 ? "" : Recode("OBS=" + std::to_string(limit), "UTF-8", session.charset);
  const std::string library8 = Recode("WORK    ", "UTF-8", session.charset);

  standin::TestDataSet set;
  set.library = library8.substr(0, 4);
  set.member = "T";
  const int variables = input.ConsumeIntegralInRange<int>(0, 5);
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
    // The host is asked whether a variable may be written only once it has
    // been measured; one it could not measure is written in full.
    v.unmeasured = (shape & 0x60) == 0x60;
    v.name = Bytes(input, 32);
    v.label = Bytes(input, 40);
    set.variables.push_back(std::move(v));
  }
  const int observations = variables == 0 ? input.ConsumeIntegralInRange<int>(0, 3)
                                          : input.ConsumeIntegralInRange<int>(0, 4);
  for (int o = 0; o < observations; o++) {
    std::vector<standin::TestValue> values;
    for (const standin::TestVariable& v : set.variables) {
      if (v.numeric && v.formatWidth == 0) {
        values.push_back(standin::TestValue::Bits(NumberBits(input)));
      } else {
        // A character value at most its length; a formatted text any.
        std::string text = Bytes(input, v.numeric ? 40 : static_cast<size_t>(v.length));
        values.push_back(standin::TestValue::Text(std::move(text)));
      }
    }
    set.observations.push_back(std::move(values));
  }
  standin::RegisterDataSet(f.host, set);
  const int read = limit < 0 || limit > observations ? observations : limit;
  Rows rows;
  const bool decodable = ExpectedRows(session, set, flags, read, &rows);

  HostAllocator* pool = f.pool->get();
  void* scope = CurrentTaskContext()->session;
  auto* entry = reinterpret_cast<EntryRecord*>(NewEntry(pool, flags, separator, library8, options));
  PackageRecord package{};
  package.firstEntry = entry;
  package.entryCount = 1;
  StatusCode status = ConvertCsvEntries(pool, scope, &package, nullptr);
  if (!decodable) {
    // Bytes the session's encoding has no character for: the conversion
    // fails and the package keeps its data-set entry, with nothing else
    // left behind.
    if (status != kStatusTranscodeNoMapping && status != kStatusTranscodeNoMapping2) {
      std::fprintf(stderr, "%s session: a text with bytes of no character gives %08x\n", session.name, status);
      std::abort();
    }
    if (package.firstEntry != entry) std::abort();
    EntryRecordRelease(pool, scope, entry);
  } else if (status != kStatusOk) {
    std::fprintf(stderr, "%s session: the conversion failed with %08x\n", session.name, status);
    std::abort();
  } else {
    Check(f, session, package, entry, separatorChar, rows);
  }
  Settled(f);
  return 0;
}
