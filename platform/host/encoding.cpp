// The session encoding's transcoders and the host's encoding services.
// Each thread keeps one iconv descriptor per pair of encodings, put back to
// its initial state before every conversion (a conversion never sees what
// an earlier one left). The UTF-16 transcoders
// answer 0x803FE807 when the target is too small and 0x803FE808 for a
// character the target cannot hold (or an incomplete or invalid source
// sequence); the bytes written so far are always stored.
#include "platform/host/encoding.h"

#include <iconv.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "frame/host_files.h"
#include "frame/host_slots.h"

#include "platform/host/extension_state.h"
#include "platform/host/extensions.h"
#include "platform/host/thread_owned.h"

namespace zor::standin {
namespace {

constexpr const char* kUtf16 = "UTF-16LE";

// The encoding services, counted and made to fail by this number.
enum Op : size_t { kOpTranscode, kOpOpen, kOpOpenById, kOpInfoGet, kOpAttributeGet, kOpCount };
constexpr std::array<const char*, kOpCount> kOpNames = {"kqTranscode", "kqEncodingOpen", "kqEncodingOpenById",
                                                       "kqEncodingInfoGet", "kqEncodingAttributeGet"};

// The operation of a name, or kOpCount.
size_t OpOfName(const std::string& name) {
  for (size_t op = 0; op < kOpCount; ++op)
    if (name == kOpNames[op]) return op;
  return kOpCount;
}

struct EncodingState {
  std::mutex mutex;
  std::string charset = "UTF-8";
  std::atomic<int> toCalls{0};
  std::atomic<int> fromCalls{0};
  bool sessionNamed = true;
  std::map<uint32_t, std::string> charsetOverrides;
  // The ASCII character each byte of the session's charset is, or 0.
  std::array<char, 256> sessionAscii = [] {
    std::array<char, 256> ascii{};
    for (size_t c = 0; c < 128; ++c) ascii[c] = static_cast<char>(c);
    return ascii;
  }();
  // Counted and checked without the mutex: a transcoding service is called
  // for every line a module writes.
  std::array<std::atomic<int>, kOpCount> calls{};
  std::array<std::atomic<StatusCode>, kOpCount> failures{};
};

// The encodings the host knows: id, the names kqEncodingOpen accepts (the
// first is the key kqEncodingOpenById hands out), the iconv name, the
// 4-byte key of the session description, the charset attribute and the
// encoding's blank.
struct KnownEncoding {
  uint32_t id;
  std::vector<const char*> names;
  const char* iconvName;
  const char* key4;
  const char* charset;
  char blank;
};
const std::vector<KnownEncoding>& Encodings() {
  static const std::vector<KnownEncoding> table = {
      {kEncodingUtf8, {"UTF-8", "UTF8"}, "UTF-8", "UTF8", "utf-8", ' '},
      {kEncodingLatin1, {"LATIN1", "ISO-8859-1", "ISO8859-1"}, "ISO-8859-1", "LAT1", "iso-8859-1", ' '},
      {1, {"ASCII", "US-ASCII"}, "ASCII", "ASCI", "us-ascii", ' '},
      {37, {"EBCDIC037", "CP037"}, "CP037", "E037", "ibm037", '\x40'},
      {1047, {"EBCDIC1047", "CP1047"}, "CP1047", "1047", "ibm-1047", '\x40'},
  };
  return table;
}

const KnownEncoding* ById(uint32_t id) {
  for (const auto& e : Encodings())
    if (e.id == id) return &e;
  return nullptr;
}

const KnownEncoding* ByName(const std::string& name) {
  for (const auto& e : Encodings()) {
    if (strcasecmp(e.iconvName, name.c_str()) == 0) return &e;
    for (const char* n : e.names)
      if (strcasecmp(n, name.c_str()) == 0) return &e;
  }
  return nullptr;
}

// Counts one call of an encoding service; answers the failure chosen for it.
StatusCode Enter(Op op) {
  auto& state = StandInHost::Active()->State<EncodingState>();
  state.calls[op].fetch_add(1, std::memory_order_relaxed);
  return state.failures[op].load(std::memory_order_acquire);
}

// The descriptors of one thread, one per pair of iconv names, closed when
// the thread ends. Few pairs are ever used, so a short list is searched.
class Descriptors {
 public:
  Descriptors() = default;
  Descriptors(const Descriptors&) = delete;
  Descriptors& operator=(const Descriptors&) = delete;
  ~Descriptors() {
    for (Entry& e : entries_) iconv_close(e.cd);
  }
  // The descriptor from `from` to `to`, reset to its initial state; -1 when
  // iconv knows no such conversion or had no memory to open one (errno
  // says which; not kept, so that it is asked again).
  iconv_t Get(const char* to, const char* from) {
    for (Entry& e : entries_) {
      if (e.to == to && e.from == from) {
        iconv(e.cd, nullptr, nullptr, nullptr, nullptr);
        return e.cd;
      }
    }
    // Room for the entry first: a descriptor opened is always kept.
    entries_.reserve(entries_.size() + 1);
    Entry entry{to, from, reinterpret_cast<iconv_t>(-1)};
    const iconv_t cd = iconv_open(to, from);
    entry.cd = cd;
    if (cd != reinterpret_cast<iconv_t>(-1)) entries_.push_back(std::move(entry));
    return cd;
  }

 private:
  struct Entry {
    std::string to, from;
    iconv_t cd;
  };
  std::vector<Entry> entries_;
};

// Whether UTF-8 bytes hold a sequence for a code point above U+10FFFF.
bool BeyondUnicode(const unsigned char* bytes, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    if (bytes[i] < 0xF4) continue;
    if (bytes[i] > 0xF4 || (i + 1 < length && bytes[i + 1] >= 0x90)) return true;
  }
  return false;
}

// Each thread's descriptors.
ThreadOwned<Descriptors> g_descriptors;

StatusCode Convert(const char* to, const char* from, const void* source, int64_t sourceBytes, void* target,
                   int64_t targetBytes, uint64_t* written) {
  *written = 0;
  Descriptors* descriptors = g_descriptors.Get();
  if (descriptors == nullptr) return kStatusNoMemory;
  iconv_t cd = descriptors->Get(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return errno == ENOMEM ? kStatusNoMemory : kStatusTranscodeNoMapping;
  char* in = const_cast<char*>(static_cast<const char*>(source));
  size_t inLeft = sourceBytes > 0 ? static_cast<size_t>(sourceBytes) : 0;
  char* out = static_cast<char*>(target);
  size_t outLeft = targetBytes > 0 ? static_cast<size_t>(targetBytes) : 0;
  StatusCode status = kStatusOk;
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    status = errno == E2BIG ? kStatusTranscodeTargetSmall : kStatusTranscodeNoMapping;
  } else if (iconv(cd, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
    status = kStatusTranscodeTargetSmall;
  }
  *written = static_cast<uint64_t>(out - static_cast<char*>(target));
  // The system's converter passes UTF-8 to UTF-8 unchecked past U+10FFFF
  // (leads F5 and up, F4 then 90 and up): no encoding has such a character.
  if (status == kStatusOk && std::strcmp(from, "UTF-8") == 0 && std::strcmp(to, "UTF-8") == 0 &&
      BeyondUnicode(static_cast<const unsigned char*>(target), *written)) {
    status = kStatusTranscodeNoMapping;
  }
  return status;
}

// Convert, for a caller that answers a value: no memory is the C++ heap's
// refusal (a guarded service answers it as out of memory), never a
// character taken for one the target has no form for.
StatusCode ConvertOrThrow(const char* to, const char* from, const void* source, int64_t sourceBytes, void* target,
                          int64_t targetBytes, uint64_t* written) {
  const StatusCode status = Convert(to, from, source, sourceBytes, target, targetBytes, written);
  if (status == kStatusNoMemory) throw std::bad_alloc();
  return status;
}

StatusCode ToUtf16(EncodingTranscoder*, const void* source, int64_t sourceBytes, void* target, int64_t targetBytes,
                   uint64_t* written, uint64_t) {
  StandInHost::Active()->State<EncodingState>().toCalls++;
  std::string charset = SessionCharset(*StandInHost::Active());
  return Convert(kUtf16, charset.c_str(), source, sourceBytes, target, targetBytes, written);
}

StatusCode FromUtf16(EncodingTranscoder*, const void* source, int64_t sourceBytes, void* target,
                     int64_t targetBytes, uint64_t* written, uint64_t) {
  StandInHost::Active()->State<EncodingState>().fromCalls++;
  std::string charset = SessionCharset(*StandInHost::Active());
  return Convert(charset.c_str(), kUtf16, source, sourceBytes, target, targetBytes, written);
}

EncodingTranscoder g_toUtf16 = [] {
  EncodingTranscoder t{};
  t.transcode = kGuarded<&ToUtf16>;
  return t;
}();
EncodingTranscoder g_fromUtf16 = [] {
  EncodingTranscoder t{};
  t.transcode = kGuarded<&FromUtf16>;
  return t;
}();

// A transcoder handed out by LanguageServices: from the charset of one
// encoding id to UTF-16, released through its +0x10.
struct OwnTranscoder {
  EncodingTranscoder transcoder{};  // first: the record's address is the transcoder's
  StandInHost* host = nullptr;
  std::string charset;
};

StatusCode OwnToUtf16(EncodingTranscoder* self, const void* source, int64_t sourceBytes, void* target,
                      int64_t targetBytes, uint64_t* written, uint64_t) {
  auto* own = reinterpret_cast<OwnTranscoder*>(self);
  return Convert(kUtf16, own->charset.c_str(), source, sourceBytes, target, targetBytes, written);
}

void OwnRelease(EncodingTranscoder* self) {
  auto* own = reinterpret_cast<OwnTranscoder*>(self);
  ExtensionObjectEnded(*own->host);
  delete own;
}

StatusCode Transcode(const char* source, int64_t length, uint32_t sourceId, char* target, int64_t* targetLength,
                      uint32_t targetId, int64_t* needed) {
  if (StatusCode s = Enter(kOpTranscode)) return s;
  const KnownEncoding* from = ById(sourceId);
  const KnownEncoding* to = ById(targetId);
  if (from == nullptr || to == nullptr) return kStatusTranscodeNoMapping;
  uint64_t written = 0;
  StatusCode s = Convert(to->iconvName, from->iconvName, source, length, target, *targetLength, &written);
  if (s == kStatusTranscodeTargetSmall) {
    // Measure: convert into room that always suffices.
    std::vector<char> room(static_cast<size_t>(length > 0 ? length : 0) * 4 + 16);
    s = Convert(to->iconvName, from->iconvName, source, length, room.data(), static_cast<int64_t>(room.size()),
                &written);
    if (s != kStatusOk) return s;
    if (needed != nullptr) *needed = static_cast<int64_t>(written);
    return kStatusTranscodeNeedsRoom;
  }
  if (s != kStatusOk) return s;
  *targetLength = static_cast<int64_t>(written);
  if (needed != nullptr) *needed = static_cast<int64_t>(written);
  return kStatusOk;
}

StatusCode EncodingOpen(const char* name, int64_t length, uint32_t, uint32_t* id) {
  if (StatusCode s = Enter(kOpOpen)) return s;
  const KnownEncoding* e = ByName(std::string(name, length > 0 ? static_cast<size_t>(length) : 0));
  if (e == nullptr) return kStatusEncodingUnknown;
  *id = e->id;
  return kStatusOk;
}

StatusCode EncodingOpenById(uint32_t id, uint32_t, char* key, int32_t* keyLength) {
  if (StatusCode s = Enter(kOpOpenById)) return s;
  const KnownEncoding* e = ById(id);
  if (e == nullptr) return kStatusEncodingUnknown;
  size_t n = std::strlen(e->names[0]);
  std::memcpy(key, e->names[0], n);
  *keyLength = static_cast<int32_t>(n);
  return kStatusOk;
}

StatusCode EncodingInfoGet(TaskSession*, EncodingDescription* description) {
  if (StatusCode s = Enter(kOpInfoGet)) return s;
  auto& state = StandInHost::Active()->State<EncodingState>();
  uint32_t id = StandInHost::Active()->host()->sessionEncoding->encodingId;
  std::memset(description->name, ' ', sizeof description->name);
  description->encodingId = id;
  std::lock_guard lock(state.mutex);
  const KnownEncoding* e = ById(id);
  if (state.sessionNamed && e != nullptr) {
    std::memcpy(description->name, "SESS", 4);
    std::memcpy(description->name + 4, e->key4, 4);
  }
  return kStatusOk;
}

const char* EncodingAttributeGet(uint32_t kind, const char* key, int64_t keyLength, uint32_t attribute) {
  if (Enter(kOpAttributeGet) != kStatusOk || attribute != kEncodingAttributeCharset) return nullptr;
  std::string text(key, keyLength > 0 ? static_cast<size_t>(keyLength) : 0);
  const KnownEncoding* found = nullptr;
  for (const auto& e : Encodings())
    if (kind == 1 ? text == e.key4 : strcasecmp(text.c_str(), e.names[0]) == 0) found = &e;
  if (found == nullptr) return nullptr;
  auto& state = StandInHost::Active()->State<EncodingState>();
  std::lock_guard lock(state.mutex);
  auto it = state.charsetOverrides.find(found->id);
  return it != state.charsetOverrides.end() ? it->second.c_str() : found->charset;
}

// The upper-case form of each byte in the character set: a byte that is
// one of the letters a to z there becomes that set's form of the capital
// letter; every other byte (a byte of a multibyte character among them)
// stays. So the case of keywords folds in the session's own characters:
// CP037's lower-case letters sit at 0x81 to 0xA9, and its 0x6D is the
// underscore, not a letter. A set none of whose bytes is a letter a to z
// keeps ASCII's letters.
std::array<uint8_t, 256> CaseFolding(const std::string& charset) {
  std::array<uint8_t, 256> upper{};
  bool letters = false;
  for (int c = 0; c < 256; ++c) {
    upper[c] = static_cast<uint8_t>(c);
    const char byte = static_cast<char>(c);
    char ascii = 0;
    uint64_t written = 0;
    if (ConvertOrThrow("ASCII", charset.c_str(), &byte, 1, &ascii, 1, &written) != kStatusOk || written != 1) continue;
    if (ascii < 'a' || ascii > 'z') continue;
    const char capital = static_cast<char>(ascii - 'a' + 'A');
    char folded = 0;
    if (ConvertOrThrow(charset.c_str(), "ASCII", &capital, 1, &folded, 1, &written) == kStatusOk && written == 1) {
      upper[c] = static_cast<uint8_t>(folded);
      letters = true;
    }
  }
  if (!letters)
    for (int c = 'a'; c <= 'z'; ++c) upper[c] = static_cast<uint8_t>(c - 'a' + 'A');
  return upper;
}

void Install(StandInHost& host) {
  host.host()->sessionEncoding->toUtf16 = &g_toUtf16;
  host.host()->sessionEncoding->fromUtf16 = &g_fromUtf16;
  host.host()->sessionEncoding->languageEncodingId = host.host()->sessionEncoding->encodingId;
  host.Serve<kqTranscode_HostSlot, &Transcode>();
  host.Serve<kqEncodingOpen_HostSlot, &EncodingOpen>();
  host.Serve<kqEncodingOpenById_HostSlot, &EncodingOpenById>();
  host.Serve<kqEncodingInfoGet_HostSlot, &EncodingInfoGet>();
  host.Serve<kqEncodingAttributeGet_HostSlot, &EncodingAttributeGet>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

// The ASCII character each byte of the charset is, or 0.
std::array<char, 256> AsciiOfBytes(const std::string& charset) {
  std::array<char, 256> ascii{};
  for (int c = 0; c < 256; ++c) {
    const char byte = static_cast<char>(c);
    char out = 0;
    uint64_t written = 0;
    if (ConvertOrThrow("ASCII", charset.c_str(), &byte, 1, &out, 1, &written) == kStatusOk && written == 1)
      ascii[static_cast<size_t>(c)] = out;
  }
  return ascii;
}

// The host's class table in the session's characters.
void SetCharacterClasses(StandInHost& host, const std::array<char, 256>& ascii) {
  // The table the modules read is the stand-in's own (a writable array).
  auto* classes = const_cast<uint8_t*>(host.host()->charClassTable);
  for (size_t c = 0; c < 256; ++c) classes[c] = CharacterClassOf(ascii[c]);
}

// Whether the system's converter takes the charset both ways.
bool ConverterKnows(const std::string& charset) {
  for (const auto& [to, from] : {std::pair{"UTF-8", charset.c_str()}, std::pair{charset.c_str(), "UTF-8"}}) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      if (errno == ENOMEM) throw std::bad_alloc();
      return false;
    }
    iconv_close(cd);
  }
  return true;
}

namespace {

// A charset's case folding and the ASCII character of each of its bytes.
struct CharsetTables {
  std::array<uint8_t, 256> upper;
  std::array<char, 256> ascii;
};

// The tables of a charset the converter knows, or none. They depend on the
// system's converter alone, and working them out takes about 800
// conversions, more than most tests and fuzz inputs that choose a session
// do besides: the first 32 charsets asked for keep theirs for the process.
std::optional<CharsetTables> TablesOf(const std::string& charset) {
  constexpr size_t kKept = 32;
  static std::mutex mutex;
  static std::map<std::string, CharsetTables> kept;
  {
    std::lock_guard lock(mutex);
    auto it = kept.find(charset);
    if (it != kept.end()) return it->second;
  }
  if (!ConverterKnows(charset)) return std::nullopt;
  const CharsetTables tables{CaseFolding(charset), AsciiOfBytes(charset)};
  std::lock_guard lock(mutex);
  if (kept.size() < kKept) kept.emplace(charset, tables);
  return tables;
}

}  // namespace

StatusCode SetSessionCharset(StandInHost& host, std::string charset) {
  // A set the converter does not know has no characters to fold or
  // classify: the session keeps the one it has.
  const std::optional<CharsetTables> tables = TablesOf(charset);
  if (!tables) return kStatusEncodingUnknown;
  if (const KnownEncoding* e = ByName(charset)) {
    host.host()->sessionEncoding->encodingId = e->id;
    host.host()->sessionEncoding->languageEncodingId = e->id;
  }
  host.SetCaseFolding(tables->upper);
  SetCharacterClasses(host, tables->ascii);
  LockedWrite(host, &EncodingState::sessionAscii, tables->ascii);
  LockedWrite(host, &EncodingState::charset, std::move(charset));
  return kStatusOk;
}

void SetSessionEncodingNamed(StandInHost& host, bool named) { LockedWrite(host, &EncodingState::sessionNamed, named); }

void SetEncodingCharsetAttribute(StandInHost& host, uint32_t id, std::string charset) {
  auto& state = host.State<EncodingState>();
  std::lock_guard lock(state.mutex);
  state.charsetOverrides[id] = std::move(charset);
}

void SetEncodingServiceFailure(StandInHost& host, const std::string& operation, StatusCode status) {
  const size_t op = OpOfName(operation);
  if (op != kOpCount) host.State<EncodingState>().failures[op].store(status, std::memory_order_release);
}

int EncodingServiceCalls(StandInHost& host, const std::string& operation) {
  const size_t op = OpOfName(operation);
  return op == kOpCount ? 0 : host.State<EncodingState>().calls[op].load(std::memory_order_relaxed);
}

std::string SessionCharset(StandInHost& host) { return LockedRead(host, &EncodingState::charset); }

char SessionByteAscii(StandInHost& host, char byte) {
  auto& state = host.State<EncodingState>();
  std::lock_guard lock(state.mutex);
  return state.sessionAscii[static_cast<uint8_t>(byte)];
}

namespace {

// The length of the shortest piece of at most four bytes at the start of
// `text` that converts from `from` into `to`, and what it became; 0 when
// none does.
size_t ConvertedPiece(const char* to, const char* from, std::string_view text, char (&room)[32],
                      uint64_t* written) {
  for (size_t n = 1; n <= 4 && n <= text.size(); ++n) {
    if (ConvertOrThrow(to, from, text.data(), static_cast<int64_t>(n), room, sizeof room, written) == kStatusOk)
      return n;
  }
  return 0;
}

// The text converted piece by piece: at each place the shortest piece of
// at most four bytes that converts. Where none does, `unconverted` writes
// the bytes of the one character there that the target has no form for,
// or of one byte that is no character of `from`.
template <typename Unconverted>
std::string ConvertEach(const char* to, const char* from, std::string_view text, Unconverted unconverted) {
  std::string out;
  char room[32];
  for (size_t at = 0; at < text.size();) {
    uint64_t written = 0;
    const std::string_view rest = text.substr(at);
    size_t taken = ConvertedPiece(to, from, rest, room, &written);
    if (taken != 0) {
      out.append(room, static_cast<size_t>(written));
    } else {
      taken = std::max<size_t>(ConvertedPiece("UTF-32LE", from, rest, room, &written), 1);
      unconverted(rest.substr(0, taken), &out);
    }
    at += taken;
  }
  return out;
}

}  // namespace

std::string SessionTextOfUtf8(StandInHost& host, std::string_view utf8) {
  const std::string charset = SessionCharset(host);
  std::string out(utf8.size() * 4 + 4, '\0');
  uint64_t written = 0;
  if (ConvertOrThrow(charset.c_str(), "UTF-8", utf8.data(), static_cast<int64_t>(utf8.size()), out.data(),
                     static_cast<int64_t>(out.size()), &written) == kStatusOk) {
    out.resize(static_cast<size_t>(written));
    return out;
  }
  char question = '?';
  uint64_t one = 0;
  ConvertOrThrow(charset.c_str(), "ASCII", "?", 1, &question, 1, &one);
  return ConvertEach(charset.c_str(), "UTF-8", utf8, [question](std::string_view, std::string* o) { *o += question; });
}

std::string LogTextOfSession(StandInHost& host, std::string_view session) {
  const std::string charset = SessionCharset(host);
  std::string out(session.size() * 4 + 4, '\0');
  uint64_t written = 0;
  if (ConvertOrThrow("UTF-8", charset.c_str(), session.data(), static_cast<int64_t>(session.size()), out.data(),
                     static_cast<int64_t>(out.size()), &written) == kStatusOk) {
    out.resize(static_cast<size_t>(written));
    return out;
  }
  return ConvertEach("UTF-8", charset.c_str(), session, [](std::string_view bytes, std::string* o) {
    for (const char byte : bytes) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<uint8_t>(byte));
      *o += escaped;
    }
  });
}

std::string IconvNameOf(uint32_t encodingId) {
  const KnownEncoding* e = ById(encodingId);
  return e == nullptr ? std::string() : std::string(e->iconvName);
}

EncodingTranscoder* NewUtf16Transcoder(StandInHost& host, uint32_t encodingId) {
  std::string charset = CharsetOfEncoding(host, encodingId);
  if (charset.empty()) return nullptr;
  auto* own = new OwnTranscoder;
  own->transcoder.release = kGuarded<&OwnRelease>;
  own->transcoder.transcode = kGuarded<&OwnToUtf16>;
  own->host = &host;
  own->charset = std::move(charset);
  ExtensionObjectMade(host);
  return &own->transcoder;
}

int TranscodeToUtf16Calls(StandInHost& host) { return host.State<EncodingState>().toCalls; }
int TranscodeFromUtf16Calls(StandInHost& host) { return host.State<EncodingState>().fromCalls; }

// The session's blank, in which a host pads its values: 0x40 in the EBCDIC
// encodings, else the ASCII one (an encoding the host does not know
// included). From the table, so that it needs no memory.
char SessionBlank() {
  const KnownEncoding* e = ById(StandInHost::Active()->host()->sessionEncoding->encodingId);
  return e != nullptr ? e->blank : ' ';
}

}  // namespace zor::standin
