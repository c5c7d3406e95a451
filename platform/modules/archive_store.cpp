#include "platform/modules/archive_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "package/records.h"
#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"

namespace zor::standin::archive {
namespace fs = std::filesystem;
namespace {

constexpr char kManifestName[] = "package.zor";
constexpr char kManifestHeader[] = "ZORPACKAGE 1\n";
// A store or a read handles at most this many packages (the top one and
// its nested ones): a package naming one nested package many times would
// otherwise make one stored copy or one record per path through it.
constexpr size_t kMaxPackagesPerTree = 4096;

std::string_view View(const char* p, int64_t length) {
  if (p == nullptr || length <= 0) return {};
  return std::string_view(p, static_cast<size_t>(length));
}

// The file system's name (UTF-8 on this machine) of a path the host hands
// over as session text; empty when it has none. UTF-8 and ASCII sessions
// name files in the file system's own bytes.
std::string MachinePath(const char* text, int64_t length) {
  if (text == nullptr || length <= 0) return {};
  const uint32_t session = ModuleHost()->sessionEncoding->encodingId;
  if (session == kEncodingUtf8 || session == kEncodingAscii) return std::string(text, static_cast<size_t>(length));
  std::string path(static_cast<size_t>(length) * 4, '\0');
  int64_t written = static_cast<int64_t>(path.size());
  int64_t needed = 0;
  if (kqTranscode(text, length, session, path.data(), &written, kEncodingUtf8, &needed) != 0) return {};
  path.resize(static_cast<size_t>(written));
  return path;
}
// The session's text of a path on the machine, as the host hands a path
// back; the machine's bytes when the session has no form for them.
std::string SessionPath(const std::string& machine) {
  const uint32_t session = ModuleHost()->sessionEncoding->encodingId;
  if (session == kEncodingUtf8 || session == kEncodingAscii || machine.empty()) return machine;
  std::string text(machine.size() * 4, '\0');
  int64_t written = static_cast<int64_t>(text.size());
  int64_t needed = 0;
  if (kqTranscode(machine.data(), static_cast<int64_t>(machine.size()), kEncodingUtf8, text.data(), &written, session,
                  &needed) != 0)
    return machine;
  text.resize(static_cast<size_t>(written));
  return text;
}

// ------------------------------------------------------------------ writing

// Manifest fields are "<key> <length>:<bytes>\n", so any byte may occur
// in a value.
class ManifestWriter {
 public:
  ManifestWriter() { out_ = kManifestHeader; }
  void Field(std::string_view key, std::string_view value) {
    out_.append(key);
    out_ += ' ';
    out_ += std::to_string(value.size());
    out_ += ':';
    out_.append(value);
    out_ += '\n';
  }
  void Text(std::string_view key, const char* p, int64_t length) {
    if (p != nullptr && length > 0) Field(key, View(p, length));
  }
  void NulText(std::string_view key, const char* p) {
    if (p != nullptr) Text(key, p, static_cast<int64_t>(std::strlen(p)));
  }
  void Number(std::string_view key, uint64_t v) {
    if (v != 0) Field(key, std::to_string(v));
  }
  void Double(std::string_view key, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    Number(key, bits);
  }
  void Marker(std::string_view key) { Field(key, {}); }
  const std::string& str() const { return out_; }

 private:
  std::string out_;
};

// A nested package still to be stored, in the directory its parent's
// manifest names.
struct NestedToWrite {
  const PackageRecord* package;
  fs::path dir;
};

class PackageWriter {
 public:
  PackageWriter(fs::path dir, std::vector<NestedToWrite>* nested) : dir_(std::move(dir)), nested_(nested) {}

  // Writes the package's directory and manifest; its nested packages are
  // appended to the writer's list, in entry order, for the caller to store.
  StatusCode Write(const PackageRecord* p) {
    std::error_code ec;
    if (!fs::create_directory(dir_, ec) || ec) return kStatusArchiveIo;
    m_.Marker("package");
    m_.Number("id", p->packageId);
    m_.Text("description", p->description, p->descriptionLength);
    m_.Text("nameValue", p->nameValue, p->nameValueLength);
    m_.Double("expiration", p->expiration);
    m_.Text("abstract", p->abstractText, p->abstractLength);
    m_.Text("namespaces", p->namespaces, p->namespacesLength);
    m_.Text("generatedName", p->generatedName, p->generatedNameLength);
    m_.Double("creation", p->creation);
    m_.Text("channel", p->channel, p->channelLength);
    int index = 0;
    for (const EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next) {
      ++index;
      StatusCode s = WriteEntry(e, index);
      if (s != 0) return s;
    }
    std::ofstream file(dir_ / kManifestName, std::ios::binary);
    file << m_.str();
    file.close();
    return file ? 0 : kStatusArchiveIo;
  }

 private:
  // Copies a file into files/ and names the copy in the manifest; the copy
  // is called after the source unless a name is given.
  StatusCode CopyIn(std::string_view key, std::string_view source, std::string name = {}) {
    if (source.empty()) return 0;
    std::error_code ec;
    fs::create_directories(dir_ / "files", ec);
    if (ec) return kStatusArchiveIo;
    char number[16];
    std::snprintf(number, sizeof number, "%04d", ++files_);
    fs::path from{std::string(source)};
    if (name.empty()) name = from.filename().string();
    std::string relative = std::string("files/") + number + "-" + name;
    if (!fs::copy_file(from, dir_ / relative, ec) || ec) return kStatusArchiveIo;
    m_.Field(key, relative);
    return 0;
  }

  StatusCode WriteFileRef(const std::string& prefix, const HtmlFileRef& r) {
    m_.Text(prefix + ".name", r.name, r.nameLength);
    m_.Number(prefix + ".kind", r.nameKind);
    m_.Text(prefix + ".url", r.url, r.urlLength);
    m_.Text(prefix + ".charset", r.charset, r.charsetLength);
    m_.Number(prefix + ".charsetOffset", static_cast<uint32_t>(r.charsetOffset));
    if (r.nameKind != kNameKindPath || r.name == nullptr || r.nameLength <= 0) return 0;
    // A path of only the session's blanks names no file, as an empty one.
    SessionCharacters chars;
    if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != 0) return loaded;
    if (TrimmedLength(r.name, static_cast<uint64_t>(r.nameLength), chars[' ']) == 0) return 0;
    return CopyIn(prefix + ".file", MachinePath(r.name, r.nameLength));
  }

  StatusCode WriteEntry(const EntryRecord* e, int index) {
    const EntryHead& h = e->head;
    m_.Field("entry", std::to_string(h.entryType));
    m_.Text("description", h.description, h.descriptionLength);
    m_.Text("nameValue", h.nameValue, h.nameValueLength);
    m_.Text("mimeType", h.mimeType, h.mimeTypeLength);
    m_.Number("flags", h.flags);
    m_.NulText("dependency", h.dependencyName);
    switch (h.entryType) {
      case kEntryNestedPackage: {
        const auto* n = EntryAs<NestedPackageEntry>(e);
        m_.Text("nestedName", n->nestedName, n->nestedNameLength);
        if (n->package != nullptr) {
          char name[24];
          std::snprintf(name, sizeof name, "nested-%04d", index);
          nested_->push_back({n->package, dir_ / name});
          m_.Field("package", name);
        }
        return 0;
      }
      case kEntryHtml: {
        const auto* t = EntryAs<HtmlEntry>(e);
        m_.Text("nestedName", t->nestedName, t->nestedNameLength);
        m_.Number("nestedNameEmpty", t->nestedNameEmpty);
        m_.Text("encoding", t->encoding, t->encodingLength);
        StatusCode s = WriteFileRef("frame", t->frame);
        if (s == 0) s = WriteFileRef("contents", t->contents);
        if (s == 0) s = WriteFileRef("page", t->page);
        // Empty body-item and companion slots are passed over.
        for (int32_t i = 0; s == 0 && t->bodyItems != nullptr && i < t->bodyCount; ++i) {
          if (t->bodyItems[i] == nullptr) continue;
          m_.Marker("body");
          s = WriteFileRef("body", *t->bodyItems[i]);
        }
        for (int32_t i = 0; s == 0 && t->companions != nullptr && i < t->companionCount; ++i) {
          if (t->companions[i] == nullptr) continue;
          const HtmlFileItem& c = *t->companions[i];
          m_.Marker("companion");
          m_.Text("companion.mimeType", c.mimeType, c.mimeTypeLength);
          s = WriteFileRef("companion", c.file);
        }
        return s;
      }
      case kEntryDataSet: {
        const auto* d = EntryAs<DataSetEntry>(e);
        m_.Field("library", View(d->library, 8));
        m_.Text("member", d->member, std::min<int64_t>(d->memberLength, 32));
        m_.Text("datasetOptions", d->datasetOptions, d->datasetOptionsLength);
        m_.Number("transformation", d->transformation);
        m_.Number("csvFlags", d->csvFlags);
        m_.Number("csvSeparator", static_cast<uint8_t>(d->csvSeparator));
        m_.Number("memberFlags", d->memberFlags);
        return 0;
      }
      case kEntryTextFile:
      case kEntryBinaryFile: {
        const auto* f = EntryAs<FileEntry>(e);
        m_.Text("name", f->fileName, f->fileNameLength);
        m_.Number("kind", f->nameKind);
        m_.Field("tempFileRef", View(f->tempFileRef, 8));
        m_.Number("csvByte", f->csvClearedByte);
        m_.Number("csvWord", f->csvConvertedMark);
        m_.Number("csvSourceFlags", f->csvSourceFlags);
        m_.Text("publishText", f->publishText, f->publishTextLength);
        m_.Text("resolvedPath", f->resolvedPath, f->resolvedPathLength);
        // Files named by a reference are found through the host.
        std::string path = EntryFilePath(f);
        if (path.empty()) return f->nameKind == kNameKindPath ? 0 : kStatusArchiveIo;
        return CopyIn("file", path, EntryFileName(f, path));
      }
      case kEntryReference: {
        const auto* r = EntryAs<ReferenceEntry>(e);
        m_.Number("referenceType", r->referenceType);
        m_.Text("reference", r->reference, r->referenceLength);
        return 0;
      }
      case kEntryViewer: {
        const auto* v = EntryAs<ViewerEntry>(e);
        m_.Text("name", v->fileName, v->fileNameLength);
        m_.Number("kind", v->nameKind);
        m_.Number("viewerType", v->viewerType);
        m_.Text("charset", v->charset, v->charsetLength);
        m_.Number("charsetOffset", static_cast<uint32_t>(v->charsetOffset));
        m_.Text("encoding", v->encoding, v->encodingLength);
        m_.Text("resolvedPath", v->resolvedPath, v->resolvedPathLength);
        if (v->resolvedPath != nullptr && v->resolvedPathLength > 0)
          return CopyIn("file", MachinePath(v->resolvedPath, v->resolvedPathLength));
        if (v->nameKind == kNameKindPath) return CopyIn("file", MachinePath(v->fileName, v->fileNameLength));
        return 0;
      }
      default: {
        // Library members, catalogs and any other code.
        const auto* l = EntryAs<LibraryMemberEntry>(e);
        m_.Field("library", View(l->library, 8));
        m_.Text("member", l->member, std::min<int64_t>(l->memberLength, 32));
        if (h.entryType == kEntryCatalog) m_.Number("catalogWord", l->catalogWord);
        return 0;
      }
    }
  }

  fs::path dir_;
  std::vector<NestedToWrite>* nested_;
  ManifestWriter m_;
  int files_ = 0;
};

// The path of a depth-first walk kept on a list of its own: the items from
// the top down to the one being walked, and a set of them, so that each
// step checks the path in constant time and a tree of n items costs O(n).
template <typename Key>
class WalkPath {
 public:
  // Cuts the path back to `depth` items, then puts the key on it unless it
  // is on it already (false).
  bool Step(size_t depth, const Key& key) {
    while (keys_.size() > depth) {
      on_.erase(keys_.back());
      keys_.pop_back();
    }
    if (!on_.insert(key).second) return false;
    keys_.push_back(key);
    return true;
  }
  size_t Depth() const { return keys_.size(); }

 private:
  std::vector<Key> keys_;
  std::unordered_set<Key> on_;
};

// ------------------------------------------------------------------ reading

struct Field {
  std::string key;
  std::string value;
};

bool ParseManifest(const std::string& text, std::vector<Field>* fields) {
  std::string_view rest(text);
  std::string_view header(kManifestHeader);
  if (rest.substr(0, header.size()) != header) return false;
  rest.remove_prefix(header.size());
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    if (space == std::string_view::npos) return false;
    Field f;
    f.key = std::string(rest.substr(0, space));
    rest.remove_prefix(space + 1);
    size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return false;
    size_t length = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + colon, length);
    if (ec != std::errc() || end != rest.data() + colon) return false;
    rest.remove_prefix(colon + 1);
    if (rest.size() < length + 1 || rest[length] != '\n') return false;
    f.value = std::string(rest.substr(0, length));
    rest.remove_prefix(length + 1);
    fields->push_back(std::move(f));
  }
  return true;
}

uint64_t NumberOf(const std::string& v) {
  uint64_t n = 0;
  std::from_chars(v.data(), v.data() + v.size(), n);
  return n;
}

double DoubleOf(const std::string& v) {
  uint64_t bits = NumberOf(v);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

void FreeText(HostAllocator* a, char*& p, int64_t size) {
  if (p != nullptr) HostFree(a, p, size);
  p = nullptr;
}

void FreeNulText(HostAllocator* a, char*& p) {
  if (p != nullptr) FreeText(a, p, static_cast<int64_t>(std::strlen(p)) + 1);
}

void FreeFileRef(HostAllocator* a, HtmlFileRef& r) {
  FreeText(a, r.name, r.nameLength);
  FreeText(a, r.url, r.urlLength);
  FreeText(a, r.charset, r.charsetLength);
}

// A body item and a companion of an HTML entry, with their texts.
void FreeBodyItem(HostAllocator* a, HtmlFileRef* item) {
  FreeFileRef(a, *item);
  HostFree(a, item, sizeof(HtmlFileRef));
}
void FreeCompanion(HostAllocator* a, HtmlFileItem* item) {
  FreeFileRef(a, item->file);
  FreeText(a, item->mimeType, item->mimeTypeLength);
  HostFree(a, item, sizeof(HtmlFileItem));
}

void FreeEntry(HostAllocator* a, EntryRecord* e, LiveRecords* live, PackageRecord** pending);

// Takes a record of *live out of it onto the records still to free, which
// are chained through their next words (a record about to be freed needs
// its link no more): freeing a tree of any size needs no memory, so it
// works when none is left. A record not in *live is left alone.
void TakeRecord(PackageRecord* p, LiveRecords* live, PackageRecord** pending) {
  if (p == nullptr || live->erase(p) == 0) return;
  p->next = *pending;
  *pending = p;
}

// Frees one record taken from *live and its entries; the records of its
// nested packages join the records still to free.
void FreeOneRecord(HostAllocator* a, PackageRecord* p, LiveRecords* live, PackageRecord** pending) {
  FreeText(a, p->description, p->descriptionLength);
  FreeText(a, p->nameValue, p->nameValueLength);
  FreeText(a, p->abstractText, p->abstractLength);
  FreeText(a, p->namespaces, p->namespacesLength);
  FreeText(a, p->generatedName, p->generatedNameLength);
  FreeText(a, p->channel, p->channelLength);
  EntryRecord* e = p->firstEntry;
  while (e != nullptr) {
    EntryRecord* next = e->head.next;
    FreeEntry(a, e, live, pending);
    e = next;
  }
  HostFree(a, p, sizeof(PackageRecord));
}

// Frees the record and the records below it, on a list rather than by
// native recursion.
void FreeRecord(HostAllocator* a, PackageRecord* p, LiveRecords* live) {
  PackageRecord* pending = nullptr;
  TakeRecord(p, live, &pending);
  while (pending != nullptr) {
    PackageRecord* next = pending;
    pending = next->next;
    FreeOneRecord(a, next, live, &pending);
  }
}

void FreeEntry(HostAllocator* a, EntryRecord* e, LiveRecords* live, PackageRecord** pending) {
  EntryHead& h = e->head;
  FreeText(a, h.description, h.descriptionLength);
  FreeText(a, h.nameValue, h.nameValueLength);
  FreeText(a, h.mimeType, h.mimeTypeLength);
  FreeNulText(a, h.dependencyName);
  FreeText(a, h.producerText, h.producerTextLength);
  switch (h.entryType) {
    case kEntryNestedPackage: {
      auto* n = EntryAs<NestedPackageEntry>(e);
      TakeRecord(n->package, live, pending);
      FreeText(a, n->nestedName, n->nestedNameLength + 1);
      break;
    }
    case kEntryHtml: {
      auto* t = EntryAs<HtmlEntry>(e);
      FreeText(a, t->nestedName, t->nestedNameLength + 1);
      FreeText(a, t->encoding, t->encodingLength);
      FreeFileRef(a, t->frame);
      FreeFileRef(a, t->contents);
      FreeFileRef(a, t->page);
      for (int32_t i = 0; i < t->bodyCount; ++i)
        if (t->bodyItems[i] != nullptr) FreeBodyItem(a, t->bodyItems[i]);
      if (t->bodyItems != nullptr) HostFree(a, t->bodyItems, int64_t{t->bodyCount} * 8);
      for (int32_t i = 0; i < t->companionCount; ++i)
        if (t->companions[i] != nullptr) FreeCompanion(a, t->companions[i]);
      if (t->companions != nullptr) HostFree(a, t->companions, int64_t{t->companionCount} * 8);
      break;
    }
    case kEntryDataSet: {
      auto* d = EntryAs<DataSetEntry>(e);
      FreeText(a, d->datasetOptions, d->datasetOptionsLength + 1);
      break;
    }
    case kEntryTextFile:
    case kEntryBinaryFile: {
      auto* f = EntryAs<FileEntry>(e);
      FreeText(a, f->fileName, f->fileNameLength);
      FreeText(a, f->publishText, f->publishTextLength);
      FreeText(a, f->resolvedPath, f->resolvedPathLength);
      break;
    }
    case kEntryReference: {
      auto* r = EntryAs<ReferenceEntry>(e);
      FreeText(a, r->reference, r->referenceLength);
      break;
    }
    case kEntryViewer: {
      auto* v = EntryAs<ViewerEntry>(e);
      FreeText(a, v->fileName, v->fileNameLength);
      FreeText(a, v->charset, v->charsetLength);
      FreeText(a, v->encoding, v->encodingLength);
      FreeText(a, v->resolvedPath, v->resolvedPathLength);
      break;
    }
    default:
      break;
  }
  HostFree(a, e, EntryRecordSize(h.entryType));
}

// A nested package still to be read, and the entry's field its record goes to.
struct NestedToRead {
  fs::path dir;
  PackageRecord** slot;
};

class PackageReader {
 public:
  PackageReader(HostAllocator* a, bool deferNested, LiveRecords* made,
                std::vector<NestedToRead>* nested)
      : a_(a), defer_(deferNested), made_(made), nested_(nested) {}

  // Reads one package's manifest; unless nested packages are deferred,
  // each one is appended to the reader's list, in entry order, for the
  // caller to read.
  StatusCode Read(const fs::path& dir, PackageRecord** out) {
    dir_ = dir;
    std::ifstream file(dir / kManifestName, std::ios::binary);
    if (!file) return kStatusArchiveNotStored;
    std::stringstream text;
    text << file.rdbuf();
    std::vector<Field> fields;
    if (!ParseManifest(text.str(), &fields) || fields.empty() || fields[0].key != "package")
      return kStatusArchiveDamaged;
    p_ = static_cast<PackageRecord*>(HostAllocate(a_, sizeof(PackageRecord), 2));
    if (p_ == nullptr) return kStatusNoMemory;
    // The record is freed before an exception of the C++ runtime leaves.
    try {
      made_->insert(p_);
    } catch (...) {
      HostFree(a_, p_, sizeof(PackageRecord));
      throw;
    }
    StatusCode s = 0;
    try {
      for (size_t i = 1; s == 0 && i < fields.size(); ++i) s = Apply(fields[i]);
      if (s == 0) s = PlaceHtmlItems();
    } catch (...) {
      FreeUnplacedItems();
      FreeRecord(a_, p_, made_);
      throw;
    }
    if (s != 0) {
      FreeUnplacedItems();
      FreeRecord(a_, p_, made_);
      return s;
    }
    *out = p_;
    return 0;
  }

 private:
  StatusCode SetText(char*& p, int32_t& length, const std::string& v, bool nul = false) {
    if (p != nullptr) FreeText(a_, p, length + (nul ? 1 : 0));
    length = 0;
    if (v.empty() && !nul) return 0;
    p = static_cast<char*>(HostAllocate(a_, static_cast<int64_t>(v.size() + (nul ? 1 : 0)), 0x2000));
    if (p == nullptr) return kStatusNoMemory;
    std::memcpy(p, v.data(), v.size());
    if (nul) p[v.size()] = '\0';
    length = static_cast<int32_t>(v.size());
    return 0;
  }

  StatusCode SetNulText(char*& p, const std::string& v) {
    int32_t length = p != nullptr ? static_cast<int32_t>(std::strlen(p)) : 0;
    return SetText(p, length, v, true);
  }

  // A stored copy replaces the name the entry was published with.
  StatusCode SetStoredFile(char*& name, int32_t& nameLength, uint32_t& kind, const std::string& v) {
    kind = kNameKindPath;
    return SetText(name, nameLength, SessionPath((dir_ / v).string()));
  }

  static void SetFixed(char* field, size_t width, const std::string& v) {
    std::memset(field, ' ', width);
    std::memcpy(field, v.data(), std::min(width, v.size()));
  }

  StatusCode ApplyFileRef(HtmlFileRef& r, std::string_view key, const std::string& v) {
    if (key == "name") return SetText(r.name, r.nameLength, v);
    if (key == "kind") { r.nameKind = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (key == "url") return SetText(r.url, r.urlLength, v);
    if (key == "charset") return SetText(r.charset, r.charsetLength, v);
    if (key == "charsetOffset") { r.charsetOffset = static_cast<int32_t>(NumberOf(v)); return 0; }
    if (key == "file") return SetStoredFile(r.name, r.nameLength, r.nameKind, v);
    if (key == "mimeType" && item_ != nullptr) return SetText(item_->mimeType, item_->mimeTypeLength, v);
    return kStatusArchiveDamaged;
  }

  // A new body item or companion of the HTML entry being read. The items
  // are collected apart and go into the entry's array, made once at its
  // exact size, when the entry ends: an entry of n items costs n, where
  // growing the array by one slot per item copied it n times.
  template <typename T>
  StatusCode AddItem(std::vector<T*>& unplaced, T** added) {
    if (unplaced.size() >= static_cast<size_t>(INT32_MAX)) return kStatusArchiveDamaged;
    auto* item = static_cast<T*>(HostAllocate(a_, sizeof(T), 2));
    if (item == nullptr) return kStatusNoMemory;
    try {
      unplaced.push_back(item);
    } catch (...) {
      HostFree(a_, item, sizeof(T));
      throw;
    }
    *added = item;
    return 0;
  }

  // Appends the collected items to an array of count pointers.
  template <typename T>
  StatusCode PlaceItems(T**& array, int32_t& count, std::vector<T*>& unplaced) {
    if (unplaced.empty()) return 0;
    const int64_t total = int64_t{count} + static_cast<int64_t>(unplaced.size());
    if (total > INT32_MAX) return kStatusArchiveDamaged;
    auto* placed = static_cast<T**>(HostAllocate(a_, total * 8, 2));
    if (placed == nullptr) return kStatusNoMemory;
    if (count > 0) std::memcpy(placed, array, static_cast<size_t>(count) * 8);
    std::memcpy(placed + count, unplaced.data(), unplaced.size() * 8);
    if (array != nullptr) HostFree(a_, array, int64_t{count} * 8);
    array = placed;
    count = static_cast<int32_t>(total);
    unplaced.clear();
    return 0;
  }

  // The items collected for the entry read last into its arrays.
  StatusCode PlaceHtmlItems() {
    if (last_ == nullptr || last_->head.entryType != kEntryHtml) return 0;
    auto* t = EntryAs<HtmlEntry>(last_);
    StatusCode s = PlaceItems(t->bodyItems, t->bodyCount, unplacedBodies_);
    if (s == 0) s = PlaceItems(t->companions, t->companionCount, unplacedCompanions_);
    return s;
  }

  // On a failure, the items no entry holds yet.
  void FreeUnplacedItems() {
    for (HtmlFileRef* item : unplacedBodies_) FreeBodyItem(a_, item);
    for (HtmlFileItem* item : unplacedCompanions_) FreeCompanion(a_, item);
    unplacedBodies_.clear();
    unplacedCompanions_.clear();
  }

  StatusCode NewEntry(uint32_t type) {
    if (type == 0) return kStatusArchiveDamaged;
    if (StatusCode s = PlaceHtmlItems()) return s;
    auto* e = static_cast<EntryRecord*>(HostAllocate(a_, EntryRecordSize(type), 2));
    if (e == nullptr) return kStatusNoMemory;
    e->head.entryType = type;
    e->head.flags = kEntryFlagsMade;
    e->head.owner = p_;
    if (last_ == nullptr) p_->firstEntry = e; else last_->head.next = e;
    last_ = e;
    ++p_->entryCount;
    ref_ = nullptr;
    item_ = nullptr;
    return 0;
  }

  StatusCode ApplyPackage(const std::string& k, const std::string& v) {
    if (k == "id") { p_->packageId = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "description") return SetText(p_->description, p_->descriptionLength, v);
    if (k == "nameValue") return SetText(p_->nameValue, p_->nameValueLength, v);
    if (k == "expiration") { p_->expiration = DoubleOf(v); return 0; }
    if (k == "abstract") return SetText(p_->abstractText, p_->abstractLength, v);
    if (k == "namespaces") return SetText(p_->namespaces, p_->namespacesLength, v);
    if (k == "generatedName") return SetText(p_->generatedName, p_->generatedNameLength, v);
    if (k == "creation") { p_->creation = DoubleOf(v); return 0; }
    if (k == "channel") return SetText(p_->channel, p_->channelLength, v);
    return kStatusArchiveDamaged;
  }

  StatusCode ApplyHead(EntryHead& h, const std::string& k, const std::string& v, bool* done) {
    *done = true;
    if (k == "description") return SetText(h.description, h.descriptionLength, v);
    if (k == "nameValue") return SetText(h.nameValue, h.nameValueLength, v);
    if (k == "mimeType") return SetText(h.mimeType, h.mimeTypeLength, v);
    if (k == "flags") { h.flags = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "dependency") return SetNulText(h.dependencyName, v);
    *done = false;
    return 0;
  }

  StatusCode ApplyNested(NestedPackageEntry* n, const std::string& k, const std::string& v) {
    if (k == "nestedName") return SetText(n->nestedName, n->nestedNameLength, v, true);
    if (k != "package") return kStatusArchiveDamaged;
    // The nested package's directory stays with the entry, so that it
    // can be read later; a name that leads back up stays as short as the
    // path it leads to.
    fs::path nestedDir = (dir_ / v).lexically_normal();
    StatusCode s = SetText(n->head.producerText, n->head.producerTextLength, nestedDir.string());
    if (s != 0 || defer_) return s;
    nested_->push_back({nestedDir, &n->package});
    return 0;
  }

  StatusCode ApplyHtml(HtmlEntry* t, const std::string& k, const std::string& v) {
    if (k == "nestedName") return SetText(t->nestedName, t->nestedNameLength, v, true);
    if (k == "nestedNameEmpty") { t->nestedNameEmpty = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "encoding") return SetText(t->encoding, t->encodingLength, v);
    if (k == "body") {
      item_ = nullptr;
      return AddItem(unplacedBodies_, &ref_);
    }
    if (k == "companion") {
      StatusCode s = AddItem(unplacedCompanions_, &item_);
      ref_ = s == 0 ? &item_->file : nullptr;
      return s;
    }
    size_t dot = k.find('.');
    if (dot == std::string::npos) return kStatusArchiveDamaged;
    std::string_view part(k.data(), dot);
    std::string_view field(k.data() + dot + 1, k.size() - dot - 1);
    HtmlFileRef* r = nullptr;
    if (part == "frame") r = &t->frame;
    else if (part == "contents") r = &t->contents;
    else if (part == "page") r = &t->page;
    else if ((part == "body" && item_ == nullptr) || (part == "companion" && item_ != nullptr)) r = ref_;
    if (r == nullptr) return kStatusArchiveDamaged;
    if (field == "mimeType" && part != "companion") return kStatusArchiveDamaged;
    return ApplyFileRef(*r, field, v);
  }

  StatusCode ApplyDataSet(DataSetEntry* d, const std::string& k, const std::string& v) {
    if (k == "library") { SetFixed(d->library, 8, v); return 0; }
    if (k == "member") {
      SetFixed(d->member, 32, v);
      d->memberLength = static_cast<uint16_t>(std::min<size_t>(v.size(), 32));
      return 0;
    }
    if (k == "datasetOptions") return SetText(d->datasetOptions, d->datasetOptionsLength, v, true);
    if (k == "transformation") { d->transformation = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "csvFlags") { d->csvFlags = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "csvSeparator") { d->csvSeparator = static_cast<char>(NumberOf(v)); return 0; }
    if (k == "memberFlags") { d->memberFlags = static_cast<uint32_t>(NumberOf(v)); return 0; }
    return kStatusArchiveDamaged;
  }

  StatusCode ApplyFile(FileEntry* f, const std::string& k, const std::string& v) {
    if (k == "name") return SetText(f->fileName, f->fileNameLength, v);
    if (k == "kind") { f->nameKind = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "tempFileRef") { SetFixed(f->tempFileRef, 8, v); return 0; }
    if (k == "csvByte") { f->csvClearedByte = static_cast<uint8_t>(NumberOf(v)); return 0; }
    if (k == "csvWord") { f->csvConvertedMark = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "csvSourceFlags") { f->csvSourceFlags = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "publishText") return SetText(f->publishText, f->publishTextLength, v);
    if (k == "resolvedPath") return SetText(f->resolvedPath, f->resolvedPathLength, v);
    if (k == "file") {
      StatusCode s = SetStoredFile(f->fileName, f->fileNameLength, f->nameKind, v);
      if (s == 0) s = SetText(f->resolvedPath, f->resolvedPathLength, (dir_ / v).string());
      return s;
    }
    return kStatusArchiveDamaged;
  }

  StatusCode ApplyViewer(ViewerEntry* w, const std::string& k, const std::string& v) {
    if (k == "name") return SetText(w->fileName, w->fileNameLength, v);
    if (k == "kind") { w->nameKind = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "viewerType") { w->viewerType = static_cast<uint32_t>(NumberOf(v)); return 0; }
    if (k == "charset") return SetText(w->charset, w->charsetLength, v);
    if (k == "charsetOffset") { w->charsetOffset = static_cast<int32_t>(NumberOf(v)); return 0; }
    if (k == "encoding") return SetText(w->encoding, w->encodingLength, v);
    if (k == "resolvedPath") return SetText(w->resolvedPath, w->resolvedPathLength, v);
    if (k == "file") {
      StatusCode s = SetStoredFile(w->fileName, w->fileNameLength, w->nameKind, v);
      if (s == 0) s = SetText(w->resolvedPath, w->resolvedPathLength, (dir_ / v).string());
      return s;
    }
    return kStatusArchiveDamaged;
  }

  StatusCode ApplyMember(LibraryMemberEntry* l, const std::string& k, const std::string& v) {
    if (k == "library") { SetFixed(l->library, 8, v); return 0; }
    if (k == "member") {
      SetFixed(l->member, 32, v);
      l->memberLength = static_cast<uint16_t>(std::min<size_t>(v.size(), 32));
      return 0;
    }
    if (k == "catalogWord" && l->head.entryType == kEntryCatalog) {
      l->catalogWord = static_cast<uint32_t>(NumberOf(v));
      return 0;
    }
    return kStatusArchiveDamaged;
  }

  StatusCode Apply(const Field& f) {
    const std::string& k = f.key;
    const std::string& v = f.value;
    if (k == "entry") return NewEntry(static_cast<uint32_t>(NumberOf(v)));
    if (last_ == nullptr) return ApplyPackage(k, v);
    bool done = false;
    StatusCode s = ApplyHead(last_->head, k, v, &done);
    if (done) return s;
    switch (last_->head.entryType) {
      case kEntryNestedPackage: return ApplyNested(EntryAs<NestedPackageEntry>(last_), k, v);
      case kEntryHtml: return ApplyHtml(EntryAs<HtmlEntry>(last_), k, v);
      case kEntryDataSet: return ApplyDataSet(EntryAs<DataSetEntry>(last_), k, v);
      case kEntryTextFile:
      case kEntryBinaryFile: return ApplyFile(EntryAs<FileEntry>(last_), k, v);
      case kEntryReference: {
        auto* r = EntryAs<ReferenceEntry>(last_);
        if (k == "referenceType") { r->referenceType = static_cast<uint32_t>(NumberOf(v)); return 0; }
        if (k == "reference") return SetText(r->reference, r->referenceLength, v);
        return kStatusArchiveDamaged;
      }
      case kEntryViewer: return ApplyViewer(EntryAs<ViewerEntry>(last_), k, v);
      default:
        // Library members, catalogs and other codes: the fields read all
        // lie in the first 192 bytes, which every such record has.
        return ApplyMember(EntryAs<LibraryMemberEntry>(last_), k, v);
    }
  }

  HostAllocator* a_;
  bool defer_;
  LiveRecords* made_;
  std::vector<NestedToRead>* nested_;
  fs::path dir_;
  PackageRecord* p_ = nullptr;
  EntryRecord* last_ = nullptr;
  HtmlFileRef* ref_ = nullptr;     // the body item or companion being read
  HtmlFileItem* item_ = nullptr;   // the companion being read
  // The body items and companions of the entry read last, in order, not
  // yet in its arrays.
  std::vector<HtmlFileRef*> unplacedBodies_;
  std::vector<HtmlFileItem*> unplacedCompanions_;
};

// Stores the package and its nested packages depth first, on a list of
// their own rather than by native recursion, so a chain of any depth is
// stored. A package met again on its own path (a record that contains
// itself) fails the store, as does a tree of more than kMaxPackagesPerTree.
StatusCode WriteTree(const PackageRecord* package, const fs::path& dir) {
  struct Pending {
    NestedToWrite package;
    size_t depth;  // of its parent's path and the parent
  };
  WalkPath<const PackageRecord*> path;
  size_t written = 0;
  std::vector<Pending> pending{{{package, dir}, 0}};
  while (!pending.empty()) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    if (!path.Step(next.depth, next.package.package)) return kStatusArchiveIo;
    if (written++ >= kMaxPackagesPerTree) return kStatusArchiveIo;
    std::vector<NestedToWrite> nested;
    PackageWriter writer(next.package.dir, &nested);
    if (StatusCode s = writer.Write(next.package.package)) return s;
    for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back({*it, path.Depth()});
  }
  return 0;
}

// Reads the package in dir and, unless deferNested, its nested packages
// depth first, on a list of their own rather than by native recursion, so a
// chain of any depth is read. A stored package met again on its own path (a
// directory that names itself or one above it) is a damaged archive, as is
// a tree of more than kMaxPackagesPerTree records. Memory the C++ runtime
// cannot give (the texts, lists and files of the reading) is the host's
// out-of-memory status, any other exception kStatusCallThrew (StatusOfWork).
// On failure every record read is freed and *out is left alone.
StatusCode ReadTree(HostAllocator* allocator, const fs::path& dir, bool deferNested,
                    LiveRecords* made, PackageRecord** out) {
  struct Pending {
    NestedToRead package;
    size_t depth;  // of its parent's path and the parent
  };
  PackageRecord* top = nullptr;
  WalkPath<std::string> path;  // the directories, by their normal form
  size_t read = 0;
  std::vector<Pending> pending{{{dir, &top}, 0}};
  StatusCode s = StatusOfWork([&] {
    StatusCode status = 0;
    while (status == 0 && !pending.empty()) {
      const Pending next = std::move(pending.back());
      pending.pop_back();
      // A directory is told by its normal form (a link back up is not seen
      // through; the bound ends such a tree).
      if (!path.Step(next.depth, next.package.dir.lexically_normal().string())) status = kStatusArchiveDamaged;
      if (status == 0 && read++ >= kMaxPackagesPerTree) status = kStatusArchiveDamaged;
      if (status != 0) break;
      std::vector<NestedToRead> nested;
      PackageReader reader(allocator, deferNested, made, &nested);
      status = reader.Read(next.package.dir, next.package.slot);
      // A test's limit on the process's memory is met here.
      if (status == 0 && ModuleRecorder::Get().TakesLastMemory()) throw std::bad_alloc();
      for (auto it = nested.rbegin(); it != nested.rend(); ++it) pending.push_back({*it, path.Depth()});
    }
    return status;
  });
  if (s != 0) {
    // The nested records read hang off the top one.
    if (top != nullptr) FreeRecord(allocator, top, made);
    return s;
  }
  *out = top;
  return 0;
}

}  // namespace

std::string MachinePathOf(const std::string& session) {
  return MachinePath(session.data(), static_cast<int64_t>(session.size()));
}

std::string SessionPathOf(const std::string& machine) { return SessionPath(machine); }

std::string EntryFilePath(const FileEntry* f) {
  if (f->resolvedPath != nullptr && f->resolvedPathLength > 0)
    return MachinePath(f->resolvedPath, f->resolvedPathLength);
  if (f->fileName == nullptr && f->nameKind != kNameKindTempFileRef) return {};
  if (f->nameKind == kNameKindPath) return MachinePath(f->fileName, f->fileNameLength);
  const char* reference = nullptr;
  int64_t length = 0;
  if (f->nameKind == kNameKindFileRef) {
    reference = f->fileName;
    length = f->fileNameLength;
  } else if (f->nameKind == kNameKindTempFileRef) {
    reference = f->tempFileRef;
    length = sizeof f->tempFileRef;
  } else {
    return {};
  }
  char buffer[260];
  int32_t size = sizeof buffer;
  if (kqFileNamePathGet(buffer, &size, reference, length, nullptr, nullptr) != 0) return {};
  return MachinePath(buffer, size);
}

std::string EntryFileName(const FileEntry* f, const std::string& path) {
  // A temporary file's own name means nothing; the entry's name does: a
  // session text, a bare name (a converted table's) or a whole path (a file
  // the host names), whose file-name part on the machine names the copy.
  if (f->nameKind == kNameKindTempFileRef && f->fileName != nullptr && f->fileNameLength > 0) {
    std::string name = fs::path(MachinePath(f->fileName, f->fileNameLength)).filename().string();
    if (!name.empty()) return name;
  }
  return fs::path(path).filename().string();
}

namespace {
// The key of an id's copies in a directory: the numbers they took are kept
// by the recorder, for the process, as the directories are.
std::string CopyKey(const std::string& base, uint32_t id) { return std::to_string(id) + "/" + base; }
}  // namespace

uint64_t NextCopyNumber(const std::string& base, uint32_t id, const std::function<bool(uint64_t)>& taken) {
  uint64_t last = 0;
  IfMemoryAllows([&] { last = ModuleRecorder::Get().LastCopyNumber(CopyKey(base, id)); });
  int64_t probed = 0;
  auto tried = [&](uint64_t n) {
    ++probed;
    return taken(n);
  };
  // A directory emptied since (or its last copy taken away) starts over
  // from the first name, as the names may be free again.
  uint64_t n = last != 0 && tried(last) ? last + 1 : 1;
  while (tried(n)) ++n;
  ModuleRecorder::Get().CountWork("ZORPUBAR", "NamesProbed", probed);
  return n;
}

void CopyNumberGiven(const std::string& base, uint32_t id, uint64_t number) {
  // Without memory to keep it, the next copy looks from the first name.
  IfMemoryAllows([&] { ModuleRecorder::Get().SetLastCopyNumber(CopyKey(base, id), number); });
}

namespace {
// A path as the archive takes it: a relative one under the directory a test
// chose (ModuleRecorder::RelativeArchivePathsUnder), else as it is.
fs::path Resolved(const std::string& path) {
  fs::path p(path);
  if (p.is_relative()) {
    const std::string base = ModuleRecorder::Get().ArchiveBaseDirectory();
    if (!base.empty()) return fs::path(base) / p;
  }
  return p;
}
// Removes the tree at `name` (relative to the directory `parent`) with no
// memory but the stack: a store that failed for want of memory still
// takes back what it wrote. Each pass over a directory removes what it
// reads, and the directory is read again from its start until it holds
// nothing, so that entries removed while it is read are not passed over.
// The depth is the stored packages' nesting, which the writer bounds.
bool RemoveTreeAt(int parent, const char* name) {
  if (unlinkat(parent, name, 0) == 0 || errno == ENOENT) return true;
  if (errno != EISDIR && errno != EPERM) return false;
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = true;
  for (bool removed = true; ok && removed;) {
    removed = false;
    if (lseek(fd, 0, SEEK_SET) != 0) ok = false;
    alignas(dirent64) char buffer[2048];
    for (ssize_t n; ok && (n = getdents64(fd, buffer, sizeof buffer)) != 0;) {
      if (n < 0) {
        ok = false;
        break;
      }
      for (ssize_t at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (!RemoveTreeAt(fd, entry->d_name)) ok = false;
        removed = true;
      }
    }
  }
  close(fd);
  return ok && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

StatusCode StorePackage(const PackageRecord* package, const std::string& root,
                        std::string* packageDir,
                        const std::function<StatusCode(const std::string&)>& named) {
  if (root.empty()) return kStatusArchiveNoPath;
  std::error_code ec;
  fs::path base = fs::absolute(Resolved(root), ec);
  if (ec) return kStatusArchiveIo;
  fs::create_directories(base, ec);
  if (ec) return kStatusArchiveIo;
  // The name package-<id>-<n> of the next number for the id there; a name
  // that something else holds on disk is passed over.
  const uint32_t id = package->packageId;
  auto copyDir = [&](uint64_t n) { return base / ("package-" + std::to_string(id) + "-" + std::to_string(n)); };
  bool failed = false;
  const uint64_t number = NextCopyNumber(base.string(), id, [&](uint64_t n) {
    // A name that cannot be looked at ends the search, and the store.
    const bool taken = fs::exists(copyDir(n), ec);
    failed = failed || static_cast<bool>(ec);
    return taken && !ec;
  });
  if (failed) return kStatusArchiveIo;
  const fs::path dir = copyDir(number);
  // The name as the host hands a text back: in the session's characters.
  StatusCode s = named(SessionPath(dir.filename().string()));
  if (s != 0) return s;
  // What the store wrote goes again on every way out but success, an
  // exception of a write included: a failed store leaves no copy behind.
  struct Written {
    const fs::path& dir;
    bool kept = false;
    ~Written() {
      if (!kept) RemoveTreeAt(AT_FDCWD, dir.c_str());
    }
  } written{dir};
  s = WriteTree(package, dir);
  if (s != 0) return s;
  CopyNumberGiven(base.string(), id, number);
  *packageDir = dir.string();
  written.kept = true;
  return 0;
}

bool IsStoredPackage(const std::string& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_regular_file(Resolved(dir) / kManifestName, ec);
}

StatusCode ReadPackage(HostAllocator* allocator, const std::string& dir, bool deferNested,
                       LiveRecords* made, PackageRecord** out) {
  if (!IsStoredPackage(dir)) return kStatusArchiveNotStored;
  return ReadTree(allocator, Resolved(dir), deferNested, made, out);
}

StatusCode ReadNestedPackage(HostAllocator* allocator, const EntryRecord* entry, bool deferNested,
                             LiveRecords* made, PackageRecord** out) {
  const EntryHead& h = entry->head;
  if (h.entryType != kEntryNestedPackage || h.producerText == nullptr || h.producerTextLength <= 0)
    return kStatusArchiveNotStored;
  return ReadPackage(allocator, std::string(h.producerText, h.producerTextLength), deferNested,
                     made, out);
}

void FreePackage(HostAllocator* allocator, PackageRecord* package,
                 LiveRecords* live) {
  FreeRecord(allocator, package, live);
}

void TakeBack(const std::string& packageDir) noexcept { RemoveTreeAt(AT_FDCWD, packageDir.c_str()); }

StatusCode DeletePackage(const std::string& dir) {
  if (!IsStoredPackage(dir)) return kStatusArchiveNotStored;
  std::error_code ec;
  fs::remove_all(Resolved(dir), ec);
  return ec ? kStatusArchiveIo : 0;
}

}  // namespace zor::standin::archive
