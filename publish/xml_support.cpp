// Shared pieces of the XML writers.
#include "publish/xml_support.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"

namespace zor {
namespace {

// XML 1.0's NameStartChar and NameChar, without the colon: a name of its
// own has no prefix.
bool NameStart(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool NameChar(uint32_t c) {
  return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 || (c >= 0x300 && c <= 0x36F) ||
         (c >= 0x203F && c <= 0x2040);
}
bool NameCharacterAt(uint32_t c, int64_t at) { return at == 0 ? NameStart(c) : NameChar(c); }

// Room on the stack for a name transcoded into UTF-8; a longer one takes a
// work area from the pool.
constexpr int64_t kNameRoom = 512;

// The session's control characters XML cannot carry, and its question
// mark. Sessions whose encoding is not ASCII based have their own codes for
// them (SessionCharacters); an ASCII session has no character above 0x7F.
struct ControlCharacters {
  bool refused[256] = {};
  char replacement = '?';
  bool utf8 = false;  // the session's texts are UTF-8, checked sequence by sequence
};

// The length of the UTF-8 sequence at text[at] and its code point in
// *code, when it is one of a character XML 1.0 carries (not a surrogate,
// U+FFFE or U+FFFF, nor an overlong form); else 0. Control characters are
// left to the table.
int64_t XmlUtf8Character(const char* text, int64_t length, int64_t at, uint32_t* code) {
  const auto c = static_cast<unsigned char>(text[at]);
  *code = c;
  if (c < 0x80) return 1;
  int64_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > length) return 0;
  *code = c & (0x7Fu >> n);
  for (int64_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (d & 0x3Fu);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*code < kLeast[n] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF) || *code == 0xFFFE ||
      *code == 0xFFFF)
    return 0;
  return n;
}

int64_t XmlUtf8Sequence(const char* text, int64_t length, int64_t at) {
  uint32_t code = 0;
  return XmlUtf8Character(text, length, at, &code);
}

// "xmlns" would declare a namespace, not name an attribute. The name is in
// an ASCII-based form here.
bool IsXmlnsName(const char* name, int64_t length) { return length == 5 && std::memcmp(name, "xmlns", 5) == 0; }

// A name in UTF-8: each sequence a character XML takes in a name.
bool IsPlainUtf8Name(const char* name, int64_t length) {
  for (int64_t at = 0, n = 0; at < length; at += n) {
    uint32_t code = 0;
    if ((n = XmlUtf8Character(name, length, at, &code)) == 0 || !NameCharacterAt(code, at)) return false;
  }
  return length > 0 && !IsXmlnsName(name, length);
}

// A name in a single-byte encoding whose bytes up to `highest` are their
// own code points (Latin-1, ASCII); a byte above it is no character.
bool IsPlainByteName(const char* name, int64_t length, unsigned char highest) {
  for (int64_t at = 0; at < length; ++at) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (c > highest || !NameCharacterAt(c, at)) return false;
  }
  return length > 0 && !IsXmlnsName(name, length);
}

// The length of the piece of text at text[at] that can be written as it
// stands, or 0 when the byte there must be replaced.
int64_t Carried(const ControlCharacters& c, const char* text, int64_t length, int64_t at) {
  if (c.refused[static_cast<unsigned char>(text[at])]) return 0;
  return c.utf8 ? XmlUtf8Sequence(text, length, at) : 1;
}

void LoadControlCharacters(const SessionCharacters& chars, ControlCharacters* c) {
  c->utf8 = chars.sessionId() == kEncodingUtf8;
  for (int i = 0; i < 32; i++)
    if (i != '\t' && i != '\n' && i != '\r') c->refused[static_cast<unsigned char>(chars[static_cast<char>(i)])] = true;
  if (chars.sessionId() == kEncodingAscii)
    for (int i = 0x80; i < 0x100; i++) c->refused[i] = true;
  c->replacement = chars['?'];
}

}  // namespace

StatusCode MendXmlText(const char* text, int64_t length, HostAllocator* pool, char** mended) {
  *mended = nullptr;
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  return MendXmlText(chars, text, length, pool, mended);
}

StatusCode MendXmlText(const SessionCharacters& chars, const char* text, int64_t length, HostAllocator* pool,
                       char** mended) {
  *mended = nullptr;
  if (text == nullptr || length <= 0) return kStatusOk;
  ControlCharacters c;
  LoadControlCharacters(chars, &c);
  int64_t first = 0;
  for (int64_t n = 0; first < length && (n = Carried(c, text, length, first)) != 0;) first += n;
  if (first == length) return kStatusOk;
  auto* copy = static_cast<char*>(HostAllocate(pool, length, 0));
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, text, static_cast<size_t>(first));
  // Each byte that is not part of a character XML carries becomes the
  // replacement, so the copy keeps the text's length.
  for (int64_t at = first; at < length;) {
    int64_t n = Carried(c, text, length, at);
    if (n == 0) {
      copy[at++] = c.replacement;
    } else {
      std::memcpy(copy + at, text + at, static_cast<size_t>(n));
      at += n;
    }
  }
  *mended = copy;
  return kStatusOk;
}

StatusCode FailureOf(MessageSink* sink, StatusCode fallback) {
  StatusCode collected = SinkCollectedStatus(sink);
  return collected != kStatusOk ? collected : fallback;
}

StatusCode CheckPlainXmlName(const char* name, int64_t length, HostAllocator* pool, bool* plain) {
  *plain = false;
  if (name == nullptr || length <= 0) return kStatusOk;
  const uint32_t id = ModuleHost()->sessionEncoding->encodingId;
  if (id == kEncodingUtf8) {
    *plain = IsPlainUtf8Name(name, length);
    return kStatusOk;
  }
  if (id == kEncodingLatin1 || id == kEncodingAscii) {
    *plain = IsPlainByteName(name, length, id == kEncodingAscii ? 0x7F : 0xFF);
    return kStatusOk;
  }
  // Any other session (CP037, CP1047, ...): the name's characters are
  // decided on its UTF-8 form, which the host's transcoding gives.
  char room[kNameRoom];
  char* utf8 = room;
  int64_t size = kNameRoom;
  int64_t written = size;
  int64_t needed = 0;
  StatusCode s = kqTranscode(name, length, id, utf8, &written, kEncodingUtf8, &needed);
  if (s == kStatusTranscodeNeedsRoom && needed > size) {
    utf8 = static_cast<char*>(HostAllocate(pool, needed, 0));
    if (utf8 == nullptr) return kStatusNoMemory;
    size = needed;
    written = size;
    s = kqTranscode(name, length, id, utf8, &written, kEncodingUtf8, &needed);
  }
  // A name the host cannot transcode is not made of characters: no name.
  *plain = s == kStatusOk && IsPlainUtf8Name(utf8, written);
  if (utf8 != room) HostFree(pool, utf8, size);
  return kStatusOk;
}

StatusCode XmlWriteScope::Element(const char* name, XmlNode** element) {
  SessionLiteral n(*chars_, name);
  return SessionElement(n.text(), n.length(), element);
}

StatusCode XmlWriteScope::SessionElement(const char* name, int64_t length, XmlNode** element) {
  *element = XmlElementCreate(document_, name, length, ns_, sink_);
  return *element != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::Append(XmlNode* parent, XmlNode* child) {
  return XmlChildAppend(parent, child, sink_) != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::SessionAttribute(XmlNode* element, const SessionLiteral& name, const char* value,
                                           int64_t length) {
  if (value == nullptr) {
    value = "";
    length = 0;
  }
  return XmlAttributeSet(element, name.text(), name.length(), value, length, ns_, sink_) != 0 ? kStatusOk
                                                                                             : FailureOf(sink_);
}

StatusCode XmlWriteScope::Attribute(XmlNode* element, const char* name, const char* value, int64_t length) {
  return SessionAttribute(element, SessionLiteral(*chars_, name), value, length);
}

StatusCode XmlWriteScope::FixedAttribute(XmlNode* element, const char* name, const char* value) {
  SessionLiteral v(*chars_, value);
  return Attribute(element, name, v.text(), v.length());
}

StatusCode XmlWriteScope::TextAttribute(XmlNode* element, const char* name, const char* value, int64_t length,
                                        HostAllocator* pool) {
  char* mended = nullptr;
  if (StatusCode s = MendXmlText(*chars_, value, length, pool, &mended); s != kStatusOk) return s;
  SessionLiteral n(*chars_, name);
  if (mended == nullptr) return SessionAttribute(element, n, value, length);
  kqMessageIssue(kModuleMessageSet, kXmlMessageTextReplaced, n.length(), n.text());
  StatusCode s = SessionAttribute(element, n, mended, length);
  HostFree(pool, mended, length);
  return s;
}

StatusCode XmlWriteScope::TextElement(XmlNode* parent, const char* name, const char* text, int64_t length) {
  SessionLiteral n(*chars_, name);
  return NamedTextElement(parent, n.text(), n.length(), text, length);
}

StatusCode XmlWriteScope::NamedTextElement(XmlNode* parent, const char* name, int64_t nameLength, const char* text,
                                           int64_t length) {
  XmlNode* element = nullptr;
  StatusCode s = SessionElement(name, nameLength, &element);
  if (s == kStatusOk) s = Append(parent, element);
  if (s != kStatusOk) return s;
  XmlNode* node = XmlTextCreate(document_, text == nullptr ? "" : text, text == nullptr ? 0 : length, sink_);
  if (node == nullptr) return FailureOf(sink_);
  return Append(element, node);
}

}  // namespace zor
