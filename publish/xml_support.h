#pragma once
// What the XML writers of the publishing engine share: building elements
// and attributes in one document and namespace, the status of a failed XML
// or URI operation, and the check of names that become XML names.
#include <cstdint>

#include "frame/host_extensions.h"
#include "frame/host_object.h"
#include "frame/message_types.h"
#include "frame/messages.h"
#include "frame/text.h"
#include "frame/session_characters.h"

namespace zor {

// The status of a failed XML or URI operation: what the sink collected,
// else the fallback (by default 0x80149805), so that a failure is never
// taken for success, nor a lookup that could not run for one that found
// nothing.
StatusCode FailureOf(MessageSink* sink, StatusCode fallback = kStatusServiceNotHad);

// Whether a name (in the session's encoding) is one XML takes as an
// element or attribute name of its own: its characters, decoded from the
// session's encoding, are name characters under the rules of every
// edition of XML 1.0 (so that every parser reads the name); no prefix (no
// colon); not "xmlns". A name whose bytes are no characters of
// the session's encoding is no name. *plain receives the answer; a
// failure is answered only when a work area for a long name could not be
// had from the pool.
StatusCode CheckPlainXmlName(const char* name, int64_t length, HostAllocator* pool, bool* plain);

// Messages the XML writers issue when they write around a text
// XML cannot take: an attribute written with characters replaced, an
// attribute left out because its name is no XML name, and a repeated
// name/value name whose earlier value is dropped.
inline constexpr uint32_t kXmlMessageTextReplaced = 353;
inline constexpr uint32_t kXmlMessageNameLeftOut = 354;
inline constexpr uint32_t kXmlMessageValueDropped = 355;

// A copy of a text (in the session's encoding) in which each character
// XML 1.0 cannot carry, a control character other than TAB, LF and CR, is
// the session's question mark, and so is each byte that is no character of
// the session: in a UTF-8 session a byte not part of a character XML
// carries (a broken or overlong sequence, a surrogate, U+FFFE, U+FFFF), in
// an ASCII session a byte above 0x7F. The copy has the text's length.
// *mended is null (nothing allocated) when the text can be written as it
// stands. Free the copy with HostFree(pool, copy, length). The first form
// takes the session's characters itself.
StatusCode MendXmlText(const char* text, int64_t length, HostAllocator* pool, char** mended);
StatusCode MendXmlText(const SessionCharacters& chars, const char* text, int64_t length, HostAllocator* pool,
                       char** mended);

// Elements and attributes of one document, all in one namespace. Names,
// and the values of FixedAttribute, are the engine's ASCII literals,
// written in the session's characters; the other values are the session's
// texts as they are.
class XmlWriteScope {
 public:
  XmlWriteScope(XmlDocument* document, XmlNamespace* ns, MessageSink* sink, const SessionCharacters& chars)
      : document_(document), ns_(ns), sink_(sink), chars_(&chars) {}
  XmlDocument* document() const { return document_; }
  XmlNamespace* ns() const { return ns_; }
  MessageSink* sink() const { return sink_; }
  const SessionCharacters& chars() const { return *chars_; }

  StatusCode Element(const char* name, XmlNode** element);
  StatusCode Append(XmlNode* parent, XmlNode* child);
  StatusCode Attribute(XmlNode* element, const char* name, const char* value, int64_t length);
  // An attribute whose value is a literal too.
  StatusCode FixedAttribute(XmlNode* element, const char* name, const char* value);
  // An attribute holding a user's or the host's text: characters XML
  // cannot carry are replaced (MendXmlText) and message 659/353 names the
  // attribute.
  StatusCode TextAttribute(XmlNode* element, const char* name, const char* value, int64_t length,
                           HostAllocator* pool);
  // An element holding a text, appended to the parent.
  StatusCode TextElement(XmlNode* parent, const char* name, const char* text, int64_t length);
  // The same, named by a text of the session (a user's name).
  StatusCode NamedTextElement(XmlNode* parent, const char* name, int64_t nameLength, const char* text,
                              int64_t length);

 private:
  StatusCode SessionElement(const char* name, int64_t length, XmlNode** element);
  StatusCode SessionAttribute(XmlNode* element, const SessionLiteral& name, const char* value, int64_t length);

  XmlDocument* document_;
  XmlNamespace* ns_;
  MessageSink* sink_;
  const SessionCharacters* chars_;
};

}  // namespace zor
