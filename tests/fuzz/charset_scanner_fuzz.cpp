// Fuzz target of the charset scanner. The first byte gives a record length
// (1 to 64), the rest is a file, taken as Latin-1 text. The file is
// scanned in the character set of every session encoding (recoded byte for
// byte, with the keywords recoded likewise): whole, in records of the
// length, and (in the first) split in two at every position. The whole
// scan's value ends where the declaration's rule ends it (a model of its
// own, DeclaredValueEnd), the whole
// scan gives the same answer in every character set, and a split gives
// the whole scan's answer but for a value it must give up (see
// charset_oracle.h); every value reported lies inside its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "publish/charset_scanner.h"
#include "tests/fuzz/charset_oracle.h"

namespace {

using namespace zor;
using namespace zor::fuzz;

// The session encodings, each with the single-byte character set its
// keywords and files are in (the ASCII-based ones match the plain bytes).
struct SessionEncoding {
  const char* name;
  const char* bytes;
};
constexpr SessionEncoding kSessionEncodings[] = {
    {"UTF-8", nullptr}, {"ISO-8859-1", nullptr}, {"US-ASCII", nullptr}, {"CP037", "CP037"}, {"CP1047", "CP1047"},
};

struct Prepared {
  CharsetKeywords keywords;
  const char* bytes;
};

const std::vector<Prepared>& Keywords() {
  static const std::vector<Prepared>* made = [] {
    auto* all = new std::vector<Prepared>();
    for (const SessionEncoding& e : kSessionEncodings)
      all->push_back({e.bytes == nullptr ? PlainCharsetKeywords() : KeywordsIn(e.bytes), e.bytes});
    return all;
  }();
  return *made;
}

void Fail(const char* what, const char* charset, const ScanAnswer& got, const ScanAnswer& expected) {
  std::fprintf(stderr, "%s (%s): outcome %d value \"%s\" offset %lld, expected %d \"%s\" %lld\n", what,
               charset == nullptr ? "plain" : charset, static_cast<int>(got.outcome), got.value.c_str(),
               static_cast<long long>(got.offset), static_cast<int>(expected.outcome), expected.value.c_str(),
               static_cast<long long>(expected.offset));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1024) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string latin1(reinterpret_cast<const char*>(data + 1), size - 1);
  const ScanAnswer plain = ScanInBuffers(PlainCharsetKeywords(), latin1, {});
  CheckDeclaredValue(latin1, plain);
  for (const Prepared& p : Keywords()) {
    const std::string file = p.bytes == nullptr ? latin1 : RecodeBytes(latin1, "ISO-8859-1", p.bytes);
    const ScanAnswer whole = ScanInBuffers(p.keywords, file, {});
    ScanAnswer back = whole;
    if (p.bytes != nullptr) back.value = RecodeBytes(whole.value, p.bytes, "ISO-8859-1");
    if (back != plain) Fail("the whole file", p.bytes, back, plain);
    const std::vector<size_t> records = RecordCuts(file.size(), piece);
    const ScanAnswer inRecords = ScanInBuffers(p.keywords, file, records);
    if (inRecords != SplitAnswer(whole, records, file.size()))
      Fail("records", p.bytes, inRecords, SplitAnswer(whole, records, file.size()));
  }
  // Every split in two, in the plain bytes (kept to short files).
  if (latin1.size() <= 256) {
    for (size_t cut = 1; cut < latin1.size(); ++cut) {
      const std::vector<size_t> cuts = {cut};
      const ScanAnswer got = ScanInBuffers(PlainCharsetKeywords(), latin1, cuts);
      if (got != SplitAnswer(plain, cuts, latin1.size())) Fail("split", nullptr, got, SplitAnswer(plain, cuts, latin1.size()));
    }
  }
  return 0;
}
