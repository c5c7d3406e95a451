#pragma once
// Typed message and trace calls. A message's arguments are checked at
// compile time against the types its row in frame/status.def gives, and a
// trace's arguments against the conversions of its format, so that an
// argument of another type does not compile instead of shifting the host's
// variadic reads.
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "frame/status.h"

namespace zor {

// The host message set of the modules' numbered messages: the set every
// kqMessageIssue, kqMessageFormat and kqMessageTextGet of a module names
// with the message's number (message 659/N).
inline constexpr uint32_t kModuleMessageSet = 659;

// An argument given for a message parameter of type Want converts to it
// without narrowing: a text of another width, a number for a text, a 64-bit
// number for a 32-bit one or a signed one for an unsigned one is refused.
template <class Want, class Given>
concept MessageArgumentFor = requires(Given&& given) { Want{static_cast<Given&&>(given)}; };

template <class... Given, class... Want>
consteval bool MessageTakes(Message<Want...>) {
  if constexpr (sizeof...(Want) != sizeof...(Given)) {
    return false;
  } else {
    return (MessageArgumentFor<Want, Given> && ...);
  }
}

namespace message_format {

// What one conversion of a host format reads from the argument list: "*"
// and the integer conversions without a 64-bit modifier an int, with one
// ("ll", "I64", "q", "z", "j", "t", "L") a 64-bit integer; the floating
// conversions a double; "p" and "n" a pointer; "s" and "S" a UTF-16 text,
// with "h" a single-byte text.
enum class Takes : uint8_t { kInt, kInt64, kDouble, kPointer, kNarrowText, kWideText };

inline constexpr int kMaxConversions = 32;
struct Conversions {
  Takes takes[kMaxConversions] = {};
  int count = 0;
  bool tooMany = false;
  constexpr void Add(Takes t) {
    if (count == kMaxConversions) {
      tooMany = true;
      return;
    }
    takes[count++] = t;
  }
};

constexpr Conversions Parse(const char16_t* text) {
  Conversions r;
  std::size_t i = 0;
  while (text[i] != 0) {
    if (text[i++] != u'%') continue;
    if (text[i] == u'%') {
      ++i;
      continue;
    }
    while (text[i] == u'-' || text[i] == u'+' || text[i] == u' ' || text[i] == u'#' || text[i] == u'0') ++i;
    if (text[i] == u'*') {
      r.Add(Takes::kInt);
      ++i;
    }
    while (text[i] >= u'0' && text[i] <= u'9') ++i;
    if (text[i] == u'.') {
      ++i;
      if (text[i] == u'*') {
        r.Add(Takes::kInt);
        ++i;
      }
      while (text[i] >= u'0' && text[i] <= u'9') ++i;
    }
    bool narrow = false, big = false;
    for (bool modifier = true; modifier;) {
      switch (text[i]) {
        case u'h':
          narrow = true;
          ++i;
          break;
        case u'l':
          if (text[i + 1] == u'l') {
            big = true;
            ++i;
          }
          ++i;
          break;
        case u'w':
          ++i;
          break;
        case u'q':
        case u'z':
        case u'j':
        case u't':
        case u'L':
          big = true;
          ++i;
          break;
        case u'I':
          if (text[i + 1] == u'3' && text[i + 2] == u'2') {
            i += 3;
          } else {
            big = true;
            i += (text[i + 1] == u'6' && text[i + 2] == u'4') ? 3 : 1;
          }
          break;
        default:
          modifier = false;
      }
    }
    const char16_t c = text[i];
    if (c == 0) break;
    ++i;
    switch (c) {
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o':
        r.Add(big ? Takes::kInt64 : Takes::kInt);
        break;
      case u'c':
      case u'C':
        r.Add(Takes::kInt);
        break;
      case u'e':
      case u'E':
      case u'f':
      case u'F':
      case u'g':
      case u'G':
      case u'a':
      case u'A':
        r.Add(Takes::kDouble);
        break;
      case u'p':
      case u'n':
        r.Add(Takes::kPointer);
        break;
      case u's':
      case u'S':
        r.Add(narrow ? Takes::kNarrowText : Takes::kWideText);
        break;
      default:
        break;  // printed as it stands, takes nothing
    }
  }
  return r;
}

template <class T>
constexpr bool Fits(Takes takes) {
  using U = std::remove_cvref_t<T>;
  using D = std::decay_t<T>;
  switch (takes) {
    case Takes::kInt:  // what promotes to an int
      return std::is_integral_v<U> && !std::is_same_v<U, bool> && sizeof(U) <= sizeof(int);
    case Takes::kInt64:
      return std::is_integral_v<U> && sizeof(U) == sizeof(long long);
    case Takes::kDouble:
      return std::is_same_v<U, double> || std::is_same_v<U, float>;
    case Takes::kPointer:
      return std::is_pointer_v<D> || std::is_null_pointer_v<U>;
    case Takes::kNarrowText:
      return std::is_same_v<D, const char*> || std::is_same_v<D, char*> || std::is_null_pointer_v<U>;
    case Takes::kWideText:
      return std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*> || std::is_null_pointer_v<U>;
  }
  return false;
}

// Called only while a format is checked against arguments it does not
// take: the call does not compile, and the compiler names the function.
void FormatTakesAnotherNumberOfArguments();
void FormatTakesAnotherArgumentType();

}  // namespace message_format

// A UTF-16 format checked at compile time against the argument types Args.
template <class... Args>
class CheckedFormat {
 public:
  // NOLINTNEXTLINE(google-explicit-constructor): a literal converts at the call
  consteval CheckedFormat(const char16_t* text) : text_(text) {
    const message_format::Conversions c = message_format::Parse(text);
    if (c.tooMany || c.count != static_cast<int>(sizeof...(Args)))
      message_format::FormatTakesAnotherNumberOfArguments();
    int k = 0;
    const bool fit = (message_format::Fits<Args>(c.takes[k++]) && ... && true);
    if (!fit) message_format::FormatTakesAnotherArgumentType();
  }
  constexpr const char16_t* text() const { return text_; }

 private:
  const char16_t* text_;
};

}  // namespace zor
