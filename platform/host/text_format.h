#pragma once
// Formatting of the host's C-style UTF-16 formats for the stand-in message
// sink and loggers.
//
// Conventions (those of the host): %s, %S, %ls and %ws take a UTF-16 text
// (char16_t*), %hs a single-byte text (char*); %c takes a UTF-16 code unit,
// %hc a byte. Integer lengths: none, h, hh and l are 32-bit (the host's
// convention: long is 32-bit), ll, I64, q, z, j and t are 64-bit. %p
// prints 16 upper-case hexadecimal digits. %n writes nothing.
#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zor::standin {

struct FormattedText {
  std::string text;               // UTF-8
  std::vector<std::string> args;  // each converted argument, UTF-8
};

// Formats `length` code units of the format (-1: up to its zero unit).
FormattedText FormatHostText(const char16_t* format, int64_t length, va_list args);

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace zor::standin
