// Fuzz target of the records a retrieve module hands to the COM browse
// path. A client browses a stored package through the service
// (BrowseResultPackage, transport ARCHIVE; PUBSVC, PUBOBJ and PUBHTML
// loaded by name) whose manifest the input writes: package fields, entries
// of every type code (and codes no type has) with fields of any bytes,
// HTML parts, body items and companions, nested packages, stored files of
// any content. On the way to the client the archive module's records are
// spoiled as a careless module could leave them: the entry count, the
// package id, an entry's next link cut. The module gets every record back
// as it made it before it frees it.
//
// What must hold of the answer, for the browsed package and every nested
// package it hands out:
// - it counts as many entries as it lists (ListEntries) and hands out by
//   index (GetEntry), and no more: the entries the input wrote, up to a
//   next link cut, whatever count the module left;
// - what the client sees of each entry is what the input wrote for it,
//   field by field: its kind and description in the listing; through an
//   HTML entry's getters and listings its description, option list,
//   index, frame, contents and page (included, charset read as Latin-1,
//   URL), body items
//   and companions (URLs, MIME types); through a nested package's getters
//   its description, option list, abstract and entries, each seen the same
//   way; through the record an outside entry object stands for, every
//   field of its type as the archive reads the manifest (texts of any
//   bytes; a text the client gets as a string is compared when it is
//   valid UTF-8, the session's encoding);
// - GetDependency hands out, for each dependency name the input wrote, the
//   first entry the lists hold with it (the package's own entries, then
//   its nested packages' depth first, one searched before passed over
//   only when it is the same package: the place its entry names and what
//   its record says of itself (id, entry count, description), else its
//   record; ids repeat), or nothing;
// - every entry copied into a new package (AddEntry) adds exactly one
//   entry, and the copy shows the client what the entry showed, but for
//   what a copy is made without (flags, dependency, a catalog's word, the
//   MIME type of entries other than files and viewers; a nested package's
//   entry takes the nested package's description); a copied HTML entry's
//   record holds its source's files byte for byte (names, URLs, the
//   charsets both listings gave, companions' MIME types) and falls back on
//   the charset its source falls back on;
// - every HTML entry answers its getters and listings, and each file it
//   opens for reading is read in pieces of any size;
// - the copy published to the archive and handed back
//   (PublishReturningPackage) shows the entries the copy shows, but for
//   the names of the files it stored and the charsets of HTML files and
//   HTML viewers, which a publish sniffs afresh: an HTML file the input
//   wrote no charset for is published with the charset the copy lists,
//   byte for byte;
// - once the client lets go of everything, every record went back to the
//   module, the host's, the task's and the module objects' memory hold no
//   more than before and the host has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <charconv>
#include <cstdlib>
#include <algorithm>
#include <initializer_list>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "package/records.h"
#include "frame/method_wrapper.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/stream_objects.h"
#include "platform/host/text_format.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/fuzz/com_client.h"
#include "tests/fuzz/scratch_directory.h"
#include "tests/fuzz/xml_text.h"

namespace {

using namespace zor;
namespace fs = std::filesystem;
namespace he = html_entry_methods;

constexpr const char* kRetrieveModule = "ZORRETAR";
constexpr std::string_view kPlainAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-.";

// ------------------------------------------------------------- the model
// The fields the input wrote, key by key as the manifest holds them (a
// later field of the same key replaces an earlier one, as the archive
// reads them).
using Fields = std::map<std::string, std::string>;

struct ModelPackage;

struct ModelEntry {
  uint32_t type = 0;
  Fields fields;
  std::vector<Fields> bodies;
  std::vector<Fields> companions;
  fs::path dir;                           // of the package holding it
  std::unique_ptr<ModelPackage> nested;   // a nested package the entry names
};

struct ModelPackage {
  Fields fields;
  std::vector<ModelEntry> entries;
};

// Everything the input wrote into the stored package.
struct Model {
  ModelPackage top;
};

// ------------------------------------------------------------ the manifest
class Manifest {
 public:
  Manifest(FuzzedDataProvider& data, const fs::path& dir, int depth, ModelPackage* model)
      : data_(data), dir_(dir), depth_(depth), model_(model) {}

  void Field(std::string_view key, const std::string& value) {
    text_ += std::string(key) + " " + std::to_string(value.size()) + ":" + value + "\n";
    const std::string k(key);
    if (model_->entries.empty()) {
      model_->fields[k] = value;
      return;
    }
    ModelEntry& entry = model_->entries.back();
    if (k == "body") {
      entry.bodies.emplace_back();
      item_ = &entry.bodies.back();
    } else if (k == "companion") {
      entry.companions.emplace_back();
      item_ = &entry.companions.back();
    } else if (k.rfind("body.", 0) == 0 || k.rfind("companion.", 0) == 0) {
      (*item_)[k.substr(k.find('.') + 1)] = value;
    } else {
      entry.fields[k] = value;
    }
  }
  // Bytes of any value, or (as often) the same bytes as UTF-8 text, each
  // byte above 0x7F the Latin-1 character it stands for.
  std::string Bytes(size_t most = 48) {
    std::string bytes = data_.ConsumeRandomLengthString(most);
    if (data_.ConsumeBool()) return bytes;
    std::string text;
    for (char c : bytes) {
      const auto b = static_cast<uint8_t>(c);
      if (b < 0x80) {
        text += c;
      } else {
        text += static_cast<char>(0xC0 | (b >> 6));
        text += static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    return text;
  }
  std::string Plain() {
    std::string text;
    for (char c : data_.ConsumeRandomLengthString(12)) text += kPlainAlphabet[static_cast<uint8_t>(c) % kPlainAlphabet.size()];
    return text;
  }
  std::string Number(int64_t low, int64_t high) { return std::to_string(data_.ConsumeIntegralInRange<int64_t>(low, high)); }
  // A stored file of any content under files/; its name as the manifest gives it.
  std::string StoredFile() {
    const std::string name = "f" + std::to_string(files_++) + (data_.ConsumeBool() ? ".htm" : ".txt");
    fs::create_directories(dir_ / "files");
    std::string content = Bytes(400);
    if (data_.ConsumeBool()) content = "<html><head><meta charset=\"" + Plain() + "\"></head>" + content;
    std::ofstream(dir_ / "files" / name, std::ios::binary) << content;
    return "files/" + name;
  }
  // A file name: a stored file, a plain relative name, or empty.
  std::string FileName() {
    switch (data_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return Plain();
      case 1: return "";
      default: return StoredFile();
    }
  }

  void Maybe(std::string_view key, const std::string& value) {
    if (data_.ConsumeBool()) Field(key, value);
  }

  void HtmlReference(const std::string& part) {
    Maybe(part + ".name", FileName());
    Maybe(part + ".kind", Number(0, 5));
    Maybe(part + ".url", Bytes(24));
    Maybe(part + ".charset", data_.ConsumeBool() ? Plain() : Bytes(12));
    Maybe(part + ".charsetOffset", Number(-2, 400));
    if (data_.ConsumeBool()) Field(part + ".file", StoredFile());
  }

  void Entry() {
    uint32_t type = data_.ConsumeIntegralInRange<uint32_t>(1, 13);
    if (type == 13) type = data_.ConsumeIntegral<uint32_t>();
    // A nested entry naming no stored package fails the call that loads
    // it (the browse, or GetEntry) with the archive's status: every nested
    // entry names one, and the deepest level holds no nested entries.
    if (type == kEntryNestedPackage && depth_ >= 2) type = kEntryReference;
    Field("entry", std::to_string(type));
    model_->entries.emplace_back();
    model_->entries.back().type = type;
    model_->entries.back().dir = dir_;
    Maybe("description", Bytes());
    Maybe("nameValue", data_.ConsumeBool() ? Bytes() : "KIND=" + Plain() + " N=" + Number(-1, 9));
    Maybe("mimeType", Bytes(16));
    Maybe("flags", Number(0, 31));
    Maybe("dependency", Plain());
    switch (type) {
      case kEntryNestedPackage: {
        Maybe("nestedName", Bytes(16));
        // Every nested entry names a stored package, of the input's fields
        // or empty.
        FuzzedDataProvider none(nullptr, 0);
        const bool filled = depth_ < 2 && data_.ConsumeBool();
        const std::string name = "nested-" + std::to_string(++nested_);
        auto model = std::make_unique<ModelPackage>();
        Manifest nested(filled ? data_ : none, dir_ / name, depth_ + 1, model.get());
        nested.Write();
        Field("package", name);
        model_->entries.back().nested = std::move(model);
        break;
      }
      case kEntryHtml: {
        Maybe("nestedName", Bytes(16));
        Maybe("nestedNameEmpty", Number(0, 1));
        Maybe("encoding", data_.ConsumeBool() ? Plain() : Bytes(12));
        for (const char* part : {"frame", "contents", "page"})
          if (data_.ConsumeBool()) HtmlReference(part);
        for (size_t n = data_.ConsumeIntegralInRange<size_t>(0, 3); n > 0; --n) {
          Field("body", "");
          HtmlReference("body");
        }
        for (size_t n = data_.ConsumeIntegralInRange<size_t>(0, 2); n > 0; --n) {
          Field("companion", "");
          HtmlReference("companion");
          Maybe("companion.mimeType", Bytes(16));
        }
        break;
      }
      case kEntryDataSet:
        Maybe("library", Plain());
        Maybe("member", Plain());
        Maybe("datasetOptions", Bytes(24));
        Maybe("transformation", Number(0, 4));
        Maybe("csvFlags", Number(0, 15));
        Maybe("csvSeparator", Number(0, 127));
        Maybe("memberFlags", Number(0, 7));
        break;
      case kEntryTextFile:
      case kEntryBinaryFile:
        Maybe("name", FileName());
        Maybe("kind", Number(0, 5));
        Maybe("tempFileRef", Plain());
        Maybe("csvByte", Number(0, 255));
        Maybe("csvWord", Number(0, 3));
        Maybe("csvSourceFlags", Number(0, 7));
        Maybe("publishText", Bytes(24));
        Maybe("resolvedPath", FileName());
        if (data_.ConsumeBool()) Field("file", StoredFile());
        break;
      case kEntryReference:
        Maybe("referenceType", Number(0, 4));
        Maybe("reference", Bytes());
        break;
      case kEntryViewer:
        Maybe("name", FileName());
        Maybe("kind", Number(0, 5));
        Maybe("viewerType", Number(0, 4));
        Maybe("charset", Plain());
        Maybe("charsetOffset", Number(-2, 400));
        Maybe("encoding", Plain());
        Maybe("resolvedPath", FileName());
        if (data_.ConsumeBool()) Field("file", StoredFile());
        break;
      default:
        Maybe("library", Plain());
        Maybe("member", Plain());
        if (type == kEntryCatalog) Maybe("catalogWord", Number(0, 1 << 20));
        break;
    }
  }

  void Write() {
    fs::create_directories(dir_);
    text_ = "ZORPACKAGE 1\n";
    Field("package", "");
    // Ids mostly from a small set, so that packages of one id are met
    // (and an id of any value now and then).
    const int64_t id = data_.ConsumeIntegralInRange<int64_t>(0, 1 << 20);
    Maybe("id", std::to_string((id & 7) != 0 ? id & 3 : id));
    Maybe("description", Bytes());
    Maybe("nameValue", Bytes());
    Maybe("expiration", Number(0, INT64_MAX));
    Maybe("abstract", Bytes());
    Maybe("namespaces", Bytes(24));
    Maybe("generatedName", Plain());
    Maybe("creation", Number(0, INT64_MAX));
    Maybe("channel", Bytes(16));
    for (size_t n = data_.ConsumeIntegralInRange<size_t>(0, 5); n > 0 && data_.remaining_bytes() > 0; --n) Entry();
    std::ofstream(dir_ / "package.zor", std::ios::binary) << text_;
  }

 private:
  FuzzedDataProvider& data_;
  fs::path dir_;
  int depth_;
  ModelPackage* model_;
  Fields* item_ = nullptr;  // the body item or companion being written
  std::string text_;
  int files_ = 0;
  int nested_ = 0;
};

// ------------------------------------------------------- spoiled records
// The fields a careless module could leave wrong in the records it hands
// out, with what it put there, put back when it is given the record back.
class Spoiler {
 public:
  Spoiler() {
    standin::ModuleRecorder::Get().OnRetrieved(
        kRetrieveModule, [this](void* record) { Spoil(static_cast<PackageRecord*>(record), record); },
        [this](void* record) { Restore(record); });
  }
  // Spoils with the bytes of `data`; with those of `spare` once `data` has
  // none left (null: nothing is spoiled).
  void Use(FuzzedDataProvider* data, FuzzedDataProvider* spare = nullptr) {
    data_ = data;
    spare_ = spare;
  }
  // Records still out when the input ends.
  size_t Out() const { return undo_.size(); }
  // How many entries the record's list holds while it is out: those up to
  // a next link cut; none when it was not cut.
  std::optional<size_t> Kept(const PackageRecord* record) const {
    auto it = kept_.find(record);
    if (it == kept_.end()) return std::nullopt;
    return it->second;
  }

 private:
  // The record and the nested records the module frees with it (one it
  // loaded later and the package kept in a nested entry among them).
  void Restore(void* handed, int depth = 0) {
    kept_.erase(static_cast<PackageRecord*>(handed));
    auto it = undo_.find(handed);
    if (it != undo_.end()) {
      for (auto undo = it->second.rbegin(); undo != it->second.rend(); ++undo) (*undo)();
      undo_.erase(it);
    }
    if (depth > 64) return;
    for (EntryRecord* e = static_cast<PackageRecord*>(handed)->firstEntry; e != nullptr; e = e->head.next) {
      PackageRecord* nested = e->head.entryType == kEntryNestedPackage ? reinterpret_cast<NestedPackageEntry*>(e)->package : nullptr;
      if (nested != nullptr && nested != handed) Restore(nested, depth + 1);
    }
  }
  void Spoil(PackageRecord* p, void* handed) {
    // The input's bytes left after the manifest, or when the manifest took
    // them all, the input read once more from its start.
    FuzzedDataProvider* d = data_ != nullptr && data_->remaining_bytes() == 0 ? spare_ : data_;
    if (d == nullptr || d->remaining_bytes() == 0) return;
    std::vector<std::function<void()>>& undo = undo_[handed];
    if (d->ConsumeIntegralInRange<int>(0, 3) == 0) {
      undo.push_back([p, count = p->entryCount] { p->entryCount = count; });
      p->entryCount = d->ConsumeIntegralInRange<int32_t>(-2, p->entryCount + 3);
    }
    if (d->ConsumeIntegralInRange<int>(0, 3) == 0) {
      undo.push_back([p, id = p->packageId] { p->packageId = id; });
      p->packageId = d->ConsumeIntegral<uint32_t>();
    }
    if (d->ConsumeIntegralInRange<int>(0, 3) == 0 && p->firstEntry != nullptr) {
      EntryRecord* e = p->firstEntry;
      size_t kept = 1;
      for (int n = d->ConsumeIntegralInRange<int>(0, 4); n > 0 && e->head.next != nullptr; --n, ++kept)
        e = e->head.next;
      kept_[p] = kept;
      undo.push_back([e, next = e->head.next] { e->head.next = next; });
      e->head.next = nullptr;
    }
    // Nested packages read with their parent are the module's records too,
    // given back with it.
    for (EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next) {
      if (e->head.entryType != kEntryNestedPackage) continue;
      PackageRecord* nested = reinterpret_cast<NestedPackageEntry*>(e)->package;
      if (nested != nullptr && nested != p) Spoil(nested, handed);
    }
  }

  FuzzedDataProvider* data_ = nullptr;
  FuzzedDataProvider* spare_ = nullptr;
  std::map<void*, std::vector<std::function<void()>>> undo_;
  std::map<const PackageRecord*, size_t> kept_;
};

Spoiler& Spoiled() {
  static Spoiler* spoiler = new Spoiler();
  return *spoiler;
}


// ------------------------------------------------------ what a client sees
// An entry as the client sees it: its fields by name (texts as bytes,
// strings the client got as UTF-8, numbers in figures) and, for a nested
// package, its entries seen the same way.
struct View {
  uint32_t type = 0;  // the record's type code; 1 nested package, 2 HTML
  Fields fields;
  std::vector<View> entries;
};

std::string Utf8(BSTR text) {
  return text != nullptr ? standin::Utf16ToUtf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

bool ValidUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    size_t more = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 9;
    if (more == 9 || (more == 1 && b < 0xC2) || i + more >= text.size() + (more == 0 ? 1 : 0)) return false;
    uint32_t c = more == 0 ? b : b & (0x3F >> more);
    for (size_t k = 1; k <= more; ++k) {
      const auto t = static_cast<uint8_t>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      c = (c << 6) | (t & 0x3F);
    }
    if ((more == 2 && c < 0x800) || (more == 3 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000))
      return false;
    i += more + 1;
  }
  return true;
}

std::string Hr(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof text, "<failed 0x%08X>", static_cast<uint32_t>(hr));
  return text;
}

std::string Shown(const std::string& bytes) {
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x20 && b < 0x7F && c != '\\') {
      out += c;
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      out += hex;
    }
  }
  return out;
}

// The listing kind of an entry type code.
int32_t ListedKind(uint32_t type) {
  static constexpr int32_t kKinds[] = {7, 0, 1, 2, 3, 4, 2, 2, 2, 2, 5, 2, 6};
  return type < std::size(kKinds) ? kKinds[type] : 7;
}

std::string Text(const char* text, int32_t length) {
  return text != nullptr && length > 0 ? std::string(text, static_cast<size_t>(length)) : std::string();
}
std::string NulText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }
std::string Fixed(const char* field, size_t width) { return std::string(field, width); }

// The fields of the record an outside entry object stands for.
void RecordFields(const EntryRecord* e, Fields& f) {
  const EntryHead& h = e->head;
  f["description"] = Text(h.description, h.descriptionLength);
  f["nameValue"] = Text(h.nameValue, h.nameValueLength);
  f["mimeType"] = Text(h.mimeType, h.mimeTypeLength);
  f["flags"] = std::to_string(h.flags);
  f["dependency"] = NulText(h.dependencyName);
  switch (h.entryType) {
    case kEntryDataSet: {
      const auto* d = EntryAs<DataSetEntry>(e);
      f["library"] = Fixed(d->library, 8);
      f["memberLength"] = std::to_string(d->memberLength);
      f["member"] = Fixed(d->member, std::min<size_t>(d->memberLength, 32));
      f["datasetOptions"] = Text(d->datasetOptions, d->datasetOptionsLength);
      f["transformation"] = std::to_string(d->transformation);
      f["csvFlags"] = std::to_string(d->csvFlags);
      f["csvSeparator"] = std::to_string(static_cast<uint8_t>(d->csvSeparator));
      f["memberFlags"] = std::to_string(d->memberFlags);
      return;
    }
    case kEntryTextFile:
    case kEntryBinaryFile: {
      const auto* t = EntryAs<FileEntry>(e);
      f["name"] = Text(t->fileName, t->fileNameLength);
      f["kind"] = std::to_string(t->nameKind);
      f["tempFileRef"] = Fixed(t->tempFileRef, 8);
      f["csvByte"] = std::to_string(t->csvClearedByte);
      f["csvWord"] = std::to_string(t->csvConvertedMark);
      f["csvSourceFlags"] = std::to_string(t->csvSourceFlags);
      f["publishText"] = Text(t->publishText, t->publishTextLength);
      f["resolvedPath"] = Text(t->resolvedPath, t->resolvedPathLength);
      return;
    }
    case kEntryReference: {
      const auto* r = EntryAs<ReferenceEntry>(e);
      f["referenceType"] = std::to_string(r->referenceType);
      f["reference"] = Text(r->reference, r->referenceLength);
      return;
    }
    case kEntryViewer: {
      const auto* v = EntryAs<ViewerEntry>(e);
      f["name"] = Text(v->fileName, v->fileNameLength);
      f["kind"] = std::to_string(v->nameKind);
      f["viewerType"] = std::to_string(v->viewerType);
      f["charset"] = Text(v->charset, v->charsetLength);
      f["charsetOffset"] = std::to_string(v->charsetOffset);
      f["encoding"] = Text(v->encoding, v->encodingLength);
      f["resolvedPath"] = Text(v->resolvedPath, v->resolvedPathLength);
      return;
    }
    default: {
      const auto* l = EntryAs<LibraryMemberEntry>(e);
      f["library"] = Fixed(l->library, 8);
      f["memberLength"] = std::to_string(l->memberLength);
      f["member"] = Fixed(l->member, std::min<size_t>(l->memberLength, 32));
      if (h.entryType == kEntryCatalog) f["catalogWord"] = std::to_string(l->catalogWord);
      return;
    }
  }
}

// ------------------------------------------------- what the input wrote
// An expected value: the bytes, or nothing to compare (a text the client
// gets as a string that is no valid UTF-8).
using Expected = std::optional<std::string>;

std::string FieldOr(const Fields& f, const std::string& key, const std::string& otherwise = "") {
  auto it = f.find(key);
  return it != f.end() ? it->second : otherwise;
}
// A number as the archive reads it: figures only, anything else 0.
uint64_t NumberField(const Fields& f, const std::string& key) {
  const std::string v = FieldOr(f, key, "0");
  uint64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}
std::string Number32(const Fields& f, const std::string& key) {
  return std::to_string(static_cast<uint32_t>(NumberField(f, key)));
}
std::string SignedNumber32(const Fields& f, const std::string& key) {
  return std::to_string(static_cast<int32_t>(NumberField(f, key)));
}
// A fixed-width field: blank-padded when written, zeros when not.
std::string FixedField(const Fields& f, const std::string& key, size_t width) {
  auto it = f.find(key);
  if (it == f.end()) return std::string(width, '\0');
  std::string v = it->second.substr(0, width);
  v.resize(width, ' ');
  return v;
}
std::string StoredPath(const fs::path& dir, const std::string& file) { return (dir / file).string(); }

// What the record of an outside entry holds, as the archive reads the
// fields the input wrote.
Fields ExpectedRecord(const ModelEntry& m) {
  const Fields& f = m.fields;
  Fields x;
  x["description"] = FieldOr(f, "description");
  x["nameValue"] = FieldOr(f, "nameValue");
  x["mimeType"] = FieldOr(f, "mimeType");
  x["flags"] = f.count("flags") != 0 ? Number32(f, "flags") : std::to_string(kEntryFlagsMade);
  x["dependency"] = FieldOr(f, "dependency");
  switch (m.type) {
    case kEntryDataSet:
      x["library"] = FixedField(f, "library", 8);
      x["memberLength"] = std::to_string(std::min<size_t>(FieldOr(f, "member").size(), 32));
      x["member"] = FieldOr(f, "member").substr(0, 32);
      x["datasetOptions"] = FieldOr(f, "datasetOptions");
      x["transformation"] = Number32(f, "transformation");
      x["csvFlags"] = Number32(f, "csvFlags");
      x["csvSeparator"] = std::to_string(static_cast<uint8_t>(NumberField(f, "csvSeparator")));
      x["memberFlags"] = Number32(f, "memberFlags");
      break;
    case kEntryTextFile:
    case kEntryBinaryFile:
    case kEntryViewer:
      x["name"] = FieldOr(f, "name");
      x["kind"] = Number32(f, "kind");
      x["resolvedPath"] = FieldOr(f, "resolvedPath");
      if (f.count("file") != 0) {
        x["name"] = x["resolvedPath"] = StoredPath(m.dir, f.at("file"));
        x["kind"] = std::to_string(kNameKindPath);
      }
      if (m.type == kEntryViewer) {
        x["viewerType"] = Number32(f, "viewerType");
        x["charset"] = FieldOr(f, "charset");
        x["charsetOffset"] = SignedNumber32(f, "charsetOffset");
        x["encoding"] = FieldOr(f, "encoding");
      } else {
        x["tempFileRef"] = FixedField(f, "tempFileRef", 8);
        x["csvByte"] = std::to_string(static_cast<uint8_t>(NumberField(f, "csvByte")));
        x["csvWord"] = Number32(f, "csvWord");
        x["csvSourceFlags"] = Number32(f, "csvSourceFlags");
        x["publishText"] = FieldOr(f, "publishText");
      }
      break;
    case kEntryReference:
      x["referenceType"] = Number32(f, "referenceType");
      x["reference"] = FieldOr(f, "reference");
      break;
    default:
      x["library"] = FixedField(f, "library", 8);
      x["memberLength"] = std::to_string(std::min<size_t>(FieldOr(f, "member").size(), 32));
      x["member"] = FieldOr(f, "member").substr(0, 32);
      if (m.type == kEntryCatalog) x["catalogWord"] = Number32(f, "catalogWord");
      break;
  }
  return x;
}

// A text the client gets as a string: strings are handed out as the
// host's NUL-terminated ones, so the text ends at its first NUL byte.
Expected AsString(const std::string& bytes) {
  const std::string text = bytes.substr(0, bytes.find('\0'));
  if (!ValidUtf8(text)) return std::nullopt;
  return text;
}

// What the client sees of an HTML entry at `index`, as the input wrote it.
std::map<std::string, Expected> ExpectedHtml(const ModelEntry& m, int32_t index) {
  const Fields& f = m.fields;
  std::map<std::string, Expected> x;
  x["Description"] = AsString(FieldOr(f, "description"));
  x["NameValues"] = AsString(FieldOr(f, "nameValue"));
  x["Index"] = std::to_string(index);
  for (const char* part : {"Frame", "Contents", "Page"}) {
    std::string key(part);
    key[0] = static_cast<char>(key[0] - 'A' + 'a');
    const bool named = !FieldOr(f, key + ".name").empty() || f.count(key + ".file") != 0;
    x[std::string(part) + "Included"] = named ? "1" : "0";
    // The stored charset is in host encoding 28 (Latin-1), as the
    // transports read it; the getter hands it out in the session's UTF-8.
    x[std::string(part) + "Encoding"] = AsString(fuzz::Latin1ToUtf8(FieldOr(f, key + ".charset")));
    x[std::string(part) + "URL"] = AsString(FieldOr(f, key + ".url"));
  }
  x["bodies"] = std::to_string(m.bodies.size());
  for (size_t i = 0; i < m.bodies.size(); ++i) x["body" + std::to_string(i) + ".url"] = AsString(FieldOr(m.bodies[i], "url"));
  x["companions"] = std::to_string(m.companions.size());
  for (size_t i = 0; i < m.companions.size(); ++i) {
    x["companion" + std::to_string(i) + ".url"] = AsString(FieldOr(m.companions[i], "url"));
    x["companion" + std::to_string(i) + ".mimeType"] = AsString(FieldOr(m.companions[i], "mimeType"));
  }
  return x;
}

[[noreturn]] void Differs(const std::string& where, const std::string& field, const std::string& seen,
                          const std::string& expected) {
  std::fprintf(stderr, "%s: %s is \"%s\", not \"%s\"\n", where.c_str(), field.c_str(), Shown(seen).c_str(),
               Shown(expected).c_str());
  std::abort();
}

constexpr const char* kRefusedListing = "<listing refused>";

void ExpectField(const std::string& where, const View& seen, const std::string& field, const Expected& expected) {
  if (!expected.has_value()) return;
  auto it = seen.fields.find(field);
  const std::string value = it != seen.fields.end() ? it->second : "<not seen>";
  // A listing refused for a listed text that is no text of the session
  // (CheckEntries accepts the refusal only then) lists nothing to compare,
  // on either side: a copied nested package's entry takes the package's
  // description, so a copy may list what its source could not.
  if (value == kRefusedListing || *expected == kRefusedListing) return;
  if (value != *expected) Differs(where, field, value, *expected);
}

// Stops the run unless the client saw the package's entries (the first
// `visible` the input wrote) as the input wrote them.
void ExpectPackage(const std::string& where, const std::vector<View>& seen, const ModelPackage& model,
                   size_t visible);

void ExpectEntry(const std::string& where, const View& seen, const ModelEntry& m, int32_t index) {
  ExpectField(where, seen, "listed kind", std::to_string(ListedKind(m.type)));
  ExpectField(where, seen, "listed description", AsString(FieldOr(m.fields, "description")));
  if (seen.type != m.type) Differs(where, "type", std::to_string(seen.type), std::to_string(m.type));
  if (m.type == kEntryHtml) {
    // A listing sniffs the charset of each file that has none yet and fails
    // when the file cannot be read: one of a name that is no stored file
    // may fail.
    // A listing also fails, handing out nothing, when a text it lists is no
    // text of the session (UTF-8 here).
    auto mayFail = [](const std::vector<Fields>& items) {
      for (const Fields& item : items) {
        if (FieldOr(item, "charset").empty() && (!FieldOr(item, "name").empty() || item.count("file") != 0))
          return true;
        for (const auto& [key, value] : item)
          if (key != "file" && !AsString(value).has_value()) return true;
      }
      return false;
    };
    auto failed = [&](const char* count) { return seen.fields.count(count) != 0 && seen.fields.at(count).rfind("<failed", 0) == 0; };
    const bool skipBodies = failed("bodies") && mayFail(m.bodies);
    const bool skipCompanions = failed("companions") && mayFail(m.companions);
    for (const auto& [field, expected] : ExpectedHtml(m, index)) {
      if (skipBodies && field.rfind("bod", 0) == 0) continue;
      if (skipCompanions && field.rfind("companion", 0) == 0) continue;
      ExpectField(where, seen, field, expected);
    }
  } else if (m.type == kEntryNestedPackage) {
    if (m.nested == nullptr) return;  // names no package: nothing to see in it
    const Fields& f = m.nested->fields;
    ExpectField(where, seen, "Description", AsString(FieldOr(f, "description")));
    ExpectField(where, seen, "NameValues", AsString(FieldOr(f, "nameValue")));
    ExpectField(where, seen, "Abstract", AsString(FieldOr(f, "abstract")));
    ExpectPackage(where + "/", seen.entries, *m.nested, std::stoul(seen.fields.at("visible")));
  } else {
    for (const auto& [field, expected] : ExpectedRecord(m)) ExpectField(where, seen, field, expected);
  }
}

void ExpectPackage(const std::string& where, const std::vector<View>& seen, const ModelPackage& model,
                   size_t visible) {
  const size_t wrote = std::min(visible, model.entries.size());
  if (seen.size() != wrote) {
    std::fprintf(stderr, "%s: %zu entries seen of the %zu written (%zu before a cut link)\n", where.c_str(),
                 seen.size(), model.entries.size(), visible);
    std::abort();
  }
  for (size_t i = 0; i < seen.size(); ++i)
    ExpectEntry(where + std::to_string(i), seen[i], model.entries[i], static_cast<int32_t>(i));
}

// What a copy of an entry (or a stored and read back one) shows of it.
enum class Through { kCopy, kStore };

bool Carried(uint32_t type, const std::string& field, Through through) {
  if (field == "flags" || field == "dependency" || field == "catalogWord" || field == "visible") return false;
  const bool file = type == kEntryTextFile || type == kEntryBinaryFile || type == kEntryViewer;
  if (field == "mimeType") return file;
  // A stored file is stored under a name of its own.
  if (through == Through::kStore && file && (field == "name" || field == "kind" || field == "resolvedPath"))
    return false;
  // A publish sniffs the charsets of an HTML entry's files, and of an HTML
  // viewer's file, afresh.
  if (through == Through::kStore && type == kEntryHtml && field.find("ncoding") != std::string::npos) return false;
  if (through == Through::kStore && type == kEntryViewer && field.rfind("charset", 0) == 0) return false;
  // Its index is its place in the package it is in.
  if (field == "Index") return false;
  return true;
}

// Stops the run unless `copy` shows what `source` showed.
void ExpectSame(const std::string& where, const View& copy, const View& source, Through through) {
  if (copy.type != source.type) Differs(where, "type", std::to_string(copy.type), std::to_string(source.type));
  for (const auto& [field, value] : source.fields) {
    if (!Carried(source.type, field, through)) continue;
    // A copied nested package's entry takes the package's description.
    if (field == "listed description" && source.type == kEntryNestedPackage && through == Through::kCopy) {
      ExpectField(where, copy, field, FieldOr(source.fields, "Description"));
      continue;
    }
    ExpectField(where, copy, field, value);
  }
  if (copy.entries.size() != source.entries.size()) {
    std::fprintf(stderr, "%s: %zu entries, not %zu\n", where.c_str(), copy.entries.size(), source.entries.size());
    std::abort();
  }
  for (size_t i = 0; i < copy.entries.size(); ++i)
    ExpectSame(where + "/" + std::to_string(i), copy.entries[i], source.entries[i], through);
}


// An HTML entry's files as its record holds them, byte for byte: each
// part's name, URL and charset (the offset of its declaration with a
// charset), a companion's MIME type, by part ("frame", "body0",
// "companion1", ...); and the fall-back of the files without a charset.
struct HtmlParts {
  std::vector<std::pair<std::string, Fields>> parts;
  std::string fallback;
};

HtmlParts PartsOf(const HtmlEntry* e) {
  HtmlParts out;
  auto part = [&out](const std::string& name, const HtmlFileRef& f) {
    Fields x;
    x["name"] = Text(f.name, f.nameLength);
    if (f.nameLength != 0) x["nameKind"] = std::to_string(f.nameKind);
    x["url"] = Text(f.url, f.urlLength);
    x["charset"] = Text(f.charset, f.charsetLength);
    if (f.charsetLength != 0) x["charsetOffset"] = std::to_string(f.charsetOffset);
    out.parts.emplace_back(name, std::move(x));
  };
  part("frame", e->frame);
  part("contents", e->contents);
  part("page", e->page);
  for (int32_t i = 0; i < e->bodyCount && e->bodyItems != nullptr; ++i)
    if (e->bodyItems[i] != nullptr) part("body" + std::to_string(i), *e->bodyItems[i]);
  for (int32_t i = 0; i < e->companionCount && e->companions != nullptr; ++i) {
    if (e->companions[i] == nullptr) continue;
    part("companion" + std::to_string(i), e->companions[i]->file);
    out.parts.back().second["mimeType"] = Text(e->companions[i]->mimeType, e->companions[i]->mimeTypeLength);
  }
  const char* fallback = nullptr;
  int32_t length = 0;
  HtmlEntryFallback(e, &fallback, &length);
  out.fallback = Text(fallback, length);
  return out;
}

// The charset the input wrote for a part ("frame", "body0", ...), empty
// when it wrote none.
std::string WrittenCharset(const ModelEntry& m, const std::string& part) {
  auto indexed = [&part](const char* prefix) -> std::optional<size_t> {
    const std::string p(prefix);
    if (part.rfind(p, 0) != 0 || part.size() == p.size()) return std::nullopt;
    return std::stoul(part.substr(p.size()));
  };
  if (auto i = indexed("body")) return *i < m.bodies.size() ? FieldOr(m.bodies[*i], "charset") : "";
  if (auto i = indexed("companion")) return *i < m.companions.size() ? FieldOr(m.companions[*i], "charset") : "";
  return FieldOr(m.fields, part + ".charset");
}

// Stops the run unless the copy's files are the source's, field by field
// and byte for byte, and both fall back on the same charset.
void ExpectSameParts(const std::string& where, const HtmlParts& copy, const HtmlParts& source) {
  if (copy.fallback != source.fallback) Differs(where, "fall-back charset", copy.fallback, source.fallback);
  if (copy.parts.size() != source.parts.size()) {
    std::fprintf(stderr, "%s: %zu files, not %zu\n", where.c_str(), copy.parts.size(), source.parts.size());
    std::abort();
  }
  for (size_t i = 0; i < copy.parts.size(); ++i) {
    const auto& [name, fields] = source.parts[i];
    if (copy.parts[i].first != name) Differs(where, "file", copy.parts[i].first, name);
    for (const auto& [field, value] : fields) {
      auto it = copy.parts[i].second.find(field);
      const std::string seen = it != copy.parts[i].second.end() ? it->second : "<not there>";
      if (seen != value) Differs(where, name + "." + field, seen, value);
    }
  }
}

// What a search tells a nested package by: where its entry says it is
// stored (the text at +72 the archive reads it from, with its nested
// name) together with what its record says of itself (its id, entry
// count and description), else its record. Ids alone tell nothing.
std::string SearchKey(const EntryRecord* entry, const PackageRecord* record) {
  if (entry != nullptr && entry->head.producerText != nullptr && entry->head.producerTextLength > 0) {
    const auto* nested = EntryAs<NestedPackageEntry>(entry);
    std::string key = "place " + std::to_string(entry->head.producerTextLength) + ":" +
                      std::string(entry->head.producerText, static_cast<size_t>(entry->head.producerTextLength));
    if (nested->nestedName != nullptr && nested->nestedNameLength > 0)
      key.append(nested->nestedName, static_cast<size_t>(nested->nestedNameLength));
    key += " id " + std::to_string(record->packageId) + " entries " + std::to_string(record->entryCount) +
           " description ";
    if (record->description != nullptr && record->descriptionLength > 0)
      key.append(record->description, static_cast<size_t>(record->descriptionLength));
    return key;
  }
  return "record " + std::to_string(reinterpret_cast<uintptr_t>(record));
}

// The entry GetDependency must hand out for `name`: the first entry of the
// record's list (nested packages passed over) with that dependency, else
// the first one in its nested packages, depth first, each nested package's
// own entries before the packages nested in it. A nested package searched
// to its end before is passed over when it is the same package (SearchKey),
// whatever its id. The lists as they are (nested records loaded on the way
// are found in their entries).
const EntryRecord* FindDependency(const PackageRecord* record, const std::string& name,
                                  std::set<std::string>& searched, const EntryRecord* from = nullptr,
                                  int depth = 0) {
  if (record == nullptr || depth > 8) return nullptr;
  for (const EntryRecord* e = record->firstEntry; e != nullptr; e = e->head.next)
    if (e->head.entryType != kEntryNestedPackage && e->head.dependencyName != nullptr && name == e->head.dependencyName)
      return e;
  for (const EntryRecord* e = record->firstEntry; e != nullptr; e = e->head.next) {
    if (e->head.entryType != kEntryNestedPackage) continue;
    const PackageRecord* nested = EntryAs<NestedPackageEntry>(e)->package;
    if (nested != nullptr && searched.count(SearchKey(e, nested)) != 0) continue;
    if (const EntryRecord* found = FindDependency(nested, name, searched, e, depth + 1)) return found;
  }
  searched.insert(SearchKey(from, record));
  return nullptr;
}

// The dependency names the input wrote, in every package.
void DependencyNames(const ModelPackage& model, std::vector<std::string>* names) {
  for (const ModelEntry& e : model.entries) {
    const std::string name = FieldOr(e.fields, "dependency");
    if (!name.empty() && std::find(names->begin(), names->end(), name) == names->end()) names->push_back(name);
    if (e.nested != nullptr) DependencyNames(*e.nested, names);
  }
}

// ---------------------------------------------------------------- client
class Browse {
 public:
  Browse(fuzz::ComClient& client, FuzzedDataProvider& data, FuzzedDataProvider* spare = nullptr)
      : client_(client), data_(data), spare_(spare) {}

  // Every getter and listing of an HTML entry; every file it lists opened
  // for reading and read to its end.
  void VisitHtml(InstanceHandle* entry) {
    const ClassMethodTable& table = he::kTable;
    const InterfaceInfo& members = table.interfaces[table.interfaceCount - 1];
    for (uint16_t m = 0; m < members.methodCount; ++m) {
      const MethodInfo& method = table.methods[members.methods[m]];
      const std::string_view name = method.name;
      VARIANT r;
      VariantInit(&r);
      if ((method.flags & kMethodPropertyGet) != 0) {
        client_.Invoke(entry, table.interfaceCount - 1, fuzz::MemberName(method, true).c_str(), {}, &r,
                       DISPATCH_PROPERTYGET);
      } else if (name.rfind("List", 0) == 0) {
        SAFEARRAY* arrays[3] = {};
        std::vector<VARIANT> outputs;
        for (unsigned a = 0; a < method.argumentCount; ++a) outputs.push_back(standin::variant::ArrayOutput(&arrays[a]));
        client_.Invoke(entry, table.interfaceCount - 1, fuzz::MemberName(method, false).c_str(), std::move(outputs),
                       &r);
        for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
      } else if (name == "GetNameValuePairs") {
        client_.Invoke(entry, table.interfaceCount - 1, u"GetNameValuePairs", {}, &r);
      }
      client_.Settle(&r);
    }
    const char16_t* opens[] = {u"OpenFrame", u"OpenContents", u"OpenPage", u"OpenBodyItem", u"OpenCompanion"};
    for (const char16_t* open : opens) {
      const bool indexed = open == opens[3] || open == opens[4];
      for (int32_t index = indexed ? -1 : 0; index < (indexed ? 4 : 1); ++index) {
        std::vector<VARIANT> arguments;
        if (indexed) arguments.push_back(standin::variant::Integer(index));
        const int32_t mode = data_.ConsumeIntegralInRange<int>(0, 3) == 0 ? data_.ConsumeIntegralInRange<int32_t>(0, 3) : 1;
        arguments.push_back(standin::variant::Integer(mode));
        arguments.push_back(standin::variant::Text(data_.ConsumeBool() ? u"" : u"utf-8"));
        VARIANT stream;
        VariantInit(&stream);
        const HRESULT hr = client_.Invoke(entry, 0, open, std::move(arguments), &stream);
        // Read to its end or to a refusal: a stored part may name a file
        // reference nothing is assigned to, which the stream class finds
        // only when it reads (html_streams_fuzz checks what is read).
        if (hr == kS_OK && stream.vt == VT_DISPATCH && stream.pdispVal != nullptr && mode == 1) {
          const int64_t piece = data_.ConsumeIntegralInRange<int64_t>(1, 300);
          standin::ReadBinaryStream(static_cast<InterfaceInstance*>(stream.pdispVal), client_.context(), piece);
        }
        client_.Settle(&stream);
      }
    }
  }

  // A string property of an object, as UTF-8, or the failure.
  std::string StringGet(InstanceHandle* object, size_t iface, const char16_t* name) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(object, iface, name, {}, &r, DISPATCH_PROPERTYGET);
    std::string text = hr != kS_OK ? Hr(hr) : r.vt == VT_BSTR ? Utf8(r.bstrVal) : r.vt == VT_EMPTY ? "" : "<not a string>";
    if (hr == kS_OK && r.vt == VT_BOOL) text = r.boolVal != 0 ? "1" : "0";
    if (hr == kS_OK && r.vt == VT_I4) text = std::to_string(r.lVal);
    client_.Settle(&r);
    return text;
  }

  // The string columns of a listing (ListBodyItems, ListCompanions_2) as
  // "<prefix><row>.<column>" fields and "<count field>"; a failed listing
  // is one field saying so.
  void Listed(InstanceHandle* entry, const char16_t* member, const std::string& prefix, const std::string& count,
              std::initializer_list<const char*> columns, Fields& f) {
    SAFEARRAY* arrays[3] = {};
    std::vector<VARIANT> outputs;
    for (size_t c = 0; c < columns.size(); ++c) outputs.push_back(standin::variant::ArrayOutput(&arrays[c]));
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(entry, he::kTable.interfaceCount - 1, member, std::move(outputs), &r);
    client_.Settle(&r);
    if (hr != kS_OK) {
      f[count] = Hr(hr);
    } else {
      const uint32_t rows = arrays[0] != nullptr ? SafeArrayRows(arrays[0]) : 0;
      f[count] = std::to_string(rows);
      size_t c = 0;
      for (const char* column : columns) {
        for (uint32_t i = 0; i < rows; ++i) {
          const bool there = arrays[c] != nullptr && i < SafeArrayRows(arrays[c]);
          f[prefix + std::to_string(i) + "." + column] =
              there ? Utf8(*static_cast<BSTR*>(SafeArrayElement(arrays[c], i, 0))) : "<not listed>";
        }
        ++c;
      }
    }
    for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
  }

  // The kinds and descriptions ListEntries gives, by position.
  std::vector<std::pair<int32_t, std::string>> Listing(InstanceHandle* package) {
    SAFEARRAY* arrays[3] = {};
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(package, 0, u"ListEntries",
                                      {standin::variant::Text(u""), standin::variant::ArrayOutput(&arrays[0], VT_I4),
                                       standin::variant::ArrayOutput(&arrays[1], VT_BSTR),
                                       standin::variant::ArrayOutput(&arrays[2], VT_I4)},
                                      &r);
    client_.Settle(&r);
    std::vector<std::pair<int32_t, std::string>> listed;
    for (uint32_t i = 0; hr == kS_OK && arrays[0] != nullptr && arrays[1] != nullptr && i < SafeArrayRows(arrays[0]) &&
                         i < SafeArrayRows(arrays[1]);
         ++i)
      listed.emplace_back(*static_cast<int32_t*>(SafeArrayElement(arrays[0], i, 0)),
                          Utf8(*static_cast<BSTR*>(SafeArrayElement(arrays[1], i, 0))));
    for (SAFEARRAY* array : arrays) SafeArrayDestroy(array);
    return listed;
  }

  // Whether a text ListEntries lists for the package may be no text of the
  // session (UTF-8 here): a stored description of other bytes, the entry's
  // or its nested package's, is refused rather than handed out changed.
  bool TextsMayBeRefused(InstanceHandle* package) {
    PackageRecord* record = nullptr;
    CallWrapper(package, result_package_methods::kPackageAddr, client_.context(), &record);
    if (record == nullptr) return true;
    auto isText = [](const char* text, int32_t length) {
      if (text == nullptr || length <= 0) return true;
      const std::string bytes(text, static_cast<size_t>(length));
      return ValidUtf8(bytes.substr(0, bytes.find('\0')));
    };
    int walked = 0;
    for (const EntryRecord* e = record->firstEntry; e != nullptr && walked < 100000; e = e->head.next, ++walked) {
      if (!isText(e->head.description, e->head.descriptionLength)) return true;
      if (e->head.entryType != kEntryNestedPackage) continue;
      const PackageRecord* nested = reinterpret_cast<const NestedPackageEntry*>(e)->package;
      if (nested != nullptr && !isText(nested->description, nested->descriptionLength)) return true;
    }
    return false;
  }

  // The entries of a package as the client sees them, and how many its
  // record holds up to a cut link (all when none was cut).
  std::vector<View> Entries(InstanceHandle* package, int depth, size_t* visible) {
    PackageRecord* record = nullptr;
    CallWrapper(package, result_package_methods::kPackageAddr, client_.context(), &record);
    *visible = record != nullptr ? Spoiled().Kept(record).value_or(SIZE_MAX) : SIZE_MAX;
    const auto listed = Listing(package);
    const bool mayBeRefused = TextsMayBeRefused(package);
    std::vector<View> views;
    client_.CheckEntries(package, [&](int32_t index, InterfaceInstance* entry) {
      views.push_back(ViewOf(entry->compRef, depth));
      View& view = views.back();
      const auto at = static_cast<size_t>(index);
      const char* missing = mayBeRefused && listed.empty() ? kRefusedListing : "<not listed>";
      view.fields["listed kind"] = at < listed.size() ? std::to_string(listed[at].first) : missing;
      view.fields["listed description"] = at < listed.size() ? listed[at].second : missing;
    }, mayBeRefused);
    return views;
  }

  // What the client sees of an entry object at `index` of its package.
  View ViewOf(InstanceHandle* entry, int depth) {
    View view;
    Fields& f = view.fields;
    const ClassMethodTable* table = client_.TableOf(entry);
    if (table == &he::kTable) {
      view.type = kEntryHtml;
      const size_t iface = he::kTable.interfaceCount - 1;
      for (const char16_t* getter : {u"Description", u"NameValues", u"Index", u"FrameIncluded", u"FrameEncoding",
                                     u"FrameURL", u"ContentsIncluded", u"ContentsEncoding", u"ContentsURL",
                                     u"PageIncluded", u"PageEncoding", u"PageURL"}) {
        const std::u16string name(getter);
        f[std::string(name.begin(), name.end())] = StringGet(entry, iface, getter);
      }
      Listed(entry, u"ListBodyItems", "body", "bodies", {"url", "encoding"}, f);
      Listed(entry, u"ListCompanions_2", "companion", "companions", {"url", "encoding", "mimeType"}, f);
    } else if (table == &result_package_methods::kTable) {
      view.type = kEntryNestedPackage;
      for (const char16_t* getter : {u"Description", u"NameValues", u"Abstract"}) {
        const std::u16string name(getter);
        f[std::string(name.begin(), name.end())] = StringGet(entry, 0, getter);
      }
      size_t visible = SIZE_MAX;
      if (depth < 3) view.entries = Entries(entry, depth + 1, &visible);
      f["visible"] = std::to_string(visible);
    } else if (const EntryRecord* record = standin::EntryObjectRecord(entry)) {
      view.type = record->head.entryType;
      RecordFields(record, f);
    }
    return view;
  }

  // Each dependency name the input wrote, asked of the browsed package
  // before any nested package object is made: the entry handed out is the
  // one its lists hold first.
  void Dependencies(InstanceHandle* package, const ModelPackage& model) {
    std::vector<std::string> names;
    DependencyNames(model, &names);
    for (const std::string& name : names) {
      const std::u16string wide(name.begin(), name.end());
      VARIANT r;
      VariantInit(&r);
      const HRESULT hr = client_.Invoke(package, 0, u"GetDependency", {standin::variant::Text(wide.c_str())}, &r);
      const EntryRecord* handed = nullptr;
      if (hr == kS_OK && r.vt == VT_DISPATCH && r.pdispVal != nullptr) {
        InstanceHandle* entry = static_cast<InterfaceInstance*>(r.pdispVal)->compRef;
        if (client_.TableOf(entry) == &he::kTable) {
          EntryRecord* record = nullptr;
          CallWrapper(entry, he::kEntryAddr, client_.context(), &record);
          handed = record;
        } else {
          handed = standin::EntryObjectRecord(entry);
        }
      }
      client_.Settle(&r);
      PackageRecord* record = nullptr;
      CallWrapper(package, result_package_methods::kPackageAddr, client_.context(), &record);
      std::set<std::string> searched;
      const EntryRecord* expected = FindDependency(record, name, searched);
      if (handed != expected) {
        std::fprintf(stderr, "GetDependency(\"%s\") answered 0x%08X with record %p, not %p\n", name.c_str(),
                     static_cast<uint32_t>(hr), static_cast<const void*>(handed), static_cast<const void*>(expected));
        std::abort();
      }
    }
  }

  // The package's entries checked against what the input wrote (when the
  // model is given), visited, and copied into `copy`; the copies' views
  // go to `copied`.
  void Walk(InstanceHandle* package, InstanceHandle* copy, int depth, const ModelPackage* model,
            const std::string& where, std::vector<View>* copied) {
    if (model != nullptr) {
      size_t visible = SIZE_MAX;
      const std::vector<View> seen = Entries(package, depth, &visible);
      ExpectPackage(where, seen, *model, visible);
    }
    client_.CheckEntries(package, [&](int32_t index, InterfaceInstance* entry) {
      const ClassMethodTable* table = client_.TableOf(entry->compRef);
      const ModelEntry* m = model != nullptr && static_cast<size_t>(index) < model->entries.size()
                                ? &model->entries[static_cast<size_t>(index)]
                                : nullptr;
      if (table == &he::kTable) VisitHtml(entry->compRef);
      if (table == &result_package_methods::kTable && depth < 3)
        Walk(entry->compRef, nullptr, depth + 1, m != nullptr ? m->nested.get() : nullptr,
             where + std::to_string(index) + "/", nullptr);
      if (copy == nullptr) return;
      const int32_t before = client_.EntryCount(copy);
      VARIANT added;
      VariantInit(&added);
      VARIANT handle;
      VariantInit(&handle);
      handle.vt = VT_DISPATCH;
      handle.pdispVal = entry;
      const HRESULT hr = client_.Invoke(copy, 0, u"AddEntry", {handle}, &added);
      const int32_t after = client_.EntryCount(copy);
      if ((hr == kS_OK) != (after == before + 1) || (hr != kS_OK && after != before)) {
        std::fprintf(stderr, "AddEntry answered 0x%08X: %d entries before, %d after\n", static_cast<uint32_t>(hr),
                     before, after);
        std::abort();
      }
      client_.Settle(&added);
      if (hr != kS_OK) return;
      // The entry as it is now (its files opened and read), and its copy.
      View source = ViewOf(entry->compRef, depth);
      const auto listed = Listing(package);
      if (static_cast<size_t>(index) < listed.size()) {
        source.fields["listed kind"] = std::to_string(listed[static_cast<size_t>(index)].first);
        source.fields["listed description"] = listed[static_cast<size_t>(index)].second;
      }
      size_t visible = SIZE_MAX;
      std::vector<View> copies = Entries(copy, depth, &visible);
      if (copies.size() != static_cast<size_t>(after)) std::abort();
      ExpectSame(where + std::to_string(index) + " copied", copies.back(), source, Through::kCopy);
      if (table == &he::kTable) {
        // Both listed (their charsets sniffed where they had none): the
        // copy's files are the source's, byte for byte.
        const HtmlEntry* from = nullptr;
        CallWrapper(entry->compRef, he::kEntryAddr, client_.context(), &from);
        HtmlParts parts = PartsOf(HtmlRecordAt(copy, after - 1));
        ExpectSameParts(where + std::to_string(index) + " copied", parts, PartsOf(from));
        if (m != nullptr) copiedHtml_.push_back({copied->size(), m, std::move(parts)});
      }
      copied->push_back(std::move(copies.back()));
    }, TextsMayBeRefused(package));
  }

  // The record of the HTML entry at `index` of a package.
  const HtmlEntry* HtmlRecordAt(InstanceHandle* package, int32_t index) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = client_.Invoke(package, 0, u"GetEntry", {standin::variant::Integer(index)}, &r);
    const HtmlEntry* record = nullptr;
    if (hr == kS_OK && r.vt == VT_DISPATCH && r.pdispVal != nullptr) {
      InstanceHandle* entry = static_cast<InterfaceInstance*>(r.pdispVal)->compRef;
      if (client_.TableOf(entry) == &he::kTable) CallWrapper(entry, he::kEntryAddr, client_.context(), &record);
    }
    client_.Settle(&r);
    if (record == nullptr) {
      std::fprintf(stderr, "entry %d: GetEntry answered 0x%08X, not an HTML entry\n", index, static_cast<uint32_t>(hr));
      std::abort();
    }
    return record;
  }

  InterfaceInstance* Package(const char16_t* name, std::vector<VARIANT> arguments) {
    VARIANT made;
    VariantInit(&made);
    const HRESULT hr = client_.serviceObject().Invoke(0, name, std::move(arguments), &made);
    if (hr != kS_OK || made.vt != VT_DISPATCH) {
      client_.Settle(&made);
      return nullptr;
    }
    return static_cast<InterfaceInstance*>(made.pdispVal);
  }

  // Browses the package stored at `stored`; publishes its copy under `archivePath`.
  void Run(const fs::path& stored, const fs::path& archivePath, const Model* model) {
    VARIANT properties = standin::variant::Missing();
    if (data_.ConsumeBool()) {
      SAFEARRAY* array = standin::StringSafeArray({{u"LOAD_NESTED", data_.ConsumeBool() ? u"NO" : u"YES"}});
      properties = standin::variant::StringArray(array);
    }
    // Only the browsed records are spoiled: what the publish hands back
    // is read as the module made it.
    Spoiled().Use(&data_, spare_);
    InterfaceInstance* browsed = Package(
        u"BrowseResultPackage", {standin::variant::Text(u"ARCHIVE"), standin::variant::Text(stored.u16string().c_str()), properties});
    if (browsed == nullptr) {
      Spoiled().Use(nullptr);
      return;
    }
    if (model != nullptr) Dependencies(browsed->compRef, model->top);
    InterfaceInstance* copy = client_.NewPackage(u"copy");
    std::vector<View> copyViews;
    Walk(browsed->compRef, copy->compRef, 0, model != nullptr ? &model->top : nullptr, "entry ", &copyViews);

    Spoiled().Use(nullptr);
    // The copy published to the archive and handed back.
    const int32_t copied = client_.EntryCount(copy->compRef);
    const std::u16string archive = archivePath.u16string();
    SAFEARRAY* publishProperties = standin::StringSafeArray({{u"ARCHIVE_PATH", archive.c_str()}});
    InterfaceInstance* published = nullptr;
    {
      VARIANT returned;
      VariantInit(&returned);
      const HRESULT hr = client_.Invoke(copy->compRef, 0, u"PublishReturningPackage",
                                        {standin::variant::Text(u"ARCHIVE"), standin::variant::StringArray(publishProperties),
                                         standin::variant::Texts({archive})},
                                        &returned);
      if (hr == kS_OK && returned.vt == VT_DISPATCH && returned.pdispVal != nullptr) {
        published = static_cast<InterfaceInstance*>(returned.pdispVal);
        returned.vt = VT_EMPTY;
      }
      client_.Settle(&returned);
    }
    if (published != nullptr) {
      const int32_t count = client_.EntryCount(published->compRef);
      if (count != copied) {
        std::fprintf(stderr, "published %d entries, handed back %d\n", copied, count);
        std::abort();
      }
      size_t visible = SIZE_MAX;
      const std::vector<View> back = Entries(published->compRef, 0, &visible);
      for (size_t i = 0; i < back.size() && i < copyViews.size(); ++i)
        ExpectSame("published entry " + std::to_string(i), back[i], copyViews[i], Through::kStore);
      // A publish sniffs an HTML entry's files afresh, falling back on what
      // the copy falls back on: a file the input wrote no charset for,
      // which a listing sniffed the same way (body items and companions;
      // the frame, contents and page getters sniff nothing), is published
      // with the charset the copy lists, byte for byte.
      for (const CopiedHtml& html : copiedHtml_) {
        if (html.position >= back.size()) continue;
        const HtmlParts sent = PartsOf(HtmlRecordAt(published->compRef, static_cast<int32_t>(html.position)));
        for (const auto& [part, fields] : html.parts.parts) {
          const std::string& name = part;
          if (!WrittenCharset(*html.model, name).empty() || fields.at("charset").empty()) continue;
          auto it = std::find_if(sent.parts.begin(), sent.parts.end(),
                                 [&name](const auto& other) { return other.first == name; });
          if (it == sent.parts.end()) continue;
          if (it->second.at("charset") != fields.at("charset"))
            Differs("published entry " + std::to_string(html.position), name + ".charset", it->second.at("charset"),
                    fields.at("charset"));
        }
      }
      client_.ClosePackage(published);
    }
    client_.ClosePackage(copy);
    client_.ClosePackage(browsed);
  }

 private:
  fuzz::ComClient& client_;
  FuzzedDataProvider& data_;
  FuzzedDataProvider* spare_;
  // The HTML entries copied at the top: where in the copy, what the input
  // wrote, and the copy's files once listed.
  struct CopiedHtml {
    size_t position;
    const ModelEntry* model;
    HtmlParts parts;
  };
  std::vector<CopiedHtml> copiedHtml_;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const testing::TempDirectory* const scratchDirectory = fuzz::NewScratchDirectory("browse");
  const fs::path& scratch = scratchDirectory->path();
  fuzz::ComClient& client = fuzz::ComClient::Shared();
  static const fuzz::ComClient::HostHoldings kept = [&] {
    // A first package stored, browsed and let go: what the host and the
    // modules cache stays.
    FuzzedDataProvider none(nullptr, 0);
    Model model;
    Manifest(none, scratch / "warm", 0, &model.top).Write();
    Browse(client, none).Run(scratch / "warm", scratch / "published", &model);
    fs::remove_all(scratch / "warm");
    fs::remove_all(scratch / "published");
    return client.Holdings();
  }();

  FuzzedDataProvider input(data, size);
  Model model;
  Manifest(input, scratch / "stored", 0, &model.top).Write();
  FuzzedDataProvider spare(data, size);
  Browse(client, input, &spare).Run(scratch / "stored", scratch / "published", &model);
  if (Spoiled().Out() != 0) {
    std::fprintf(stderr, "%zu records the retrieve module handed out were not given back\n", Spoiled().Out());
    std::abort();
  }
  client.CheckSettled(kept);
  std::error_code ignored;
  fs::remove_all(scratch / "stored", ignored);
  fs::remove_all(scratch / "published", ignored);
  return 0;
}
