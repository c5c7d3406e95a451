#pragma once
// The scanner of the HTML charset sniffing: a state machine over the bytes
// of a file, fed buffer by buffer, that finds the charset value a META tag
// inside HEAD declares after CHARSET=. A page need not have a HEAD
// element (its start tag is optional): a META met before the BODY start tag
// counts as the head's. It keeps its state across buffers
// and touches no host service, so that it can be tested and fuzzed alone.
//
// Keywords are matched as bytes, in the file's own encoding: a caller that
// reads a file in another single-byte encoding hands in the keywords
// transcoded into it. Letters of the keywords match in either case,
// position by position.
//
// The value: after CHARSET= one " or ' is skipped; the value then ends at
// that quote, or, unquoted, at ", ', ;, a blank, TAB, CR, LF, NL or >. NL
// (U+0085) is the line end of EBCDIC text files: 0x15 in the EBCDIC
// keywords. A value may run over
// two buffers (the caller keeps the piece the scanner asks it to carry);
// one that runs over three is given up.
#include <cstddef>
#include <cstdint>

namespace zor {

// The keyword bytes, each the same length as its plain form.
struct CharsetKeywords {
  char metaUpper[4], metaLower[4];
  char headUpper[4], headLower[4];
  char endHeadUpper[5], endHeadLower[5];  // "/HEAD", "/head"
  char commentOpen[3];                    // "!--"
  char dash;
  char charsetUpper[8], charsetLower[8];  // "CHARSET=", "charset="
  char tagOpen, tagClose;                 // "<", ">"
  char doubleQuote, singleQuote, semicolon, blank;
  char bodyUpper[4], bodyLower[4];
  char tab, carriageReturn, lineFeed, nextLine;
};
// The keywords as plain bytes (ASCII and its supersets).
CharsetKeywords PlainCharsetKeywords();

enum class ScanOutcome {
  kMore,     // the buffer is used up; scan the next one
  kValue,    // a value was found: the carried piece, then [valueFrom, valueTo)
  kNoValue,  // the scan ended without a value
};

class CharsetScanner {
 public:
  explicit CharsetScanner(const CharsetKeywords& keywords) : kw_(keywords) {}

  // Scans one buffer. With kMore, when carryFrom() < n the caller keeps the
  // bytes [carryFrom(), n) as the value's first piece.
  ScanOutcome Scan(const char* data, size_t n);

  size_t carryFrom() const { return carryFrom_; }
  size_t valueFrom() const { return valueFrom_; }
  size_t valueTo() const { return valueTo_; }
  // File offset of the value's first byte; 0 when no CHARSET= was matched.
  int64_t valueOffset() const { return valueOffset_; }
  bool carrying() const { return carrying_; }
  int state() const { return state_; }

 private:
  // Position of the first byte in [from, n) that `match` accepts, or n.
  template <typename Match>
  static size_t Find(const char* data, size_t from, size_t n, Match match) {
    for (size_t i = from; i < n; ++i)
      if (match(data[i])) return i;
    return n;
  }
  bool EndsValue(char c) const;
  bool IsSpace(char c) const;

  CharsetKeywords kw_;
  int state_ = 1;
  int k_ = 0;
  bool insideHead_ = false;
  bool beforeBody_ = true;
  int64_t scannedBefore_ = 0;
  int64_t valueOffset_ = 0;
  bool quoteChecked_ = false;
  char quote_ = 0;  // the quote that ends a quoted value, or 0
  bool carrying_ = false;
  size_t carryFrom_ = 0;
  size_t valueFrom_ = 0;
  size_t valueTo_ = 0;
};

}  // namespace zor
