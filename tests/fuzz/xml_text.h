// Text helpers the XML writer fuzz targets share: the session encodings a
// target runs in, and what a UTF-8 document gives back of a text written
// in the session's encoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <libxml/chvalid.h>

#include "tests/fuzz/charset_oracle.h"

namespace zor::fuzz {

// A Latin-1 text as UTF-8.
inline std::string Latin1ToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The length of the UTF-8 sequence at text[at] when it is one of a
// character XML 1.0 carries, else 0.
inline size_t Utf8Sequence(const std::string& text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || at + n > text.size()) return 0;
  uint32_t code = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
      code == 0xFFFF)
    return 0;
  return n;
}

// A session encoding: the host's name for it and, for the single-byte
// ones, the iconv name of its character set.
struct SessionCase {
  const char* name;
  const char* singleByte;  // null for UTF-8
  bool ascii;              // only bytes below 0x80 are characters
};
inline constexpr SessionCase kUtf8Session{"UTF-8", nullptr, false};
inline constexpr SessionCase kLatin1Session{"ISO-8859-1", "ISO-8859-1", false};
inline constexpr SessionCase kAsciiSession{"US-ASCII", "ISO-8859-1", true};
inline constexpr SessionCase kCp037Session{"CP037", "CP037", false};
inline constexpr SessionCase kCp1047Session{"CP1047", "CP1047", false};

// A text of the session written as the writers write a user's text, as
// UTF-8: each byte XML cannot carry (a control character other than TAB,
// LF and CR; in a UTF-8 session a byte that is not part of a character XML
// carries; in an ASCII session a byte above 0x7F) becomes '?', one for
// one. *replaced says whether any did.
inline std::string MendedUtf8(const std::string& text, const SessionCase& session, bool* replaced = nullptr) {
  bool any = false;
  std::string out;
  if (session.singleByte == nullptr) {
    for (size_t at = 0; at < text.size();) {
      const auto c = static_cast<unsigned char>(text[at]);
      const size_t n =
          c < 0x20 && c != '\t' && c != '\n' && c != '\r' ? 0 : Utf8Sequence(text, at);
      if (n == 0) {
        out += '?';
        any = true;
        ++at;
      } else {
        out.append(text, at, n);
        at += n;
      }
    }
  } else {
    const std::string latin1 = RecodeBytes(text, session.singleByte, "ISO-8859-1");
    std::string kept;
    for (unsigned char c : latin1) {
      const bool control = c < 0x20 && c != '\t' && c != '\n' && c != '\r';
      if (control || (session.ascii && c >= 0x80)) {
        kept += '?';
        any = true;
      } else {
        kept += static_cast<char>(c);
      }
    }
    out = Latin1ToUtf8(kept);
  }
  if (replaced != nullptr) *replaced = any;
  return out;
}

// True when every byte of the text is part of a character XML carries.
inline bool XmlCarried(const std::string& text, const SessionCase& session) {
  bool replaced = false;
  MendedUtf8(text, session, &replaced);
  return !replaced;
}

// Whether a character may start (`first`) or continue a name in no
// namespace that every XML parser reads: XML 1.0 (fifth edition)
// NameStartChar and NameChar, less ':', and the earlier editions' Letter,
// Digit, CombiningChar and Extender classes (libxml2's tables of them).
inline bool XmlNameCharacter(uint32_t c, bool first) {
  const bool start = (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
                     (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
                     (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
                     (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
                     (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
  const bool bmp = c <= 0xFFFF;
  const bool letter = c == '_' || (bmp && (xmlIsBaseChar(c) != 0 || xmlIsIdeographic(c) != 0));
  if (first) return start && letter;
  const bool fifth = start || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
                     (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
  return fifth && (letter || c == '-' || c == '.' ||
                   (bmp && (xmlIsDigit(c) != 0 || xmlIsCombining(c) != 0 || xmlIsExtender(c) != 0)));
}

// Whether a text of the session, decoded from the session's encoding, is a
// name the writers take for an element or attribute in no namespace: every
// byte part of a character, the characters a name, and not "xmlns".
inline bool XmlPlainName(const std::string& text, const SessionCase& session) {
  bool replaced = false;
  const std::string utf8 = MendedUtf8(text, session, &replaced);
  if (replaced || utf8.empty() || utf8 == "xmlns") return false;
  for (size_t at = 0; at < utf8.size();) {
    const size_t n = Utf8Sequence(utf8, at);
    auto c = static_cast<uint32_t>(static_cast<unsigned char>(utf8[at]));
    if (n > 1) c &= 0x7Fu >> n;
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[at + k]) & 0x3Fu);
    if (!XmlNameCharacter(c, at == 0)) return false;
    at += n;
  }
  return true;
}

// The text in UTF-8 (the text must be carried whole).
inline std::string SessionToUtf8(const std::string& text, const SessionCase& session) {
  return MendedUtf8(text, session);
}

}  // namespace zor::fuzz
