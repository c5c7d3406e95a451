// The name/value grammar over UTF-16 text. Only the blank (U+0020) is white
// space. A name runs to a blank or an equals sign; after an equals sign
// comes a bare word, a quoted text or a list in parentheses, brackets or
// braces whose items are separated by blanks and commas.
#include "package/name_value.h"

namespace zor {
namespace {

constexpr char16_t kBlank = u' ';
constexpr char16_t kEquals = u'=';
constexpr char16_t kComma = u',';
constexpr char16_t kApostrophe = u'\'';
constexpr char16_t kQuotation = u'"';

bool IsQuote(char16_t c) { return c == kApostrophe || c == kQuotation; }

StatusCode UnclosedQuote(char16_t quote) {
  return quote == kApostrophe ? kNvUnclosedApostrophe : kNvUnclosedQuotation;
}

class Parser {
 public:
  Parser(const char16_t* text, int64_t count, uint32_t flags, const NvWorkAllocator& work)
      : p_(text), n_(count), braces_((flags & kNvBracesOrdinary) == 0),
        single_((flags & kNvSingleValue) != 0), work_(work) {}

  StatusCode Run(Utf16NvNode** first) {
    *first = nullptr;
    if (p_ == nullptr || n_ <= 0) return kStatusOk;
    int64_t begin = 0;
    int64_t end = n_;
    if (IsQuote(p_[0])) {
      // A text enclosed in quotes: the quotes go, the inside is parsed.
      if (n_ < 2 || p_[n_ - 1] != p_[0]) return UnclosedQuote(p_[0]);
      begin = 1;
      end = n_ - 1;
    }
    end_ = end;
    int64_t i = begin;
    while (true) {
      i = SkipBlanks(i);
      if (i >= end_) break;
      int64_t nameStart = i;
      while (i < end_ && p_[i] != kBlank && p_[i] != kEquals) ++i;
      int64_t nameEnd = i;
      Utf16NvNode* node = NewNode(nameStart, nameEnd);
      if (node == nullptr) return kNvWorkPoolExhausted;
      if (single_ && i < end_) {
        // The rest of the text after this one character, unchanged.
        int64_t v = i + 1;
        StatusCode s = SetValues(node, 1);
        if (s != kStatusOk) return s;
        node->values[0] = {p_ + v, static_cast<int32_t>(end_ - v), 0};
        break;
      }
      i = SkipBlanks(i);
      if (i < end_ && p_[i] == kEquals) {
        if (nameEnd == nameStart) return kNvNoName;
        StatusCode s = ValuePart(node, i + 1, &i);
        if (s != kStatusOk) return s;
      }
    }
    *first = head_;
    return kStatusOk;
  }

 private:
  int64_t SkipBlanks(int64_t i) const {
    while (i < end_ && p_[i] == kBlank) ++i;
    return i;
  }
  bool IsOpener(char16_t c) const { return c == u'(' || c == u'[' || (braces_ && c == u'{'); }
  bool IsCloser(char16_t c) const { return c == u')' || c == u']' || (braces_ && c == u'}'); }
  static char16_t CloserOf(char16_t opener) {
    return opener == u'(' ? u')' : opener == u'[' ? u']' : u'}';
  }

  Utf16NvNode* NewNode(int64_t nameStart, int64_t nameEnd) {
    auto* node = static_cast<Utf16NvNode*>(work_.allocate(work_.self, sizeof(Utf16NvNode)));
    if (node == nullptr) return nullptr;
    *node = Utf16NvNode{nullptr, p_ + nameStart, static_cast<int32_t>(nameEnd - nameStart), 0, 0, nullptr};
    if (tail_ == nullptr) head_ = node; else tail_->next = node;
    tail_ = node;
    return node;
  }

  StatusCode SetValues(Utf16NvNode* node, int32_t count) {
    node->values = static_cast<Utf16NvValue*>(work_.allocate(work_.self, sizeof(Utf16NvValue) * count));
    if (node->values == nullptr) return kNvWorkPoolExhausted;
    node->valueCount = count;
    return kStatusOk;
  }

  // After an equals sign at position i - 1: one value or a list.
  StatusCode ValuePart(Utf16NvNode* node, int64_t i, int64_t* next) {
    i = SkipBlanks(i);
    if (i >= end_) return kNvNothingFollows;
    char16_t c = p_[i];
    if (IsCloser(c)) return kNvValueStartsWithCloser;
    if (c == kComma) return kNvValueStartsWithComma;
    if (IsQuote(c)) {
      int64_t close = i + 1;
      while (close < end_ && p_[close] != c) ++close;
      if (close >= end_) return UnclosedQuote(c);
      StatusCode s = SetValues(node, 1);
      if (s != kStatusOk) return s;
      node->values[0] = {p_ + i + 1, static_cast<int32_t>(close - i - 1), c};
      *next = close + 1;
      return kStatusOk;
    }
    if (IsOpener(c)) return List(node, i, next);
    int64_t start = i;
    while (i < end_ && p_[i] != kBlank) ++i;
    StatusCode s = SetValues(node, 1);
    if (s != kStatusOk) return s;
    node->values[0] = {p_ + start, static_cast<int32_t>(i - start), 0};
    *next = i;
    return kStatusOk;
  }

  // One item of a list starting at i (not a separator): its extent, or a
  // failure. Bare items end at a blank, a comma or the list closer.
  StatusCode Item(int64_t i, char16_t closer, int64_t* start, int64_t* stop, int64_t* after,
                  char16_t* quote) const {
    char16_t c = p_[i];
    if (IsQuote(c)) {
      int64_t close = i + 1;
      while (close < end_ && p_[close] != c) ++close;
      if (close >= end_) return UnclosedQuote(c);
      *start = i + 1;
      *stop = close;
      *after = close + 1;
      *quote = c;
      return kStatusOk;
    }
    int64_t j = i;
    while (j < end_ && p_[j] != kBlank && p_[j] != kComma && p_[j] != closer) {
      if (IsOpener(p_[j])) return kNvListInList;
      if (IsCloser(p_[j])) return kNvListNotClosed;  // a closer of another kind
      ++j;
    }
    *start = i;
    *stop = j;
    *after = j;
    *quote = 0;
    return kStatusOk;
  }

  // Walks the items of the list that starts after position `open`; fills
  // node->values when they are allocated, else only counts.
  StatusCode Items(int64_t open, char16_t closer, Utf16NvNode* node, int32_t* count, int64_t* closeAt) const {
    int32_t k = 0;
    int64_t i = open + 1;
    while (true) {
      while (i < end_ && (p_[i] == kBlank || p_[i] == kComma)) ++i;
      if (i >= end_) return kNvListNotClosed;
      if (p_[i] == closer) break;
      if (IsOpener(p_[i])) return kNvListInList;
      if (IsCloser(p_[i])) return kNvListNotClosed;
      int64_t start, stop, after;
      char16_t quote;
      StatusCode s = Item(i, closer, &start, &stop, &after, &quote);
      if (s != kStatusOk) return s;
      if (node->values != nullptr) {
        node->values[k] = {p_ + start, static_cast<int32_t>(stop - start), quote};
      }
      ++k;
      i = after;
    }
    *count = k;
    *closeAt = i;
    return kStatusOk;
  }

  StatusCode List(Utf16NvNode* node, int64_t open, int64_t* next) {
    char16_t opener = p_[open];
    char16_t closer = CloserOf(opener);
    if (SkipBlanks(open + 1) >= end_) return kNvNothingFollows;
    // The closer must occur later, outside quotes.
    {
      char16_t inQuote = 0;
      int64_t j = open + 1;
      for (; j < end_; ++j) {
        char16_t c = p_[j];
        if (inQuote != 0) {
          if (c == inQuote) inQuote = 0;
        } else if (IsQuote(c)) {
          inQuote = c;
        } else if (c == closer) {
          break;
        }
      }
      if (j >= end_) return kNvListNotClosed;
    }
    int32_t count = 0;
    int64_t closeAt = 0;
    StatusCode s = Items(open, closer, node, &count, &closeAt);
    if (s != kStatusOk) return s;
    if (count == 0) return kNvEmptyList;
    s = SetValues(node, count);
    if (s != kStatusOk) return s;
    s = Items(open, closer, node, &count, &closeAt);
    if (s != kStatusOk) return s;
    node->listOpener = opener;
    if (count == 1 && node->values[0].quote == 0) {
      // Commas separate values only in a list of two or more: a single
      // bare item keeps the commas that follow it.
      Utf16NvValue& v = node->values[0];
      int64_t stop = (v.text - p_) + v.length;
      while (stop < closeAt && p_[stop] == kComma) ++stop;
      v.length = static_cast<int32_t>(stop - (v.text - p_));
    }
    *next = closeAt + 1;
    return kStatusOk;
  }

  const char16_t* p_;
  int64_t n_;
  int64_t end_ = 0;
  bool braces_;
  bool single_;
  const NvWorkAllocator& work_;
  Utf16NvNode* head_ = nullptr;
  Utf16NvNode* tail_ = nullptr;
};

}  // namespace

StatusCode NameValueGrammar(const char16_t* text, int64_t count, uint32_t flags, const NvWorkAllocator& work,
                            Utf16NvNode** first) {
  Parser parser(text, count, flags, work);
  StatusCode s = parser.Run(first);
  if (s != kStatusOk) *first = nullptr;
  return s;
}

}  // namespace zor
