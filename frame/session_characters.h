#pragma once
// The ASCII characters in the session's encoding. The engine's own texts
// (the XML writers' names and fixed values, the default repository
// address, the CSV entry's suffix and MIME type, separators it adds) are
// ASCII in the source; a host service takes every text in the session's
// encoding, which in an EBCDIC session gives each of them other codes.
// They are transcoded once per document or conversion through this map.
#include <cstdint>

#include "frame/status.h"

namespace zor {

class SessionCharacters {
 public:
  // Transcodes the ASCII characters once; sessions in UTF-8, Latin-1 or
  // ASCII keep them as they are.
  StatusCode Load(uint32_t sessionId);
  // The session's form of an ASCII character.
  char operator[](char ascii) const { return map_[static_cast<unsigned char>(ascii) & 0x7F]; }
  // The session's form of `length` ASCII characters, into `out`.
  void Copy(const char* ascii, int64_t length, char* out) const;
  // The encoding the map was loaded for.
  uint32_t sessionId() const { return sessionId_; }

 private:
  char map_[128] = {};
  uint32_t sessionId_ = 0;
};

// Loads the characters of the session the module runs in.
StatusCode LoadSessionCharacters(SessionCharacters* chars);

// The session's form of an ASCII literal of at most kMax bytes (a name or
// fixed value the engine writes); longer literals are a fault of the
// caller and are cut.
class SessionLiteral {
 public:
  static constexpr int64_t kMax = 96;
  SessionLiteral(const SessionCharacters& chars, const char* ascii);
  SessionLiteral(const SessionLiteral&) = delete;
  SessionLiteral& operator=(const SessionLiteral&) = delete;
  const char* text() const { return text_; }
  int64_t length() const { return length_; }

 private:
  char text_[kMax] = {};
  int64_t length_ = 0;
};

// A host text naming one of the engine's ASCII keywords (a target, a
// transport, a property or option name, a fixed value) holds it in the
// session's characters. These compare the text with the session's form of
// the keyword; the lengths must be equal, and a null text is no keyword.
// Case-blind as names compare (NamesEqualNoCase: the host's collation or
// its collating table):
bool SessionNameIs(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword);
// Byte for byte, case included:
bool SessionNameIsExactly(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword);
// Case-blind through the host's keyword compare (kqKeywordCompare):
bool SessionKeywordIs(const SessionCharacters& chars, const char* text, int64_t length, const char* keyword);

}  // namespace zor
