// The stand-in URI service "kqeuri" on liburiparser: parsing absolute URIs
// and building percent-encoded file URIs. A URI object keeps its text as
// UTF-8 and gives it back in any known encoding.
#include <uriparser/Uri.h>

#include <cctype>
#include <string>
#include <vector>

#include "frame/messages.h"
#include "platform/host/extension_state.h"
#include "platform/host/extensions.h"

namespace zor::standin {
namespace {

// uri is the first member, so the release and text operations cast the ParsedUri pointer they
// receive back to the whole record.
struct UriRecord {
  ParsedUri uri{};
  StandInHost* host = nullptr;
  std::string text;  // UTF-8
};

StandInHost& HostOf(ExtensionHandle* handle) { return *ServiceOf(handle)->host; }

// Returns null in every case, so callers return its result directly; the status is reported only
// when asked and when there is a sink.
ParsedUri* Refuse(MessageSink* sink, StatusCode status, bool report = true) {
  if (report && sink != nullptr) ReportInto(sink, status);
  return nullptr;
}

// A failure scripted for the operation answers kStatusXmlRefused into the sink unless the script
// says not to report.
bool Scripted(StandInHost& host, const char* operation, MessageSink* sink) {
  bool report = true;
  if (!ExtensionOperationFails(host, operation, &report)) return false;
  if (report && sink != nullptr) ReportInto(sink, kStatusXmlRefused);
  return true;
}

// The host's count of live extension objects drops before the record is deleted.
void UriRelease(void* self) {
  auto* record = static_cast<UriRecord*>(self);
  ExtensionObjectEnded(*record->host);
  delete record;
}

StatusCode TextGet(ParsedUri* self, MemoryPool* pool, uint32_t encodingId, char** text, int64_t* length) {
  auto* record = reinterpret_cast<UriRecord*>(self);
  *text = nullptr;
  *length = 0;
  bool report = true;
  if (ExtensionOperationFails(*record->host, "UriTextGet", &report)) return kStatusXmlRefused;
  std::string converted;
  if (pool == nullptr || !ConvertFromUtf8(*record->host, encodingId, record->text, &converted)) {
    return kStatusXmlBadText;
  }
  // One byte more for the terminator, which the length leaves out, e.g. 5 converted bytes take 6,
  // and the length is 5.
  auto* block = static_cast<char*>(pool->allocate(pool, static_cast<int64_t>(converted.size()) + 1, 0));
  if (block == nullptr) return kStatusNoMemory;
  converted.copy(block, converted.size());
  block[converted.size()] = '\0';
  *text = block;
  *length = static_cast<int64_t>(converted.size());
  return 0;
}

UriRecord* NewUri(StandInHost& host, std::string text, int32_t kind) {
  auto* record = new UriRecord;
  record->uri.head.release = kGuarded<&UriRelease>;
  record->uri.kind = kind;
  record->uri.textGet = kGuarded<&TextGet>;
  record->host = &host;
  record->text = std::move(text);
  ExtensionObjectMade(host);
  return record;
}

bool SchemeIs(const std::string& scheme, const char* name) {
  std::string lower;
  for (char c : scheme) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == name;
}

ParsedUri* Parse(ExtensionHandle* self, uint32_t encodingId, const char* text, int64_t length, MessageSink* sink) {
  StandInHost& host = HostOf(self);
  if (Scripted(host, "UriParse", sink)) return nullptr;
  std::string utf8;
  // The length must be given exactly, since the text need not end in a zero; a null text with
  // length 0 is read as empty.
  if (length < 0 || (text == nullptr && length != 0) ||
      !ConvertToUtf8(host, encodingId, std::string(text == nullptr ? "" : text, static_cast<size_t>(length)),
                     &utf8)) {
    return Refuse(sink, kStatusUriSyntax);
  }
  UriUriA uri;
  const char* errorAt = nullptr;
  if (const int parsed = uriParseSingleUriExA(&uri, utf8.data(), utf8.data() + utf8.size(), &errorAt);
      parsed != URI_SUCCESS) {
    return Refuse(sink, parsed == URI_ERROR_MALLOC ? kStatusNoMemory : kStatusUriSyntax);
  }
  std::string scheme;
  // The scheme is copied out before the parser's members are freed.
  if (uri.scheme.first != nullptr) scheme.assign(uri.scheme.first, uri.scheme.afterLast);
  uriFreeUriMembersA(&uri);
  // A reference without a scheme is refused as not absolute.
  if (scheme.empty()) return Refuse(sink, kStatusUriNotAbsolute);
  int32_t kind = kUriKindOther;
  // Schemes compare without case, so "FILE:" gives the file kind.
  if (SchemeIs(scheme, "zor-mdq")) {
    kind = kUriKindRepository;
  } else if (SchemeIs(scheme, "file")) {
    kind = kUriKindFile;
  } else if (SchemeIs(scheme, "http") || SchemeIs(scheme, "https")) {
    kind = kUriKindHttp;
  }
  UriKindAnswer(host, utf8, &kind);
  return &NewUri(host, std::move(utf8), kind)->uri;
}

bool HostPartValid(const std::string& host) {
  for (char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

ParsedUri* Build(ExtensionHandle* self, const UriBuildRequest* request, MessageSink* sink) {
  StandInHost& host = HostOf(self);
  if (Scripted(host, "UriBuild", sink)) return nullptr;
  // Only escaped file URIs, from a path of at least one unit, are built.
  if (request == nullptr || request->kind != kUriBuildFile || (request->flags & kUriBuildEscape) == 0 ||
      request->path == nullptr || request->pathLength <= 0 || request->hostLength < 0) {
    return Refuse(sink, kStatusUriBuild);
  }
  std::string hostPart(request->host == nullptr ? "" : request->host, static_cast<size_t>(request->hostLength));
  std::string path;
  if (!HostPartValid(hostPart) ||
      !Utf16ToUtf8(std::u16string(request->path, static_cast<size_t>(request->pathLength)), &path)) {
    return Refuse(sink, kStatusUriBuild);
  }
  // Each byte may become three (%XX), with room left over for the prefix.
  std::vector<char> out(path.size() * 3 + 16);
  // A ':' second byte selects Windows filename rules, e.g. "C:\dir".
  bool windows = path.size() >= 2 && path[1] == ':';
  int result = windows ? uriWindowsFilenameToUriStringA(path.c_str(), out.data())
                       : uriUnixFilenameToUriStringA(path.c_str(), out.data());
  std::string built(out.data());
  const std::string prefix = "file://";
  // A Unix path that does not start with '/' is refused even when the conversion succeeds.
  if (result != URI_SUCCESS || built.compare(0, prefix.size(), prefix) != 0 || (path[0] != '/' && !windows)) {
    return Refuse(sink, kStatusUriBuild);
  }
  built.insert(prefix.size(), hostPart);
  return &NewUri(host, std::move(built), kUriKindFile)->uri;
}

}  // namespace

void FillUriOperations(ExtensionHandle* handle) {
  handle->uriParse = kGuarded<&Parse>;
  handle->uriBuild = kGuarded<&Build>;
}

}  // namespace zor::standin
