#pragma once
// Subscriber lookup: the records that cross to the subscriber store modules
// "ZORPSTOR" (package publish) and "ZORESTOR" (event), and the lookup that
// loads a store for one call. The stores are outside the system and read
// and write these records, so every offset is fixed.
#include <cstddef>
#include <cstdint>

#include "frame/host_extensions.h"
#include "frame/host_object.h"
#include "frame/session_characters.h"
#include "frame/transport_table.h"

namespace zor {

struct PackageRecord;
struct EventRecord;

// A store's object kept with a destination node; +0xE8 releases it.
struct SubscriberStoreObject {
  uint8_t reserved00[0xE8];
  void (*release)(SubscriberStoreObject* self) noexcept;  // +0xE8
};
static_assert(offsetof(SubscriberStoreObject, release) == 0xE8);

// One value of a subscriber item. Type 6 carries a text at +0x08; the
// location kind of a location item's value is 3 (WebDAV) or 6 (archive).
struct SubscriberValue {
  int32_t type;          // +0x00
  int32_t locationKind;  // +0x04
  char* text;            // +0x08 type 6 only; may be null
  uint64_t word10;       // +0x10
  char* text2;           // +0x18 may be null
};
static_assert(offsetof(SubscriberValue, type) == 0x00);
static_assert(offsetof(SubscriberValue, locationKind) == 0x04);
static_assert(offsetof(SubscriberValue, text) == 0x08);
static_assert(offsetof(SubscriberValue, text2) == 0x18);
static_assert(sizeof(SubscriberValue) == 0x20);
inline constexpr int32_t kSubscriberValueText = 6;
inline constexpr int32_t kLocationWebdav = 3;
inline constexpr int32_t kLocationArchive = 6;

struct SubscriberItem {
  char* text;                 // +0x00 may be null
  uint64_t word08;            // +0x08
  int32_t kind;               // +0x10 7 = a location item
  int32_t valueCount;         // +0x14
  SubscriberValue** values;   // +0x18 entries may be null
};
static_assert(offsetof(SubscriberItem, text) == 0x00);
static_assert(offsetof(SubscriberItem, kind) == 0x10);
static_assert(offsetof(SubscriberItem, valueCount) == 0x14);
static_assert(offsetof(SubscriberItem, values) == 0x18);
static_assert(sizeof(SubscriberItem) == 0x20);
inline constexpr int32_t kSubscriberItemLocation = 7;

struct SubscriberRecord {
  char* text;                // +0x00 may be null
  uint64_t word08;           // +0x08
  uint32_t word10;           // +0x10
  int32_t itemCount;         // +0x14
  SubscriberItem** items;    // +0x18 entries may be null
  char* text2;               // +0x20 may be null
};
static_assert(offsetof(SubscriberRecord, text) == 0x00);
static_assert(offsetof(SubscriberRecord, itemCount) == 0x14);
static_assert(offsetof(SubscriberRecord, items) == 0x18);
static_assert(offsetof(SubscriberRecord, text2) == 0x20);
static_assert(sizeof(SubscriberRecord) == 0x28);

// A null-terminated array of SubscriberRecord pointers; everything below
// it comes from the lookup's work pool.
using SubscriberList = SubscriberRecord**;

// One per destination (channel) of a package publish: made zero-filled by
// the engine from the request's pool, filled further by "ZORPSTOR".
struct DestinationNode {
  DestinationNode* next;            // +0x00
  const char* text;                 // +0x08 the channel; points into the request
  int32_t length;                   // +0x10
  uint32_t pad14;
  char* archivePath;                // +0x18 freed with its length
  int32_t archivePathLength;        // +0x20
  uint32_t pad24;
  char* text2;                      // +0x28 freed with length + 1
  int32_t text2Length;              // +0x30
  uint32_t pad34;
  char* text3;                      // +0x38
  int32_t text3Length;              // +0x40
  uint32_t pad44;
  char* text4;                      // +0x48
  int32_t text4Length;              // +0x50
  uint32_t pad54;
  char* text5;                      // +0x58
  int32_t text5Length;              // +0x60
  uint32_t pad64;
  SubscriberList subscribers;       // +0x68 freed with FreeSubscriberList
  SubscriberStoreObject* storeObject;  // +0x70 released through its +0xE8
};
static_assert(offsetof(DestinationNode, next) == 0x00);
static_assert(offsetof(DestinationNode, text) == 0x08);
static_assert(offsetof(DestinationNode, length) == 0x10);
static_assert(offsetof(DestinationNode, archivePath) == 0x18);
static_assert(offsetof(DestinationNode, archivePathLength) == 0x20);
static_assert(offsetof(DestinationNode, text2) == 0x28);
static_assert(offsetof(DestinationNode, text2Length) == 0x30);
static_assert(offsetof(DestinationNode, text3) == 0x38);
static_assert(offsetof(DestinationNode, text3Length) == 0x40);
static_assert(offsetof(DestinationNode, text4) == 0x48);
static_assert(offsetof(DestinationNode, text4Length) == 0x50);
static_assert(offsetof(DestinationNode, text5) == 0x58);
static_assert(offsetof(DestinationNode, text5Length) == 0x60);
static_assert(offsetof(DestinationNode, subscribers) == 0x68);
static_assert(offsetof(DestinationNode, storeObject) == 0x70);
static_assert(sizeof(DestinationNode) == 120);

// One per destination of a subscriber event, from the event's pool.
struct EventDestinationNode {
  EventDestinationNode* next;  // +0x00
  const char* text;            // +0x08
  int32_t length;              // +0x10
  uint32_t pad14;
  SubscriberList subscribers;  // +0x18 the package publish's, or the store's
};
static_assert(offsetof(EventDestinationNode, next) == 0x00);
static_assert(offsetof(EventDestinationNode, text) == 0x08);
static_assert(offsetof(EventDestinationNode, length) == 0x10);
static_assert(offsetof(EventDestinationNode, subscribers) == 0x18);
static_assert(sizeof(EventDestinationNode) == 32);

// A length in the first 4 bytes of an 8-byte slot whose rest stays 0.
struct StoreLength {
  int32_t length;
  uint32_t zero;
};
static_assert(sizeof(StoreLength) == 8);

// Handed to the entry function of "ZORPSTOR".
struct SubscriberStoreRequest {
  HostAllocator* pool;              // +0x00 the publish request's pool
  MemoryPool* workPool;             // +0x08
  TransportTable* table;            // +0x10
  PackageRecord* package;           // +0x18
  DestinationNode* firstNode;       // +0x20
  void* task;                       // +0x28
  const char* user;                 // +0x30 METAUSER
  StoreLength userLength;           // +0x38
  const char* password;             // +0x40 METAPASS
  StoreLength passwordLength;       // +0x48
  const char* folder;               // +0x50 FOLDER_PATH
  StoreLength folderLength;         // +0x58
  ParsedUri* address;               // +0x60 the repository address
  ExtensionHandle* uriService;      // +0x68
  MessageSink* sink;                // +0x70
};
static_assert(offsetof(SubscriberStoreRequest, pool) == 0x00);
static_assert(offsetof(SubscriberStoreRequest, workPool) == 0x08);
static_assert(offsetof(SubscriberStoreRequest, table) == 0x10);
static_assert(offsetof(SubscriberStoreRequest, package) == 0x18);
static_assert(offsetof(SubscriberStoreRequest, firstNode) == 0x20);
static_assert(offsetof(SubscriberStoreRequest, task) == 0x28);
static_assert(offsetof(SubscriberStoreRequest, user) == 0x30);
static_assert(offsetof(SubscriberStoreRequest, userLength) == 0x38);
static_assert(offsetof(SubscriberStoreRequest, password) == 0x40);
static_assert(offsetof(SubscriberStoreRequest, passwordLength) == 0x48);
static_assert(offsetof(SubscriberStoreRequest, folder) == 0x50);
static_assert(offsetof(SubscriberStoreRequest, folderLength) == 0x58);
static_assert(offsetof(SubscriberStoreRequest, address) == 0x60);
static_assert(offsetof(SubscriberStoreRequest, uriService) == 0x68);
static_assert(offsetof(SubscriberStoreRequest, sink) == 0x70);
static_assert(sizeof(SubscriberStoreRequest) == 120);

// Handed to the entry function of "ZORESTOR".
struct EventStoreRequest {
  HostAllocator* pool;              // +0x00 the event request's pool
  MemoryPool* workPool;             // +0x08
  EventTransportTable* table;       // +0x10
  EventDestinationNode* firstNode;  // +0x18
  EventRecord* record;              // +0x20 0 for a package event
  const char* user;                 // +0x28
  StoreLength userLength;           // +0x30
  const char* password;             // +0x38
  StoreLength passwordLength;       // +0x40
  const char* folder;               // +0x48
  StoreLength folderLength;         // +0x50
  ExtensionHandle* uriService;      // +0x58
  ParsedUri* address;               // +0x60
  MessageSink* sink;                // +0x68
};
static_assert(offsetof(EventStoreRequest, pool) == 0x00);
static_assert(offsetof(EventStoreRequest, workPool) == 0x08);
static_assert(offsetof(EventStoreRequest, table) == 0x10);
static_assert(offsetof(EventStoreRequest, firstNode) == 0x18);
static_assert(offsetof(EventStoreRequest, record) == 0x20);
static_assert(offsetof(EventStoreRequest, user) == 0x28);
static_assert(offsetof(EventStoreRequest, userLength) == 0x30);
static_assert(offsetof(EventStoreRequest, password) == 0x38);
static_assert(offsetof(EventStoreRequest, passwordLength) == 0x40);
static_assert(offsetof(EventStoreRequest, folder) == 0x48);
static_assert(offsetof(EventStoreRequest, folderLength) == 0x50);
static_assert(offsetof(EventStoreRequest, uriService) == 0x58);
static_assert(offsetof(EventStoreRequest, address) == 0x60);
static_assert(offsetof(EventStoreRequest, sink) == 0x68);
static_assert(sizeof(EventStoreRequest) == 112);

// The entry function of a store module: (address of the request) -> status.
using SubscriberStoreEntry = StatusCode (*)(void* request);

// True when a publish's or event's target names the subscribers of its
// destinations: TO_SUBSCRIBERS or SUBSCRIBERS in the session's
// characters, case-blind.
bool IsSubscriberTarget(const SessionCharacters& chars, const char* target, uint32_t length);

// Fails a target that names no transport: returns 0x80149808 with the
// target's length and text attached as the failure's arguments.
StatusCode UnknownTargetFailure(const char* target, int32_t length);

// Resolves a publish's or event's target: *subscriber when it names the
// subscribers of the destinations, else *row, the table's row of the
// transport it names, both in the session's characters. A target that is
// neither fails as UnknownTargetFailure; *row is then left as it was.
StatusCode ResolveTarget(const TransportTable* table, const char* target, uint32_t length, bool* subscriber,
                         int* row);
StatusCode ResolveTarget(const EventTransportTable* table, const char* target, uint32_t length, bool* subscriber,
                         int* row);

// Links one node per destination, in order, from *first: each zero-filled
// from the pool, holding its destination's text and length and the given
// subscriber list. A node that cannot be had ends the list with
// 0x80000803; the nodes made so far stay linked for the caller to free.
template <class Node>
StatusCode MakeDestinationNodes(HostAllocator* pool, int32_t count, const char* const* texts,
                                const int32_t* lengths, SubscriberList subscribers, Node** first) {
  Node** tail = first;
  for (int32_t i = 0; i < count; ++i) {
    auto* node = static_cast<Node*>(HostAllocate(pool, sizeof(Node), 2));
    if (node == nullptr) return kStatusNoMemory;
    node->text = texts[i];
    node->length = lengths[i];
    node->subscribers = subscribers;
    *tail = node;
    tail = &node->next;
  }
  return kStatusOk;
}

// The repository options a publish or event takes from its properties.
struct RepositoryOptions {
  const char* address = nullptr;  // CHANNEL_STORE
  int32_t addressLength = 0;
  const char* user = nullptr;     // METAUSER
  int32_t userLength = 0;
  const char* password = nullptr; // METAPASS
  int32_t passwordLength = 0;
  const char* folder = nullptr;   // FOLDER_PATH
  int32_t folderLength = 0;
};

// The address used when no CHANNEL_STORE of nonzero length was given, in
// ASCII: the lookup hands it over in the session's characters.
inline constexpr char kDefaultRepositoryAddress[] = "ZOR-MDQ:///;ignore=true";

// The property naming the repository address.
inline constexpr char kChannelStoreOption[] = "CHANNEL_STORE";

// Takes a property into the options when its name is one of CHANNEL_STORE,
// METAUSER, METAPASS and FOLDER_PATH in the session's characters (exact
// length, byte for byte; a later one replaces an earlier one). True when
// it was one of them.
bool TakeRepositoryOption(const SessionCharacters& chars, const char* name, int32_t nameLength, const char* value,
                          int32_t valueLength, RepositoryOptions* options);

// The package subscriber lookup: makes the work pool (kept in *workPool
// for the caller, who releases it at the end of the publish), parses the
// repository address, loads "ZORPSTOR" for one call of its entry function
// with a SubscriberStoreRequest, and unloads it again on every outcome.
StatusCode PackageSubscriberLookup(HostAllocator* pool, TransportTable* table, PackageRecord* package,
                                   DestinationNode* firstNode, void* task, const RepositoryOptions& options,
                                   MemoryPool** workPool);

// The event subscriber lookup: the same with "ZORESTOR" and an
// EventStoreRequest; the default address's kind is checked too, and a URI
// service that cannot be loaded gives the sink's status.
StatusCode EventSubscriberLookup(HostAllocator* pool, EventTransportTable* table, EventDestinationNode* firstNode,
                                 EventRecord* record, const RepositoryOptions& options, MemoryPool** workPool);

// Frees a list with everything below it through the pool's free; a null
// list is nothing to free.
void FreeSubscriberList(MemoryPool* workPool, SubscriberList list);

// Frees every destination node with what the store left in it.
void FreeDestinationNodes(HostAllocator* pool, MemoryPool* workPool, DestinationNode* first);
// Frees every event destination node; with freeLists (an event without a
// package) also the subscriber lists the store left in them.
void FreeEventDestinationNodes(HostAllocator* pool, MemoryPool* workPool, EventDestinationNode* first,
                               bool freeLists);

// The location item of the first destination: in the first record of its
// list, the first item of kind 7. Null when there is no list, no record or
// no such item.
const SubscriberItem* FirstDestinationLocation(const DestinationNode* first);
// The location kind of a location item: its first value's; 0 when it has
// no value.
int32_t LocationKind(const SubscriberItem* item);

}  // namespace zor
