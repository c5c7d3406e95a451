#include "platform/modules/standin_modules.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/transport_table.h"
#include "package/records.h"
#include "platform/host/guarded.h"
#include "platform/keep_latest.h"
#include "platform/modules/archive_store.h"
#include "platform/modules/module_recorder.h"
#include "publish/event_record.h"

namespace zor::standin {
namespace {

// A target as the module keeps it: the caller's two words first.
struct Target {
  TargetRecord head{};
  std::string text;
  void* block = nullptr;
};

struct NamedValues {
  std::vector<std::pair<std::string, std::string>> values;
};

struct Connection {
  std::string info;  // as the host handed it over: a path in the session's characters
};

struct ModuleContext {
  std::string name;  // trimmed
  ModuleRole role = ModuleRole::kPlain;
  HostAllocator* allocator = nullptr;
  // The targets AddTarget made and no EndPublish released yet, by the
  // record handed to the caller: a publish of n targets finds each one at
  // once rather than by a walk of all of them.
  std::unordered_map<const TargetRecord*, std::unique_ptr<Target>> targets;
  std::vector<std::unique_ptr<NamedValues>> optionLists;
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<std::unique_ptr<NamedValues>> propertyLists;
  // Records handed out by RetrievePackage and LoadNestedPackage (nested
  // ones included) and not yet freed.
  archive::LiveRecords packages;
  // Where each retrieved top-level record was read from.
  std::map<PackageRecord*, std::string> packageDirs;
  // While a test places nested packages (ModuleRecorder::PlaceNested):
  // the directory of each nested entry handed out, by the entry.
  std::unordered_map<const EntryRecord*, std::string> nestedDirs;
  int published = 0;
};

ModuleContext* Ctx(void* context) { return static_cast<ModuleContext*>(context); }
ModuleRecorder& Rec() { return ModuleRecorder::Get(); }

std::string Text(const char* text, int64_t length) {
  if (text == nullptr || length <= 0) return {};
  return std::string(text, static_cast<size_t>(length));
}

uint64_t Word(const void* p) { return reinterpret_cast<uint64_t>(p); }
uint64_t Word(int64_t v) { return static_cast<uint64_t>(v); }

// Whether a caller's text is one of the module's keywords (an option or
// property name, a fixed value), case-blind. The caller's texts are in the
// session's characters, so the keyword is compared in them too.
bool IsKeyword(std::string_view text, const char* keyword) {
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) return false;
  return SessionNameIs(chars, text.data(), static_cast<int64_t>(text.size()), keyword);
}

// Module names are the host's ASCII identifiers, padded with the ASCII
// blank whatever the session.
std::string Trimmed(const char* name8) {
  return std::string(name8, TrimmedLength(name8, strnlen(name8, 8), kAsciiBlank));
}

// The session's text of an ASCII text the module makes up (a package's
// name, an address): what it hands back is in the session's characters.
std::string SessionText(const std::string& ascii) {
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) return ascii;
  std::string text(ascii.size(), '\0');
  chars.Copy(ascii.data(), static_cast<int64_t>(ascii.size()), text.data());
  return text;
}

Target* FindTarget(ModuleContext* c, const TargetRecord* record) {
  auto it = c->targets.find(record);
  return it != c->targets.end() ? it->second.get() : nullptr;
}

template <typename T>
T* FindOwned(std::vector<std::unique_ptr<T>>& owned, const void* p) {
  for (auto& o : owned)
    if (o.get() == p) return o.get();
  return nullptr;
}

// Connections and property lists are the module's until it is terminated:
// its callers give none back. A context keeps at most kKeptHandles of each,
// forgetting the oldest half when full (a forgotten handle then answers as
// one the module never made), so that a caller that keeps the module
// loaded for a long run does not grow it.
constexpr size_t kKeptHandles = 256;
template <typename T>
T* KeepOwned(std::vector<std::unique_ptr<T>>& owned, std::unique_ptr<T> object) {
  KeepLatest(owned, kKeptHandles, std::move(object));
  return owned.back().get();
}

template <typename T>
void Drop(std::vector<std::unique_ptr<T>>& owned, const void* p) {
  owned.erase(std::remove_if(owned.begin(), owned.end(), [&](auto& o) { return o.get() == p; }),
              owned.end());
}

// The destinations of a target chain, following the caller's word 1; only
// records this module made are read.
std::vector<std::string> ChainTexts(ModuleContext* c, const TargetRecord* first) {
  std::vector<std::string> out;
  size_t limit = c->targets.size();
  for (const TargetRecord* r = first; r != nullptr && out.size() < limit; r = r->next) {
    Target* t = FindTarget(c, r);
    if (t == nullptr) break;
    out.push_back(t->block != nullptr && t->text.empty() ? "<block>" : t->text);
  }
  return out;
}

std::vector<std::string> OptionTexts(ModuleContext* c, const void* list) {
  std::vector<std::string> out;
  if (NamedValues* l = FindOwned(c->optionLists, list))
    for (auto& [n, v] : l->values) out.push_back(n + "=" + v);
  return out;
}

const std::string* LastValue(ModuleContext* c, const void* list, std::initializer_list<const char*> names) {
  NamedValues* l = FindOwned(c->optionLists, list);
  if (l == nullptr) return nullptr;
  const std::string* found = nullptr;
  for (auto& [n, v] : l->values)
    for (auto name : names)
      if (IsKeyword(n, name)) found = &v;
  return found;
}

ModuleCall NewCall(ModuleContext* c, const char* slot) {
  ModuleCall call;
  call.module = c->name;
  call.slot = slot;
  call.context = c;
  return call;
}

StatusCode Finish(ModuleCall& call, StatusCode status) {
  call.result = status;
  Rec().Record(std::move(call));
  return status;
}

// A text from the allocator: `length` bytes, plus a NUL when asked.
char* AllocText(HostAllocator* pool, const std::string& text, bool nul) {
  auto* out = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(text.size() + (nul ? 1 : 0)), 0x2000));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  if (nul) out[text.size()] = '\0';
  return out;
}

ModuleContext* MakeContext(const char* name8, ModuleRole role, HostAllocator* allocator) {
  auto* c = new ModuleContext;
  c->name = Trimmed(name8);
  c->role = role;
  c->allocator = allocator;
  Rec().ContextMade();
  return c;
}

// ---------------------------------------------------------------- shared slots

StatusCode AddTarget(void* context, TargetRecord** slot, const char* text, int64_t length,
                     void* block) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "AddTarget");
  call.words = {Word(context), Word(slot), Word(text), Word(length), Word(block)};
  // A subscriber block's three words follow the arguments.
  if (block != nullptr)
    for (int i = 0; i < 3; ++i) call.words.push_back(static_cast<const uint64_t*>(block)[i]);
  call.texts = {Text(text, length)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, call.texts[0]);
  if (!o.act) return Finish(call, o.status);
  auto target = std::make_unique<Target>();
  target->text = call.texts[0];
  target->block = block;
  TargetRecord* record = &target->head;
  c->targets.emplace(record, std::move(target));
  *slot = record;
  return Finish(call, 0);
}

bool AcceptsOption(ModuleContext* c, std::string_view name) {
  // The archive module knows only its directory option.
  if (c->role == ModuleRole::kArchive) return IsKeyword(name, "ARCHIVE_PATH");
  return true;
}

StatusCode SetOption(void* context, void** optionList, const char* name, int64_t nameLength,
                     const char* value, int64_t valueLength) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "SetOption");
  call.words = {Word(context), Word(optionList), Word(name), Word(nameLength), Word(value),
                Word(valueLength)};
  call.texts = {Text(name, nameLength), Text(value, valueLength)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, call.texts[0]);
  if (!o.act) return Finish(call, o.status);
  if (!AcceptsOption(c, call.texts[0])) return Finish(call, kStatusNotThisModulesOption);
  NamedValues* list = FindOwned(c->optionLists, *optionList);
  if (list == nullptr) {
    c->optionLists.push_back(std::make_unique<NamedValues>());
    list = c->optionLists.back().get();
    *optionList = list;
  }
  list->values.emplace_back(call.texts[0], call.texts[1]);
  return Finish(call, 0);
}

StatusCode EndPublish(void* context, TargetRecord* firstTarget, void* optionList) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "EndPublish");
  // What the record keeps beyond module and slot, when there is memory for
  // it: a slot that gives something back does so whatever its record keeps.
  IfMemoryAllows([&] {
    call.words = {Word(context), Word(firstTarget), Word(optionList)};
    call.targets = ChainTexts(c, firstTarget);
    call.options = OptionTexts(c, optionList);
  });
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  // The publish is over: its targets and options go, each target after
  // its link to the next was read (a chain that comes back to a target
  // dropped before ends there).
  size_t limit = c->targets.size();
  size_t dropped = 0;
  for (const TargetRecord* r = firstTarget; r != nullptr && dropped < limit; ++dropped) {
    auto it = c->targets.find(r);
    if (it == c->targets.end()) break;
    r = r->next;
    c->targets.erase(it);
  }
  Drop(c->optionLists, optionList);
  return Finish(call, 0);
}

StatusCode Terminate(void* context) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "Terminate");
  IfMemoryAllows([&] { call.words = {Word(context)}; });
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  // The context goes whatever the answer: the module is unloaded next.
  // Records handed to callers stay theirs.
  delete c;
  Rec().ContextEnded();
  return Finish(call, o.act ? 0 : o.status);
}

// ---------------------------------------------------------------- publish modules

// The name the transport gives a package that has none yet: a counted
// text from the call's pool, which the package then owns.
StatusCode NamePackage(PublishCall* p, const std::string& name, bool* named) {
  *named = false;
  PackageRecord* package = p->package;
  if (package == nullptr || package->generatedName != nullptr) return 0;
  package->generatedName = AllocText(p->pool, name, false);
  if (package->generatedName == nullptr) return kStatusNoMemory;
  package->generatedNameLength = static_cast<int32_t>(name.size());
  *named = true;
  return 0;
}

void UnnamePackage(PublishCall* p) {
  PackageRecord* package = p->package;
  HostFree(p->pool, package->generatedName, package->generatedNameLength);
  package->generatedName = nullptr;
  package->generatedNameLength = 0;
}

std::string ReadWholeFile(const std::string& path, bool* ok) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  *ok = f != nullptr;
  std::string bytes;
  if (f == nullptr) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

// A published file as the recorder keeps it: its size, and its bytes only
// when a test asked for them.
void DescribeFile(const std::string& path, PublishedEntry* entry) {
  if (Rec().KeepsPublishedBytes()) {
    entry->bytes = ReadWholeFile(path, &entry->readable);
    entry->size = static_cast<int64_t>(entry->bytes.size());
    return;
  }
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  entry->readable = !ec;
  if (!ec) entry->size = static_cast<int64_t>(size);
}

// The package's entries as the module sees them, nested ones after their
// entry; a package deeper than the archive's limit is not followed.
void DescribeEntries(const PackageRecord* package, int depth, std::vector<PublishedEntry>* out) {
  if (package == nullptr || depth > 64) return;
  for (const EntryRecord* e = package->firstEntry; e != nullptr; e = e->head.next) {
    PublishedEntry entry;
    entry.type = e->head.entryType;
    entry.depth = depth;
    switch (entry.type) {
      case kEntryTextFile:
      case kEntryBinaryFile: {
        const auto* f = EntryAs<FileEntry>(e);
        entry.name = Text(f->fileName, f->fileNameLength);
        std::string path = archive::EntryFilePath(f);
        if (!path.empty()) DescribeFile(path, &entry);
        break;
      }
      case kEntryDataSet: {
        const auto* d = EntryAs<DataSetEntry>(e);
        // The library is the session's text, padded with the session's blank.
        SessionCharacters chars;
        const char blank = LoadSessionCharacters(&chars) == kStatusOk ? chars[' '] : ' ';
        entry.name = Text(d->library, static_cast<int64_t>(TrimmedLength(d->library, sizeof d->library, blank))) +
                     chars['.'] + Text(d->member, std::min<int64_t>(d->memberLength, sizeof d->member));
        break;
      }
      case kEntryNestedPackage: {
        const auto* n = EntryAs<NestedPackageEntry>(e);
        entry.name = Text(n->nestedName, n->nestedNameLength);
        out->push_back(std::move(entry));
        DescribeEntries(n->package, depth + 1, out);
        continue;
      }
      default:
        entry.name = Text(e->head.description, e->head.descriptionLength);
        break;
    }
    out->push_back(std::move(entry));
  }
}

// A scripted copy fills every copy output of the call record, as a copy
// module that hands its work on would.
StatusCode FillCopyOutputs(PublishCall* p) {
  for (char* reference : {p->fileRef1, p->fileRef2, p->fileRef3}) {
    std::memset(reference, ' ', 8);
    if (StatusCode s = kqFileNameAssign(reference, nullptr, "TEMP    ", nullptr, 0, 0)) return s;
  }
  const CopyOutputTexts& t = kCopyOutputTexts;
  struct Counted {
    char** text;
    int32_t* length;
    const char* value;
    bool nul;
  };
  for (Counted c : {Counted{&p->text3, &p->text3Length, t.text3, false},
                    Counted{&p->text4, &p->text4Length, t.text4, false},
                    Counted{&p->text5, &p->text5Length, t.text5, false},
                    Counted{&p->text6, &p->text6Length, t.text6, true}}) {
    *c.text = AllocText(p->pool, c.value, c.nul);
    if (*c.text == nullptr) return kStatusNoMemory;
    *c.length = static_cast<int32_t>(std::strlen(c.value));
  }
  constexpr int32_t count = 3;
  p->textCount = count;
  for (auto [array, values] : {std::pair{&p->textArray1, t.array1}, std::pair{&p->textArray2, t.array2}}) {
    *array = static_cast<char**>(HostAllocate(p->pool, count * 8, 2));
    if (*array == nullptr) return kStatusNoMemory;
    for (int32_t i = 0; i < count; ++i) {
      if (values[i] == nullptr) continue;
      (*array)[i] = AllocText(p->pool, values[i], true);
      if ((*array)[i] == nullptr) return kStatusNoMemory;
    }
  }
  return 0;
}

// `handBack(info)` is the caller's last step of a publish that went out
// (the returning publish copies the text it hands back); an archive's
// copy is kept only when it succeeds too.
StatusCode DoPublish(ModuleContext* c, PublishCall* p, std::string* info,
                     const std::function<StatusCode(const std::string&)>& handBack) {
  ++c->published;
  bool named = false;
  switch (c->role) {
    case ModuleRole::kArchive: {
      const std::string* root = LastValue(c, p->options, {"ARCHIVE_PATH"});
      std::string dir;
      // The directory is a path in the session's characters.
      if (root == nullptr) {
        std::vector<std::string> targets = ChainTexts(c, p->targets);
        if (targets.empty() || targets[0].empty()) return kStatusArchiveNoPath;
        dir = archive::MachinePathOf(targets[0]);
      } else {
        dir = archive::MachinePathOf(*root);
      }
      if (dir.empty()) return kStatusArchiveNoPath;
      // The stored directory's name is the package's name, stored with it.
      std::string stored;
      StatusCode s = archive::StorePackage(
          p->package, dir, &stored,
          [&](const std::string& name) { return NamePackage(p, archive::SessionPathOf(name), &named); });
      if (s != 0) {
        if (named) UnnamePackage(p);
        return s;
      }
      // The copy and the name given with it go again when what follows
      // fails, an exception included.
      struct Stored {
        PublishCall* p;
        const std::string& dir;
        bool named;
        bool kept = false;
        ~Stored() {
          if (kept) return;
          archive::TakeBack(dir);
          if (named) UnnamePackage(p);
        }
      } storedCopy{p, stored, named};
      // During an archive copy the stored location becomes the package
      // path that later modules and the package description carry.
      // Handed back in the session's characters.
      const std::string location = archive::SessionPathOf(stored);
      if (p->archiveCopy == 1 && p->packagePath == nullptr) {
        p->packagePath = AllocText(p->pool, location, false);
        if (p->packagePath == nullptr) return kStatusNoMemory;
        p->packagePathLength = static_cast<int32_t>(location.size());
        if (Rec().FillsCopyOutputs(c->name))
          if (StatusCode f = FillCopyOutputs(p)) return f;
      }
      *info = location;
      if (StatusCode h = handBack(location)) return h;
      storedCopy.kept = true;
      return 0;
    }
    case ModuleRole::kWebdav: {
      std::string url = SessionText("https://webdav.standin/" + c->name + "/" + std::to_string(c->published));
      if (const std::string* parent = LastValue(c, p->options, {"PARENT_URL", "COLLECTION_URL"}))
        url = *parent + SessionText("/package-" + std::to_string(c->published));
      if (p->webdavCopy == 1 && p->packageUrl == nullptr) {
        p->packageUrl = AllocText(p->pool, url, false);
        if (p->packageUrl == nullptr) return kStatusNoMemory;
        p->packageUrlLength = static_cast<int32_t>(url.size());
        if (Rec().FillsCopyOutputs(c->name))
          if (StatusCode f = FillCopyOutputs(p)) return f;
      }
      *info = url;
      return NamePackage(p, SessionText("package-" + std::to_string(c->published)), &named);
    }
    case ModuleRole::kPlain:
      break;
  }
  *info = SessionText(c->name + ":" + std::to_string(c->published));
  return NamePackage(p, SessionText(c->name + "-" + std::to_string(c->published)), &named);
}

void DescribePublish(ModuleContext* c, PublishCall* p, ModuleCall& call) {
  if (p == nullptr) return;
  // The entries are described only for a call that is kept.
  if (Rec().Recording()) DescribeEntries(p->package, 0, &call.entries);
  call.targets = ChainTexts(c, p->targets);
  call.options = OptionTexts(c, p->options);
  call.archiveCopy = p->archiveCopy;
  call.webdavCopy = p->webdavCopy;
}

StatusCode Publish(void* context, PublishCall* p) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "Publish");
  call.words = {Word(context), Word(p)};
  DescribePublish(c, p, call);
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  std::string info;
  return Finish(call, DoPublish(c, p, &info, [](const std::string&) -> StatusCode { return 0; }));
}

StatusCode PublishReturning(void* context, PublishCall* p, char** text, int64_t* length) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "PublishReturning");
  call.words = {Word(context), Word(p), Word(text), Word(length)};
  DescribePublish(c, p, call);
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  std::string info;
  char* out = nullptr;
  auto handBack = [&](const std::string& returned) -> StatusCode {
    call.texts = {returned};
    out = AllocText(p->pool, returned, true);
    return out != nullptr ? 0 : kStatusNoMemory;
  };
  StatusCode s = DoPublish(c, p, &info, handBack);
  if (s == 0 && out == nullptr) s = handBack(info);
  if (s != 0) return Finish(call, s);
  *text = out;
  *length = static_cast<int64_t>(info.size());
  return Finish(call, 0);
}

// ---------------------------------------------------------------- event modules

StatusCode EventPublish(void* context, EventPublishCall* p) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "Publish");
  call.words = {Word(context), Word(p)};
  if (p != nullptr) {
    call.targets = ChainTexts(c, p->targets);
    call.options = OptionTexts(c, p->options);
    call.archiveCopy = p->subscriberEvent;
    call.words.push_back(Word(p->eventRecord));
    const EventRecord* record = p->eventRecord;
    if (record != nullptr && record->stream != nullptr && record->streamBytes > 0 && Rec().Recording()) {
      call.document.assign(reinterpret_cast<const char*>(record->stream->data),
                           static_cast<size_t>(record->streamBytes));
    }
  }
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  ++c->published;
  return Finish(call, o.act ? 0 : o.status);
}

// ---------------------------------------------------------------- retrieve modules

StatusCode Open(void* context, void** connection, const char* info, int64_t infoLength) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "Open");
  call.words = {Word(context), Word(connection), Word(info), Word(infoLength)};
  call.texts = {Text(info, infoLength)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, call.texts[0]);
  if (!o.act) return Finish(call, o.status);
  // The location is a path in the session's characters.
  if (c->role == ModuleRole::kArchive && !archive::IsStoredPackage(archive::MachinePathOf(call.texts[0])))
    return Finish(call, kStatusArchiveNotStored);
  *connection = KeepOwned(c->connections, std::make_unique<Connection>(Connection{call.texts[0]}));
  return Finish(call, 0);
}

StatusCode SetProperty(void* context, void** propertyList, const char* name, int64_t nameLength,
                       const char* value, int64_t valueLength) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "SetProperty");
  call.words = {Word(context), Word(propertyList), Word(name), Word(nameLength), Word(value),
                Word(valueLength)};
  call.texts = {Text(name, nameLength), Text(value, valueLength)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, call.texts[0]);
  if (!o.act) return Finish(call, o.status);
  // The archive module knows one property: LOAD_NESTED=NO leaves nested
  // packages to LoadNestedPackage.
  if (c->role == ModuleRole::kArchive && !IsKeyword(call.texts[0], "LOAD_NESTED"))
    return Finish(call, kStatusNotThisModulesOption);
  NamedValues* list = FindOwned(c->propertyLists, *propertyList);
  if (list == nullptr) {
    list = KeepOwned(c->propertyLists, std::make_unique<NamedValues>());
    *propertyList = list;
  }
  list->values.emplace_back(call.texts[0], call.texts[1]);
  return Finish(call, 0);
}

bool DeferNested(ModuleContext* c, const void* propertyList) {
  NamedValues* l = FindOwned(c->propertyLists, propertyList);
  if (l == nullptr) return false;
  bool defer = false;
  for (auto& [n, v] : l->values)
    if (IsKeyword(n, "LOAD_NESTED")) defer = IsKeyword(v, "NO");
  return defer;
}

// The plain modules hand out an empty package.
StatusCode EmptyPackage(ModuleContext* c, PackageRecord** out) {
  auto* p = static_cast<PackageRecord*>(HostAllocate(c->allocator, sizeof(PackageRecord), 2));
  if (p == nullptr) return kStatusNoMemory;
  c->packages.insert(p);
  *out = p;
  return 0;
}

// With a test's placing (ModuleRecorder::PlaceNested), the text at +72
// of every nested entry of the record and of the nested records read with
// it becomes what the placing makes of its directory, and the directory
// is kept by the entry. Texts come from the module's allocator, as the
// archive's own do.
StatusCode PlaceNested(ModuleContext* c, PackageRecord* record) {
  const auto place = Rec().NestedPlace(c->name);
  if (!place) {
    // Directories kept under an earlier placing name entries long freed.
    c->nestedDirs.clear();
    return 0;
  }
  std::vector<PackageRecord*> pending{record};
  while (!pending.empty()) {
    PackageRecord* p = pending.back();
    pending.pop_back();
    for (EntryRecord* e = p->firstEntry; e != nullptr; e = e->head.next) {
      EntryHead& h = e->head;
      if (h.entryType != kEntryNestedPackage || h.producerText == nullptr || h.producerTextLength <= 0) continue;
      std::string dir(h.producerText, static_cast<size_t>(h.producerTextLength));
      const std::string text = place(dir);
      char* placed = nullptr;
      if (!text.empty() && (placed = AllocText(c->allocator, text, false)) == nullptr) return kStatusNoMemory;
      HostFree(c->allocator, h.producerText, h.producerTextLength);
      h.producerText = placed;
      h.producerTextLength = static_cast<int32_t>(text.size());
      c->nestedDirs[e] = std::move(dir);
      if (PackageRecord* nested = EntryAs<NestedPackageEntry>(e)->package) pending.push_back(nested);
    }
  }
  return 0;
}

// A record read for the caller goes through the recorder on its way out;
// when that cannot be done (no memory), the record goes back at once and
// *record is null.
StatusCode HandOut(ModuleContext* c, PackageRecord** record) {
  const StatusCode s = StatusOfWork([&] {
    if (StatusCode placed = PlaceNested(c, *record)) return placed;
    Rec().Retrieved(c->name, *record);
    return 0u;
  });
  if (s != 0) {
    archive::FreePackage(c->allocator, *record, &c->packages);
    *record = nullptr;
  }
  return s;
}

StatusCode RetrievePackage(void* context, void* connection, void* propertyList,
                           PackageRecord** package) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "RetrievePackage");
  call.words = {Word(context), Word(connection), Word(propertyList), Word(package)};
  Connection* conn = FindOwned(c->connections, connection);
  if (conn != nullptr) call.texts = {conn->info};
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  if (c->role != ModuleRole::kArchive) return Finish(call, EmptyPackage(c, package));
  if (conn == nullptr) return Finish(call, kStatusArchiveNotStored);
  PackageRecord* out = nullptr;
  const std::string dir = archive::MachinePathOf(conn->info);
  StatusCode s = archive::ReadPackage(c->allocator, dir, DeferNested(c, propertyList), &c->packages, &out);
  if (s != 0) return Finish(call, s);
  // A record that cannot be handed out goes back at once.
  s = StatusOfWork([&] {
    c->packageDirs[out] = dir;
    return 0u;
  });
  if (s != 0) {
    archive::FreePackage(c->allocator, out, &c->packages);
    return Finish(call, s);
  }
  PackageRecord* read = out;
  s = HandOut(c, &out);
  if (s != 0) {
    c->packageDirs.erase(read);
    return Finish(call, s);
  }
  *package = out;
  return Finish(call, 0);
}

StatusCode LoadNestedPackage(void* context, EntryRecord* entry, PackageRecord** package) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "LoadNestedPackage");
  call.words = {Word(context), Word(entry), Word(package)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  if (c->role != ModuleRole::kArchive) return Finish(call, EmptyPackage(c, package));
  const bool oneLevel = Rec().LoadsNestedOneLevel(c->name);
  // A placed entry's directory is the module's own; any other entry's is
  // its text at +72.
  const auto placed = Rec().NestedPlace(c->name) ? c->nestedDirs.find(entry) : c->nestedDirs.end();
  StatusCode s = placed != c->nestedDirs.end()
                     ? archive::ReadPackage(c->allocator, placed->second, oneLevel, &c->packages, package)
                     : archive::ReadNestedPackage(c->allocator, entry, oneLevel, &c->packages, package);
  if (s == 0 && *package != nullptr) s = HandOut(c, package);
  return Finish(call, s);
}

StatusCode FreePackage(void* context, PackageRecord* package) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "FreePackage");
  IfMemoryAllows([&] { call.words = {Word(context), Word(package)}; });
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  // The record and the chain behind it (its next links, as a retrieval
  // session holds them); a record this module did not make stops the walk.
  while (package != nullptr) {
    if (c->packages.count(package) == 0) return Finish(call, kStatusUnknownRecord);
    Rec().Returned(c->name, package);
    PackageRecord* next = package->next;
    c->packageDirs.erase(package);
    if (c->role == ModuleRole::kArchive) {
      archive::FreePackage(c->allocator, package, &c->packages);
    } else {
      c->packages.erase(package);
      HostFree(c->allocator, package, sizeof(PackageRecord));
    }
    package = next;
  }
  return Finish(call, 0);
}

// Filled only when a test asked for it: the reference the test assigned.
StatusCode AssignEntryFile(void* context, MemoryContext* memory, EntryRecord* entry, char* fileRef8,
                           int32_t* secondResult) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "AssignEntryFile");
  call.words = {Word(context), Word(memory), Word(entry), Word(fileRef8), Word(secondResult)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  // The reference is the session's text, padded with its blank.
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars)) return Finish(call, loaded);
  std::string ref = Rec().EntryFileAnswer(c->name).value_or(std::string());
  ref.resize(kFileRefLength, chars[' ']);
  std::memcpy(fileRef8, ref.data(), kFileRefLength);
  if (secondResult != nullptr) *secondResult = 0;
  call.texts = {ref};
  return Finish(call, 0);
}

StatusCode DestroyPackage(void* context, PackageRecord* package) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "DestroyPackage");
  call.words = {Word(context), Word(package)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  if (c->role != ModuleRole::kArchive) return Finish(call, 0);
  auto it = c->packageDirs.find(package);
  if (it == c->packageDirs.end()) return Finish(call, kStatusUnknownRecord);
  return Finish(call, archive::DeletePackage(it->second));
}

StatusCode DeletePackage(void* context, const char* info, int64_t infoLength, void* propertyList) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, "Delete");
  call.words = {Word(context), Word(info), Word(infoLength), Word(propertyList)};
  call.texts = {Text(info, infoLength)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, call.texts[0]);
  if (!o.act) return Finish(call, o.status);
  if (c->role != ModuleRole::kArchive) return Finish(call, 0);
  return Finish(call, archive::DeletePackage(archive::MachinePathOf(call.texts[0])));
}

template <int N>
StatusCode UnusedSlot(void* context) {
  ModuleContext* c = Ctx(context);
  ModuleCall call = NewCall(c, N == 14 ? "Slot14" : "Slot");
  if (N != 14) call.slot += std::to_string(N);
  call.words = {Word(context)};
  SlotOutcome o = Rec().Decide(c->name, call.slot, {});
  return Finish(call, o.act ? 0 : o.status);
}

// Entry: recorded, scripted, then the context and vector are written.
template <typename Fill>
StatusCode EnterWork(const char* name8, ModuleRole role, HostAllocator* allocator, void** context,
                 Fill fill) {
  ModuleCall call;
  call.module = Trimmed(name8);
  call.slot = "Entry";
  call.words = {Word(allocator), Word(context)};
  SlotOutcome o = Rec().Decide(call.module, call.slot, {});
  if (!o.act) return Finish(call, o.status);
  ModuleContext* c = MakeContext(name8, role, allocator);
  call.context = c;
  *context = c;
  fill([&](const char* slot) { return Rec().Empty(call.module, slot); });
  // Scripted "EntryAfterFill": the entry fails after it wrote the context
  // and the vector; its context is gone, the caller must call nothing.
  SlotOutcome after = Rec().Decide(call.module, "EntryAfterFill", {});
  if (!after.act) {
    delete c;
    Rec().ContextEnded();
    return Finish(call, after.status);
  }
  return Finish(call, 0);
}

// No exception leaves an entry function for the host: the entry fails
// with a status. Every slot is filled through the one guard (kGuarded)
// for the same reason.
template <typename Fill>
StatusCode Enter(const char* name8, ModuleRole role, HostAllocator* allocator, void** context, Fill fill) {
  return StatusOfWork([&] { return EnterWork(name8, role, allocator, context, fill); });
}

template <typename F>
F Slot(bool empty, F fn) {
  return empty ? nullptr : fn;
}

}  // namespace

StatusCode PublishModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                              void** context) {
  return Enter(name8, role, allocator, context, [&](auto empty) {
    auto* b = reinterpret_cast<PublishBinding*>(context);
    b->vector.addTarget = Slot(empty("AddTarget"), kGuarded<&AddTarget>);
    b->vector.setOption = Slot(empty("SetOption"), kGuarded<&SetOption>);
    b->vector.publish = Slot(empty("Publish"), kGuarded<&Publish>);
    b->vector.publishReturning = Slot(empty("PublishReturning"), kGuarded<&PublishReturning>);
    b->vector.endPublish = Slot(empty("EndPublish"), kGuarded<&EndPublish>);
    b->vector.terminate = Slot(empty("Terminate"), kGuarded<&Terminate>);
  });
}

StatusCode EventModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                            void** context) {
  return Enter(name8, role, allocator, context, [&](auto empty) {
    auto* b = reinterpret_cast<EventBinding*>(context);
    b->vector.addTarget = Slot(empty("AddTarget"), kGuarded<&AddTarget>);
    b->vector.setOption = Slot(empty("SetOption"), kGuarded<&SetOption>);
    b->vector.publish = Slot(empty("Publish"), kGuarded<&EventPublish>);
    b->vector.endPublish = Slot(empty("EndPublish"), kGuarded<&EndPublish>);
    b->vector.terminate = Slot(empty("Terminate"), kGuarded<&Terminate>);
  });
}

StatusCode RetrieveModuleEntry(const char* name8, ModuleRole role, HostAllocator* allocator,
                               void** context) {
  return Enter(name8, role, allocator, context, [&](auto empty) {
    auto* b = reinterpret_cast<RetrieveBinding*>(context);
    RetrieveVector& v = b->vector;
    v.open = Slot(empty("Open"), kGuarded<&Open>);
    v.setProperty = Slot(empty("SetProperty"), kGuarded<&SetProperty>);
    v.retrievePackage = Slot(empty("RetrievePackage"), kGuarded<&RetrievePackage>);
    v.loadNestedPackage = Slot(empty("LoadNestedPackage"), kGuarded<&LoadNestedPackage>);
    v.unusedSlots5to12[0] = kGuarded<&UnusedSlot<5>>;
    v.unusedSlots5to12[1] = kGuarded<&UnusedSlot<6>>;
    v.unusedSlots5to12[2] = kGuarded<&UnusedSlot<7>>;
    v.unusedSlots5to12[3] = kGuarded<&UnusedSlot<8>>;
    v.unusedSlots5to12[4] = kGuarded<&UnusedSlot<9>>;
    v.unusedSlots5to12[5] = kGuarded<&UnusedSlot<10>>;
    v.unusedSlots5to12[6] = kGuarded<&UnusedSlot<11>>;
    v.unusedSlots5to12[7] = kGuarded<&UnusedSlot<12>>;
    // No stored entry lacks a file name: the slot stays empty unless a
    // test gives the module a reference to answer.
    v.assignEntryFile = Rec().EntryFileAnswer(Trimmed(name8)) ? kGuarded<&AssignEntryFile> : nullptr;
    v.unusedSlot14 = kGuarded<&UnusedSlot<14>>;
    v.destroyPackage = Slot(empty("DestroyPackage"), kGuarded<&DestroyPackage>);
    v.freePackage = Slot(empty("FreePackage"), kGuarded<&FreePackage>);
    v.deletePackage = Slot(empty("Delete"), kGuarded<&DeletePackage>);
    v.terminate = Slot(empty("Terminate"), kGuarded<&Terminate>);
  });
}

}  // namespace zor::standin
