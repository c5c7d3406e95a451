// Fuzz target of the name/value parser: the grammar over UTF-16 text and
// the host-facing parser over text in the session encoding, in every
// session encoding (kSessionEncodings). The first byte chooses the parse
// flags, the second how much of the rest are raw bytes; what follows them
// chooses (through libFuzzer's FuzzedDataProvider) a list of (name, values)
// pairs and how they are written.
//
// The raw bytes, read as UTF-16 code units, go through the grammar: every
// text it reports lies inside the input and a failure returns no list; a
// list it returns, written out again and parsed again, gives the same
// pairs. The raw bytes, as text of each session, go through the host-facing
// parser: its first half into a list, its second half through the pairs
// array together with that list. Each must answer what the grammar answers
// on the same text (decoded from the session's encoding): the same pairs
// with the names upper-cased unless the case is kept, in reverse order
// when new nodes go first, in the session's encoding; a failure when the
// grammar fails or a text cannot be written back in the session. The array
// holds exactly their rows, in the order the flags choose.
//
// The pairs are written out in the grammar (bare, quoted and list values,
// the separators and blanks the grammar allows, the text now and then
// within quotes); the grammar and, in each session that has every
// character, the host-facing parser and the pairs array must give exactly
// those pairs back. Once the lists and the arrays are freed nothing is
// left allocated and the host has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>
#include <iconv.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <locale.h>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frame/host_access.h"
#include "package/name_value.h"
#include "platform/host/encoding.h"
#include "platform/host/standin_host.h"
#include "platform/host/values.h"
#include "tests/fuzz/xml_text.h"

namespace {

using namespace zor;
using zor::fuzz::SessionCase;

constexpr SessionCase kSessionEncodings[] = {zor::fuzz::kUtf8Session, zor::fuzz::kLatin1Session,
                                             zor::fuzz::kAsciiSession, zor::fuzz::kCp037Session,
                                             zor::fuzz::kCp1047Session};

[[noreturn]] void Fail(const char* what, const char* session = "") {
  std::fprintf(stderr, "%s%s%s\n", session, *session != 0 ? " session: " : "", what);
  std::abort();
}

// ------------------------------------------------------------ pairs

// A pair: its name, each value with its quote, the list opener (0 when
// the values were no list). As the grammar gives it, in UTF-16 (Pair); as
// the host-facing parser gives it, in the session's encoding (HostPair).
template <typename Text>
struct PairOf {
  using Char = typename Text::value_type;
  struct Value {
    Text text;
    Char quote = 0;
    bool operator==(const Value&) const = default;
  };
  Text name;
  std::vector<Value> values;
  Char opener = 0;
  bool operator==(const PairOf&) const = default;
};
using Pair = PairOf<std::u16string>;
using Value = Pair::Value;
using Pairs = std::vector<Pair>;
using HostPair = PairOf<std::string>;
using HostValue = HostPair::Value;
using HostPairs = std::vector<HostPair>;

Pairs FromGrammar(const Utf16NvNode* node) {
  Pairs pairs;
  for (; node != nullptr; node = node->next) {
    Pair pair{std::u16string(node->name, static_cast<size_t>(node->nameLength)), {}, node->listOpener};
    for (int32_t i = 0; i < node->valueCount; ++i)
      pair.values.push_back({std::u16string(node->values[i].text, static_cast<size_t>(node->values[i].length)),
                             node->values[i].quote});
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// Work memory of the grammar for one parse, capped so that a long input
// also reaches the exhausted-pool answer.
struct WorkPool {
  std::vector<std::unique_ptr<char[]>> blocks;
  int64_t used = 0;
  static void* Allocate(void* self, int64_t bytes) {
    auto* pool = static_cast<WorkPool*>(self);
    if (bytes < 0 || pool->used + bytes > (int64_t{1} << 20)) return nullptr;
    pool->used += bytes;
    pool->blocks.push_back(std::make_unique<char[]>(static_cast<size_t>(bytes) + 1));
    return pool->blocks.back().get();
  }
};

bool Inside(const char16_t* text, int64_t length, const char16_t* begin, const char16_t* end) {
  return length >= 0 && text >= begin && text + length <= end;
}

// The grammar's answer on a text: the pairs, or nothing on a failure.
std::optional<Pairs> Grammar(const std::u16string& text, uint32_t flags) {
  WorkPool pool;
  const char16_t* begin = text.data();
  const char16_t* end = begin + text.size();
  Utf16NvNode* first = reinterpret_cast<Utf16NvNode*>(uintptr_t{1});
  StatusCode status = NameValueGrammar(begin, static_cast<int64_t>(text.size()), flags,
                                       NvWorkAllocator{&WorkPool::Allocate, &pool}, &first);
  if (status != 0) {
    if (first != nullptr) Fail("a failed parse returns a list");
    return std::nullopt;
  }
  for (const Utf16NvNode* node = first; node != nullptr; node = node->next) {
    if (!Inside(node->name, node->nameLength, begin, end) || node->valueCount < 0) Fail("a name outside the text");
    for (int32_t i = 0; i < node->valueCount; ++i)
      if (!Inside(node->values[i].text, node->values[i].length, begin, end)) Fail("a value outside the text");
  }
  return FromGrammar(first);
}

// ------------------------------------------------------------ writing pairs

bool IsQuote(char32_t c) { return c == u'\'' || c == u'"'; }
bool IsOpener(char32_t c, uint32_t flags) {
  return c == u'(' || c == u'[' || (c == u'{' && (flags & kNvBracesOrdinary) == 0);
}
bool IsCloser(char32_t c, uint32_t flags) {
  return c == u')' || c == u']' || (c == u'}' && (flags & kNvBracesOrdinary) == 0);
}
char16_t CloserOf(char16_t opener) { return opener == u'(' ? u')' : opener == u'[' ? u']' : u'}'; }

// Where a writer of the grammar may put blanks and commas, and how many:
// `Choose(n)` answers 0..n. The canonical writer always answers 0.
class Choices {
 public:
  explicit Choices(FuzzedDataProvider* input) : input_(input) {}
  int Choose(int n) { return input_ == nullptr ? 0 : input_->ConsumeIntegralInRange(0, n); }

 private:
  FuzzedDataProvider* input_;
};

void Blanks(std::u16string& out, int n) { out.append(static_cast<size_t>(n), u' '); }
void Separators(std::u16string& out, Choices& choices, int least) {
  const int n = least + choices.Choose(3);
  for (int k = 0; k < n; ++k) out += choices.Choose(1) == 0 ? u' ' : u',';
}

// The pairs as a text of the grammar. With kNvSingleValue only the first
// pair is written (the rest of the text is its value).
std::u16string Write(const Pairs& pairs, uint32_t flags, Choices& choices) {
  std::u16string inner;
  // A blank first: a name may begin with a quote, which as the text's first
  // character would enclose the text.
  inner += u' ';
  Blanks(inner, choices.Choose(2));
  if ((flags & kNvSingleValue) != 0) {
    if (!pairs.empty()) {
      inner += pairs[0].name;
      if (!pairs[0].values.empty()) {
        inner += choices.Choose(1) == 0 ? u'=' : u' ';
        inner += pairs[0].values[0].text;
      }
    }
  } else {
    for (const Pair& pair : pairs) {
      inner += pair.name;
      bool blankNeeded = true;
      if (!pair.values.empty()) {
        Blanks(inner, choices.Choose(2));
        inner += u'=';
        Blanks(inner, choices.Choose(2));
        if (pair.opener == 0) {
          const Value& v = pair.values[0];
          if (v.quote != 0) {
            inner += v.quote + v.text + v.quote;
            blankNeeded = false;
          } else {
            inner += v.text;
          }
        } else {
          inner += pair.opener;
          Separators(inner, choices, 0);
          for (size_t i = 0; i < pair.values.size(); ++i) {
            const Value& v = pair.values[i];
            if (v.quote != 0) {
              inner += v.quote + v.text + v.quote;
            } else {
              inner += v.text;
            }
            if (i + 1 < pair.values.size()) {
              Separators(inner, choices, v.quote != 0 ? 0 : 1);
            } else if (pair.values.size() == 1 && v.quote == 0) {
              // A single bare item takes the commas after it: only blanks.
              Blanks(inner, choices.Choose(2));
            } else {
              Separators(inner, choices, 0);
            }
          }
          inner += CloserOf(pair.opener);
          blankNeeded = false;
        }
      }
      Blanks(inner, (blankNeeded ? 1 : 0) + choices.Choose(2));
    }
  }
  switch (choices.Choose(3)) {
    case 1: return u"'" + inner + u"'";
    case 2: return u"\"" + inner + u"\"";
    default: return inner;
  }
}

// ------------------------------------------------------------ choosing pairs

// The characters pairs are made of: plain ones of every session, Latin-1
// letters (two of them upper-case beyond Latin-1), characters of UTF-8 only
// (one outside the basic plane), and every character the grammar treats
// apart.
constexpr char32_t kAlphabet[] = {
    U'a', U'b', U'z', U'K', U'Q', U'0', U'7', U'_', U'-', U'.', U'/', U':', U'*', U'!', U'?', U'&', U'\t',
    U'\u00e9', U'\u00df', U'\u00c5', U'\u00f1', U'\u00ff', U'\u00b5', U'\u03b1', U'\u4e2d', U'\U0001F600',
    U'=', U',', U'\'', U'"', U'(', U')', U'[', U']', U'{', U'}', U' '};

enum class Place { kName, kBare, kQuoted, kItem };

bool Allowed(Place place, char32_t c, bool first, char32_t quote, uint32_t flags) {
  switch (place) {
    case Place::kName:
      return c != U' ' && c != U'=' && !(first && IsQuote(c));
    case Place::kBare:
      return c != U' ' && !(first && (IsQuote(c) || IsOpener(c, flags) || IsCloser(c, flags) || c == U','));
    case Place::kQuoted:
      return c != quote;
    case Place::kItem:
      return c != U' ' && c != U',' && !IsQuote(c) && !IsOpener(c, flags) && !IsCloser(c, flags);
  }
  return false;
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

std::u16string Characters(FuzzedDataProvider& input, Place place, int least, int most, char16_t quote,
                          uint32_t flags) {
  const int n = input.ConsumeIntegralInRange(least, most);
  std::u16string out;
  for (int k = 0; k < n; ++k) {
    size_t at = input.ConsumeIntegralInRange<size_t>(0, std::size(kAlphabet) - 1);
    // The next allowed character; the plain letters are allowed everywhere.
    while (!Allowed(place, kAlphabet[at], k == 0, quote, flags)) at = (at + 1) % std::size(kAlphabet);
    AppendUtf16(out, kAlphabet[at]);
  }
  return out;
}

Value QuotedValue(FuzzedDataProvider& input, uint32_t flags) {
  const char16_t quote = input.ConsumeBool() ? u'\'' : u'"';
  return {Characters(input, Place::kQuoted, 0, 6, quote, flags), quote};
}

Pairs ChoosePairs(FuzzedDataProvider& input, uint32_t flags) {
  Pairs pairs;
  const int count = (flags & kNvSingleValue) != 0 ? 1 : input.ConsumeIntegralInRange(0, 6);
  for (int p = 0; p < count && input.remaining_bytes() > 0; ++p) {
    Pair pair{Characters(input, Place::kName, 1, 6, 0, flags), {}, 0};
    if ((flags & kNvSingleValue) != 0) {
      // Any text at all, blanks and quotes too.
      if (input.ConsumeBool()) pair.values.push_back({Characters(input, Place::kQuoted, 0, 8, 0, flags), 0});
      pairs.push_back(std::move(pair));
      break;
    }
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        break;
      case 1:
        pair.values.push_back({Characters(input, Place::kBare, 1, 6, 0, flags), 0});
        break;
      case 2:
        pair.values.push_back(QuotedValue(input, flags));
        break;
      default: {
        static constexpr char16_t kOpeners[] = {u'(', u'[', u'{'};
        pair.opener = kOpeners[input.ConsumeIntegralInRange(0, (flags & kNvBracesOrdinary) != 0 ? 1 : 2)];
        const int items = input.ConsumeIntegralInRange(1, 4);
        for (int i = 0; i < items; ++i) {
          if (input.ConsumeBool()) {
            pair.values.push_back(QuotedValue(input, flags));
          } else {
            pair.values.push_back({Characters(input, Place::kItem, 1, 4, 0, flags), 0});
          }
        }
        // A single bare item keeps the commas written right after it.
        if (items == 1 && pair.values[0].quote == 0)
          pair.values[0].text.append(static_cast<size_t>(input.ConsumeIntegralInRange(0, 2)), u',');
        break;
      }
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// ------------------------------------------------------------ sessions

std::optional<std::string> Iconv(const char* to, const char* from, const std::string& bytes) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) std::abort();
  std::string out(bytes.size() * 4 + 8, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  char* at = out.data();
  size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<size_t>(-1) &&
                  iconv(cd, nullptr, nullptr, &at, &outLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

std::u16string FromUtf16Bytes(const std::string& bytes) {
  std::u16string out(bytes.size() / 2, u'\0');
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// A text of the session as UTF-16; nothing when a byte is no character.
std::optional<std::u16string> Decode(const std::string& bytes, const SessionCase& session) {
  if (session.singleByte == nullptr) {
    std::optional<std::string> wide = Iconv("UTF-16LE", "UTF-8", bytes);
    if (!wide) return std::nullopt;
    return FromUtf16Bytes(*wide);
  }
  const std::string latin1 = zor::fuzz::RecodeBytes(bytes, session.singleByte, "ISO-8859-1");
  std::u16string out;
  for (unsigned char c : latin1) {
    if (session.ascii && c >= 0x80) return std::nullopt;
    out += static_cast<char16_t>(c);
  }
  return out;
}

// A UTF-16 text in the session; nothing when a character has no byte.
std::optional<std::string> Encode(const std::u16string& text, const SessionCase& session) {
  if (session.singleByte == nullptr) {
    std::string bytes(text.size() * 2, '\0');
    std::memcpy(bytes.data(), text.data(), bytes.size());
    return Iconv("UTF-8", "UTF-16LE", bytes);
  }
  std::string latin1;
  for (char16_t c : text) {
    if (c > (session.ascii ? 0x7F : 0xFF)) return std::nullopt;
    latin1 += static_cast<char>(c);
  }
  return zor::fuzz::RecodeBytes(latin1, "ISO-8859-1", session.singleByte);
}

// A name upper-cased as the host's case mapping does it, unit by unit
// (surrogates and mappings outside the basic plane stay); a character
// whose capital the session has no form for stays as it is, since the
// name goes back into the session's characters.
std::u16string UpperCase(std::u16string name, const SessionCase& session) {
  static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  for (char16_t& c : name) {
    if (c >= 0xD800 && c < 0xE000) continue;
    const wint_t upper = towupper_l(static_cast<wint_t>(c), locale);
    if (upper > 0xFFFF || upper == c) continue;
    if (upper < 0x80 || Encode(std::u16string(1, static_cast<char16_t>(upper)), session)) c = static_cast<char16_t>(upper);
  }
  return name;
}

// What the host-facing parser answers for the grammar's pairs: nothing when
// a name or value cannot be written in the session.
std::optional<HostPairs> InSession(const Pairs& pairs, uint32_t flags, const SessionCase& session) {
  HostPairs out;
  for (const Pair& pair : pairs) {
    std::optional<std::string> name =
        Encode((flags & kNvKeepCase) != 0 ? pair.name : UpperCase(pair.name, session), session);
    if (!name) return std::nullopt;
    HostPair node{*name, {}, pair.values.empty() ? '\0' : static_cast<char>(pair.opener)};
    for (const Value& v : pair.values) {
      std::optional<std::string> text = Encode(v.text, session);
      if (!text) return std::nullopt;
      node.values.push_back({*text, static_cast<char>(v.quote)});
    }
    out.push_back(std::move(node));
  }
  if ((flags & kNvPrepend) != 0) std::reverse(out.begin(), out.end());
  return out;
}

HostPairs FromHost(const NameValueNode* node, const char* session) {
  HostPairs pairs;
  for (; node != nullptr; node = node->next) {
    if (node->name == nullptr || node->nameLength < 0 || node->name[node->nameLength] != '\0' || node->zero != 0 ||
        node->valueCount < 0)
      Fail("a node's name is not a NUL-terminated text", session);
    HostPair pair{std::string(node->name, static_cast<size_t>(node->nameLength)), {}, node->listOpener};
    for (int32_t i = 0; i < node->valueCount; ++i) {
      const NameValueValue& v = node->values[i];
      if (v.text == nullptr || v.length < 0 || v.text[v.length] != '\0')
        Fail("a value is not a NUL-terminated text", session);
      pair.values.push_back({std::string(v.text, static_cast<size_t>(v.length)), v.quote});
    }
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

// The rows of a pairs array: a node's name on its first row only, a node
// without values one row with an empty value. The cells are NUL-terminated
// strings: a text holding a NUL reads as far as it.
using Rows = std::vector<std::vector<std::string>>;
void AddRows(Rows& rows, const HostPairs& pairs) {
  auto cell = [](const std::string& text) { return std::string(text.c_str()); };
  for (const HostPair& pair : pairs) {
    if (pair.values.empty()) rows.push_back({cell(pair.name), ""});
    for (size_t i = 0; i < pair.values.size(); ++i)
      rows.push_back({i == 0 ? cell(pair.name) : "", cell(pair.values[i].text)});
  }
}

void ShowPairs(const char* label, const HostPairs& pairs) {
  std::fprintf(stderr, "%s:", label);
  for (const HostPair& p : pairs) {
    std::fprintf(stderr, " [%s]%c", p.name.c_str(), p.opener == 0 ? ' ' : p.opener);
    for (const HostValue& v : p.values) std::fprintf(stderr, "<%s>%c", v.text.c_str(), v.quote == 0 ? ' ' : v.quote);
  }
  std::fprintf(stderr, "\n");
}

standin::StandInHost& Host() {
  // Made once; libFuzzer ends the process without unwinding it.
  static standin::StandInHost* host = [] {
    auto* h = new standin::StandInHost();
    SetModuleHost(h->host());
    return h;
  }();
  return *host;
}

void CheckHostClean(standin::StandInHost& host, const char* session) {
  if (host.hostAllocator().liveBlocks() != 0 || host.taskAllocator().liveBlocks() != 0)
    Fail("blocks are left allocated", session);
  if (!host.TakeReports().empty()) Fail("the host has reports", session);
}

// The text of the session through the host-facing parser (its first
// `half` bytes into a list, the rest through the pairs array together with
// that list): each part answers what `expected` says the grammar answers
// for it, in the session.
void CheckThroughTheHost(const std::string& text, size_t half, uint32_t flags, const SessionCase& session,
                         const std::optional<HostPairs>& first, const std::optional<HostPairs>& second) {
  standin::StandInHost& host = Host();
  HostAllocator* allocator = host.hostAllocator().get();
  int32_t firstLength = static_cast<int32_t>(half);
  int32_t rest = static_cast<int32_t>(text.size() - half);
  {
    standin::TestCallContext context;
    NameValueNode* list = nullptr;
    StatusCode status =
        NameValueParse(&list, host.host()->sessionEncoding->encodingId, text.data(), &firstLength, flags, allocator);
    if ((status == 0) != first.has_value()) {
      std::fprintf(stderr, "the parse answered %08x\n", status);
      Fail("the host-facing parser and the grammar disagree on success", session.name);
    }
    if (status != 0 && list != nullptr) Fail("a failed parse changes the list", session.name);
    if (status == 0 && FromHost(list, session.name) != *first) {
      ShowPairs("expected", *first);
      ShowPairs("parsed", FromHost(list, session.name));
      Fail("the host-facing parser gives other pairs than the grammar", session.name);
    }
    NameValueNode* kept = list;
    const HostPairs existing = FromHost(kept, session.name);
    ValueArray* array = reinterpret_cast<ValueArray*>(uintptr_t{1});
    status = NameValuePairsToArray(&list, text.data() + half, &rest, flags, allocator, &array, context.get());
    if ((status == 0) != second.has_value()) Fail("the pairs array and the grammar disagree on success", session.name);
    if (status != 0) {
      if (list != kept || (array != nullptr && array != reinterpret_cast<ValueArray*>(uintptr_t{1})))
        Fail("a failed pairs array changes the list or hands out an array", session.name);
    } else {
      if (array == nullptr || array->columns != 2) Fail("the pairs array has no two columns", session.name);
      const bool withExisting = (flags & kNvWithExisting) != 0 && kept != nullptr;
      Rows rows;
      if (withExisting && (flags & kNvPrepend) == 0) AddRows(rows, existing);
      AddRows(rows, *second);
      if (withExisting && (flags & kNvPrepend) != 0) AddRows(rows, existing);
      if (standin::ValueArrayRows(array) != rows) Fail("the pairs array holds other rows", session.name);
      context.DestroyArray(array);
      // The new nodes go before or after the existing ones.
      HostPairs linked = (flags & kNvPrepend) != 0 ? *second : existing;
      const HostPairs& after = (flags & kNvPrepend) != 0 ? existing : *second;
      linked.insert(linked.end(), after.begin(), after.end());
      if (FromHost(list, session.name) != linked) Fail("the pairs array links other nodes", session.name);
    }
    NameValueListFree(list, allocator);
  }
  CheckHostClean(host, session.name);
}

// A text of the grammar through the host-facing parser and the pairs array
// alone, in the session: exactly `expected` back.
void CheckWrittenPairs(const std::string& text, uint32_t flags, const SessionCase& session, const HostPairs& expected) {
  standin::StandInHost& host = Host();
  HostAllocator* allocator = host.hostAllocator().get();
  const auto length = static_cast<int32_t>(text.size());
  {
    standin::TestCallContext context;
    NameValueNode* list = nullptr;
    StatusCode status =
        NameValueParse(&list, host.host()->sessionEncoding->encodingId, text.data(), &length, flags, allocator);
    if (status != 0) {
      std::fprintf(stderr, "the parse answered %08x\n", status);
      Fail("written pairs do not parse", session.name);
    }
    if (FromHost(list, session.name) != expected) {
      ShowPairs("written", expected);
      ShowPairs("parsed", FromHost(list, session.name));
      Fail("written pairs come back otherwise", session.name);
    }
    NameValueListFree(list, allocator);
    ValueArray* array = nullptr;
    NameValueNode* fresh = nullptr;
    if (NameValuePairsToArray(&fresh, text.data(), &length, flags & ~kNvWithExisting, allocator, &array,
                              context.get()) != 0 ||
        array == nullptr)
      Fail("written pairs make no pairs array", session.name);
    Rows rows;
    AddRows(rows, expected);
    if (array->columns != 2 || standin::ValueArrayRows(array) != rows)
      Fail("the pairs array of written pairs holds other rows", session.name);
    context.DestroyArray(array);
    NameValueListFree(fresh, allocator);
  }
  CheckHostClean(host, session.name);
}

std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes(text.size() * 2, '\0');
  std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr uint32_t kFlagChoices[] = {kNvSingleValue, kNvBracesOrdinary, kNvAppendRows,
                                              kNvPrepend,     kNvKeepCase,       kNvWithExisting};
  uint32_t flags = 0;
  for (unsigned bit = 0; bit < 6; ++bit)
    if ((data[0] >> bit) & 1u) flags |= kFlagChoices[bit];
  // The second byte chooses the raw bytes' share of the rest.
  const size_t rest = size > 2 ? size - 2 : 0;
  FuzzedDataProvider input(data + 2, rest);
  const std::string raw = input.ConsumeBytesAsString(size > 1 ? rest * data[1] / 255 : 0);
  standin::StandInHost& host = Host();

  // Raw bytes as UTF-16 through the grammar: written out again, the pairs
  // parse to themselves.
  std::u16string units = FromUtf16Bytes(raw);
  if (std::optional<Pairs> parsed = Grammar(units, flags)) {
    Choices canonical(nullptr);
    const std::u16string again = Write(*parsed, flags, canonical);
    std::optional<Pairs> reparsed = Grammar(again, flags);
    if (!reparsed || *reparsed != *parsed) Fail("the grammar's pairs, written out, parse to other pairs");
  }

  // Raw bytes as text of each session: the host-facing parser answers what
  // the grammar answers on the decoded text.
  const size_t half = raw.size() / 2;
  for (const SessionCase& session : kSessionEncodings) {
    standin::SetSessionCharset(host, session.name);
    auto expect = [&](const std::string& part) -> std::optional<HostPairs> {
      std::optional<std::u16string> decoded = Decode(part, session);
      if (!decoded) return std::nullopt;
      std::optional<Pairs> pairs = Grammar(*decoded, flags);
      if (!pairs) return std::nullopt;
      return InSession(*pairs, flags, session);
    };
    CheckThroughTheHost(raw, half, flags, session, expect(raw.substr(0, half)), expect(raw.substr(half)));
  }

  // Pairs the input chooses, written in the grammar: exactly those back.
  const Pairs pairs = ChoosePairs(input, flags);
  Choices choices(&input);
  const std::u16string written = Write(pairs, flags, choices);
  std::optional<Pairs> parsed = Grammar(written, flags);
  if (!parsed || *parsed != pairs) {
    std::fprintf(stderr, "text (UTF-16LE bytes):");
    for (unsigned char c : Utf16Bytes(written)) std::fprintf(stderr, " %02x", c);
    std::fprintf(stderr, "\n");
    Fail(parsed ? "the grammar gives written pairs back otherwise" : "the grammar refuses written pairs");
  }
  for (const SessionCase& session : kSessionEncodings) {
    std::optional<std::string> text = Encode(written, session);
    if (!text) continue;  // a character the session does not have
    standin::SetSessionCharset(host, session.name);
    std::optional<HostPairs> expected = InSession(pairs, flags, session);
    if (!expected) {
      // A name or value the session has no form for.
      CheckThroughTheHost(*text, 0, flags, session, HostPairs{}, std::nullopt);
      continue;
    }
    CheckWrittenPairs(*text, flags, session, *expected);
  }
  standin::SetSessionCharset(host, kSessionEncodings[0].name);
  return 0;
}
