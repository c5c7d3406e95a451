#pragma once
// Stand-in host: file references, files, directory listings and paths.
//
// One reference table per host maps 8-character reference names to paths;
// the scope argument of the operations (a TaskSession, its scope word, a
// MemoryContext or a registry) is recorded but does not partition the
// table. Engines: "DISK    " names an existing file by path, "TEMP    "
// makes a new empty temporary file (deleted when the reference is
// deassigned), none (null or blanks) names a directory or file by path. A
// blank or zeroed reference gets a name chosen by the host ("#LN00001",
// ...), written back in the session's characters.
//
// A reference's name is a text of the session, padded with the session's
// blank (0x40 in CP037 and CP1047): the table keys it by the name in the
// stand-in's own characters, letters upper case, so that NOTES, notes and
// NOTES padded name one reference in every session. kqFileNamePathGet
// trims the session's blank from the name or path it is given.
//
// Files open for reading (option word 0 = 1) hand out at most the record
// length (option word 2, or the length a test set for the path) per read,
// then 0x00000801; files open for writing (4242) append, and every write's
// size is recorded. Listings give the directory's members in name order;
// bit 0x04 of byte 44 of the first information record marks a file; the end
// is 0x00000802.
//
// HostFamily39Slot221 (reference, scope) is recorded and answers 0.
//
// Every operation is recorded ("kqFileOpen #LN00001 r", ...) and can be made
// to fail with a chosen status. References, files and listings still open
// when the host finishes are reports; temporary files are removed then.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/host_files.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

// Operation names for failures and counts: the slot names, and "read" and
// "write" for the open file's operations.
void SetFileServiceFailure(StandInHost& host, const std::string& operation, StatusCode status);
// Fails only the n-th call (1-based) of the operation; 0 clears. A failed
// kqFileClose still closes the file, as a close whose last write failed
// does; a failed write writes nothing.
void SetFileServiceFailureAt(StandInHost& host, const std::string& operation, int call, StatusCode status);
int FileServiceCalls(StandInHost& host, const std::string& operation);
// Every call so far, one line each: operation name and its main argument.
std::vector<std::string> FileServiceLog(StandInHost& host);

// Assigns a reference as a host program would (no engine). The name here
// and below is in the stand-in's own characters (ASCII), whatever the
// session.
void AssignFileRef(StandInHost& host, const std::string& name, const std::string& path);
// Deassigns a reference as kqFileNameDeassign does (recorded and
// scriptable as that operation): for the host's own objects that hold one.
StatusCode DeassignFileRef(StandInHost& host, const char* name8, void* scope);
// The path of an assigned reference, and the scope it was assigned in.
std::optional<std::string> FileRefPath(StandInHost& host, const std::string& name);
void* FileRefScope(StandInHost& host, const std::string& name);
std::vector<std::string> AssignedFileRefs(StandInHost& host);

// The record length kqFileInfo and reads use for a file, instead of the
// length it was opened with.
void SetFileRecordLength(StandInHost& host, const std::string& path, int32_t length);
// Files opened from now on have only the stream table (+0x28, word +0x20).
void SetFileStreamTableOnly(StandInHost& host, bool only);
// Sizes of the writes so far, in order.
std::vector<int64_t> FileWritePieces(StandInHost& host);
int OpenFiles(StandInHost& host);
int OpenListings(StandInHost& host);
// The host's directory for temporary files (made on first use).
std::string TempFileDir(StandInHost& host);

// The table's key of an 8-character reference as a module hands it over:
// the session's text without its trailing blanks (zero bytes count as
// blanks), in the stand-in's characters, letters upper case, padded to 8.
// A reference of blanks only (the session's or ASCII's) or zero bytes is
// the blank key.
std::string FileRefName(const char* name8);

}  // namespace zor::standin
