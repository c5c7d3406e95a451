// Method choice by name: trims the requested name, falls back to the
// setting OSENV.ZOR_RNG_METHOD and to MTHYBRID, matches names and aliases
// without regard to case and runs the method's init.
#include "frame/session_characters.h"
#include "random/rng_host.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

using MethodInit = void (*)(RngMethodDescriptor*);

// The methods, each with its init. A method whose init is null is not
// part of this build and is answered like an unknown name.
enum Method {
  kFry2x32, kFry2x64, kFry4x64, kRdrand, kMh3, kMt64, kMt1998, kMt32, kMthybrid, kPcg64i, kPcg32i,
  kRanuni, kSubkey32, kSubkey64, kXor64, kXor128, kXor1024, kXor4096, kXorgens, kMethodCount
};

constexpr MethodInit kInits[kMethodCount] = {
    /* kFry2x32  */ &RngInitFry2x32,
    /* kFry2x64  */ &RngInitFry2x64,
    /* kFry4x64  */ &RngInitFry4x64,
    /* kRdrand   */ &RngInitRdrand,
    /* kMh3      */ &RngInitMh3,
    /* kMt64     */ &RngInitMt64,
    /* kMt1998   */ &RngInitMt1998,
    /* kMt32     */ &RngInitMt32,
    /* kMthybrid */ &RngInitMthybrid,
    /* kPcg64i   */ &RngInitPcg64i,
    /* kPcg32i   */ &RngInitPcg32i,
    /* kRanuni   */ &RngInitRanuni,
    /* kSubkey32 */ &RngInitSubkey32,
    /* kSubkey64 */ &RngInitSubkey64,
    /* kXor64    */ &RngInitXor64,
    /* kXor128   */ &RngInitXor128,
    /* kXor1024  */ &RngInitXor1024,
    /* kXor4096  */ &RngInitXor4096,
    /* kXorgens  */ &RngInitXorgens,
};

struct NameEntry {
  const char16_t* name;
  Method method;
};

// Accepted names and aliases; compared case-blind, whole name only.
constexpr NameEntry kNames[] = {
    {u"FRY2X32", kFry2x32},   {u"FRY2X64", kFry2x64},       {u"FRY4X64", kFry4x64},
    {u"HARD", kRdrand},       {u"HARDWARE", kRdrand},       {u"MH3", kMh3},
    {u"MT", kMt64},           {u"MT1998", kMt1998},         {u"MT2002", kMt32},
    {u"MT32", kMt32},         {u"MT64", kMt64},             {u"MTHYBRID", kMthybrid},
    {u"PCG", kPcg64i},        {u"PCG32I", kPcg32i},         {u"PCG64I", kPcg64i},
    {u"RANUNI", kRanuni},     {u"RDRAND", kRdrand},         {u"SUBKEY32", kSubkey32},
    {u"SUBKEY64", kSubkey64}, {u"TF", kFry4x64},            {u"TF2", kFry2x64},
    {u"TF4", kFry4x64},       {u"THREEFRY", kFry4x64},      {u"THREEFRY2X32", kFry2x32},
    {u"THREEFRY2X64", kFry2x64}, {u"THREEFRY4X64", kFry4x64}, {u"TRNG", kRdrand},
    {u"XOR64", kXor64},       {u"XOR128", kXor128},         {u"XOR1024", kXor1024},
    {u"XOR4096", kXor4096},   {u"XORGENS", kXorgens},
};

char16_t UpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Finds the method of a name of n units: only names that start with one of
// the table's first letters are compared.
const NameEntry* Lookup(const char16_t* name, int32_t n) {
  if (n <= 0) return nullptr;
  char16_t first = UpperAscii(name[0]);
  for (const NameEntry& e : kNames) {
    if (e.name[0] != first) continue;
    if (Utf16EqualNoCase(e.name, static_cast<int64_t>(Utf16Length(e.name)), name, n)) return &e;
  }
  return nullptr;
}

StatusCode Fallback(RngMethodDescriptor* d, StatusCode status) {
  RngInitMthybrid(d);
  return status;
}

}  // namespace

int32_t RngTranscodeName(const char* text, char16_t* target, int32_t n) {
  KernelObject* k = RngKernel();
  if (k == nullptr || n <= 0) return 0;
  auto* record = k->sessionTranscoders;
  if (record == nullptr || record->toUtf16 == nullptr || record->toUtf16->transcode == nullptr) return 0;
  uint64_t written = 0;
  StatusCode s = record->toUtf16->transcode(record->toUtf16, text, n, target, 2 * static_cast<int64_t>(n), &written, 0);
  if (s != 0) {
    if (MessageSink* sink = RngSink()) MessageReport(sink, kSeverityError, static_cast<int32_t>(s));
  }
  if (written > 2 * static_cast<uint64_t>(n)) written = 2 * static_cast<uint64_t>(n);
  return static_cast<int32_t>(written / 2);
}

StatusCode RngChooseMethod(const void* name, int32_t length, RngMethodDescriptor* d, uint64_t flags) {
  if (d == nullptr) return 0;
  if (name == nullptr) length = 0;
  int32_t n = 0;
  bool tooLong = false;
  if (flags & kRngStreamNameUtf16) {
    const char16_t* text = static_cast<const char16_t*>(name);
    const int64_t len = Utf16TrimmedLength(text, length < 0 ? Utf16Length(text) : length);
    int64_t start = 0;
    while (start < len && text[start] == u' ') ++start;
    if (len - start >= 16) {
      tooLong = true;
    } else {
      n = static_cast<int32_t>(len - start);
      for (int32_t i = 0; i < n; ++i) d->wideName[i] = text[start + i];
      d->wideName[n] = 0;
    }
  } else {
    // A text of the session: its blanks are the session's.
    SessionCharacters chars;
    if (StatusCode loaded = LoadSessionCharacters(&chars); loaded != kStatusOk) return Fallback(d, loaded);
    const char blank = chars[' '];
    const char* text = static_cast<const char*>(name);
    const int64_t len = static_cast<int64_t>(TrimmedLength(
        text, length < 0 ? static_cast<uint64_t>(CStringLength(text)) : static_cast<uint64_t>(length), blank));
    int64_t start = 0;
    while (start < len && text[start] == blank) ++start;
    if (len - start >= 16) {
      tooLong = true;
    } else if (len - start > 0) {
      n = RngTranscodeName(text + start, d->wideName, static_cast<int32_t>(len - start));
      if (n < 0) n = 0;
      if (n > 15) n = 15;
      d->wideName[n] = 0;
    }
  }
  if (tooLong) return Fallback(d, kRngStatusUnknownMethod);

  if (n == 0) {
    kqnrtget(u"OSENV.ZOR_RNG_METHOD", 0, d->wideName, 15);
    d->wideName[15] = 0;
    n = static_cast<int32_t>(Utf16Length(d->wideName));
    if (n == 0) return Fallback(d, 0);
  }

  const NameEntry* e = Lookup(d->wideName, n);
  if (e == nullptr || kInits[e->method] == nullptr) return Fallback(d, kRngStatusUnknownMethod);
  kInits[e->method](d);
  if (e->method == kRdrand && !RdrandAvailable()) return Fallback(d, kRngStatusNoRdrand);
  return 0;
}

}  // namespace zor
