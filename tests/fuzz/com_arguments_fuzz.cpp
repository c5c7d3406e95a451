// Fuzz target of late-bound COM arguments: a client calls every member of
// the three module classes (ResultPackageService, ResultPackage and
// ResultPackageHTMLEntry; PUBSVC, PUBOBJ and PUBHTML loaded by name),
// found by name as the classes' method tables declare them, through the
// stand-in's COM proxies and call service. Most calls pass the arguments a
// member declares, of any content: texts of any bytes (null ones among
// them), integers, booleans, dates, objects the client holds (packages,
// HTML entries, the outside entry objects), string arrays of any shape,
// and array outputs by reference. The others pass VARIANTs of any type and
// count. Objects handed back are kept for later calls of the same input.
//
// What must hold:
// - every call answers; a creating or opening member (CreateResultPackage,
//   BrowseResultPackage, PublishReturningPackage, GetEntry, the Add and
//   Open members) that answers S_OK hands back an object;
// - a successful Add member other than ExpandViewer adds exactly one entry
//   to its package;
// - at the end of each input every package held counts the entries it
//   lists (ListEntries) and hands out each of them (GetEntry) and no more;
// - what the getters and listings answer is what the client gave: for a
//   package the client made (CreateResultPackage) and the entries it
//   added by declared arguments, the harness keeps what it passed (texts
//   kept only when they carry no NUL and no surrogate; descriptions without
//   their trailing blanks), and the package's
//   Description, EntryCount and BrowseOnly, each ListEntries row (the
//   entry's kind by the member that added it, its description and
//   position; a filtered listing lists some of the rows, in order), and an
//   added HTML entry's Description, Index, URLs and whether each of its
//   parts is included answer it; an entry copied (AddEntry) counts without
//   being compared, and a viewer expanded stops the comparison;
// - what an HTML entry's record carries, read from the record itself (its
//   object keeps a copy of the encoding it was added with, which its
//   getters and listings read, so they cannot show the record's): an
//   entry added with an encoding carries the session's bytes of that
//   text; a copy (AddEntry) carries its source record's encoding and each
//   file's charset with the offset of its declaration, byte for byte; a
//   publish gives each scratch file that declares no charset the charset
//   its entry's carried encoding falls back on, at offset 0;
// - once the client has closed its packages and let go of everything, the
//   host holds no more than before (memory, file references) and has
//   nothing to report.
//
// The texts of members that name files, transports or stored packages are
// keywords or names in a scratch directory (a plain alphabet after it, no
// path separator), so that a publish or a delete stays inside it; a few
// files there can be named. A keyword taken as an archive path or a
// destination is a relative path, which the archive modules take under the
// scratch directory too.
//
// Keywords come from a short list and from the modules' own tables (lists
// generated from their sources at build time): transports, property names
// and values, member types, the channels of a repository whose subscribers
// are of every transport kind; the data set WORK.CLASS is there under its
// names, so that a library member entry is made and its property table
// read. A properties argument holds rows of property names and values; the
// filter of ListEntries is a filter expression of the entries' attributes.
// Arguments are now and then of another type the call service takes for
// the declared one (a 16-bit integer, an array of variants, an unknown
// object) or of a type it refuses. An input that starts with 0xFE runs in
// the session encoding its second byte names (UTF-8, Latin-1, ASCII, CP037,
// CP1047), where the client's texts reach the modules in the session's
// characters; any other runs in UTF-8.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "frame/class_records.h"
#include "frame/method_table.h"
#include "frame/method_wrapper.h"
#include "platform/ole/late_bound.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "package/records.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/data_sets.h"
#include "platform/host/encoding.h"
#include "tests/fuzz/charset_oracle.h"
#include "tests/fuzz/com_client.h"
#include "tests/fuzz/scratch_directory.h"
#include "tests/fuzz/subscriber_channels.h"

namespace {

using namespace zor;

// The names in the scratch directory: letters, digits and a few marks, no
// path separator, no dot (a name of two dots is the parent directory).
constexpr std::string_view kPlainAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-=* ";
// Transports, property names and values the members know.
constexpr const char16_t* kKeywords[] = {u"ARCHIVE",   u"TO_ARCHIVE", u"FROM_ARCHIVE", u"QUEUE",        u"TO_QUEUE",
                                         u"FROM_QUEUE", u"EMAIL",     u"WEBDAV",       u"SharePoint",   u"REQUESTER",
                                         u"ARCHIVE_PATH", u"LOAD_NESTED", u"NO",       u"NESTED_NAME",  u"utf-8"};
// The modules' keywords, the data-set property table's names and values,
// and the names the entry filter compares, from their sources.
constexpr const char* kModuleKeywords[] = {
#include "com_arguments_fuzz_keywords.inc"
    "WORK", "CLASS", "ALL", "EVENTS", "LOCKED"};
constexpr const char* kDataSetProperties[] = {
#include "data_set_properties_keywords.inc"
};
constexpr const char* kFilterNames[] = {
#include "entry_filter_names_keywords.inc"
};
constexpr const char* kSessions[] = {"UTF-8", "ISO-8859-1", "ASCII", "CP037", "CP1047"};
// The charset name the host gives each session's encoding, in the same order.
constexpr const char* kSessionCharsets[] = {"utf-8", "iso-8859-1", "us-ascii", "ibm037", "ibm-1047"};
// The transport keywords the service and the packages take, in any case.
constexpr const char* kTransportKeywords[] = {"QUEUE", "ARCHIVE", "EMAIL", "WEBDAV", "SharePoint", "REQUESTER",
                                              "queue", "Archive"};

constexpr const char* kScratchFiles[][2] = {
    {"page.htm", "<html><head><meta charset=\"utf-8\"></head><body>page</body></html>"},
    {"frame.htm", "<html><frameset></frameset></html>"},
    {"data.txt", "line one\nline two\n"},
    {"page1.htm", "<html>1</html>"},
    {"page2.htm", "<html>2</html>"},
};

// The scratch directory, made once. The archive modules take a relative
// path (a keyword given as a destination or an archive path) under it, not
// under the working directory.
const std::filesystem::path& Scratch() {
  static const testing::TempDirectory* const scratch = [] {
    const testing::TempDirectory* made = fuzz::NewScratchDirectory("com");
    fuzz::SetUpSubscriberChannels(made->path().string());
    return made;
  }();
  return scratch->path();
}

// Leaves only the scratch files in the directory.
void ResetScratch() {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(Scratch(), ignored)) {
    bool keep = false;
    for (const auto& file : kScratchFiles) keep = keep || entry.path().filename() == file[0];
    if (!keep) fs::remove_all(entry.path(), ignored);
  }
  for (const auto& file : kScratchFiles)
    if (!fs::exists(Scratch() / file[0])) std::ofstream(Scratch() / file[0], std::ios::binary) << file[1];
}

bool Named(const MethodInfo& method, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names)
    if (method.name == name) return true;
  return false;
}

// Members whose texts are kept plain (see above).
// (A library member names no file: its library and member are names the
// host's data sets answer to.)
bool Contained(const MethodInfo& method) {
  return Named(method, {"Publish", "PublishReturningPackage", "DeleteResultPackage", "BrowseResultPackage",
                        "AddFileEntry", "AddFileEntry_2", "AddHTMLEntry", "AddViewerEntry", "ExpandViewer",
                        "GetDependency", "AddCompanions", "AddCompanions_2"});
}

// The data set library member entries name, under its names in every
// session's characters.
void RegisterDataSet(standin::StandInHost& host) {
  for (const char* charset : {"UTF-8", "CP037"}) {
    auto name = [charset](const char* ascii) { return fuzz::AsciiInSession(ascii, charset); };
    standin::TestDataSet table{name("WORK"), name("CLASS"), {{name("Name"), "", false, 8}, {name("Age"), "", true, 8}}, {}};
    table.observations = {{standin::TestValue::Text(name("Alfred")), standin::TestValue::Number(14)}};
    standin::RegisterDataSet(host, table);
  }
}

// Members that hand back a new or found object when they answer S_OK:
// those that make, add, open or get one (not the container, parent or
// dependency getters, whose object may be none).
bool HandsAnObject(const MethodInfo& method) {
  const unsigned n = method.argumentCount;
  if (n == 0 || method.arguments[n - 1].kind != ValueKind::Object || method.arguments[n - 1].direction != kArgOut)
    return false;
  const std::string_view name = method.name;
  return name.rfind("Add", 0) == 0 || name.rfind("Open", 0) == 0 || name == "ExpandViewer" || name == "GetEntry" ||
         name == "CreateResultPackage" || name == "BrowseResultPackage" || name == "PublishReturningPackage";
}

// What the client passed for one declared argument: its type, its text
// when it is a string the modules keep as given, a boolean.
struct Passed {
  VARTYPE vt = VT_EMPTY;
  std::optional<std::u16string> text;
  bool flag = false;
  int32_t number = 0;
  InstanceHandle* object = nullptr;
};

Passed Seen(const VARIANT& v) {
  Passed p;
  p.vt = v.vt;
  if (v.vt == VT_BSTR) {
    std::u16string text = v.bstrVal != nullptr ? std::u16string(v.bstrVal, SysStringLen(v.bstrVal)) : u"";
    bool kept = true;
    for (char16_t c : text) kept = kept && c != 0 && (c < 0xD800 || c >= 0xE000);
    if (kept) p.text = std::move(text);
  } else if (v.vt == VT_BOOL) {
    p.flag = v.boolVal != 0;
  } else if (v.vt == VT_I4) {
    p.number = v.lVal;
  } else if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
    p.object = static_cast<InterfaceInstance*>(v.pdispVal)->compRef;
  }
  return p;
}

// A text as a package or an entry keeps it (a description, a URL, a file
// name): without trailing blanks.
std::optional<std::u16string> Description(const Passed* passed) {
  if (passed == nullptr || !passed->text) return std::nullopt;
  std::u16string text = *passed->text;
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return text;
}

std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// The harness's model of a package the client made and of the entries it
// added: what a listing and the getters must answer. An unknown kind is
// -1, an unknown description none.
struct EntryModel {
  int32_t kind = -1;
  std::optional<std::u16string> description;
  // What a filter reads of the entry (known only for an entry the client
  // added by declared arguments, not for a copy): its MIME type (empty when
  // it has none) and the values of its option KIND (none: no such option;
  // unknown: an option list the harness does not know).
  bool filterable = false;
  std::optional<std::u16string> mimeType;
  std::optional<std::optional<std::vector<std::u16string>>> kindValues;
};
struct PackageModel {
  bool sure = true;  // false once something the model does not follow changed it
  std::optional<std::u16string> description;
  std::vector<EntryModel> entries;
};
struct HtmlModel {
  InstanceHandle* package = nullptr;
  int32_t index = 0;
  std::optional<std::u16string> description;
  std::optional<std::u16string> urls[3];   // frame, contents, page
  std::optional<std::u16string> names[3];  // the parts' file names
};

// Option lists an added entry is given now and then, with the values of
// KIND each gives (names are upper-cased as a listing parses them; values
// carry no quotes).
struct ShapedOptions {
  const char16_t* text;
  bool hasKind;
  std::vector<std::u16string> kind;
};
const ShapedOptions kShapedOptions[] = {
    {u"", false, {}},
    {u"KIND=x", true, {u"x"}},
    {u"KIND=(x y)", true, {u"x", u"y"}},
    {u"kind=(x, y)", true, {u"x", u"y"}},
    {u"KIND=report OTHER=x", true, {u"report"}},
    {u"OTHER=x", false, {}},
    {u"KIND='a b'", true, {u"a b"}},
    {u"KIND=(fuzzed x report)", true, {u"fuzzed", u"x", u"report"}},
};

// The KIND values of an option list the client passed, when the harness
// knows them (a shaped list, or a text of blanks: no list).
std::optional<std::optional<std::vector<std::u16string>>> KindValues(const std::optional<std::u16string>& text) {
  if (!text) return std::nullopt;
  if (text->find_first_not_of(u' ') == std::u16string::npos) return std::optional<std::vector<std::u16string>>();
  for (const ShapedOptions& shaped : kShapedOptions)
    if (*text == shaped.text) {
      if (!shaped.hasKind) return std::optional<std::vector<std::u16string>>();
      return std::optional<std::vector<std::u16string>>(shaped.kind);
    }
  return std::nullopt;
}

// A filter ListEntries is handed, as the harness builds it: comparisons
// joined by & and | (which group to the right), each of a name (upper-cased)
// and an operator with one value or a list of them (values without quotes).
struct FilterComparison {
  std::u16string name;
  char op = '=';  // '=', '!' (for !=), '?'
  std::vector<std::u16string> values;
  bool list = false;
};
struct FilterModel {
  std::vector<FilterComparison> comparisons;
  std::vector<char> combinators;  // between comparisons i and i + 1
};
// A three-valued truth: the harness may not know what an entry holds.
enum class Truth { kFalse, kTrue, kUnknown };

Truth Of(bool b) { return b ? Truth::kTrue : Truth::kFalse; }

bool Ascii(const std::u16string& text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

// One comparison over an entry the harness follows.
Truth Compare(const FilterComparison& c, const EntryModel& entry) {
  if (!entry.filterable) return Truth::kUnknown;
  const bool builtIn = c.name == u"_DESCRIPTION_" || c.name == u"_MIMETYPE_";
  if (builtIn) {
    const std::optional<std::u16string>& text = c.name == u"_DESCRIPTION_" ? entry.description : entry.mimeType;
    // (A text beyond ASCII is compared as the session's bytes.)
    if (!text || !Ascii(*text)) return Truth::kUnknown;
    if (c.list) return Truth::kFalse;
    const std::u16string& value = c.values[0];
    if (c.op == '=') return Of(*text == value);
    if (c.op == '!') return Of(*text != value);
    return Of(!text->empty() && text->find(value) != std::u16string::npos);
  }
  if (c.name != u"KIND") {
    // No shaped list holds another name the filter asks for.
    return entry.kindValues ? Truth::kFalse : Truth::kUnknown;
  }
  if (!entry.kindValues) return Truth::kUnknown;
  if (!*entry.kindValues) return Truth::kFalse;
  const std::vector<std::u16string>& node = **entry.kindValues;
  const size_t m = node.size(), n = c.values.size();
  auto among = [&node](const std::u16string& v) { return std::find(node.begin(), node.end(), v) != node.end(); };
  size_t in = 0;
  for (const std::u16string& v : c.values) in += among(v) ? 1 : 0;
  if (c.op == '=') return Of(m == n && n > 0 && in == n);
  if (c.op == '?') return Of(m >= n && n > 0 && in == n);
  return Of(m != n || in == 0);
}

// The whole filter over an entry: a & b | c is a & (b | c).
Truth Select(const FilterModel& filter, const EntryModel& entry) {
  Truth result = Compare(filter.comparisons.back(), entry);
  for (size_t i = filter.comparisons.size() - 1; i-- > 0;) {
    const Truth left = Compare(filter.comparisons[i], entry);
    if (filter.combinators[i] == '&') {
      result = left == Truth::kFalse || result == Truth::kFalse ? Truth::kFalse
               : left == Truth::kTrue && result == Truth::kTrue ? Truth::kTrue
                                                                 : Truth::kUnknown;
    } else {
      result = left == Truth::kTrue || result == Truth::kTrue ? Truth::kTrue
               : left == Truth::kFalse && result == Truth::kFalse ? Truth::kFalse
                                                                   : Truth::kUnknown;
    }
  }
  return result;
}

// The data-set properties of AddLibraryMemberEntry as the harness applies
// them, row by row: what the entry must hold, or the status the add must
// fail with. Known only for rows of ASCII texts without NUL.
struct DataSetModel {
  HRESULT status = kS_OK;
  uint32_t memberFlags = 0;
  uint32_t csvFlags = 0;
  char separator = 0;
  std::optional<std::string> options;  // DATASET_OPTIONS in the session's bytes
  uint32_t transformation = 0;
};
std::string UpperAscii(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c >= u'a' && c <= u'z' ? c - 32 : c);
  return out;
}
std::optional<DataSetModel> ApplyDataSetRows(const std::vector<std::pair<std::u16string, std::u16string>>& rows,
                                             const char* session) {
  constexpr HRESULT kUnknownProperty = static_cast<HRESULT>(0x80149838u);
  constexpr HRESULT kBadValue = static_cast<HRESULT>(0x80149862u);
  constexpr HRESULT kBadTransformation = static_cast<HRESULT>(0x80149861u);
  DataSetModel model;
  for (const auto& [name, value] : rows) {
    for (const std::u16string* text : {&name, &value})
      for (char16_t c : *text)
        if (c == 0 || c >= 0x7F) return std::nullopt;
    // The name with its full length; the value without its trailing blanks.
    std::u16string trimmed = value;
    while (!trimmed.empty() && trimmed.back() == u' ') trimmed.pop_back();
    const std::string key = UpperAscii(name), word = UpperAscii(trimmed);
    if (key == "ALLOW_READ_PROTECTED_MEMBER") {
      if (word == "YES") model.memberFlags |= 1u;
      else if (word == "NO") model.memberFlags &= ~1u;
      else model.status = kBadValue;
    } else if (key == "CSV_FLAG") {
      if (word == "NO_LABELS") model.csvFlags |= 2u;
      else if (word == "NO_VARIABLES") model.csvFlags |= 1u;
      else if (word == "EXTENDED") model.csvFlags |= 8u;
      else model.status = kBadValue;
    } else if (key == "CSV_SEPARATOR") {
      if (trimmed.size() == 1) model.separator = fuzz::AsciiInSession(std::string(1, static_cast<char>(trimmed[0])), session)[0];
      else model.status = kBadValue;
    } else if (key == "DATASET_OPTIONS") {
      model.options = fuzz::AsciiInSession(std::string(trimmed.begin(), trimmed.end()), session);
    } else if (key == "TRANSFORMATION_TYPE") {
      if (word == "CSV") model.transformation = 1;
      else model.status = kBadTransformation;
    } else {
      model.status = kUnknownProperty;
    }
    if (model.status != kS_OK) return model;
  }
  return model;
}

// The listing kind of an entry each adding member makes (-1: it depends).
int32_t ListedKind(std::string_view member, const Passed* isText) {
  if (member == "AddHTMLEntry" || member == "AddHTMLEntry_2") return 1;
  if (member == "AddReferenceEntry") return 5;
  if (member == "AddViewerEntry") return 6;
  if ((member == "AddFileEntry" || member == "AddFileEntry_2") && isText != nullptr && isText->vt == VT_BOOL)
    return isText->flag ? 3 : 4;
  return -1;
}

void Mismatch(const char* what, const std::string& got, const std::string& expected) {
  std::fprintf(stderr, "%s answers \"%s\", not \"%s\"\n", what, got.c_str(), expected.c_str());
  std::abort();
}

// A text of printable ASCII characters, which every session holds.
bool Printable(const std::u16string& text) {
  for (char16_t c : text)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

std::string Counted(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}

// The text an HTML entry's files that declare no charset fall back on, as
// its record carries it (a copy and a publish read it there).
std::string CarriedEncoding(const HtmlEntry* record) {
  const char* text = nullptr;
  int32_t length = 0;
  HtmlEntryFallback(record, &text, &length);
  return Counted(text, length);
}

// Each file of an HTML entry as its record holds it, by part ("frame",
// "body0", "companion1", ...).
std::vector<std::pair<std::string, const HtmlFileRef*>> HtmlFiles(const HtmlEntry* e) {
  std::vector<std::pair<std::string, const HtmlFileRef*>> files = {
      {"frame", &e->frame}, {"contents", &e->contents}, {"page", &e->page}};
  for (int32_t i = 0; e->bodyItems != nullptr && i < e->bodyCount; ++i)
    if (e->bodyItems[i] != nullptr) files.emplace_back("body" + std::to_string(i), e->bodyItems[i]);
  for (int32_t i = 0; e->companions != nullptr && i < e->companionCount; ++i)
    if (e->companions[i] != nullptr) files.emplace_back("companion" + std::to_string(i), &e->companions[i]->file);
  return files;
}

struct Held {
  InterfaceInstance* instance = nullptr;  // null: the service, which the client keeps
  InstanceHandle* compRef = nullptr;
  const ClassMethodTable* table = nullptr;  // null: an outside object, only passed as an argument
  bool closed = false;                      // a package the client closed
};

// Whether a text argument, or a cell of a string array (of BSTRs or of
// VARIANTs), holds a NUL.
bool HoldsNul(const VARIANT& v) {
  auto text = [](BSTR b) {
    return b != nullptr && std::u16string_view(b, SysStringLen(b)).find(u'\0') != std::u16string_view::npos;
  };
  if (v.vt == VT_BSTR) return text(v.bstrVal);
  if ((v.vt & VT_ARRAY) == 0 || v.parray == nullptr) return false;
  const VARTYPE element = static_cast<VARTYPE>(v.vt & ~VT_ARRAY);
  const uint32_t rows = SafeArrayRows(v.parray);
  const uint32_t columns = SafeArrayColumns(v.parray);
  for (uint32_t r = 0; r < rows; ++r)
    for (uint32_t c = 0; c < columns; ++c) {
      void* cell = SafeArrayElement(v.parray, r, c);
      if (element == VT_BSTR && text(*static_cast<BSTR*>(cell))) return true;
      if (element == VT_VARIANT && static_cast<VARIANT*>(cell)->vt == VT_BSTR && text(static_cast<VARIANT*>(cell)->bstrVal))
        return true;
    }
  return false;
}

class Input {
 public:
  Input(fuzz::ComClient& client, FuzzedDataProvider& data) : client_(client), data_(data) {}

  // Any text; a plain one is a name in the scratch directory.
  std::u16string Text(bool plain) {
    const std::string bytes = data_.ConsumeRandomLengthString(64);
    std::u16string text;
    if (plain) {
      text = Scratch().u16string() + u"/";
      for (char c : bytes) text += static_cast<char16_t>(kPlainAlphabet[static_cast<uint8_t>(c) % kPlainAlphabet.size()]);
      return text;
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
      text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
    return text;
  }
  // A keyword of the short list or of the modules' tables.
  std::u16string Keyword() {
    const size_t at = data_.ConsumeIntegralInRange<size_t>(0, std::size(kKeywords) + std::size(kModuleKeywords) - 1);
    if (at < std::size(kKeywords)) return kKeywords[at];
    return Wide(kModuleKeywords[at - std::size(kKeywords)]);
  }
  static std::u16string Wide(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
  static BSTR Allocated(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size())); }
  // A text argument or array cell as the client passes it: where the
  // input asks for NULs last (0xFB), now and then with a NUL as its last
  // character, which the call service must refuse as one inside it.
  BSTR Given(std::u16string text) {
    if (nulLast_ && data_.ConsumeIntegralInRange<int>(0, 3) == 0) text += u'\0';
    return Allocated(text);
  }

  // A properties argument: rows of a property name (of the data-set
  // property table or the modules' keywords) and a value (of the table, a
  // name in the scratch directory or any text); now and then any array.
  VARIANT Properties(bool plain) {
    if (data_.ConsumeIntegralInRange<int>(0, 3) == 0) return Array(true, 2, plain);
    const uint32_t rows = data_.ConsumeIntegralInRange<uint32_t>(1, 4);
    properties_.emplace();
    SAFEARRAYBOUND bounds[2] = {{rows, 0}, {2, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 2, bounds);
    for (uint32_t r = 0; r < rows; ++r) {
      // Mostly a name of the data-set property table, now and then in
      // lower case or with a trailing blank (which makes it another name).
      static constexpr const char* kNames[] = {"ALLOW_READ_PROTECTED_MEMBER", "CSV_FLAG", "CSV_SEPARATOR",
                                               "DATASET_OPTIONS", "TRANSFORMATION_TYPE"};
      std::u16string name;
      switch (data_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: case 1: name = Wide(kNames[data_.ConsumeIntegralInRange<size_t>(0, std::size(kNames) - 1)]); break;
        case 2: name = Wide(kDataSetProperties[data_.ConsumeIntegralInRange<size_t>(0, std::size(kDataSetProperties) - 1)]); break;
        default: name = Keyword();
      }
      switch (data_.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: for (char16_t& c : name) c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; break;
        case 1: name += u' '; break;
        default: break;
      }
      std::u16string value;
      // The values a keyword row takes (and one near them) half the time;
      // a separator is mostly one character, or near one.
      static const std::map<std::u16string, std::vector<std::u16string>> kTaken = {
          {u"ALLOW_READ_PROTECTED_MEMBER", {u"YES", u"no", u"Y"}},
          {u"CSV_FLAG", {u"NO_LABELS", u"NO_VARIABLES", u"extended", u"LABELS"}},
          {u"TRANSFORMATION_TYPE", {u"CSV", u"csv ", u"XML"}}};
      if (const auto taken = kTaken.find(name); taken != kTaken.end() && data_.ConsumeBool()) {
        value = taken->second[data_.ConsumeIntegralInRange<size_t>(0, taken->second.size() - 1)];
      } else switch (name == u"CSV_SEPARATOR" ? 3 : data_.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: case 1: value = Wide(kDataSetProperties[data_.ConsumeIntegralInRange<size_t>(0, std::size(kDataSetProperties) - 1)]); break;
        case 2: value = Text(plain); break;
        default: {
          // A separator, or a value near one the table takes (blanks
          // around it, none, two characters).
          static constexpr const char16_t* kNear[] = {u",", u";", u" ", u"", u"; ", u" ;", u";;", u"\t",
                                                     u"YES ", u"csv", u"  "};
          value = data_.ConsumeBool() ? std::u16string(data_.ConsumeBool() ? u"," : u";")
                                      : kNear[data_.ConsumeIntegralInRange<size_t>(0, std::size(kNear) - 1)];
        }
      }
      properties_->emplace_back(name, value);
      *static_cast<BSTR*>(SafeArrayElement(array, r, 0)) = Given(name);
      *static_cast<BSTR*>(SafeArrayElement(array, r, 1)) = Given(value);
    }
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
    v.parray = array;
    return v;
  }

  // A filter of ListEntries: comparisons of the entries' built-in
  // attributes (the names the filter knows, between underscores) and
  // option names, joined by & and |, now and then in parentheses; or any text.
  VARIANT Filter() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    filter_.reset();
    if (data_.ConsumeIntegralInRange<int>(0, 4) == 0) {
      v.bstrVal = Bstr(false);
      return v;
    }
    std::string filter;
    FilterModel model;
    for (int n = data_.ConsumeIntegralInRange<int>(1, 3); n > 0; --n) {
      if (!filter.empty()) {
        const bool both = data_.ConsumeBool();
        filter += both ? " & " : " | ";
        model.combinators.push_back(both ? '&' : '|');
      }
      // (Where the texts are made of the values, half the comparisons are
      // of the two texts, the description and the MIME type.)
      std::string name;
      if (shapedTexts_ && data_.ConsumeBool())
        name = data_.ConsumeBool() ? "_DESCRIPTION_" : "_MIMETYPE_";
      else
        name = data_.ConsumeBool()
                   ? "_" + std::string(kFilterNames[data_.ConsumeIntegralInRange<size_t>(0, std::size(kFilterNames) - 1)]) + "_"
                   : std::string(data_.ConsumeBool() ? "KIND" : "kind");
      static constexpr const char* kOperators[] = {"=", "!=", "?"};
      static constexpr const char* kValues[] = {"x", "report", "'a b'", "(x, y)", "text/html", "\"\"", "fuzzed"};
      // The values as compared: without quotes, a list in parentheses.
      static const std::vector<std::u16string> kCompared[] = {{u"x"},         {u"report"}, {u"a b"}, {u"x", u"y"},
                                                              {u"text/html"}, {u""},       {u"fuzzed"}};
      const size_t op = data_.ConsumeIntegralInRange<size_t>(0, 2);
      const size_t value = data_.ConsumeIntegralInRange<size_t>(0, std::size(kValues) - 1);
      std::string comparison = name + " " + kOperators[op] + " " + kValues[value];
      filter += data_.ConsumeIntegralInRange<int>(0, 3) == 0 ? "(" + comparison + ")" : comparison;
      FilterComparison c;
      c.name = Wide(UpperAscii(Wide(name)));
      c.op = "=!?"[op];
      c.values = kCompared[value];
      c.list = value == 3;
      model.comparisons.push_back(std::move(c));
    }
    filter_ = std::move(model);
    v.bstrVal = Allocated(Wide(filter));
    return v;
  }

  // An array of variants of the declared elements' types the call service
  // coerces (strings or empties; 32- or 16-bit integers), now and then a
  // cell of another type.
  VARIANT VariantArray(bool strings, uint32_t dimensions, bool plain) {
    const bool two = dimensions == 2 || (dimensions == 0 && data_.ConsumeBool());
    SAFEARRAYBOUND bounds[2] = {{data_.ConsumeIntegralInRange<uint32_t>(0, 4), 0},
                                {data_.ConsumeIntegralInRange<uint32_t>(0, 3), 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, two ? 2 : 1, bounds);
    const uint32_t columns = two ? bounds[1].cElements : 1;
    for (uint32_t r = 0; r < bounds[0].cElements; ++r)
      for (uint32_t c = 0; c < columns; ++c) {
        auto* cell = static_cast<VARIANT*>(SafeArrayElement(array, r, c));
        VariantInit(cell);
        switch (data_.ConsumeIntegralInRange<int>(0, 7)) {
          case 0: break;  // VT_EMPTY
          case 1: *cell = standin::variant::Integer(data_.ConsumeIntegralInRange<int32_t>(-2, 20)); break;
          case 2: cell->vt = VT_I2; cell->iVal = data_.ConsumeIntegralInRange<int16_t>(-2, 20); break;
          case 3: *cell = standin::variant::Boolean(data_.ConsumeBool()); break;
          default:
            if (strings) {
              cell->vt = VT_BSTR;
              cell->bstrVal = Bstr(plain);
            } else {
              *cell = standin::variant::Integer(data_.ConsumeIntegralInRange<int32_t>(-2, 20));
            }
        }
      }
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT);
    v.parray = array;
    return v;
  }

  // The text of an argument whose name says what the member compares it
  // with: mostly a word it takes, else any text.
  BSTR Named(std::string_view name, bool plain) {
    if (shapedTexts_ && (name == "description" || name == "MIMEType") && data_.ConsumeBool())
      return Given(ShapedText());
    if (data_.ConsumeIntegralInRange<int>(0, 3) != 0) {
      if (name == "memberType")
        return Given(data_.ConsumeBool() ? std::u16string(u"DATA")
                                             : Wide(kDataSetProperties[data_.ConsumeIntegralInRange<size_t>(0, std::size(kDataSetProperties) - 1)]));
      if (name == "nameValues" && data_.ConsumeBool())
        return Given(kShapedOptions[data_.ConsumeIntegralInRange<size_t>(0, std::size(kShapedOptions) - 1)].text);
      if (name == "MIMEType" && data_.ConsumeBool()) return Given(data_.ConsumeBool() ? u"text/html" : u"text/plain");
      if (name == "libname") return Given(u"WORK");
      if (name == "member") return Given(u"CLASS");
      if (name == "transport") {
        const size_t at = data_.ConsumeIntegralInRange<size_t>(0, std::size(kTransportKeywords));
        if (at < std::size(kTransportKeywords)) {
          transport_ = kTransportKeywords[at];
          return Given(Wide(transport_));
        }
        // The subscribers of a channel, or any keyword of the modules.
        return Given(data_.ConsumeBool() ? std::u16string(u"SUBSCRIBERS") : Keyword());
      }
    }
    return Bstr(plain);
  }

  // A description or MIME type made of a value the filters compare with:
  // the value alone, at the text's end or start or inside it, cut by its
  // last character, or with one more, so that a comparison of a built-in
  // attribute meets its value at both ends of the text.
  std::u16string ShapedText() {
    static constexpr const char16_t* kCompared[] = {u"x", u"report", u"a b", u"text/html", u"fuzzed"};
    const std::u16string v = kCompared[data_.ConsumeIntegralInRange<size_t>(0, std::size(kCompared) - 1)];
    const std::u16string cut = v.substr(0, v.size() - 1);
    switch (data_.ConsumeIntegralInRange<int>(0, 6)) {
      case 0: return v;
      case 1: return u"my " + v;
      case 2: return v + u" too";
      case 3: return u"a" + v + u"b";
      case 4: return cut;
      case 5: return u"my " + cut;
      default: return v + u"s";
    }
  }

  // A member given a transport keyword in its transport argument knows it,
  // in every session: it never answers "no transport of that keyword".
  void CheckTransportKnown(const MethodInfo& method, HRESULT hr) {
    constexpr HRESULT kUnknownTransport = static_cast<HRESULT>(0x80149808u);
    if (transport_ != nullptr && hr == kUnknownTransport) {
      std::fprintf(stderr, "%s in a %s session took the transport %s for an unknown one\n", method.name,
                   session_, transport_);
      std::abort();
    }
  }
  // A destination array of one channel of the repository (or a name it
  // does not have).
  VARIANT Channels() {
    SAFEARRAYBOUND bounds[1] = {{1, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, bounds);
    const size_t at = data_.ConsumeIntegralInRange<size_t>(0, std::size(fuzz::kChannelNames));
    *static_cast<BSTR*>(SafeArrayElement(array, 0, 0)) =
        Allocated(Wide(at < std::size(fuzz::kChannelNames) ? fuzz::kChannelNames[at] : "NONE"));
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | VT_BSTR);
    v.parray = array;
    return v;
  }

  BSTR Bstr(bool plain) {
    if (data_.ConsumeIntegralInRange<int>(0, 7) == 0) return nullptr;
    std::u16string text;
    switch (data_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: text = Keyword(); break;
      case 1: {
        const char* file = kScratchFiles[data_.ConsumeIntegralInRange<size_t>(0, std::size(kScratchFiles) - 1)][0];
        text = (Scratch() / file).u16string();
        break;
      }
      default: text = Text(plain);
    }
    return Given(std::move(text));
  }
  VARIANT Array(bool strings, uint32_t dimensions, bool plain) {
    const bool two = dimensions == 2 || (dimensions == 0 && data_.ConsumeBool());
    SAFEARRAYBOUND bounds[2] = {
        {data_.ConsumeIntegralInRange<uint32_t>(0, 4), data_.ConsumeIntegralInRange<int32_t>(-1, 1)},
        {data_.ConsumeIntegralInRange<uint32_t>(0, 3), 0}};
    SAFEARRAY* array = SafeArrayCreate(strings ? VT_BSTR : VT_I4, two ? 2 : 1, bounds);
    const uint32_t columns = two ? bounds[1].cElements : 1;
    for (uint32_t r = 0; r < bounds[0].cElements; ++r)
      for (uint32_t c = 0; c < columns; ++c) {
        void* cell = SafeArrayElement(array, r, c);
        if (strings)
          *static_cast<BSTR*>(cell) = Bstr(plain);
        else
          *static_cast<int32_t*>(cell) = data_.ConsumeIntegralInRange<int32_t>(-2, 20);
      }
    VARIANT v;
    VariantInit(&v);
    v.vt = static_cast<VARTYPE>(VT_ARRAY | (strings ? VT_BSTR : VT_I4));
    v.parray = array;
    return v;
  }
  VARIANT Object() {
    VARIANT v;
    VariantInit(&v);
    if (held_.size() <= 1 || data_.ConsumeIntegralInRange<int>(0, 7) == 0) return standin::variant::Null();
    const Held& h = held_[data_.ConsumeIntegralInRange<size_t>(1, held_.size() - 1)];
    v.vt = VT_DISPATCH;
    v.pdispVal = h.instance;
    return v;
  }
  // A VARIANT of any type.
  VARIANT Any(bool plain) {
    VARIANT v;
    VariantInit(&v);
    switch (data_.ConsumeIntegralInRange<int>(0, 13)) {
      case 11: v.vt = VT_I2; v.iVal = data_.ConsumeIntegral<int16_t>(); return v;
      case 12: return VariantArray(data_.ConsumeBool(), 0, plain);
      case 13: {
        VARIANT object = Object();
        if (object.vt == VT_DISPATCH) object.vt = VT_UNKNOWN;
        return object;
      }
      case 0: v.vt = VT_BSTR; v.bstrVal = Bstr(plain); return v;
      case 1: return standin::variant::Integer(data_.ConsumeIntegralInRange<int32_t>(-2, 20));
      case 2: return standin::variant::Boolean(data_.ConsumeBool());
      case 3: return standin::variant::Null();
      case 4: return standin::variant::Missing();
      case 5: v.vt = VT_R8; v.dblVal = data_.ConsumeFloatingPoint<double>(); return v;
      case 6: v.vt = VT_DATE; v.date = data_.ConsumeFloatingPoint<double>(); return v;
      case 7: return Array(true, 0, plain);
      case 8: return Array(false, 0, plain);
      case 9: return Object();
      default: return v;  // VT_EMPTY
    }
  }
  // The argument a member declares, of any content (now and then of any type).
  VARIANT Declared(const ArgumentInfo& a, bool plain) {
    if (data_.ConsumeIntegralInRange<int>(0, 15) == 0) return Any(plain);
    VARIANT v;
    VariantInit(&v);
    // Now and then another type the call service takes for the declared one.
    const bool other = data_.ConsumeIntegralInRange<int>(0, 3) == 0;
    switch (a.kind) {
      case ValueKind::String:
        if (std::string_view(a.name) == "filter") return Filter();
        v.vt = VT_BSTR;
        v.bstrVal = Named(a.name, plain);
        return v;
      case ValueKind::Integer:
      case ValueKind::Enumeration:
        if (other) {
          v.vt = VT_I2;
          v.iVal = data_.ConsumeIntegralInRange<int16_t>(-2, 20);
          return v;
        }
        return standin::variant::Integer(data_.ConsumeIntegralInRange<int32_t>(-2, 20));
      case ValueKind::Boolean:
        if (other) {
          if (data_.ConsumeBool()) return standin::variant::Integer(data_.ConsumeIntegralInRange<int32_t>(-1, 2));
          v.vt = VT_I2;
          v.iVal = data_.ConsumeIntegralInRange<int16_t>(-1, 1);
          return v;
        }
        return standin::variant::Boolean(data_.ConsumeBool());
      case ValueKind::DateTime: v.vt = VT_DATE; v.date = data_.ConsumeFloatingPoint<double>(); return v;
      case ValueKind::Object:
        v = Object();
        if (other && v.vt == VT_DISPATCH) v.vt = VT_UNKNOWN;
        return v;
      case ValueKind::StringArray:
        if (data_.ConsumeIntegralInRange<int>(0, 5) == 0) return standin::variant::Missing();
        if (std::string_view(a.name) == "properties") return Properties(plain);
        if (std::string_view(a.name).rfind("destination", 0) == 0 && data_.ConsumeBool()) return Channels();
        if (other) return VariantArray(true, a.arrayDimensions, plain);
        return Array(true, a.arrayDimensions, plain);
      case ValueKind::IntegerArray:
      case ValueKind::EnumerationArray:
        if (other) return VariantArray(false, a.arrayDimensions, plain);
        return Array(false, a.arrayDimensions, plain);
      case ValueKind::Word: return v;
    }
    return v;
  }

  HRESULT Invoke(const Held& target, size_t iface, const MethodInfo& method, uint16_t flags,
                 std::vector<VARIANT> arguments, VARIANT* result) {
    standin::LateBoundObject object(target.compRef);
    return object.Invoke(iface, fuzz::MemberName(method, data_.ConsumeBool()).c_str(), std::move(arguments), result,
                         flags);
  }

  int32_t EntryCount(const Held& package) { return client_.EntryCount(package.compRef); }

  // A declared argument's value by its name, as passed (null when the
  // member has no such argument or the call passed others).
  static const Passed* ArgumentNamed(const MethodInfo& method, const std::vector<Passed>& passed, std::string_view name) {
    for (unsigned a = 0; a < method.argumentCount && a < passed.size(); ++a)
      if (method.arguments[a].name == name) return &passed[a];
    return nullptr;
  }

  // The rows of one listing against the model: every row when unfiltered,
  // else some of them, in order.
  static void CompareListing(const PackageModel& model, SAFEARRAY* kinds, SAFEARRAY* descriptions, SAFEARRAY* indexes,
                             bool filtered) {
    const uint32_t rows = kinds != nullptr ? SafeArrayRows(kinds) : 0;
    if (!filtered && rows != model.entries.size()) {
      std::fprintf(stderr, "ListEntries lists %u entries, the client added %zu\n", rows, model.entries.size());
      std::abort();
    }
    int64_t last = -1;
    for (uint32_t r = 0; r < rows; ++r) {
      if (descriptions == nullptr || indexes == nullptr || SafeArrayRows(descriptions) != rows || SafeArrayRows(indexes) != rows)
        std::abort();
      const int32_t index = *static_cast<int32_t*>(SafeArrayElement(indexes, r, 0));
      if (index <= last || index >= static_cast<int64_t>(model.entries.size()) || (!filtered && index != static_cast<int32_t>(r)))
        Mismatch("ListEntries' position", std::to_string(index), std::to_string(filtered ? last + 1 : r));
      last = index;
      const EntryModel& entry = model.entries[static_cast<size_t>(index)];
      const int32_t kind = *static_cast<int32_t*>(SafeArrayElement(kinds, r, 0));
      if (entry.kind >= 0 && kind != entry.kind)
        Mismatch(("ListEntries' kind of entry " + std::to_string(index)).c_str(), std::to_string(kind), std::to_string(entry.kind));
      const BSTR text = *static_cast<BSTR*>(SafeArrayElement(descriptions, r, 0));
      const std::u16string listed = text != nullptr ? std::u16string(text) : u"";
      if (entry.description && listed != *entry.description)
        Mismatch(("ListEntries' description of entry " + std::to_string(index)).c_str(), Narrow(listed), Narrow(*entry.description));
    }
  }

  // The rows a filtered listing lists against the harness's selection:
  // every entry the filter must select listed, none it must not.
  static void CompareSelection(const PackageModel& model, const FilterModel& filter, SAFEARRAY* indexes) {
    std::vector<bool> listed(model.entries.size(), false);
    for (uint32_t r = 0; indexes != nullptr && r < SafeArrayRows(indexes); ++r) {
      const int32_t index = *static_cast<int32_t*>(SafeArrayElement(indexes, r, 0));
      if (index >= 0 && static_cast<size_t>(index) < listed.size()) listed[static_cast<size_t>(index)] = true;
    }
    for (size_t i = 0; i < model.entries.size(); ++i) {
      const Truth selected = Select(filter, model.entries[i]);
      if (selected == Truth::kTrue && !listed[i])
        Mismatch(("ListEntries' selection of entry " + std::to_string(i)).c_str(), "left out", "listed");
      if (selected == Truth::kFalse && listed[i])
        Mismatch(("ListEntries' selection of entry " + std::to_string(i)).c_str(), "listed", "left out");
    }
  }

  // AddLibraryMemberEntry against the harness's own application of the
  // data-set properties it was given: a refusal exactly where the table
  // refuses a row (with the table's status), and on success a data set
  // holding the separator, flags, options and transformation the rows set.
  void CheckDataSet(const MethodInfo& method, const std::vector<Passed>& passed, HRESULT hr, const VARIANT& result) {
    const std::optional<DataSetModel> model = ApplyDataSetRows(*properties_, session_);
    if (!model) return;
    auto hex = [](HRESULT h) {
      char text[16];
      std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(h));
      return std::string(text);
    };
    const auto status = static_cast<uint32_t>(hr);
    const bool propertyStatus = status == 0x80149838u || status == 0x80149839u || status == 0x80149862u || status == 0x80149861u;
    if (propertyStatus && hr != model->status)
      Mismatch("AddLibraryMemberEntry's status for its properties", hex(hr), hex(model->status));
    const Passed* type = ArgumentNamed(method, passed, "memberType");
    std::optional<std::u16string> trimmed = Description(type);
    if (hr != kS_OK || !trimmed || !Ascii(*trimmed) || UpperAscii(*trimmed) != "DATA") return;
    if (model->status != kS_OK)
      Mismatch("AddLibraryMemberEntry with properties the table refuses", "S_OK", hex(model->status));
    if (result.vt != VT_DISPATCH || result.pdispVal == nullptr) return;
    const EntryRecord* record = standin::EntryObjectRecord(static_cast<InterfaceInstance*>(result.pdispVal)->compRef);
    if (record == nullptr || record->head.entryType != kEntryDataSet)
      Mismatch("AddLibraryMemberEntry of DATA", "another entry", "a data set");
    const auto* data = EntryAs<DataSetEntry>(record);
    auto bytes = [](const std::string& text) {
      std::string out;
      for (unsigned char c : text) out += std::to_string(c) + " ";
      return out;
    };
    if (data->csvSeparator != model->separator)
      Mismatch("the data set's CSV_SEPARATOR", bytes(std::string(1, data->csvSeparator)), bytes(std::string(1, model->separator)));
    if (data->csvFlags != model->csvFlags)
      Mismatch("the data set's CSV flags", std::to_string(data->csvFlags), std::to_string(model->csvFlags));
    if (data->memberFlags != model->memberFlags)
      Mismatch("the data set's member flags", std::to_string(data->memberFlags), std::to_string(model->memberFlags));
    if (data->transformation != model->transformation)
      Mismatch("the data set's transformation", std::to_string(data->transformation), std::to_string(model->transformation));
    const std::string options = data->datasetOptions != nullptr
                                    ? std::string(data->datasetOptions, static_cast<size_t>(data->datasetOptionsLength))
                                    : std::string();
    if (options != model->options.value_or(""))
      Mismatch("the data set's DATASET_OPTIONS", bytes(options), bytes(model->options.value_or("")));
  }

  // The record behind an HTML entry object (null for any other object).
  const HtmlEntry* HtmlRecord(InstanceHandle* object) {
    const HtmlEntry* record = nullptr;
    if (object != nullptr && client_.TableOf(object) == &html_entry_methods::kTable)
      CallWrapper(object, html_entry_methods::kEntryAddr, client_.context(), &record);
    return record;
  }
  static InstanceHandle* Handed(const VARIANT& result) {
    return result.vt == VT_DISPATCH && result.pdispVal != nullptr ? static_cast<InterfaceInstance*>(result.pdispVal)->compRef
                                                                  : nullptr;
  }

  // An HTML entry carries the encoding it was added with in its record,
  // where a copy and a publish read it: the session's bytes of the text
  // the client passed. (Its object keeps a copy of its own, which its
  // getters and listings read, so they cannot show the record's.)
  void CheckAddedEncoding(const MethodInfo& method, const std::vector<Passed>& passed, const VARIANT& result) {
    const Passed* encoding = ArgumentNamed(method, passed, "encoding");
    const HtmlEntry* record = HtmlRecord(Handed(result));
    if (encoding == nullptr || !encoding->text || !Printable(*encoding->text) || record == nullptr) return;
    const std::string expected = fuzz::AsciiInSession(Narrow(*encoding->text), session_);
    if (CarriedEncoding(record) != expected)
      Mismatch((std::string(method.name) + "'s record: the carried encoding").c_str(), CarriedEncoding(record), expected);
  }

  // A copy of an HTML entry carries what its source's record carries: the
  // encoding its files fall back on, and each file's charset with the
  // offset of its declaration, byte for byte.
  void CheckCopiedEncoding(const MethodInfo& method, const std::vector<Passed>& passed, const VARIANT& result) {
    const Passed* source = ArgumentNamed(method, passed, "entryHandle");
    const HtmlEntry* from = HtmlRecord(source != nullptr ? source->object : nullptr);
    const HtmlEntry* copy = HtmlRecord(Handed(result));
    if (from == nullptr || copy == nullptr) return;
    const std::string where = std::string(method.name) + "'s copy of an HTML entry: ";
    if (CarriedEncoding(copy) != CarriedEncoding(from))
      Mismatch((where + "the carried encoding").c_str(), CarriedEncoding(copy), CarriedEncoding(from));
    const auto copied = HtmlFiles(copy), files = HtmlFiles(from);
    if (copied.size() != files.size())
      Mismatch((where + "the files").c_str(), std::to_string(copied.size()), std::to_string(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
      const HtmlFileRef& c = *copied[i].second;
      const HtmlFileRef& f = *files[i].second;
      if (copied[i].first != files[i].first || Counted(c.charset, c.charsetLength) != Counted(f.charset, f.charsetLength) ||
          c.charsetOffset != f.charsetOffset)
        Mismatch((where + copied[i].first + "'s charset and offset").c_str(),
                 Counted(c.charset, c.charsetLength) + " at " + std::to_string(c.charsetOffset),
                 Counted(f.charset, f.charsetLength) + " at " + std::to_string(f.charsetOffset));
    }
  }

  // A publish sniffs every file of the package's HTML entries: a scratch
  // file that declares no charset gets, at offset 0, the one its entry's
  // carried encoding falls back on (FallBackCharset: the text itself, the
  // EBCDIC texts' names, the session's charset for ASCII and for none).
  void CheckPublishedEncodings(const Held& package) {
    PackageRecord* record = nullptr;
    CallWrapper(package.compRef, result_package_methods::kPackageAddr, client_.context(), &record);
    const std::string sessionCharset =
        kSessionCharsets[std::find(std::begin(kSessions), std::end(kSessions), std::string_view(session_)) - std::begin(kSessions)];
    const bool ebcdic = std::string_view(session_).rfind("CP", 0) == 0;
    int n = 0;
    for (const EntryRecord* e = record != nullptr ? record->firstEntry : nullptr; e != nullptr && n < 64;
         e = e->head.next, ++n) {
      if (e->head.entryType != kEntryHtml) continue;
      const auto* html = EntryAs<HtmlEntry>(e);
      const std::string carried = CarriedEncoding(html);
      const std::string ascii = ebcdic ? fuzz::RecodeBytes(carried, session_, "ISO-8859-1") : carried;
      if (!Printable(std::u16string(ascii.begin(), ascii.end()))) continue;
      const std::string expected = fuzz::FallBackCharset(ascii, sessionCharset);
      for (const auto& [part, file] : HtmlFiles(html)) {
        const std::string name = Counted(file->name, file->nameLength);
        if (file->nameKind != kNameKindPath ||
            std::find(plainFiles_.begin(), plainFiles_.end(), name) == plainFiles_.end())
          continue;
        const std::string charset = Counted(file->charset, file->charsetLength);
        if (charset != expected || file->charsetOffset != 0)
          Mismatch(("published entry " + std::to_string(n) + ": " + part + "'s charset").c_str(),
                   charset + " at " + std::to_string(file->charsetOffset), expected + " at 0");
      }
    }
  }

  // A getter's answer against the model of its object.
  void CompareGetter(const Held& target, const MethodInfo& method, const VARIANT& result) {
    const std::string_view name = method.name;
    const std::string what = std::string(name);
    auto text = [&](const std::optional<std::u16string>& expected) {
      if (!expected || result.vt != VT_BSTR) return;
      const std::u16string got = result.bstrVal != nullptr ? std::u16string(result.bstrVal) : u"";
      if (got != *expected) Mismatch(what.c_str(), Narrow(got), Narrow(*expected));
    };
    if (auto p = packages_.find(target.compRef); p != packages_.end() && p->second.sure) {
      const PackageModel& model = p->second;
      if (name == "DescriptionGet") text(model.description);
      if (name == "EntryCountGet" && result.vt == VT_I4 && result.lVal != static_cast<int32_t>(model.entries.size()))
        Mismatch(what.c_str(), std::to_string(result.lVal), std::to_string(model.entries.size()));
      if (name == "BrowseOnlyGet" && result.vt == VT_BOOL && result.boolVal != 0) Mismatch(what.c_str(), "true", "false");
    }
    if (auto h = html_.find(target.compRef); h != html_.end()) {
      const HtmlModel& model = h->second;
      if (name == "DescriptionGet") text(model.description);
      if (name == "IndexGet" && result.vt == VT_I4 && result.lVal != model.index)
        Mismatch(what.c_str(), std::to_string(result.lVal), std::to_string(model.index));
      const std::string_view parts[3] = {"Frame", "Contents", "Page"};
      for (int part = 0; part < 3; ++part) {
        if (name == std::string(parts[part]) + "URLGet") text(model.urls[part]);
        if (name == std::string(parts[part]) + "IncludedGet" && result.vt == VT_BOOL && model.names[part] &&
            (result.boolVal != 0) != !model.names[part]->empty())
          Mismatch(what.c_str(), result.boolVal != 0 ? "true" : "false", model.names[part]->empty() ? "false" : "true");
      }
    }
  }

  // What a successful call changed of the models.
  // A call with other arguments than the member declares (or by the other
  // dispatch flag) that adds an entry adds one the model does not know.
  void Follow(const Held& target, const MethodInfo& method, const std::vector<Passed>& passed, const VARIANT& result,
              bool asDeclared) {
    const std::string_view name = method.name;
    if (!asDeclared) {
      auto p = packages_.find(target.compRef);
      if (p == packages_.end() || !p->second.sure) return;
      if (name == "ExpandViewer" || name == "Close") p->second.sure = false;
      else if (name.rfind("Add", 0) == 0) p->second.entries.push_back(EntryModel{});
      return;
    }
    if (target.compRef == client_.service() && name == "CreateResultPackage" && result.vt == VT_DISPATCH &&
        result.pdispVal != nullptr) {
      made_ = PackageModel{true, Description(ArgumentNamed(method, passed, "description")), {}};
      return;
    }
    auto p = packages_.find(target.compRef);
    if (p == packages_.end() || !p->second.sure) return;
    PackageModel& model = p->second;
    if (name == "ExpandViewer" || name == "Close") {
      model.sure = false;
    } else if (name == "AddEntry" || name == "AddEntry_2") {
      model.entries.push_back(EntryModel{});
    } else if (name.rfind("Add", 0) == 0) {
      EntryModel entry;
      entry.kind = ListedKind(name, ArgumentNamed(method, passed, "isText"));
      entry.description = Description(ArgumentNamed(method, passed, "description"));
      // Only the file and viewer members store a MIME type.
      const Passed* mime = ArgumentNamed(method, passed, "MIMEType");
      const bool mimeStored = name.rfind("AddFileEntry", 0) == 0 || name == "AddViewerEntry";
      entry.filterable = true;
      entry.mimeType = mimeStored ? Description(mime) : std::optional<std::u16string>(u"");
      const Passed* options = ArgumentNamed(method, passed, "nameValues");
      entry.kindValues = KindValues(options != nullptr ? options->text : std::nullopt);
      model.entries.push_back(std::move(entry));
      if (ListedKind(name, nullptr) == 1 && result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
        HtmlModel html;
        html.package = target.compRef;
        html.index = static_cast<int32_t>(model.entries.size() - 1);
        html.description = model.entries.back().description;
        const char* urls[3] = {"frameURL", "contentsURL", "pageURL"};
        const char* names[3] = {"frameName", "contentsName", "pageName"};
        for (int part = 0; part < 3; ++part) {
          if (const Passed* url = ArgumentNamed(method, passed, urls[part])) html.urls[part] = Description(url);
          if (const Passed* file = ArgumentNamed(method, passed, names[part])) html.names[part] = Description(file);
        }
        madeHtml_ = html;
      }
    }
  }

  // Keeps an object a call handed back, or lets go of it at once.
  void Keep(InterfaceInstance* instance) {
    if (held_.size() >= 12) {
      Release(Held{instance, instance->compRef, client_.TableOf(instance->compRef)});
      return;
    }
    held_.push_back(Held{instance, instance->compRef, client_.TableOf(instance->compRef)});
    // A package or HTML entry the call just made is followed from now on.
    if (made_) packages_[instance->compRef] = *made_;
    if (madeHtml_) html_[instance->compRef] = *madeHtml_;
  }
  void Release(const Held& h) {
    if (h.table == &result_package_methods::kTable)
      client_.ClosePackage(h.instance);
    else
      InterfaceInstanceReleaseCall(h.instance, client_.context());
  }

  // One call of a member of a held module object.
  void Call() {
    const Held target = held_[data_.ConsumeIntegralInRange<size_t>(0, held_.size() - 1)];  // a copy: Keep may grow held_
    if (target.table == nullptr) return;
    const ClassMethodTable& table = *target.table;
    const size_t iface = data_.ConsumeIntegralInRange<size_t>(0, table.interfaceCount - 1);
    const InterfaceInfo& members = table.interfaces[iface];
    const MethodInfo& method = table.methods[members.methods[data_.ConsumeIntegralInRange<size_t>(0, members.methodCount - 1)]];
    const bool getter = (method.flags & kMethodPropertyGet) != 0;
    uint16_t flags = getter ? DISPATCH_PROPERTYGET : DISPATCH_METHOD;
    if (data_.ConsumeIntegralInRange<int>(0, 7) == 0) flags = getter ? DISPATCH_METHOD : DISPATCH_PROPERTYGET;
    const bool plain = Contained(method);

    // The declared arguments: inputs of any content, array outputs by
    // reference, the last output as the call's result when it is the only one.
    std::vector<VARIANT> arguments;
    std::vector<SAFEARRAY*> outputs(method.argumentCount, nullptr);
    std::vector<Passed> passed(method.argumentCount);
    std::vector<BSTR> textOutputs(method.argumentCount, nullptr);
    unsigned outputCount = 0;
    for (unsigned a = 0; a < method.argumentCount; ++a) outputCount += method.arguments[a].direction == kArgOut;
    const bool typed = data_.ConsumeIntegralInRange<int>(0, 3) != 0;
    bool nulGiven = false;  // a declared text or string array holds a NUL
    transport_ = nullptr;
    properties_.reset();
    filter_.reset();
    if (typed) {
      for (unsigned a = 0; a < method.argumentCount; ++a) {
        const ArgumentInfo& argument = method.arguments[a];
        if (argument.direction == kArgIn) {
          arguments.push_back(Declared(argument, plain));
          passed[a] = Seen(arguments.back());
          if (argument.kind == ValueKind::String || argument.kind == ValueKind::StringArray)
            nulGiven = nulGiven || HoldsNul(arguments.back());
        } else if (outputCount > 1 || a + 1 < method.argumentCount) {
          if (argument.kind == ValueKind::String) {
            VARIANT v;
            VariantInit(&v);
            v.vt = static_cast<VARTYPE>(VT_BYREF | VT_BSTR);
            v.byref = &textOutputs[a];
            arguments.push_back(v);
          } else {
            const bool strings = argument.kind == ValueKind::StringArray;
            arguments.push_back(standin::variant::ArrayOutput(&outputs[a], strings ? VT_BSTR : VT_I4));
          }
        }
      }
    } else {
      arguments.resize(data_.ConsumeIntegralInRange<size_t>(0, 8));
      for (VARIANT& a : arguments) a = Any(plain);
    }

    const bool adds = target.table == &result_package_methods::kTable && method.name[0] == 'A' &&
                      std::string_view(method.name).rfind("Add", 0) == 0;
    const int32_t before = adds ? EntryCount(target) : -1;
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Invoke(target, iface, method, flags, std::move(arguments), &result);
    const bool asDeclared = typed && flags == (getter ? DISPATCH_PROPERTYGET : DISPATCH_METHOD);
    if (nulGiven && hr == kS_OK) {
      // The module takes C strings: a text with a NUL anywhere, the last
      // character included, is refused before it runs.
      std::fprintf(stderr, "%s answered S_OK to a text holding a NUL\n", method.name);
      std::abort();
    }
    if (hr == kS_OK && asDeclared) {
      CompareGetter(target, method, result);
      const auto p = packages_.find(target.compRef);
      if (method.name == std::string_view("ListEntries") && p != packages_.end() && p->second.sure) {
        const Passed& filter = passed[0];
        CompareListing(p->second, outputs[1], outputs[2], outputs[3], !(filter.text && filter.text->empty()));
        if (filter_) CompareSelection(p->second, *filter_, outputs[3]);
      }
    }
    if (hr == kS_OK && asDeclared && target.table == &result_package_methods::kTable) {
      const std::string_view name = method.name;
      if (ListedKind(name, nullptr) == 1) CheckAddedEncoding(method, passed, result);
      if (name == "AddEntry" || name == "AddEntry_2") CheckCopiedEncoding(method, passed, result);
      if (name == "Publish" || name == "PublishReturningPackage") CheckPublishedEncodings(target);
    }
    if (hr != kS_OK && asDeclared && filter_ && method.name == std::string_view("ListEntries")) {
      // A filter of the harness's shape parses, and every option list of an
      // entry the client added with a shaped one parses too.
      const auto p = packages_.find(target.compRef);
      bool known = p != packages_.end() && p->second.sure;
      for (const EntryModel& entry : known ? p->second.entries : std::vector<EntryModel>()) known = known && entry.kindValues;
      if (known) Mismatch("a shaped filter's ListEntries", "failed", "S_OK");
    }
    if (asDeclared && properties_ && target.table == &result_package_methods::kTable &&
        method.name == std::string_view("AddLibraryMemberEntry"))
      CheckDataSet(method, passed, hr, result);
    made_.reset();
    madeHtml_.reset();
    if (hr == kS_OK) Follow(target, method, passed, result, asDeclared);
    for (SAFEARRAY* array : outputs) SafeArrayDestroy(array);
    for (BSTR text : textOutputs) SysFreeString(text);

    if (hr == kS_OK && typed && flags == (getter ? DISPATCH_PROPERTYGET : DISPATCH_METHOD) && HandsAnObject(method) &&
        (result.vt != VT_DISPATCH || result.pdispVal == nullptr)) {
      std::fprintf(stderr, "%s answered S_OK without an object (vt %u)\n", method.name, result.vt);
      std::abort();
    }
    if (typed) CheckTransportKnown(method, hr);
    if (hr != kS_OK && result.vt != VT_EMPTY) {
      std::fprintf(stderr, "%s failed (0x%08X) and handed back a value of type %u\n", method.name,
                   static_cast<uint32_t>(hr), result.vt);
      std::abort();
    }
    if (adds && hr == kS_OK && before >= 0 && method.name != std::string_view("ExpandViewer")) {
      const int32_t after = EntryCount(target);
      if (after != before + 1) {
        std::fprintf(stderr, "%s answered S_OK: %d entries before, %d after\n", method.name, before, after);
        std::abort();
      }
    }
    if (hr == kS_OK && method.name == std::string_view("Close")) {
      for (Held& h : held_) h.closed = h.closed || h.compRef == target.compRef;
      closedAny_ = true;
    }
    if (result.vt == VT_DISPATCH && result.pdispVal != nullptr) {
      Keep(static_cast<InterfaceInstance*>(result.pdispVal));
      result.vt = VT_EMPTY;
    }
    client_.Settle(&result);
  }

  // The whole listing of a followed package against its model.
  void ListAgainstModel(const Held& package, const PackageModel& model) {
    SAFEARRAY* arrays[3] = {};
    VARIANT listed;
    VariantInit(&listed);
    const HRESULT hr = client_.Invoke(package.compRef, 0, u"ListEntries",
                                      {standin::variant::Text(u""), standin::variant::ArrayOutput(&arrays[0], VT_I4),
                                       standin::variant::ArrayOutput(&arrays[1], VT_BSTR),
                                       standin::variant::ArrayOutput(&arrays[2], VT_I4)},
                                      &listed);
    if (hr != kS_OK) std::abort();
    CompareListing(model, arrays[0], arrays[1], arrays[2], false);
    for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
    client_.Settle(&listed);
  }

  void Run() {
    held_.push_back(Held{nullptr, client_.service(), client_.TableOf(client_.service())});
    made_ = PackageModel{true, u"fuzzed", {}};
    Keep(client_.NewPackage(u"fuzzed"));
    made_.reset();
    for (int call = 0; call < 10 && data_.remaining_bytes() > 0; ++call) Call();
    for (const Held& h : held_)
      // A package inside one the client closed is closed with it.
      if (h.table == &result_package_methods::kTable && !h.closed &&
          (!closedAny_ || client_.EntryCount(h.compRef) >= 0)) {
        client_.CheckEntries(h.compRef);
        if (auto p = packages_.find(h.compRef); p != packages_.end() && p->second.sure) ListAgainstModel(h, p->second);
      }
    // Entries before their packages, as a client lets go of them.
    for (size_t i = held_.size(); i-- > 1;) Release(held_[i]);
  }

 private:
  fuzz::ComClient& client_;
  FuzzedDataProvider& data_;
  std::vector<Held> held_;
  bool closedAny_ = false;
  std::map<InstanceHandle*, PackageModel> packages_;  // by the held objects' compRef
  std::map<InstanceHandle*, HtmlModel> html_;
  std::optional<PackageModel> made_;  // the model of an object the current call hands back
  std::optional<HtmlModel> madeHtml_;
  const char* transport_ = nullptr;  // the transport keyword the call was given, if one
  // The rows of the properties argument the call was given, when the
  // harness built them row by row; the filter of a ListEntries, when of the
  // harness's shape.
  std::optional<std::vector<std::pair<std::u16string, std::u16string>>> properties_;
  std::optional<FilterModel> filter_;
  const char* session_ = "UTF-8";
  // The paths of the scratch files that declare no charset, in the
  // session's characters.
  std::vector<std::string> plainFiles_;
  bool shapedTexts_ = false;
  bool nulLast_ = false;

 public:
  void InSession(const char* session) {
    session_ = session;
    for (const auto& [file, content] : kScratchFiles)
      if (std::string_view(content).find("charset") == std::string_view::npos)
        plainFiles_.push_back(fuzz::AsciiInSession((Scratch() / file).string(), session));
  }
  void ShapeTexts() { shapedTexts_ = true; }
  void PutNulsLast() { nulLast_ = true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  fuzz::ComClient& client = fuzz::ComClient::Shared();
  static const fuzz::ComClient::HostHoldings kept = [&] {
    // A first package made and let go: what the host caches stays.
    ResetScratch();
    RegisterDataSet(client.host());
    client.ClosePackage(client.NewPackage(u"warm"));
    return client.Holdings();
  }();

  // An input that starts with 0xFE names its session encoding in its
  // second byte; any other runs in UTF-8, so that the seeds made before the
  // target ran in other sessions keep their meaning.
  // An input that starts with 0xFD gives descriptions and MIME types made
  // of the filters' values now and then (see ShapedText), and compares
  // those two texts in half its filters' comparisons; the others keep the
  // meaning they had before.
  const bool shaped = size >= 1 && data[0] == 0xFD;
  if (shaped) {
    ++data;
    --size;
  }
  // An input that then starts with 0xFB gives its texts and string array
  // cells a NUL as their last character now and then (see Given).
  const bool nulLast = size >= 1 && data[0] == 0xFB;
  if (nulLast) {
    ++data;
    --size;
  }
  const char* session = kSessions[0];
  if (size >= 2 && data[0] == 0xFE) {
    session = kSessions[data[1] % std::size(kSessions)];
    data += 2;
    size -= 2;
  }
  static const char* current = nullptr;
  if (session != current) standin::SetSessionCharset(client.host(), session);
  current = session;
  FuzzedDataProvider input(data, size);
  Input run(client, input);
  run.InSession(session);
  if (shaped) run.ShapeTexts();
  if (nulLast) run.PutNulsLast();
  run.Run();
  client.CheckSettled(kept);
  ResetScratch();
  return 0;
}
