// Entry filter expressions: tokens, parse, match, selection.
#include "package/entry_filter.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/transport_table.h"
#include "package/entry_records.h"
#include "package/frame_stack.h"

namespace zor {

const FilterAttribute kEntryFilterAttributes[2] = {
    {"DESCRIPTION", 11, offsetof(EntryHead, description), offsetof(EntryHead, descriptionLength)},
    {"MIMETYPE", 8, offsetof(EntryHead, mimeType), offsetof(EntryHead, mimeTypeLength)},
};
const FilterAttribute kPackageFilterAttributes[2] = {
    {"ABSTRACT", 8, offsetof(PackageRecord, abstractText), offsetof(PackageRecord, abstractLength)},
    {"DESCRIPTION", 11, offsetof(PackageRecord, description), offsetof(PackageRecord, descriptionLength)},
};

namespace {

constexpr uint32_t kBlockFlags = 0x2002;  // zero-filled
constexpr uint32_t kTextFlags = 0x2000;

// Token kinds.
enum TokenKind : int32_t {
  kTokenClose = 1,
  kTokenComma = 2,
  kTokenOperator = 3,
  kTokenCombinator = 4,
  kTokenOpen = 5,
  kTokenWord = 6,
};

// One token, chained in text order; lives only while the filter is parsed.
struct FilterToken {
  FilterToken* next;
  int32_t kind;
  int32_t length;
  const char* start;  // in the filter's text copy
  char symbol;        // the grammar's character it starts with (ASCII), or 0
};

// The filter's text is the client's, in the session's characters: each
// byte is read as the grammar's character (ASCII) it is in the session, or
// as none (0).
class FilterSymbols {
 public:
  explicit FilterSymbols(const SessionCharacters& chars) : chars_(chars) {
    for (const char* c = " \t()&|=?!,\"'_"; *c != '\0'; ++c) ascii_[static_cast<uint8_t>(chars[*c])] = *c;
  }
  char operator()(char c) const { return ascii_[static_cast<uint8_t>(c)]; }
  const SessionCharacters& chars() const { return chars_; }

 private:
  const SessionCharacters& chars_;
  char ascii_[256] = {};
};

// One entry of the parser's stack: an open parenthesis, or a combinator
// whose right operand is being parsed.
struct ParseWait {
  int32_t kind;  // kFilterAnd, kFilterOr or kTokenOpen
  int32_t reserved;
};
using ParseFrame = StackFrame<ParseWait>;

bool IsQuote(char symbol) { return symbol == '"' || symbol == '\''; }

// ---------------------------------------------------------------- failures

// An expected text, assembled from literals (written in the session's
// characters) and catalogue messages in a buffer of 50 bytes; whatever
// does not fit is cut.
class ExpectedText {
 public:
  explicit ExpectedText(const SessionCharacters& chars) : chars_(chars) {}
  void Literal(const char* text) {
    int64_t n = static_cast<int64_t>(std::strlen(text));
    if (n > kSize - used_) n = kSize - used_;
    chars_.Copy(text, n, buffer_ + used_);
    used_ += n;
  }
  StatusCode Message(uint32_t number) {
    char* write = buffer_ + used_;
    int64_t room = kSize - used_;
    TaskContext* task = CurrentTaskContext();
    StatusCode status =
        kqMessageTextGet(kModuleMessageSet, number, &write, &room, task != nullptr ? task->session : nullptr);
    if (status != 0) return status;
    // The host reports the count it wrote; never trust it past the room.
    if (room > 0) used_ += room < kSize - used_ ? room : kSize - used_;
    return 0;
  }
  const char* text() const { return buffer_; }
  int32_t length() const { return static_cast<int32_t>(used_); }

 private:
  static constexpr int64_t kSize = 50;
  const SessionCharacters& chars_;
  char buffer_[kSize] = {};
  int64_t used_ = 0;
};

// What a failing position expected.
enum class Expected { kEquals, kPrimary, kCombinator, kUnquotedName, kValue, kName };

StatusCode BuildExpected(Expected what, ExpectedText& out) {
  switch (what) {
    case Expected::kEquals:
      out.Literal("=");
      return 0;
    case Expected::kPrimary: {
      out.Literal("( ");
      if (StatusCode s = out.Message(kFilterMessageOr)) return s;
      out.Literal(" ");
      return out.Message(kFilterMessageName);
    }
    case Expected::kCombinator: {
      out.Literal("& ");
      if (StatusCode s = out.Message(kFilterMessageOr)) return s;
      out.Literal(" |");
      return 0;
    }
    case Expected::kUnquotedName:
      return out.Message(kFilterMessageUnquotedName);
    case Expected::kValue:
      return out.Message(kFilterMessageValue);
    case Expected::kName:
      return out.Message(kFilterMessageName);
  }
  return 0;
}

// The text ends where `what` is required.
StatusCode FailIncomplete(const FilterSymbols& symbols, Expected what) {
  ExpectedText expected(symbols.chars());
  if (StatusCode s = BuildExpected(what, expected)) return s;
  int32_t length = expected.length();
  if (StatusCode s =
          kqStatusArgsSet(2, &length, sizeof length, expected.text(), length, nullptr, 0, nullptr, 0))
    return s;
  return kFilterIncomplete;
}

// `found` (of `foundLength` bytes) stands where `what` is required.
StatusCode FailUnexpected(const FilterSymbols& symbols, Expected what, const char* found, int32_t foundLength) {
  ExpectedText expected(symbols.chars());
  if (StatusCode s = BuildExpected(what, expected)) return s;
  int32_t length = expected.length();
  if (StatusCode s = kqStatusArgsSet(4, &length, sizeof length, expected.text(), length, &foundLength,
                                     sizeof foundLength, found, foundLength))
    return s;
  return kFilterUnexpectedToken;
}
StatusCode FailUnexpected(const FilterSymbols& symbols, Expected what, const FilterToken* token) {
  return FailUnexpected(symbols, what, token->start, token->length);
}

StatusCode FailTrailing(const FilterToken* token) {
  int32_t length = token->length;
  if (StatusCode s =
          kqStatusArgsSet(2, &length, sizeof length, token->start, length, nullptr, 0, nullptr, 0))
    return s;
  return kFilterTrailingTokens;
}

// `character` is the unbalanced one: a byte of the text, or a parenthesis
// in the session's characters.
StatusCode FailUnbalanced(const char* character) {
  if (StatusCode s = kqStatusArgsSet(1, character, 1, nullptr, 0, nullptr, 0, nullptr, 0)) return s;
  return kFilterUnbalanced;
}
StatusCode FailUnbalanced(const FilterSymbols& symbols, char parenthesis) {
  const char character = symbols.chars()[parenthesis];
  return FailUnbalanced(&character);
}

// ---------------------------------------------------------------- tokens

void TokensFree(HostAllocator* a, FilterToken* token) {
  while (token != nullptr) {
    FilterToken* next = token->next;
    HostFree(a, token, sizeof(FilterToken));
    token = next;
  }
}

bool EndsWord(char symbol) {
  switch (symbol) {
    case ' ':
    case ')':
    case '&':
    case '|':
    case '=':
    case '!':
    case '?':
    case '\t':
    case ',':
      return true;
    default:
      return false;
  }
}

// Splits the text into tokens; *first is null when it holds only blanks.
StatusCode Tokenize(HostAllocator* a, const FilterSymbols& symbols, const char* text, int32_t length,
                    FilterToken** first) {
  *first = nullptr;
  FilterToken** link = first;
  int64_t depth = 0;  // open minus close parentheses
  int32_t i = 0;
  while (i < length) {
    const char c = symbols(text[i]);
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    int32_t kind = kTokenWord;
    int32_t n = 1;
    switch (c) {
      case '(':
        kind = kTokenOpen;
        ++depth;
        break;
      case ')':
        kind = kTokenClose;
        --depth;
        break;
      case '&':
      case '|':
        kind = kTokenCombinator;
        break;
      case '=':
      case '?':
        kind = kTokenOperator;
        break;
      case '!':
        if (i + 1 >= length) return FailIncomplete(symbols, Expected::kEquals);
        if (symbols(text[i + 1]) != '=') return FailUnexpected(symbols, Expected::kEquals, text + i + 1, 1);
        kind = kTokenOperator;
        n = 2;
        break;
      case ',':
        kind = kTokenComma;
        break;
      case '"':
      case '\'': {
        const void* close = std::memchr(text + i + 1, text[i], static_cast<size_t>(length - i - 1));
        if (close == nullptr) return FailUnbalanced(text + i);
        n = static_cast<int32_t>(static_cast<const char*>(close) - (text + i)) + 1;
        break;
      }
      default:
        while (i + n < length && !EndsWord(symbols(text[i + n]))) ++n;
        break;
    }
    auto* token = static_cast<FilterToken*>(HostAllocate(a, sizeof(FilterToken), kBlockFlags));
    if (token == nullptr) return kStatusNoMemory;
    std::memset(token, 0, sizeof(FilterToken));
    token->kind = kind;
    token->start = text + i;
    token->length = n;
    token->symbol = c;
    *link = token;
    link = &token->next;
    i += n;
  }
  if (depth > 0) return FailUnbalanced(symbols, '(');
  if (depth < 0) return FailUnbalanced(symbols, ')');
  return 0;
}

// ---------------------------------------------------------------- parse

struct ParseState {
  HostAllocator* allocator;
  EntryFilter* filter;
  const FilterSymbols& symbols;
  ParseFrame* frames = nullptr;
};

void Push(EntryFilter* filter, FilterNode* node) {
  node->next = filter->head;
  filter->head = node;
}

FilterValue ValueOf(const FilterToken* token) {
  // Stored values carry no quotes, so a quoted value compares without its own.
  if (token->length >= 2 && IsQuote(token->symbol)) return {token->start + 1, token->length - 2, 0};
  return {token->start, token->length, 0};
}

// A comparison at *cursor: name, optionally an operator with one value or
// a parenthesised list of values. Pushes its node and moves the cursor
// past it.
StatusCode FilterComparisonParse(ParseState& state, FilterToken** cursor) {
  const FilterSymbols& symbols = state.symbols;
  FilterToken* name = *cursor;
  if (name->kind != kTokenWord) return FailUnexpected(symbols, Expected::kPrimary, name);
  if (IsQuote(name->symbol)) return FailUnexpected(symbols, Expected::kUnquotedName, name);
  FilterToken* token = name->next;

  int32_t op = kFilterNoOperator;
  int32_t count = 0;
  FilterToken* firstValue = nullptr;
  if (token != nullptr && token->kind == kTokenOperator) {
    op = token->length == 2 ? kFilterNotEqual : token->symbol == '=' ? kFilterEqual : kFilterContains;
    token = token->next;
    if (token == nullptr) return FailIncomplete(symbols, Expected::kValue);
    if (token->kind == kTokenWord) {
      firstValue = token;
      count = 1;
      token = token->next;
    } else if (token->kind == kTokenOpen) {
      // Values separated by blanks or single commas; no comma first or
      // last, and at least one value.
      bool afterComma = false;
      for (token = token->next;; token = token->next) {
        if (token == nullptr) return FailIncomplete(symbols, Expected::kValue);
        if (token->kind == kTokenWord) {
          if (firstValue == nullptr) firstValue = token;
          ++count;
          afterComma = false;
        } else if (token->kind == kTokenComma) {
          if (count == 0 || afterComma) return FailUnexpected(symbols, Expected::kValue, token);
          afterComma = true;
        } else if (token->kind == kTokenClose) {
          if (count == 0 || afterComma) return FailUnexpected(symbols, Expected::kValue, token);
          token = token->next;
          break;
        } else {
          return FailUnexpected(symbols, Expected::kValue, token);
        }
      }
    } else {
      return FailUnexpected(symbols, Expected::kValue, token);
    }
  }

  const int64_t size =
      static_cast<int64_t>(offsetof(FilterComparison, values)) + int64_t{count > 0 ? count : 1} * sizeof(FilterValue);
  auto* node = static_cast<FilterComparison*>(HostAllocate(state.allocator, size, kBlockFlags));
  if (node == nullptr) return kStatusNoMemory;
  std::memset(node, 0, static_cast<size_t>(size));
  node->node.blockSize = static_cast<uint32_t>(size);
  node->node.kind = kFilterComparison;
  // Names are matched in upper case; the text copy is the filter's own.
  kqUpcase(const_cast<char*>(name->start), name->length);
  node->name = name->start;
  node->nameLength = name->length;
  // _NAME_, between the session's underscores, names a built-in attribute.
  node->attribute = name->length > 2 && symbols(name->start[0]) == '_' && symbols(name->start[name->length - 1]) == '_';
  node->op = op;
  node->valueCount = count;
  int32_t stored = 0;
  for (FilterToken* v = firstValue; stored < count; v = v->next)
    if (v->kind == kTokenWord) node->values[stored++] = ValueOf(v);
  Push(state.filter, &node->node);
  *cursor = token;
  return 0;
}

StatusCode PushCombinator(ParseState& state, int32_t kind) {
  auto* node = static_cast<FilterCombinator*>(HostAllocate(state.allocator, sizeof(FilterCombinator), kBlockFlags));
  if (node == nullptr) return kStatusNoMemory;
  std::memset(node, 0, sizeof(FilterCombinator));
  node->node.blockSize = sizeof(FilterCombinator);
  node->node.kind = kind;
  Push(state.filter, &node->node);
  return 0;
}

// The whole expression over the token chain. An expression is a primary,
// optionally followed by & or | and an expression; a primary is a
// parenthesised expression or a comparison. Open parentheses and
// combinators waiting for their right operand stand on the frame stack; a
// combinator's node is pushed once its right operand is complete, so the
// list comes out in prefix order with the root at its head.
StatusCode FilterExpressionParse(ParseState& state, FilterToken* token) {
  for (;;) {
    // A primary is required.
    while (token != nullptr && token->kind == kTokenOpen) {
      if (StatusCode s = PushFrame(state.allocator, &state.frames, ParseWait{kTokenOpen, 0})) return s;
      token = token->next;
    }
    if (token == nullptr) return FailIncomplete(state.symbols, Expected::kName);
    if (StatusCode s = FilterComparisonParse(state, &token)) return s;

    // A primary is complete: & or | goes on, anything but ) or the end
    // stands where & or | was expected.
    for (;;) {
      if (token != nullptr && token->kind == kTokenCombinator) break;
      if (token != nullptr && token->kind != kTokenClose)
        return FailUnexpected(state.symbols, Expected::kCombinator, token);
      // The expression ends: combinators waiting on it are complete.
      while (state.frames != nullptr && state.frames->value.kind != kTokenOpen) {
        const int32_t kind = state.frames->value.kind;
        PopFrame(state.allocator, &state.frames);
        if (StatusCode s = PushCombinator(state, kind)) return s;
      }
      if (state.frames == nullptr) {
        if (token != nullptr) return FailTrailing(token);
        return 0;
      }
      // It was parenthesised: the ) closes it, and the parenthesis is a
      // complete primary.
      if (token == nullptr) return FailUnbalanced(state.symbols, '(');
      PopFrame(state.allocator, &state.frames);
      token = token->next;
    }
    const int32_t combinator = token->symbol == '&' ? kFilterAnd : kFilterOr;
    if (StatusCode s = PushFrame(state.allocator, &state.frames, ParseWait{combinator, 0})) return s;
    token = token->next;
  }
}

// ---------------------------------------------------------------- match

// The node after the subexpression that starts at `cursor`: a combinator
// adds two operands to skip, a comparison completes one.
const FilterNode* FilterNodeSkip(const FilterNode* cursor) {
  int64_t open = 1;
  while (cursor != nullptr && open > 0) {
    open += cursor->kind == kFilterComparison ? -1 : 1;
    cursor = cursor->next;
  }
  return cursor;
}

template <typename T>
T ReadField(const void* record, int32_t offset) {
  T value;
  std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
  return value;
}

bool SameBytes(const char* a, int32_t aLength, const char* b, int32_t bLength) {
  return aLength == bLength && (aLength == 0 || std::memcmp(a, b, static_cast<size_t>(aLength)) == 0);
}

bool Contains(const char* text, int32_t length, const FilterValue& value) {
  if (length <= 0 || text == nullptr) return false;
  if (value.length > length) return false;
  for (int32_t at = 0; at + value.length <= length; ++at)
    if (value.length == 0 || std::memcmp(text + at, value.text, static_cast<size_t>(value.length)) == 0) return true;
  return false;
}

bool AmongValues(const NameValueNode* node, const FilterValue& value) {
  for (int32_t i = 0; i < node->valueCount; ++i)
    if (SameBytes(node->values[i].text, node->values[i].length, value.text, value.length)) return true;
  return false;
}

bool CompareAttribute(const FilterComparison* c, const FilterAttribute& row, const void* record) {
  if (c->valueCount != 1) return false;
  const char* text = ReadField<const char*>(record, row.textOffset);
  int32_t length = ReadField<int32_t>(record, row.lengthOffset);
  if (text == nullptr || length < 0) length = 0;
  const FilterValue& value = c->values[0];
  switch (c->op) {
    case kFilterEqual:
      return SameBytes(text, length, value.text, value.length);
    case kFilterNotEqual:
      return !SameBytes(text, length, value.text, value.length);
    case kFilterContains:
      return Contains(text, length, value);
    default:
      return false;
  }
}

bool CompareOne(const SessionCharacters& chars, const FilterComparison* c, const NameValueNode* list,
                const void* record, const FilterAttribute* attributes, int32_t rows) {
  const int32_t n = c->nameLength;
  if (c->attribute != 0) {
    for (int32_t r = 0; r < rows; ++r)
      if (SessionNameIsExactly(chars, c->name + 1, n - 2, attributes[r].name))
        return CompareAttribute(c, attributes[r], record);
  }
  const NameValueNode* node = list;
  while (node != nullptr && !SameBytes(node->name, node->nameLength, c->name, n)) node = node->next;
  if (node == nullptr) return false;
  const int32_t m = node->valueCount;
  const int32_t k = c->valueCount;
  switch (c->op) {
    case kFilterEqual:
    case kFilterContains: {
      if (k == 0 || (c->op == kFilterEqual ? m != k : m < k)) return false;
      for (int32_t i = 0; i < k; ++i)
        if (!AmongValues(node, c->values[i])) return false;
      return true;
    }
    case kFilterNotEqual: {
      if (m != k) return true;
      for (int32_t i = 0; i < k; ++i)
        if (AmongValues(node, c->values[i])) return false;
      return true;
    }
    default:
      return m == 0;
  }
}

// Evaluates the subexpression at *cursor and moves the cursor past it.
// Combinators whose operands are under way are chained through their own
// `below` words, so the stack costs no memory and no native recursion.
bool FilterNodeMatch(const SessionCharacters& chars, FilterNode** cursor, const NameValueNode* list,
                     const void* record, const FilterAttribute* attributes, int32_t rows) {
  FilterCombinator* pending = nullptr;
  FilterNode* node = *cursor;
  for (;;) {
    while (node != nullptr && node->kind != kFilterComparison) {
      auto* combinator = reinterpret_cast<FilterCombinator*>(node);
      combinator->below = pending;
      combinator->evaluatingLeft = 0;
      pending = combinator;
      node = node->next;
    }
    if (node == nullptr) {  // not a list the parser makes
      *cursor = nullptr;
      return false;
    }
    bool value = CompareOne(chars, reinterpret_cast<const FilterComparison*>(node), list, record, attributes, rows);
    node = node->next;
    for (;;) {
      if (pending == nullptr) {
        *cursor = node;
        return value;
      }
      if (pending->evaluatingLeft == 0) {
        // The right operand decided it when AND met false or OR met true.
        const bool decided = pending->node.kind == kFilterAnd ? !value : value;
        if (!decided) {
          pending->evaluatingLeft = 1;
          break;
        }
        node = const_cast<FilterNode*>(FilterNodeSkip(node));
      }
      pending = pending->below;
    }
  }
}

// ---------------------------------------------------------------- selection

// The first slots of a selection's arrays; a full array doubles, so that
// selecting n entries moves each array O(log n) times, not n / 2 times.
constexpr int32_t kSelectionFirstSlots = 2;

// The slot count an array of `slots` full slots grows to.
int32_t GrownSlots(int32_t slots) {
  if (slots < kSelectionFirstSlots) return kSelectionFirstSlots;
  return slots <= INT32_MAX / 2 ? slots * 2 : INT32_MAX;
}

// Moves one result array to `slots` slots of `width` bytes; its slot count
// changes only when the move succeeds, so it always tells the block's size.
template <typename T>
StatusCode ResizeArray(HostAllocator* a, T** array, int32_t* slots, int32_t newSlots, int64_t width) {
  if (*array == nullptr) {
    *array = static_cast<T*>(HostAllocate(a, int64_t{newSlots} * width, kBlockFlags));
    if (*array == nullptr) return kStatusNoMemory;
  } else {
    void* block = *array;
    if (StatusCode s = kqPoolRealloc(a, block, int64_t{*slots} * width, &block, int64_t{newSlots} * width, 0))
      return s;
    *array = static_cast<T*>(block);
  }
  *slots = newSlots;
  return 0;
}

StatusCode SelectionAdd(HostAllocator* a, FilterSelection* selection, EntryRecord* entry, int32_t position) {
  const int32_t count = selection->count;
  if (count == selection->entrySlots) {
    if (StatusCode s = ResizeArray(a, &selection->entries, &selection->entrySlots, GrownSlots(count), 8))
      return s;
  }
  if (count == selection->positionSlots) {
    if (StatusCode s = ResizeArray(a, &selection->positions, &selection->positionSlots, GrownSlots(count), 4))
      return s;
  }
  selection->entries[count] = entry;
  selection->positions[count] = position;
  selection->count = count + 1;
  return 0;
}

// The arrays at exactly count slots.
StatusCode SelectionCut(HostAllocator* a, FilterSelection* selection) {
  const int32_t count = selection->count;
  if (count == 0) return 0;
  if (selection->entrySlots != count) {
    if (StatusCode s = ResizeArray(a, &selection->entries, &selection->entrySlots, count, 8)) return s;
  }
  if (selection->positionSlots != count) {
    if (StatusCode s = ResizeArray(a, &selection->positions, &selection->positionSlots, count, 4)) return s;
  }
  return 0;
}

// The name/value list of a record, parsed from its text when none is kept
// yet; the list is kept in the record. A nested record's list has a second
// writer (its own package object, under its own lock), so the list is
// parsed aside and installed only into a field still empty.
StatusCode KeptList(NameValueNode** list, const char* text, const int32_t* length, uint32_t flags,
                    HostAllocator* allocator, const NameValueNode** kept) {
  NameValueNode* current = NameValueListKept(list);
  *kept = current;
  if (current != nullptr || text == nullptr || *length == 0) return 0;
  NameValueNode* fresh = nullptr;
  StatusCode status = NameValueParse(&fresh, ModuleHost()->sessionEncoding->encodingId, text, length, flags, allocator);
  if (status != 0) return status;
  if (fresh != nullptr) *kept = NameValueListKeep(list, fresh, allocator);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- interfaces

StatusCode EntryFilterParse(HostAllocator* allocator, const char* text, int32_t length, EntryFilter** result) {
  *result = nullptr;
  if (length <= 0 || text == nullptr) return 0;
  void* block = HostAllocate(allocator, sizeof(EntryFilter), kBlockFlags);
  if (block == nullptr) return kStatusNoMemory;
  auto* filter = new (block) EntryFilter{};
  filter->allocator = allocator;
  filter->text = static_cast<char*>(HostAllocate(allocator, length, kTextFlags));
  if (filter->text == nullptr) {
    EntryFilterFree(filter);
    return kStatusNoMemory;
  }
  std::memcpy(filter->text, text, static_cast<size_t>(length));
  filter->length = length;
  // The text is the client's, in the session's characters.
  if (StatusCode loaded = LoadSessionCharacters(&filter->chars)) {
    EntryFilterFree(filter);
    return loaded;
  }
  const FilterSymbols symbols(filter->chars);

  FilterToken* tokens = nullptr;
  StatusCode status = Tokenize(allocator, symbols, filter->text, length, &tokens);
  ParseState state{allocator, filter, symbols};
  if (status == 0 && tokens != nullptr) status = FilterExpressionParse(state, tokens);
  while (state.frames != nullptr) PopFrame(state.allocator, &state.frames);
  TokensFree(allocator, tokens);
  if (status != 0 || filter->head == nullptr) {
    // A failure, or a text of blanks only: no filter.
    EntryFilterFree(filter);
    return status;
  }
  *result = filter;
  return 0;
}

int32_t EntryFilterMatch(EntryFilter* filter, const NameValueNode* list, const void* record,
                         const FilterAttribute* attributes, int32_t rows) {
  if (filter == nullptr || filter->head == nullptr) return 1;
  FilterNode* cursor = filter->head;
  return FilterNodeMatch(filter->chars, &cursor, list, record, attributes, rows) ? 1 : 0;
}

void EntryFilterFree(EntryFilter* filter) {
  if (filter == nullptr) return;
  HostAllocator* a = filter->allocator;
  FilterNode* node = filter->head;
  while (node != nullptr) {
    FilterNode* next = node->next;
    HostFree(a, node, node->blockSize);
    node = next;
  }
  if (filter->text != nullptr) HostFree(a, filter->text, filter->length);
  HostFree(a, filter, sizeof(EntryFilter));
}

void FilterSelectionFree(HostAllocator* allocator, FilterSelection* selection) {
  if (selection->entries != nullptr) HostFree(allocator, selection->entries, int64_t{selection->entrySlots} * 8);
  if (selection->positions != nullptr) HostFree(allocator, selection->positions, int64_t{selection->positionSlots} * 4);
  *selection = FilterSelection{};
}

StatusCode EntryFilterSelect(PackageRecord* package, TransportEntry* transport, const char* text, int32_t length,
                             uint32_t parseFlags, HostAllocator* allocator, FilterSelection* selection) {
  *selection = FilterSelection{};
  EntryFilter* filter = nullptr;
  StatusCode status = EntryFilterParse(ModuleHost()->taskAllocator, text, length, &filter);
  if (status != 0) return status;

  int32_t position = 0;
  for (EntryRecord* entry = package->firstEntry; entry != nullptr && position < package->entryCount;
       entry = entry->head.next, ++position) {
    bool selected = true;
    if (filter != nullptr && entry->head.entryType != kEntryNestedPackage) {
      const NameValueNode* list = nullptr;
      status = KeptList(&entry->head.nameValueList, entry->head.nameValue, &entry->head.nameValueLength, parseFlags,
                        allocator, &list);
      if (status != 0) break;
      selected = EntryFilterMatch(filter, list, entry, kEntryFilterAttributes, 2) != 0;
    } else if (filter != nullptr) {
      // A nested package is chosen by its own package's attributes and
      // pairs. Its record, when a transport has not loaded it yet, is
      // loaded once into the entry.
      PackageRecord* record = nullptr;
      status = NestedRecordOf(transport, entry, &record);
      if (status != 0) break;
      if (record == nullptr) continue;
      const NameValueNode* list = nullptr;
      status = KeptList(&record->nameValueList, record->nameValue, &record->nameValueLength, parseFlags, allocator,
                        &list);
      if (status != 0) break;
      selected = EntryFilterMatch(filter, list, record, kPackageFilterAttributes, 2) != 0;
    }
    if (selected) {
      status = SelectionAdd(allocator, selection, entry, position);
      if (status != 0) break;
    }
  }
  if (status == 0) status = SelectionCut(allocator, selection);
  EntryFilterFree(filter);
  if (status != 0) FilterSelectionFree(allocator, selection);
  return status;
}

StatusCode NestedRecordOf(TransportEntry* transport, EntryRecord* entry, PackageRecord** record) {
  std::atomic_ref<PackageRecord*> field(EntryAs<NestedPackageEntry>(entry)->package);
  PackageRecord* kept = field.load(std::memory_order_acquire);
  if (kept == nullptr && transport != nullptr && transport->retrieve.vector.loadNestedPackage != nullptr) {
    RetrieveBinding& module = transport->retrieve;
    PackageRecord* loaded = nullptr;
    StatusCode status = module.vector.loadNestedPackage(module.context, entry, &loaded);
    if (status != 0) return status;
    // What the module read with the record (its nested records) is
    // checked as a browse checks it: the store may have changed since.
    status = CountRetrievedEntries(ModuleHost()->taskAllocator, loaded);
    if (status != 0) {
      if (module.vector.freePackage != nullptr) module.vector.freePackage(module.context, loaded);
      return status;
    }
    if (loaded != nullptr) {
      if (field.compare_exchange_strong(kept, loaded, std::memory_order_acq_rel, std::memory_order_acquire)) {
        kept = loaded;
      } else if (module.vector.freePackage != nullptr) {
        module.vector.freePackage(module.context, loaded);
      }
    }
  }
  *record = kept;
  return 0;
}

void FilterListsRelease(PackageRecord* package, HostAllocator* allocator) {
  if (package == nullptr) return;
  for (EntryRecord* entry = package->firstEntry; entry != nullptr; entry = entry->head.next) {
    NameValueListFree(entry->head.nameValueList, allocator);
    entry->head.nameValueList = nullptr;
    if (entry->head.entryType == kEntryNestedPackage) {
      if (PackageRecord* record = EntryAs<NestedPackageEntry>(entry)->package) {
        NameValueListFree(record->nameValueList, allocator);
        record->nameValueList = nullptr;
      }
    }
  }
}

}  // namespace zor
