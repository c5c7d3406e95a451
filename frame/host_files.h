#pragma once
// Host records of the file, directory and encoding services: an open host
// file and its two operation tables, the file information record, the
// member information of a directory listing, the options of a file open
// and the session encoding's description. Offsets are pinned below.
#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace zor {

// A file reference: an 8-character, blank-padded name. All blanks (or all
// zero bytes) before the host assigned it.
inline constexpr int32_t kFileRefLength = 8;
inline constexpr char kBlankFileRef[kFileRefLength + 1] = "        ";
inline constexpr char kEngineDisk[kFileRefLength + 1] = "DISK    ";
inline constexpr char kEngineTemp[kFileRefLength + 1] = "TEMP    ";
// Room the host's path operations fill at most.
inline constexpr int32_t kHostPathMax = 260;

struct HostFile;
// Read: (file or stream word, out pointer to the host's bytes, in/out
// length, out word not used) -> status. Write: (file or stream word,
// bytes, count, 0) -> status.
using HostFileReadFn = StatusCode (*)(void* self, const char** data, int32_t* length, int64_t* unused) noexcept;
using HostFileWriteFn = StatusCode (*)(void* self, const void* bytes, int64_t count, uint64_t zero) noexcept;

// The file's own operation table (file +0x60): called with the file.
struct HostFileOps {
  uint8_t reserved00[0x28];
  HostFileReadFn read;    // +0x28
  HostFileWriteFn write;  // +0x30
};
static_assert(offsetof(HostFileOps, read) == 0x28);
static_assert(offsetof(HostFileOps, write) == 0x30);

// The stream table (file +0x28): called with the word at file +0x20.
struct HostFileStreamOps {
  uint8_t reserved00[0x08];
  HostFileReadFn read;    // +0x08
  HostFileWriteFn write;  // +0x10
};
static_assert(offsetof(HostFileStreamOps, read) == 0x08);
static_assert(offsetof(HostFileStreamOps, write) == 0x10);

// An open host file (kqFileOpen). A file has the table at +0x60, or only
// the stream table at +0x28 with its word at +0x20.
struct HostFile {
  uint8_t reserved00[0x20];
  void* streamWord;                     // +0x20
  const HostFileStreamOps* streamOps;   // +0x28
  uint8_t reserved30[0x30];
  const HostFileOps* ops;               // +0x60
};
static_assert(offsetof(HostFile, streamWord) == 0x20);
static_assert(offsetof(HostFile, streamOps) == 0x28);
static_assert(offsetof(HostFile, ops) == 0x60);

// Reads the next piece of an open file through whichever table it has.
inline StatusCode HostFileRead(HostFile* file, const char** data, int32_t* length) {
  int64_t unused = 0;
  if (file->ops != nullptr && file->ops->read != nullptr) return file->ops->read(file, data, length, &unused);
  return file->streamOps->read(file->streamWord, data, length, &unused);
}
// Writes bytes to an open file through whichever table it has.
inline StatusCode HostFileWrite(HostFile* file, const void* bytes, int64_t count) {
  if (file->ops != nullptr && file->ops->write != nullptr) return file->ops->write(file, bytes, count, 0);
  return file->streamOps->write(file->streamWord, bytes, count, 0);
}

// The 40-byte options of kqFileOpen: ten words, all 0 except these.
struct FileOpenOptions {
  uint32_t mode;          // word 0: 1 read, 4242 write (appending)
  uint32_t word1;         // word 1: 2
  uint32_t recordLength;  // word 2
  uint32_t reserved3[3];
  uint32_t word6;         // word 6: 2
  uint32_t reserved7[3];
};
static_assert(sizeof(FileOpenOptions) == 40);
static_assert(offsetof(FileOpenOptions, recordLength) == 8);
static_assert(offsetof(FileOpenOptions, word6) == 24);
inline constexpr uint32_t kFileOpenRead = 1;
inline constexpr uint32_t kFileOpenWrite = 4242;
// The options of a file opened to read (kFileOpenRead) or to append
// (kFileOpenWrite) in records of the given length.
inline FileOpenOptions FileOpenOptionsFor(uint32_t mode, uint32_t recordLength) {
  FileOpenOptions options{};
  options.mode = mode;
  options.word1 = 2;
  options.recordLength = recordLength;
  options.word6 = 2;
  return options;
}

// The 616-byte information record of kqFileInfo.
struct FileInformation {
  const char* physicalName;  // +0: the host's text, valid while the reference stays assigned
  int32_t physicalNameLength;  // +8
  uint32_t reserved12;
  int32_t recordLength;      // +16: of the open file, 0 when it has none
  uint8_t reserved20[596];
};
static_assert(offsetof(FileInformation, physicalName) == 0);
static_assert(offsetof(FileInformation, physicalNameLength) == 8);
static_assert(offsetof(FileInformation, recordLength) == 16);
static_assert(sizeof(FileInformation) == 616);

// One of the eleven 56-byte member records kqDirectoryRead fills.
struct DirectoryMemberInfo {
  uint8_t reserved00[44];
  uint8_t kindFlags;  // +44: bit 0x04 marks a file
  uint8_t reserved45[11];
};
static_assert(offsetof(DirectoryMemberInfo, kindFlags) == 44);
static_assert(sizeof(DirectoryMemberInfo) == 56);
inline constexpr int32_t kDirectoryInfoRecords = 11;
inline constexpr uint8_t kMemberIsFile = 0x04;

// kqEncodingInfoGet's description of the session encoding: its 8-character
// name, blank when the session's encoding has none; characters 5 to 8 are
// the encoding's 4-byte key.
struct EncodingDescription {
  char name[8];  // +0
  uint32_t encodingId;  // +8
  uint8_t reserved12[20];
};
static_assert(offsetof(EncodingDescription, name) == 0);
static_assert(offsetof(EncodingDescription, encodingId) == 8);
static_assert(sizeof(EncodingDescription) == 32);

// Host encoding ids: every written CSV line and XML document is in 20,
// the HTML keywords and a sniffed charset value in 28.
inline constexpr uint32_t kEncodingUtf8 = 20;
inline constexpr uint32_t kEncodingAscii = 1;
inline constexpr uint32_t kEncodingLatin1 = 28;
// kqEncodingAttributeGet's attribute: the charset name.
inline constexpr uint32_t kEncodingAttributeCharset = 11;

}  // namespace zor
