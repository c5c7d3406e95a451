// What the charset scanner answers for a file whatever its buffers: the
// scan of the whole file in one buffer, and the rule by which a split
// changes it. A value is carried over one buffer boundary only: one whose
// bytes and end (its first byte through the byte that ends it) touch three
// buffers or more is given up, as is one still open at the end of the
// file that touches two. Nothing else a split does may change the answer.
// Shared by the scanner and sniffer targets.
#pragma once

#include <iconv.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "publish/charset_scanner.h"

namespace zor::fuzz {

struct ScanAnswer {
  ScanOutcome outcome = ScanOutcome::kMore;
  std::string value;
  int64_t offset = 0;
  bool open = false;  // kMore inside a value the file does not end
  bool operator==(const ScanAnswer&) const = default;
};

// Feeds the file in the buffers that end at `cuts` (ascending, inside the
// file) and after them, keeping a carried piece as the sniffer does.
inline ScanAnswer ScanInBuffers(const CharsetKeywords& keywords, const std::string& file,
                                const std::vector<size_t>& cuts) {
  CharsetScanner scanner(keywords);
  std::string carried;
  ScanAnswer answer;
  size_t from = 0;
  for (size_t k = 0; k <= cuts.size(); ++k) {
    const size_t to = k < cuts.size() ? cuts[k] : file.size();
    const char* data = file.data() + from;
    const size_t n = to - from;
    from = to;
    if (n == 0) continue;
    answer.outcome = scanner.Scan(data, n);
    if (answer.outcome == ScanOutcome::kMore) {
      if (scanner.carryFrom() > n) std::abort();
      if (scanner.carryFrom() < n) carried = std::string(data + scanner.carryFrom(), n - scanner.carryFrom());
      continue;
    }
    if (answer.outcome == ScanOutcome::kValue) {
      if (scanner.valueFrom() > scanner.valueTo() || scanner.valueTo() > n) std::abort();
      answer.value = carried + std::string(data + scanner.valueFrom(), scanner.valueTo() - scanner.valueFrom());
    }
    break;
  }
  answer.offset = scanner.valueOffset();
  if (answer.offset < 0 || answer.offset > static_cast<int64_t>(file.size())) std::abort();
  answer.open = answer.outcome == ScanOutcome::kMore && scanner.state() == 11;
  return answer;
}

// The number of buffers (ending at `cuts`) that positions [first, last]
// touch.
inline size_t BuffersTouched(const std::vector<size_t>& cuts, size_t first, size_t last) {
  size_t touched = 1;
  for (size_t cut : cuts) touched += cut > first && cut <= last ? 1 : 0;
  return touched;
}

// The answer a split into the buffers ending at `cuts` must give, from the
// answer of the whole file.
inline ScanAnswer SplitAnswer(const ScanAnswer& whole, const std::vector<size_t>& cuts, size_t fileSize) {
  ScanAnswer expected = whole;
  const auto first = static_cast<size_t>(whole.offset);
  if (whole.outcome == ScanOutcome::kValue && BuffersTouched(cuts, first, first + whole.value.size()) > 2) {
    expected.outcome = ScanOutcome::kNoValue;
    expected.value.clear();
  } else if (whole.open && first < fileSize && BuffersTouched(cuts, first, fileSize - 1) > 1) {
    expected.outcome = ScanOutcome::kNoValue;
    expected.open = false;
  }
  return expected;
}

// Where a declared value ends, by the declaration's rule alone (not the
// scanner's states): `offset` is the first byte of the value in the file's
// plain bytes. A value right after CHARSET= (either case, letter by
// letter) is unquoted and ends at the first ", ', ;, blank, TAB, CR, LF,
// NL (0x85) or >; one after CHARSET= and a quote ends at that quote.
// Answers the end, or npos when the file ends first (or no CHARSET=
// stands before the offset).
inline size_t DeclaredValueEnd(const std::string& file, size_t offset) {
  auto keywordBefore = [&](size_t at) {
    static constexpr char kKeyword[] = "charset=";
    if (at < 8 || at > file.size()) return false;
    for (size_t i = 0; i < 8; ++i) {
      const char c = file[at - 8 + i];
      if (c != kKeyword[i] && !(kKeyword[i] >= 'a' && kKeyword[i] <= 'z' && c == kKeyword[i] - 'a' + 'A')) return false;
    }
    return true;
  };
  if (keywordBefore(offset)) {
    for (size_t i = offset; i < file.size(); ++i) {
      switch (static_cast<unsigned char>(file[i])) {
        case '"': case '\'': case ';': case ' ': case '\t': case '\r': case '\n': case 0x85: case '>': return i;
        default: break;
      }
    }
    return std::string::npos;
  }
  if (offset >= 1 && (file[offset - 1] == '"' || file[offset - 1] == '\'') && keywordBefore(offset - 1)) {
    const size_t end = file.find(file[offset - 1], offset);
    return end;
  }
  return std::string::npos;
}

// The scan of a whole file (its plain bytes) against the declaration's
// rule: once a CHARSET= was matched (a non-zero offset) the value is the
// file's bytes from the offset to where the rule ends it, or the scan is
// still inside the value when the file ends first.
inline void CheckDeclaredValue(const std::string& file, const ScanAnswer& whole) {
  if (whole.offset == 0) return;
  const size_t end = DeclaredValueEnd(file, static_cast<size_t>(whole.offset));
  const bool agrees = end == std::string::npos
                          ? whole.outcome == ScanOutcome::kMore && whole.open
                          : whole.outcome == ScanOutcome::kValue &&
                                whole.value == file.substr(static_cast<size_t>(whole.offset), end - static_cast<size_t>(whole.offset));
  if (!agrees) {
    std::fprintf(stderr, "the value at %lld is \"%s\" (outcome %d), the declaration ends it at %lld\n",
                 static_cast<long long>(whole.offset), whole.value.c_str(), static_cast<int>(whole.outcome),
                 end == std::string::npos ? -1LL : static_cast<long long>(end));
    std::abort();
  }
}

// The session encodings, each with the charset name the host gives for it
// (the sniffer's fall-back for an entry encoding text of ASCII or none).
struct SessionCharset {
  const char* name;
  const char* charset;
};
inline constexpr SessionCharset kSessionCharsets[] = {{"UTF-8", "utf-8"},
                                                      {"ISO-8859-1", "iso-8859-1"},
                                                      {"US-ASCII", "us-ascii"},
                                                      {"CP037", "ibm037"},
                                                      {"CP1047", "ibm-1047"}};

// The charset the sniffer gives a file declaring nothing, from the entry
// encoding text (compared ignoring ASCII case) and the session encoding's
// charset name: the two EBCDIC texts their fixed names, ASCII and no text
// the session's name, any other text itself.
inline std::string FallBackCharset(const std::string& encoding, const std::string& sessionCharset) {
  std::string upper = encoding;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (upper == "EBCDIC_RS25") return "ebcdic1047";
  if (upper == "EBCDIC_RS15") return "open_ed-1047";
  if (upper.empty() || upper == "ASCII") return sessionCharset;
  return encoding;
}

// Buffers of `length` bytes each (the last one shorter).
inline std::vector<size_t> RecordCuts(size_t fileSize, size_t length) {
  std::vector<size_t> cuts;
  for (size_t at = length; at < fileSize; at += length) cuts.push_back(at);
  return cuts;
}

// Bytes recoded through iconv between two single-byte character sets that
// map every byte (Latin-1 and the EBCDIC sets), byte for byte.
// The byte tables are made once per pair, through iconv.
inline std::string RecodeBytes(const std::string& text, const char* from, const char* to) {
  static std::map<std::pair<std::string, std::string>, std::string>* tables =
      new std::map<std::pair<std::string, std::string>, std::string>();
  std::string& table = (*tables)[{from, to}];
  if (table.empty()) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
    std::string all(256, '\0');
    for (int b = 0; b < 256; ++b) all[static_cast<size_t>(b)] = static_cast<char>(b);
    table.assign(256, '\0');
    char* in = all.data();
    size_t inLeft = all.size();
    char* at = table.data();
    size_t outLeft = table.size();
    if (iconv(cd, &in, &inLeft, &at, &outLeft) == static_cast<size_t>(-1) || outLeft != 0) std::abort();
    iconv_close(cd);
  }
  std::string out(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = table[static_cast<unsigned char>(text[i])];
  return out;
}

// The scanner's keywords in a single-byte character set, made from the
// plain ones through iconv (not the host's transcoding the sniffer uses).
inline CharsetKeywords KeywordsIn(const char* charset) {
  CharsetKeywords plain = PlainCharsetKeywords();
  const std::string bytes(reinterpret_cast<const char*>(&plain), sizeof plain);
  const std::string recoded = RecodeBytes(bytes, "ISO-8859-1", charset);
  CharsetKeywords keywords;
  std::memcpy(&keywords, recoded.data(), sizeof keywords);
  return keywords;
}

// A text of ASCII characters in a session's characters (iconv names; the
// EBCDIC sets are recoded byte for byte, the others hold ASCII as it is).
inline std::string AsciiInSession(const std::string& ascii, std::string_view charset) {
  if (charset != "CP037" && charset != "CP1047") return ascii;
  return RecodeBytes(ascii, "ISO-8859-1", std::string(charset).c_str());
}

}  // namespace zor::fuzz
