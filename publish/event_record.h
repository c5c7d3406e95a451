#pragma once
// Event publishing: the EventRecord handed to the event modules, the
// request of one event, and the XML writers of the package description and
// the event message. The event modules are outside the system and read the
// record, so every offset is fixed.
#include <cstddef>
#include <cstdint>

#include "frame/host_extensions.h"
#include "frame/host_object.h"
#include "frame/host_slots.h"
#include "frame/publish_call.h"
#include "frame/transport_table.h"
#include "publish/subscriber.h"

namespace zor {

struct PackageRecord;
struct EntryRecord;
class SessionCharacters;

// One event. Texts are (pointer, int32 length) pairs, freed with their
// length; the property arrays hold NUL-terminated texts.
struct EventRecord {
  uint8_t unused00[24];           // +0
  char* name;                     // +24
  int32_t nameLength;             // +32
  uint32_t pad36;
  char** propertyNames;           // +40 a null entry is an empty name
  char** propertyValues;          // +48 one per name; null is an empty value
  int32_t propertyCount;          // +56
  uint32_t pad60;
  char* identity;                 // +64
  int32_t identityLength;         // +72
  uint32_t pad76;
  char* user;                     // +80 credentials
  int32_t userLength;             // +88
  uint32_t pad92;
  char* password;                 // +96
  int32_t passwordLength;         // +104
  uint32_t pad108;
  char* priority;                 // +112
  int32_t priorityLength;         // +120
  uint32_t pad124;
  char* sentFrom;                 // +128
  int32_t sentFromLength;         // +136
  uint8_t unused140[16];          // +140
  uint32_t response;              // +156 kResponse*
  char* domain;                   // +160
  int32_t domainLength;           // +168
  uint32_t pad172;
  HostMemoryStream* stream;       // +176 the written document
  int32_t streamBytes;            // +184
  uint32_t pad188;
  char* buffer;                   // +192 32768 zero bytes after the write
  int32_t bufferSize;             // +200
  uint32_t pad204;
  char* bodyFile;                 // +208
  int32_t bodyFileLength;         // +216
  uint32_t bodyFileKind;          // +220 2: a file reference name; else a path
};
static_assert(offsetof(EventRecord, name) == 24);
static_assert(offsetof(EventRecord, nameLength) == 32);
static_assert(offsetof(EventRecord, propertyNames) == 40);
static_assert(offsetof(EventRecord, propertyValues) == 48);
static_assert(offsetof(EventRecord, propertyCount) == 56);
static_assert(offsetof(EventRecord, identity) == 64);
static_assert(offsetof(EventRecord, identityLength) == 72);
static_assert(offsetof(EventRecord, user) == 80);
static_assert(offsetof(EventRecord, userLength) == 88);
static_assert(offsetof(EventRecord, password) == 96);
static_assert(offsetof(EventRecord, passwordLength) == 104);
static_assert(offsetof(EventRecord, priority) == 112);
static_assert(offsetof(EventRecord, priorityLength) == 120);
static_assert(offsetof(EventRecord, sentFrom) == 128);
static_assert(offsetof(EventRecord, sentFromLength) == 136);
static_assert(offsetof(EventRecord, unused140) == 140);
static_assert(offsetof(EventRecord, response) == 156);
static_assert(offsetof(EventRecord, domain) == 160);
static_assert(offsetof(EventRecord, domainLength) == 168);
static_assert(offsetof(EventRecord, stream) == 176);
static_assert(offsetof(EventRecord, streamBytes) == 184);
static_assert(offsetof(EventRecord, buffer) == 192);
static_assert(offsetof(EventRecord, bufferSize) == 200);
static_assert(offsetof(EventRecord, bodyFile) == 208);
static_assert(offsetof(EventRecord, bodyFileLength) == 216);
static_assert(offsetof(EventRecord, bodyFileKind) == 220);
static_assert(sizeof(EventRecord) == 224);

inline constexpr uint32_t kResponseResult = 0x20000000u;
inline constexpr uint32_t kResponseAck = 0x10000000u;
inline constexpr int32_t kEventBufferSize = 0x8000;

// The request of one event (PublishEvent). Built by the publishing engine
// after a subscriber publish, always with the package.
struct EventRequest {
  HostAllocator* pool;               // +0x00
  EventRecord* record;               // +0x08 0 for a package event until its short record is made
  EventTransportTable* table;        // +0x10
  const char* target;                // +0x18
  uint32_t targetLength;             // +0x20
  int32_t propertyCount;             // +0x24
  const char* const* propertyNames;  // +0x28
  const int32_t* propertyNameLengths;   // +0x30
  const char* const* propertyValues;    // +0x38
  const int32_t* propertyValueLengths;  // +0x40
  int32_t destinationCount;          // +0x48
  uint32_t pad4C;
  const char* const* destinations;   // +0x50
  const int32_t* destinationLengths;  // +0x58
  PackageRecord* package;            // +0x60 0 for an event without a package
  PublishCall* publishCall;          // +0x68 the package publish's call record
  SubscriberList subscribers;        // +0x70 the first destination's list (with a package)
};
static_assert(offsetof(EventRequest, pool) == 0x00);
static_assert(offsetof(EventRequest, record) == 0x08);
static_assert(offsetof(EventRequest, table) == 0x10);
static_assert(offsetof(EventRequest, target) == 0x18);
static_assert(offsetof(EventRequest, targetLength) == 0x20);
static_assert(offsetof(EventRequest, propertyCount) == 0x24);
static_assert(offsetof(EventRequest, propertyNames) == 0x28);
static_assert(offsetof(EventRequest, propertyNameLengths) == 0x30);
static_assert(offsetof(EventRequest, propertyValues) == 0x38);
static_assert(offsetof(EventRequest, propertyValueLengths) == 0x40);
static_assert(offsetof(EventRequest, destinationCount) == 0x48);
static_assert(offsetof(EventRequest, destinations) == 0x50);
static_assert(offsetof(EventRequest, destinationLengths) == 0x58);
static_assert(offsetof(EventRequest, package) == 0x60);
static_assert(offsetof(EventRequest, publishCall) == 0x68);
static_assert(offsetof(EventRequest, subscribers) == 0x70);
static_assert(sizeof(EventRequest) == 0x78);

// Sends one event (see EventRequest): 0, the warning 0x149924, or an error.
// `sent`, when given, tells whether any event module took the event: a
// subscriber event whose every module failed answers the warning too.
StatusCode PublishEvent(EventRequest* request, bool* sent = nullptr);

// Frees an event record and everything it holds.
void EventRecordFree(HostAllocator* pool, EventRecord* record);

// The package description: a Package element appended to the parent.
// Without a namespace handle the top-level form, which declares the
// package namespace. Unless nested, channel (the destination's text; empty
// without a destination), packageUrl and transport (from the call record)
// follow. Failures of XML or URI operations give the sink's status.
// The writers take the document's session characters, or (null) load them.
StatusCode WritePackageXml(XmlDocument* document, XmlNode* parent, XmlNamespace* ns, MessageSink* sink,
                           PackageRecord* package, const EventDestinationNode* destination, bool nested,
                           const PublishCall* call, HostAllocator* pool, const SessionCharacters* chars = nullptr);
// One Entry element per entry from the first, appended to Entries.
StatusCode WriteEntryXml(XmlDocument* document, XmlNode* entries, XmlNamespace* ns, MessageSink* sink,
                         EntryRecord* first, const EventDestinationNode* destination, const PublishCall* call,
                         HostAllocator* pool, const SessionCharacters* chars = nullptr);
// A name/value text as attributes without namespace; a multi-value text
// joined by the session's comma.
StatusCode WriteNameValueAttributes(const char* text, int32_t length, XmlNode* element, MessageSink* sink,
                                    HostAllocator* pool, const SessionCharacters* chars = nullptr);
// The physical path of a file named by a path (kind 1) or by a file
// reference name (kinds 2 and 4), into a buffer of 260 bytes.
StatusCode FilePhysicalPath(uint32_t nameKind, const char* name, int32_t length, char* buffer,
                            int32_t* pathLength);

// The full event document of the record, written into its memory stream.
StatusCode WriteEventXml(EventRecord* record, HostAllocator* pool);

// The callbacks through which the XML service writes the document into
// the record's memory stream and reads a body file.
StatusCode XmlStreamWrite(XmlWriterBlock* block, const uint8_t* bytes, int64_t count);
StatusCode XmlStreamOpen(XmlReaderContext* context);
StatusCode XmlStreamRead(XmlReaderContext* context, const uint8_t** bytes, int64_t* count);
StatusCode XmlStreamClose(XmlReaderContext* context);

// The namespace URIs of the two documents; one host part for both.
#define ZOR_NAMESPACE_HOST "http://zorpub.example.org"
inline constexpr char kPackageNamespaceUri[] = ZOR_NAMESPACE_HOST "/xml/namespace/services.publish-1.1";
inline constexpr char kEventNamespaceUri[] = ZOR_NAMESPACE_HOST "/xml/namespace/services.events-1.1";
#undef ZOR_NAMESPACE_HOST

}  // namespace zor
