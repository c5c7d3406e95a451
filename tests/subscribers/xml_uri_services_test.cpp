// The stand-in XML and URI services the publishing side writes and reads
// through: what they refuse, what they write, and the URIs they make.
#include <libxml/parser.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "frame/host_extensions.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/extensions.h"
#include "platform/host/message_sink_create.h"
#include "platform/host/messages.h"
#include "platform/host/pools.h"
#include "platform/host/xml_memory.h"
#include "tests/support/host_test.h"
#include "tests/support/stderr_capture.h"

namespace zor::testing {
namespace {

class ServicesTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    sink_ = kqMessageSinkCreate(0, 0);
  }
  void TearDown() override {
    if (xml_ != nullptr) XmlRelease(xml_);
    MessageSinkRelease(sink_);
    HostTest::TearDown();
  }
  StatusCode Collected() { return SinkCollectedStatus(sink_); }
  // The document as the service writes it (into *text), read back by
  // libxml2 with references replaced (without, libxml2 keeps "&#38;" in a
  // namespace URI); null when the write fails or the text does not parse.
  xmlDocPtr WrittenAndReadBack(XmlDocument* doc, std::string* text);
  // A document of the XML service with root p:Root in namespace urn:x,
  // made in a session of the given charset; null when either fails.
  XmlDocument* NewDocument(const char* charset) {
    ExtensionHandle* xml = Xml();
    if (xml == nullptr) return nullptr;
    standin::SetSessionCharset(host(), charset);
    XmlDocumentBlock block{};
    block.encodingId = hostObject()->sessionEncoding->encodingId;
    block.one = 1;
    block.prefix = "p";
    block.prefixLength = 1;
    block.namespaceUri = "urn:x";
    block.namespaceUriLength = 5;
    block.rootName = "Root";
    block.rootNameLength = 4;
    block.flags = kXmlDocumentFlags;
    return XmlDocumentCreate(xml, &block, sink_);
  }
  MessageSink* sink_ = nullptr;
  // The XML service, loaded by the test's first call, released after it.
  ExtensionHandle* Xml() {
    if (xml_ == nullptr) xml_ = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
    return xml_;
  }
  ExtensionHandle* xml_ = nullptr;
};

struct Written {
  std::string text;
};
StatusCode CollectWrite(XmlWriterBlock* block, const uint8_t* bytes, int64_t count) {
  reinterpret_cast<Written*>(block->record)->text.append(reinterpret_cast<const char*>(bytes),
                                                           static_cast<size_t>(count));
  return 0;
}

xmlDocPtr ServicesTest::WrittenAndReadBack(XmlDocument* doc, std::string* text) {
  Written out;
  XmlWriterBlock writer{};
  writer.write = &CollectWrite;
  writer.record = reinterpret_cast<EventRecord*>(&out);
  if (XmlDocumentWrite(doc, &writer, kEncodingUtf8, sink_) != 0) return nullptr;
  *text = out.text;
  return xmlReadMemory(out.text.data(), static_cast<int>(out.text.size()), nullptr, "UTF-8",
                       XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
}

TEST_F(ServicesTest, DocumentsRefuseWhatXmlCannotCarryAndWriteUtf8) {
  XmlDocument* doc = NewDocument("ISO-8859-1");
  ASSERT_NE(doc, nullptr);
  XmlNode* root = XmlDocumentRoot(doc);
  XmlNamespace* ns = XmlNamespaceGet(root);

  for (const char* bad : {"a:b", "a<b", "xmlns", "1a", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(XmlElementCreate(doc, bad, static_cast<int64_t>(std::strlen(bad)), ns, sink_), nullptr);
    EXPECT_EQ(Collected(), standin::kStatusXmlBadName);
    EXPECT_EQ(XmlAttributeSet(root, bad, static_cast<int64_t>(std::strlen(bad)), "v", 1, nullptr, sink_), 0);
  }
  EXPECT_EQ(XmlTextCreate(doc, "a\x01" "b", 3, sink_), nullptr);
  EXPECT_EQ(Collected(), standin::kStatusXmlBadText);

  // An element made and never appended goes with the document.
  ASSERT_NE(XmlElementCreate(doc, "Loose", 5, ns, sink_), nullptr);
  XmlNode* child = XmlElementCreate(doc, "Child", 5, ns, sink_);
  ASSERT_NE(XmlChildAppend(root, child, sink_), nullptr);
  EXPECT_NE(XmlAttributeSet(child, "n", 1, "first", 5, nullptr, sink_), 0);
  EXPECT_NE(XmlAttributeSet(child, "n", 1, "\xE9<&", 3, nullptr, sink_), 0);  // replaces, escaped
  XmlNode* text = XmlTextCreate(doc, "caf\xE9", 4, sink_);
  ASSERT_NE(XmlChildAppend(child, text, sink_), nullptr);

  Written out;
  XmlWriterBlock writer{};
  writer.write = &CollectWrite;
  writer.record = reinterpret_cast<EventRecord*>(&out);
  EXPECT_NE(XmlDocumentWrite(doc, &writer, kEncodingLatin1, sink_), 0u);  // UTF-8 only
  ASSERT_EQ(XmlDocumentWrite(doc, &writer, kEncodingUtf8, sink_), 0u);
  EXPECT_NE(out.text.find("<p:Child n=\"\xC3\xA9&lt;&amp;\">caf\xC3\xA9</p:Child>"), std::string::npos) << out.text;
  EXPECT_EQ(out.text.find("Loose"), std::string::npos);
  XmlRelease(doc);
}

// In a UTF-8 session a text or name must be well-formed UTF-8 of
// characters XML carries: a stray continuation byte, an overlong form, a
// surrogate, a code above U+10FFFF or a cut sequence is refused like a
// control character, never stored to be written out as it came.
TEST_F(ServicesTest, Utf8TextsAndNamesThatAreNotWellFormedAreRefused) {
  XmlDocument* doc = NewDocument("UTF-8");
  ASSERT_NE(doc, nullptr);
  XmlNode* root = XmlDocumentRoot(doc);
  XmlNamespace* ns = XmlNamespaceGet(root);
  const std::string bad[] = {
      "a\xB4\xB4",          // continuation bytes where a character starts
      "a\xC1\xA1",          // an overlong 'a'
      "a\xE0\x81\xA1",      // an overlong 'a' in three bytes
      "a\xED\xA0\x80",      // a surrogate
      "a\xF4\x90\x80\x80",  // above U+10FFFF
      "a\xC3",              // a cut sequence
      "a\xEF\xBF\xBE",      // U+FFFE
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(::testing::PrintToString(text));
    const auto n = static_cast<int64_t>(text.size());
    EXPECT_EQ(XmlTextCreate(doc, text.data(), n, sink_), nullptr);
    EXPECT_EQ(Collected(), standin::kStatusXmlBadText);
    EXPECT_EQ(XmlAttributeSet(root, "n", 1, text.data(), n, nullptr, sink_), 0);
    EXPECT_EQ(Collected(), standin::kStatusXmlBadText);
    EXPECT_EQ(XmlElementCreate(doc, text.data(), n, ns, sink_), nullptr);
    EXPECT_EQ(Collected(), standin::kStatusXmlBadName);
  }
  // Well-formed characters of two, three and four bytes are taken.
  const std::string good = "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80";
  EXPECT_NE(XmlTextCreate(doc, good.data(), static_cast<int64_t>(good.size()), sink_), nullptr);
  EXPECT_NE(XmlAttributeSet(root, "n", 1, good.data(), static_cast<int64_t>(good.size()), nullptr, sink_), 0);
  EXPECT_NE(XmlElementCreate(doc, "caf\xC3\xA9", 5, ns, sink_), nullptr);
  XmlRelease(doc);
}

struct Input {
  std::string text;
  bool given = false;
};
StatusCode OpenInput(XmlReaderContext*) { return 0; }
StatusCode CloseInput(XmlReaderContext*) { return 0; }
StatusCode ReadInput(XmlReaderContext* context, const uint8_t** bytes, int64_t* count) {
  auto* input = reinterpret_cast<Input*>(context->record);
  if (input->given) return kXmlReadEnd;
  input->given = true;
  *bytes = reinterpret_cast<const uint8_t*>(input->text.data());
  *count = static_cast<int64_t>(input->text.size());
  return 0;
}

// The tree the service parses from the input's text, read in one piece.
XmlNode* Parsed(ExtensionHandle* xml, Input* input, MessageSink* sink) {
  XmlReaderContext context{};
  context.open = &OpenInput;
  context.close = &CloseInput;
  context.read = &ReadInput;
  context.record = reinterpret_cast<EventRecord*>(input);
  XmlReaderBlock block{kEncodingUtf8, kEncodingUtf8, kXmlReaderFlags, 0, &context};
  return XmlInputParse(xml, &block, sink);
}

// A body parses only when it is namespace well-formed (every prefix
// declared) and whole: a NUL byte is no end of it.
TEST_F(ServicesTest, ParsingReadsThroughTheCallbacksAndRefusesDocumentTypes) {
  ExtensionHandle* xml = Xml();
  ASSERT_NE(xml, nullptr);
  using namespace std::string_literals;
  struct Case {
    std::string input;
    StatusCode refusal;  // 0: parses
  };
  using namespace std::string_literals;
  const Case cases[] = {
      {"<a><b>x</b></a>", 0},
      {"<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>", standin::kStatusXmlDoctype},
      {"<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>", standin::kStatusXmlDoctype},
      {"<a><b></a>", standin::kStatusXmlNotWellFormed},
      {"<p:a xmlns:p=\"urn:x\"><p:b p:n=\"1\"/></p:a>", 0},
      {"<p:a/>", standin::kStatusXmlNotWellFormed},
      {"<a><p:b xmlns:p=\"urn:x\"/><p:c/></a>", standin::kStatusXmlNotWellFormed},
      {"<a p:n=\"1\"/>", standin::kStatusXmlNotWellFormed},
      {"<a/>\0<b>"s, standin::kStatusXmlNotWellFormed},
      {"<a>x\0</a>"s, standin::kStatusXmlNotWellFormed},
      // An empty namespace name, an attribute twice in one namespace.
      {"<a xmlns:p=\"\"/>", standin::kStatusXmlNotWellFormed},
      {"<a xmlns:p=\"urn:p\" xmlns:q=\"urn:p\" p:c=\"1\" q:c=\"2\"/>", standin::kStatusXmlNotWellFormed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.input));
    Input input{c.input};
    XmlNode* tree = Parsed(xml, &input, sink_);
    if (c.refusal == 0) {
      ASSERT_NE(tree, nullptr);
      XmlRelease(tree);
    } else {
      EXPECT_EQ(tree, nullptr);
      EXPECT_EQ(Collected(), c.refusal);
    }
  }
}

// A parsed tree appended to a document keeps every name in its namespace:
// a prefixed attribute whose namespace is also the default one stays
// prefixed (an attribute without a prefix is in no namespace), a prefix
// the document's root uses for another namespace is the tree's own inside
// it, and a namespace name written with a reference holds its character.
TEST_F(ServicesTest, AppendedTreesKeepTheirNamespaces) {
  XmlDocument* doc = NewDocument("UTF-8");
  ASSERT_NE(doc, nullptr);
  ExtensionHandle* xml = Xml();
  XmlNode* root = XmlDocumentRoot(doc);
  Input input{"<d xmlns=\"urn:d\" xmlns:q=\"urn:d\" xmlns:p=\"urn:other\" q:a=\"1\" b=\"2\">"
              "<p:e xmlns:r=\"urn:a&amp;b\" p:c=\"3\" r:f=\"4\"/></d>"};
  XmlNode* tree = Parsed(xml, &input, sink_);
  ASSERT_NE(tree, nullptr);
  ASSERT_NE(XmlTreeAppend(root, tree, sink_), nullptr);
  XmlRelease(tree);

  std::string written;
  xmlDocPtr back = WrittenAndReadBack(doc, &written);
  ASSERT_NE(back, nullptr) << written;
  xmlNodePtr d = xmlDocGetRootElement(back)->children;
  ASSERT_NE(d, nullptr) << written;
  std::vector<std::string> names;
  auto name = [](const xmlNs* ns, const xmlChar* local) {
    return "{" + std::string(ns != nullptr ? reinterpret_cast<const char*>(ns->href) : "") + "}" +
           reinterpret_cast<const char*>(local);
  };
  names.push_back(name(d->ns, d->name));
  for (xmlAttrPtr a = d->properties; a != nullptr; a = a->next) names.push_back(name(a->ns, a->name));
  names.push_back(name(d->children->ns, d->children->name));
  for (xmlAttrPtr a = d->children->properties; a != nullptr; a = a->next) names.push_back(name(a->ns, a->name));
  xmlFreeDoc(back);
  EXPECT_EQ(names, (std::vector<std::string>{"{urn:d}d", "{urn:d}a", "{}b", "{urn:other}e", "{urn:other}c",
                                             "{urn:a&b}f"}))
      << written;
  XmlRelease(doc);
}

// Setting an attribute again replaces its value where it stands; a new one
// goes after the others. An attribute in a namespace is another than the
// one of its name in none. An element appended from a parsed tree keeps its
// attributes, and a set replaces them as on any other element. Many
// attributes set and set again keep their order.
TEST_F(ServicesTest, AttributesAreReplacedInPlaceAndAddedAtTheEnd) {
  XmlDocument* doc = NewDocument("UTF-8");
  ASSERT_NE(doc, nullptr);
  ExtensionHandle* xml = Xml();
  XmlNode* root = XmlDocumentRoot(doc);
  XmlNamespace* ns = XmlNamespaceGet(root);
  struct Set {
    bool inNamespace;
    std::string name;
    std::string value;
  };
  auto set = [&](XmlNode* element, const std::vector<Set>& sets) {
    for (const Set& s : sets) {
      EXPECT_NE(XmlAttributeSet(element, s.name.data(), static_cast<int64_t>(s.name.size()), s.value.data(),
                                static_cast<int64_t>(s.value.size()), s.inNamespace ? ns : nullptr, sink_),
                0)
          << s.name;
    }
  };
  XmlNode* made = XmlElementCreate(doc, "Made", 4, ns, sink_);
  ASSERT_NE(XmlChildAppend(root, made, sink_), nullptr);
  set(made, {{false, "n", "1"}, {false, "m", "2"}, {true, "n", "3"}, {false, "n", "4"}, {false, "m", "5"},
             {false, "k", "6"}, {true, "n", "7"}});

  Input input{"<d xmlns:q=\"urn:d\" q:a=\"1\" b=\"2\"/>"};
  XmlNode* tree = Parsed(xml, &input, sink_);
  ASSERT_NE(tree, nullptr);
  XmlNode* appended = XmlTreeAppend(root, tree, sink_);
  XmlRelease(tree);
  ASSERT_NE(appended, nullptr);
  set(appended, {{false, "b", "3"}, {false, "c", "4"}, {true, "a", "5"}, {false, "c", "6"}});

  XmlNode* many = XmlElementCreate(doc, "Many", 4, ns, sink_);
  ASSERT_NE(XmlChildAppend(root, many, sink_), nullptr);
  std::vector<Set> first, again;
  std::string expected = "<p:Many";
  for (int i = 0; i < 2000; ++i) {
    first.push_back({false, "a" + std::to_string(i), "x"});
    again.push_back({false, "a" + std::to_string(i), std::to_string(i)});
    expected += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  }
  set(many, first);
  set(many, again);

  std::string written;
  xmlDocPtr back = WrittenAndReadBack(doc, &written);
  ASSERT_NE(back, nullptr) << written;
  xmlFreeDoc(back);
  EXPECT_NE(written.find("<p:Made n=\"4\" m=\"5\" p:n=\"7\" k=\"6\"/>"), std::string::npos) << written;
  EXPECT_NE(written.find("<d xmlns:q=\"urn:d\" q:a=\"1\" b=\"3\" c=\"6\" p:a=\"5\"/>"), std::string::npos)
      << written;
  EXPECT_NE(written.find(expected + "/>"), std::string::npos);
  XmlRelease(doc);
}

// A namespace URI is written as an attribute value must be: a '<', '&',
// quote or line break in it is escaped, so the document parses back with
// the URI it was given, on the root and on a qualified element alike.
TEST_F(ServicesTest, NamespaceUrisAreWrittenEscapedAndReadBackAsGiven) {
  ExtensionHandle* xml = Xml();
  ASSERT_NE(xml, nullptr);
  standin::SetSessionCharset(host(), "UTF-8");
  const std::string rootUri = "urn:a<b&c\"d'e>f";
  const std::string childUri = "urn:line\nbreak\ttab<";
  XmlDocumentBlock block{};
  block.encodingId = hostObject()->sessionEncoding->encodingId;
  block.one = 1;
  block.prefix = "p";
  block.prefixLength = 1;
  block.namespaceUri = rootUri.c_str();
  block.namespaceUriLength = static_cast<int64_t>(rootUri.size());
  block.rootName = "Root";
  block.rootNameLength = 4;
  block.flags = kXmlDocumentFlags;
  XmlDocument* doc = XmlDocumentCreate(xml, &block, sink_);
  ASSERT_NE(doc, nullptr);
  XmlNode* child = XmlQualifiedElementCreate(doc, "Child", 5, "q", 1, childUri.c_str(),
                                             static_cast<int64_t>(childUri.size()), sink_);
  ASSERT_NE(child, nullptr);
  ASSERT_NE(XmlChildAppend(XmlDocumentRoot(doc), child, sink_), nullptr);
  for (int write = 0; write < 2; ++write) {
    SCOPED_TRACE(write);  // the document keeps its URIs for a second write
    std::string written;
    xmlDocPtr back = WrittenAndReadBack(doc, &written);
    ASSERT_NE(back, nullptr) << written;
    xmlNodePtr root = xmlDocGetRootElement(back);
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->ns, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(root->ns->href), rootUri);
    ASSERT_NE(root->children, nullptr);
    ASSERT_NE(root->children->ns, nullptr);
    EXPECT_EQ(reinterpret_cast<const char*>(root->children->ns->href), childUri);
    xmlFreeDoc(back);
  }
  XmlRelease(doc);
}

// What a refusal step works on: a document whose root holds an element
// with an attribute and a text, and whose namespace name a write escapes;
// a text made and not yet appended; a parsed tree; and what the step made
// beside them (a document, a tree), for the test to read and release.
struct Scene {
  XmlDocument* doc = nullptr;
  XmlNode* element = nullptr;
  XmlNode* loose = nullptr;
  XmlNode* tree = nullptr;
  XmlDocument* madeDocument = nullptr;
  XmlNode* madeTree = nullptr;
  XmlNode* madeNode = nullptr;  // appended to the element afterwards
};

// The document as the service writes it; "<not written>" when it cannot.
std::string TextOf(XmlDocument* doc, MessageSink* sink) {
  Written out;
  XmlWriterBlock writer{};
  writer.write = &CollectWrite;
  writer.record = reinterpret_cast<EventRecord*>(&out);
  return XmlDocumentWrite(doc, &writer, kEncodingUtf8, sink) == 0 ? out.text : "<not written>";
}

// libxml2 refuses its allocations from the n-th on, for n = 1, 2, ...
// until an operation meets no refusal. An operation refused answers null
// (0, a status) with out of memory in its sink, never a bad name or
// argument, and leaves the document as it was; one that succeeds did all
// its work, as the operation that met no refusal did; nothing is left
// open.
TEST_F(ServicesTest, EveryLibxml2RefusalIsOutOfMemoryAndLeavesTheDocumentAsItWas) {
  ExtensionHandle* xml = Xml();
  ASSERT_NE(xml, nullptr);
  // A tree of siblings, attributes and namespaces, to parse and to copy.
  static constexpr char kTree[] =
      "<p:d xmlns:p=\"urn:p\" xmlns:q=\"urn:q\" p:a=\"1\" b=\"2\"><p:e q:c=\"3\" d=\"4\">x</p:e>y<q:f/>"
      "<p:g xmlns:r=\"urn:r\" r:h=\"5&amp;\"><r:i xml:lang=\"en\"/>z<![CDATA[<w>]]><!--c--></p:g></p:d>";
  const auto made = [&] {
    Scene scene;
    scene.doc = NewDocument("UTF-8");
    XmlNode* root = XmlDocumentRoot(scene.doc);
    scene.element = XmlQualifiedElementCreate(scene.doc, "Old", 3, "q", 1, "urn:a&b", 7, sink_);
    XmlChildAppend(root, scene.element, sink_);
    XmlAttributeSet(scene.element, "n", 1, "old", 3, nullptr, sink_);
    XmlChildAppend(scene.element, XmlTextCreate(scene.doc, "t", 1, sink_), sink_);
    scene.loose = XmlTextCreate(scene.doc, "u", 1, sink_);
    Input input{kTree};
    scene.tree = Parsed(xml, &input, sink_);
    return scene;
  };
  struct Operation {
    const char* name;
    // Runs the operation; true when it succeeded. *out: what it answers
    // beside the document, to compare.
    std::function<bool(Scene& scene, MessageSink* sink, std::string* out)> run;
  };
  const Operation operations[] = {
      {"XmlDocumentCreate",
       [&](Scene& s, MessageSink* sink, std::string*) {
         std::swap(sink, sink_);
         s.madeDocument = NewDocument("UTF-8");
         std::swap(sink, sink_);
         return s.madeDocument != nullptr;
       }},
      {"XmlElementCreate",
       [&](Scene& s, MessageSink* sink, std::string*) {
         return (s.madeNode = XmlElementCreate(s.doc, "New", 3, XmlNamespaceGet(s.element), sink)) != nullptr;
       }},
      // A name of characters beyond ASCII, which libxml2's parser decides.
      {"XmlElementCreate, a name the parser decides",
       [&](Scene& s, MessageSink* sink, std::string*) {
         return (s.madeNode = XmlElementCreate(s.doc, "caf\xC3\xA9", 5, nullptr, sink)) != nullptr;
       }},
      {"XmlQualifiedElementCreate",
       [&](Scene& s, MessageSink* sink, std::string*) {
         return (s.madeNode = XmlQualifiedElementCreate(s.doc, "New", 3, "r", 1, "urn:r", 5, sink)) != nullptr;
       }},
      {"XmlTextCreate",
       [&](Scene& s, MessageSink* sink, std::string*) { return (s.madeNode = XmlTextCreate(s.doc, "text", 4, sink)) != nullptr; }},
      // The text joins the element's last text.
      {"XmlChildAppend, a text after a text",
       [&](Scene& s, MessageSink* sink, std::string*) { return XmlChildAppend(s.element, s.loose, sink) != nullptr; }},
      {"XmlTreeAppend",
       [&](Scene& s, MessageSink* sink, std::string*) { return XmlTreeAppend(s.element, s.tree, sink) != nullptr; }},
      {"XmlAttributeSet, a new attribute",
       [&](Scene& s, MessageSink* sink, std::string*) {
         return XmlAttributeSet(s.element, "m", 1, "new", 3, nullptr, sink) != 0;
       }},
      {"XmlAttributeSet, replacing one",
       [&](Scene& s, MessageSink* sink, std::string*) {
         return XmlAttributeSet(s.element, "n", 1, "newer", 5, nullptr, sink) != 0;
       }},
      {"XmlDocumentWrite",
       [&](Scene& s, MessageSink* sink, std::string* out) {
         Written written;
         XmlWriterBlock writer{};
         writer.write = &CollectWrite;
         writer.record = reinterpret_cast<EventRecord*>(&written);
         const StatusCode status = XmlDocumentWrite(s.doc, &writer, kEncodingUtf8, sink);
         *out = written.text;
         EXPECT_TRUE(status == 0 || written.text.empty()) << "a failed write handed on " << written.text;
         return status == 0;
       }},
      {"XmlInputParse",
       [&](Scene& s, MessageSink* sink, std::string*) {
         Input input{kTree};
         s.madeTree = Parsed(xml, &input, sink);
         return s.madeTree != nullptr;
       }},
  };
  for (const Operation& operation : operations) {
    std::vector<std::pair<int, std::string>> succeeded;
    int refused = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << operation.name << ", libxml2 refusing from allocation " << n);
      Scene scene = made();
      ASSERT_NE(scene.tree, nullptr);
      const std::string before = TextOf(scene.doc, sink_);
      MessageSink* sink = kqMessageSinkCreate(0, 0);
      std::string out;
      standin::FailXmlAllocationsFrom(n);
      const bool done = operation.run(scene, sink, &out);
      const bool met = standin::XmlAllocationsCounted() >= n;
      standin::FailXmlAllocationsFrom(0);
      if (scene.madeDocument != nullptr) {
        out = TextOf(scene.madeDocument, sink_);
        XmlRelease(scene.madeDocument);
      }
      if (scene.madeNode != nullptr && XmlChildAppend(scene.element, scene.madeNode, sink_) == nullptr) {
        out = "<not appended>";
      }
      if (scene.madeTree != nullptr) {
        XmlNode* root = XmlDocumentRoot(scene.doc);
        out = XmlTreeAppend(root, scene.madeTree, sink_) != nullptr ? TextOf(scene.doc, sink_) : "<not appended>";
        XmlRelease(scene.madeTree);
      }
      if (done) {
        succeeded.emplace_back(n, TextOf(scene.doc, sink_) + "|" + out);
      } else {
        ++refused;
        EXPECT_TRUE(met) << "refused without a refusal";
        EXPECT_EQ(SinkCollectedStatus(sink), kStatusNoMemory);
        EXPECT_EQ(TextOf(scene.doc, sink_), before) << "the refused operation changed the document";
      }
      MessageSinkRelease(sink);
      XmlRelease(scene.tree);
      XmlRelease(scene.doc);
      EXPECT_EQ(standin::OpenExtensionObjects(host()), 1) << "only the service is open";
      if (!met || n == 1000 || HasFatalFailure()) {
        EXPECT_FALSE(met) << "still refused after " << n << " steps";
        break;
      }
    }
    EXPECT_GT(refused, 0) << operation.name << " was never refused";
    ASSERT_FALSE(succeeded.empty());
    for (const auto& [n, text] : succeeded)
      EXPECT_EQ(text, succeeded.back().second) << operation.name << " succeeded refused from allocation " << n;
  }
}

// What libxml2 says when it runs short goes into the sink of the call,
// here the kernel's (the host's messages), and never to stderr.
TEST_F(ServicesTest, Libxml2DiagnosticsGoToTheCallersSinkNeverToStderr) {
  XmlDocument* doc = NewDocument("UTF-8");
  ASSERT_NE(doc, nullptr);
  MessageSink* kernel = standin::KernelSink(host());
  int told = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "libxml2 refusing from allocation " << n);
    host().ClearMessages();
    Written out;
    XmlWriterBlock writer{};
    writer.write = &CollectWrite;
    writer.record = reinterpret_cast<EventRecord*>(&out);
    StderrCapture capture;
    standin::FailXmlAllocationsFrom(n);
    const StatusCode status = XmlDocumentWrite(doc, &writer, kEncodingUtf8, kernel);
    const bool met = standin::XmlAllocationsCounted() >= n;
    standin::FailXmlAllocationsFrom(0);
    EXPECT_EQ(capture.Take(), "");
    if (status != 0) {
      // The status reported, and libxml2's own text printed beside it.
      bool printed = false;
      for (const standin::HostMessage& m : host().Messages()) printed = printed || (m.set == 0 && m.number == 0);
      told += printed ? 1 : 0;
    }
    if (!met || n == 1000) break;
  }
  EXPECT_GT(told, 0);
  host().ClearMessages();
  XmlRelease(doc);
}

TEST_F(ServicesTest, UrisParseByKindAndFilePathsBecomeEscapedFileUris) {
  ExtensionHandle* uri = kqExtensionLoad(ModuleKernel(), u"kqeuri", 6, sink_);
  ASSERT_NE(uri, nullptr);
  struct Case {
    const char* text;
    int32_t kind;  // 0: refused
  };
  const Case cases[] = {{"ZOR-MDQ:///;ignore=true", 11}, {"zor-mdq://r/x", 11}, {"file:///tmp/x", 6},
                        {"HTTPS://h/p", 3},            {"http://h", 3},       {"mailto:a@b", 1},
                        {"/bare/path", 0},              {"rel/path", 0},       {"a b://x", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ParsedUri* parsed = UriParse(uri, kEncodingUtf8, c.text, static_cast<int64_t>(std::strlen(c.text)), sink_);
    if (c.kind == 0) {
      EXPECT_EQ(parsed, nullptr);
      EXPECT_NE(Collected(), 0u);
      continue;
    }
    ASSERT_NE(parsed, nullptr);
    EXPECT_EQ(parsed->kind, c.kind);
    XmlRelease(parsed);
  }

  const char16_t path[] = u"/tmp/a b/\u00e9t\u00e9.txt";
  UriBuildRequest request{kUriBuildFile, kUriBuildEscape, "localhost", 9, path, 16};
  ParsedUri* built = UriBuild(uri, &request, sink_);
  ASSERT_NE(built, nullptr);
  MemoryPool* pool = KernelPoolNew(ModuleKernel());
  char* text = nullptr;
  int64_t length = 0;
  ASSERT_EQ(UriTextGet(built, pool, kEncodingUtf8, &text, &length), 0u);
  EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "file://localhost/tmp/a%20b/%C3%A9t%C3%A9.txt");
  pool->free(pool, text);
  pool->release(pool);
  XmlRelease(built);
  request.kind = 3;
  EXPECT_EQ(UriBuild(uri, &request, sink_), nullptr);
  XmlRelease(uri);
  EXPECT_EQ(standin::OpenExtensionObjects(host()), 0);
}

}  // namespace
}  // namespace zor::testing
