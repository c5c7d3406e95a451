/*
 * Converts text between UTF-16 and UTF-8 and expands the host's printf-style UTF-16 formats into
 * UTF-8. FormatHostText walks the format and gathers literal code units, turning each run into
 * UTF-8 just before the next directive and once more at the end. For each directive it reads the
 * flags, width, precision and length modifiers, takes the argument from its own copy of the
 * argument list, and renders it. Numbers go through snprintf with a rebuilt narrow directive;
 * strings, characters and pointers are built by hand and padded. Each rendered directive is also
 * kept on its own in args, in format order.
 */
#include "platform/host/text_format.h"

#include <cinttypes>
#include <cstdio>

namespace zor::standin {

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    // A high surrogate followed by a low one becomes one code point, e.g. D83D DE00 gives 0x10000
    // + 0xF400 + 0x200 = 0x1F600, which is written as F0 9F 98 80; a surrogate without its partner
    // falls through and is written in the three-byte form.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A byte that starts no well-formed UTF-8 sequence (a stray continuation
// byte, an overlong or surrogate form, a lead past U+10FFFF, a sequence cut
// short) becomes U+FFFD, and decoding goes on at the next byte.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const auto continuation = [&](size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  for (size_t i = 0; i < text.size();) {
    const uint8_t b = byte(i);
    uint32_t c = 0xFFFD;
    size_t size = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
      c = (uint32_t{b & 0x1Fu} << 6) | (byte(i + 1) & 0x3Fu);
      size = 2;
    } else if (b >= 0xE0 && b <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
      const uint32_t v = (uint32_t{b & 0x0Fu} << 12) | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
      // Values below 0x800 are overlong three-byte forms, and D800 to DFFF are surrogates; both
      // keep size 1.
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        c = v;
        size = 3;
      }
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      const uint32_t v = (uint32_t{b & 0x07u} << 18) | ((byte(i + 1) & 0x3Fu) << 12) | ((byte(i + 2) & 0x3Fu) << 6) |
                         (byte(i + 3) & 0x3Fu);
      // An F4 lead can still go past the top, e.g. F4 90 80 80 gives 0x110000 and is refused.
      if (v >= 0x10000 && v <= 0x10FFFF) {
        c = v;
        size = 4;
      }
    }
    // On a refused sequence size is still 1, so only the lead is replaced and its continuation
    // bytes are decoded again, each becoming U+FFFD.
    i += size;
    // Code points above the BMP are split into a pair, e.g. 0x1F600 - 0x10000 = 0xF600 gives
    // D800+0x3D = D83D and DC00+0x200 = DE00.
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

namespace {

// A width of zero or less, or a text already that wide, leaves the text as it is; the width is
// counted in UTF-8 bytes.
std::string Pad(std::string s, int width, bool left) {
  if (width > 0 && static_cast<int>(s.size()) < width) {
    std::string fill(static_cast<size_t>(width) - s.size(), ' ');
    s = left ? s + fill : fill + s;
  }
  return s;
}

// Length of a string argument, cut at `precision` units when one is given.
template <typename Char>
size_t BoundedLength(const Char* s, int precision) {
  // A negative precision means no cut. The zero unit still ends the count, so precision 3 on "ab"
  // gives 2.
  size_t n = 0;
  while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n] != 0) ++n;
  return n;
}

}  // namespace

FormattedText FormatHostText(const char16_t* format, int64_t length, va_list args) {
  FormattedText out;
  // A null format gives empty text and no args.
  if (format == nullptr) return out;
  if (length < 0) {
    length = 0;
    while (format[length] != 0) ++length;
  }
  va_list ap;
  // Arguments are read from this copy, which is ended before returning.
  va_copy(ap, args);
  std::u16string_view f(format, static_cast<size_t>(length));
  std::u16string literal;
  auto flushLiteral = [&] {
    out.text += Utf16ToUtf8(literal);
    literal.clear();
  };
  size_t i = 0;
  while (i < f.size()) {
    char16_t c = f[i++];
    if (c != u'%') {
      literal += c;
      continue;
    }
    // "%%" adds a percent to the literal run and makes no args entry.
    if (i < f.size() && f[i] == u'%') {
      literal += u'%';
      ++i;
      continue;
    }
    // Literal units are converted as whole runs, so a surrogate pair in the literal text is
    // combined, and the run lands ahead of the directive's output.
    flushLiteral();
    std::string flags;
    while (i < f.size() && (f[i] == u'-' || f[i] == u'+' || f[i] == u' ' || f[i] == u'#' || f[i] == u'0')) {
      flags += static_cast<char>(f[i++]);
    }
    int width = -1;
    // A '*' width comes from an int argument; a negative one means left-justify, e.g. -8 gives
    // flag '-' and width 8.
    if (i < f.size() && f[i] == u'*') {
      width = va_arg(ap, int);
      ++i;
      if (width < 0) {
        flags += '-';
        width = -width;
      }
    } else {
      while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') width = (width < 0 ? 0 : width * 10) + (f[i++] - u'0');
    }
    // A '.' with no digits gives precision 0.
    int precision = -1;
    if (i < f.size() && f[i] == u'.') {
      ++i;
      precision = 0;
      if (i < f.size() && f[i] == u'*') {
        // A negative '*' precision stays negative, so the directive leaves it out and strings are
        // not cut.
        precision = va_arg(ap, int);
        ++i;
      } else {
        while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') precision = precision * 10 + (f[i++] - u'0');
      }
    }
    // Length modifier: 'h' narrow; 'l' and 'w' wide, as without one;
    // 'll', 'I64', 'L' and the like 64-bit.
    bool narrow = false, big = false;
    // Any run of modifiers is taken in turn; a single 'l' or "I32" leaves the size at 32 bits,
    // while a bare 'I' makes it 64-bit.
    while (i < f.size()) {
      char16_t m = f[i];
      if (m == u'h') {
        narrow = true;
        ++i;
      } else if (m == u'l') {
        if (i + 1 < f.size() && f[i + 1] == u'l') {
          big = true;
          i += 2;
        } else {
          ++i;
        }
      } else if (m == u'w') {
        ++i;
      } else if (m == u'q' || m == u'z' || m == u'j' || m == u't' || m == u'L') {
        big = true;
        ++i;
      } else if (m == u'I') {
        if (f.substr(i, 3) == u"I64") {
          big = true;
          i += 3;
        } else if (f.substr(i, 3) == u"I32") {
          i += 3;
        } else {
          big = true;
          ++i;
        }
      } else {
        break;
      }
    }
    // A format that ends inside a directive stops here, and the partial directive prints nothing.
    if (i >= f.size()) break;
    char16_t conv = f[i++];
    bool left = flags.find('-') != std::string::npos;
    // The directive is rebuilt for snprintf from flags, width and precision only; the length
    // letters are replaced, e.g. "%08ld" becomes "%08" + "lld".
    std::string directive = "%" + flags;
    if (width >= 0) directive += std::to_string(width);
    if (precision >= 0) directive += "." + std::to_string(precision);
    std::string piece;
    char buffer[512];
    switch (conv) {
      case u'd':
      case u'i': {
        // Without a 64-bit modifier the argument is read as int and widened, so both sizes print
        // through "lld".
        long long v = big ? va_arg(ap, long long) : static_cast<long long>(va_arg(ap, int));
        std::snprintf(buffer, sizeof buffer, (directive + "lld").c_str(), v);
        piece = buffer;
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        unsigned long long v =
            big ? va_arg(ap, unsigned long long) : static_cast<unsigned long long>(va_arg(ap, unsigned int));
        std::string s = directive + "ll" + static_cast<char>(conv);
        std::snprintf(buffer, sizeof buffer, s.c_str(), v);
        piece = buffer;
        break;
      }
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A': {
        double v = va_arg(ap, double);
        std::string s = directive + static_cast<char>(conv);
        std::snprintf(buffer, sizeof buffer, s.c_str(), v);
        piece = buffer;
        break;
      }
      case u'p': {
        void* v = va_arg(ap, void*);
        // %p keeps no flags or precision: always 16 zero-filled upper-case digits, padded only to
        // the width.
        std::snprintf(buffer, sizeof buffer, "%016" PRIXPTR, reinterpret_cast<uintptr_t>(v));
        piece = Pad(buffer, width, left);
        break;
      }
      case u'c':
      case u'C': {
        int v = va_arg(ap, int);
        // %hc keeps the low byte; otherwise the int is cut to one UTF-16 unit and converted.
        if (narrow) {
          piece = std::string(1, static_cast<char>(v));
        } else {
          piece = Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(v)));
        }
        piece = Pad(piece, width, left);
        break;
      }
      case u's':
      case u'S': {
        // A null text prints "(null)". The precision cuts code units before conversion.
        if (narrow) {
          const char* s = va_arg(ap, const char*);
          piece = s == nullptr ? "(null)" : std::string(s, BoundedLength(s, precision));
        } else {
          const char16_t* s = va_arg(ap, const char16_t*);
          piece = s == nullptr ? "(null)" : Utf16ToUtf8(std::u16string_view(s, BoundedLength(s, precision)));
        }
        piece = Pad(piece, width, left);
        break;
      }
      // %n takes its pointer so later arguments stay in step, and it leaves an empty entry in
      // args.
      case u'n':
        (void)va_arg(ap, void*);
        break;
      default:
        // An unknown conversion takes no argument and prints '%' with its letter, e.g. "%-5y"
        // prints "%y".
        piece = "%" + Utf16ToUtf8(std::u16string(1, conv));
        break;
    }
    out.text += piece;
    // Each directive that reaches here adds exactly one args entry.
    out.args.push_back(piece);
  }
  flushLiteral();
  va_end(ap);
  return out;
}

}  // namespace zor::standin
