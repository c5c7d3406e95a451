// Shared pieces of the XML writers.
#include "publish/xml_support.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_files.h"
#include "frame/host_slots.h"

namespace zor {
namespace {

// A name every XML 1.0 parser reads follows both editions' rules: the
// fifth edition's NameStartChar and NameChar, and the character classes
// of the earlier editions (Letter, Digit, CombiningChar, Extender), which
// parsers built on those tables still apply and which leave out, among
// others, every character beyond U+FFFF. No colon: a name of its own has
// no prefix.
bool FifthEditionStart(uint32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool FifthEditionChar(uint32_t c) {
  return FifthEditionStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Inclusive ranges of code points, in ascending order.
struct CodeRange {
  uint16_t first;
  uint16_t last;
};

// The earlier editions' Letter: BaseChar and Ideographic.
constexpr CodeRange kLetters[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x0131}, {0x0134, 0x013E},
    {0x0141, 0x0148}, {0x014A, 0x017E}, {0x0180, 0x01C3}, {0x01CD, 0x01F0}, {0x01F4, 0x01F5}, {0x01FA, 0x0217},
    {0x0250, 0x02A8}, {0x02BB, 0x02C1}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03CE}, {0x03D0, 0x03D6}, {0x03DA, 0x03DA}, {0x03DC, 0x03DC}, {0x03DE, 0x03DE}, {0x03E0, 0x03E0},
    {0x03E2, 0x03F3}, {0x0401, 0x040C}, {0x040E, 0x044F}, {0x0451, 0x045C}, {0x045E, 0x0481}, {0x0490, 0x04C4},
    {0x04C7, 0x04C8}, {0x04CB, 0x04CC}, {0x04D0, 0x04EB}, {0x04EE, 0x04F5}, {0x04F8, 0x04F9}, {0x0531, 0x0556},
    {0x0559, 0x0559}, {0x0561, 0x0586}, {0x05D0, 0x05EA}, {0x05F0, 0x05F2}, {0x0621, 0x063A}, {0x0641, 0x064A},
    {0x0671, 0x06B7}, {0x06BA, 0x06BE}, {0x06C0, 0x06CE}, {0x06D0, 0x06D3}, {0x06D5, 0x06D5}, {0x06E5, 0x06E6},
    {0x0905, 0x0939}, {0x093D, 0x093D}, {0x0958, 0x0961}, {0x0985, 0x098C}, {0x098F, 0x0990}, {0x0993, 0x09A8},
    {0x09AA, 0x09B0}, {0x09B2, 0x09B2}, {0x09B6, 0x09B9}, {0x09DC, 0x09DD}, {0x09DF, 0x09E1}, {0x09F0, 0x09F1},
    {0x0A05, 0x0A0A}, {0x0A0F, 0x0A10}, {0x0A13, 0x0A28}, {0x0A2A, 0x0A30}, {0x0A32, 0x0A33}, {0x0A35, 0x0A36},
    {0x0A38, 0x0A39}, {0x0A59, 0x0A5C}, {0x0A5E, 0x0A5E}, {0x0A72, 0x0A74}, {0x0A85, 0x0A8B}, {0x0A8D, 0x0A8D},
    {0x0A8F, 0x0A91}, {0x0A93, 0x0AA8}, {0x0AAA, 0x0AB0}, {0x0AB2, 0x0AB3}, {0x0AB5, 0x0AB9}, {0x0ABD, 0x0ABD},
    {0x0AE0, 0x0AE0}, {0x0B05, 0x0B0C}, {0x0B0F, 0x0B10}, {0x0B13, 0x0B28}, {0x0B2A, 0x0B30}, {0x0B32, 0x0B33},
    {0x0B36, 0x0B39}, {0x0B3D, 0x0B3D}, {0x0B5C, 0x0B5D}, {0x0B5F, 0x0B61}, {0x0B85, 0x0B8A}, {0x0B8E, 0x0B90},
    {0x0B92, 0x0B95}, {0x0B99, 0x0B9A}, {0x0B9C, 0x0B9C}, {0x0B9E, 0x0B9F}, {0x0BA3, 0x0BA4}, {0x0BA8, 0x0BAA},
    {0x0BAE, 0x0BB5}, {0x0BB7, 0x0BB9}, {0x0C05, 0x0C0C}, {0x0C0E, 0x0C10}, {0x0C12, 0x0C28}, {0x0C2A, 0x0C33},
    {0x0C35, 0x0C39}, {0x0C60, 0x0C61}, {0x0C85, 0x0C8C}, {0x0C8E, 0x0C90}, {0x0C92, 0x0CA8}, {0x0CAA, 0x0CB3},
    {0x0CB5, 0x0CB9}, {0x0CDE, 0x0CDE}, {0x0CE0, 0x0CE1}, {0x0D05, 0x0D0C}, {0x0D0E, 0x0D10}, {0x0D12, 0x0D28},
    {0x0D2A, 0x0D39}, {0x0D60, 0x0D61}, {0x0E01, 0x0E2E}, {0x0E30, 0x0E30}, {0x0E32, 0x0E33}, {0x0E40, 0x0E45},
    {0x0E81, 0x0E82}, {0x0E84, 0x0E84}, {0x0E87, 0x0E88}, {0x0E8A, 0x0E8A}, {0x0E8D, 0x0E8D}, {0x0E94, 0x0E97},
    {0x0E99, 0x0E9F}, {0x0EA1, 0x0EA3}, {0x0EA5, 0x0EA5}, {0x0EA7, 0x0EA7}, {0x0EAA, 0x0EAB}, {0x0EAD, 0x0EAE},
    {0x0EB0, 0x0EB0}, {0x0EB2, 0x0EB3}, {0x0EBD, 0x0EBD}, {0x0EC0, 0x0EC4}, {0x0F40, 0x0F47}, {0x0F49, 0x0F69},
    {0x10A0, 0x10C5}, {0x10D0, 0x10F6}, {0x1100, 0x1100}, {0x1102, 0x1103}, {0x1105, 0x1107}, {0x1109, 0x1109},
    {0x110B, 0x110C}, {0x110E, 0x1112}, {0x113C, 0x113C}, {0x113E, 0x113E}, {0x1140, 0x1140}, {0x114C, 0x114C},
    {0x114E, 0x114E}, {0x1150, 0x1150}, {0x1154, 0x1155}, {0x1159, 0x1159}, {0x115F, 0x1161}, {0x1163, 0x1163},
    {0x1165, 0x1165}, {0x1167, 0x1167}, {0x1169, 0x1169}, {0x116D, 0x116E}, {0x1172, 0x1173}, {0x1175, 0x1175},
    {0x119E, 0x119E}, {0x11A8, 0x11A8}, {0x11AB, 0x11AB}, {0x11AE, 0x11AF}, {0x11B7, 0x11B8}, {0x11BA, 0x11BA},
    {0x11BC, 0x11C2}, {0x11EB, 0x11EB}, {0x11F0, 0x11F0}, {0x11F9, 0x11F9}, {0x1E00, 0x1E9B}, {0x1EA0, 0x1EF9},
    {0x1F00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57}, {0x1F59, 0x1F59},
    {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4}, {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE},
    {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3}, {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4},
    {0x1FF6, 0x1FFC}, {0x2126, 0x2126}, {0x212A, 0x212B}, {0x212E, 0x212E}, {0x2180, 0x2182}, {0x3007, 0x3007},
    {0x3021, 0x3029}, {0x3041, 0x3094}, {0x30A1, 0x30FA}, {0x3105, 0x312C}, {0x4E00, 0x9FA5}, {0xAC00, 0xD7A3},
};
// What else those editions take after a name's first character: Digit,
// CombiningChar, Extender, '.' and '-'.
constexpr CodeRange kOtherNameCharacters[] = {
    {0x002D, 0x002E}, {0x0030, 0x0039}, {0x00B7, 0x00B7}, {0x02D0, 0x02D1}, {0x0300, 0x0345}, {0x0360, 0x0361},
    {0x0387, 0x0387}, {0x0483, 0x0486}, {0x0591, 0x05A1}, {0x05A3, 0x05B9}, {0x05BB, 0x05BD}, {0x05BF, 0x05BF},
    {0x05C1, 0x05C2}, {0x05C4, 0x05C4}, {0x0640, 0x0640}, {0x064B, 0x0652}, {0x0660, 0x0669}, {0x0670, 0x0670},
    {0x06D6, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x06F0, 0x06F9}, {0x0901, 0x0903}, {0x093C, 0x093C},
    {0x093E, 0x094D}, {0x0951, 0x0954}, {0x0962, 0x0963}, {0x0966, 0x096F}, {0x0981, 0x0983}, {0x09BC, 0x09BC},
    {0x09BE, 0x09C4}, {0x09C7, 0x09C8}, {0x09CB, 0x09CD}, {0x09D7, 0x09D7}, {0x09E2, 0x09E3}, {0x09E6, 0x09EF},
    {0x0A02, 0x0A02}, {0x0A3C, 0x0A3C}, {0x0A3E, 0x0A42}, {0x0A47, 0x0A48}, {0x0A4B, 0x0A4D}, {0x0A66, 0x0A71},
    {0x0A81, 0x0A83}, {0x0ABC, 0x0ABC}, {0x0ABE, 0x0AC5}, {0x0AC7, 0x0AC9}, {0x0ACB, 0x0ACD}, {0x0AE6, 0x0AEF},
    {0x0B01, 0x0B03}, {0x0B3C, 0x0B3C}, {0x0B3E, 0x0B43}, {0x0B47, 0x0B48}, {0x0B4B, 0x0B4D}, {0x0B56, 0x0B57},
    {0x0B66, 0x0B6F}, {0x0B82, 0x0B83}, {0x0BBE, 0x0BC2}, {0x0BC6, 0x0BC8}, {0x0BCA, 0x0BCD}, {0x0BD7, 0x0BD7},
    {0x0BE7, 0x0BEF}, {0x0C01, 0x0C03}, {0x0C3E, 0x0C44}, {0x0C46, 0x0C48}, {0x0C4A, 0x0C4D}, {0x0C55, 0x0C56},
    {0x0C66, 0x0C6F}, {0x0C82, 0x0C83}, {0x0CBE, 0x0CC4}, {0x0CC6, 0x0CC8}, {0x0CCA, 0x0CCD}, {0x0CD5, 0x0CD6},
    {0x0CE6, 0x0CEF}, {0x0D02, 0x0D03}, {0x0D3E, 0x0D43}, {0x0D46, 0x0D48}, {0x0D4A, 0x0D4D}, {0x0D57, 0x0D57},
    {0x0D66, 0x0D6F}, {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E46, 0x0E4E}, {0x0E50, 0x0E59}, {0x0EB1, 0x0EB1},
    {0x0EB4, 0x0EB9}, {0x0EBB, 0x0EBC}, {0x0EC6, 0x0EC6}, {0x0EC8, 0x0ECD}, {0x0ED0, 0x0ED9}, {0x0F18, 0x0F19},
    {0x0F20, 0x0F29}, {0x0F35, 0x0F35}, {0x0F37, 0x0F37}, {0x0F39, 0x0F39}, {0x0F3E, 0x0F3F}, {0x0F71, 0x0F84},
    {0x0F86, 0x0F8B}, {0x0F90, 0x0F95}, {0x0F97, 0x0F97}, {0x0F99, 0x0FAD}, {0x0FB1, 0x0FB7}, {0x0FB9, 0x0FB9},
    {0x20D0, 0x20DC}, {0x20E1, 0x20E1}, {0x3005, 0x3005}, {0x302A, 0x302F}, {0x3031, 0x3035}, {0x3099, 0x309A},
    {0x309D, 0x309E}, {0x30FC, 0x30FE},
};

template <size_t N>
bool InRanges(const CodeRange (&ranges)[N], uint32_t c) {
  if (c > 0xFFFF) return false;
  const CodeRange* after =
      std::upper_bound(ranges, ranges + N, c, [](uint32_t code, const CodeRange& r) { return code < r.first; });
  return after != ranges && c <= after[-1].last;
}

bool NameStart(uint32_t c) { return FifthEditionStart(c) && (c == '_' || InRanges(kLetters, c)); }
bool NameChar(uint32_t c) {
  return FifthEditionChar(c) && (c == '_' || InRanges(kLetters, c) || InRanges(kOtherNameCharacters, c));
}
bool NameCharacterAt(uint32_t c, int64_t at) { return at == 0 ? NameStart(c) : NameChar(c); }

// Room on the stack for a name transcoded into UTF-8; a longer one takes a
// work area from the pool.
constexpr int64_t kNameRoom = 512;

// The session's control characters XML cannot carry, and its question
// mark. Sessions whose encoding is not ASCII based have their own codes for
// them (SessionCharacters); an ASCII session has no character above 0x7F.
struct ControlCharacters {
  bool refused[256] = {};
  char replacement = '?';
  bool utf8 = false;  // the session's texts are UTF-8, checked sequence by sequence
};

// The length of the UTF-8 sequence at text[at] and its code point in
// *code, when it is one of a character XML 1.0 carries (not a surrogate,
// U+FFFE or U+FFFF, nor an overlong form); else 0. Control characters are
// left to the table.
int64_t XmlUtf8Character(const char* text, int64_t length, int64_t at, uint32_t* code) {
  const auto c = static_cast<unsigned char>(text[at]);
  *code = c;
  if (c < 0x80) return 1;
  int64_t n = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || at + n > length) return 0;
  *code = c & (0x7Fu >> n);
  for (int64_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(text[at + k]);
    if ((d & 0xC0) != 0x80) return 0;
    *code = (*code << 6) | (d & 0x3Fu);
  }
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (*code < kLeast[n] || *code > 0x10FFFF || (*code >= 0xD800 && *code <= 0xDFFF) || *code == 0xFFFE ||
      *code == 0xFFFF)
    return 0;
  return n;
}

int64_t XmlUtf8Sequence(const char* text, int64_t length, int64_t at) {
  uint32_t code = 0;
  return XmlUtf8Character(text, length, at, &code);
}

// "xmlns" would declare a namespace, not name an attribute. The name is in
// an ASCII-based form here.
bool IsXmlnsName(const char* name, int64_t length) { return length == 5 && std::memcmp(name, "xmlns", 5) == 0; }

// A name in UTF-8: each sequence a character XML takes in a name.
bool IsPlainUtf8Name(const char* name, int64_t length) {
  for (int64_t at = 0, n = 0; at < length; at += n) {
    uint32_t code = 0;
    if ((n = XmlUtf8Character(name, length, at, &code)) == 0 || !NameCharacterAt(code, at)) return false;
  }
  return length > 0 && !IsXmlnsName(name, length);
}

// A name in a single-byte encoding whose bytes up to `highest` are their
// own code points (Latin-1, ASCII); a byte above it is no character.
bool IsPlainByteName(const char* name, int64_t length, unsigned char highest) {
  for (int64_t at = 0; at < length; ++at) {
    const auto c = static_cast<unsigned char>(name[at]);
    if (c > highest || !NameCharacterAt(c, at)) return false;
  }
  return length > 0 && !IsXmlnsName(name, length);
}

// The length of the piece of text at text[at] that can be written as it
// stands, or 0 when the byte there must be replaced.
int64_t Carried(const ControlCharacters& c, const char* text, int64_t length, int64_t at) {
  if (c.refused[static_cast<unsigned char>(text[at])]) return 0;
  return c.utf8 ? XmlUtf8Sequence(text, length, at) : 1;
}

void LoadControlCharacters(const SessionCharacters& chars, ControlCharacters* c) {
  c->utf8 = chars.sessionId() == kEncodingUtf8;
  for (int i = 0; i < 32; i++)
    if (i != '\t' && i != '\n' && i != '\r') c->refused[static_cast<unsigned char>(chars[static_cast<char>(i)])] = true;
  if (chars.sessionId() == kEncodingAscii)
    for (int i = 0x80; i < 0x100; i++) c->refused[i] = true;
  c->replacement = chars['?'];
}

}  // namespace

StatusCode MendXmlText(const char* text, int64_t length, HostAllocator* pool, char** mended) {
  *mended = nullptr;
  SessionCharacters chars;
  if (StatusCode s = LoadSessionCharacters(&chars); s != kStatusOk) return s;
  return MendXmlText(chars, text, length, pool, mended);
}

StatusCode MendXmlText(const SessionCharacters& chars, const char* text, int64_t length, HostAllocator* pool,
                       char** mended) {
  *mended = nullptr;
  if (text == nullptr || length <= 0) return kStatusOk;
  ControlCharacters c;
  LoadControlCharacters(chars, &c);
  int64_t first = 0;
  for (int64_t n = 0; first < length && (n = Carried(c, text, length, first)) != 0;) first += n;
  if (first == length) return kStatusOk;
  auto* copy = static_cast<char*>(HostAllocate(pool, length, 0));
  if (copy == nullptr) return kStatusNoMemory;
  std::memcpy(copy, text, static_cast<size_t>(first));
  // Each byte that is not part of a character XML carries becomes the
  // replacement, so the copy keeps the text's length.
  for (int64_t at = first; at < length;) {
    int64_t n = Carried(c, text, length, at);
    if (n == 0) {
      copy[at++] = c.replacement;
    } else {
      std::memcpy(copy + at, text + at, static_cast<size_t>(n));
      at += n;
    }
  }
  *mended = copy;
  return kStatusOk;
}

StatusCode FailureOf(MessageSink* sink, StatusCode fallback) {
  StatusCode collected = SinkCollectedStatus(sink);
  return collected != kStatusOk ? collected : fallback;
}

StatusCode CheckPlainXmlName(const char* name, int64_t length, HostAllocator* pool, bool* plain) {
  *plain = false;
  if (name == nullptr || length <= 0) return kStatusOk;
  const uint32_t id = ModuleHost()->sessionEncoding->encodingId;
  if (id == kEncodingUtf8) {
    *plain = IsPlainUtf8Name(name, length);
    return kStatusOk;
  }
  if (id == kEncodingLatin1 || id == kEncodingAscii) {
    *plain = IsPlainByteName(name, length, id == kEncodingAscii ? 0x7F : 0xFF);
    return kStatusOk;
  }
  // Any other session (CP037, CP1047, ...): the name's characters are
  // decided on its UTF-8 form, which the host's transcoding gives.
  char room[kNameRoom];
  char* utf8 = room;
  int64_t size = kNameRoom;
  int64_t written = size;
  int64_t needed = 0;
  StatusCode s = kqTranscode(name, length, id, utf8, &written, kEncodingUtf8, &needed);
  if (s == kStatusTranscodeNeedsRoom && needed > size) {
    utf8 = static_cast<char*>(HostAllocate(pool, needed, 0));
    if (utf8 == nullptr) return kStatusNoMemory;
    size = needed;
    written = size;
    s = kqTranscode(name, length, id, utf8, &written, kEncodingUtf8, &needed);
  }
  // A name the host cannot transcode is not made of characters: no name.
  *plain = s == kStatusOk && IsPlainUtf8Name(utf8, written);
  if (utf8 != room) HostFree(pool, utf8, size);
  return kStatusOk;
}

StatusCode XmlWriteScope::Element(const char* name, XmlNode** element) {
  SessionLiteral n(*chars_, name);
  return SessionElement(n.text(), n.length(), element);
}

StatusCode XmlWriteScope::SessionElement(const char* name, int64_t length, XmlNode** element) {
  *element = XmlElementCreate(document_, name, length, ns_, sink_);
  return *element != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::Append(XmlNode* parent, XmlNode* child) {
  return XmlChildAppend(parent, child, sink_) != nullptr ? kStatusOk : FailureOf(sink_);
}

StatusCode XmlWriteScope::SessionAttribute(XmlNode* element, const SessionLiteral& name, const char* value,
                                           int64_t length) {
  if (value == nullptr) {
    value = "";
    length = 0;
  }
  return XmlAttributeSet(element, name.text(), name.length(), value, length, ns_, sink_) != 0 ? kStatusOk
                                                                                             : FailureOf(sink_);
}

StatusCode XmlWriteScope::Attribute(XmlNode* element, const char* name, const char* value, int64_t length) {
  return SessionAttribute(element, SessionLiteral(*chars_, name), value, length);
}

StatusCode XmlWriteScope::FixedAttribute(XmlNode* element, const char* name, const char* value) {
  SessionLiteral v(*chars_, value);
  return Attribute(element, name, v.text(), v.length());
}

StatusCode XmlWriteScope::TextAttribute(XmlNode* element, const char* name, const char* value, int64_t length,
                                        HostAllocator* pool) {
  char* mended = nullptr;
  if (StatusCode s = MendXmlText(*chars_, value, length, pool, &mended); s != kStatusOk) return s;
  SessionLiteral n(*chars_, name);
  if (mended == nullptr) return SessionAttribute(element, n, value, length);
  kqMessageIssue(kModuleMessageSet, kXmlMessageTextReplaced, n.length(), n.text());
  StatusCode s = SessionAttribute(element, n, mended, length);
  HostFree(pool, mended, length);
  return s;
}

StatusCode XmlWriteScope::TextElement(XmlNode* parent, const char* name, const char* text, int64_t length) {
  SessionLiteral n(*chars_, name);
  return NamedTextElement(parent, n.text(), n.length(), text, length);
}

StatusCode XmlWriteScope::NamedTextElement(XmlNode* parent, const char* name, int64_t nameLength, const char* text,
                                           int64_t length) {
  XmlNode* element = nullptr;
  StatusCode s = SessionElement(name, nameLength, &element);
  if (s == kStatusOk) s = Append(parent, element);
  if (s != kStatusOk) return s;
  XmlNode* node = XmlTextCreate(document_, text == nullptr ? "" : text, text == nullptr ? 0 : length, sink_);
  if (node == nullptr) return FailureOf(sink_);
  return Append(element, node);
}

}  // namespace zor
