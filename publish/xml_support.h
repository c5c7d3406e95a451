#pragma once
// What the XML writers of the publishing engine share: building elements
// and attributes in one document and namespace, the status of a failed XML
// or URI operation, the check of names that become XML names, and the
// TaskSessions the writers work in.
#include <cstdint>

#include "frame/host_extensions.h"
#include "frame/host_object.h"
#include "frame/messages.h"
#include "frame/text.h"

namespace zor {

// The status of a failed XML or URI operation: what the sink collected,
// else 0x80149805, so that a failure is never taken for success.
StatusCode FailureOf(MessageSink* sink);

// True for a name XML takes as an element or attribute name of its own:
// no prefix, not "xmlns". Bytes above 0x7F count as name characters here;
// the XML service checks them.
bool IsPlainXmlName(const char* name, int64_t length);

// The current task's TaskSession (the primary task's when there is no
// current task), and the primary task's.
TaskSession* CurrentSession();
TaskSession* PrimarySession();

// Elements and attributes of one document, all in one namespace.
class XmlWriteScope {
 public:
  XmlWriteScope(XmlDocument* document, XmlNamespace* ns, MessageSink* sink)
      : document_(document), ns_(ns), sink_(sink) {}
  XmlDocument* document() const { return document_; }
  XmlNamespace* ns() const { return ns_; }
  MessageSink* sink() const { return sink_; }

  StatusCode Element(const char* name, XmlNode** element);
  StatusCode Append(XmlNode* parent, XmlNode* child);
  StatusCode Attribute(XmlNode* element, const char* name, const char* value, int64_t length);
  // An element holding a text, appended to the parent.
  StatusCode TextElement(XmlNode* parent, const char* name, const char* text, int64_t length);

 private:
  XmlDocument* document_;
  XmlNamespace* ns_;
  MessageSink* sink_;
};

}  // namespace zor
