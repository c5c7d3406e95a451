/*
 * Helpers for counted byte texts: trimming trailing blanks, comparing names exactly or case-blind,
 * padding and justifying fixed-width fields, writing decimal fields, and searching for bytes or
 * substrings. The case-blind comparisons read the module host's session options and collating
 * table on every call, and NameIsNoCase goes through NamesEqualNoCase. Apart from that, no helper
 * keeps state between calls.
 */
#include "frame/text.h"

#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"

namespace zor {
namespace {

// Eight of the blank, as one word.
uint64_t EightOf(char blank) { return 0x0101010101010101ull * static_cast<uint8_t>(blank); }

}  // namespace

uint64_t TrimmedLength(const char* text, uint64_t length, char blank) {
  if (text == nullptr || length == 0) return 0;
  const uint64_t eightBlanks = EightOf(blank);
  uint64_t end = length;
  // Blank-padded names and values end in long runs of blanks: skip them
  // eight bytes at a time, then finish byte by byte.
  while (end >= 8) {
    uint64_t word;
    // memcpy avoids an unaligned read, and byte order does not matter because all eight bytes of
    // the pattern are equal. For example, "ABC" followed by 10 blanks (length 13): bytes 5 to 12
    // match, so end becomes 5, and the byte loop then stops at 3.
    std::memcpy(&word, text + end - 8, 8);
    if (word != eightBlanks) break;
    end -= 8;
  }
  while (end > 0 && text[end - 1] == blank) --end;
  return end;
}

bool NameIsExactly(const char* name, int32_t length, const char* keyword) {
  const size_t n = std::strlen(keyword);
  // The keyword is measured with strlen, so it must be NUL-terminated. The length test comes
  // first, so memcmp reads only n bytes of the name.
  return name != nullptr && length >= 0 && static_cast<size_t>(length) == n && std::memcmp(name, keyword, n) == 0;
}

bool NameIsNoCase(const char* name, int32_t length, const char* keyword) {
  return NamesEqualNoCase(name, length, keyword, static_cast<int32_t>(std::strlen(keyword))) != 0;
}

int32_t NamesEqualNoCase(const char* a, int32_t aLength, const char* b, int32_t bLength) {
  if (aLength != bLength) return 0;
  HostObject* host = ModuleHost();
  // When the session asks for collated names, the host's result is returned as it is, and the
  // zero-length, same-pointer and null shortcuts below do not apply.
  if (host->sessionOptions != nullptr && host->sessionOptions->flags != nullptr &&
      host->sessionOptions->flags->collateNames != 0) {
    return kqCollateCompare(a, aLength, b, bLength);
  }
  // Equal lengths of 0 or less compare equal without reading either text.
  if (aLength <= 0) return 1;
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  const uint8_t* table = host->collatingTable;
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  for (int32_t i = 0; i < aLength; ++i) {
    // Each byte pair is mapped through the host's table taken unsigned, so two bytes are equal
    // whenever the table gives them the same entry.
    if (table[ua[i]] != table[ub[i]]) return 0;
  }
  return 1;
}

void BlankPadCopy(const char* source, int32_t sourceLength, char* field, int32_t width, char blank) {
  if (field == nullptr || width <= 0) return;
  if (source == nullptr || sourceLength <= 0) {
    std::memset(field, blank, static_cast<size_t>(width));
    return;
  }
  int32_t copy = sourceLength < width ? sourceLength : width;
  // memmove allows source and field to overlap. For example, "AB" in a width of 5 gives "AB"
  // followed by three blanks.
  std::memmove(field, source, static_cast<size_t>(copy));
  if (copy < width) std::memset(field + copy, blank, static_cast<size_t>(width - copy));
}

int32_t FindByte(const char* text, int32_t length, uint8_t byte) {
  if (text == nullptr || length <= 0) return -1;
  const void* hit = std::memchr(text, byte, static_cast<size_t>(length));
  return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - text);
}

void Justify(char* field, int32_t width, int32_t mode, int32_t* length, int32_t* start, char blank) {
  int32_t first = 0;
  while (field != nullptr && first < width && field[first] == blank) ++first;
  if (field == nullptr || width <= 0 || first >= width) {
    if (length != nullptr) *length = 0;
    if (start != nullptr) *start = 0;
    return;
  }
  int32_t last = width - 1;
  while (field[last] == blank) --last;
  int32_t textLength = last - first + 1;
  int32_t target;
  switch (mode) {
    case 'L':
    case 'l':
      target = 0;
      break;
    case 'R':
    case 'r':
      target = width - textLength;
      break;
    case 'C':
    case 'c':
      // Width 10 with 3 text bytes gives target 3, leaving 3 blanks before the text and 4 after.
      target = (width - textLength) / 2;
      break;
    default:
      target = first;
      break;
  }
  if (target != first) {
    // The old and new places can overlap, hence memmove. For example, "  AB    " in width 8 with
    // mode 'R' gives first 2, textLength 2 and target 6.
    std::memmove(field + target, field + first, static_cast<size_t>(textLength));
    // Everything outside the text's new place was blank before or has just
    // been vacated.
    std::memset(field, blank, static_cast<size_t>(target));
    std::memset(field + target + textLength, blank, static_cast<size_t>(width - target - textLength));
  }
  if (length != nullptr) *length = textLength;
  if (start != nullptr) *start = target;
}

StatusCode IntToDecimalField(int32_t value, char* field, int32_t width) {
  if (field == nullptr || width <= 0) return kStatusFieldTooNarrow;
  bool negative = value < 0;
  // The magnitude as unsigned, so that the most negative value is exact.
  uint32_t magnitude = negative ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int32_t position = width;
  do {
    // A negative number needs one byte before its last digit for the sign.
    if (position <= (negative ? 1 : 0)) {
      std::memset(field, '*', static_cast<size_t>(width));
      return kStatusFieldTooNarrow;
    }
    field[--position] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) field[--position] = '-';
  // The padding is ASCII blanks, not the session's blank.
  std::memset(field, ' ', static_cast<size_t>(position));
  return kStatusOk;
}

int32_t FindFirstOf(const char* text, int32_t length, const char* set, int32_t setLength) {
  if (text == nullptr || set == nullptr || length <= 0 || setLength <= 0) return -1;
  bool member[256] = {};
  // Membership is a table indexed by unsigned byte, so each text byte costs one lookup and
  // duplicates in the set do no harm.
  for (int32_t j = 0; j < setLength; ++j) member[static_cast<uint8_t>(set[j])] = true;
  for (int32_t i = 0; i < length; ++i) {
    if (member[static_cast<uint8_t>(text[i])]) return i;
  }
  return -1;
}

int32_t FindSubstring(const char* text, int32_t length, const char* pattern, int32_t patternLength) {
  // An empty pattern is found at 0 even in a null or empty text.
  if (patternLength == 0) return 0;
  if (patternLength < 0) {
    if (pattern == nullptr) return 0;
    int64_t counted = CStringLength(pattern);
    if (counted == 0) return 0;
    // A zero-terminated pattern longer than INT32_MAX cannot be counted in int32, so the search
    // reports -1.
    if (counted > INT32_MAX) return -1;
    patternLength = static_cast<int32_t>(counted);
  }
  if (text == nullptr || pattern == nullptr || length <= 0 || length < patternLength) return -1;
  for (int32_t i = 0; i <= length - patternLength; ++i) {
    // The first byte is tested before memcmp compares the remaining patternLength - 1 bytes.
    if (text[i] == pattern[0] &&
        std::memcmp(text + i + 1, pattern + 1, static_cast<size_t>(patternLength - 1)) == 0) {
      return i;
    }
  }
  return -1;
}

int64_t CStringLength(const char* text) { return text == nullptr ? 0 : static_cast<int64_t>(std::strlen(text)); }

int32_t AllBytesEqual(int32_t value, const void* buffer, int32_t n) {
  if (n <= 0) return 1;
  if (buffer == nullptr) return 0;
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  for (int32_t i = 0; i < n; ++i) {
    // Bytes are compared as 0 to 255, so a negative value or one above 255 never matches when n is
    // positive.
    if (static_cast<int32_t>(bytes[i]) != value) return 0;
  }
  return 1;
}

}  // namespace zor
