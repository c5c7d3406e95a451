#pragma once
// Checks a written document: parses it with libxml2 and answers XPath
// questions, with the prefixes "p" (package namespace) and "e" (event
// namespace) bound.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <string>

#include "publish/event_record.h"

namespace zor::testing {

class XmlCheck {
 public:
  explicit XmlCheck(const std::string& text) {
    doc_ = xmlReadMemory(text.data(), static_cast<int>(text.size()), "written.xml", nullptr,
                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc_ == nullptr) return;
    context_ = xmlXPathNewContext(doc_);
    xmlXPathRegisterNs(context_, BAD_CAST "p", BAD_CAST kPackageNamespaceUri);
    xmlXPathRegisterNs(context_, BAD_CAST "e", BAD_CAST kEventNamespaceUri);
  }
  ~XmlCheck() {
    if (context_ != nullptr) xmlXPathFreeContext(context_);
    if (doc_ != nullptr) xmlFreeDoc(doc_);
  }
  XmlCheck(const XmlCheck&) = delete;
  XmlCheck& operator=(const XmlCheck&) = delete;

  bool parsed() const { return doc_ != nullptr; }

  // The XPath expression's value as a string ("" for an empty node set).
  std::string Text(const std::string& expression) const {
    xmlXPathObjectPtr result = Evaluate(expression);
    if (result == nullptr) return "<bad XPath: " + expression + ">";
    xmlChar* value = xmlXPathCastToString(result);
    std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    xmlXPathFreeObject(result);
    return text;
  }
  // The number the expression gives (count(...) and the like).
  double Number(const std::string& expression) const {
    xmlXPathObjectPtr result = Evaluate(expression);
    if (result == nullptr) return -1;
    double n = xmlXPathCastToNumber(result);
    xmlXPathFreeObject(result);
    return n;
  }
  // The local names of the attributes of the first node selected, in
  // document order, joined by blanks.
  std::string AttributeNames(const std::string& expression) const {
    std::string names;
    for (int i = 1; i <= static_cast<int>(Number("count(" + expression + "/@*)")); ++i) {
      if (!names.empty()) names += ' ';
      names += Text("local-name((" + expression + ")/@*[" + std::to_string(i) + "])");
    }
    return names;
  }

 private:
  xmlXPathObjectPtr Evaluate(const std::string& expression) const {
    if (context_ == nullptr) return nullptr;
    return xmlXPathEvalExpression(BAD_CAST expression.c_str(), context_);
  }
  xmlDocPtr doc_ = nullptr;
  xmlXPathContextPtr context_ = nullptr;
};

}  // namespace zor::testing
