// The ASCII characters in the session's encoding.
#include "frame/session_characters.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_object.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"
#include "frame/text.h"

namespace zor {

// Fills the map with the identity first, so a Load that fails afterwards leaves every character as
// its ASCII self while sessionId_ already names the requested encoding.
StatusCode SessionCharacters::Load(uint32_t sessionId) {
  sessionId_ = sessionId;
  for (int i = 0; i < 128; i++) map_[i] = static_cast<char>(i);
  // These three encodings give codes 0 to 127 the same characters as ASCII, so the identity map is
  // already their form.
  if (sessionId == kEncodingUtf8 || sessionId == kEncodingLatin1 || sessionId == kEncodingAscii) return kStatusOk;
  char out[4 * 127];
  int64_t written = sizeof out;
  int64_t needed = 0;
  // Only codes 1 to 127 are transcoded, so index 0 stays the zero byte in every session. The
  // output buffer has room for up to four bytes per character, and written passes that capacity
  // in.
  StatusCode s = kqTranscode(map_ + 1, 127, kEncodingLatin1, out, &written, sessionId, &needed);
  if (s != kStatusOk) return s;
  // Every character must come out as exactly one byte. A count other than 127, such as a
  // multi-byte form of some character, fails Load and leaves the identity map.
  if (written != 127) return kStatusTranscodeNoMapping;
  std::memcpy(map_ + 1, out, 127);
  return kStatusOk;
}

void SessionCharacters::Copy(const char* ascii, int64_t length, char* out) const {
  // operator[] keeps only the low 7 bits of each byte, so a byte above 127 maps as that code; for
  // example 0xC1 gives map_[0x41].
  for (int64_t i = 0; i < length; i++) out[i] = (*this)[ascii[i]];
}

StatusCode LoadSessionCharacters(SessionCharacters* chars) {
  return chars->Load(ModuleHost()->sessionEncoding->encodingId);
}

SessionLiteral::SessionLiteral(const SessionCharacters& chars, const char* ascii) {
  // A null literal gives length 0, so Copy reads nothing from it. A longer literal is cut to 96
  // bytes.
  length_ = ascii == nullptr ? 0 : CStringLength(ascii);
  if (length_ > kMax) length_ = kMax;
  chars.Copy(ascii, length_, text_);
}

namespace {

// Whether the text can be the keyword at all: set, and as long as it.
bool SameLength(const char* text, int64_t length, const char* keyword) {
  // Because the length is capped at kMax, the SessionLiteral built from the keyword is never cut,
  // and the compare sees the whole keyword.
  return text != nullptr && length == CStringLength(keyword) && length <= SessionLiteral::kMax;
}

}  // namespace

bool SessionNameIs(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword) {
  if (!SameLength(text, length, keyword)) return false;
  const SessionLiteral k(chars, keyword);
  // Length is at most 96 here, so both casts to int32 keep its value.
  return NamesEqualNoCase(text, static_cast<int32_t>(length), k.text(), static_cast<int32_t>(k.length())) != 0;
}

bool SessionNameIsExactly(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword) {
  if (!SameLength(text, length, keyword)) return false;
  const SessionLiteral k(chars, keyword);
  return std::memcmp(text, k.text(), static_cast<size_t>(length)) == 0;
}

bool SessionKeywordIs(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword) {
  if (!SameLength(text, length, keyword)) return false;
  const SessionLiteral k(chars, keyword);
  return kqKeywordCompare(text, k.text(), length) == 0;
}

}  // namespace zor
