// Fuzz target of entry filter expressions over entries whose name/value
// option lists the input shapes: the input gives the option-list texts of
// a small package's entries (the four plain entries and the record of the
// nested package, in list order), then the filter text; each is selected
// on the stand-in host. A selection must name entries of the package in
// order. A failure must be the filter's own status when the filter does
// not parse, else the status the first option list that fails to parse
// gives on its own; a filter that parses selects only when every list it
// reads parses. Once the lists kept in the records are released, nothing
// may stay allocated.
//
// A filter text that begins with a NUL byte is no filter but the shape of
// one: the rest of it chooses comparisons (names of the lists and built-in
// attributes in either case, every operator, one value or a list of them,
// bare or quoted) joined by & and | and grouped by parentheses, written
// with blanks, tabs and commas where the language allows them. Such a
// filter must parse, and it must select exactly the entries the harness
// finds by evaluating the shape itself over each entry's option list (as
// the option parser gives it) and built-in attributes.
//
// Input layout (libFuzzer's FuzzedDataProvider): five option-list texts,
// each ended by a backslash and another character (two backslashes stand
// for one), then the filter text to the end.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "frame/status.h"
#include "package/entry_filter.h"
#include "package/name_value.h"
#include "platform/host/standin_host.h"

namespace {

using namespace zor;

constexpr int kLists = 5;

struct Fixture {
  standin::StandInHost host;
  std::vector<std::unique_ptr<char[]>> blocks;
  PackageRecord package{};
  PackageRecord nested{};
  // The records whose option lists a selection reads, in list order: the
  // plain entries' own and the nested package's record's (a nested entry
  // is matched by its record).
  std::array<char**, kLists> texts{};
  std::array<int32_t*, kLists> lengths{};
  std::array<std::string, kLists> lists;
  size_t baseline = 0;

  char* Text(const char* text, int32_t* length) {
    size_t n = std::strlen(text);
    blocks.push_back(std::make_unique<char[]>(n + 1));
    std::memcpy(blocks.back().get(), text, n + 1);
    *length = static_cast<int32_t>(n);
    return blocks.back().get();
  }
  EntryRecord* Add(uint32_t type, const char* description, const char* nameValues, const char* mimeType) {
    blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(EntryRecordSize(type))));
    auto* e = reinterpret_cast<EntryRecord*>(blocks.back().get());
    std::memset(e, 0, static_cast<size_t>(EntryRecordSize(type)));
    e->head.entryType = type;
    e->head.description = Text(description, &e->head.descriptionLength);
    e->head.nameValue = Text(nameValues, &e->head.nameValueLength);
    e->head.mimeType = Text(mimeType, &e->head.mimeTypeLength);
    EntryRecord** link = &package.firstEntry;
    while (*link != nullptr) link = &(*link)->head.next;
    *link = e;
    package.entryCount += 1;
    if (type == kEntryNestedPackage) EntryAs<NestedPackageEntry>(e)->package = &nested;
    return e;
  }

  Fixture() {
    SetModuleHost(host.host());
    nested.description = Text("nested report", &nested.descriptionLength);
    nested.abstractText = Text("abstract", &nested.abstractLength);
    nested.nameValue = Text("KIND=nest A=1", &nested.nameValueLength);
    int at = 0;
    auto plain = [&](EntryRecord* e) {
      texts[at] = &e->head.nameValue;
      lengths[at++] = &e->head.nameValueLength;
    };
    plain(Add(kEntryHtml, "Quarterly report", "KIND=(x y) A=1 B=2", "text/html"));
    plain(Add(kEntryTextFile, "summary", "KIND=x C='p q'", "text/plain"));
    plain(Add(kEntryDataSet, "", "KIND", ""));
    Add(kEntryNestedPackage, "entry of nested", "A=2", "");
    texts[at] = &nested.nameValue;
    lengths[at++] = &nested.nameValueLength;
    plain(Add(kEntryViewer, "viewer", "_X_=(1,2,3) KIND=(x z)", "text/html"));

    // A first selection sets up what the host keeps for good; count after
    // its lists are released.
    HostAllocator* allocator = host.hostAllocator().get();
    FilterSelection warm{};
    if (EntryFilterSelect(&package, nullptr, "A", 1, kNvKeptList, allocator, &warm) != 0) std::abort();
    FilterSelectionFree(allocator, &warm);
    FilterListsRelease(&package, allocator);
    baseline = host.hostAllocator().liveBlocks();
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

bool FilterStatus(StatusCode s) {
  return s == kFilterIncomplete || s == kFilterTrailingTokens || s == kFilterUnexpectedToken ||
         s == kFilterUnbalanced;
}

[[noreturn]] void Fail(const char* what, StatusCode status) {
  std::fprintf(stderr, "%s (status %08x)\n", what, status);
  std::abort();
}

// The status the list's text gives when parsed alone, as a selection
// parses it; nothing is kept.
StatusCode AloneStatus(Fixture& f, int list) {
  HostAllocator* allocator = f.host.hostAllocator().get();
  NameValueNode* parsed = nullptr;
  StatusCode s = NameValueParse(&parsed, ModuleHost()->sessionEncoding->encodingId, *f.texts[list], f.lengths[list],
                                kNvKeptList, allocator);
  NameValueListFree(parsed, allocator);
  return s;
}


// ------------------------------------------------------------ shaped filters

// A comparison or a group of the shape: operands joined by combinators,
// which group to the right (a & b | c is a & (b | c)).
struct Comparison {
  std::string name;  // as written; compared in upper case
  int op = kFilterNoOperator;
  std::vector<std::string> values;  // as compared: without quotes
  bool list = false;                 // the values written in parentheses
};
struct Shape {
  // operands[i] is a comparison or, when group[i] is set, a group.
  std::vector<Comparison> comparisons;
  std::vector<std::unique_ptr<Shape>> groups;
  std::vector<bool> isGroup;
  std::vector<char> combinators;  // between operands i and i + 1: '&' or '|'
};

constexpr const char* kShapeNames[] = {"KIND", "kind", "A",  "a",         "B",    "C",          "_X_",
                                       "_x_",  "NEST", "_DESCRIPTION_", "_description_", "_MIMETYPE_",
                                       "_ABSTRACT_",   "_abstract_",    "_Y_",  "D",     "__",   "_MIME"};
constexpr const char* kShapeValues[] = {"x",       "y",       "z",        "1",          "2",      "3",
                                        "nest",    "p q",     "report",   "text/html",  "summary", "abstract",
                                        "Quarterly report",   "viewer",   "",           "X",       "nested report",
                                        "text",    "r",       "\xC3\xA9t\xC3\xA9",      "caf\xC3\xA9", "it's"};

// A value that must be quoted to stay one word.
bool NeedsQuotes(const std::string& v) {
  if (v.empty()) return true;
  for (char c : v)
    if (c == ' ' || c == '\t' || c == ')' || c == '&' || c == '|' || c == '=' || c == '!' || c == '?' ||
        c == ',' || c == '(' || c == '\'' || c == '"')
      return true;
  return false;
}

std::unique_ptr<Shape> ChooseShape(FuzzedDataProvider& in, int depth) {
  auto shape = std::make_unique<Shape>();
  const int operands = in.ConsumeIntegralInRange(1, 3);
  for (int k = 0; k < operands; ++k) {
    if (k > 0) shape->combinators.push_back(in.ConsumeBool() ? '&' : '|');
    if (depth < 2 && in.ConsumeIntegralInRange(0, 3) == 0) {
      shape->isGroup.push_back(true);
      shape->groups.push_back(ChooseShape(in, depth + 1));
      shape->comparisons.emplace_back();
      continue;
    }
    shape->isGroup.push_back(false);
    shape->groups.push_back(nullptr);
    Comparison c;
    c.name = kShapeNames[in.ConsumeIntegralInRange<size_t>(0, std::size(kShapeNames) - 1)];
    c.op = in.ConsumeIntegralInRange(0, 3);
    if (c.op != kFilterNoOperator) {
      const int n = in.ConsumeIntegralInRange(0, 2) == 0 ? in.ConsumeIntegralInRange(1, 3) : 0;
      // n == 0: one value without parentheses.
      for (int v = 0; v < (n == 0 ? 1 : n); ++v)
        c.values.push_back(kShapeValues[in.ConsumeIntegralInRange<size_t>(0, std::size(kShapeValues) - 1)]);
      c.list = n != 0;
    }
    shape->comparisons.push_back(std::move(c));
  }
  return shape;
}

class ShapeWriter {
 public:
  explicit ShapeWriter(FuzzedDataProvider& in) : in_(in) {}
  void Space(int least) {
    const int n = least + in_.ConsumeIntegralInRange(0, 2);
    for (int k = 0; k < n; ++k) text_ += in_.ConsumeBool() ? ' ' : '\t';
  }
  void Word(const std::string& v) {
    if (!NeedsQuotes(v) && in_.ConsumeIntegralInRange(0, 3) != 0) {
      text_ += v;
      return;
    }
    // A quote the value does not hold.
    const char quote = v.find('\'') != std::string::npos ? '"' : v.find('"') != std::string::npos ? '\'' :
                       in_.ConsumeBool() ? '\'' : '"';
    text_ += quote + v + quote;
  }
  void Write(const Shape& shape) {
    for (size_t k = 0; k < shape.isGroup.size(); ++k) {
      if (k > 0) {
        Space(0);
        text_ += shape.combinators[k - 1];
        Space(0);
      }
      if (shape.isGroup[k]) {
        text_ += '(';
        Space(0);
        Write(*shape.groups[k]);
        Space(0);
        text_ += ')';
        continue;
      }
      const Comparison& c = shape.comparisons[k];
      text_ += c.name;
      if (c.op == kFilterNoOperator) continue;
      Space(0);
      static constexpr const char* kOperators[] = {"", "=", "!=", "?"};
      text_ += kOperators[c.op];
      Space(0);
      if (!c.list) {
        Word(c.values[0]);
        continue;
      }
      text_ += '(';
      Space(0);
      for (size_t v = 0; v < c.values.size(); ++v) {
        if (v > 0) {
          // A blank or a comma between two values (a bare word runs on
          // over quotes).
          if (in_.ConsumeBool()) {
            Space(0);
            text_ += ',';
            Space(0);
          } else {
            Space(1);
          }
        }
        Word(c.values[v]);
      }
      Space(0);
      text_ += ')';
    }
  }
  const std::string& text() const { return text_; }

 private:
  FuzzedDataProvider& in_;
  std::string text_;
};

// The record an entry is matched against: its own, or its nested package's.
struct Matched {
  const void* record;
  const FilterAttribute* attributes;
  const NameValueNode* list;
};

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool Among(const NameValueNode* node, const std::string& value) {
  for (int32_t i = 0; i < node->valueCount; ++i)
    if (std::string(node->values[i].text, static_cast<size_t>(node->values[i].length)) == value) return true;
  return false;
}

bool Evaluate(const Comparison& c, const Matched& m) {
  const std::string name = Upper(c.name);
  if (name.size() > 2 && name.front() == '_' && name.back() == '_') {
    const std::string inner = name.substr(1, name.size() - 2);
    for (int r = 0; r < 2; ++r) {
      const FilterAttribute& row = m.attributes[r];
      if (inner != std::string(row.name, static_cast<size_t>(row.nameLength))) continue;
      const char* text;
      int32_t length;
      std::memcpy(&text, static_cast<const char*>(m.record) + row.textOffset, sizeof text);
      std::memcpy(&length, static_cast<const char*>(m.record) + row.lengthOffset, sizeof length);
      const std::string value = text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : "";
      if (c.values.size() != 1) return false;
      switch (c.op) {
        case kFilterEqual: return value == c.values[0];
        case kFilterNotEqual: return value != c.values[0];
        case kFilterContains: return !value.empty() && value.find(c.values[0]) != std::string::npos;
        default: return false;
      }
    }
  }
  const NameValueNode* node = m.list;
  while (node != nullptr && std::string(node->name, static_cast<size_t>(node->nameLength)) != name) node = node->next;
  if (node == nullptr) return false;
  const size_t had = static_cast<size_t>(node->valueCount);
  const size_t asked = c.values.size();
  size_t found = 0;
  for (const std::string& v : c.values) found += Among(node, v) ? 1 : 0;
  switch (c.op) {
    case kFilterEqual: return had == asked && asked > 0 && found == asked;
    case kFilterNotEqual: return had != asked || found == 0;
    case kFilterContains: return had >= asked && asked > 0 && found == asked;
    default: return had == 0;
  }
}

bool Evaluate(const Shape& shape, const Matched& m, size_t from = 0) {
  const bool here =
      shape.isGroup[from] ? Evaluate(*shape.groups[from], m) : Evaluate(shape.comparisons[from], m);
  if (from + 1 == shape.isGroup.size()) return here;
  const bool rest = Evaluate(shape, m, from + 1);
  return shape.combinators[from] == '&' ? here && rest : here || rest;
}

// The option list of a text as a selection parses it (null for no text).
NameValueNode* ParsedAlone(Fixture& f, int list) {
  NameValueNode* parsed = nullptr;
  if (NameValueParse(&parsed, ModuleHost()->sessionEncoding->encodingId, *f.texts[list], f.lengths[list],
                     kNvKeptList, f.host.hostAllocator().get()) != 0)
    std::abort();
  return parsed;
}

// The positions the shape selects, evaluated here.
std::vector<int32_t> ShapeSelects(Fixture& f, const Shape& shape) {
  std::vector<int32_t> positions;
  int list = 0;
  int32_t position = 0;
  for (EntryRecord* e = f.package.firstEntry; e != nullptr; e = e->head.next, ++position, ++list) {
    NameValueNode* parsed = ParsedAlone(f, list);
    const bool nested = e->head.entryType == kEntryNestedPackage;
    const Matched m = nested ? Matched{&f.nested, kPackageFilterAttributes, parsed}
                             : Matched{e, kEntryFilterAttributes, parsed};
    if (Evaluate(shape, m)) positions.push_back(position);
    NameValueListFree(parsed, f.host.hostAllocator().get());
  }
  return positions;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  Fixture& f = Shared();
  HostAllocator* allocator = f.host.hostAllocator().get();
  FuzzedDataProvider input(data, size);
  for (int i = 0; i < kLists; ++i) {
    f.lists[i] = input.ConsumeRandomLengthString(256);
    // An empty text is a missing one.
    *f.texts[i] = f.lists[i].empty() ? nullptr : f.lists[i].data();
    *f.lengths[i] = static_cast<int32_t>(f.lists[i].size());
  }
  std::string filterText = input.ConsumeRemainingBytesAsString();
  std::unique_ptr<Shape> shape;
  if (!filterText.empty() && filterText[0] == '\0') {
    FuzzedDataProvider shapeInput(reinterpret_cast<const uint8_t*>(filterText.data()) + 1, filterText.size() - 1);
    shape = ChooseShape(shapeInput, 0);
    ShapeWriter writer(shapeInput);
    writer.Write(*shape);
    filterText = writer.text();
  }
  const auto filterLength = static_cast<int32_t>(filterText.size());

  // What the filter gives alone: a status, no filter (no tokens), or one.
  EntryFilter* filter = nullptr;
  const StatusCode filterStatus =
      EntryFilterParse(f.host.taskAllocator().get(), filterText.data(), filterLength, &filter);
  const bool filtering = filter != nullptr;
  EntryFilterFree(filter);
  if (filterStatus != 0 && !FilterStatus(filterStatus)) Fail("the filter fails with a status of its own", filterStatus);
  if (shape != nullptr && (filterStatus != 0 || !filtering)) {
    std::fprintf(stderr, "filter: %s\n", filterText.c_str());
    Fail("a shaped filter does not parse", filterStatus);
  }

  FilterSelection selection{};
  StatusCode status =
      EntryFilterSelect(&f.package, nullptr, filterText.data(), filterLength, kNvKeptList, allocator, &selection);
  if (filterStatus != 0) {
    if (status != filterStatus) Fail("a filter that does not parse selects", status);
  } else if (filtering) {
    // Every list is read in order; the first that fails alone fails it.
    StatusCode expected = 0;
    for (int i = 0; i < kLists && expected == 0; ++i) expected = AloneStatus(f, i);
    if (status != expected) Fail("the selection does not fail as its first failing list does", status);
  } else if (status != 0) {
    Fail("a filter without tokens fails", status);
  }
  if (status != 0) {
    if (selection.count != 0 || selection.entries != nullptr || selection.positions != nullptr)
      Fail("a failed selection holds entries", status);
  } else {
    if (selection.count < 0 || selection.count > f.package.entryCount) std::abort();
    if (!filtering && selection.count != f.package.entryCount) std::abort();
    if (selection.entrySlots != selection.count || selection.positionSlots != selection.count) std::abort();
    int32_t previous = -1;
    for (int32_t i = 0; i < selection.count; ++i) {
      int32_t position = selection.positions[i];
      if (position <= previous || position >= f.package.entryCount) std::abort();
      EntryRecord* e = f.package.firstEntry;
      for (int32_t k = 0; k < position; ++k) e = e->head.next;
      if (selection.entries[i] != e) std::abort();
      previous = position;
    }
    if (shape != nullptr) {
      const std::vector<int32_t> expected = ShapeSelects(f, *shape);
      if (std::vector<int32_t>(selection.positions, selection.positions + selection.count) != expected) {
        std::fprintf(stderr, "filter: %s\nselected:", filterText.c_str());
        for (int32_t i = 0; i < selection.count; ++i) std::fprintf(stderr, " %d", selection.positions[i]);
        std::fprintf(stderr, "\nexpected:");
        for (int32_t p : expected) std::fprintf(stderr, " %d", p);
        std::fprintf(stderr, "\n");
        Fail("a shaped filter selects other entries than its shape", status);
      }
    }
  }
  FilterSelectionFree(allocator, &selection);
  FilterListsRelease(&f.package, allocator);
  if (f.host.hostAllocator().liveBlocks() != f.baseline || f.host.taskAllocator().liveBlocks() != 0)
    Fail("blocks are left allocated", status);
  if (!f.host.TakeReports().empty()) std::abort();
  return 0;
}
