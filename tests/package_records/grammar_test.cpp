// The name/value grammar on UTF-16 text, without host services.
#include <cstdlib>
#include <string>
#include <vector>

#include "package/name_value.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

// A work allocator over malloc that can run dry after `limit` blocks.
struct Arena {
  // Each block handed out stays here until the destructor, because the grammar never frees its
  // nodes; the node chain is only readable while this Arena lives.
  std::vector<void*> blocks;
  // A value of -1 means no limit; a value of n lets n blocks through and refuses every request
  // after them, so 0 refuses the first one.
  int limit = -1;
  ~Arena() {
    for (void* b : blocks) std::free(b);
  }
  // The lambda captures nothing, so it can serve as a plain callback; `this` travels as the self
  // argument, which means the Arena must not move while the allocator is in use.
  NvWorkAllocator allocator() {
    return NvWorkAllocator{[](void* self, int64_t bytes) -> void* {
                             auto* a = static_cast<Arena*>(self);
                             // The limit is checked before malloc, so a refused request leaves
                             // `blocks` unchanged and the grammar sees nullptr.
                             if (a->limit >= 0 && static_cast<int>(a->blocks.size()) >= a->limit) return nullptr;
                             a->blocks.push_back(std::malloc(static_cast<size_t>(bytes)));
                             return a->blocks.back();
                           },
                           this};
  }
};

// Keeps only the low 8 bits of each UTF-16 unit, which is why these tables stick to ASCII text.
std::string Narrow(const char16_t* text, int32_t length) {
  std::string out;
  for (int32_t i = 0; i < length; ++i) out += static_cast<char>(text[i]);
  return out;
}

// Zero-extends each byte into one UTF-16 unit, so the unit count equals the byte count.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Nodes as "NAME", "NAME=value", "NAME='quoted'" or "NAME=L(a|b)" for a
// list opened by '(' (the opener is shown), joined by ';'.
std::string Show(const Utf16NvNode* node) {
  std::string out;
  for (; node != nullptr; node = node->next) {
    if (!out.empty()) out += ';';
    out += Narrow(node->name, node->nameLength);
    // A node without values shows only its name, as "D" does in "A=1 B=(x, y) C=\"p q\" D".
    if (node->valueCount == 0) continue;
    out += '=';
    // Only a list gets the "L" marker and its opener; a single value prints bare, so "a=b,c" shows
    // as "a=b,c" with one value.
    if (node->listOpener != 0) out += std::string("L") + static_cast<char>(node->listOpener);
    for (int32_t i = 0; i < node->valueCount; ++i) {
      const Utf16NvValue& v = node->values[i];
      if (i > 0) out += '|';
      std::string text = Narrow(v.text, v.length);
      // The stored text excludes its quotes; the recorded quote character wraps it again, so 'x y'
      // shows as 'x y'.
      if (v.quote != 0) text = static_cast<char>(v.quote) + text + static_cast<char>(v.quote);
      out += text;
    }
    if (node->listOpener != 0) {
      char opener = static_cast<char>(node->listOpener);
      // Any opener other than '(' or '[' is closed with '}'.
      out += opener == '(' ? ')' : opener == '[' ? ']' : '}';
    }
  }
  return out;
}

// A status of 0 means success is expected; `nodes` is the Show form of the result.
struct Case {
  const char* text;
  uint32_t flags;
  StatusCode status;
  const char* nodes;
};

StatusCode Parse(const std::string& text, uint32_t flags, std::string* shown, Arena& arena) {
  std::u16string wide = Widen(text);
  Utf16NvNode* first = nullptr;
  // The node chain comes from the caller's arena, so `Show` can still read it after the call,
  // until that arena is destroyed.
  StatusCode s = NameValueGrammar(wide.data(), static_cast<int64_t>(wide.size()), flags, arena.allocator(), &first);
  *shown = Show(first);
  // On failure the grammar must leave `first` null, so the shown text for every error case is
  // empty.
  if (s != kStatusOk) {
    EXPECT_EQ(first, nullptr);
  }
  return s;
}

class NameValueGrammarTest : public testing::HostTest {};

TEST_F(NameValueGrammarTest, ParsesTheTable) {
  // Empty items between commas are dropped, as in "A=(a,,b,)" giving a|b. A list that would be
  // left with one item keeps the commas in its text, as in "(a,)" and "(a,,)". Outer quotes around
  // the whole input are stripped and their content parsed.
  const Case cases[] = {
      {"", 0, 0, ""},
      {"    ", 0, 0, ""},
      {"A=1 B=(x, y) C=\"p q\" D", 0, 0, "A=1;B=L(x|y);C=\"p q\";D"},
      {"a=b,c", 0, 0, "a=b,c"},
      {"A=(a,,b,)", 0, 0, "A=L(a|b)"},
      {"A=(a,)", 0, 0, "A=L(a,)"},
      {"A=(a,,)", 0, 0, "A=L(a,,)"},
      {"A=(,a)", 0, 0, "A=L(a)"},
      {"A=[x y]", 0, 0, "A=L[x|y]"},
      {"A={x,y}", 0, 0, "A=L{x|y}"},
      {"A={x}", kNvBracesOrdinary, 0, "A={x}"},
      {"A=}", kNvBracesOrdinary, 0, "A=}"},
      {"A=(x {y})", kNvBracesOrdinary, 0, "A=L(x|{y})"},
      {"OPT = a b", kNvSingleValue, 0, "OPT== a b"},
      {"OPT=a  b ", kNvSingleValue, 0, "OPT=a  b "},
      {"OPT", kNvSingleValue, 0, "OPT"},
      {"'A=1'", 0, 0, "A=1"},
      {"\"A=1 B\"", 0, 0, "A=1;B"},
      {"  A  =  1  ", 0, 0, "A=1"},
      {"A B C=2", 0, 0, "A;B;C=2"},
      {"A='x y' B=\"it's\"", 0, 0, "A='x y';B=\"it's\""},
      {"A=('a)b' c)", 0, 0, "A=L('a)b'|c)"},
      {"A=(\"p q\",r)", 0, 0, "A=L(\"p q\"|r)"},
      {"A=x)y", 0, 0, "A=x)y"},
      {"A=''", 0, 0, "A=''"},
  };
  // A fresh arena for each case keeps one row's blocks and limit from affecting the next.
  for (const Case& c : cases) {
    Arena arena;
    std::string shown;
    EXPECT_EQ(Parse(c.text, c.flags, &shown, arena), c.status) << c.text;
    EXPECT_EQ(shown, c.nodes) << c.text;
  }
}

TEST_F(NameValueGrammarTest, ReportsEachSyntaxError) {
  // Only the status is compared here; `Parse` itself already expects a null list on each of these
  // failures.
  const Case cases[] = {
      {"A='x", 0, kNvUnclosedApostrophe, ""},
      {"'A=1", 0, kNvUnclosedApostrophe, ""},
      {"'", 0, kNvUnclosedApostrophe, ""},
      {"A=(x 'y)", 0, kNvListNotClosed, ""},
      {"A=(x", 0, kNvListNotClosed, ""},
      {"A=(x]", 0, kNvListNotClosed, ""},
      {"A=(x] y)", 0, kNvListNotClosed, ""},
      {"A=(x ] y)", 0, kNvListNotClosed, ""},
      {"A=\"x", 0, kNvUnclosedQuotation, ""},
      {"\"A=1", 0, kNvUnclosedQuotation, ""},
      {"A=(\"x) y)", 0, kNvListNotClosed, ""},
      {"A=", 0, kNvNothingFollows, ""},
      {"A=   ", 0, kNvNothingFollows, ""},
      {"A=(", 0, kNvNothingFollows, ""},
      {"A=(   ", 0, kNvNothingFollows, ""},
      {"A=)", 0, kNvValueStartsWithCloser, ""},
      {"A=]", 0, kNvValueStartsWithCloser, ""},
      {"A=}", 0, kNvValueStartsWithCloser, ""},
      {"A=,", 0, kNvValueStartsWithComma, ""},
      {"A=(x (y))", 0, kNvListInList, ""},
      {"A=((x))", 0, kNvListInList, ""},
      {"A=(x{y})", 0, kNvListInList, ""},
      {"A=()", 0, kNvEmptyList, ""},
      {"A=( , ,)", 0, kNvEmptyList, ""},
      {"=1", 0, kNvNoName, ""},
      {"A=1 =2", 0, kNvNoName, ""},
  };
  for (const Case& c : cases) {
    Arena arena;
    std::string shown;
    EXPECT_EQ(Parse(c.text, c.flags, &shown, arena), c.status) << c.text;
  }
}

TEST_F(NameValueGrammarTest, AnExhaustedWorkPoolFailsWithItsStatus) {
  // The text needs at least four blocks, so every limit from 0 to 3 runs the pool dry at some
  // point of the parse.
  for (int limit = 0; limit < 4; ++limit) {
    Arena arena;
    arena.limit = limit;
    std::string shown;
    // Running dry must surface as the work pool's own status, not as a generic no-memory.
    EXPECT_EQ(Parse("A=1 B=(x,y)", 0, &shown, arena), kNvWorkPoolExhausted) << limit;
  }
}

}  // namespace
}  // namespace zor
