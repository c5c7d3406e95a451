#pragma once
// Stand-in host: the session encoding's transcoders to and from UTF-16
// (SessionEncoding +0x30 and +0x38), on iconv. The session's character set
// is UTF-8 unless a test chooses another one.
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

// The iconv name of the session's character set (e.g. "ISO-8859-1").
void SetSessionCharset(StandInHost& host, std::string charset);
std::string SessionCharset(StandInHost& host);

// A new transcoder from the charset of the encoding id to UTF-16 (what
// LanguageServices +0x100 answers), or null for an unknown id.
EncodingTranscoder* NewUtf16Transcoder(StandInHost& host, uint32_t encodingId);

// Calls of each transcoder so far.
int TranscodeToUtf16Calls(StandInHost& host);
int TranscodeFromUtf16Calls(StandInHost& host);

}  // namespace zor::standin
