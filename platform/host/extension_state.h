#pragma once
// Stand-in host: what the XML and URI services share (loadability, scripted
// failures, open objects, text conversion). Internal to the stand-in.
#include <string>

#include "frame/host_extensions.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// A service handle of either service.
struct ServiceRecord {
  ExtensionHandle handle{};  // first: the handle's address is the record's
  StandInHost* host = nullptr;
};
inline ServiceRecord* ServiceOf(ExtensionHandle* handle) { return reinterpret_cast<ServiceRecord*>(handle); }

// Reports the status into the sink at severity 4 (nothing for a null sink).
void ReportInto(MessageSink* sink, StatusCode status) noexcept;

bool ExtensionLoadable(StandInHost& host, const std::u16string& name);
// True when a test scripted this call of the operation to fail; *report
// says whether the failure reports into the sink.
bool ExtensionOperationFails(StandInHost& host, const std::string& operation, bool* report);
// The kind SetUriKind asked UriParse to answer for this text, if any.
bool UriKindAnswer(StandInHost& host, const std::string& utf8, int32_t* kind);
void ExtensionObjectMade(StandInHost& host) noexcept;
void ExtensionObjectEnded(StandInHost& host) noexcept;

// Text in the encoding of the id to UTF-8 and back; false when the id is
// unknown or the text does not convert.
bool ConvertToUtf8(StandInHost& host, uint32_t encodingId, const std::string& text, std::string* utf8);
bool ConvertFromUtf8(StandInHost& host, uint32_t encodingId, const std::string& utf8, std::string* text);

bool Utf16ToUtf8(const std::u16string& text, std::string* utf8);

// The URI operations of a kqeuri handle.
void FillUriOperations(ExtensionHandle* handle);

}  // namespace zor::standin
