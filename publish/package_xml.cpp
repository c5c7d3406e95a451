// The package description: a Package element with the package's
// attributes and one Entry element per entry, nested packages described
// inside their entries. Built through the host's XML service; file names
// are written as physical paths and a package location that is a plain
// path becomes a file URI through the host's URI service.
#include <algorithm>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "package/name_value.h"
#include "package/nesting_bounds.h"
#include "package/records.h"
#include "publish/charset_sniffer.h"
#include "publish/event_record.h"
#include "publish/xml_support.h"

namespace zor {
namespace {

constexpr char kPackagePrefix[] = "zor-publish";
// The host part of the file URIs made from package paths: this machine.
constexpr char kLocalHost[] = "localhost";
constexpr uint32_t kMessageFileUriFailed = 293;
constexpr int32_t kMemberNameMax = 32;

// One Entry's child: its element, its attributes in order. Every text of
// the host or a user (paths, urls, MIME types, member names) is written as
// TextAttribute writes it: a character XML cannot carry is replaced, with
// a message naming the attribute.
class ChildWriter {
 public:
  ChildWriter(XmlWriteScope& xml, XmlNode* entry, HostAllocator* pool) : xml_(xml), entry_(entry), pool_(pool) {}

  StatusCode Make(const char* name) {
    StatusCode s = xml_.Element(name, &child_);
    if (s == kStatusOk) s = xml_.Append(entry_, child_);
    return s;
  }
  // A value of the engine's own (a type word).
  StatusCode Fixed(const char* name, const char* value) { return xml_.FixedAttribute(child_, name, value); }
  StatusCode SetText(const char* name, const char* value, int64_t length) {
    return xml_.TextAttribute(child_, name, value, length, pool_);
  }
  // The physical path of a file as the attribute.
  StatusCode SetPath(const char* attribute, uint32_t nameKind, const char* name, int32_t length) {
    char path[kHostPathMax];
    int32_t pathLength = 0;
    StatusCode s = FilePhysicalPath(nameKind, name, length, path, &pathLength);
    if (s != kStatusOk) return s;
    return SetText(attribute, path, pathLength);
  }

 private:
  XmlWriteScope& xml_;
  XmlNode* entry_;
  HostAllocator* pool_;
  XmlNode* child_ = nullptr;
};

StatusCode MemberChild(XmlWriteScope& xml, XmlNode* entry, const char* element, const EntryRecord* e,
                       HostAllocator* pool) {
  const auto* m = EntryAs<LibraryMemberEntry>(e);
  ChildWriter child(xml, entry, pool);
  StatusCode s = child.Make(element);
  // The member name field holds at most 32 bytes, whatever its length says.
  if (s == kStatusOk) s = child.SetText("name", m->member, std::min<int32_t>(m->memberLength, kMemberNameMax));
  return s;
}

StatusCode HtmlChild(XmlWriteScope& xml, XmlNode* entry, const char* type, const HtmlFileRef& file,
                     HostAllocator* pool) {
  ChildWriter child(xml, entry, pool);
  StatusCode s = child.Make("HTML");
  if (s == kStatusOk) s = child.Fixed("type", type);
  if (s == kStatusOk) s = child.SetPath("name", file.nameKind, file.name, file.nameLength);
  if (s == kStatusOk && file.urlLength != 0) s = child.SetText("url", file.url, file.urlLength);
  return s;
}

StatusCode HtmlChildren(XmlWriteScope& xml, XmlNode* entry, const EntryRecord* e, HostAllocator* pool) {
  const auto* h = EntryAs<HtmlEntry>(e);
  // A file is described by its physical path, so only a file with a name
  // is: a name empty or of only the session's blanks names none.
  const char blank = xml.chars()[' '];
  auto named = [blank](const HtmlFileRef* file) { return file != nullptr && HasNonBlankName(file, blank); };
  StatusCode s = kStatusOk;
  // Only the first body item is described, and only when it is there.
  if (h->bodyItems != nullptr && h->bodyCount >= 1 && named(h->bodyItems[0])) {
    s = HtmlChild(xml, entry, "body", *h->bodyItems[0], pool);
  }
  if (s == kStatusOk && named(&h->frame)) s = HtmlChild(xml, entry, "frame", h->frame, pool);
  if (s == kStatusOk && named(&h->contents)) s = HtmlChild(xml, entry, "contents", h->contents, pool);
  if (s == kStatusOk && named(&h->page)) s = HtmlChild(xml, entry, "page", h->page, pool);
  return s;
}

// A file or viewer: type, the physical path as name, the MIME type.
StatusCode NamedFileChild(XmlWriteScope& xml, XmlNode* entry, const EntryRecord* e, const char* element,
                          const char* type, uint32_t nameKind, const char* name, int32_t length,
                          HostAllocator* pool) {
  ChildWriter child(xml, entry, pool);
  StatusCode s = child.Make(element);
  if (s == kStatusOk) s = child.Fixed("type", type);
  if (s == kStatusOk) s = child.SetPath("name", nameKind, name, length);
  if (s == kStatusOk && e->head.mimeTypeLength != 0) {
    s = child.SetText("mimetype", e->head.mimeType, e->head.mimeTypeLength);
  }
  return s;
}

StatusCode FileChild(XmlWriteScope& xml, XmlNode* entry, const EntryRecord* e, const char* type,
                     HostAllocator* pool) {
  const auto* f = EntryAs<FileEntry>(e);
  // A file made by the CSV conversion is described by its entry's name
  // (the member's with ".csv"): its temporary file is deleted when the
  // publish ends, so its path would name nothing a subscriber could read.
  if (f->nameKind == kNameKindTempFileRef) {
    ChildWriter child(xml, entry, pool);
    StatusCode s = child.Make("File");
    if (s == kStatusOk) s = child.Fixed("type", type);
    if (s == kStatusOk) s = child.SetText("name", f->fileName, f->fileNameLength);
    if (s == kStatusOk && e->head.mimeTypeLength != 0) {
      s = child.SetText("mimetype", e->head.mimeType, e->head.mimeTypeLength);
    }
    return s;
  }
  return NamedFileChild(xml, entry, e, "File", type, f->nameKind, f->fileName, f->fileNameLength, pool);
}

StatusCode ViewerChild(XmlWriteScope& xml, XmlNode* entry, const EntryRecord* e, HostAllocator* pool) {
  const auto* v = EntryAs<ViewerEntry>(e);
  return NamedFileChild(xml, entry, e, "Viewer", v->viewerType == 1 ? "html" : "text", v->nameKind, v->fileName,
                        v->fileNameLength, pool);
}

// The reference is a user's text, written as the texts of the Package
// element are: a byte XML cannot carry is replaced, with a message.
StatusCode ReferenceChild(XmlWriteScope& xml, XmlNode* entry, const EntryRecord* e, HostAllocator* pool) {
  const auto* r = EntryAs<ReferenceEntry>(e);
  ChildWriter child(xml, entry, pool);
  StatusCode s = child.Make("Reference");
  if (s == kStatusOk) s = child.Fixed("type", r->referenceType == 1 ? "html" : "url");
  if (s == kStatusOk) s = child.SetText("reference", r->reference, r->referenceLength);
  return s;
}

// The type word of an entry type; null for a type without one.
const char* TypeWord(uint32_t type) {
  switch (type) {
    case kEntryNestedPackage: return "nestedpackage";
    case kEntryHtml: return "html";
    case kEntryDataSet: return "dataset";
    case kEntryTextFile:
    case kEntryBinaryFile: return "file";
    case kEntryMddb: return "mddb";
    case kEntryFdb: return "fdb";
    case kEntryView: return "sqlview";
    case kEntryReference: return "reference";
    case kEntryCatalog: return "catalog";
    case kEntryViewer: return "viewer";
    default: return nullptr;
  }
}

StatusCode WritePackageLevel(XmlDocument* document, XmlNode* parent, XmlNamespace* ns, MessageSink* sink,
                             PackageRecord* package, const EventDestinationNode* destination, bool nested,
                             const PublishCall* call, HostAllocator* pool, const SessionCharacters& chars,
                             NestingPath& path);

// A nested package's Package element recurses here once per nesting
// level, within the bounds of every nested walk that `path` keeps.
StatusCode WriteOneEntry(XmlWriteScope& xml, XmlNode* entries, EntryRecord* e,
                         const EventDestinationNode* destination, const PublishCall* call, HostAllocator* pool,
                         NestingPath& path) {
  XmlNode* entry = nullptr;
  StatusCode s = xml.Element("Entry", &entry);
  if (s == kStatusOk) s = xml.Append(entries, entry);
  const char* word = TypeWord(e->head.entryType);
  if (s != kStatusOk || word == nullptr) return s;  // other types: an empty Entry
  s = xml.FixedAttribute(entry, "type", word);
  if (s == kStatusOk && e->head.descriptionLength != 0) {
    s = xml.TextAttribute(entry, "description", e->head.description, e->head.descriptionLength, pool);
  }
  if (s == kStatusOk && e->head.nameValueLength != 0 && e->head.entryType != kEntryFdb) {
    s = WriteNameValueAttributes(e->head.nameValue, e->head.nameValueLength, entry, xml.sink(), pool, &xml.chars());
  }
  if (s != kStatusOk) return s;
  switch (e->head.entryType) {
    case kEntryNestedPackage: {
      PackageRecord* nested = EntryAs<NestedPackageEntry>(e)->package;
      // A nested package that was never loaded has no record to describe.
      if (nested == nullptr) return kStatusOk;
      NestingStep step(path, nested);
      if (step.status() != kStatusOk) return step.status();
      return WritePackageLevel(xml.document(), entry, xml.ns(), xml.sink(), nested, destination, true, call, pool,
                               xml.chars(), path);
    }
    case kEntryHtml: return HtmlChildren(xml, entry, e, pool);
    case kEntryDataSet: return MemberChild(xml, entry, "Dataset", e, pool);
    case kEntryTextFile: return FileChild(xml, entry, e, "text", pool);
    case kEntryBinaryFile: return FileChild(xml, entry, e, "binary", pool);
    case kEntryMddb: return MemberChild(xml, entry, "MDDB", e, pool);
    case kEntryFdb: return MemberChild(xml, entry, "FDB", e, pool);
    case kEntryView: return MemberChild(xml, entry, "SQLView", e, pool);
    case kEntryReference: return ReferenceChild(xml, entry, e, pool);
    case kEntryCatalog: return MemberChild(xml, entry, "Catalog", e, pool);
    case kEntryViewer: return ViewerChild(xml, entry, e, pool);
    default: return kStatusOk;
  }
}

// What the packageUrl attribute needs besides the document: the URI
// service, a work pool and a transcoder; all released at the end.
class PackageUrlScope {
 public:
  explicit PackageUrlScope(MessageSink* sink) : sink_(sink) {}
  ~PackageUrlScope() {
    if (text_ != nullptr) workPool_->free(workPool_, text_);
    if (built_ != nullptr) XmlRelease(built_);
    if (parsed_ != nullptr) XmlRelease(parsed_);
    if (service_ != nullptr) XmlRelease(service_);
    if (transcoder_ != nullptr) EncodingTranscoderRelease(transcoder_);
    if (workPool_ != nullptr) workPool_->release(workPool_);
  }

  // The package URL when it parses as a URI (or is to be written as it
  // stands), else a file URI made from it as a path. *text null: none.
  StatusCode Resolve(const PublishCall* call, const char** text, int64_t* length) {
    *text = nullptr;
    *length = 0;
    service_ = kqExtensionLoad(ModuleKernel(), u"kqeuri", 6, sink_);
    if (service_ == nullptr) return FailureOf(sink_);
    uint32_t encodingId = ModuleHost()->sessionEncoding->encodingId;
    parsed_ = UriParse(service_, encodingId, call->packageUrl, call->packageUrlLength, sink_);
    if (parsed_ != nullptr || call->urlAsItStands != 0) {
      *text = call->packageUrl;
      *length = call->packageUrlLength;
      return kStatusOk;
    }
    return FileUri(call->packageUrl, call->packageUrlLength, text, length);
  }

 private:
  StatusCode FileUri(const char* path, int32_t pathLength, const char** text, int64_t* length) {
    workPool_ = KernelPoolNew(ModuleKernel());
    if (workPool_ == nullptr) return kStatusNoMemory;
    int64_t bytes = int64_t{pathLength} * 2;
    auto* utf16 = static_cast<char16_t*>(workPool_->allocate(workPool_, bytes > 0 ? bytes : 2, 0));
    if (utf16 == nullptr) return kStatusNoWorkArea;
    auto* language = static_cast<LanguageServices*>(ModuleKernel()->languageServices);
    transcoder_ = language == nullptr
                      ? nullptr
                      : LanguageUtf16Transcoder(language, ModuleHost()->sessionEncoding->languageEncodingId);
    if (transcoder_ == nullptr) return FailureOf(sink_);
    uint64_t written = 0;
    StatusCode s = transcoder_->transcode(transcoder_, path, pathLength, utf16, bytes, &written, 0);
    if (s != kStatusOk) {
      MessageReport(sink_, kSeverityError, static_cast<int32_t>(s));
      return s;
    }
    UriBuildRequest request{};
    request.kind = kUriBuildFile;
    request.flags = kUriBuildEscape;
    request.host = kLocalHost;
    request.hostLength = static_cast<int64_t>(sizeof kLocalHost - 1);
    request.path = utf16;
    request.pathLength = static_cast<int64_t>(written / 2);
    built_ = UriBuild(service_, &request, sink_);
    if (built_ == nullptr) {
      // No file URI: say so and leave the attribute out.
      kqStatusMessageIssue(0, FailureOf(sink_));
      kqMessageIssue(kModuleMessageSet, kMessageFileUriFailed, 0, nullptr);
      return kStatusOk;
    }
    s = UriTextGet(built_, workPool_, ModuleHost()->sessionEncoding->encodingId, &text_, length);
    if (s != kStatusOk) return s;
    *text = text_;
    return kStatusOk;
  }

  MessageSink* sink_;
  ExtensionHandle* service_ = nullptr;
  ParsedUri* parsed_ = nullptr;
  ParsedUri* built_ = nullptr;
  MemoryPool* workPool_ = nullptr;
  EncodingTranscoder* transcoder_ = nullptr;
  char* text_ = nullptr;
};

// The attributes of a top package alone: its channel, package URL and
// transport. Kept out of the nested walk's frames.
[[gnu::noinline]] StatusCode TopAttributes(XmlWriteScope& xml, XmlNode* element, MessageSink* sink,
                                           const EventDestinationNode* destination, const PublishCall* call,
                                           HostAllocator* pool) {
  const char* channel = destination != nullptr ? destination->text : nullptr;
  StatusCode s = xml.TextAttribute(element, "channel", channel, destination != nullptr ? destination->length : 0, pool);
  PackageUrlScope url(sink);
  const char* text = nullptr;
  int64_t length = 0;
  if (s == kStatusOk && call != nullptr && call->packageUrl != nullptr && call->packageUrlLength != 0) {
    s = url.Resolve(call, &text, &length);
  } else if (s == kStatusOk && call != nullptr && call->packagePath != nullptr && call->packagePathLength != 0) {
    text = call->packagePath;
    length = call->packagePathLength;
  }
  if (s == kStatusOk && text != nullptr) s = xml.TextAttribute(element, "packageUrl", text, length, pool);
  const char* transport = call == nullptr             ? nullptr
                          : call->webdavCopy != 0     ? "webdav"
                          : call->archiveCopy != 0    ? "archive"
                                                      : nullptr;
  if (s == kStatusOk && transport != nullptr) s = xml.FixedAttribute(element, "transport", transport);
  return s;
}

// The package is on the path.
StatusCode WritePackageLevel(XmlDocument* document, XmlNode* parent, XmlNamespace* ns, MessageSink* sink,
                             PackageRecord* package, const EventDestinationNode* destination, bool nested,
                             const PublishCall* call, HostAllocator* pool, const SessionCharacters& chars,
                             NestingPath& path) {
  XmlNode* element = nullptr;
  if (ns == nullptr) {
    const SessionLiteral name(chars, "Package");
    const SessionLiteral prefix(chars, kPackagePrefix);
    const SessionLiteral uri(chars, kPackageNamespaceUri);
    element = XmlQualifiedElementCreate(document, name.text(), name.length(), prefix.text(), prefix.length(),
                                        uri.text(), uri.length(), sink);
    if (element == nullptr) return FailureOf(sink);
    ns = XmlNamespaceGet(element);
  }
  XmlWriteScope xml(document, ns, sink, chars);
  StatusCode s = element != nullptr ? kStatusOk : xml.Element("Package", &element);
  if (s == kStatusOk) s = xml.Append(parent, element);
  if (s == kStatusOk) s = xml.FixedAttribute(element, "version", "1.0");
  if (s == kStatusOk && package->descriptionLength != 0) {
    s = xml.TextAttribute(element, "description", package->description, package->descriptionLength, pool);
  }
  if (s == kStatusOk && package->abstractLength != 0) {
    s = xml.TextAttribute(element, "abstract", package->abstractText, package->abstractLength, pool);
  }
  if (s == kStatusOk && !nested) s = TopAttributes(xml, element, sink, destination, call, pool);
  if (s == kStatusOk && package->nameValue != nullptr && package->nameValueLength != 0) {
    s = WriteNameValueAttributes(package->nameValue, package->nameValueLength, element, sink, pool, &chars);
  }
  XmlNode* entries = nullptr;
  if (s == kStatusOk) s = xml.Element("Entries", &entries);
  if (s == kStatusOk) s = xml.Append(element, entries);
  for (EntryRecord* e = package->firstEntry; s == kStatusOk && e != nullptr; e = e->head.next)
    s = WriteOneEntry(xml, entries, e, destination, call, pool, path);
  return s;
}

}  // namespace

StatusCode WritePackageXml(XmlDocument* document, XmlNode* parent, XmlNamespace* ns, MessageSink* sink,
                           PackageRecord* package, const EventDestinationNode* destination, bool nested,
                           const PublishCall* call, HostAllocator* pool, const SessionCharacters* chars) {
  SessionCharacters loaded;
  if (chars == nullptr) {
    if (StatusCode s = LoadSessionCharacters(&loaded); s != kStatusOk) return s;
    chars = &loaded;
  }
  NestingPath path(pool);
  NestingStep step(path, package);
  if (step.status() != kStatusOk) return step.status();
  return WritePackageLevel(document, parent, ns, sink, package, destination, nested, call, pool, *chars, path);
}

StatusCode WriteEntryXml(XmlDocument* document, XmlNode* entries, XmlNamespace* ns, MessageSink* sink,
                         EntryRecord* first, const EventDestinationNode* destination, const PublishCall* call,
                         HostAllocator* pool, const SessionCharacters* chars) {
  SessionCharacters loaded;
  if (chars == nullptr) {
    if (StatusCode s = LoadSessionCharacters(&loaded); s != kStatusOk) return s;
    chars = &loaded;
  }
  XmlWriteScope xml(document, ns, sink, *chars);
  NestingPath path(pool);
  for (EntryRecord* e = first; e != nullptr; e = e->head.next) {
    StatusCode s = WriteOneEntry(xml, entries, e, destination, call, pool, path);
    if (s != kStatusOk) return s;
  }
  return kStatusOk;
}

namespace {

// The text "name=value" of a message about a name/value pair.
void IssueNameValueMessage(uint32_t number, const NameValueNode* node, const char* value, int64_t valueLength,
                           const SessionCharacters& chars, HostAllocator* pool) {
  int64_t size = int64_t{node->nameLength} + 1 + valueLength;
  auto* text = static_cast<char*>(HostAllocate(pool, size, 0));
  if (text == nullptr) {
    kqMessageIssue(kModuleMessageSet, number, node->nameLength, node->name);
    return;
  }
  std::memcpy(text, node->name, static_cast<size_t>(node->nameLength));
  text[node->nameLength] = chars['='];
  if (valueLength > 0) std::memcpy(text + node->nameLength + 1, value, static_cast<size_t>(valueLength));
  kqMessageIssue(kModuleMessageSet, number, size, text);
  HostFree(pool, text, size);
}

bool SameName(const NameValueNode* a, const NameValueNode* b) {
  return a->nameLength == b->nameLength &&
         std::memcmp(a->name, b->name, static_cast<size_t>(a->nameLength)) == 0;
}

// The pair of each name that takes the attribute: the last of the name in
// the list. A table by name (open addressing, at most half full), so that
// the list is read twice whatever its length, not once per pair.
class NameWinners {
 public:
  explicit NameWinners(HostAllocator* pool) : table_(pool) {}

  // Makes the pair its name's winner; false when the table cannot grow.
  bool Take(const NameValueNode* node) {
    const uint64_t hash = HashOf(node);
    if ((used_ + 1) * 2 > table_.Capacity() &&
        !table_.Grow([](const Slot& slot) { return slot.node != nullptr; },
                     [](const Slot* slots, int32_t capacity, const Slot& slot) {
                       return Find(slots, capacity, slot.hash, nullptr);
                     }))
      return false;
    Slot& slot = table_.Slots()[Find(table_.Slots(), table_.Capacity(), hash, node)];
    if (slot.node == nullptr) ++used_;
    slot = Slot{hash, node};
    return true;
  }
  // Whether the pair is its name's winner (every pair was taken before).
  bool Wins(const NameValueNode* node) const {
    return table_.Slots()[Find(table_.Slots(), table_.Capacity(), HashOf(node), node)].node == node;
  }

 private:
  struct Slot {
    uint64_t hash;
    const NameValueNode* node;  // null: a free slot
  };
  static uint64_t HashOf(const NameValueNode* node) { return TextHash(kTextHashStart, node->name, node->nameLength); }
  // The slot of the pair's name, or the free slot where it goes; `node`
  // null: the free slot for a hash (while growing, every name is new).
  static int32_t Find(const Slot* slots, int32_t capacity, uint64_t hash, const NameValueNode* node) {
    return SlotArray<Slot>::Probe(slots, capacity, hash, [&](const Slot& slot) {
      return slot.node == nullptr || (node != nullptr && slot.hash == hash && SameName(slot.node, node));
    });
  }

  SlotArray<Slot> table_;
  int32_t used_ = 0;
};

// One pair as an attribute. A name XML cannot take leaves the pair out,
// and a value with characters XML cannot carry is written with them
// replaced; a message names the pair either way.
StatusCode WriteOnePair(const NameValueNode* node, const char* value, int64_t valueLength, XmlNode* element,
                        MessageSink* sink, const SessionCharacters& chars, HostAllocator* pool) {
  // A name that is no plain XML name would declare a namespace or break
  // the document.
  bool plain = false;
  if (StatusCode s = CheckPlainXmlName(node->name, node->nameLength, pool, &plain); s != kStatusOk) return s;
  if (!plain) {
    IssueNameValueMessage(kXmlMessageNameLeftOut, node, value, valueLength, chars, pool);
    return kStatusOk;
  }
  char* mended = nullptr;
  if (StatusCode s = MendXmlText(chars, value, valueLength, pool, &mended); s != kStatusOk) return s;
  if (mended != nullptr) IssueNameValueMessage(kXmlMessageTextReplaced, node, value, valueLength, chars, pool);
  StatusCode s = kStatusOk;
  if (XmlAttributeSet(element, node->name, node->nameLength, mended != nullptr ? mended : value, valueLength,
                      nullptr, sink) == 0) {
    s = FailureOf(sink);
  }
  if (mended != nullptr) HostFree(pool, mended, valueLength);
  return s;
}

}  // namespace

StatusCode WriteNameValueAttributes(const char* text, int32_t length, XmlNode* element, MessageSink* sink,
                                    HostAllocator* pool, const SessionCharacters* chars) {
  SessionCharacters loaded;
  if (chars == nullptr) {
    if (StatusCode s = LoadSessionCharacters(&loaded); s != kStatusOk) return s;
    chars = &loaded;
  }
  NameValueNode* list = nullptr;
  StatusCode s = NameValueParse(&list, ModuleHost()->sessionEncoding->encodingId, text, &length,
                                kNvPrepend | kNvKeepCase, pool);
  if (s != kStatusOk) {
    kqStatusMessageIssue(0, s);
    return kStatusNameValueListUnparsable;
  }
  // The list is in reverse text order (kNvPrepend): of the pairs of one
  // name, the last in the list (the first in the text) takes the
  // attribute; the values of the others are dropped, and said so.
  NameWinners winners(pool);
  for (const NameValueNode* node = list; node != nullptr && s == kStatusOk; node = node->next)
    if (!winners.Take(node)) s = kStatusNoMemory;
  for (NameValueNode* node = list; node != nullptr && s == kStatusOk; node = node->next) {
    const bool overwritten = !winners.Wins(node);
    if (node->valueCount <= 1) {
      const char* value = node->valueCount == 1 ? node->values[0].text : "";
      int32_t valueLength = node->valueCount == 1 ? node->values[0].length : 0;
      if (overwritten)
        IssueNameValueMessage(kXmlMessageValueDropped, node, value, valueLength, *chars, pool);
      else
        s = WriteOnePair(node, value, valueLength, element, sink, *chars, pool);
      continue;
    }
    int64_t size = 0;
    for (int32_t i = 0; i < node->valueCount; ++i) size += node->values[i].length + 1;
    auto* joined = static_cast<char*>(HostAllocate(pool, size, 2));
    if (joined == nullptr) {
      s = kStatusNoMemory;
      break;
    }
    int64_t at = 0;
    for (int32_t i = 0; i < node->valueCount; ++i) {
      if (i != 0) joined[at++] = (*chars)[','];
      std::memcpy(joined + at, node->values[i].text, static_cast<size_t>(node->values[i].length));
      at += node->values[i].length;
    }
    if (overwritten)
      IssueNameValueMessage(kXmlMessageValueDropped, node, joined, at, *chars, pool);
    else
      s = WriteOnePair(node, joined, at, element, sink, *chars, pool);
    HostFree(pool, joined, size);
  }
  NameValueListFree(list, pool);
  return s;
}

StatusCode FilePhysicalPath(uint32_t nameKind, const char* name, int32_t length, char* buffer,
                            int32_t* pathLength) {
  char reference[kFileRefLength];
  std::memcpy(reference, kBlankFileRef, kFileRefLength);
  TaskSession* session = CurrentTaskSession();
  bool temporary = nameKind != kNameKindFileRef && nameKind != kNameKindTempFileRef;
  // A reference the caller names is a text of the session, padded with its
  // blank; one the host assigns starts as the blank reference.
  char blank = kAsciiBlank;
  if (!temporary) {
    if (StatusCode named = CallerFileReference(name, length, reference, &blank); named != kStatusOk) return named;
  } else {
    StatusCode s = kqFileNameAssign(reference, session, kEngineDisk, name, length, 0);
    if (s != kStatusOk) return s;
  }
  FileInformation info{};
  int64_t unused1 = 0;
  int64_t unused2 = 0;
  StatusCode s = kqFileInfo(nullptr, reference, PrimaryTaskSession(), 1, 0, &info);
  if (s == kStatusOk) {
    *pathLength = kHostPathMax;
    s = kqFileNamePathGet(buffer, pathLength, info.physicalName, info.physicalNameLength, &unused1, &unused2);
    if (s != kStatusOk && !StatusEquals(s, kStatusPathNotFound)) {
      *pathLength = kHostPathMax;
      s = kqFileNamePathGet(buffer, pathLength, reference,
                            static_cast<int64_t>(TrimmedLength(reference, kFileRefLength, blank)), &unused1, &unused2);
    }
  }
  if (temporary && TrimmedLength(reference, kFileRefLength, blank) != 0) kqFileNameDeassign(reference, session);
  return s;
}

}  // namespace zor
