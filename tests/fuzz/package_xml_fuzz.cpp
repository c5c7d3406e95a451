// Fuzz target of the package description writer: a package whose
// description, abstract, option list and channel are any bytes in the
// session's encoding (one of kSessionEncodings, chosen by the input),
// holding entries of every kind the writer describes (text, binary and
// converted files, HTML, data set, viewer, reference, nested package) with
// descriptions, option lists, references and URLs of any bytes.
//
// The writer must write every such package: a text XML cannot carry is
// written with each byte it cannot carry replaced by the session's '?'; an
// option whose name is no XML name is left out; of a repeated name the
// first value in the text is kept. Its only refusal is an option list the
// option grammar refuses (0x80149928). The document written parses with
// libxml2 and is exactly the package: the elements in order, each with its
// attributes and their values (in UTF-8), the options of each option list
// as attributes without namespace. Nothing stays allocated and the host
// has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "frame/host_access.h"
#include "frame/host_extensions.h"
#include "frame/host_slots.h"
#include "frame/publish_call.h"
#include "package/name_value.h"
#include "platform/host/encoding.h"
#include "platform/host/standin_host.h"
#include "publish/event_record.h"
#include "tests/events/record_arena.h"
#include "tests/fuzz/package_document.h"
#include "tests/fuzz/xml_text.h"
#include "tests/support/temp_directory.h"

namespace {

using zor::fuzz::Latin1ToUtf8;
using zor::fuzz::MendedUtf8;
using zor::fuzz::SessionCase;

using namespace zor;

// The session encodings the writer runs in.
constexpr SessionCase kSessionEncodings[] = {zor::fuzz::kUtf8Session, zor::fuzz::kLatin1Session,
                                             zor::fuzz::kAsciiSession, zor::fuzz::kCp037Session,
                                             zor::fuzz::kCp1047Session};

// Files the file, viewer and HTML entries name by path.
constexpr const char* kFileNames[] = {"report.txt", "data.bin", "page.html", "frame.html"};
constexpr const char* kMimeTypes[] = {"", "text/plain", "text/html", "application/octet-stream"};

struct Fixture {
  standin::StandInHost host;
  ExtensionHandle* xml = nullptr;
  zor::testing::TempDirectory temp{"zor-package-xml-fuzz"};
  std::vector<std::string> paths;
  Fixture() {
    SetModuleHost(host.host());
    // Messages are read back (and cleared) for each input; the other
    // records are not, and the limit keeps a long run from hoarding them.
    host.SetRecordLimit(1024);
    xml = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
    if (xml == nullptr) std::abort();
    xmlInitParser();
    std::filesystem::create_directories(temp.path());
    for (const char* name : kFileNames) {
      paths.push_back((temp.path() / name).string());
      std::ofstream(paths.back()) << "x";
    }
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

// ------------------------------------------------------------ expected
using Element = zor::fuzz::PackageElement;

class Expectation {
 public:
  Expectation(const SessionCase& session, HostAllocator* pool) : session_(session), pool_(pool) {}

  const SessionCase& session() const { return session_; }
  // A user's text as the document gives it back.
  std::string Text(const std::string& bytes) const { return MendedUtf8(bytes, session_); }
  // A Latin-1 text as a text of the session (what a program would hand in).
  std::string InSession(const std::string& latin1) const {
    if (session_.singleByte == nullptr) return Latin1ToUtf8(latin1);
    return zor::fuzz::RecodeBytes(latin1, "ISO-8859-1", session_.singleByte);
  }

  // The options of an option list as attributes; false when the grammar
  // refuses the text (the writer then refuses the document). *leftOut is
  // set when a name is no XML name: its pair is left out, with a message.
  bool Options(const std::string& text, Element* element, bool* leftOut) {
    return zor::fuzz::PackageOptions(text, session_, pool_, element, leftOut);
  }

 private:
  const SessionCase& session_;
  HostAllocator* pool_;
};

// ------------------------------------------------------------ the input
class Builder {
 public:
  Builder(FuzzedDataProvider& input, Fixture& f, Expectation& expect, testing::RecordArena& arena)
      : in_(input), f_(f), expect_(expect), arena_(arena) {}

  // The package's texts and entries; `nested` for one inside an entry.
  void Package(PackageRecord* package, Element* element, bool nested, EventDestinationNode* node) {
    element->name = "Package";
    element->attributes.emplace_back("version", "1.0");
    const std::string description = Bytes(128);
    const std::string abstractText = Bytes(128);
    const std::string options = Bytes(128);
    if (!description.empty()) {
      package->description = arena_.Text(description, &package->descriptionLength);
      element->attributes.emplace_back("description", expect_.Text(description));
    }
    if (!abstractText.empty()) {
      package->abstractText = arena_.Text(abstractText, &package->abstractLength);
      element->attributes.emplace_back("abstract", expect_.Text(abstractText));
    }
    if (!nested) {
      const std::string channel = Bytes(64);
      node->text = arena_.Text(channel, &node->length);
      element->attributes.emplace_back("channel", expect_.Text(channel));
    }
    if (!options.empty()) package->nameValue = arena_.Text(options, &package->nameValueLength);
    OptionList(options, element);
    Element entries{"Entries", {}, {}, {}, {}};
    const int count = in_.ConsumeIntegralInRange<int>(0, nested ? 2 : 6);
    for (int i = 0; i < count; ++i) entries.children.push_back(Entry(package, nested));
    element->children.push_back(std::move(entries));
  }

  bool refused() const { return refused_; }
  bool leftOut() const { return leftOut_; }

 private:
  std::string Bytes(size_t most) { return in_.ConsumeRandomLengthString(most); }

  void OptionList(const std::string& text, Element* element) {
    if (!expect_.Options(text, element, &leftOut_)) refused_ = true;
  }

  // A file's path: the stand-in's file services take and give back the
  // file system's bytes, which the writer reads as a text of the session.
  const std::string& Path() { return f_.paths[in_.ConsumeIntegralInRange<size_t>(0, f_.paths.size() - 1)]; }

  // A MIME type as UTF-8 (handed to the writer in the session's encoding).
  std::string Mime() { return kMimeTypes[in_.ConsumeIntegralInRange<size_t>(0, std::size(kMimeTypes) - 1)]; }

  // A named file child: type, the path as name, the MIME type.
  Element FileChild(const char* element, const char* type, const std::string& path, const std::string& mime) {
    Element child{element, {{"type", type}, {"name", path}}, {}, {}, {}};
    if (!mime.empty()) child.attributes.emplace_back("mimetype", mime);
    return child;
  }

  Element Entry(PackageRecord* package, bool nested) {
    enum Kind { kText, kBinary, kConverted, kHtml, kDataSet, kViewer, kReference, kNested, kKinds };
    const int kind = in_.ConsumeIntegralInRange<int>(0, nested ? kReference : kNested);
    static constexpr uint32_t kTypes[kKinds] = {kEntryTextFile, kEntryBinaryFile, kEntryBinaryFile, kEntryHtml,
                                                kEntryDataSet,  kEntryViewer,     kEntryReference,  kEntryNestedPackage};
    static constexpr const char* kWords[kKinds] = {"file",    "file",   "file",      "html",
                                                   "dataset", "viewer", "reference", "nestedpackage"};
    auto* e = arena_.Entry<EntryRecord>(package, kTypes[kind]);
    Element entry{"Entry", {{"type", kWords[kind]}}, {}, {}, {}};
    const std::string description = Bytes(64);
    const std::string options = Bytes(64);
    if (!description.empty()) {
      e->head.description = arena_.Text(description, &e->head.descriptionLength);
      entry.attributes.emplace_back("description", expect_.Text(description));
    }
    if (!options.empty()) e->head.nameValue = arena_.Text(options, &e->head.nameValueLength);
    OptionList(options, &entry);
    switch (kind) {
      case kText:
      case kBinary:
      case kConverted: {
        auto* file = EntryAs<FileEntry>(e);
        const std::string mime = Mime();
        if (!mime.empty()) e->head.mimeType = arena_.Text(expect_.InSession(mime), &e->head.mimeTypeLength);
        if (kind == kConverted) {
          // The CSV conversion's file is described by its entry's name.
          const std::string name = Bytes(32) + expect_.InSession(".csv");
          file->fileName = arena_.Text(name, &file->fileNameLength);
          file->nameKind = kNameKindTempFileRef;
          std::memcpy(file->tempFileRef, "CSVTMP1 ", 8);
          entry.children.push_back(FileChild("File", "binary", expect_.Text(name), mime));
        } else {
          const std::string& path = Path();
          file->fileName = arena_.Text(path, &file->fileNameLength);
          file->nameKind = kNameKindPath;
          entry.children.push_back(FileChild("File", kind == kText ? "text" : "binary", expect_.Text(path), mime));
        }
        break;
      }
      case kHtml: {
        auto* html = EntryAs<HtmlEntry>(e);
        const bool body = in_.ConsumeBool();
        if (body) {
          html->bodyCount = 1;
          html->bodyItems = arena_.Array<HtmlFileRef>({arena_.FileRef(Path(), kNameKindPath)});
        }
        struct Part {
          const char* type;
          HtmlFileRef* ref;
        };
        // The first body item, and each other part the input names.
        const Part parts[] = {{"body", body ? html->bodyItems[0] : nullptr},
                              {"frame", in_.ConsumeBool() ? &html->frame : nullptr},
                              {"contents", in_.ConsumeBool() ? &html->contents : nullptr},
                              {"page", in_.ConsumeBool() ? &html->page : nullptr}};
        for (const Part& part : parts) {
          if (part.ref == nullptr) continue;
          if (part.ref->name == nullptr) arena_.SetFile(part.ref, Path(), kNameKindPath);
          std::string url = Bytes(48);
          if (!url.empty()) part.ref->url = arena_.Text(url, &part.ref->urlLength);
          Element child{"HTML", {{"type", part.type}, {"name", expect_.Text(std::string(part.ref->name, part.ref->nameLength))}}, {}, {}, {}};
          if (!url.empty()) child.attributes.emplace_back("url", expect_.Text(url));
          entry.children.push_back(std::move(child));
        }
        break;
      }
      case kDataSet: {
        auto* member = EntryAs<LibraryMemberEntry>(e);
        std::string name = Bytes(32);
        auto length = static_cast<uint16_t>(name.size());
        // Now and then (always once the input is used up) the whole 32-byte
        // field, its length saying as much or more: the name is the field.
        if (in_.ConsumeIntegralInRange<int>(0, 3) == 0) {
          name.resize(sizeof member->member, 'N');
          length = static_cast<uint16_t>(name.size() + in_.ConsumeIntegralInRange<uint16_t>(0, 8));
        }
        std::memcpy(member->member, name.data(), name.size());
        member->memberLength = length;
        entry.children.push_back(Element{"Dataset", {{"name", expect_.Text(name)}}, {}, {}, {}});
        break;
      }
      case kViewer: {
        auto* viewer = EntryAs<ViewerEntry>(e);
        const std::string mime = Mime();
        if (!mime.empty()) e->head.mimeType = arena_.Text(expect_.InSession(mime), &e->head.mimeTypeLength);
        const std::string& path = Path();
        viewer->fileName = arena_.Text(path, &viewer->fileNameLength);
        viewer->nameKind = kNameKindPath;
        viewer->viewerType = in_.ConsumeBool() ? 1 : 2;
        entry.children.push_back(FileChild("Viewer", viewer->viewerType == 1 ? "html" : "text", expect_.Text(path), mime));
        break;
      }
      case kReference: {
        auto* reference = EntryAs<ReferenceEntry>(e);
        reference->referenceType = in_.ConsumeBool() ? 1 : 9;
        const std::string text = Bytes(64);
        reference->reference = arena_.Text(text, &reference->referenceLength);
        entry.children.push_back(Element{
            "Reference", {{"type", reference->referenceType == 1 ? "html" : "url"}, {"reference", expect_.Text(text)}},
            {}, {}, {}});
        break;
      }
      default: {
        auto* inner = EntryAs<NestedPackageEntry>(e);
        inner->package = arena_.Package();
        Element element;
        Package(inner->package, &element, true, nullptr);
        entry.children.push_back(std::move(element));
        break;
      }
    }
    return entry;
  }

  FuzzedDataProvider& in_;
  Fixture& f_;
  Expectation& expect_;
  testing::RecordArena& arena_;
  bool refused_ = false;
  bool leftOut_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  const SessionCase& session =
      kSessionEncodings[input.ConsumeIntegralInRange<size_t>(0, std::size(kSessionEncodings) - 1)];
  standin::SetSessionCharset(f.host, session.name);
  f.host.ClearMessages();
  HostAllocator* pool = f.host.hostAllocator().get();

  testing::RecordArena arena;
  Expectation expect(session, pool);
  Builder builder(input, f, expect, arena);
  PackageRecord* package = arena.Package();
  EventDestinationNode node{};
  Element expected;
  builder.Package(package, &expected, false, &node);
  PublishCall call{};

  MessageSink* sink = kqMessageSinkCreate(0, 0);
  XmlDocumentBlock block{};
  block.encodingId = ModuleHost()->sessionEncoding->encodingId;
  block.one = 1;
  // The holder's names, as its caller gives them: in the session's encoding.
  const std::string prefix = expect.InSession("t");
  const std::string uri = expect.InSession("urn:test");
  const std::string rootName = expect.InSession("Holder");
  block.prefix = prefix.data();
  block.prefixLength = 1;
  block.namespaceUri = uri.data();
  block.namespaceUriLength = 8;
  block.rootName = rootName.data();
  block.rootNameLength = 6;
  block.flags = kXmlDocumentFlags;
  XmlDocument* document = XmlDocumentCreate(f.xml, &block, sink);
  if (document == nullptr) std::abort();
  StatusCode status = WritePackageXml(document, XmlDocumentRoot(document), nullptr, sink, package, &node, false,
                                      &call, pool);
  std::string written;
  if (status == 0) {
    XmlWriterBlock writer{};
    writer.write = &Collect;
    writer.record = reinterpret_cast<EventRecord*>(&written);
    status = XmlDocumentWrite(document, &writer, kEncodingUtf8, sink);
  }
  XmlRelease(document);
  MessageSinkRelease(sink);

  // The one refusal an input earns: an option list the grammar refuses.
  const StatusCode earned = builder.refused() ? kStatusNameValueListUnparsable : kStatusOk;
  if (status != earned) {
    std::fprintf(stderr, "%s session: the write answered %08x, not %08x\n", session.name, status, earned);
    std::abort();
  }
  if (status == 0) {
    xmlDocPtr doc = xmlReadMemory(written.data(), static_cast<int>(written.size()), "written.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
      std::fprintf(stderr, "the written document does not parse:\n%s\n", written.c_str());
      std::abort();
    }
    xmlNodePtr root = xmlDocGetRootElement(doc);
    if (root == nullptr || root->children == nullptr || root->children->next != nullptr) std::abort();
    zor::fuzz::ComparePackageElement(root->children, expected, session.name, written);
    xmlFreeDoc(doc);
  }
  // A pair left out for its name is said by a message (the writer stops
  // at a refused option list, so only a written document is held to it).
  if (status == 0) {
    size_t leftOut = 0;
    for (const standin::HostMessage& m : f.host.Messages()) leftOut += m.number == 354 ? 1 : 0;
    if ((leftOut != 0) != builder.leftOut()) {
      std::fprintf(stderr, "%s session: %zu messages of a name left out\n", session.name, leftOut);
      std::abort();
    }
  }
  if (f.host.hostAllocator().liveBlocks() != 0 || f.host.taskAllocator().liveBlocks() != 0) std::abort();
  if (!f.host.TakeReports().empty()) std::abort();
  f.host.ClearMessages();
  return 0;
}
