// Fuzz target of the package description writer: a package whose
// description, abstract, option list and channel, and whose reference
// entry's description and reference, are any bytes in the session's
// character set (UTF-8 or Latin-1, chosen by the first byte). Every
// document written parses with libxml2 and gives back the texts as
// written (in UTF-8), each byte XML cannot carry (a control character
// other than TAB, LF and CR; in a UTF-8 session a byte that is not part of
// a character XML carries) replaced by '?'; a refusal leaves no document.
// Nothing stays allocated and the host has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "frame/host_access.h"
#include "frame/host_extensions.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/standin_host.h"
#include "publish/event_record.h"
#include "publish/publish_call.h"
#include "tests/events/record_arena.h"
#include "tests/fuzz/xml_text.h"

namespace {

using zor::fuzz::Latin1ToUtf8;
using zor::fuzz::Utf8Sequence;

using namespace zor;

struct Fixture {
  standin::StandInHost host;
  ExtensionHandle* xml = nullptr;
  Fixture() {
    SetModuleHost(host.host());
    xml = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
    if (xml == nullptr) std::abort();
    xmlInitParser();
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

StatusCode Collect(XmlWriterBlock* block, const uint8_t* bytes, int64_t count) {
  reinterpret_cast<std::string*>(block->record)->append(reinterpret_cast<const char*>(bytes),
                                                        static_cast<size_t>(count));
  return 0;
}

// The text as the writer writes a user's text: every byte XML cannot
// carry replaced by '?', one for one.
std::string Mended(const std::string& text, bool latin1) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    size_t n = c < 0x20 ? (c == '\t' || c == '\n' || c == '\r' ? 1 : 0) : latin1 ? 1 : Utf8Sequence(text, at);
    if (n == 0) {
      out += '?';
      ++at;
    } else {
      out.append(text, at, n);
      at += n;
    }
  }
  return out;
}

// An XPath string value of the parsed document.
std::string Value(xmlXPathContextPtr context, const char* expression) {
  xmlXPathObjectPtr result = xmlXPathEvalExpression(BAD_CAST expression, context);
  if (result == nullptr) std::abort();
  xmlChar* value = xmlXPathCastToString(result);
  std::string text = value != nullptr ? reinterpret_cast<const char*>(value) : "";
  xmlFree(value);
  xmlXPathFreeObject(result);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  const bool latin1 = input.ConsumeBool();
  standin::SetSessionCharset(f.host, latin1 ? "ISO-8859-1" : "UTF-8");
  const std::string description = input.ConsumeRandomLengthString(256);
  const std::string abstractText = input.ConsumeRandomLengthString(256);
  const std::string channel = input.ConsumeRandomLengthString(64);
  const std::string entryDescription = input.ConsumeRandomLengthString(128);
  const std::string reference = input.ConsumeRandomLengthString(128);
  const std::string nameValues = input.ConsumeRemainingBytesAsString();

  testing::RecordArena arena;
  PackageRecord* package = arena.Package();
  if (!description.empty()) package->description = arena.Text(description, &package->descriptionLength);
  if (!abstractText.empty()) package->abstractText = arena.Text(abstractText, &package->abstractLength);
  if (!nameValues.empty()) package->nameValue = arena.Text(nameValues, &package->nameValueLength);
  auto* entry = arena.Entry<ReferenceEntry>(package, kEntryReference);
  if (!entryDescription.empty())
    entry->head.description = arena.Text(entryDescription, &entry->head.descriptionLength);
  entry->referenceType = 9;
  entry->reference = arena.Text(reference, &entry->referenceLength);
  EventDestinationNode node{};
  node.text = arena.Text(channel, &node.length);
  PublishCall call{};

  MessageSink* sink = kqMessageSinkCreate(0, 0);
  XmlDocumentBlock block{};
  block.encodingId = ModuleHost()->sessionEncoding->encodingId;
  block.one = 1;
  block.prefix = "t";
  block.prefixLength = 1;
  block.namespaceUri = "urn:test";
  block.namespaceUriLength = 8;
  block.rootName = "Holder";
  block.rootNameLength = 6;
  block.flags = kXmlDocumentFlags;
  XmlDocument* document = XmlDocumentCreate(f.xml, &block, sink);
  if (document == nullptr) std::abort();
  StatusCode status = WritePackageXml(document, XmlDocumentRoot(document), nullptr, sink, package, &node, false,
                                      &call, f.host.hostAllocator().get());
  std::string written;
  if (status == 0) {
    XmlWriterBlock writer{};
    writer.write = &Collect;
    writer.record = reinterpret_cast<EventRecord*>(&written);
    status = XmlDocumentWrite(document, &writer, kEncodingUtf8, sink);
  }
  XmlRelease(document);
  MessageSinkRelease(sink);

  if (status == 0) {
    xmlDocPtr doc = xmlReadMemory(written.data(), static_cast<int>(written.size()), "written.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
      std::fprintf(stderr, "the written document does not parse:\n%s\n", written.c_str());
      std::abort();
    }
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(context, BAD_CAST "p", BAD_CAST kPackageNamespaceUri);
    auto text = [&](const std::string& bytes) { return latin1 ? Latin1ToUtf8(bytes) : bytes; };
    auto mended = [&](const std::string& bytes) { return text(Mended(bytes, latin1)); };
    if (Value(context, "/*/p:Package/@p:description") != mended(description)) std::abort();
    if (Value(context, "/*/p:Package/@p:abstract") != mended(abstractText)) std::abort();
    if (Value(context, "/*/p:Package/@p:channel") != mended(channel)) std::abort();
    if (Value(context, "/*/p:Package/p:Entries/p:Entry/@p:description") != mended(entryDescription)) std::abort();
    if (Value(context, "/*/p:Package/p:Entries/p:Entry/p:Reference/@p:reference") != mended(reference)) std::abort();
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
  }
  if (f.host.hostAllocator().liveBlocks() != 0 || f.host.taskAllocator().liveBlocks() != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
