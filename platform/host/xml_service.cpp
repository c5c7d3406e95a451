// The stand-in XML service "kqexml" on libxml2, and the loading of the two
// service extensions. Every object the service hands out is a record of
// its own whose operation words are set when it is made; libxml2 does the
// XML: names, escaping, serialisation and parsing.
#include <iconv.h>
#include <libxml/chvalid.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "frame/messages.h"
#include "platform/host/extension_state.h"
#include "platform/host/extensions.h"
#include "platform/host/xml_memory.h"

namespace zor::standin {
namespace {

struct DocumentRecord;

// An element's attributes by namespace name and name, as libxml2 tells one
// attribute from another, and the last of them.
struct AttributeIndex {
  std::unordered_map<std::string, xmlAttrPtr> byName;
  xmlAttrPtr last = nullptr;
};

struct NodeRecord {
  XmlNode node{};
  StandInHost* host = nullptr;
  DocumentRecord* owner = nullptr;  // null for a parsed tree
  xmlNodePtr x = nullptr;
  xmlDocPtr tree = nullptr;  // a parsed tree's own document
  // Made by the first attribute set from what the element holds; every
  // later change of its attributes goes through AttributeSet.
  std::unique_ptr<AttributeIndex> attributes;
};

struct DocumentRecord {
  XmlDocument document{};
  StandInHost* host = nullptr;
  xmlDocPtr x = nullptr;
  uint32_t encodingId = 0;
  NodeRecord* root = nullptr;
  std::vector<NodeRecord*> nodes;
};

DocumentRecord* DocumentOf(XmlDocument* d) { return reinterpret_cast<DocumentRecord*>(d); }
NodeRecord* NodeOf(XmlNode* n) { return reinterpret_cast<NodeRecord*>(n); }
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }

// Null and status into the sink, or just null when a test asked for silence.
// When libxml2 was refused memory during the call, whatever it answered
// for it (a name it could not parse, a missing node) is that shortage.
template <typename T>
T* Refuse(MessageSink* sink, StatusCode status, bool report = true) {
  if (XmlRanShort()) status = kStatusNoMemory;
  if (report && sink != nullptr) ReportInto(sink, status);
  return nullptr;
}

// What an operation answers for an exception (guarded.h): its status into
// the caller's sink, as a refusal goes, and null (an attribute: 0, not set).
void TellSink(StatusCode status, MessageSink* sink) noexcept { ReportInto(sink, status); }
template <typename Other>
void TellSink(StatusCode, Other) noexcept {}
struct SinkAnswer {
  template <typename Result, typename... Arguments>
  static Result Of(StatusCode status, Arguments... arguments) noexcept {
    (TellSink(status, arguments), ...);
    if constexpr (std::is_same_v<Result, int32_t>) {
      return 0;
    } else {
      return StandInAnswer::Of<Result>(status);
    }
  }
};

// A failure a test scripted for this operation: true when the call must fail.
bool Scripted(StandInHost& host, const char* operation, MessageSink* sink) {
  bool report = true;
  if (!ExtensionOperationFails(host, operation, &report)) return false;
  if (report && sink != nullptr) ReportInto(sink, kStatusXmlRefused);
  return true;
}

// The code point of the well-formed UTF-8 sequence at p (of at most `left`
// bytes) and its length, or -1 for a byte that does not start one: a
// continuation byte, an overlong form, a surrogate or a code above
// U+10FFFF. (libxml2's own decoder takes some of these as characters.)
int DecodeUtf8(const unsigned char* p, int left, int* length) {
  const unsigned c = p[0];
  const int n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || n > left) return -1;
  unsigned code = n == 1 ? c : c & (0x7Fu >> n);
  for (int k = 1; k < n; ++k) {
    if ((p[k] & 0xC0) != 0x80) return -1;
    code = (code << 6) | (p[k] & 0x3Fu);
  }
  static constexpr unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  *length = n;
  return static_cast<int>(code);
}

// Every character of UTF-8 text is one XML can carry.
bool XmlCarries(const std::string& utf8) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  int left = static_cast<int>(utf8.size());
  while (left > 0) {
    int len = 0;
    int c = DecodeUtf8(p, left, &len);
    if (c < 0 || !xmlIsCharQ(c)) return false;
    p += len;
    left -= len;
  }
  return true;
}

// A name XML 1.0 (fifth edition) takes, decided by libxml2's parser on a
// document of one empty element of that name. libxml2's name validation
// (xmlValidateNCName) follows the older edition's letter classes and refuses
// names the parser reads (a euro sign, U+203F or U+0374 in a name);
// it decides names of ASCII characters alone, where both editions agree.
// A parse that runs short of memory answers false too: the call's refusal
// then answers out of memory, not a bad name (Refuse).
bool FifthEditionName(const std::string& utf8) {
  for (unsigned char c : utf8)
    if (c >= 0x80) {
      const std::string document = "<" + utf8 + "/>";
      xmlDocPtr d = xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
      xmlNodePtr root = d != nullptr ? xmlDocGetRootElement(d) : nullptr;
      const bool named = root != nullptr && xmlStrcmp(root->name, X(utf8)) == 0;
      xmlFreeDoc(d);
      return named;
    }
  return xmlValidateNCName(X(utf8), 0) == 0;
}

// A name without prefix that may name an element or an attribute.
bool PlainName(const std::string& utf8) {
  return !utf8.empty() && XmlCarries(utf8) && utf8.find(':') == std::string::npos && FifthEditionName(utf8) &&
         utf8 != "xmlns";
}

bool ToUtf8(StandInHost& host, uint32_t encodingId, const char* text, int64_t length, std::string* out) {
  if (length < 0 || (text == nullptr && length != 0)) return false;
  return ConvertToUtf8(host, encodingId, std::string(text == nullptr ? "" : text, static_cast<size_t>(length)),
                       out);
}

std::unique_ptr<NodeRecord> NodeRoom(DocumentRecord* doc);
NodeRecord* Adopt(std::unique_ptr<NodeRecord> node, xmlNodePtr x) noexcept;

// A libxml2 node made during a call, freed unless the call keeps it: a
// node is kept only when libxml2 made it whole.
using MadeNode = std::unique_ptr<xmlNode, void (*)(xmlNodePtr)>;
MadeNode Made(xmlNodePtr x) { return MadeNode(x, &xmlFreeNode); }
using MadeDocument = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;
MadeDocument Made(xmlDocPtr x) { return MadeDocument(x, &xmlFreeDoc); }

// Whether libxml2 made what it answered whole: not null, and never refused
// memory on the way (a refusal it went on past leaves parts out).
bool Whole(const void* made) { return made != nullptr && !XmlRanShort(); }

// The text node's content followed by `more`, or false with the node as
// it was. (libxml2's own concatenation loses the content it had when it
// cannot grow it.)
bool AppendContent(xmlNodePtr text, const xmlChar* more) {
  xmlChar* joined = xmlStrncatNew(text->content, more, -1);
  if (!Whole(joined)) {
    xmlFree(joined);
    return false;
  }
  const bool inPlace = text->content == reinterpret_cast<xmlChar*>(&text->properties);
  const bool pooled = text->doc != nullptr && text->doc->dict != nullptr && xmlDictOwns(text->doc->dict, text->content);
  if (!inPlace && !pooled) xmlFree(text->content);
  if (inPlace) {
    text->properties = nullptr;
    text->nsDef = nullptr;
  }
  text->content = joined;
  return true;
}

// The namespace the copy `x` of a node binds the prefix to, declared on
// `top` (the copy's top) when the copy holds no declaration of it; null
// when libxml2 had no memory for it.
xmlNsPtr CopiedNamespace(xmlDocPtr doc, xmlNodePtr x, xmlNodePtr top, const xmlNs* ns) {
  if (xmlNsPtr found = xmlSearchNs(doc, x, ns->prefix); found != nullptr) return found;
  return xmlNewNs(top, ns->href, ns->prefix);
}

// One node of a parsed tree copied into the document: an element with its
// namespace declarations, its namespace and its attributes, any other node
// as it is; null, or a node with parts left out, when libxml2 ran short.
// `top` is the copy's top (null: the node is it). What it made is
// attached to the node as it goes, so that freeing the node frees it all.
MadeNode CopiedNode(xmlDocPtr doc, const xmlNode* node, xmlNodePtr parent, xmlNodePtr top) {
  MadeNode x = Made(xmlDocCopyNode(const_cast<xmlNodePtr>(node), doc, 0));
  if (x == nullptr || node->type != XML_ELEMENT_NODE) return x;
  x->parent = parent;  // seen by the namespace search; linked by the caller
  if (top == nullptr) top = x.get();
  for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next)
    if (xmlNewNs(x.get(), ns->href, ns->prefix) == nullptr) return x;
  if (node->ns != nullptr && (x->ns = CopiedNamespace(doc, x.get(), top, node->ns)) == nullptr) return x;
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    xmlNsPtr ns = a->ns != nullptr ? CopiedNamespace(doc, x.get(), top, a->ns) : nullptr;
    if (a->ns != nullptr && ns == nullptr) return x;
    const std::unique_ptr<xmlChar, void (*)(void*)> value(xmlNodeListGetString(node->doc, a->children, 1), xmlFree);
    if (a->children != nullptr && value == nullptr) return x;
    const xmlChar* text = value != nullptr ? value.get() : reinterpret_cast<const xmlChar*>("");
    if (xmlNewNsProp(x.get(), ns, a->name, text) == nullptr) return x;
  }
  return x;
}

// A copy of the parsed tree's root into the document, walked without
// recursion. (libxml2's own copy loses what it copied so far when it runs
// short.) Whole only when libxml2 never ran short (Whole).
MadeNode CopiedTree(xmlDocPtr doc, const xmlNode* root) {
  MadeNode top = CopiedNode(doc, root, nullptr, nullptr);
  if (!Whole(top.get())) return top;
  xmlNodePtr into = top.get();
  for (const xmlNode* n = root->children; n != nullptr && n != root;) {
    MadeNode x = CopiedNode(doc, n, into, top.get());
    if (x == nullptr) return top;
    x->parent = nullptr;
    xmlNodePtr placed = x.get();
    xmlAddChild(into, x.release());
    if (!Whole(placed)) return top;
    if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
      into = placed;
      n = n->children;
      continue;
    }
    while (n != root && n->next == nullptr) {
      n = n->parent;
      into = into->parent;
    }
    n = n == root ? nullptr : n->next;
  }
  return top;
}

// --------------------------------------------------------------- nodes
void NodeRelease(void* self) {
  NodeRecord* node = static_cast<NodeRecord*>(self);
  if (node->owner != nullptr) return;  // a document's node lives with the document
  xmlFreeDoc(node->tree);
  ExtensionObjectEnded(*node->host);
  delete node;
}

XmlNode* ChildAppend(XmlNode* self, XmlNode* child, uint64_t atEnd, uint64_t take, MessageSink* sink) {
  const XmlCall call(sink);
  NodeRecord* parent = NodeOf(self);
  NodeRecord* c = child == nullptr ? nullptr : NodeOf(child);
  StandInHost& host = *parent->host;
  if (Scripted(host, "XmlChildAppend", sink)) return nullptr;
  if (parent->owner == nullptr || parent->x->type != XML_ELEMENT_NODE || c == nullptr || atEnd != 1) {
    return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  }
  if (take == 0) {
    // A parsed tree: its root is copied into the parent's document.
    if (c->owner != nullptr || c->tree == nullptr) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
    std::unique_ptr<NodeRecord> room = NodeRoom(parent->owner);
    // The copy declares every namespace it uses (a parsed document's root
    // holds them all), each name bound by its own prefix. It is not
    // reconciled afterwards: libxml2's reconciliation binds a prefixed
    // attribute to the first declaration of the same namespace name, the
    // default one among them, which would leave the attribute in no
    // namespace when written.
    MadeNode copy = CopiedTree(parent->owner->x, xmlDocGetRootElement(c->tree));
    if (!Whole(copy.get())) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
    xmlAddChild(parent->x, copy.get());
    return &Adopt(std::move(room), copy.release())->node;
  }
  if (c->owner != parent->owner || c->x->parent != nullptr || c == parent->owner->root) {
    return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  }
  xmlNodePtr last = parent->x->last;
  if (c->x->type == XML_TEXT_NODE && last != nullptr && last->type == XML_TEXT_NODE) {
    // libxml2 would merge the two and free the child; merge here so that
    // the child's record keeps a live node.
    if (!AppendContent(last, c->x->content)) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
    xmlFreeNode(c->x);
    c->x = last;
    return child;
  }
  xmlAddChild(parent->x, c->x);
  return child;
}

// The key of an attribute in an AttributeIndex: whether it is in a
// namespace (null: in none), the namespace's name, the attribute's name.
std::string AttributeKey(const xmlChar* namespaceName, const xmlChar* name) {
  std::string key(1, namespaceName != nullptr ? '1' : '0');
  if (namespaceName != nullptr) key += reinterpret_cast<const char*>(namespaceName);
  key += '\0';
  key += reinterpret_cast<const char*>(name);
  return key;
}

AttributeIndex& AttributesOf(NodeRecord* node) {
  if (node->attributes == nullptr) {
    auto index = std::make_unique<AttributeIndex>();
    for (xmlAttrPtr a = node->x->properties; a != nullptr; a = a->next) {
      // An attribute in a namespace without a name is one no set finds.
      if (a->ns == nullptr || a->ns->href != nullptr)
        index->byName.emplace(AttributeKey(a->ns != nullptr ? a->ns->href : nullptr, a->name), a);
      index->last = a;
    }
    node->attributes = std::move(index);
  }
  return *node->attributes;
}

// xmlSetNsProp, which takes the value literally, in constant time and
// whole or not at all: libxml2 looks for a same-named attribute, and walks
// to the end of the list to add a new one; replacing one, it drops the
// old value before it makes the new. So the element is shown to it
// holding no attribute, the attribute it makes is put in place of the
// same-named one (the index finds it) or after the last, and the one it
// replaces is freed only then. False when libxml2 refused.
bool SetAttribute(NodeRecord* node, xmlNsPtr ns, const std::string& name, const std::string& value) {
  if (ns != nullptr && ns->href == nullptr) return false;
  AttributeIndex& index = AttributesOf(node);
  xmlNodePtr element = node->x;
  const auto slot = index.byName.emplace(AttributeKey(ns != nullptr ? ns->href : nullptr, X(name)), nullptr).first;
  xmlAttrPtr first = element->properties;
  element->properties = nullptr;
  xmlAttrPtr set = xmlSetNsProp(element, ns, X(name), X(value));
  element->properties = first;
  xmlAttrPtr same = slot->second;
  if (!Whole(set)) {
    if (set != nullptr) xmlFreeProp(set);
    if (same == nullptr) index.byName.erase(slot);
    return false;
  }
  set->prev = same != nullptr ? same->prev : index.last;
  set->next = same != nullptr ? same->next : nullptr;
  if (set->prev != nullptr) {
    set->prev->next = set;
  } else {
    element->properties = set;
  }
  if (set->next != nullptr) set->next->prev = set;
  if (same == nullptr || index.last == same) index.last = set;
  slot->second = set;
  if (same != nullptr) xmlFreeProp(same);
  return true;
}

int32_t AttributeSet(XmlNode* self, const char* name, int64_t nameLength, const char* value, int64_t valueLength,
                     XmlNamespace* ns, MessageSink* sink) {
  const XmlCall call(sink);
  NodeRecord* node = NodeOf(self);
  StandInHost& host = *node->host;
  if (Scripted(host, "XmlAttributeSet", sink)) return 0;
  if (node->owner == nullptr || node->x->type != XML_ELEMENT_NODE) {
    Refuse<void>(sink, kStatusXmlBadArgument);
    return 0;
  }
  std::string n, v;
  if (!ToUtf8(host, node->owner->encodingId, name, nameLength, &n) || !PlainName(n)) {
    Refuse<void>(sink, kStatusXmlBadName);
    return 0;
  }
  if (!ToUtf8(host, node->owner->encodingId, value, valueLength, &v) || !XmlCarries(v)) {
    Refuse<void>(sink, kStatusXmlBadText);
    return 0;
  }
  if (!SetAttribute(node, reinterpret_cast<xmlNsPtr>(ns), n, v)) {
    Refuse<void>(sink, kStatusXmlBadArgument);
    return 0;
  }
  return 1;
}

XmlNamespace* NamespaceGet(XmlNode* self) {
  NodeRecord* node = NodeOf(self);
  return node->x == nullptr ? nullptr : reinterpret_cast<XmlNamespace*>(node->x->ns);
}

// A node's record, made (and room for it in its document's list) before
// its libxml2 node, so that nothing after the node is made can fail.
std::unique_ptr<NodeRecord> NodeRoom(DocumentRecord* doc) {
  if (doc != nullptr && doc->nodes.size() == doc->nodes.capacity()) doc->nodes.reserve(2 * doc->nodes.size() + 16);
  auto node = std::make_unique<NodeRecord>();
  node->node.head.release = kGuarded<&NodeRelease>;
  node->node.childAppend = kGuarded<&ChildAppend, SinkAnswer>;
  node->node.attributeSet = kGuarded<&AttributeSet, SinkAnswer>;
  node->node.namespaceGet = kGuarded<&NamespaceGet>;
  node->host = doc != nullptr ? doc->host : nullptr;
  node->owner = doc;
  return node;
}

// The record takes its node and joins its document's list, which has room.
NodeRecord* Adopt(std::unique_ptr<NodeRecord> node, xmlNodePtr x) noexcept {
  node->x = x;
  if (node->owner != nullptr) node->owner->nodes.push_back(node.get());
  return node.release();
}

// --------------------------------------------------------------- documents
void DocumentRelease(void* self) {
  DocumentRecord* doc = static_cast<DocumentRecord*>(self);
  // Nodes made and never appended belong to no tree: free them first.
  for (NodeRecord* node : doc->nodes) {
    if (node != doc->root && node->x != nullptr && node->x->parent == nullptr) {
      xmlFreeNode(node->x);
      node->x = nullptr;
    }
  }
  xmlFreeDoc(doc->x);
  for (NodeRecord* node : doc->nodes) delete node;
  ExtensionObjectEnded(*doc->host);
  delete doc;
}

XmlNode* ElementCreate(XmlDocument* self, const char* name, int64_t length, XmlNamespace* ns, MessageSink* sink) {
  const XmlCall call(sink);
  DocumentRecord* doc = DocumentOf(self);
  if (Scripted(*doc->host, "XmlElementCreate", sink)) return nullptr;
  std::string n;
  if (!ToUtf8(*doc->host, doc->encodingId, name, length, &n) || !PlainName(n)) {
    return Refuse<XmlNode>(sink, kStatusXmlBadName);
  }
  std::unique_ptr<NodeRecord> room = NodeRoom(doc);
  MadeNode x = Made(xmlNewDocNode(doc->x, reinterpret_cast<xmlNsPtr>(ns), X(n), nullptr));
  if (!Whole(x.get())) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  return &Adopt(std::move(room), x.release())->node;
}

// An element of the document in the namespace it declares with the
// prefix, null when libxml2 made no node or no namespace; when it ran short
// on the way, the caller frees what it made.
MadeNode QualifiedElement(xmlDocPtr doc, const std::string& name, const std::string& prefix,
                          const std::string& uri) {
  MadeNode x = Made(xmlNewDocNode(doc, nullptr, X(name), nullptr));
  xmlNsPtr ns = x != nullptr ? xmlNewNs(x.get(), X(uri), X(prefix)) : nullptr;
  if (ns == nullptr) return Made(static_cast<xmlNodePtr>(nullptr));
  xmlSetNs(x.get(), ns);
  return x;
}

bool NamespaceArguments(StandInHost& host, uint32_t encodingId, const char* prefix, int64_t prefixLength,
                        const char* uri, int64_t uriLength, std::string* p, std::string* u) {
  return ToUtf8(host, encodingId, prefix, prefixLength, p) && PlainName(*p) && *p != "xml" &&
         ToUtf8(host, encodingId, uri, uriLength, u) && !u->empty() && XmlCarries(*u);
}

XmlNode* QualifiedElementCreate(XmlDocument* self, const char* name, int64_t length, const char* prefix,
                                int64_t prefixLength, const char* uri, int64_t uriLength, MessageSink* sink) {
  const XmlCall call(sink);
  DocumentRecord* doc = DocumentOf(self);
  if (Scripted(*doc->host, "XmlQualifiedElementCreate", sink)) return nullptr;
  std::string n, p, u;
  if (!ToUtf8(*doc->host, doc->encodingId, name, length, &n) || !PlainName(n) ||
      !NamespaceArguments(*doc->host, doc->encodingId, prefix, prefixLength, uri, uriLength, &p, &u)) {
    return Refuse<XmlNode>(sink, kStatusXmlBadName);
  }
  std::unique_ptr<NodeRecord> room = NodeRoom(doc);
  MadeNode x = QualifiedElement(doc->x, n, p, u);
  if (!Whole(x.get())) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  return &Adopt(std::move(room), x.release())->node;
}

XmlNode* TextCreate(XmlDocument* self, const char* text, int64_t length, uint64_t, MessageSink* sink) {
  const XmlCall call(sink);
  DocumentRecord* doc = DocumentOf(self);
  if (Scripted(*doc->host, "XmlTextCreate", sink)) return nullptr;
  std::string t;
  if (!ToUtf8(*doc->host, doc->encodingId, text, length, &t) || !XmlCarries(t)) {
    return Refuse<XmlNode>(sink, kStatusXmlBadText);
  }
  std::unique_ptr<NodeRecord> room = NodeRoom(doc);
  MadeNode x = Made(xmlNewDocTextLen(doc->x, X(t), static_cast<int>(t.size())));
  if (!Whole(x.get())) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  return &Adopt(std::move(room), x.release())->node;
}

// A namespace URI as an attribute value must hold it: libxml2 writes a
// namespace declaration's URI between quotes as it stands (only a quote is
// escaped), so a '<' or '&' in it would not parse back.
std::string EscapedAttributeValue(const xmlChar* value) {
  std::string out;
  for (const xmlChar* p = value; p != nullptr && *p != 0; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out += static_cast<char>(*p);
    }
  }
  return out;
}

// The namespace declarations of a tree with their URIs escaped, for
// writing, while it lives: Escape replaces each URI that needs it by its
// escaped form, and the end of the object gives every one back.
class EscapedNamespaceUris {
 public:
  EscapedNamespaceUris() = default;
  EscapedNamespaceUris(const EscapedNamespaceUris&) = delete;
  EscapedNamespaceUris& operator=(const EscapedNamespaceUris&) = delete;
  ~EscapedNamespaceUris() {
    for (const auto& [ns, given] : replaced_) {
      xmlFree(const_cast<xmlChar*>(ns->href));
      ns->href = given;
    }
  }

  // Walks the tree without recursion; false when libxml2 had no memory
  // for an escaped URI.
  bool Escape(xmlNodePtr root) {
    for (xmlNodePtr n = root; n != nullptr;) {
      if (n->type == XML_ELEMENT_NODE) {
        for (xmlNsPtr ns = n->nsDef; ns != nullptr; ns = ns->next) {
          const std::string escaped = EscapedAttributeValue(ns->href);
          if (xmlStrcmp(ns->href, X(escaped)) == 0) continue;
          xmlChar* href = xmlStrdup(X(escaped));
          if (href == nullptr) return false;
          try {
            replaced_.emplace_back(ns, ns->href);
          } catch (...) {
            xmlFree(href);
            throw;
          }
          ns->href = href;
        }
      }
      if (n->type == XML_ELEMENT_NODE && n->children != nullptr) {
        n = n->children;
        continue;
      }
      while (n != nullptr && n != root && n->next == nullptr) n = n->parent;
      n = n == nullptr || n == root ? nullptr : n->next;
    }
    return true;
  }

 private:
  std::vector<std::pair<xmlNsPtr, const xmlChar*>> replaced_;
};

StatusCode DocumentWrite(XmlDocument* self, XmlWriterBlock* block, uint32_t encodingId, MessageSink* sink) {
  const XmlCall call(sink);
  DocumentRecord* doc = DocumentOf(self);
  if (Scripted(*doc->host, "XmlDocumentWrite", sink)) return kStatusXmlRefused;
  if (encodingId != kEncodingUtf8 || block == nullptr || block->write == nullptr) {
    Refuse<void>(sink, kStatusXmlBadArgument);
    return kStatusXmlBadArgument;
  }
  // The document is written with its namespace URIs escaped, and keeps
  // the URIs it was given. (It is not copied for that: libxml2 loses what
  // it copied so far when a copy runs short, and answers a copy with parts
  // left out.) Nothing is handed over unless libxml2 made the bytes whole.
  xmlChar* dumped = nullptr;
  int size = 0;
  {
    EscapedNamespaceUris escaped;
    if (escaped.Escape(xmlDocGetRootElement(doc->x))) xmlDocDumpMemoryEnc(doc->x, &dumped, &size, "UTF-8");
  }
  const std::unique_ptr<xmlChar, void (*)(void*)> bytes(dumped, xmlFree);
  if (!Whole(bytes.get()) || size <= 0) {
    Refuse<void>(sink, kStatusXmlWrite);
    return XmlRanShort() ? kStatusNoMemory : kStatusXmlWrite;
  }
  // Hand the document over in pieces, as a streaming writer would.
  constexpr int kPiece = 4096;
  StatusCode status = 0;
  for (int at = 0; at < size && status == 0; at += kPiece) {
    int n = size - at < kPiece ? size - at : kPiece;
    status = block->write(block, bytes.get() + at, n);
  }
  if (status != 0) Refuse<void>(sink, kStatusXmlWrite);
  return status;
}

XmlNode* RootGet(XmlDocument* self) { return &DocumentOf(self)->root->node; }

XmlDocument* DocumentCreate(ExtensionHandle* self, const XmlDocumentBlock* block, MessageSink* sink, uint64_t) {
  const XmlCall call(sink);
  StandInHost& host = *ServiceOf(self)->host;
  if (Scripted(host, "XmlDocumentCreate", sink)) return nullptr;
  if (block == nullptr || CharsetOfEncoding(host, block->encodingId).empty()) {
    return Refuse<XmlDocument>(sink, kStatusXmlBadArgument);
  }
  std::string n, p, u;
  if (!ToUtf8(host, block->encodingId, block->rootName, block->rootNameLength, &n) || !PlainName(n) ||
      !NamespaceArguments(host, block->encodingId, block->prefix, block->prefixLength, block->namespaceUri,
                          block->namespaceUriLength, &p, &u)) {
    return Refuse<XmlDocument>(sink, kStatusXmlBadName);
  }
  auto doc = std::make_unique<DocumentRecord>();
  doc->host = &host;
  std::unique_ptr<NodeRecord> room = NodeRoom(doc.get());
  doc->document.head.release = kGuarded<&DocumentRelease>;
  doc->document.elementCreate = kGuarded<&ElementCreate, SinkAnswer>;
  doc->document.qualifiedElementCreate = kGuarded<&QualifiedElementCreate, SinkAnswer>;
  doc->document.textCreate = kGuarded<&TextCreate, SinkAnswer>;
  doc->document.write = kGuarded<&DocumentWrite, SinkAnswer>;
  doc->document.rootGet = kGuarded<&RootGet>;
  doc->encodingId = block->encodingId;
  MadeDocument tree = Made(xmlNewDoc(X("1.0")));
  MadeNode root = tree != nullptr ? QualifiedElement(tree.get(), n, p, u) : Made(static_cast<xmlNodePtr>(nullptr));
  if (!Whole(root.get())) return Refuse<XmlDocument>(sink, kStatusXmlBadArgument);
  xmlDocSetRootElement(tree.get(), root.get());
  doc->x = tree.release();
  doc->root = Adopt(std::move(room), root.release());
  ExtensionObjectMade(host);
  return &doc.release()->document;
}

// --------------------------------------------------------------- parsing
// A document type declaration stops the parse: no DTD, no entities.
thread_local bool t_doctypeSeen = false;
void RefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) noexcept {
  t_doctypeSeen = true;
  xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

XmlNode* InputParse(ExtensionHandle* self, XmlReaderBlock* block, uint64_t, MessageSink* sink, uint64_t) {
  const XmlCall call(sink);
  StandInHost& host = *ServiceOf(self)->host;
  if (Scripted(host, "XmlInputParse", sink)) return nullptr;
  if (block == nullptr || block->context == nullptr) return Refuse<XmlNode>(sink, kStatusXmlBadArgument);
  XmlReaderContext* context = block->context;
  if (context->open(context) != 0) return Refuse<XmlNode>(sink, kStatusXmlRead);
  std::string input;
  StatusCode status = 0;
  for (;;) {
    const uint8_t* bytes = nullptr;
    int64_t count = 0;
    status = context->read(context, &bytes, &count);
    if (status != 0) break;
    if (count > 0) input.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  context->close(context);
  if (status != kXmlReadEnd) return Refuse<XmlNode>(sink, kStatusXmlRead);
  std::string utf8;
  if (!ConvertToUtf8(host, block->sourceEncoding, input, &utf8)) return Refuse<XmlNode>(sink, kStatusXmlBadText);
  // A NUL is no XML character; libxml2 would take it for the end of the
  // input and read a body cut there as a whole one.
  if (utf8.find('\0') != std::string::npos) return Refuse<XmlNode>(sink, kStatusXmlNotWellFormed);

  std::unique_ptr<NodeRecord> room = NodeRoom(nullptr);
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  if (parser == nullptr || parser->sax == nullptr) {
    xmlFreeParserCtxt(parser);
    return Refuse<XmlNode>(sink, kStatusNoMemory);
  }
  t_doctypeSeen = false;
  parser->sax->internalSubset = &RefuseDoctype;
  // What libxml2 says of the input goes to the call's sink.
  parser->sax->error = &XmlGenericDiagnostic;
  parser->sax->warning = &XmlGenericDiagnostic;
  parser->sax->serror = &XmlStructuredDiagnostic;
  // References are replaced as the document is read (with no document type
  // taken only the predefined ones and character references occur), so a
  // namespace name holds its own characters and not libxml2's "&#38;" for
  // an '&' written as a reference.
  xmlDocPtr tree = xmlCtxtReadMemory(parser, utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Namespace well-formed too: every prefix declared, no namespace name
  // empty or unusable, no attribute twice in one namespace.
  bool wellFormed = parser->wellFormed != 0 && parser->nsWellFormed != 0;
  bool doctype = t_doctypeSeen;
  xmlFreeParserCtxt(parser);
  // A tree read while libxml2 ran short may lack parts: it is not handed on.
  if (doctype || !wellFormed || !Whole(tree) || xmlDocGetRootElement(tree) == nullptr) {
    xmlFreeDoc(tree);
    return Refuse<XmlNode>(sink, doctype ? kStatusXmlDoctype : kStatusXmlNotWellFormed);
  }
  NodeRecord* node = Adopt(std::move(room), xmlDocGetRootElement(tree));
  node->host = &host;
  node->tree = tree;
  ExtensionObjectMade(host);
  return &node->node;
}

// --------------------------------------------------------------- the service handles
void ServiceRelease(ExtensionHandle* self) {
  ServiceRecord* service = ServiceOf(self);
  ExtensionObjectEnded(*service->host);
  delete service;
}

}  // namespace

std::string IndentedXml(const std::string& document) {
  const XmlCall call(nullptr);
  // Blank text between elements is dropped on reading, so that the writer
  // lays every element out afresh; no network, no diagnostics. A tree or
  // text libxml2 could not make whole leaves the document as it is.
  const MadeDocument tree = Made(xmlReadMemory(document.data(), static_cast<int>(document.size()), nullptr, "UTF-8",
                                               XML_PARSE_NOBLANKS | XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                   XML_PARSE_NOWARNING));
  if (!Whole(tree.get())) return document;
  xmlChar* dumped = nullptr;
  int size = 0;
  xmlDocDumpFormatMemoryEnc(tree.get(), &dumped, &size, "UTF-8", 1);
  const std::unique_ptr<xmlChar, void (*)(void*)> bytes(dumped, xmlFree);
  if (!Whole(bytes.get()) || size <= 0) return document;
  return std::string(reinterpret_cast<const char*>(bytes.get()), static_cast<size_t>(size));
}

ExtensionHandle* LoadServiceExtension(StandInHost& host, const std::u16string& name) {
  bool xml = name == u"kqexml";
  if (!xml && name != u"kqeuri") return nullptr;
  if (!ExtensionLoadable(host, name)) return nullptr;
  if (xml) InstallXmlMemory();
  auto* service = new ServiceRecord;
  service->host = &host;
  service->handle.release = kGuarded<&ServiceRelease>;
  if (xml) {
    service->handle.xmlDocumentCreate = kGuarded<&DocumentCreate, SinkAnswer>;
    service->handle.xmlInputParse = kGuarded<&InputParse, SinkAnswer>;
  } else {
    FillUriOperations(&service->handle);
  }
  ExtensionObjectMade(host);
  return &service->handle;
}

}  // namespace zor::standin
