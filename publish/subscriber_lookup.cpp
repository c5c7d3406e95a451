// Subscriber lookup: the repository address, the one call of a subscriber
// store module, and the release of what the stores leave behind.
#include "frame/host_slots.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "frame/session_characters.h"
#include "publish/subscriber.h"
#include "publish/xml_support.h"

namespace zor {
namespace {

// The service name goes with an explicit length in 16-bit characters, with no terminator counted.
constexpr char16_t kUriServiceName[] = u"kqeuri";
constexpr int64_t kUriServiceNameLength = 6;

// What one lookup makes and releases again: sink, URI service, parsed
// address and the loaded store module.
class LookupScope {
 public:
  // Everything starts null, so a lookup that stops early releases only what it made. Release runs
  // in reverse order of making: the module first, then the parsed address, the URI service and the
  // sink the others reported into. The work pool is not held here; the caller keeps it and
  // releases it.
  ~LookupScope() {
    if (module != nullptr) kqModuleUnload(module, 0);
    if (address != nullptr) XmlRelease(address);
    if (uriService != nullptr) XmlRelease(uriService);
    if (sink != nullptr) MessageSinkRelease(sink);
  }
  MessageSink* sink = nullptr;
  ExtensionHandle* uriService = nullptr;
  ParsedUri* address = nullptr;
  void* module = nullptr;
};

// What the package and the event lookup share, up to the parsed address:
// the work pool, the sink, the URI service and the repository address.
StatusCode PrepareLookup(const RepositoryOptions& options, bool eventVariant, LookupScope* scope,
                         MemoryPool** workPool) {
  *workPool = KernelPoolNew(ModuleKernel());
  // The work pool is stored in *workPool before anything else can fail, so the caller releases it
  // whatever the outcome.
  if (*workPool == nullptr) return kStatusNoMemory;
  // The sink is made before the URI service because the service's load reports into it.
  scope->sink = kqMessageSinkCreate(0, 0);
  if (scope->sink == nullptr) return kStatusServiceNotHad;
  scope->uriService = kqExtensionLoad(ModuleKernel(), kUriServiceName, kUriServiceNameLength, scope->sink);
  // Only the event lookup reports why the service could not be loaded. The package lookup answers
  // a plain kStatusServiceNotHad.
  if (scope->uriService == nullptr) return eventVariant ? FailureOf(scope->sink) : kStatusServiceNotHad;
  // A CHANNEL_STORE of length 0 counts as not given. With address "X" and length 0, the default
  // address is parsed instead.
  bool given = options.address != nullptr && options.addressLength != 0;
  // The default address goes to the URI service labelled with the
  // session's encoding, so in the session's characters.
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  // The converted default must outlive the UriParse call below, which reads its text and length.
  const SessionLiteral fallback(chars, kDefaultRepositoryAddress);
  const char* text = given ? options.address : fallback.text();
  int64_t length = given ? options.addressLength : fallback.length();
  scope->address = UriParse(scope->uriService, chars.sessionId(), text, length, scope->sink);
  // A parse failure is answered through the sink's failure, with kStatusRepositoryKind handed
  // along.
  if (scope->address == nullptr) return FailureOf(scope->sink, kStatusRepositoryKind);
  // The kind is checked only for a given address or for an event. A package lookup on the default
  // address takes whatever kind it parses to. A file address gets its own status ahead of the
  // general wrong-kind status.
  if (given || eventVariant) {
    if (scope->address->kind == kUriKindFile) return kStatusRepositoryIsFile;
    if (scope->address->kind != kUriKindRepository) return kStatusRepositoryKind;
  }
  return kStatusOk;
}

StatusCode CallStore(const char* name8, void* request, LookupScope* scope) {
  // The load may leave something in scope->module on failure. Nulling it keeps the scope's
  // destructor from unloading a module that never loaded.
  StatusCode status = kqModuleLoad(&scope->module, name8, 0, 1, 0, 1);
  if (status != kStatusOk) {
    scope->module = nullptr;
    return status;
  }
  void* entry = nullptr;
  status = kqModuleEntryGet(scope->module, &entry);
  // The module stays loaded on this failure; the scope unloads it.
  if (status != kStatusOk) return status;
  // The scope lives in the calling lookup, so the module stays loaded until the store returns and
  // is unloaded only then. The store's status is the lookup's status.
  return reinterpret_cast<SubscriberStoreEntry>(entry)(request);
}

// For example, 8 becomes {8, 0}: the length fills the low 4 bytes and the upper word stays zero,
// as the store expects.
StoreLength LengthSlot(int32_t length) { return StoreLength{length, 0}; }

}  // namespace

bool TakeRepositoryOption(const SessionCharacters& chars, const char* name, int32_t nameLength, const char* value,
                          int32_t valueLength, RepositoryOptions* options) {
  const char** text = nullptr;
  int32_t* length = nullptr;
  // Names are compared at their exact length. "METAUSERX" matches none, and the options stay
  // untouched when false is returned.
  if (SessionNameIsExactly(chars, name, nameLength, kChannelStoreOption)) {
    text = &options->address;
    length = &options->addressLength;
  } else if (SessionNameIsExactly(chars, name, nameLength, "METAUSER")) {
    text = &options->user;
    length = &options->userLength;
  } else if (SessionNameIsExactly(chars, name, nameLength, "METAPASS")) {
    text = &options->password;
    length = &options->passwordLength;
  } else if (SessionNameIsExactly(chars, name, nameLength, "FOLDER_PATH")) {
    text = &options->folder;
    length = &options->folderLength;
  } else {
    return false;
  }
  *text = value;
  *length = valueLength;
  return true;
}

namespace {

// The fields both store requests carry: pools, table, first node, the
// repository's credentials and folder, and what the lookup prepared.
template <class Request, class Table, class Node>
void FillStoreRequest(Request* request, HostAllocator* pool, MemoryPool* workPool, Table* table, Node* firstNode,
                      const RepositoryOptions& options, const LookupScope& scope) {
  // Both request types name these fields alike at different offsets, so one template fills either.
  // The address, URI service and sink are lent to the store only for its call; the scope releases
  // them when the lookup returns.
  request->pool = pool;
  request->workPool = workPool;
  request->table = table;
  request->firstNode = firstNode;
  request->user = options.user;
  request->userLength = LengthSlot(options.userLength);
  request->password = options.password;
  request->passwordLength = LengthSlot(options.passwordLength);
  request->folder = options.folder;
  request->folderLength = LengthSlot(options.folderLength);
  request->address = scope.address;
  request->uriService = scope.uriService;
  request->sink = scope.sink;
}

}  // namespace

StatusCode PackageSubscriberLookup(HostAllocator* pool, TransportTable* table, PackageRecord* package,
                                   DestinationNode* firstNode, void* task, const RepositoryOptions& options,
                                   MemoryPool** workPool) {
  LookupScope scope;
  StatusCode status = PrepareLookup(options, false, &scope, workPool);
  if (status != kStatusOk) return status;
  // Zero-initialising leaves every field not filled below at 0.
  SubscriberStoreRequest request{};
  FillStoreRequest(&request, pool, *workPool, table, firstNode, options, scope);
  request.package = package;
  request.task = task;
  return CallStore("ZORPSTOR", &request, &scope);
}

StatusCode EventSubscriberLookup(HostAllocator* pool, EventTransportTable* table, EventDestinationNode* firstNode,
                                 EventRecord* record, const RepositoryOptions& options, MemoryPool** workPool) {
  LookupScope scope;
  StatusCode status = PrepareLookup(options, true, &scope, workPool);
  if (status != kStatusOk) return status;
  EventStoreRequest request{};
  FillStoreRequest(&request, pool, *workPool, table, firstNode, options, scope);
  // For a package event the record is 0, as the caller passes it.
  request.record = record;
  return CallStore("ZORESTOR", &request, &scope);
}

bool IsSubscriberTarget(const SessionCharacters& chars, const char* target, uint32_t length) {
  // Either name selects the subscribers; the test is case-blind, unlike TakeRepositoryOption's
  // exact match.
  return SessionNameIs(chars, target, length, "TO_SUBSCRIBERS") || SessionNameIs(chars, target, length, "SUBSCRIBERS");
}

StatusCode UnknownTargetFailure(const char* target, int32_t length) {
  // Two arguments are attached: the length as a 4-byte int, then the target's text at that length.
  kqStatusArgsSet(2, &length, sizeof length, target, length, nullptr, 0, nullptr, 0);
  return kStatusUnknownTarget;
}

namespace {

// The rest of ResolveTarget once the table was searched for the target.
StatusCode TakeRow(int found, const char* target, uint32_t length, int* row) {
  // A negative search result means the target named no row. *row keeps its old value in that case.
  if (found < 0) return UnknownTargetFailure(target, static_cast<int32_t>(length));
  *row = found;
  return kStatusOk;
}

}  // namespace

StatusCode ResolveTarget(const TransportTable* table, const char* target, uint32_t length, bool* subscriber,
                         int* row) {
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  *subscriber = IsSubscriberTarget(chars, target, length);
  if (*subscriber) return kStatusOk;
  return TakeRow(FindTransportRow(table, target, length), target, length, row);
}

StatusCode ResolveTarget(const EventTransportTable* table, const char* target, uint32_t length, bool* subscriber,
                         int* row) {
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  *subscriber = IsSubscriberTarget(chars, target, length);
  if (*subscriber) return kStatusOk;
  return TakeRow(FindEventTransportRow(table, target, length), target, length, row);
}

void FreeSubscriberList(MemoryPool* workPool, SubscriberList list) {
  // A node the store left without a list is handed in as null.
  if (list == nullptr) return;
  auto free = [workPool](void* block) {
    if (block != nullptr) workPool->free(workPool, block);
  };
  // The list ends at its first null record. Each level is freed below before the block holding it:
  // value texts, value, value array, then item, item array, record texts, record, and last the
  // list.
  for (SubscriberRecord** at = list; *at != nullptr; ++at) {
    SubscriberRecord* record = *at;
    for (int32_t i = 0; record->items != nullptr && i < record->itemCount; ++i) {
      SubscriberItem* item = record->items[i];
      if (item == nullptr) continue;
      free(item->text);
      for (int32_t j = 0; item->values != nullptr && j < item->valueCount; ++j) {
        SubscriberValue* value = item->values[j];
        if (value == nullptr) continue;
        // Only a type-6 value holds a text at +0x08; for other types that word is not a pointer to
        // free.
        if (value->type == kSubscriberValueText) free(value->text);
        free(value->text2);
        free(value);
      }
      free(item->values);
      free(item);
    }
    free(record->items);
    free(record->text);
    free(record->text2);
    free(record);
  }
  free(list);
}

void FreeDestinationNodes(HostAllocator* pool, MemoryPool* workPool, DestinationNode* first) {
  auto freeText = [pool](char* text, int64_t size) {
    if (text != nullptr) HostFree(pool, text, size);
  };
  for (DestinationNode* node = first; node != nullptr;) {
    // next is read before the node is freed, since it lives inside the node.
    DestinationNode* next = node->next;
    // The archive path is freed at its stated length; the other texts at length + 1 for their
    // terminator. The node's own text points into the request and is not freed here.
    freeText(node->archivePath, node->archivePathLength);
    freeText(node->text2, int64_t{node->text2Length} + 1);
    freeText(node->text3, int64_t{node->text3Length} + 1);
    freeText(node->text4, int64_t{node->text4Length} + 1);
    freeText(node->text5, int64_t{node->text5Length} + 1);
    if (node->subscribers != nullptr) FreeSubscriberList(workPool, node->subscribers);
    // The store object is released through its own function, not through the pool.
    if (node->storeObject != nullptr) node->storeObject->release(node->storeObject);
    HostFree(pool, node, sizeof(DestinationNode));
    node = next;
  }
}

void FreeEventDestinationNodes(HostAllocator* pool, MemoryPool* workPool, EventDestinationNode* first,
                               bool freeLists) {
  for (EventDestinationNode* node = first; node != nullptr;) {
    EventDestinationNode* next = node->next;
    // A list shared from the package publish belongs to that publish. Only lists the store made
    // for an event without a package are freed here.
    if (freeLists && node->subscribers != nullptr) FreeSubscriberList(workPool, node->subscribers);
    HostFree(pool, node, sizeof(EventDestinationNode));
    node = next;
  }
}

const SubscriberItem* FirstDestinationLocation(const DestinationNode* first) {
  // Only the first record of the first destination is searched; later records and destinations are
  // ignored.
  if (first == nullptr || first->subscribers == nullptr || first->subscribers[0] == nullptr) return nullptr;
  const SubscriberRecord* record = first->subscribers[0];
  for (int32_t i = 0; record->items != nullptr && i < record->itemCount; ++i) {
    const SubscriberItem* item = record->items[i];
    if (item != nullptr && item->kind == kSubscriberItemLocation) return item;
  }
  return nullptr;
}

int32_t LocationKind(const SubscriberItem* item) {
  // A missing item, value array or first value gives 0. Otherwise the result is the first value's
  // kind, e.g. 3 for WebDAV or 6 for archive.
  if (item == nullptr || item->values == nullptr || item->valueCount < 1 || item->values[0] == nullptr) return 0;
  return item->values[0]->locationKind;
}

}  // namespace zor
