#pragma once
// Helpers for UTF-16 texts (char16_t). Counts are in code units; -1 means
// "not found". Each code unit is handled by itself: surrogates are never
// combined. None of these allocate.
#include <cstdint>

namespace zor {

// Number of code units before the terminating zero unit; 0 for null.
int32_t Utf16Length(const char16_t* text);

// Index of the first code unit that differs from `unit`; -1 when all
// equal it, for a null text or a count of 0.
int64_t Utf16SkipChar(const char16_t* text, uint64_t count, char16_t unit);

// Upper-cases `count` code units in place: units above 127 through the
// kernel's LanguageServices when it has them, the others (all of them
// without LanguageServices) through the built-in table.
void Utf16UpperCase(char16_t* text, int32_t count);

// Index of the first code unit that occurs in the set; -1 when none, for a
// null pointer or a count of 0 or less.
int64_t Utf16FindFirstOf(const char16_t* text, int64_t count, const char16_t* set, int64_t setCount);

// Replaces in place each code unit equal to matches[j] by replacements[j]
// (the first j that matches); a replaced unit is not looked up again.
void Utf16Translate(char16_t* text, int32_t count, const char16_t* replacements, const char16_t* matches,
                    int32_t listCount);

// Index of the first occurrence of `unit`; -1 when absent, for a null
// text or a count of 0 or less.
int32_t Utf16FindChar(const char16_t* text, int32_t count, char16_t unit);

// The count without the trailing blank (U+0020) code units.
int32_t Utf16TrimmedLength(const char16_t* text, int32_t count);

// 1 when the lengths are equal and every code unit of a has the same
// lower-case mapping (the built-in lower-case table) as the unit of b at
// the same position; else 0. Two empty texts are equal.
int32_t Utf16EqualNoCase(const char16_t* a, int64_t aLength, const char16_t* b, int64_t bLength);

// The built-in mappings of one code unit.
char16_t Utf16UpperUnit(char16_t unit);
char16_t Utf16LowerUnit(char16_t unit);

}  // namespace zor
