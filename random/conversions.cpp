// Shared pieces of every generator method: the method init's common steps,
// state dumps, loading a state from bytes, MurmurHash3 and the stubs.
#include <cmath>
#include <cstring>

#include "frame/numbers.h"
#include "random/rng_host.h"
#include "random/rng_stream.h"

namespace zor {

double RngScale(double x, int32_t e) { return ScaleByPowerOfTwo(x, e); }

// Name is copied to at most 15 characters into both the narrow and the wide array, and the
// description to at most 63, each always terminated. The wide copy widens each byte through
// unsigned char, so bytes above 127 give code units 128 to 255 rather than sign-extended values.
void RngMethodInitBase(RngMethodDescriptor* d, uint32_t flags, const char* name, const char* description) {
  // Clearing first leaves every operation slot the method's init does not fill null and every
  // limit zero, and makes the flags below exactly the given ones.
  std::memset(d, 0, sizeof *d);
  d->nameCapacity = 16;
  d->descriptionCapacity = 64;
  d->flags |= flags;
  size_t n = 0;
  while (name != nullptr && name[n] != 0 && n < 15) {
    d->name[n] = name[n];
    d->wideName[n] = static_cast<unsigned char>(name[n]);
    ++n;
  }
  d->name[n] = 0;
  d->wideName[n] = 0;
  size_t m = 0;
  while (description != nullptr && description[m] != 0 && m < 63) {
    d->description[m] = description[m];
    ++m;
  }
  d->description[m] = 0;
  // An empty description falls back to the name.
  RngMessage(kRngLevelInfo, kRngMsgMethodInit, m > 0 ? d->description : d->name);
}

// Returns the size unchanged, so a stateSize slot built on it logs every time it is asked.
uint64_t RngStateSizeReport(const char* name, uint64_t size) {
  RngMessage(kRngLevelInfo, kRngMsgStateSize, name, static_cast<unsigned long long>(size));
  return size;
}

int32_t RngIgnore32(void*, uint32_t) { return 0; }
int32_t RngIgnore64(void*, uint64_t) { return 0; }
int32_t RngIgnoreDouble(void*, double) { return 0; }
// Empty input is accepted as a no-op (0); any bytes are refused with -1.
int32_t RngRefuseStateBytes(void*, const void*, int32_t n, int32_t) { return n <= 0 ? 0 : -1; }

namespace {

// Prints one line of k words starting at index i: the index as an int,
// a word as the unsigned integer of its width.
template <typename Word>
void PrintLine(MessageSink* sink, int32_t i, int32_t k, const uint64_t* w) {
  if constexpr (sizeof(Word) == 8) {
    using ull = unsigned long long;
    // k above 4 prints four words like k of 4; DumpWords never passes more.
    switch (k) {
      case 1:
        MessagePrint(sink, 0, u"   %3i: %16llx", 0, i, ull{w[0]});
        break;
      case 2:
        MessagePrint(sink, 0, u"   %3i: %16llx  %3i: %16llx", 0, i, ull{w[0]}, i + 1, ull{w[1]});
        break;
      case 3:
        MessagePrint(sink, 0, u"   %3i: %16llx  %3i: %16llx  %3i: %16llx", 0, i, ull{w[0]}, i + 1, ull{w[1]}, i + 2,
                     ull{w[2]});
        break;
      default:
        MessagePrint(sink, 0, u"   %3i: %16llx  %3i: %16llx  %3i: %16llx  %3i: %16llx", 0, i, ull{w[0]}, i + 1,
                     ull{w[1]}, i + 2, ull{w[2]}, i + 3, ull{w[3]});
        break;
    }
  } else {
    // The 32-bit branch prints only the low half of each slot, which DumpWords filled from a
    // 32-bit word.
    auto u = [w](int j) { return static_cast<uint32_t>(w[j]); };
    switch (k) {
      case 1:
        MessagePrint(sink, 0, u"   %3i: %8x", 0, i, u(0));
        break;
      case 2:
        MessagePrint(sink, 0, u"   %3i: %8x  %3i: %8x", 0, i, u(0), i + 1, u(1));
        break;
      case 3:
        MessagePrint(sink, 0, u"   %3i: %8x  %3i: %8x  %3i: %8x", 0, i, u(0), i + 1, u(1), i + 2, u(2));
        break;
      default:
        MessagePrint(sink, 0, u"   %3i: %8x  %3i: %8x  %3i: %8x  %3i: %8x", 0, i, u(0), i + 1, u(1), i + 2, u(2),
                     i + 3, u(3));
        break;
    }
  }
}

template <typename Word>
void DumpWords(const void* state, int32_t count, int32_t words) {
  MessageSink* sink = RngSink();
  if (sink == nullptr) return;
  // Prints min(count, words) words. With count 6 and words 10, one full line covers 0 to 3, a
  // short line covers 4 and 5, and the omission line follows.
  int32_t n = count < words ? count : words;
  const unsigned char* bytes = static_cast<const unsigned char*>(state);
  auto word = [&](int32_t j) {
    Word v;
    // memcpy reads each word without assuming the state is aligned for Word.
    std::memcpy(&v, bytes + static_cast<size_t>(j) * sizeof(Word), sizeof(Word));
    return static_cast<uint64_t>(v);
  };
  int32_t i = 0;
  // i < n - 3 holds only while four words remain; with n below 4 the loop is skipped and the tail
  // line prints them all.
  for (; i < n - 3; i += 4) {
    uint64_t w[4] = {word(i), word(i + 1), word(i + 2), word(i + 3)};
    PrintLine<Word>(sink, i, 4, w);
  }
  if (i < n) {
    uint64_t w[4] = {};  // PrintLine reads up to four
    for (int32_t j = i; j < n; ++j) w[j - i] = word(j);
    PrintLine<Word>(sink, i, n - i, w);
  }
  if (count < words) MessagePrint(sink, 0, u"        Further elements omitted.", 0);
}

}  // namespace

void RngDumpWords32(const void* state, int32_t count, int32_t words) {
  DumpWords<uint32_t>(state, count, words);
}
void RngDumpWords64(const void* state, int32_t count, int32_t words) {
  DumpWords<uint64_t>(state, count, words);
}

// Return codes: 0 nothing copied, 2 the first stateBytes bytes copied (extra ignored), 3 input
// repeated to fill (option bit 2), 1 prefix only (option bit 1), 4 prefix then derived words.
int32_t RngSetStateBytes(void* state, const void* bytes, int32_t n, int32_t options, uint64_t stateBytes) {
  if (n <= 0 || bytes == nullptr) return 0;
  unsigned char* s = static_cast<unsigned char*>(state);
  const unsigned char* b = static_cast<const unsigned char*>(bytes);
  const uint64_t S = stateBytes;
  const uint64_t count = static_cast<uint64_t>(n);
  if (count >= S) {
    std::memcpy(s, b, S);
    return 2;
  }
  if (options & 0x2) {
    // Tiling: with S 20 and n 8, copies land at 0 and 8, and the one at 16 is cut to 4 bytes.
    for (uint64_t at = 0; at < S; at += count) std::memcpy(s + at, b, at + count <= S ? count : S - at);
    return 3;
  }
  std::memcpy(s, b, count);
  if (options & 0x1) return 1;
  // A short input is zero-padded to one whole word (4 bytes for a 4-byte state) so the word the
  // chain starts from is defined.
  if (count < 8) {
    uint64_t end = S == 4 ? 4 : 8;
    if (end > S) end = S;
    for (uint64_t j = count; j < end; ++j) s[j] = 0;
  }
  const uint64_t W = S / 8;
  // Each derived word is the 64-bit finaliser of the word a positions back. With S 32 and n 16, a
  // is 2, so word 2 comes from word 0 and word 3 from word 1; with n 3, words 1 to 3 chain from
  // word 0.
  const uint64_t a = count < 8 ? 1 : count / 8;
  for (uint64_t j = a; j < W; ++j) {
    uint64_t prev;
    std::memcpy(&prev, s + (j - a) * 8, 8);
    uint64_t next = RngFmix64(prev);
    std::memcpy(s + j * 8, &next, 8);
  }
  return 4;
}

uint32_t MurmurHash3_x86_32(const void* data, int32_t length, uint32_t seed) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  const uint32_t c1 = 0xCC9E2D51u, c2 = 0x1B873593u;
  auto rotl = [](uint32_t x, int r) { return (x << r) | (x >> (32 - r)); };
  uint32_t h = seed;
  int32_t blocks = length / 4;
  for (int32_t i = 0; i < blocks; ++i) {
    uint32_t k;
    // Blocks are read in host byte order, so the hash of the same bytes differs between little-
    // and big-endian hosts.
    std::memcpy(&k, p + 4 * i, 4);
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13);
    h = h * 5 + 0xE6546B64u;
  }
  const unsigned char* tail = p + 4 * blocks;
  uint32_t k = 0;
  // The one to three trailing bytes are folded into one last block, without the rotate-and-add
  // step applied to h for full blocks.
  switch (length & 3) {
    case 3:
      k ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      k ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      k ^= tail[0];
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
  }
  h ^= static_cast<uint32_t>(length);
  return RngFmix32(h);
}

// Treats the words as the 16-byte blocks of the 128-bit x64 MurmurHash3 body and returns the XOR
// of the two 64-bit halves; a count of 0 hashes nothing but the seed.
uint64_t MurmurHash3Words64(const uint64_t* words, int32_t count, uint64_t seed) {
  const uint64_t c1 = 0x87C37B91114253D5ull, c2 = 0x4CF5AD432745937Full;
  auto rotl = [](uint64_t x, int r) { return (x << r) | (x >> (64 - r)); };
  uint64_t h1 = seed, h2 = seed;
  int32_t pairs = count > 0 ? (count + 1) / 2 : 0;
  for (int32_t j = 0; j < pairs; ++j) {
    uint64_t k1 = words[2 * j];
    // An odd count pads the last pair with the finaliser of the seed.
    uint64_t k2 = 2 * j + 1 < count ? words[2 * j + 1] : RngFmix64(seed);
    k1 *= c1;
    k1 = rotl(k1, 31);
    k1 *= c2;
    h1 ^= k1;
    h1 = rotl(h1, 27);
    h1 += h2;
    h1 = h1 * 5 + 0x52DCE729u;
    k2 *= c2;
    k2 = rotl(k2, 33);
    k2 *= c1;
    h2 ^= k2;
    h2 = rotl(h2, 31);
    h2 += h1;
    h2 = h2 * 5 + 0x38495AB5u;
  }
  // The length is counted in bytes after padding: a count of 3 gives 2 pairs and 32.
  uint64_t len = count > 0 ? 8u * static_cast<uint64_t>(count + (count & 1)) : 0;
  h1 ^= len;
  h2 ^= len;
  h1 += h2;
  h2 += h1;
  h1 = RngFmix64(h1);
  h2 = RngFmix64(h2);
  h1 += h2;
  h2 += h1;
  return h1 ^ h2;
}

}  // namespace zor
