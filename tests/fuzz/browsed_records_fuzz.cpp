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
//   index (GetEntry), and no more;
// - every entry copied into a new package (AddEntry) adds exactly one entry;
// - every HTML entry answers its getters and listings, and each file it
//   opens for reading is read in pieces of any size;
// - the copy published to the archive and handed back
//   (PublishReturningPackage) counts the entries the copy counts;
// - once the client lets go of everything, every record went back to the
//   module, the host holds no more than before and has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/class_frame.h"
#include "package/records.h"
#include "platform/host/stream_objects.h"
#include "platform/modules/module_recorder.h"
#include "platform/ole/late_bound.h"
#include "platform/ole/ole.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/fuzz/com_client.h"
#include "tests/fuzz/scratch_directory.h"

namespace {

using namespace zor;
namespace fs = std::filesystem;
namespace he = html_entry_methods;

constexpr const char* kRetrieveModule = "ZORRETAR";
constexpr std::string_view kPlainAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789_-.";

// ------------------------------------------------------------ the manifest
class Manifest {
 public:
  Manifest(FuzzedDataProvider& data, const fs::path& dir, int depth) : data_(data), dir_(dir), depth_(depth) {}

  void Field(std::string_view key, const std::string& value) {
    text_ += std::string(key) + " " + std::to_string(value.size()) + ":" + value + "\n";
  }
  std::string Bytes(size_t most = 48) { return data_.ConsumeRandomLengthString(most); }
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
    Field("entry", std::to_string(type));
    Maybe("description", Bytes());
    Maybe("nameValue", data_.ConsumeBool() ? Bytes() : "KIND=" + Plain() + " N=" + Number(-1, 9));
    Maybe("mimeType", Bytes(16));
    Maybe("flags", Number(0, 31));
    Maybe("dependency", Plain());
    switch (type) {
      case kEntryNestedPackage: {
        Maybe("nestedName", Bytes(16));
        if (depth_ < 2 && data_.ConsumeBool()) {
          const std::string name = "nested-" + std::to_string(++nested_);
          Manifest nested(data_, dir_ / name, depth_ + 1);
          nested.Write();
          Field("package", name);
        }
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
    Maybe("id", Number(0, 1 << 20));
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
  void Use(FuzzedDataProvider* data) { data_ = data; }
  // Records still out when the input ends.
  size_t Out() const { return undo_.size(); }

 private:
  // The record and the nested records the module frees with it (one it
  // loaded later and the package kept in a nested entry among them).
  void Restore(void* handed, int depth = 0) {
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
    if (data_ == nullptr || data_->remaining_bytes() == 0) return;
    std::vector<std::function<void()>>& undo = undo_[handed];
    if (data_->ConsumeIntegralInRange<int>(0, 3) == 0) {
      undo.push_back([p, count = p->entryCount] { p->entryCount = count; });
      p->entryCount = data_->ConsumeIntegralInRange<int32_t>(-2, p->entryCount + 3);
    }
    if (data_->ConsumeIntegralInRange<int>(0, 3) == 0) {
      undo.push_back([p, id = p->packageId] { p->packageId = id; });
      p->packageId = data_->ConsumeIntegral<uint32_t>();
    }
    if (data_->ConsumeIntegralInRange<int>(0, 3) == 0 && p->firstEntry != nullptr) {
      EntryRecord* e = p->firstEntry;
      for (int n = data_->ConsumeIntegralInRange<int>(0, 4); n > 0 && e->head.next != nullptr; --n) e = e->head.next;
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
  std::map<void*, std::vector<std::function<void()>>> undo_;
};

Spoiler& Spoiled() {
  static Spoiler* spoiler = new Spoiler();
  return *spoiler;
}

// ---------------------------------------------------------------- client
class Browse {
 public:
  Browse(fuzz::ComClient& client, FuzzedDataProvider& data) : client_(client), data_(data) {}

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

  // The package's entries checked, visited and copied into `copy`.
  void Walk(InstanceHandle* package, InstanceHandle* copy, int depth) {
    client_.CheckEntries(package, [&](int32_t, InterfaceInstance* entry) {
      const ClassMethodTable* table = client_.TableOf(entry->compRef);
      if (table == &he::kTable) VisitHtml(entry->compRef);
      if (table == &result_package_methods::kTable && depth < 3) Walk(entry->compRef, nullptr, depth + 1);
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
    });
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
  void Run(const fs::path& stored, const fs::path& archivePath) {
    VARIANT properties = standin::variant::Missing();
    if (data_.ConsumeBool()) {
      SAFEARRAY* array = standin::StringSafeArray({{u"LOAD_NESTED", data_.ConsumeBool() ? u"NO" : u"YES"}});
      properties = standin::variant::StringArray(array);
    }
    // Only the browsed records are spoiled: what the publish hands back
    // is read as the module made it.
    Spoiled().Use(&data_);
    InterfaceInstance* browsed = Package(
        u"BrowseResultPackage", {standin::variant::Text(u"ARCHIVE"), standin::variant::Text(stored.u16string().c_str()), properties});
    if (browsed == nullptr) {
      Spoiled().Use(nullptr);
      return;
    }
    InterfaceInstance* copy = client_.NewPackage(u"copy");
    Walk(browsed->compRef, copy->compRef, 0);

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
      client_.CheckEntries(published->compRef);
      client_.ClosePackage(published);
    }
    client_.ClosePackage(copy);
    client_.ClosePackage(browsed);
  }

 private:
  fuzz::ComClient& client_;
  FuzzedDataProvider& data_;
};


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  static const testing::TempDirectory* const scratchDirectory = fuzz::NewScratchDirectory("browse");
  const fs::path& scratch = scratchDirectory->path();
  fuzz::ComClient& client = fuzz::ComClient::Shared();
  static const std::pair<size_t, size_t> kept = [&] {
    // A first package stored, browsed and let go: what the host and the
    // modules cache stays.
    FuzzedDataProvider none(nullptr, 0);
    Manifest(none, scratch / "warm", 0).Write();
    Browse(client, none).Run(scratch / "warm", scratch / "published");
    fs::remove_all(scratch / "warm");
    fs::remove_all(scratch / "published");
    return std::make_pair(client.HostBlocks(), client.TaskBlocks());
  }();

  FuzzedDataProvider input(data, size);
  Manifest(input, scratch / "stored", 0).Write();
  Browse(client, input).Run(scratch / "stored", scratch / "published");
  if (Spoiled().Out() != 0) {
    std::fprintf(stderr, "%zu records the retrieve module handed out were not given back\n", Spoiled().Out());
    std::abort();
  }
  client.CheckSettled(kept.first, kept.second);
  std::error_code ignored;
  fs::remove_all(scratch / "stored", ignored);
  fs::remove_all(scratch / "published", ignored);
  return 0;
}
