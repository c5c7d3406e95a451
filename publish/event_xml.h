#pragma once
// The event document under construction: the XML service, its sink, the
// document with its Event root and Header (Version and SentAt). Used by
// the full writer (WriteEventXml) and by the short event of a package.
#include <cstdint>

#include "frame/host_extensions.h"
#include "publish/xml_support.h"

namespace zor {

struct EventRecord;

class EventDocument {
 public:
  EventDocument() = default;
  // Releases the document, the XML service and the sink, in that order.
  ~EventDocument();
  EventDocument(const EventDocument&) = delete;
  EventDocument& operator=(const EventDocument&) = delete;

  // Takes the session's characters (once per document: a caller may take
  // them first, for the name).
  StatusCode LoadCharacters();
  // Takes the session's characters, loads the XML service, makes the
  // sink and the document (its names in the session's characters), names the
  // event and writes the Header with Version and SentAt. The name is a
  // user's text (a channel, say): written as TextAttribute writes it, with
  // a copy from `pool` when characters must be replaced.
  StatusCode Open(const char* name, int64_t nameLength, HostAllocator* pool);
  // Makes Body and appends it to the root.
  StatusCode Body(XmlNode** body);
  // Writes the document into the record's memory stream, then gives the
  // record its 32768-byte buffer.
  StatusCode Write(EventRecord* record, HostAllocator* pool);

  XmlWriteScope Scope() const { return XmlWriteScope(document_, ns_, sink_, chars_); }
  const SessionCharacters& chars() const { return chars_; }
  ExtensionHandle* service() const { return service_; }
  MessageSink* sink() const { return sink_; }
  XmlDocument* document() const { return document_; }
  XmlNode* header() const { return header_; }

 private:
  ExtensionHandle* service_ = nullptr;
  MessageSink* sink_ = nullptr;
  XmlDocument* document_ = nullptr;
  XmlNode* root_ = nullptr;
  XmlNamespace* ns_ = nullptr;
  XmlNode* header_ = nullptr;
  SessionCharacters chars_;
  bool charsLoaded_ = false;
};

// The current date-time as the host's DATETIME format writes it at width
// 19, without leading blanks, into a buffer of 20 bytes. The host pads the
// field with the session's blank, which `chars` gives.
StatusCode SentAtText(const SessionCharacters& chars, char* text, int32_t* length);

}  // namespace zor
