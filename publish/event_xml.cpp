// The event message: an Event document with a Header, and a Body that
// holds the package description (the short form of a package event) or
// the content of a body file (the full form of an EventRecord). The
// document goes into the record's memory stream through XmlStreamWrite;
// a body file is read through the reader callbacks below.
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "package/records.h"
#include "publish/charset_sniffer.h"
#include "publish/event_record.h"
#include "publish/event_xml.h"
#include "publish/xml_support.h"

namespace zor {
namespace {

constexpr char kEventPrefix[] = "zor-event";
constexpr char kEventRoot[] = "Event";
// Initial size of the memory stream that XmlStreamWrite opens on its first call.
constexpr int64_t kStreamInitialSize = 32768;
// Both the record length the body file is opened with and the most bytes asked for in each read.
constexpr int32_t kBodyRecordLength = 1024;
// Width of the formatted SentAt field. Buffers hold one more byte for the field's zero byte.
constexpr int32_t kDateTimeWidth = 19;
constexpr int32_t kDateTimeFormatKind = 70;

}  // namespace

// Each member is released only if Open got far enough to set it, so a partly opened document can
// be destroyed. The order is document, then service, then sink.
EventDocument::~EventDocument() {
  if (document_ != nullptr) XmlRelease(document_);
  if (service_ != nullptr) XmlRelease(service_);
  if (sink_ != nullptr) MessageSinkRelease(sink_);
}

StatusCode EventDocument::LoadCharacters() {
  // The flag is set only on success, so a failed load is tried again on the next call.
  if (charsLoaded_) return kStatusOk;
  StatusCode s = LoadSessionCharacters(&chars_);
  charsLoaded_ = s == kStatusOk;
  return s;
}

// Runs in a fixed order: characters, XML service, message sink, the document with its root, the
// root's name attribute, then Header with Version and SentAt. On any failure the status is
// returned, and whatever was already acquired stays in the members for the destructor.
StatusCode EventDocument::Open(const char* name, int64_t nameLength, HostAllocator* pool) {
  if (StatusCode s = LoadCharacters(); s != kStatusOk) return s;
  service_ = kqExtensionLoad(ModuleKernel(), u"kqexml", 6, nullptr);
  if (service_ == nullptr) return kStatusServiceNotHad;
  sink_ = kqMessageSinkCreate(0, 0);
  if (sink_ == nullptr) return kStatusServiceNotHad;
  // The literals are converted to session characters because the document is created with the
  // session's encoding id.
  const SessionLiteral prefix(chars_, kEventPrefix);
  const SessionLiteral uri(chars_, kEventNamespaceUri);
  const SessionLiteral root(chars_, kEventRoot);
  XmlDocumentBlock block{};
  block.encodingId = chars_.sessionId();
  block.one = 1;
  block.prefix = prefix.text();
  block.prefixLength = prefix.length();
  block.namespaceUri = uri.text();
  block.namespaceUriLength = uri.length();
  block.rootName = root.text();
  block.rootNameLength = root.length();
  block.flags = kXmlDocumentFlags;
  document_ = XmlDocumentCreate(service_, &block, sink_);
  // When the document cannot be created, the sink holds the reason.
  if (document_ == nullptr) return FailureOf(sink_);
  root_ = XmlDocumentRoot(document_);
  ns_ = XmlNamespaceGet(root_);
  XmlWriteScope xml = Scope();
  StatusCode s = xml.TextAttribute(root_, "name", name, nameLength, pool);
  if (s == kStatusOk) s = xml.Element("Header", &header_);
  if (s == kStatusOk) s = xml.Append(root_, header_);
  const SessionLiteral version(chars_, "1.0");
  if (s == kStatusOk) s = xml.TextElement(header_, "Version", version.text(), version.length());
  char sentAt[kDateTimeWidth + 1];
  int32_t sentAtLength = 0;
  if (s == kStatusOk) s = SentAtText(chars_, sentAt, &sentAtLength);
  if (s == kStatusOk) s = xml.TextElement(header_, "SentAt", sentAt, sentAtLength);
  return s;
}

// Appended to the root after Open has added the Header, so Body always follows Header.
StatusCode EventDocument::Body(XmlNode** body) {
  XmlWriteScope xml = Scope();
  StatusCode s = xml.Element("Body", body);
  if (s == kStatusOk) s = xml.Append(root_, *body);
  return s;
}

// Serializes the document as UTF-8 through XmlStreamWrite into the record's stream. On failure,
// the sink's collected status is returned first, then the status XmlStreamWrite left in the writer
// block, then the sink's failure.
StatusCode EventDocument::Write(EventRecord* record, HostAllocator* pool) {
  XmlWriterBlock writer{};
  writer.write = &XmlStreamWrite;
  writer.record = record;
  if (XmlDocumentWrite(document_, &writer, kEncodingUtf8, sink_) != kStatusOk) {
    // The sink's status first; the stream's own when the sink has none.
    StatusCode collected = SinkCollectedStatus(sink_);
    if (collected != kStatusOk) return collected;
    return writer.status != kStatusOk ? writer.status : FailureOf(sink_);
  }
  // The buffer is set up only after a successful write.
  record->bufferSize = kEventBufferSize;
  record->buffer = static_cast<char*>(HostAllocate(pool, kEventBufferSize, 2));
  return record->buffer != nullptr ? kStatusOk : kStatusNoMemory;
}

// Looks up the DATETIME format, applies it to the current time in a 19-wide field, and
// left-justifies the result with the session blank. The length is zeroed first, so it stays 0 when
// the lookup or the formatting fails.
StatusCode SentAtText(const SessionCharacters& chars, char* text, int32_t* length) {
  *length = 0;
  void* format = nullptr;
  StatusCode s = kqFormatLookup(PrimaryTaskSession(), "DATETIME", 8, kDateTimeFormatKind, 0, &format);
  if (s != kStatusOk) return s;
  char field[kDateTimeWidth + 1] = {};
  s = kqFormatApply(kqDateTimeNow(), kDateTimeWidth, 0, format, field);
  if (s != kStatusOk) return s;
  // The field's zero byte counts as significant; it is left out.
  int32_t significant = 0;
  Justify(field, kDateTimeWidth + 1, 'l', &significant, nullptr, chars[' ']);
  *length = significant > 0 ? significant - 1 : 0;
  std::memcpy(text, field, static_cast<size_t>(*length));
  return kStatusOk;
}

namespace {

// A text counts as given only with a non-null pointer and a nonzero length.
bool TextSet(const char* text, int32_t length) { return text != nullptr && length != 0; }

// Writes the optional Header children in a fixed order: Identity, Priority, Credentials, SentFrom,
// Response and Properties. Each is written only when its length, value or count is nonzero, and
// the first failing step stops the rest.
StatusCode HeaderDetails(XmlWriteScope& xml, XmlNode* header, const EventRecord* r, HostAllocator* pool) {
  StatusCode s = kStatusOk;
  if (r->identityLength != 0) s = xml.TextElement(header, "Identity", r->identity, r->identityLength);
  if (s == kStatusOk && r->priorityLength != 0) s = xml.TextElement(header, "Priority", r->priority, r->priorityLength);
  // The element is written when either length is nonzero, even if its pointer is null. Each
  // attribute is added only for a text TextSet accepts. The domain is looked at only inside this
  // branch, so a domain without a user or password is not written.
  if (s == kStatusOk && (r->userLength != 0 || r->passwordLength != 0)) {
    // The password goes to the receiving peer as an attribute; it is never
    // traced or put into a message.
    XmlNode* credentials = nullptr;
    s = xml.Element("Credentials", &credentials);
    if (s == kStatusOk) s = xml.Append(header, credentials);
    if (s == kStatusOk && TextSet(r->user, r->userLength)) s = xml.Attribute(credentials, "name", r->user, r->userLength);
    if (s == kStatusOk && TextSet(r->password, r->passwordLength)) {
      s = xml.Attribute(credentials, "password", r->password, r->passwordLength);
    }
    if (s == kStatusOk && TextSet(r->domain, r->domainLength)) {
      s = xml.Attribute(credentials, "domain", r->domain, r->domainLength);
    }
  }
  if (s == kStatusOk && r->sentFromLength != 0) s = xml.TextElement(header, "SentFrom", r->sentFrom, r->sentFromLength);
  if (s == kStatusOk && r->response != 0) {
    XmlNode* response = nullptr;
    s = xml.Element("Response", &response);
    if (s == kStatusOk) s = xml.Append(header, response);
    // Any nonzero response writes the element, but only the two known values get a type attribute;
    // for example, 0x30000000 gives a Response with no type.
    const char* type = r->response == kResponseResult ? "result" : r->response == kResponseAck ? "ack" : nullptr;
    if (s == kStatusOk && type != nullptr) s = xml.FixedAttribute(response, "type", type);
  }
  if (s == kStatusOk && r->propertyCount >= 1) {
    XmlNode* properties = nullptr;
    s = xml.Element("Properties", &properties);
    if (s == kStatusOk) s = xml.Append(header, properties);
    // Each property is an element of its own name, in no namespace.
    XmlWriteScope plain(xml.document(), nullptr, xml.sink(), xml.chars());
    for (int32_t i = 0; s == kStatusOk && i < r->propertyCount; ++i) {
      // A missing array is read as all-null entries, which the record treats as empty texts.
      const char* name = r->propertyNames == nullptr ? nullptr : r->propertyNames[i];
      const char* value = r->propertyValues == nullptr ? nullptr : r->propertyValues[i];
      bool named = false;
      // A name that is not a plain XML name fails the whole header with kStatusBadXmlName, and the
      // remaining properties are not written.
      s = CheckPlainXmlName(name, CStringLength(name), pool, &named);
      if (s == kStatusOk && !named) s = kStatusBadXmlName;
      if (s != kStatusOk) break;
      s = plain.NamedTextElement(properties, name, CStringLength(name), value, CStringLength(value));
    }
  }
  return s;
}

// Parses the body file through the reader callbacks, with the session encoding as both source and
// target, then appends the parsed tree under Body. The tree is released after the append whether
// or not the append succeeded.
StatusCode BodyFromFile(EventDocument& event, XmlNode* body, EventRecord* record) {
  XmlReaderContext context{};
  context.close = &XmlStreamClose;
  context.open = &XmlStreamOpen;
  context.read = &XmlStreamRead;
  context.record = record;
  XmlReaderBlock block{};
  block.sourceEncoding = ModuleHost()->sessionEncoding->encodingId;
  block.targetEncoding = block.sourceEncoding;
  block.flags = kXmlReaderFlags;
  block.context = &context;
  XmlNode* tree = XmlInputParse(event.service(), &block, event.sink());
  // A reader that was opened is closed, whatever the service did.
  XmlStreamClose(&context);
  // The reader's own status comes first, as the callbacks set it. Otherwise any status the sink
  // collected is issued as a message, and kStatusBodyFile is returned.
  if (tree == nullptr) {
    if (context.status != kStatusOk) return context.status;
    StatusCode collected = SinkCollectedStatus(event.sink());
    if (collected != kStatusOk) kqStatusMessageIssue(0, collected);
    return kStatusBodyFile;
  }
  StatusCode s = XmlTreeAppend(body, tree, event.sink()) != nullptr ? kStatusOk : FailureOf(event.sink());
  XmlRelease(tree);
  return s;
}

}  // namespace

// Builds the full event document. Each step runs only if every earlier one succeeded, and the body
// file is read only when the record names one. The EventDocument destructor releases the XML
// objects on every path.
StatusCode WriteEventXml(EventRecord* record, HostAllocator* pool) {
  EventDocument event;
  StatusCode s = event.Open(record->name, record->nameLength, pool);
  XmlWriteScope xml = event.Scope();
  if (s == kStatusOk) s = HeaderDetails(xml, event.header(), record, pool);
  XmlNode* body = nullptr;
  if (s == kStatusOk) s = event.Body(&body);
  if (s == kStatusOk && TextSet(record->bodyFile, record->bodyFileLength)) s = BodyFromFile(event, body, record);
  if (s == kStatusOk) s = event.Write(record, pool);
  return s;
}

StatusCode XmlStreamWrite(XmlWriterBlock* block, const uint8_t* bytes, int64_t count) {
  EventRecord* record = block->record;
  StatusCode s = kStatusOk;
  // The stream is opened on the first call even when that call carries no bytes.
  if (record->stream == nullptr) s = kqStreamOpen(&record->stream, kStreamInitialSize, 4, 1, CurrentTaskSession());
  if (s == kStatusOk && count > 0) s = kqStreamWrite(record->stream, bytes, count);
  // The real status is kept in the writer block for EventDocument::Write, while the service only
  // sees kXmlWriteFailed.
  if (s != kStatusOk) {
    block->status = s;
    return kXmlWriteFailed;
  }
  // The running total lives in an int32, so the byte count is narrowed on each call.
  if (count > 0) record->streamBytes += static_cast<int32_t>(count);
  return kStatusOk;
}

namespace {

// A reference the context assigned itself (a body file named by path):
// the blank reference it started from is ASCII, as kBlankFileRef.
bool AssignedReference(const XmlReaderContext* context) {
  // Only a reference XmlStreamOpen assigned from a path is deassigned here; a reference named by
  // the caller stays assigned. A blank reference trims to length 0, so nothing is deassigned for
  // it.
  return context->record->bodyFileKind != kNameKindFileRef &&
         TrimmedLength(context->reference, kFileRefLength, kAsciiBlank) != 0;
}

void ReleaseReference(XmlReaderContext* context) {
  if (AssignedReference(context)) kqFileNameDeassign(context->reference, context->session);
  // Blanked after release, so a later call finds nothing assigned and deassigns nothing.
  std::memcpy(context->reference, kBlankFileRef, kFileRefLength);
}

StatusCode ReaderFailed(XmlReaderContext* context, StatusCode status) {
  kqStatusMessageIssue(0, status);
  // Records kStatusBodyFile rather than the status just issued, so BodyFromFile returns
  // kStatusBodyFile.
  context->status = kStatusBodyFile;
  return kXmlReadFailed;
}

}  // namespace

// Starts from a blank reference. For a file reference name, the caller's reference is resolved
// into the context; for a path, a reference is assigned to the path on the engine disk. The file
// is then opened for reading with 1024-byte records. On failure the file is cleared and any
// reference that was assigned is released.
StatusCode XmlStreamOpen(XmlReaderContext* context) {
  EventRecord* record = context->record;
  context->session = CurrentTaskSession();
  std::memcpy(context->reference, kBlankFileRef, kFileRefLength);
  StatusCode s = kStatusOk;
  if (record->bodyFileKind == kNameKindFileRef) {
    // A name too long to be a reference could name another assigned
    // reference, whose file would become the body.
    char blank = 0;
    const StatusCode named = CallerFileReference(record->bodyFile, record->bodyFileLength, context->reference, &blank);
    // Unlike other failures, the context keeps kStatusReferenceTooLong itself as its status.
    if (named == kStatusReferenceTooLong) {
      context->file = nullptr;
      kqStatusMessageIssue(0, kStatusReferenceTooLong);
      context->status = kStatusReferenceTooLong;
      return kXmlReadFailed;
    }
    if (named != kStatusOk) return ReaderFailed(context, named);
  } else {
    s = kqFileNameAssign(context->reference, context->session, kEngineDisk, record->bodyFile,
                         record->bodyFileLength, 0);
  }
  if (s == kStatusOk) {
    FileOpenOptions options = FileOpenOptionsFor(kFileOpenRead, kBodyRecordLength);
    HostFile* file = nullptr;
    s = kqFileOpen(&file, context->reference, context->session, &options);
    context->file = file;
  }
  if (s != kStatusOk) {
    context->file = nullptr;
    ReleaseReference(context);
    return ReaderFailed(context, s);
  }
  return kStatusOk;
}

StatusCode XmlStreamRead(XmlReaderContext* context, const uint8_t** bytes, int64_t* count) {
  *bytes = nullptr;
  *count = 0;
  // A read with no open file fails as a body file error.
  if (context->file == nullptr) return ReaderFailed(context, kStatusBodyFile);
  const char* data = nullptr;
  int32_t length = kBodyRecordLength;
  StatusCode s = HostFileRead(static_cast<HostFile*>(context->file), &data, &length);
  // End of file is compared under the mask, so every status in that class ends the parse normally
  // instead of failing it.
  if ((s & kStatusCompareMask) == kStatusEndOfFile) return kXmlReadEnd;
  if (s != kStatusOk) return ReaderFailed(context, s);
  *bytes = reinterpret_cast<const uint8_t*>(data);
  *count = length;
  return kStatusOk;
}

// BodyFromFile calls this after every parse. Because it clears the file and blanks the reference,
// a second call closes and deassigns nothing.
StatusCode XmlStreamClose(XmlReaderContext* context) {
  if (context->file != nullptr) {
    kqFileClose(static_cast<HostFile*>(context->file));
    context->file = nullptr;
  }
  ReleaseReference(context);
  return kStatusOk;
}

}  // namespace zor
