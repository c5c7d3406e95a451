// Shared pieces of the XML writers.
#include "publish/xml_support.h"

namespace zor {
namespace {

bool NameStart(unsigned char c) { return c >= 0x80 || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool NameChar(unsigned char c) { return NameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9'); }

}  // namespace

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
