// The charset scanner's state machine.
#include "publish/charset_scanner.h"

#include <cstring>

namespace zor {

CharsetKeywords PlainCharsetKeywords() {
  CharsetKeywords k{};
  std::memcpy(k.metaUpper, "META", 4);
  std::memcpy(k.metaLower, "meta", 4);
  std::memcpy(k.headUpper, "HEAD", 4);
  std::memcpy(k.headLower, "head", 4);
  std::memcpy(k.endHeadUpper, "/HEAD", 5);
  std::memcpy(k.endHeadLower, "/head", 5);
  std::memcpy(k.commentOpen, "!--", 3);
  k.dash = '-';
  std::memcpy(k.charsetUpper, "CHARSET=", 8);
  std::memcpy(k.charsetLower, "charset=", 8);
  k.tagOpen = '<';
  k.tagClose = '>';
  k.doubleQuote = '"';
  k.singleQuote = '\'';
  k.semicolon = ';';
  k.blank = ' ';
  std::memcpy(k.bodyUpper, "BODY", 4);
  std::memcpy(k.bodyLower, "body", 4);
  k.tab = '\t';
  k.carriageReturn = '\r';
  k.lineFeed = '\n';
  k.nextLine = '\x85';
  return k;
}

bool CharsetScanner::IsSpace(char c) const {
  return c == kw_.blank || c == kw_.tab || c == kw_.carriageReturn || c == kw_.lineFeed || c == kw_.nextLine;
}

bool CharsetScanner::EndsValue(char c) const {
  if (quote_ != 0) return c == quote_;
  return c == kw_.doubleQuote || c == kw_.singleQuote || c == kw_.semicolon || IsSpace(c) || c == kw_.tagClose;
}

ScanOutcome CharsetScanner::Scan(const char* data, size_t n) {
  size_t pos = 0;
  // carryFrom_ starts at n, which means there is nothing to carry. Only state 11 lowers it, to
  // where an unfinished value starts. The caller keeps bytes only when carryFrom() < n.
  carryFrom_ = n;
  auto outcome = ScanOutcome::kMore;
  // Every state either looks at the current byte or searches the rest of
  // the buffer: at the buffer's end it waits for the next one.
  while (outcome == ScanOutcome::kMore && pos < n) {
    // The loop condition pos < n makes this read valid. States that search with Find ignore c.
    char c = data[pos];
    switch (state_) {
      case 1: {  // text: find "<"
        size_t at = Find(data, pos, n, [&](char b) { return b == kw_.tagOpen; });
        if (at == n) {
          pos = n;
        } else {
          pos = at + 1;
          state_ = 2;
        }
        break;
      }
      case 2:  // tag start
        // An unmatched byte is not consumed here. State 12 then searches for ">" starting at that
        // same byte. k_ starts at 1 because the keyword's first byte has already matched.
        if (c == kw_.commentOpen[0]) {
          ++pos, k_ = 1, state_ = 3;
        } else if (c == kw_.headUpper[0] || c == kw_.headLower[0]) {
          ++pos, k_ = 1, state_ = 6;
        } else if ((insideHead_ || beforeBody_) && (c == kw_.metaUpper[0] || c == kw_.metaLower[0])) {
          ++pos, k_ = 1, state_ = 8;
        } else if (beforeBody_ && (c == kw_.bodyUpper[0] || c == kw_.bodyLower[0])) {
          ++pos, k_ = 1, state_ = 13;
        } else if (insideHead_ && c == kw_.endHeadUpper[0]) {
          ++pos, k_ = 1, state_ = 7;
        } else {
          state_ = 12;
        }
        break;
      case 3:  // comment opening
        if (c == kw_.commentOpen[k_]) {
          ++pos;
          if (++k_ == 3) state_ = 4;
        } else {
          state_ = 12;
        }
        break;
      case 4: {  // comment: find "-"
        size_t at = Find(data, pos, n, [&](char b) { return b == kw_.dash; });
        if (at == n) {
          pos = n;
        } else {
          pos = at + 1, k_ = 1, state_ = 5;
        }
        break;
      }
      case 5:  // dash in comment
        // k_ counts the dashes seen so far. After "--", only ">" returns to text. Any other byte
        // goes back to state 4 without being consumed, so that byte can start a new dash run.
        if (k_ == 1) {
          if (c == kw_.dash) {
            ++pos, k_ = 2;
          } else {
            state_ = 4;
          }
        } else {
          state_ = c == kw_.tagClose ? 1 : 4;
        }
        break;
      case 6:  // HEAD
        // After the four letters, the next byte decides. "<HEAD>" or "<HEAD lang=x>" sets
        // insideHead_, while "<HEADER>" goes to state 12 and does not. A blank goes to state 12,
        // which skips the attributes up to ">".
        if (k_ < 4) {
          if (c == kw_.headUpper[k_] || c == kw_.headLower[k_]) {
            ++pos, ++k_;
          } else {
            state_ = 12;
          }
        } else {
          // HEAD ends the name at ">" or at a blank before its attributes.
          if (c == kw_.tagClose || IsSpace(c)) insideHead_ = true;
          state_ = c == kw_.tagClose ? 1 : 12;
        }
        break;
      case 13:  // BODY: no META after it counts unless inside HEAD
        if (k_ < 4) {
          if (c == kw_.bodyUpper[k_] || c == kw_.bodyLower[k_]) {
            ++pos, ++k_;
          } else {
            state_ = 12;
          }
        } else {
          // "<BODY>" or "<BODY class=x>" ends the before-BODY window, so a later META counts only
          // inside HEAD. "<BODYX>" leaves the window open.
          if (c == kw_.tagClose || IsSpace(c)) beforeBody_ = false;
          state_ = 12;
        }
        break;
      case 7:  // end of HEAD
        // Only "</HEAD>" with ">" right after the name ends the scan without a value. Any other
        // byte returns to text unconsumed, and insideHead_ stays set.
        if (k_ < 5) {
          if (c == kw_.endHeadUpper[k_] || c == kw_.endHeadLower[k_]) {
            ++pos, ++k_;
          } else {
            state_ = 12;
          }
        } else if (c == kw_.tagClose) {
          outcome = ScanOutcome::kNoValue;
        } else {
          state_ = 1;
        }
        break;
      case 8:  // META
        if (c == kw_.metaUpper[k_] || c == kw_.metaLower[k_]) {
          ++pos;
          if (++k_ == 4) k_ = 0, state_ = 9;
        } else {
          state_ = 12;
        }
        break;
      case 9: {  // inside META: the first C or c, or the ">" before it
        // Both searches cover only this buffer. In <meta content="text/html; charset=x">, the c of
        // "content" is tried first. State 10 fails at "o" and returns here from that byte, and the
        // next search finds the c of "charset".
        size_t close = Find(data, pos, n, [&](char b) { return b == kw_.tagClose; });
        size_t first = Find(data, pos, n, [&](char b) { return b == kw_.charsetUpper[0] || b == kw_.charsetLower[0]; });
        if (first < close) {
          pos = first + 1, k_ = 1, state_ = 10;
        } else if (close < n) {
          pos = close + 1, state_ = 1;
        } else {
          pos = n;
        }
        break;
      }
      case 10:  // CHARSET=
        // k_ survives between calls, so "CHARSET=" can be split across two buffers.
        if (c == kw_.charsetUpper[k_] || c == kw_.charsetLower[k_]) {
          ++pos;
          if (++k_ == 8) {
            // This is the file offset of the byte after "=". For example, with earlier buffers
            // totalling 8192 bytes and "=" at position 99 of this one, pos is 100 and the offset
            // is 8292.
            valueOffset_ = scannedBefore_ + static_cast<int64_t>(pos);
            quoteChecked_ = false;
            quote_ = 0;
            state_ = 11;
          }
        } else {
          state_ = 9;
        }
        break;
      case 11: {  // the value
        // quoteChecked_ persists across calls. If "=" ended the previous buffer, the quote check
        // happens on this buffer's first byte.
        if (!quoteChecked_) {
          quoteChecked_ = true;
          if (c == kw_.doubleQuote || c == kw_.singleQuote) {
            quote_ = c;
            ++pos;
            ++valueOffset_;
          }
        }
        // "charset=>" gives valueFrom_ == valueTo_, an empty value that still counts as found.
        size_t end = Find(data, pos, n, [&](char b) { return EndsValue(b); });
        if (end < n) {
          valueFrom_ = pos, valueTo_ = end;
          outcome = ScanOutcome::kValue;
        } else if (carrying_) {
          outcome = ScanOutcome::kNoValue;  // a third buffer: given up
        } else {
          // If "=" or the quote ended the buffer, pos equals n and nothing is carried. The value
          // then starts at byte 0 of the next buffer.
          if (pos < n) carryFrom_ = pos, carrying_ = true;
          pos = n;
        }
        break;
      }
      // State 12 skips to ">" for unknown tags and for the attributes after HEAD or BODY.
      default: {  // 12, other tag: find ">"
        size_t at = Find(data, pos, n, [&](char b) { return b == kw_.tagClose; });
        if (at == n) {
          pos = n;
        } else {
          pos = at + 1, state_ = 1;
        }
        break;
      }
    }
  }
  // The count is updated even when the scan ends in this buffer, so valueOffset_ is set before
  // this line.
  scannedBefore_ += static_cast<int64_t>(n);
  return outcome;
}

}  // namespace zor
