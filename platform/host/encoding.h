#pragma once
// Stand-in host: the session encoding's transcoders to and from UTF-16
// (SessionEncoding +0x30 and +0x38), on iconv. The session's character set
// is UTF-8 unless a test chooses another one; the session encoding's ids
// (+0x2C, +0x14) follow it.
//
// The encoding services (kqTranscode, kqEncodingOpen, kqEncodingOpenById,
// kqEncodingInfoGet, kqEncodingAttributeGet) know these encodings by id:
// 20 UTF-8, 28 ISO-8859-1 (also opened as "LATIN1"), 1 ASCII, 37
// "EBCDIC037" (iconv's CP037) and 1047 "EBCDIC1047"/"CP1047". Attribute 11
// is the charset name ("utf-8", "iso-8859-1", "us-ascii", "ibm037",
// "ibm-1047"); kind 1 looks it up by the 4-byte key ("UTF8", "LAT1", "ASCI",
// "E037", "1047") that kqEncodingInfoGet puts after "SESS" in the session
// description's name; kind 2 by the key kqEncodingOpenById hands out (the
// encoding's first name, e.g. "LATIN1").
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/host/standin_host.h"

namespace zor::standin {

// The iconv name of the session's character set (e.g. "ISO-8859-1"):
// its letters fold and classify in its own characters. A set iconv does
// not know answers kStatusEncodingUnknown and changes nothing.
StatusCode SetSessionCharset(StandInHost& host, std::string charset);
std::string SessionCharset(StandInHost& host);
// The ASCII character a byte of the session's charset is, or 0.
char SessionByteAscii(StandInHost& host, char byte);

// The host's own text (UTF-8: its catalogue's and status texts) as a
// program of the session reads it, in the session's characters; a
// character the session has no form for becomes the session's '?'.
std::string SessionTextOfUtf8(StandInHost& host, std::string_view utf8);
// A session text as the host's logs and message lines show it, in their
// own characters (UTF-8); a byte that is no character of the session shows
// as \xNN.
std::string LogTextOfSession(StandInHost& host, std::string_view session);

// The iconv name of a known encoding id; empty for an unknown one.
std::string IconvNameOf(uint32_t encodingId);

// The blank of the active host's session, in which the host pads its
// values and variables: 0x40 in the EBCDIC encodings, else 0x20.
char SessionBlank();

// A new transcoder from the charset of the encoding id to UTF-16 (what
// LanguageServices +0x100 answers), or null for an unknown id.
EncodingTranscoder* NewUtf16Transcoder(StandInHost& host, uint32_t encodingId);

// The session description's name is blank (false) or "SESS" + key (true, default).
void SetSessionEncodingNamed(StandInHost& host, bool named);
// Replaces the charset attribute of an encoding (an empty text: none).
void SetEncodingCharsetAttribute(StandInHost& host, uint32_t id, std::string charset);
// Makes an encoding service ("kqTranscode", "kqEncodingOpen", ...) answer
// the status (0: normally); kqEncodingAttributeGet then answers null.
void SetEncodingServiceFailure(StandInHost& host, const std::string& operation, StatusCode status);
int EncodingServiceCalls(StandInHost& host, const std::string& operation);

// Calls of each transcoder so far.
int TranscodeToUtf16Calls(StandInHost& host);
int TranscodeFromUtf16Calls(StandInHost& host);

}  // namespace zor::standin
