// Fuzz target of the event body reader: an event record names a body file
// (by path, or by a file reference a host program assigned: short or of 8
// characters, in any case, padded with the session's blanks or with ASCII's,
// or too long to be one), which WriteEventXml reads in records through the
// host's file service and hands to the XML service to parse, in the
// session's encoding (one of kSessionEncodings, chosen by the input); the
// parsed tree goes into the event's Body. Now and then the file service
// fails one call of the reader: an assignment, the open, or any read (the
// first, one in the middle, the one that would have answered the end).
// The file is either any bytes or a document the input shapes: an XML
// declaration, comments and processing instructions, elements in and out
// of namespaces (declared, undeclared, redeclared, default, prefixes xml
// and xmlns), attributes with and without prefixes (now and then twice),
// texts and attribute values with entity and character references, CDATA
// sections, namespace names holding markup characters, end tags that do
// not match, a NUL byte, a byte changed anywhere. Texts beyond ASCII are
// characters of the session.
//
// What must hold: the harness decodes the file from the session's encoding
// and parses it with libxml2 on its own, with namespaces. A body that is
// well-formed, namespace-well-formed, has no document type declaration and
// no character XML cannot carry (a NUL byte among them) is accepted: the
// write answers 0, the event document parses, and its Body holds one
// element that is the body's root, the same at every level (names and
// namespace names, attributes and their values, texts, CDATA, comments and
// processing instructions in order). Any other body is refused: the write
// answers the body status, leaves no document and says why in a message.
// A reference names the file when the name without its trailing session
// blanks is one of the assigned ones (in any case); a name longer than a
// reference is refused with its own status, and one naming no reference
// fails the write with the body status. A call of the file service that
// failed fails the write with the body status, whatever was read before
// it: a failed read is never the end of the body. A body carried was read
// to its end. Either way no file is left open, no reference assigned but
// the harness's, nothing is left allocated, and the host has nothing to
// report.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_access.h"
#include "frame/status.h"
#include "package/records.h"
#include "platform/host/encoding.h"
#include "platform/host/extensions.h"
#include "platform/host/files.h"
#include "platform/host/standin_host.h"
#include "publish/event_record.h"
#include "publish/event_xml.h"
#include "tests/fuzz/scratch_directory.h"
#include "tests/fuzz/xml_text.h"

namespace {

using namespace zor;
using zor::fuzz::Latin1ToUtf8;
using zor::fuzz::SessionCase;

constexpr SessionCase kSessionEncodings[] = {zor::fuzz::kUtf8Session, zor::fuzz::kLatin1Session,
                                             zor::fuzz::kAsciiSession, zor::fuzz::kCp037Session,
                                             zor::fuzz::kCp1047Session};

constexpr char kFillerMark = '\x01';

// The references a host program assigned to the body file, in the
// stand-in's characters: one short, one of a reference's full 8.
constexpr const char* kAssignedReferences[] = {"EVBODY", "EVBODY08"};

struct Fixture {
  standin::StandInHost host;
  const testing::TempDirectory* scratch = fuzz::NewScratchDirectory("event-body");
  std::string body = (scratch->path() / "body.xml").string();
  std::vector<std::string> assigned;
  Fixture() {
    SetModuleHost(host.host());
    xmlInitParser();
    for (const char* name : kAssignedReferences) standin::AssignFileRef(host, name, body);
    assigned = standin::AssignedFileRefs(host);
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// Builds a body document in Latin-1 from the input's choices.
class Shaper {
 public:
  // With `marked`, the root always has content, and kFillerMark stands
  // last in it, where a filler of a chosen length goes (see Filler).
  Shaper(FuzzedDataProvider& input, bool asciiOnly, bool marked = false)
      : in_(input), ascii_(asciiOnly), marked_(marked) {}

  std::string Document() {
    std::string out;
    if (in_.ConsumeBool()) out += Pick({"<?xml version=\"1.0\"?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n",
                                        "<?xml version='1.0' standalone='yes'?>"});
    if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) out += Misc();
    out += Element(0, {});
    if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) out += Misc();
    if (in_.ConsumeIntegralInRange<int>(0, 15) == 0) out += "<extra/>";  // a second root
    return out;
  }

 private:
  std::string Pick(std::initializer_list<const char*> options) {
    const size_t at = in_.ConsumeIntegralInRange<size_t>(0, options.size() - 1);
    return *(options.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // A text of characters: plain ones, markup escaped as references, now
  // and then a character beyond ASCII or one that needs escaping written raw.
  std::string Chars(bool attribute) {
    std::string out;
    for (int n = in_.ConsumeIntegralInRange<int>(0, 6); n > 0; --n) {
      switch (in_.ConsumeIntegralInRange<int>(0, 11)) {
        case 0: out += "&amp;"; break;
        case 1: out += "&lt;"; break;
        case 2: out += attribute ? "&quot;" : "&gt;"; break;
        case 3: out += Pick({"&#9;", "&#10;", "&#x20AC;", "&#65;", "&#0;", "&#xD800;", "&apos;", "&unknown;"}); break;
        case 4: out += ascii_ ? "x" : Pick({"\xE9", "\xFF", "\xA0", "\xB7"}); break;
        case 5: out += Pick({" ", "\t", "\n", "\r\n"}); break;
        case 6: out += Pick({"<", "&", "]]>", "\""}); break;  // not well-formed where it stands (mostly)
        default: out += Pick({"value", "x", "42", "a b", "Sales", "caf"}); break;
      }
    }
    return out;
  }
  std::string Uri() {
    return Pick({"urn:p", "urn:q", "http://example.org/ns?a=1&amp;b=2", "urn:&lt;x&gt;", "urn:a&amp;b", "",
                 "urn:tab&#9;x", "urn:quote&quot;x", "http://www.w3.org/XML/1998/namespace",
                 "http://www.w3.org/2000/xmlns/", "relative/path", "urn:\xE9"});
  }
  std::string Name(const std::vector<std::string>& prefixes) {
    std::string local = Pick({"a", "Item", "b-c", "d.e", "_f", "g1", "Payload", "n\xE9"});
    if (ascii_ && local.back() == '\xE9') local = "ne";
    switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
      case 0: return Pick({"p", "q", "xml", "xmlns", "undeclared"}) + ":" + local;
      case 1:
        if (!prefixes.empty()) return prefixes[in_.ConsumeIntegralInRange<size_t>(0, prefixes.size() - 1)] + ":" + local;
        return local;
      case 2: return Pick({"1a", "-b", "a:b:c", ":a"});  // no name
      default: return local;
    }
  }
  std::string Misc() {
    switch (in_.ConsumeIntegralInRange<int>(0, 3)) {
      case 0: return "<!--" + Pick({" a note ", "", "x--y", "-"}) + "-->";
      case 1: return "<?" + Pick({"target", "pi-x", "xml-stylesheet", "XmL"}) + " " + Pick({"data", "", "a?>b"}) + "?>";
      case 2: return "<!DOCTYPE a>";
      default: return Pick({" ", "\n", "\t"});
    }
  }
  std::string Element(int depth, std::vector<std::string> prefixes) {
    std::string attributes;
    // Declarations first, so that the element's own prefix may use them.
    for (int n = in_.ConsumeIntegralInRange<int>(0, 2); n > 0; --n) {
      if (in_.ConsumeBool()) {
        attributes += " xmlns=\"" + Uri() + "\"";
      } else {
        const std::string prefix = Pick({"p", "q", "xml", "xmlns", "r"});
        attributes += " xmlns:" + prefix + "=\"" + Uri() + "\"";
        prefixes.push_back(prefix);
      }
    }
    const std::string name = Name(prefixes);
    for (int n = in_.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
      const char quote = in_.ConsumeIntegralInRange<int>(0, 3) == 0 ? '\'' : '"';
      attributes += " " + Name(prefixes) + "=" + quote + Chars(true) + quote;
    }
    std::string out = "<" + name + attributes;
    const bool mark = marked_ && depth == 0;
    if (!mark && in_.ConsumeIntegralInRange<int>(0, 4) == 0) return out + "/>";
    out += ">";
    for (int n = in_.ConsumeIntegralInRange<int>(0, depth < 3 ? 4 : 1); n > 0; --n) {
      switch (in_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: case 1: out += Chars(false); break;
        case 2: out += "<![CDATA[" + Pick({"a < b & c", "", "]]", "x]]>y"}) + "]]>"; break;
        case 3: out += Misc(); break;
        default: if (depth < 3) out += Element(depth + 1, prefixes); break;
      }
    }
    if (mark) out += kFillerMark;
    const int end = in_.ConsumeIntegralInRange<int>(0, 15);
    if (end == 0) return out;                      // no end tag
    if (end == 1) return out + "</other>";         // another end tag
    return out + "</" + name + ">";
  }

  FuzzedDataProvider& in_;
  bool ascii_;
  bool marked_;
};

// Bodies of a chosen length. The reader hands the file to the XML service
// in records of at most 1,024 bytes; a body of 1,023, 1,024 or 1,025 bytes
// (or two, three or four records' worth) reaches that bound and crosses
// it, with the filler's characters (a two-byte UTF-8 character among them)
// lying across a record's end. The filler stands in the root's content, so
// the root the harness parses holds it too.
//
// kFillerMark is a byte no shaped document holds, the same in every
// session's encoding.
std::string Encoded(const std::string& latin1, const SessionCase& session) {
  if (session.singleByte == nullptr) return Latin1ToUtf8(latin1);
  if (session.ascii) return latin1;
  return fuzz::RecodeBytes(latin1, "ISO-8859-1", session.singleByte);
}

// Latin-1 text of `bytes` bytes once in the session's encoding (or of
// none, when its markup needs more): `mode` chooses a text of 'x', of
// 'e' with an acute accent (an ASCII session gets 'x'), a comment, a CDATA
// section, character references or line ends.
std::string Filler(int mode, size_t bytes, const SessionCase& session) {
  const bool wide = session.singleByte == nullptr;  // the accented letter is two bytes in UTF-8
  const auto chars = [&](size_t n) {
    std::string out;
    if (session.ascii) return std::string(n, 'x');
    if (wide && n % 2 != 0) out += 'x';
    out += std::string(wide ? n / 2 : n - out.size(), '\xE9');
    return out;
  };
  switch (mode) {
    case 0: return std::string(bytes, 'x');
    case 1: return chars(bytes);
    case 2: return bytes >= 7 ? "<!--" + chars(bytes - 7) + "-->" : std::string(bytes, 'x');
    case 3: return bytes >= 12 ? "<![CDATA[" + chars(bytes - 12) + "]]>" : std::string(bytes, 'x');
    case 4: {
      std::string out;
      for (size_t n = bytes / 6; n > 0; --n) out += "&#233;";
      return out + std::string(bytes % 6, 'x');
    }
    default: return std::string(bytes, '\n');
  }
}

// An element and what is below it, as a text that two trees share exactly when
// they are the same: elements by namespace name and local name, attributes
// (sorted) by namespace name, name and value, adjacent texts and CDATA
// sections as one text, comments, processing instructions.
std::string Text(const xmlChar* t) { return std::string(t == nullptr ? "" : reinterpret_cast<const char*>(t)); }

void DescribeElement(xmlNodePtr n, std::string* out);

// The nodes from `first` on.
void DescribeList(xmlNodePtr first, std::string* out) {
  std::string pending;
  bool inText = false;
  for (xmlNodePtr n = first; n != nullptr; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      pending += Text(n->content);
      inText = true;
      continue;
    }
    if (inText) {
      *out += "T(" + pending + ")";
      pending.clear();
      inText = false;
    }
    if (n->type == XML_COMMENT_NODE) *out += "C(" + Text(n->content) + ")";
    else if (n->type == XML_PI_NODE) *out += "P(" + Text(n->name) + "|" + Text(n->content) + ")";
    else if (n->type == XML_ELEMENT_NODE) DescribeElement(n, out);
  }
  if (inText) *out += "T(" + pending + ")";
}

void DescribeElement(xmlNodePtr n, std::string* out) {
  *out += "E({" + (n->ns != nullptr ? Text(n->ns->href) : std::string()) + "}" + Text(n->name);
  std::vector<std::string> attributes;
  for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next) {
    xmlChar* value = xmlNodeListGetString(n->doc, a->children, 1);
    attributes.push_back("{" + (a->ns != nullptr ? Text(a->ns->href) : std::string()) + "}" + Text(a->name) + "=" +
                         Text(value));
    xmlFree(value);
  }
  std::sort(attributes.begin(), attributes.end());
  for (const std::string& a : attributes) *out += " " + a;
  *out += ":";
  DescribeList(n->children, out);
  *out += ")";
}

// The body as the harness reads it: its root described, or empty when a
// parser that checks namespaces refuses it.
std::string Expected(const std::string& utf8) {
  if (utf8.find('\0') != std::string::npos) return "";  // U+0000 is no character XML carries
  xmlParserCtxtPtr parser = xmlNewParserCtxt();
  xmlDocPtr doc = xmlCtxtReadMemory(parser, utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool sound = parser->wellFormed != 0 && parser->nsWellFormed != 0 && doc != nullptr &&
                     doc->intSubset == nullptr && doc->extSubset == nullptr && xmlDocGetRootElement(doc) != nullptr;
  std::string described;
  if (sound) DescribeElement(xmlDocGetRootElement(doc), &described);
  xmlFreeDoc(doc);
  xmlFreeParserCtxt(parser);
  return described;
}

// The session's bytes as UTF-8; false when a byte is no character of the session.
bool Decode(const std::string& bytes, const SessionCase& session, std::string* utf8) {
  if (session.singleByte == nullptr) {
    *utf8 = bytes;
    for (size_t at = 0; at < bytes.size();) {
      const auto c = static_cast<unsigned char>(bytes[at]);
      const size_t n = c < 0x80 ? 1 : fuzz::Utf8Sequence(bytes, at);
      if (n == 0) {
        // Not a character XML carries: the service's decoding or the parse refuses it.
        *utf8 = "";
        return false;
      }
      at += n;
    }
    return true;
  }
  if (session.ascii) {
    for (unsigned char c : bytes)
      if (c >= 0x80) return false;
    *utf8 = bytes;
    return true;
  }
  *utf8 = Latin1ToUtf8(fuzz::RecodeBytes(bytes, session.singleByte, "ISO-8859-1"));
  return true;
}

// Names of the body by reference: each in ASCII, then the number of
// ASCII blanks (0x20) that follow it; the session's blanks follow those.
struct ReferenceName {
  const char* name;
  int asciiBlanks;
};
constexpr ReferenceName kReferenceNames[] = {
    {"EVBODY", 0},    {"evbody", 0},   {"EVBODY08", 0}, {"evBody08", 0},
    {"EVBODY08X", 0},  // longer than a reference
    {"EVBODY", 2},     // padded with ASCII's blank: no blank of an EBCDIC session
    {"EVBODY08", 1},   // the same, past a reference's length there
    {"EVBODY0", 0},    // a reference no one assigned
};

enum class Naming { kNamed, kTooLong, kUnassigned };

// What the name (in the session's characters) names, as a host program
// sees it: the text without its trailing session blanks, in any case.
Naming NamingOf(const std::string& name, const SessionCase& session) {
  const char blank = fuzz::AsciiInSession(" ", session.name)[0];
  std::string trimmed = name;
  while (!trimmed.empty() && trimmed.back() == blank) trimmed.pop_back();
  if (trimmed.size() > 8) return Naming::kTooLong;
  const bool ebcdic = std::string_view(session.name) == "CP037" || std::string_view(session.name) == "CP1047";
  std::string ascii = ebcdic ? fuzz::RecodeBytes(trimmed, session.name, "ISO-8859-1") : trimmed;
  for (char& c : ascii)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const char* assigned : kAssignedReferences)
    if (ascii == assigned) return Naming::kNamed;
  return Naming::kUnassigned;
}

// The file service calls the reader makes that an input may fail, and the
// status the failed call answers.
constexpr const char* kFailedOperations[] = {"read", "kqFileOpen", "kqFileNameAssign", "read"};
constexpr StatusCode kFailedCallStatus = standin::kStatusFileReadFailed;

// The reader hands the XML service records of at most this many bytes.
constexpr size_t kRecordLength = 1024;

[[noreturn]] void Fail(const char* what, const std::string& body, const std::string& detail = {}) {
  std::fprintf(stderr, "%s\nbody: %s\n%s\n", what, body.c_str(), detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Fixture& f = Shared();
  // An input that starts with 0xFC names the body by reference or fails a
  // call of the reader's file service, as its next two bytes say (see
  // below); the others name it by path and fail nothing, so that the seeds
  // made before keep their meaning. The rest may start with 0xFD.
  uint8_t naming = 0;
  uint8_t failure = 0;
  if (size >= 3 && data[0] == 0xFC) {
    naming = data[1];
    failure = data[2];
    data += 3;
    size -= 3;
  }
  // An input that starts with 0xFD asks for a body of a length (its next
  // two bytes, little-endian, up to 4,096) and a filler (the byte after
  // them); the others keep the length their document has.
  std::optional<size_t> length;
  int fillerMode = 0;
  if (size >= 4 && data[0] == 0xFD) {
    length = (static_cast<size_t>(data[1]) | static_cast<size_t>(data[2]) << 8) % 4097;
    fillerMode = data[3] % 6;
    data += 4;
    size -= 4;
  }
  FuzzedDataProvider input(data, size);
  const SessionCase& session =
      kSessionEncodings[input.ConsumeIntegralInRange<size_t>(0, std::size(kSessionEncodings) - 1)];
  standin::SetSessionCharset(f.host, session.name);

  // The file's bytes in the session's encoding.
  std::string bytes;
  if (input.ConsumeIntegralInRange<int>(0, 4) == 0) {
    bytes = input.ConsumeRandomLengthString(4096);
    // (Any bytes are made that long by the filler's own bytes.)
    if (length && bytes.size() < *length) bytes += Encoded(Filler(fillerMode, *length - bytes.size(), session), session);
  } else {
    std::string latin1 = Shaper(input, session.ascii, length.has_value()).Document();
    if (input.ConsumeIntegralInRange<int>(0, 9) == 0 && !latin1.empty()) {
      // A byte changed, or a NUL byte put in, anywhere.
      const size_t at = input.ConsumeIntegralInRange<size_t>(0, latin1.size() - 1);
      latin1[at] = input.ConsumeBool() ? '\0' : static_cast<char>(input.ConsumeIntegral<uint8_t>());
    }
    bytes = Encoded(latin1, session);
    if (const size_t mark = bytes.find(kFillerMark); length && mark != std::string::npos) {
      const size_t rest = bytes.size() - 1;
      bytes.replace(mark, 1, Encoded(Filler(fillerMode, *length > rest ? *length - rest : 0, session), session));
    }
  }
  std::ofstream(f.body, std::ios::binary | std::ios::trunc) << bytes;

  std::string utf8;
  const bool decoded = Decode(bytes, session, &utf8);
  const std::string expected = decoded ? Expected(utf8) : "";

  HostAllocator* pool = f.host.hostAllocator().get();
  auto* record = static_cast<EventRecord*>(HostAllocate(pool, sizeof(EventRecord), 2));
  auto set = [&](char** field, int32_t* length, const std::string& text) {
    *field = static_cast<char*>(HostAllocate(pool, static_cast<int64_t>(text.size()), 0));
    std::memcpy(*field, text.data(), text.size());
    *length = static_cast<int32_t>(text.size());
  };
  set(&record->name, &record->nameLength, "B");
  // The host reads the file's path, or the reference's name, in the
  // session's characters. Bit 0 of the naming byte names the body by
  // reference, bits 1 to 3 choose the name, bits 4 to 7 the number of the
  // session's blanks after it.
  Naming named = Naming::kNamed;
  if ((naming & 1) != 0) {
    const ReferenceName& chosen = kReferenceNames[(naming >> 1) % std::size(kReferenceNames)];
    const std::string name = fuzz::AsciiInSession(chosen.name, session.name) + std::string(chosen.asciiBlanks, ' ') +
                             fuzz::AsciiInSession(std::string(naming >> 4, ' '), session.name);
    named = NamingOf(name, session);
    set(&record->bodyFile, &record->bodyFileLength, name);
    record->bodyFileKind = kNameKindFileRef;
  } else {
    set(&record->bodyFile, &record->bodyFileLength, fuzz::AsciiInSession(f.body, session.name));
    record->bodyFileKind = kNameKindPath;
  }
  // A failure byte other than 0 fails one call of the reader's file
  // service: the operation its two low bits choose, the n-th call of it
  // (n from 1 to 12, by the other bits).
  const char* failedOperation = failure != 0 ? kFailedOperations[failure & 3] : nullptr;
  const int failedCall = (failure >> 2) % 12 + 1;
  const int readsBefore = standin::FileServiceCalls(f.host, "read");
  const int callsBefore = failedOperation != nullptr ? standin::FileServiceCalls(f.host, failedOperation) : 0;
  if (failedOperation != nullptr)
    standin::SetFileServiceFailureAt(f.host, failedOperation, callsBefore + failedCall, kFailedCallStatus);

  f.host.ClearMessages();
  const StatusCode status = WriteEventXml(record, pool);
  bool failed = false;
  if (failedOperation != nullptr) {
    failed = standin::FileServiceCalls(f.host, failedOperation) - callsBefore >= failedCall;
    standin::SetFileServiceFailure(f.host, failedOperation, 0);
  }
  const auto reads = static_cast<size_t>(standin::FileServiceCalls(f.host, "read") - readsBefore);
  const bool refused = failed || named != Naming::kNamed || expected.empty();
  if (refused) {
    // A failed call, a name that names no file, or a body a parser refuses.
    const StatusCode wanted = named == Naming::kTooLong ? kStatusReferenceTooLong : kStatusBodyFile;
    if (status != wanted) {
      const char* what = failed ? "a failed file service call was taken"
                         : named == Naming::kTooLong    ? "a name longer than a reference was taken"
                         : named == Naming::kUnassigned ? "a name of no reference was taken"
                                                        : "a body a parser refuses was taken";
      const std::string name(record->bodyFile, static_cast<size_t>(record->bodyFileLength));
      Fail(what, bytes, "status " + std::to_string(status) + ", name \"" + name + "\"");
    }
    if (record->buffer != nullptr || record->stream != nullptr) Fail("a refused body left a document", bytes);
    if (f.host.Messages().empty()) Fail("a refused body went without a message", bytes);
  } else {
    if (status != kStatusOk) {
      std::string said;
      for (const standin::HostMessage& m : f.host.Messages()) said += m.text + "\n";
      Fail("a sound body was refused", bytes, "status " + std::to_string(status) + "\n" + said);
    }
    const std::string written(reinterpret_cast<const char*>(record->stream->data),
                              static_cast<size_t>(record->streamBytes));
    xmlDocPtr event = xmlReadMemory(written.data(), static_cast<int>(written.size()), nullptr, "UTF-8",
                                    XML_PARSE_NONET | XML_PARSE_NOENT | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlNodePtr root = event != nullptr ? xmlDocGetRootElement(event) : nullptr;
    xmlNodePtr body = nullptr;
    for (xmlNodePtr n = root != nullptr ? root->children : nullptr; n != nullptr; n = n->next)
      if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "Body") == 0) body = n;
    if (body == nullptr) {
      xmlFreeDoc(event);
      Fail("the event with the body does not parse, or has no Body", bytes, written);
    }
    std::string carried;
    size_t elements = 0;
    for (xmlNodePtr n = body->children; n != nullptr; n = n->next) {
      if (n->type != XML_ELEMENT_NODE) continue;
      ++elements;
      DescribeElement(n, &carried);
    }
    xmlFreeDoc(event);
    if (elements != 1 || carried != expected)
      Fail("the event's Body is not the body", bytes,
           "as UTF-8 " + utf8 + "\nexpected " + expected + "\ncarried  " + carried + "\n" + written);
    // Every record, then the end: a body carried was read to its end.
    if (reads < bytes.size() / kRecordLength + 1 + (bytes.size() % kRecordLength != 0 ? 1 : 0))
      Fail("a body was carried without being read to its end", bytes, std::to_string(reads) + " reads");
  }
  EventRecordFree(pool, record);
  if (standin::OpenFiles(f.host) != 0) Fail("a file is left open", bytes);
  if (standin::AssignedFileRefs(f.host) != f.assigned) Fail("the file references assigned changed", bytes);
  if (f.host.hostAllocator().liveBlocks() != 0 || f.host.taskAllocator().liveBlocks() != 0)
    Fail("blocks are left allocated", bytes);
  if (standin::OpenExtensionObjects(f.host) != 0) Fail("XML objects are left open", bytes);
  if (!f.host.TakeReports().empty()) Fail("the host has something to report", bytes);
  f.host.ClearMessages();
  return 0;
}
