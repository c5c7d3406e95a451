/*
 * Implements the UTF-16 helpers declared in the header: per-unit case mapping through
 * block-indexed delta tables with an exception list, plus length, skip, search, translate, trim
 * and case-blind comparison. Upper-casing sends units above 127 to the kernel's language services
 * when they exist, while comparison uses only the built-in lower-case table.
 */
#include "frame/utf16.h"

#include <cstring>

#include "frame/case_tables.h"
#include "frame/host_access.h"

namespace zor {
namespace {

// Applies one case table to one code unit. For a unit that is listed as
// an exception, every pair whose first value equals the unit's current
// value replaces it, in list order.
char16_t MapUnit(const int8_t* deltas, const uint16_t (*exceptions)[2], char16_t unit) {
  // Units are grouped in blocks of 128; a negative block start means no unit in that block maps,
  // so the unit comes back unchanged. For example, 0x00E9 looks up block 1 at offset 0x69.
  int16_t start = case_tables::kBlocks[unit >> 7];
  if (start < 0) return unit;
  int8_t delta = deltas[start + (unit & 127)];
  // The delta is added with wrap-around to 16 bits.
  if (delta != case_tables::kExceptionDelta) return static_cast<char16_t>(unit + delta);
  uint16_t current = unit;
  // The exception list ends at the first all-zero pair. Because `current` is updated as the loop
  // goes, a later pair can match the value produced by an earlier one.
  for (size_t i = 0; exceptions[i][0] != 0 || exceptions[i][1] != 0; ++i) {
    if (exceptions[i][0] == current) current = exceptions[i][1];
  }
  return static_cast<char16_t>(current);
}

}  // namespace

char16_t Utf16UpperUnit(char16_t unit) {
  return MapUnit(case_tables::kUpperDeltas, case_tables::kUpperExceptions, unit);
}

char16_t Utf16LowerUnit(char16_t unit) {
  return MapUnit(case_tables::kLowerDeltas, case_tables::kLowerExceptions, unit);
}

int32_t Utf16Length(const char16_t* text) {
  if (text == nullptr) return 0;
  int32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

int64_t Utf16SkipChar(const char16_t* text, uint64_t count, char16_t unit) {
  if (text == nullptr || count == 0) return -1;
  uint64_t i = 0;
  // One unit at a time up to a 16-byte boundary, then eight units at a
  // time, then the rest one at a time.
  while (i < count && (reinterpret_cast<uintptr_t>(text + i) & 15) != 0) {
    if (text[i] != unit) return static_cast<int64_t>(i);
    ++i;
  }
  // Puts the unit into each of the four 16-bit lanes, so 0x0020 gives 0x0020002000200020. Two such
  // words cover eight units.
  const uint64_t pattern = 0x0001000100010001ull * unit;
  while (count - i >= 8) {
    uint64_t words[2];
    std::memcpy(words, text + i, sizeof words);
    // On a mismatch, i stays at the start of the block, so the final loop finds the exact index.
    if (words[0] != pattern || words[1] != pattern) break;
    i += 8;
  }
  for (; i < count; ++i) {
    if (text[i] != unit) return static_cast<int64_t>(i);
  }
  return -1;
}

void Utf16UpperCase(char16_t* text, int32_t count) {
  if (text == nullptr || count <= 0) return;
  KernelObject* kernel = ModuleKernel();
  // Looked up once per call, not per unit.
  auto* language = kernel != nullptr ? kernel->languageServices : nullptr;
  for (int32_t i = 0; i < count; ++i) {
    char16_t unit = text[i];
    // ASCII units always use the built-in table, even when language services exist.
    if (unit > 127 && language != nullptr) {
      text[i] = static_cast<char16_t>(language->caseMap(language, unit, kCaseMapUpper));
    } else {
      text[i] = Utf16UpperUnit(unit);
    }
  }
}

int64_t Utf16FindFirstOf(const char16_t* text, int64_t count, const char16_t* set, int64_t setCount) {
  if (text == nullptr || set == nullptr || count <= 0 || setCount <= 0) return -1;
  for (int64_t i = 0; i < count; ++i) {
    for (int64_t j = 0; j < setCount; ++j) {
      if (text[i] == set[j]) return i;
    }
  }
  return -1;
}

void Utf16Translate(char16_t* text, int32_t count, const char16_t* replacements, const char16_t* matches,
                    int32_t listCount) {
  if (text == nullptr || replacements == nullptr || matches == nullptr || listCount <= 0) return;
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = 0; j < listCount; ++j) {
      if (text[i] == matches[j]) {
        text[i] = replacements[j];
        break;
      }
    }
  }
}

int32_t Utf16FindChar(const char16_t* text, int32_t count, char16_t unit) {
  if (text == nullptr || count <= 0) return -1;
  for (int32_t i = 0; i < count; ++i) {
    if (text[i] == unit) return i;
  }
  return -1;
}

int32_t Utf16TrimmedLength(const char16_t* text, int32_t count) {
  if (text == nullptr || count <= 0) return 0;
  while (count > 0 && text[count - 1] == u' ') --count;
  return count;
}

int32_t Utf16EqualNoCase(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength) {
  if (aLength != bLength) return 0;
  // Equal non-positive lengths count as equal, and so does the same pointer. This happens before
  // the null check.
  if (aLength <= 0 || a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  for (int64_t i = 0; i < aLength; ++i) {
    // The raw comparison comes first, so the table is consulted only when the units differ.
    if (a[i] != b[i] && Utf16LowerUnit(a[i]) != Utf16LowerUnit(b[i])) return 0;
  }
  return 1;
}

}  // namespace zor
