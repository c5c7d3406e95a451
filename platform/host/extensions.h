#pragma once
// Stand-in host: the XML service "kqexml" (on libxml2) and the URI service
// "kqeuri" (on liburiparser), handed out by kqExtensionLoad beside kqdoken.
//
// Texts arrive in the encoding whose id the caller names (the session's,
// or 20 for UTF-8) and are kept as UTF-8. A name that is not an XML name
// without prefix, the name "xmlns", and text that XML cannot carry are
// refused: the operation answers null and reports its status into the
// sink it was given. Documents are written as UTF-8 (id 20 only). Parsing
// reads through the caller's reader callbacks, never from the network,
// and refuses a document type declaration.
//
// The URI service parses absolute URIs only; the kind of a parsed URI is
// 11 for the scheme zor-mdq, 6 for file, 3 for http and https, 1 for any
// other. UriBuild makes a file URI (kind 25, flag 1) whose path is
// percent-encoded, with the request's host part.
#include <string>

#include "frame/host_extensions.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// kqExtensionLoad's answer for "kqexml" and "kqeuri" (null for any other
// name, which the caller then offers elsewhere).
ExtensionHandle* LoadServiceExtension(StandInHost& host, const std::u16string& name);

// The XML document (UTF-8) indented for a person to read, one element a
// line, by libxml2's formatting; the document as it is when it does not
// parse. For the example programs, which print what a module wrote.
std::string IndentedXml(const std::string& document);

// Whether the service of that name can be loaded (default: yes).
void SetExtensionLoadable(StandInHost& host, const std::u16string& name, bool loadable);

// Makes an XML or URI operation fail. `operation` is the operation's name
// ("XmlDocumentCreate", "XmlElementCreate", "XmlQualifiedElementCreate",
// "XmlTextCreate", "XmlChildAppend", "XmlAttributeSet", "XmlDocumentWrite",
// "XmlInputParse", "UriParse", "UriBuild", "UriTextGet"); the call after
// `skip` successful ones fails, and every later one. With `report` false
// the failure reports nothing into the sink.
void FailExtensionOperation(StandInHost& host, std::string operation, int skip = 0, bool report = true);
// UriParse answers `kind` for a URI of exactly this text (UTF-8), whatever
// its scheme says, so that a test can hand a caller any kind; kind 0
// forgets the text again.
void SetUriKind(StandInHost& host, std::string text, int32_t kind);
// Forgets every failure FailExtensionOperation asked for.
void ClearExtensionFailures(StandInHost& host);

// The iconv name of an encoding id: the session's id gives the session's
// charset, any other known id its own; empty when unknown.
std::string CharsetOfEncoding(StandInHost& host, uint32_t encodingId);

// Open objects of the two services (handles, documents, parsed trees,
// URIs, transcoders); every one left at the end is reported.
int OpenExtensionObjects(StandInHost& host);

}  // namespace zor::standin
