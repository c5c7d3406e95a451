#pragma once
// Helpers for byte texts held as (pointer, length). In a blank-padded text
// only the blank is a blank, and every helper that trims or pads takes it:
// a host text's blank is the session's (SessionCharacters, 0x40 in an
// EBCDIC session); zero bytes and tabs are ordinary bytes.
// Indexes are 0-based and -1 means "not found". None of these allocate.
#include <cstdint>

#include "frame/status.h"

namespace zor {

// The ASCII blank, for the few texts that are ASCII whatever the session's
// encoding (the engine's own number fields, the host's blank file
// reference); each use says which.
inline constexpr char kAsciiBlank = ' ';

// Number of bytes up to and including the last non-blank byte; 0 for a
// null text, a zero length or an all-blank text.
uint64_t TrimmedLength(const char* text, uint64_t length, char blank);

// 1 when the lengths are equal and the texts are equal case-blind: through
// the host's collation when the session options ask for it, else through
// the host's collating table. 0 otherwise.
int32_t NamesEqualNoCase(const char* a, int32_t aLength, const char* b, int32_t bLength);

// True when the counted name is the NUL-terminated keyword byte for byte:
// the same length and the same bytes, case included. A null name is no
// keyword.
bool NameIsExactly(const char* name, int32_t length, const char* keyword);
// True when the counted name is the NUL-terminated keyword case-blind, as
// NamesEqualNoCase compares them.
bool NameIsNoCase(const char* name, int32_t length, const char* keyword);

// Copies the source into the fixed-width field, truncated to the width,
// and blanks the rest of the field. Source and field may overlap; a null
// or empty source gives an all-blank field of the blank.
void BlankPadCopy(const char* source, int32_t sourceLength, char* field, int32_t width, char blank);

// Index of the first occurrence of the byte; -1 when absent, for a null
// text or a length of 0 or less.
int32_t FindByte(const char* text, int32_t length, uint8_t byte);

// Moves the significant text (first to last non-blank byte) of a
// blank-padded field in place: mode 'L'/'l' to the start, 'R'/'r' to the
// end, 'C'/'c' to the middle (an odd spare blank goes after the text); any
// other mode moves nothing. Stores the text's length and its start after
// the move where the addresses are given; both 0 for an all-blank field
// or a width of 0 or less. The blank is the field's (the session's for a
// field the host padded).
void Justify(char* field, int32_t width, int32_t mode, int32_t* length, int32_t* start, char blank);

// Writes the value right-aligned in decimal, ASCII blanks before it. When it
// does not fit, fills the field with '*' and returns kStatusFieldTooNarrow.
StatusCode IntToDecimalField(int32_t value, char* field, int32_t width);

// Index of the first byte of the text that occurs in the set; -1 when none,
// for a null pointer or a length of 0 or less.
int32_t FindFirstOf(const char* text, int32_t length, const char* set, int32_t setLength);

// Index of the first occurrence of the pattern; 0 for an empty pattern.
// A negative pattern length means the pattern is zero-terminated (a null
// pattern is then empty). -1 when absent or the text is shorter.
int32_t FindSubstring(const char* text, int32_t length, const char* pattern, int32_t patternLength);

// Number of bytes before the first zero byte; 0 for a null pointer.
int64_t CStringLength(const char* text);

// 1 when each of the first n bytes, taken unsigned, equals value, or when
// n is 0 or less; else 0.
int32_t AllBytesEqual(int32_t value, const void* buffer, int32_t n);

}  // namespace zor
