#pragma once
// Host extensions loaded by name with kqExtensionLoad: the handle every
// extension answers, the interface of kqdoken, and the XML service
// "kqexml" and URI service "kqeuri". Every operation is a word
// of the object it takes first (the service handle, a document, a node, a
// URI) at the offsets pinned below; each is called through one named
// accessor. Every object is released through its word +0x10 (XmlRelease).
//
// Operations that fail answer null (or, where said, a nonzero status) and
// report their status into the message sink they were given.
#include <cstddef>
#include <cstdint>

#include "frame/host_files.h"
#include "frame/host_object.h"
#include "frame/messages.h"
#include "frame/status.h"

namespace zor {

struct MessageSink;
struct MemoryPool;
struct XmlDocument;
struct XmlNode;
struct XmlNamespace;  // a namespace handle; opaque
struct ParsedUri;
struct XmlWriterBlock;
struct XmlReaderContext;

// The head every object of the two services starts with.
struct XmlObjectHead {
  uint8_t reserved00[0x10];
  void (*release)(void* self) noexcept;  // +0x10
};
static_assert(offsetof(XmlObjectHead, release) == 0x10);

// What XmlDocumentCreate is given: the encoding of the texts that follow,
// and the root element with the namespace it declares.
struct XmlDocumentBlock {
  uint32_t encodingId;     // +0x00 texts of every later call arrive in it
  uint32_t one;            // +0x04 1
  uint64_t zero;           // +0x08 0
  const char* prefix;      // +0x10
  int64_t prefixLength;    // +0x18
  const char* namespaceUri;  // +0x20
  int64_t namespaceUriLength;  // +0x28
  const char* rootName;    // +0x30
  int64_t rootNameLength;  // +0x38
  uint32_t flags;          // +0x40 0x88000000
  uint32_t pad44;
};
static_assert(offsetof(XmlDocumentBlock, encodingId) == 0x00);
static_assert(offsetof(XmlDocumentBlock, one) == 0x04);
static_assert(offsetof(XmlDocumentBlock, zero) == 0x08);
static_assert(offsetof(XmlDocumentBlock, prefix) == 0x10);
static_assert(offsetof(XmlDocumentBlock, prefixLength) == 0x18);
static_assert(offsetof(XmlDocumentBlock, namespaceUri) == 0x20);
static_assert(offsetof(XmlDocumentBlock, namespaceUriLength) == 0x28);
static_assert(offsetof(XmlDocumentBlock, rootName) == 0x30);
static_assert(offsetof(XmlDocumentBlock, rootNameLength) == 0x38);
static_assert(offsetof(XmlDocumentBlock, flags) == 0x40);
static_assert(sizeof(XmlDocumentBlock) == 0x48);
inline constexpr uint32_t kXmlDocumentFlags = 0x88000000u;

// The write callback of XmlDocumentWrite: (block, bytes, count) -> 0, or a
// nonzero answer that stops the writing.
using XmlWriteFn = StatusCode (*)(XmlWriterBlock* block, const uint8_t* bytes, int64_t count);
struct EventRecord;
struct XmlWriterBlock {
  XmlWriteFn write;      // +0x00
  StatusCode status;     // +0x08 the host status of a failed write
  uint32_t pad0C;
  EventRecord* record;   // +0x10
};
static_assert(offsetof(XmlWriterBlock, write) == 0x00);
static_assert(offsetof(XmlWriterBlock, status) == 0x08);
static_assert(offsetof(XmlWriterBlock, record) == 0x10);
static_assert(sizeof(XmlWriterBlock) == 0x18);

// The reader callbacks of XmlInputParse. Read answers 0 with the next
// piece, kXmlReadEnd at the end of the input, anything else on failure.
using XmlReaderFn = StatusCode (*)(XmlReaderContext* context);
using XmlReadFn = StatusCode (*)(XmlReaderContext* context, const uint8_t** bytes, int64_t* count);
struct TaskSession;
struct XmlReaderContext {
  XmlReaderFn close;        // +0x00
  XmlReaderFn open;         // +0x08
  XmlReadFn read;           // +0x10
  StatusCode status;        // +0x18 the caller's status of a failed callback
  uint32_t pad1C;
  EventRecord* record;      // +0x20
  void* file;               // +0x28 the open file (HostFile), or null
  char reference[8];        // +0x30 blank-padded file reference name
  TaskSession* session;     // +0x38
};
static_assert(offsetof(XmlReaderContext, close) == 0x00);
static_assert(offsetof(XmlReaderContext, open) == 0x08);
static_assert(offsetof(XmlReaderContext, read) == 0x10);
static_assert(offsetof(XmlReaderContext, status) == 0x18);
static_assert(offsetof(XmlReaderContext, record) == 0x20);
static_assert(offsetof(XmlReaderContext, file) == 0x28);
static_assert(offsetof(XmlReaderContext, reference) == 0x30);
static_assert(offsetof(XmlReaderContext, session) == 0x38);
static_assert(sizeof(XmlReaderContext) == 0x40);

struct XmlReaderBlock {
  uint32_t sourceEncoding;     // +0x00 the input's encoding
  uint32_t targetEncoding;     // +0x04 the encoding of the tree's texts
  uint32_t flags;              // +0x08 0x80000000
  uint32_t pad0C;
  XmlReaderContext* context;   // +0x10
};
static_assert(offsetof(XmlReaderBlock, sourceEncoding) == 0x00);
static_assert(offsetof(XmlReaderBlock, targetEncoding) == 0x04);
static_assert(offsetof(XmlReaderBlock, flags) == 0x08);
static_assert(offsetof(XmlReaderBlock, context) == 0x10);
static_assert(sizeof(XmlReaderBlock) == 0x18);
inline constexpr uint32_t kXmlReaderFlags = 0x80000000u;

// What UriBuild is given. Kind 25 with flag 1 asks for a file URI whose
// path is percent-encoded, with the given host part.
struct UriBuildRequest {
  int32_t kind;             // +0x00 25: a file URI from a path
  uint32_t flags;           // +0x04 1: percent-encode the path
  const char* host;         // +0x08 host part, ASCII
  int64_t hostLength;       // +0x10
  const char16_t* path;     // +0x18 UTF-16
  int64_t pathLength;       // +0x20 in code units
};
static_assert(offsetof(UriBuildRequest, kind) == 0x00);
static_assert(offsetof(UriBuildRequest, flags) == 0x04);
static_assert(offsetof(UriBuildRequest, host) == 0x08);
static_assert(offsetof(UriBuildRequest, hostLength) == 0x10);
static_assert(offsetof(UriBuildRequest, path) == 0x18);
static_assert(offsetof(UriBuildRequest, pathLength) == 0x20);
static_assert(sizeof(UriBuildRequest) == 0x28);
inline constexpr int32_t kUriBuildFile = 25;
inline constexpr uint32_t kUriBuildEscape = 1;

// The kinds of a parsed URI (ParsedUri +0x18).
inline constexpr int32_t kUriKindOther = 1;
inline constexpr int32_t kUriKindHttp = 3;
inline constexpr int32_t kUriKindFile = 6;
inline constexpr int32_t kUriKindRepository = 11;

// The interface an extension such as kqdoken gives: its operation table
// is at its +0x58; entry 0 is the extension's entry function.
struct ExtensionInterface;
struct ExtensionInterfaceOps {
  // (interface, first argument, second argument, holder) -> status
  StatusCode (*entry)(ExtensionInterface* self, void* a1, uint64_t a2, void* holder) noexcept;
};
static_assert(offsetof(ExtensionInterfaceOps, entry) == 0x00);
struct ExtensionInterface {
  uint8_t reserved00[0x58];
  const ExtensionInterfaceOps* ops;  // +0x58
};
static_assert(offsetof(ExtensionInterface, ops) == 0x58);

// The handle kqExtensionLoad answers, one record for every extension:
// +0x10 releases it; +0xB0 gives an extension's interface (kqdoken); the
// XML and URI operations are words of the handle of their service.
struct ExtensionHandle {
  uint8_t reserved00[0x10];
  void (*release)(ExtensionHandle* self) noexcept;  // +0x10
  // kqexml +0x18: (service, block, sink, 0) -> document or null
  XmlDocument* (*xmlDocumentCreate)(ExtensionHandle* self, const XmlDocumentBlock* block, MessageSink* sink,
                                    uint64_t zero) noexcept;
  // kqexml +0x20: (service, reader block, 1, sink, 0) -> parsed tree or null
  XmlNode* (*xmlInputParse)(ExtensionHandle* self, XmlReaderBlock* block, uint64_t one, MessageSink* sink,
                            uint64_t zero) noexcept;
  uint8_t reserved28[0x28];
  // kqeuri +0x50: (service, encoding id, text, length, sink) -> URI or null
  ParsedUri* (*uriParse)(ExtensionHandle* self, uint32_t encodingId, const char* text, int64_t length,
                         MessageSink* sink) noexcept;
  // kqeuri +0x58: (service, request, sink) -> URI or null
  ParsedUri* (*uriBuild)(ExtensionHandle* self, const UriBuildRequest* request, MessageSink* sink) noexcept;
  uint8_t reserved60[0x50];
  // +0xB0: (handle, 0, 0, message sink) -> the extension's interface or null
  ExtensionInterface* (*interfaceGet)(ExtensionHandle* self, uint64_t, uint64_t, void* sink) noexcept;
};
static_assert(offsetof(ExtensionHandle, release) == 0x10);
static_assert(offsetof(ExtensionHandle, xmlDocumentCreate) == 0x18);
static_assert(offsetof(ExtensionHandle, xmlInputParse) == 0x20);
static_assert(offsetof(ExtensionHandle, uriParse) == 0x50);
static_assert(offsetof(ExtensionHandle, uriBuild) == 0x58);
static_assert(offsetof(ExtensionHandle, interfaceGet) == 0xB0);

struct XmlDocument {
  XmlObjectHead head;  // +0x10 release: frees the document and every node of it
  // +0x18 (document, name, length, namespace or null, sink) -> element or null
  XmlNode* (*elementCreate)(XmlDocument* self, const char* name, int64_t length, XmlNamespace* ns,
                            MessageSink* sink) noexcept;
  // +0x20 (document, name, length, prefix, length, URI, length, sink) -> element
  // that declares its own namespace, or null
  XmlNode* (*qualifiedElementCreate)(XmlDocument* self, const char* name, int64_t length, const char* prefix,
                                     int64_t prefixLength, const char* uri, int64_t uriLength,
                                     MessageSink* sink) noexcept;
  // +0x28 (document, text, length, 0, sink) -> text node or null
  XmlNode* (*textCreate)(XmlDocument* self, const char* text, int64_t length, uint64_t zero,
                         MessageSink* sink) noexcept;
  // +0x30 (document, writer block, encoding id, sink) -> 0 when the whole
  // document went through the write callback
  StatusCode (*write)(XmlDocument* self, XmlWriterBlock* block, uint32_t encodingId, MessageSink* sink) noexcept;
  // +0x38 (document) -> its root element
  XmlNode* (*rootGet)(XmlDocument* self) noexcept;
};
static_assert(offsetof(XmlDocument, head.release) == 0x10);
static_assert(offsetof(XmlDocument, elementCreate) == 0x18);
static_assert(offsetof(XmlDocument, qualifiedElementCreate) == 0x20);
static_assert(offsetof(XmlDocument, textCreate) == 0x28);
static_assert(offsetof(XmlDocument, write) == 0x30);
static_assert(offsetof(XmlDocument, rootGet) == 0x38);

// An element or text node of a document, or a parsed tree. A node of a
// document lives as long as its document; releasing it does nothing. A
// parsed tree is its own owner and is freed by its release.
struct XmlNode {
  XmlObjectHead head;  // +0x10
  // +0x18 (parent, child, 1, take, sink) -> the appended child or null;
  // take 1 moves a node of the same document, take 0 copies a parsed tree
  XmlNode* (*childAppend)(XmlNode* self, XmlNode* child, uint64_t atEnd, uint64_t take, MessageSink* sink) noexcept;
  // +0x20 (element, name, length, value, length, namespace or null, sink)
  // -> nonzero when set; a same-named attribute is replaced
  int32_t (*attributeSet)(XmlNode* self, const char* name, int64_t nameLength, const char* value,
                          int64_t valueLength, XmlNamespace* ns, MessageSink* sink) noexcept;
  // +0x28 (element) -> the namespace the element lies in, or null
  XmlNamespace* (*namespaceGet)(XmlNode* self) noexcept;
};
static_assert(offsetof(XmlNode, head.release) == 0x10);
static_assert(offsetof(XmlNode, childAppend) == 0x18);
static_assert(offsetof(XmlNode, attributeSet) == 0x20);
static_assert(offsetof(XmlNode, namespaceGet) == 0x28);

// A URI made by UriParse or UriBuild.
struct ParsedUri {
  XmlObjectHead head;  // +0x10
  int32_t kind;        // +0x18 kUriKind*
  uint32_t pad1C;
  // +0x20 (URI, pool, encoding id, out text, out length) -> 0 and the URI's
  // NUL-terminated text, allocated from the pool (freed through its +0x20)
  StatusCode (*textGet)(ParsedUri* self, MemoryPool* pool, uint32_t encodingId, char** text, int64_t* length) noexcept;
};
static_assert(offsetof(ParsedUri, head.release) == 0x10);
static_assert(offsetof(ParsedUri, kind) == 0x18);
static_assert(offsetof(ParsedUri, textGet) == 0x20);

// A new memory pool from the kernel: kqKernelPoolCreate with its three
// zeroed words and two zero arguments. Null when the kernel has none.
inline MemoryPool* KernelPoolNew(KernelObject* kernel) {
  void* words[3] = {};
  return kqKernelPoolCreate(kernel, words, 0, 0);
}
// LanguageServices +0x100: a transcoder from the encoding of the id to
// UTF-16, or null; released with EncodingTranscoderRelease.
inline EncodingTranscoder* LanguageUtf16Transcoder(LanguageServices* services, uint32_t encodingId) {
  return services->utf16TranscoderGet(services, encodingId);
}
inline void EncodingTranscoderRelease(EncodingTranscoder* transcoder) { transcoder->release(transcoder); }

// --- The named operations of the two services.
inline XmlDocument* XmlDocumentCreate(ExtensionHandle* service, const XmlDocumentBlock* block, MessageSink* sink) {
  return service->xmlDocumentCreate(service, block, sink, 0);
}
inline XmlNode* XmlInputParse(ExtensionHandle* service, XmlReaderBlock* block, MessageSink* sink) {
  return service->xmlInputParse(service, block, 1, sink, 0);
}
inline XmlNode* XmlDocumentRoot(XmlDocument* document) { return document->rootGet(document); }
inline XmlNode* XmlElementCreate(XmlDocument* document, const char* name, int64_t length, XmlNamespace* ns,
                                 MessageSink* sink) {
  return document->elementCreate(document, name, length, ns, sink);
}
inline XmlNode* XmlQualifiedElementCreate(XmlDocument* document, const char* name, int64_t length,
                                          const char* prefix, int64_t prefixLength, const char* uri,
                                          int64_t uriLength, MessageSink* sink) {
  return document->qualifiedElementCreate(document, name, length, prefix, prefixLength, uri, uriLength, sink);
}
inline XmlNode* XmlTextCreate(XmlDocument* document, const char* text, int64_t length, MessageSink* sink) {
  return document->textCreate(document, text, length, 0, sink);
}
inline StatusCode XmlDocumentWrite(XmlDocument* document, XmlWriterBlock* block, uint32_t encodingId,
                                   MessageSink* sink) {
  return document->write(document, block, encodingId, sink);
}
// Appends a node made in the same document.
inline XmlNode* XmlChildAppend(XmlNode* parent, XmlNode* child, MessageSink* sink) {
  return parent->childAppend(parent, child, 1, 1, sink);
}
// Appends a copy of a parsed tree; the tree stays the caller's.
inline XmlNode* XmlTreeAppend(XmlNode* parent, XmlNode* tree, MessageSink* sink) {
  return parent->childAppend(parent, tree, 1, 0, sink);
}
inline int32_t XmlAttributeSet(XmlNode* element, const char* name, int64_t nameLength, const char* value,
                               int64_t valueLength, XmlNamespace* ns, MessageSink* sink) {
  return element->attributeSet(element, name, nameLength, value, valueLength, ns, sink);
}
inline XmlNamespace* XmlNamespaceGet(XmlNode* element) { return element->namespaceGet(element); }
inline ParsedUri* UriParse(ExtensionHandle* service, uint32_t encodingId, const char* text, int64_t length,
                           MessageSink* sink) {
  return service->uriParse(service, encodingId, text, length, sink);
}
inline ParsedUri* UriBuild(ExtensionHandle* service, const UriBuildRequest* request, MessageSink* sink) {
  return service->uriBuild(service, request, sink);
}
inline StatusCode UriTextGet(ParsedUri* uri, MemoryPool* pool, uint32_t encodingId, char** text, int64_t* length) {
  return uri->textGet(uri, pool, encodingId, text, length);
}
// The status a collecting sink (tag 0x66666666) collected; 0 when it
// collected none or is not a collecting sink.
inline StatusCode SinkCollectedStatus(MessageSink* sink) {
  StatusCode collected = 0;
  if (sink != nullptr && sink->tag == kCollectingSinkTag && sink->statusGet != nullptr) {
    sink->statusGet(sink, &collected);
  }
  return collected;
}
inline void MessageSinkRelease(MessageSink* sink) { sink->release(sink); }

// Releases a service handle, document, node or URI.
inline void XmlRelease(XmlDocument* object) { object->head.release(object); }
inline void XmlRelease(XmlNode* object) { object->head.release(object); }
inline void XmlRelease(ParsedUri* object) { object->head.release(object); }
inline void XmlRelease(ExtensionHandle* handle) { handle->release(handle); }

}  // namespace zor
