// The package description as a document must hold it, and its comparison
// with a document libxml2 parsed: shared by the targets that read back
// what the package description writer wrote (directly, or in the event a
// subscriber receives).
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "frame/host_access.h"
#include "package/name_value.h"
#include "publish/event_record.h"
#include "tests/fuzz/xml_text.h"

namespace zor::fuzz {

// An element as the document must hold it: its name, its attributes in
// the package namespace in order, the options of its option list (the
// attributes without namespace), its children in order. An attribute named
// in `loose` may be there or not, with any value (what depends on the
// publish rather than on the package).
struct PackageElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::map<std::string, std::string> options;
  std::vector<PackageElement> children;
  std::set<std::string> loose;
};

// The options of an option list (a text of the session) as the writer
// writes them: the first pair of a name kept, a name that is no XML name
// left out (*leftOut set), values joined by the session's comma. False when
// the grammar refuses the text (the writer then refuses the document).
inline bool PackageOptions(const std::string& text, const SessionCase& session, HostAllocator* pool,
                           PackageElement* element, bool* leftOut) {
  if (text.empty()) return true;
  NameValueNode* list = nullptr;
  const auto length = static_cast<int32_t>(text.size());
  if (NameValueParse(&list, ModuleHost()->sessionEncoding->encodingId, text.data(), &length, kNvKeepCase, pool) !=
      kStatusOk)
    return false;
  const std::string comma = session.singleByte == nullptr ? "," : RecodeBytes(",", "ISO-8859-1", session.singleByte);
  for (const NameValueNode* node = list; node != nullptr; node = node->next) {
    const std::string name(node->name, static_cast<size_t>(node->nameLength));
    if (!XmlPlainName(name, session)) {
      *leftOut = true;
      continue;
    }
    std::string value;
    for (int32_t i = 0; i < node->valueCount; ++i) {
      if (i != 0) value += comma;
      value.append(node->values[i].text, static_cast<size_t>(node->values[i].length));
    }
    element->options.emplace(MendedUtf8(name, session), MendedUtf8(value, session));
  }
  NameValueListFree(list, pool);
  return true;
}

inline std::string Utf8Of(const xmlChar* text) { return text == nullptr ? "" : reinterpret_cast<const char*>(text); }

[[noreturn]] inline void DocumentMismatch(const std::string& where, const std::string& got,
                                          const std::string& expected, const std::string& written) {
  std::fprintf(stderr, "%s: \"%s\", expected \"%s\", in\n%s\n", where.c_str(), got.c_str(), expected.c_str(),
               written.c_str());
  std::abort();
}

// Stops the run unless the element is exactly the expected one, at every
// level (`written` is the whole document, for the report).
inline void ComparePackageElement(xmlNodePtr node, const PackageElement& expected, const std::string& where,
                                  const std::string& written) {
  if (Utf8Of(node->name) != expected.name) DocumentMismatch(where, Utf8Of(node->name), expected.name, written);
  const std::string at = where + "/" + expected.name;
  std::vector<std::pair<std::string, std::string>> own;
  std::map<std::string, std::string> options;
  for (xmlAttrPtr a = node->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(node->doc, a->children, 1);
    const std::string text = Utf8Of(value);
    xmlFree(value);
    if (a->ns == nullptr) {
      if (!options.emplace(Utf8Of(a->name), text).second) DocumentMismatch(at, Utf8Of(a->name), "one attribute", written);
    } else {
      if (Utf8Of(a->ns->href) != kPackageNamespaceUri) DocumentMismatch(at, Utf8Of(a->ns->href), "the package's", written);
      if (expected.loose.count(Utf8Of(a->name)) == 0) own.emplace_back(Utf8Of(a->name), text);
    }
  }
  if (own.size() != expected.attributes.size())
    DocumentMismatch(at, std::to_string(own.size()) + " attributes", std::to_string(expected.attributes.size()), written);
  for (size_t i = 0; i < own.size(); ++i) {
    if (own[i].first != expected.attributes[i].first)
      DocumentMismatch(at + " attribute", own[i].first, expected.attributes[i].first, written);
    if (own[i].second != expected.attributes[i].second)
      DocumentMismatch(at + "/@" + own[i].first, own[i].second, expected.attributes[i].second, written);
  }
  if (options != expected.options) {
    std::string got, want;
    for (const auto& [n, v] : options) got += n + "=" + v + " ";
    for (const auto& [n, v] : expected.options) want += n + "=" + v + " ";
    DocumentMismatch(at + " options", got, want, written);
  }
  size_t i = 0;
  for (xmlNodePtr child = node->children; child != nullptr; child = child->next) {
    if (child->type != XML_ELEMENT_NODE) DocumentMismatch(at, "a node that is no element", "elements only", written);
    if (i == expected.children.size()) DocumentMismatch(at, Utf8Of(child->name), "no more children", written);
    if (child->ns == nullptr || Utf8Of(child->ns->href) != kPackageNamespaceUri)
      DocumentMismatch(at, Utf8Of(child->name), "in the package namespace", written);
    ComparePackageElement(child, expected.children[i], at + "[" + std::to_string(i + 1) + "]", written);
    ++i;
  }
  if (i != expected.children.size())
    DocumentMismatch(at, std::to_string(i) + " children", std::to_string(expected.children.size()), written);
}

}  // namespace zor::fuzz
