// The charset sniffer's host side: file, encodings, fall-backs.
#include "publish/charset_sniffer.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/no_throw.h"
#include "frame/text.h"
#include "frame/utf16.h"
#include "publish/charset_scanner.h"
#include "publish/event_record.h"
#include "frame/session_characters.h"

namespace zor {
namespace {

constexpr int32_t kDefaultBuffer = 8192;
constexpr char kSystemPathname[] = "(system-specific pathname)";

enum class EncodingKind { kNone, kAscii, kRs25, kRs15, kOther };

// The encoding texts that choose the keyword encoding are session text:
// compared, case-blind, with the session's form of each keyword.
EncodingKind Classify(const SessionCharacters& chars, const char* text, int32_t length) {
  if (text == nullptr || length == 0) return EncodingKind::kNone;
  if (SessionKeywordIs(chars, text, length, "ASCII")) return EncodingKind::kAscii;
  if (SessionKeywordIs(chars, text, length, "EBCDIC_RS25")) return EncodingKind::kRs25;
  if (SessionKeywordIs(chars, text, length, "EBCDIC_RS15")) return EncodingKind::kRs15;
  return EncodingKind::kOther;
}

// Transcodes `length` bytes in place-sized form between two single-byte
// host encodings (the keyword encodings and 28 keep byte counts).
StatusCode TranscodeBytes(const char* from, int32_t length, uint32_t fromId, char* to, uint32_t toId,
                          int64_t room, int64_t* written) {
  int64_t targetLength = room;
  int64_t needed = 0;
  StatusCode s = kqTranscode(from, length, fromId, to, &targetLength, toId, &needed);
  *written = s == kStatusOk ? targetLength : 0;
  return s;
}

// Transcodes every keyword from host encoding 28 into the keyword encoding.
StatusCode TranscodeKeywords(uint32_t id, CharsetKeywords* keywords) {
  CharsetKeywords plain = PlainCharsetKeywords();
  char out[sizeof(CharsetKeywords) * 4];
  int64_t written = 0;
  StatusCode s = TranscodeBytes(reinterpret_cast<const char*>(&plain), sizeof plain, kEncodingLatin1, out, id,
                                sizeof out, &written);
  if (s != kStatusOk) return s;
  if (written != static_cast<int64_t>(sizeof plain)) return kStatusTranscodeNoMapping;
  std::memcpy(keywords, out, sizeof plain);
  return kStatusOk;
}

// `length` bytes of text in one host encoding, in another, into *out.
StatusCode TranscodeText(const char* text, int64_t length, uint32_t fromId, uint32_t toId, std::string* out) {
  out->clear();
  if (text == nullptr || length <= 0) return kStatusOk;
  if (fromId == toId) {
    out->assign(text, static_cast<size_t>(length));
    return kStatusOk;
  }
  // Four bytes a byte is room for the longest form any of the host's
  // encodings gives a character of a single-byte one.
  out->resize(static_cast<size_t>(length) * 4);
  int64_t written = static_cast<int64_t>(out->size());
  int64_t needed = 0;
  StatusCode s = kqTranscode(text, length, fromId, out->data(), &written, toId, &needed);
  if (s != kStatusOk) {
    out->clear();
    return s;
  }
  out->resize(static_cast<size_t>(written));
  return kStatusOk;
}

// Whether two texts of host encoding 28 (Latin-1) are equal case-blind in
// Latin-1: each byte is the code point of its character, folded through
// the built-in case table. The session's fold table folds the session's
// characters and says nothing about these.
bool Latin1EqualNoCase(const char* a, int32_t aLength, const char* b, int32_t bLength) {
  if (aLength != bLength) return false;
  for (int32_t i = 0; i < aLength; ++i) {
    if (Utf16LowerUnit(static_cast<uint8_t>(a[i])) != Utf16LowerUnit(static_cast<uint8_t>(b[i]))) return false;
  }
  return true;
}

// A new pool text holding a copy of `length` bytes.
StatusCode CopyToPool(HostAllocator* pool, const char* text, int32_t length, char** out) {
  void* block = nullptr;
  if (PoolAllocOrFail(pool, &block, length) != kStatusOk) return kStatusNoWorkArea;
  std::memcpy(block, text, static_cast<size_t>(length));
  *out = static_cast<char*>(block);
  return kStatusOk;
}

// The charset when the file declares none, in host encoding 28 like a
// declared one (`encoding` is the entry's encoding text in it). Leaves
// *charset null when the host has none to give.
StatusCode FallBack(HostAllocator* pool, EncodingKind kind, const std::string& encoding, char** charset,
                    int32_t* charsetLength) {
  auto take = [&](const char* text, int32_t length) {
    StatusCode s = CopyToPool(pool, text, length, charset);
    if (s == kStatusOk) *charsetLength = length;
    return s;
  };
  switch (kind) {
    case EncodingKind::kOther: return take(encoding.data(), static_cast<int32_t>(encoding.size()));
    case EncodingKind::kRs25: return take("ebcdic1047", 10);
    case EncodingKind::kRs15: return take("open_ed-1047", 12);
    case EncodingKind::kAscii: {
      EncodingDescription description{};
      StatusCode s = kqEncodingInfoGet(CurrentTaskSession(), &description);
      if (s != kStatusOk) return s;
      if (AllBytesEqual(' ', description.name, 8) == 0) {
        const char* text = kqEncodingAttributeGet(1, description.name + 4, 4, kEncodingAttributeCharset);
        if (text != nullptr && text[0] != '\0') return take(text, static_cast<int32_t>(std::strlen(text)));
      }
      break;
    }
    case EncodingKind::kNone: break;
  }
  char key[12];
  int32_t keyLength = 0;
  StatusCode s = kqEncodingOpenById(ModuleHost()->sessionEncoding->encodingId, 2, key, &keyLength);
  if (s != kStatusOk) return s;
  const char* text = kqEncodingAttributeGet(2, key, keyLength, kEncodingAttributeCharset);
  if (text != nullptr && text[0] != '\0') return take(text, static_cast<int32_t>(std::strlen(text)));
  if (keyLength > 0) return take(key, keyLength);
  return kStatusOk;
}

// One sniff over an open file. On success *value holds the declared value
// (pool text) or stays null.
class FileScan {
 public:
  FileScan(HostAllocator* pool, const CharsetKeywords& keywords) : pool_(pool), scanner_(keywords) {}
  ~FileScan() {
    if (carry_ != nullptr) HostFree(pool_, carry_, carryLength_);
  }

  StatusCode Run(HostFile* file, int32_t bufferSize, uint32_t keywordEncoding, char** value, int32_t* length) {
    for (;;) {
      const char* data = nullptr;
      int32_t n = bufferSize;
      StatusCode s = HostFileRead(file, &data, &n);
      if ((s & kStatusCompareMask) == kStatusEndOfFile) return kStatusOk;
      if (s != kStatusOk) return s;
      ScanOutcome outcome = scanner_.Scan(data, static_cast<size_t>(n));
      if (outcome == ScanOutcome::kNoValue) return kStatusOk;
      found_ = outcome == ScanOutcome::kValue;
      if (outcome == ScanOutcome::kMore) {
        size_t from = scanner_.carryFrom();
        if (from < static_cast<size_t>(n)) {
          carryLength_ = static_cast<int32_t>(n - static_cast<int32_t>(from));
          void* block = nullptr;
          if (PoolAllocOrFail(pool_, &block, carryLength_) != kStatusOk) {
            carryLength_ = 0;
            return kStatusNoWorkArea;
          }
          carry_ = static_cast<char*>(block);
          std::memcpy(carry_, data + from, static_cast<size_t>(carryLength_));
        }
        continue;
      }
      auto restLength = static_cast<int32_t>(scanner_.valueTo() - scanner_.valueFrom());
      return Join(data + scanner_.valueFrom(), restLength, keywordEncoding, value, length);
    }
  }
  int64_t valueOffset() const { return scanner_.valueOffset(); }
  // A value was declared (possibly empty).
  bool found() const { return found_; }

 private:
  // The carried piece and the rest, transcoded back into host encoding 28
  // when a keyword encoding is in use, in one new pool text.
  StatusCode Join(const char* rest, int32_t restLength, uint32_t keywordEncoding, char** value, int32_t* length) {
    int32_t total = carryLength_ + restLength;
    if (total == 0) return kStatusOk;
    void* block = nullptr;
    if (PoolAllocOrFail(pool_, &block, total) != kStatusOk) return kStatusNoWorkArea;
    auto* text = static_cast<char*>(block);
    StatusCode s = kStatusOk;
    int64_t used = 0;
    const char* pieces[2] = {carry_, rest};
    int32_t lengths[2] = {carryLength_, restLength};
    for (int i = 0; i < 2 && s == kStatusOk; ++i) {
      if (lengths[i] == 0) continue;
      if (keywordEncoding == 0) {
        std::memcpy(text + used, pieces[i], static_cast<size_t>(lengths[i]));
        used += lengths[i];
      } else {
        int64_t written = 0;
        s = TranscodeBytes(pieces[i], lengths[i], keywordEncoding, text + used, kEncodingLatin1, total - used,
                           &written);
        used += written;
      }
    }
    if (s != kStatusOk || used != total) {
      HostFree(pool_, text, total);
      return s != kStatusOk ? s : kStatusTranscodeNoMapping;
    }
    *value = text;
    *length = total;
    return kStatusOk;
  }

  HostAllocator* pool_;
  CharsetScanner scanner_;
  char* carry_ = nullptr;
  int32_t carryLength_ = 0;
  bool found_ = false;
};

// The declared value against the entry's encoding text: a different one is
// noted (659/88) with the file's physical name. A failing option lookup
// ends the sniff with its status; a note keeps the value.
StatusCode NoteDifferentCharset(const SessionCharacters& chars, HostFile* file, const char* fileRef,
                                TaskSession* session) {
  FileInformation info{};
  if (kqFileInfo(file, fileRef, session, 1, 0, &info) != kStatusOk) return kStatusOk;
  int64_t generic = 0;
  StatusCode s = kqOptionGet("GENERIC", 7, 0, 0, 0, &generic, 0, session);
  if (StatusFailed(s)) return s;
  if (generic != 0) {
    const SessionLiteral pathname(chars, kSystemPathname);
    kqMessageIssue(kModuleMessageSet, kMessageCharsetDiffers, pathname.length(), pathname.text());
  } else {
    kqMessageIssue(kModuleMessageSet, kMessageCharsetDiffers, info.physicalNameLength, info.physicalName);
  }
  return kStatusOk;
}

}  // namespace

StatusCode PoolAllocOrFail(HostAllocator* pool, void** out, int64_t size) {
  *out = HostAllocate(pool, size, 0);
  return *out == nullptr ? kStatusNoMemory : kStatusOk;
}

StatusCode CharsetSniffer(HostAllocator* pool, const char* fileRef, const char* encoding, int32_t encodingLength,
                          char** charset, int32_t* charsetLength, int32_t* valueOffset, int32_t* fourth) {
  // A text cached by an earlier sniff is replaced.
  if (*charset != nullptr) HostFree(pool, *charset, *charsetLength);
  *charset = nullptr;
  *charsetLength = 0;
  *valueOffset = 0;
  *fourth = 0;

  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  EncodingKind kind = Classify(chars, encoding, encodingLength);
  // Any other encoding text is compared with the declared value and may be
  // the charset itself: both are in host encoding 28, like the keywords. A
  // text with no form there (a character Latin-1 lacks, bytes that are no
  // text of the session's) can name no charset: it counts as no encoding
  // text, rather than failing the sniff of every file of its entry.
  std::string encoding28;
  if (kind == EncodingKind::kOther &&
      TranscodeText(encoding, encodingLength, chars.sessionId(), kEncodingLatin1, &encoding28) != kStatusOk)
    kind = EncodingKind::kNone;
  CharsetKeywords keywords = PlainCharsetKeywords();
  uint32_t keywordEncoding = 0;
  if (kind == EncodingKind::kAscii || kind == EncodingKind::kRs25 || kind == EncodingKind::kRs15) {
    const char* name = kind == EncodingKind::kAscii ? "LATIN1" : "EBCDIC037";
    StatusCode s = kqEncodingOpen(name, static_cast<int64_t>(std::strlen(name)), 2, &keywordEncoding);
    if (s == kStatusOk) s = TranscodeKeywords(keywordEncoding, &keywords);
    if (s != kStatusOk) return s;
  }

  TaskSession* session = CurrentTaskSession();
  FileOpenOptions options = FileOpenOptionsFor(kFileOpenRead, kDefaultBuffer);
  HostFile* file = nullptr;
  StatusCode s = kqFileOpen(&file, fileRef, session, &options);
  if (s != kStatusOk) return s;
  FileInformation info{};
  s = kqFileInfo(file, fileRef, session, 4, 0, &info);
  char* value = nullptr;
  int32_t valueLength = 0;
  int64_t offset = 0;
  bool found = false;
  if (s == kStatusOk) {
    FileScan scan(pool, keywords);
    s = scan.Run(file, info.recordLength > 0 ? info.recordLength : kDefaultBuffer, keywordEncoding, &value,
                 &valueLength);
    offset = scan.valueOffset();
    found = scan.found();
    // The records keep the offset in 32 bits, and a stream handed the
    // offset finds the declaration there: one past that range is refused
    // rather than stored cut, which would point at other bytes.
    if (s == kStatusOk && offset > INT32_MAX) s = kStatusCharsetOffsetTooLarge;
  }
  if (s == kStatusOk && found && kind != EncodingKind::kNone && keywordEncoding == 0) {
    // The declared value is read in host encoding 28, whose blank is ASCII's.
    auto trimmed = static_cast<int32_t>(TrimmedLength(value, static_cast<uint64_t>(valueLength), kAsciiBlank));
    if (!Latin1EqualNoCase(value, trimmed, encoding28.data(), static_cast<int32_t>(encoding28.size())))
      s = NoteDifferentCharset(chars, file, fileRef, session);
  }
  if (s == kStatusOk && valueLength == 0) s = FallBack(pool, kind, encoding28, &value, &valueLength);
  kqFileClose(file);
  if (s != kStatusOk) {
    if (value != nullptr) HostFree(pool, value, valueLength);
    return s;
  }
  *charset = value;
  *charsetLength = valueLength;
  *valueOffset = static_cast<int32_t>(offset);
  return kStatusOk;
}

StatusCode CharsetAsSessionText(const char* charset, int32_t length, std::string* text) {
  return TranscodeText(charset, length, kEncodingLatin1, ModuleHost()->sessionEncoding->encodingId, text);
}

StatusCode CallerFileReference(const char* name, int32_t nameLength, char* ref8, char* blank) {
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) return loaded;
  *blank = chars[' '];
  if (nameLength > kFileRefLength &&
      TrimmedLength(name, static_cast<uint64_t>(nameLength), *blank) > uint64_t{kFileRefLength})
    return kStatusReferenceTooLong;
  BlankPadCopy(name, nameLength, ref8, kFileRefLength, *blank);
  return kStatusOk;
}

StatusCode NamedFileRef(void* scope, const char* name, int32_t nameLength, uint32_t nameKind, char* ref8,
                        bool* temporary) {
  *temporary = false;
  if (nameKind != kNameKindPath) {
    char blank = 0;
    return CallerFileReference(name, nameLength, ref8, &blank);
  }
  StatusCode s = kqFileNameAssign(ref8, scope, kEngineDisk, name, nameLength, 0);
  if (s == kStatusOk) *temporary = true;
  return s;
}

StatusCode SniffNamedFile(HostAllocator* pool, void* scope, const char* name, int32_t nameLength, uint32_t nameKind,
                          const char* encoding, int32_t encodingLength, char** charset, int32_t* charsetLength,
                          int32_t* valueOffset, int32_t* fourth) {
  char ref[kFileRefLength];
  std::memset(ref, ' ', sizeof ref);
  bool temporary = false;
  if (StatusCode s = NamedFileRef(scope, name, nameLength, nameKind, ref, &temporary)) return s;
  // An exception of the sniff (memory the C++ runtime could not give) ends
  // it with its status: the reference goes back on every exit.
  StatusCode s = StatusOfWork(
      [&] { return CharsetSniffer(pool, ref, encoding, encodingLength, charset, charsetLength, valueOffset, fourth); });
  if (temporary) kqFileNameDeassign(ref, scope);
  return s;
}

bool HasNonBlankName(const HtmlFileRef* file, char blank) {
  return file->name != nullptr && file->nameLength > 0 &&
         TrimmedLength(file->name, static_cast<uint64_t>(file->nameLength), blank) > 0;
}

StatusCode SniffHtmlEntryCharsets(HostAllocator* pool, HtmlEntry* entry) {
  SessionCharacters chars;
  if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) return loaded;
  TaskSession* session = CurrentTaskSession();
  const char* fallback = nullptr;
  int32_t fallbackLength = 0;
  HtmlEntryFallback(entry, &fallback, &fallbackLength);
  auto sniff = [&](HtmlFileRef* file) -> StatusCode {
    if (file == nullptr || !HasNonBlankName(file, chars[' '])) return kStatusOk;
    return SniffNamedFile(pool, session, file->name, file->nameLength, file->nameKind, fallback, fallbackLength,
                          &file->charset, &file->charsetLength, &file->charsetOffset, &file->sniffWord);
  };
  for (int32_t i = 0; i < entry->bodyCount && entry->bodyItems != nullptr; ++i)
    if (StatusCode s = sniff(entry->bodyItems[i])) return s;
  for (HtmlFileRef* single : {&entry->contents, &entry->frame, &entry->page})
    if (StatusCode s = sniff(single)) return s;
  for (int32_t i = 0; i < entry->companionCount && entry->companions != nullptr; ++i) {
    HtmlFileItem* item = entry->companions[i];
    if (StatusCode s = sniff(item != nullptr ? &item->file : nullptr)) return s;
  }
  return kStatusOk;
}

}  // namespace zor
