// Stand-in host module ZORADDEN: the host-language side that adds entries
// to the open packages of a task ("_GCB_JVX") and opens retrieval sessions
// ("_GCB_JVXR"). Its routines are registered from its table like the
// package routines; each one records its call (module "ZORADDEN", slot the
// routine's name) and can be scripted to fail through the recorder.
//
// Everything an entry owns comes from the open-package block's pool in
// the sizes the entry release frees. Every added entry counts in the
// package's entry count and renews the text at the package's +192.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/module_entry.h"
#include "frame/no_throw.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "frame/transport_table.h"
#include "package/open_package_index.h"
#include "package/records.h"
#include "platform/host/guarded.h"
#include "platform/modules/module_recorder.h"
#include "platform/modules/standin_modules.h"

namespace zor::standin {
namespace {

constexpr char kModule[] = "ZORADDEN";
constexpr uint32_t kCleared = 2;
constexpr int32_t kScratchSize = 256;
constexpr uint8_t kCsvTransformation = 1;

// The retrieval side's record at the block's +2056: released (and
// counted through the recorder) with the block.
struct SideRecord {
  RetrievalSideRecord head;  // the release function at +16
  HostAllocator* pool;       // +24
};

ModuleRecorder& Rec() { return ModuleRecorder::Get(); }

NamedObjectRegistry* TaskRegistry() {
  TaskContext* task = CurrentTaskContext();
  if (task == nullptr || task->session == nullptr) return nullptr;
  return SessionRegistry(task->session);
}

// A character argument without the blanks the host padded it with: the
// session's.
std::string Argument(CallRoutineArgumentBlock* call, int32_t a, const SessionCharacters& chars) {
  CharacterValue* v = call->Argument(a).text;
  return std::string(v->text, TrimmedLength(v->text, static_cast<uint32_t>(v->length), chars[' ']));
}

// A package id as the call routines read one: a number outside the 32-bit
// range (or not a number) names no package rather than being converted.
uint32_t Id(CallRoutineArgumentBlock* call, int32_t a) {
  double whole = std::trunc(call->Argument(a).number);
  if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) return 0x80000000u;
  return static_cast<uint32_t>(static_cast<int32_t>(whole));
}

char* PoolText(HostAllocator* pool, std::string_view text, bool nul = false) {
  auto* out = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(text.size() + (nul ? 1 : 0)), 0));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text.data(), text.size());
  if (nul) out[text.size()] = '\0';
  return out;
}

OpenPackageBlock* FindPackageBlock() {
  NamedObjectRegistry* registry = TaskRegistry();
  void* found = nullptr;
  if (registry == nullptr ||
      StatusFailed(kqNamedObjectGet(registry, kNamedObjectKindLookup, kOpenPackageBlockName,
                                    kControlBlockNameLength, &found, 0)))
    return nullptr;
  return static_cast<OpenPackageBlock*>(found);
}

// The open package with this id, found through the package routines'
// index of the block as they find it; the slots it looked at are counted
// through the recorder ("PackagesExamined").
PackageRecord* FindPackage(OpenPackageBlock* block, uint32_t id) {
  int64_t probed = 0;
  PackageRecord* found = FindIndexedOpenPackage(block, id, &probed);
  Rec().CountWork(kModule, "PackagesExamined", probed);
  return found;
}

// A new entry of the type with its description, appended to the package;
// the package's count and its text at +192 follow.
template <typename T>
T* NewEntry(OpenPackageBlock* block, PackageRecord* package, uint32_t type, const std::string& description) {
  HostAllocator* pool = block->pool;
  auto* entry = static_cast<T*>(HostAllocate(pool, EntryRecordSize(type), kCleared));
  if (entry == nullptr) return nullptr;
  EntryHead& head = reinterpret_cast<EntryRecord*>(entry)->head;
  head.entryType = type;
  head.flags = kEntryFlagsMade;
  head.owner = package;
  if (!description.empty()) {
    head.description = PoolText(pool, description);
    if (head.description == nullptr) {
      HostFree(pool, entry, EntryRecordSize(type));
      return nullptr;
    }
    head.descriptionLength = static_cast<int32_t>(description.size());
  }
  return entry;
}

// Where each open package's list ends: the host-language side's records
// have no field for it. A tail whose count no longer matches its package
// (an entry added or taken elsewhere, a package ended and another made at
// its address) is found again by one walk.
struct PackageTail {
  EntryRecord* last = nullptr;
  int32_t count = 0;
};
std::mutex g_tailMutex;
std::unordered_map<const PackageRecord*, PackageTail> g_tails;

// The entry goes last in its package; it cannot fail: without room for
// the package's tail the list is walked from its head.
void LinkAtTail(PackageRecord* package, EntryRecord* entry) noexcept {
  std::lock_guard lock(g_tailMutex);
  PackageTail* tail = nullptr;
  IfMemoryAllows([&] { tail = &g_tails[package]; });
  EntryRecord** link = &package->firstEntry;
  if (tail != nullptr && tail->last != nullptr && tail->count == package->entryCount) link = &tail->last->head.next;
  while (*link != nullptr) link = &(*link)->head.next;
  *link = entry;
  package->entryCount++;
  if (tail != nullptr) *tail = {entry, package->entryCount};
}

// Only the package's new text can fail, before anything is changed: a
// failed append leaves the package as it was.
template <typename T>
StatusCode Append(OpenPackageBlock* block, PackageRecord* package, T* entry) {
  HostAllocator* pool = block->pool;
  char note[48];
  const int length = std::snprintf(note, sizeof note, "%s: %d entries", kModule, package->entryCount + 1);
  char* text = PoolText(pool, std::string_view(note, static_cast<size_t>(length)));
  if (text == nullptr) return kStatusNoMemory;
  LinkAtTail(package, reinterpret_cast<EntryRecord*>(entry));
  if (package->producerText != nullptr) HostFree(pool, package->producerText, package->producerTextLength);
  package->producerText = text;
  package->producerTextLength = length;
  return 0;
}

// Releases an entry that never joined its package: what the helpers above
// gave it.
void DropEntry(OpenPackageBlock* block, EntryRecord* entry) {
  HostAllocator* pool = block->pool;
  if (entry->head.description != nullptr) HostFree(pool, entry->head.description, entry->head.descriptionLength);
  HostFree(pool, entry, EntryRecordSize(entry->head.entryType));
}

// ---------------------------------------------------------------- entries

// ZOR_ADD_FILE(package id, path, name kind 1 or 4, description, rc): a
// text file named by its path, or (kind 4) through a reference the host
// assigns to the path.
StatusCode AddFile(CallRoutineArgumentBlock* call, ModuleCall& record, const SessionCharacters& chars) {
  std::string path = Argument(call, 2, chars);
  std::string description = Argument(call, 4, chars);
  // The kind is the program's number: it is compared as it was handed, so
  // that no number (negative, fractional, past 32 bits, not a number) is
  // converted into one of the two kinds.
  const double kindNumber = call->Argument(3).number;
  record.texts = {path, description};
  if (kindNumber != kNameKindPath && kindNumber != kNameKindTempFileRef) return kStatusBadNameKind;
  const auto kind = static_cast<uint32_t>(kindNumber);
  OpenPackageBlock* block = FindPackageBlock();
  PackageRecord* package = FindPackage(block, Id(call, 1));
  if (package == nullptr) return kStatusNoPackage;
  auto* entry = NewEntry<FileEntry>(block, package, kEntryTextFile, description);
  if (entry == nullptr) return kStatusNoMemory;
  entry->nameKind = kind;
  entry->fileName = PoolText(block->pool, path);
  if (entry->fileName == nullptr) {
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return kStatusNoMemory;
  }
  entry->fileNameLength = static_cast<int32_t>(path.size());
  if (kind == kNameKindTempFileRef) {
    std::memset(entry->tempFileRef, ' ', sizeof entry->tempFileRef);
    StatusCode s = kqFileNameAssign(entry->tempFileRef, block->registry, kEngineDisk, path.data(),
                                    static_cast<int64_t>(path.size()), 0);
    if (StatusFailed(s)) {
      HostFree(block->pool, entry->fileName, entry->fileNameLength);
      DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
      return s;
    }
  }
  if (StatusCode s = Append(block, package, entry)) {
    if (kind == kNameKindTempFileRef) kqFileNameDeassign(entry->tempFileRef, block->registry);
    HostFree(block->pool, entry->fileName, entry->fileNameLength);
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return s;
  }
  return 0;
}

// ZOR_ADD_HTML(package id, body file path, description, rc): an HTML entry
// with one body item named by its path.
StatusCode AddHtml(CallRoutineArgumentBlock* call, ModuleCall& record, const SessionCharacters& chars) {
  std::string path = Argument(call, 2, chars);
  std::string description = Argument(call, 3, chars);
  record.texts = {path, description};
  OpenPackageBlock* block = FindPackageBlock();
  PackageRecord* package = FindPackage(block, Id(call, 1));
  if (package == nullptr) return kStatusNoPackage;
  HostAllocator* pool = block->pool;
  auto* entry = NewEntry<HtmlEntry>(block, package, kEntryHtml, description);
  if (entry == nullptr) return kStatusNoMemory;
  auto* item = static_cast<HtmlFileRef*>(HostAllocate(pool, sizeof(HtmlFileRef), kCleared));
  auto* items = static_cast<HtmlFileRef**>(HostAllocate(pool, 8, kCleared));
  char* name = PoolText(pool, path);
  if (item == nullptr || items == nullptr || name == nullptr) {
    if (item != nullptr) HostFree(pool, item, sizeof(HtmlFileRef));
    if (items != nullptr) HostFree(pool, items, 8);
    if (name != nullptr) HostFree(pool, name, static_cast<int64_t>(path.size()));
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return kStatusNoMemory;
  }
  item->name = name;
  item->nameLength = static_cast<int32_t>(path.size());
  item->nameKind = kNameKindPath;
  items[0] = item;
  entry->bodyItems = items;
  entry->bodyCount = 1;
  if (StatusCode s = Append(block, package, entry)) {
    HostFree(pool, name, item->nameLength);
    HostFree(pool, item, sizeof(HtmlFileRef));
    HostFree(pool, items, 8);
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return s;
  }
  return 0;
}

// ZOR_ADD_DATASET(package id, library, member, description, rc): a data
// set of the host's data-set services, to be published as CSV.
StatusCode AddDataSet(CallRoutineArgumentBlock* call, ModuleCall& record, const SessionCharacters& chars) {
  std::string library = Argument(call, 2, chars);
  std::string member = Argument(call, 3, chars);
  std::string description = Argument(call, 4, chars);
  record.texts = {library, member, description};
  OpenPackageBlock* block = FindPackageBlock();
  PackageRecord* package = FindPackage(block, Id(call, 1));
  if (package == nullptr) return kStatusNoPackage;
  auto* entry = NewEntry<DataSetEntry>(block, package, kEntryDataSet, description);
  if (entry == nullptr) return kStatusNoMemory;
  // The library field is padded with the session's blank, as the host pads it.
  BlankPadCopy(library.data(), static_cast<int32_t>(library.size()), entry->library,
               static_cast<int32_t>(sizeof entry->library), chars[' ']);
  size_t memberLength = std::min(member.size(), sizeof entry->member);
  std::memcpy(entry->member, member.data(), memberLength);
  entry->memberLength = static_cast<uint16_t>(memberLength);
  entry->transformation = kCsvTransformation;
  entry->csvSeparator = ',';
  if (StatusCode s = Append(block, package, entry)) {
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return s;
  }
  return 0;
}

// ZOR_ADD_NESTED(package id, nested package id, rc): a nested entry that
// holds another open package of the block. The entry joins the nested
// package's chain of holders at its head (linked both ways), through
// which PACKAGE_END finds the entries to clear when the nested package
// ends.
StatusCode AddNested(CallRoutineArgumentBlock* call, ModuleCall& record, const SessionCharacters&) {
  record.texts = {std::to_string(Id(call, 1)), std::to_string(Id(call, 2))};
  OpenPackageBlock* block = FindPackageBlock();
  PackageRecord* package = FindPackage(block, Id(call, 1));
  PackageRecord* nested = FindPackage(block, Id(call, 2));
  if (package == nullptr || nested == nullptr) return kStatusNoPackage;
  auto* entry = NewEntry<NestedPackageEntry>(block, package, kEntryNestedPackage, {});
  if (entry == nullptr) return kStatusNoMemory;
  entry->package = nested;
  if (StatusCode s = Append(block, package, entry)) {
    DropEntry(block, &reinterpret_cast<EntryRecord&>(*entry));
    return s;
  }
  auto* holder = &reinterpret_cast<EntryRecord&>(*entry);
  entry->head.holderNext = nested->holders;
  entry->head.holderPrevious = nullptr;
  if (nested->holders != nullptr) nested->holders->head.holderPrevious = holder;
  nested->holders = holder;
  return 0;
}

// ---------------------------------------------------------------- retrieval

void ReleaseSide(RetrievalSideRecord* head) {
  auto* side = reinterpret_cast<SideRecord*>(head);
  ModuleCall call;
  call.module = kModule;
  call.slot = "SideRelease";
  call.context = side;
  Rec().Record(std::move(call));
  HostFree(side->pool, side, sizeof(SideRecord));
}

void FreeRetrievalBlock(RetrievalBlock* block) {
  HostAllocator* pool = block->pool;
  if (block->transcoder != nullptr) kqTranscoderFree(block->transcoder);
  if (block->sideRecord != nullptr) HostFree(pool, block->sideRecord, sizeof(SideRecord));
  if (block->scratch != nullptr) HostFree(pool, block->scratch, block->scratchSize);
  HostFree(pool, block, sizeof(RetrievalBlock));
  kqPoolDestroy(pool);
}

// The task's retrieval block, made and registered on first use with the
// call's mode byte.
StatusCode RetrievalBlockFor(CallRoutineArgumentBlock* call, RetrievalBlock** out, bool* made) {
  *out = nullptr;
  *made = false;
  NamedObjectRegistry* registry = TaskRegistry();
  if (registry == nullptr) return kStatusNoBlock;
  void* found = nullptr;
  StatusCode s = kqNamedObjectGet(registry, kNamedObjectKindLookup, kRetrievalBlockName,
                                  kRetrievalBlockNameLength, &found, 0);
  if (!StatusFailed(s) && found != nullptr) {
    *out = static_cast<RetrievalBlock*>(found);
    return 0;
  }
  HostAllocator* pool = kqPoolCreate(4096, 4096, 0x102, kqSessionGet());
  if (pool == nullptr) return kStatusNoBlock;
  auto* block = static_cast<RetrievalBlock*>(HostAllocate(pool, sizeof(RetrievalBlock), kCleared));
  if (block == nullptr) {
    kqPoolDestroy(pool);
    return kStatusNoBlock;
  }
  block->pool = pool;
  block->mode = call->mode;
  block->nextSessionId = 1;
  block->transcoder = kqTranscoderCreate(registry);
  block->scratch = static_cast<char*>(HostAllocate(pool, kScratchSize, kCleared));
  if (block->scratch != nullptr) block->scratchSize = kScratchSize;
  auto* side = static_cast<SideRecord*>(HostAllocate(pool, sizeof(SideRecord), kCleared));
  if (side != nullptr) {
    side->head.release = kGuarded<&ReleaseSide>;
    side->pool = pool;
    block->sideRecord = &side->head;
  }
  if (block->transcoder == nullptr || block->scratch == nullptr || side == nullptr ||
      StatusFailed(kqNamedObjectPut(registry, kNamedObjectKindRegister, kRetrievalBlockName,
                                    kRetrievalBlockNameLength, block))) {
    FreeRetrievalBlock(block);
    return kStatusNoBlock;
  }
  *out = block;
  *made = true;
  return 0;
}

// Ends a session that never joined its block: its records go back to the
// module, which is terminated and unloaded.
void DropSession(RetrievalBlock* block, RetrievalSession* session) {
  auto* binding = reinterpret_cast<RetrieveBinding*>(session->retrieve);
  if (session->first != nullptr && binding->vector.freePackage != nullptr)
    binding->vector.freePackage(binding->context, session->first);
  if (binding->context != nullptr && binding->vector.terminate != nullptr) binding->vector.terminate(binding->context);
  if (session->moduleHandle != nullptr) kqModuleUnload(session->moduleHandle, 0);
  HostFree(block->pool, session, sizeof(RetrievalSession));
}

// Fills a new session: the transport's retrieve module loaded into it, one
// retrieved package per transport information, chained in order.
StatusCode FillSession(CallRoutineArgumentBlock* call, RetrievalBlock* block, RetrievalSession* session,
                       const std::string& keyword, const SessionCharacters& chars) {
  TransportTable table;
  InitTransportTable(&table);
  // The program's keyword is in the session's characters.
  TransportEntry* row = nullptr;
  for (TransportEntry& candidate : table.rows)
    if (SessionNameIs(chars, keyword.data(), static_cast<int64_t>(keyword.size()), candidate.shortKeyword))
      row = &candidate;
  if (row == nullptr) return kStatusNoTransport;
  if (row->retrieveModule[0] == ' ') return kStatusNoRetrieve;
  TaskContext* task = CurrentTaskContext();
  StatusCode s = LoadRetrieveModule(block->pool, row, task);
  if (s != 0) return s;
  session->moduleHandle = row->retrieveHandle;
  static_assert(sizeof(RetrieveBinding) == sizeof session->retrieve);
  std::memcpy(session->retrieve, &row->retrieve, sizeof(RetrieveBinding));
  auto* binding = reinterpret_cast<RetrieveBinding*>(session->retrieve);
  PackageRecord** tail = &session->first;
  for (int32_t a = 4; a <= call->count; ++a) {
    std::string info = Argument(call, a, chars);
    void* connection = nullptr;
    s = binding->vector.open(binding->context, &connection, info.data(), static_cast<int64_t>(info.size()));
    PackageRecord* package = nullptr;
    if (s == 0) s = binding->vector.retrievePackage(binding->context, connection, nullptr, &package);
    if (s != 0) return s;
    *tail = package;
    tail = &package->next;
  }
  session->cursor = session->first;
  return 0;
}

// ZOR_RETRIEVE(session id, transport keyword, rc, transport information
// ...): opens a retrieval session of the task.
StatusCode Retrieve(CallRoutineArgumentBlock* call, ModuleCall& record, const SessionCharacters& chars) {
  std::string keyword = Argument(call, 2, chars);
  record.texts = {keyword};
  for (int32_t a = 4; a <= call->count; ++a) record.texts.push_back(Argument(call, a, chars));
  RetrievalBlock* block = nullptr;
  bool made = false;
  StatusCode s = RetrievalBlockFor(call, &block, &made);
  if (s != 0) return s;
  auto* session = static_cast<RetrievalSession*>(HostAllocate(block->pool, sizeof(RetrievalSession), kCleared));
  if (session == nullptr) s = kStatusNoMemory;
  // A session an exception ended goes back as a failed one does.
  if (s == 0) s = StatusOfWork([&] { return FillSession(call, block, session, keyword, chars); });
  if (s != 0) {
    if (session != nullptr) DropSession(block, session);
    if (made) {
      NamedObjectRegistry* registry = TaskRegistry();
      FreeRetrievalBlock(block);
      kqNamedObjectRemove(registry, kRetrievalBlockName, kRetrievalBlockNameLength);
    }
    return s;
  }
  session->id = static_cast<int32_t>(block->nextSessionId++);
  RetrievalSession** tail = &block->first;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = session;
  call->Argument(1).number = session->id;
  return 0;
}

// ---------------------------------------------------------------- the table

// A routine's work, with the characters of the session its texts are in.
using Work = StatusCode (*)(CallRoutineArgumentBlock*, ModuleCall&, const SessionCharacters&);

constexpr char kAddFile[] = "ZOR_ADD_FILE";
constexpr char kAddHtml[] = "ZOR_ADD_HTML";
constexpr char kAddDataSet[] = "ZOR_ADD_DATASET";
constexpr char kAddNested[] = "ZOR_ADD_NESTED";
constexpr char kRetrieve[] = "ZOR_RETRIEVE";

// Every character argument of these routines is a text they take; one
// that holds a zero byte is refused, as the package routines refuse one:
// the texts they store and hand on (a path to the host's file services
// among them) end at it.
StatusCode RefuseZeroBytes(CallRoutineArgumentBlock* call) {
  for (int32_t a = 1; a <= call->count; ++a) {
    const CallRoutineArgument& argument = call->Argument(a);
    if ((argument.flags & kArgumentCharacter) == 0 || argument.text == nullptr) continue;
    const CharacterValue* v = argument.text;
    const auto length = static_cast<uint32_t>(v->length);
    if (length != 0 && std::memchr(v->text, '\0', length) != nullptr) return kStatusTextHoldsZeroByte;
  }
  return 0;
}

// The frame of every routine: rc starts at 0, the work's status goes to
// rc (an exception's too: no exception reaches the host), and the call is
// recorded.
template <Work W, int32_t Rc, const char* Name>
int32_t Routine(CallRoutineArgumentBlock* call) noexcept {
  ModuleCall record;
  call->Argument(Rc).number = 0;
  const StatusCode s = StatusOfWork([&] {
    record.module = kModule;
    record.slot = Name;
    SlotOutcome o = Rec().Decide(kModule, record.slot, {});
    SessionCharacters chars;
    StatusCode status = o.act ? LoadSessionCharacters(&chars) : o.status;
    if (o.act && status == 0) status = RefuseZeroBytes(call);
    if (o.act && status == 0) status = W(call, record, chars);
    return status;
  });
  if (s != 0) call->Argument(Rc).number = static_cast<int32_t>(s);
  record.result = s;
  Rec().Record(std::move(record));
  return 0;
}

// Argument groups, 3 bits per argument from argument 1: 1 numeric,
// 2 character, 4 receives; the last group stands for the rest.
constexpr uint32_t Groups(std::initializer_list<uint32_t> groups) {
  uint32_t mask = 0;
  int shift = 0;
  for (uint32_t g : groups) {
    mask |= g << shift;
    shift += 3;
  }
  return mask;
}
constexpr uint32_t N = kRoutineArgNumeric;
constexpr uint32_t C = kRoutineArgCharacter;
constexpr uint32_t R = kRoutineArgNumeric | kRoutineArgReceives;

constexpr int32_t kRoutines = 5;
const RoutineDefinition kTable[kRoutines] = {
    {"ZOR_ADD_FILE", 5, 5, 0x42, 1, Groups({N, C, N, C, R})},
    {"ZOR_ADD_HTML", 4, 4, 0x42, 1, Groups({N, C, C, R})},
    {"ZOR_ADD_DATASET", 5, 5, 0x42, 1, Groups({N, C, C, C, R})},
    {"ZOR_ADD_NESTED", 3, 3, 0x42, 1, Groups({N, N, R})},
    {"ZOR_RETRIEVE", 4, 0, 0x42, 1, Groups({R, C, R, C})},
};
const CallRoutineHandler kHandlers[kRoutines] = {
    kGuarded<&Routine<&AddFile, 5, kAddFile>>,       kGuarded<&Routine<&AddHtml, 4, kAddHtml>>,
    kGuarded<&Routine<&AddDataSet, 5, kAddDataSet>>, kGuarded<&Routine<&AddNested, 3, kAddNested>>,
    kGuarded<&Routine<&Retrieve, 3, kRetrieve>>,
};

// The module main: type 1 the definitions, type 2 the handlers, each in a
// block from the host-wide allocator that the host frees.
const void* ModuleMain(int64_t requestType) {
  HostAllocator* a = ModuleHost()->hostAllocator;
  if (requestType == 1) {
    auto* d = static_cast<CallRoutineDefinitions*>(HostAllocate(a, sizeof(CallRoutineDefinitions), kCleared));
    if (d != nullptr) {
      d->count = kRoutines;
      d->table = kTable;
    }
    return d;
  }
  if (requestType == 2) {
    auto* h = static_cast<CallRoutineHandlers*>(HostAllocate(a, CallRoutineHandlersSize(kRoutines), kCleared));
    if (h != nullptr)
      for (int32_t i = 1; i <= kRoutines; ++i) h->SetHandler(i, kHandlers[i - 1]);
    return h;
  }
  return nullptr;
}

}  // namespace
}  // namespace zor::standin

ZOR_DEFINE_MODULE("ZORADDEN", zor::standin::ModuleMain, "tolvex", 0u, "")
