#pragma once
// HTML charset sniffing: the charset each HTML file declares in a META tag
// of its HEAD, or a fall-back from the entry's encoding text or the
// session's encoding, cached in the file's record.
#include <cstdint>
#include <string>

#include "frame/host_object.h"
#include "frame/message_types.h"
#include "frame/status.h"
#include "package/records.h"

namespace zor {

// The number of the sniffing's message (in kModuleMessageSet).
inline constexpr uint32_t kMessageCharsetDiffers = 88;

// Allocates `size` bytes (not zero-filled) from the pool: 0, or 0x80000803.
StatusCode PoolAllocOrFail(HostAllocator* pool, void** out, int64_t size);

// Scans the file of an 8-character file reference. The outputs receive the
// charset text (from the pool, no terminator; a text an earlier sniff left
// there is freed first), its length, the file offset of the declared value
// (0 when none was matched) and 0 for the fourth field. A declared value
// past the offsets an int32 holds fails with kStatusCharsetOffsetTooLarge.
StatusCode CharsetSniffer(HostAllocator* pool, const char* fileRef, const char* encoding, int32_t encodingLength,
                          char** charset, int32_t* charsetLength, int32_t* valueOffset, int32_t* fourth);

// The charset text of a file's record (host encoding 28, as the
// transports read it) in the session's encoding, for a host or client that
// takes it as session text.
StatusCode CharsetAsSessionText(const char* charset, int32_t length, std::string* text);

// The 8-character file reference of a named file, written into ref8: a
// physical path (name kind 1) gets a temporary reference assigned in
// `scope` with the engine "DISK    " (an existing file by path; the host
// chooses the name when ref8 is blank or zeroed) and *temporary is set;
// any other name is the reference name itself, cut or blank-padded to 8
// characters. Answers the host's status.
StatusCode NamedFileRef(void* scope, const char* name, int32_t nameLength, uint32_t nameKind, char* ref8,
                        bool* temporary);

// A file reference the caller names, written into ref8: a text of the
// session, padded with the session's blank (given back in *blank) to 8
// characters. A name longer than a reference cannot be one: cut, it could
// name another assigned reference, so it answers kStatusReferenceTooLong.
StatusCode CallerFileReference(const char* name, int32_t nameLength, char* ref8, char* blank);

// Sniffs one named file into its record's four fields: a physical path
// (name kind 1) through a temporary DISK reference assigned in `scope` and
// released afterwards, any other name as a reference name (cut or
// blank-padded to 8 characters).
StatusCode SniffNamedFile(HostAllocator* pool, void* scope, const char* name, int32_t nameLength, uint32_t nameKind,
                          const char* encoding, int32_t encodingLength, char** charset, int32_t* charsetLength,
                          int32_t* valueOffset, int32_t* fourth);

// Whether the file reference has a name that is not all the session's
// blanks: a name of only blanks names no file, as an empty one.
bool HasNonBlankName(const HtmlFileRef* file, char blank);

// Sniffs the HTML entry's files in the order body items, contents, frame,
// page, companions; a file without a name (empty or only the session's
// blanks) is skipped. The first failure ends the drive and is its result.
StatusCode SniffHtmlEntryCharsets(HostAllocator* pool, HtmlEntry* entry);

}  // namespace zor
