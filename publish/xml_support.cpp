// Shared pieces of the XML writers.
#include "publish/xml_support.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"

namespace zor {
namespace {

bool NameStart(unsigned char c) { return c >= 0x80 || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool NameChar(unsigned char c) { return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

// The session's control characters XML cannot carry, and its question
// mark. Sessions whose encoding is not ASCII based have their own codes for
// them, which the host's transcoding gives.
struct ControlCharacters {
  bool refused[256] = {};
  char replacement = '?';
};

void LoadControlCharacters(ControlCharacters* c) {
  char plain[33];
  for (int i = 0; i < 32; i++) plain[i] = static_cast<char>(i);
  plain[32] = '?';
  char session[33];
  std::memcpy(session, plain, sizeof plain);
  uint32_t id = ModuleHost()->sessionEncoding->encodingId;
  if (id != kEncodingUtf8 && id != kEncodingLatin1 && id != kEncodingAscii) {
    char out[4 * sizeof plain];
    int64_t written = sizeof out;
    int64_t needed = 0;
    if (kqTranscode(plain, sizeof plain, kEncodingLatin1, out, &written, id, &needed) == kStatusOk &&
        written == static_cast<int64_t>(sizeof plain)) {
      std::memcpy(session, out, sizeof plain);
    }
  }
  for (int i = 0; i < 32; i++)
    if (i != '\t' && i != '\n' && i != '\r') c->refused[static_cast<unsigned char>(session[i])] = true;
  c->replacement = session[32];
}

}  // namespace

StatusCode MendXmlText(const char* text, int64_t length, HostAllocator* pool, char** mended) {
  *mended = nullptr;
  if (text == nullptr || length <= 0) return kStatusOk;
  ControlCharacters c;
  LoadControlCharacters(&c);
  int64_t first = 0;
  while (first < length && !c.refused[static_cast<unsigned char>(text[first])]) first++;
  if (first == length) return kStatusOk;
  auto* copy = static_cast<char*>(HostAllocate(pool, length, 0));
  if (copy == nullptr) return kStatusNoMemory;
  for (int64_t i = 0; i < length; i++)
    copy[i] = c.refused[static_cast<unsigned char>(text[i])] ? c.replacement : text[i];
  *mended = copy;
  return kStatusOk;
}

StatusCode FailureOf(MessageSink* sink) {
  StatusCode collected = SinkCollectedStatus(sink);
  return collected != kStatusOk ? collected : kStatusServiceNotHad;
}

bool IsPlainXmlName(const char* name, int64_t length) {
  if (name == nullptr || length <= 0 || !NameStart(static_cast<unsigned char>(name[0]))) return false;
  for (int64_t i = 1; i < length; ++i) {
    if (!NameChar(static_cast<unsigned char>(name[i]))) return false;
  }
  return !(length == 5 && name[0] == 'x' && name[1] == 'm' && name[2] == 'l' && name[3] == 'n' && name[4] == 's');
}

StatusCode XmlWriteScope::Element(const char* name, XmlNode** element) {
  *element = XmlElementCreate(document_, name, CStringLength(name), ns_, sink_);
  return *element != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::Append(XmlNode* parent, XmlNode* child) {
  return XmlChildAppend(parent, child, sink_) != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::Attribute(XmlNode* element, const char* name, const char* value, int64_t length) {
  if (value == nullptr) {
    value = "";
    length = 0;
  }
  return XmlAttributeSet(element, name, CStringLength(name), value, length, ns_, sink_) != 0 ? kStatusOk
                                                                                               : FailureOf(sink_);
}

StatusCode XmlWriteScope::TextAttribute(XmlNode* element, const char* name, const char* value, int64_t length,
                                        HostAllocator* pool) {
  char* mended = nullptr;
  if (StatusCode s = MendXmlText(value, length, pool, &mended); s != kStatusOk) return s;
  if (mended == nullptr) return Attribute(element, name, value, length);
  kqMessageIssue(kXmlMessageSet, kXmlMessageTextReplaced, CStringLength(name), name);
  StatusCode s = Attribute(element, name, mended, length);
  HostFree(pool, mended, length);
  return s;
}

StatusCode XmlWriteScope::TextElement(XmlNode* parent, const char* name, const char* text, int64_t length) {
  XmlNode* element = nullptr;
  StatusCode s = Element(name, &element);
  if (s == kStatusOk) s = Append(parent, element);
  if (s != kStatusOk) return s;
  XmlNode* node = XmlTextCreate(document_, text == nullptr ? "" : text, text == nullptr ? 0 : length, sink_);
  if (node == nullptr) return FailureOf(sink_);
  return Append(element, node);
}

}  // namespace zor
