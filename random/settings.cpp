// Settings of the random-number library, read from the host's name-value
// store, and the library's filtered and counted messages.
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "random/rng_host.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

// TraceOn only tests whether this name exists; its value is never read, and while it exists the
// readers below print a trace line of what they read.
constexpr char16_t kDebugSetting[] = u"OSENV.ZOR_KQNR_DEBUG";
constexpr char16_t kSeveritySetting[] = u"OSENV.ZOR_RNG_SEVERITY";
constexpr char16_t kMessagesSetting[] = u"OSENV.ZOR_RNG_MESSAGES";
// Counts that kqnrlimit lowers once per delivered message: the first for levels up to 2, the
// second for higher levels; a negative count drops that class.
constexpr char16_t kNoteLimitSetting[] = u"OSENV.ZOR_RNG_NOTE_LIMIT";
constexpr char16_t kErrorLimitSetting[] = u"OSENV.ZOR_RNG_ERROR_LIMIT";

constexpr char16_t kFailedFormat[] = u"%s failed for %.*S in %hs";

// A count read from a limit setting that could not be used.
constexpr int64_t kUnusable = -666;
// ParseLimit caps positive limits at this value, 2^53, and rejects negative ones of this magnitude
// or more.
constexpr double kTwo53 = 9007199254740992.0;

bool TraceOn(KernelObject* k) {
  return kqNameValueTest(k, kDebugSetting, static_cast<int32_t>(Utf16Length(kDebugSetting))) != 0;
}

// A length of zero or less makes the name be measured, so callers may pass 0.
int32_t NameLength(const char16_t* name, int32_t length) {
  return length > 0 ? length : static_cast<int32_t>(Utf16Length(name));
}

// Prints "<operation> failed for <name> in <function>" and reports the
// status; a failing print is reported too.
void ReportHostFailure(MessageSink* sink, const char16_t* operation, int32_t length, const char16_t* name,
                       const char* function, StatusCode status) {
  if (sink == nullptr) return;
  StatusCode p = MessagePrint(sink, kSeverityError, kFailedFormat, 0, operation, length, name, function);
  MessageReport(sink, kSeverityError, static_cast<int32_t>(status));
  if (p != 0) MessageReport(sink, kSeverityError, static_cast<int32_t>(p));
}

// The steps of kqnrtget after its trace test, with the function name used
// in its failure line.
int32_t ReadText(KernelObject* k, MessageSink* sink, bool trace, const char16_t* name, int32_t length,
                 char16_t* buffer, int32_t capacity, const char* function) {
  // Fewer than two characters leave no room for text plus terminator, so the buffer is left
  // untouched.
  if (capacity < 2) return 0;
  buffer[0] = 0;
  if (name == nullptr) return 0;
  length = NameLength(name, length);
  // The host size is in bytes and leaves out the terminator: capacity 100 allows 198 bytes, 99
  // characters.
  int64_t size = 2 * static_cast<int64_t>(capacity) - 2;
  int32_t result = 0;
  StatusCode s = kqNameValueGet(k, name, length, kNameValueText, buffer, &size);
  if (s == 0) {
    // The host's size is clamped to the buffer and halved, so an odd count of 11 bytes gives 5
    // characters and a terminator at buffer[5].
    if (size < 0) size = 0;
    if (size > 2 * static_cast<int64_t>(capacity) - 2) size = 2 * static_cast<int64_t>(capacity) - 2;
    result = static_cast<int32_t>(size / 2);
    buffer[result] = 0;
  } else {
    buffer[0] = 0;
    // An absent name is no failure: the result is an empty text of length 0, with no message.
    if (s != kStatusNameValueAbsent) ReportHostFailure(sink, u"kqNameValueGet", length, name, function, s);
  }
  if (trace && sink) MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)='%s'", 0, function, length, name, buffer);
  return result;
}

// Only the space counts as blank, so a tab makes a limit text unusable.
bool IsBlank(char16_t c) { return c == u' '; }

// Parses a limit written as text: blanks, an optional sign, digits, an
// optional decimal point followed only by zeros, blanks. kUnusable when
// the text is anything else or is -2^53 or less.
int64_t ParseLimit(const char16_t* text, int32_t n) {
  // Digits are summed in a double. For example, " -12.00 " gives -12 and "12." gives 12, while
  // "1.5", "+" and "1e3" give kUnusable.
  int32_t i = 0;
  while (i < n && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < n && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  int32_t digits = 0;
  double value = 0.0;
  while (i < n && text[i] >= u'0' && text[i] <= u'9') {
    value = value * 10.0 + (text[i] - u'0');
    ++i;
    ++digits;
  }
  if (digits == 0) return kUnusable;
  if (i < n && text[i] == u'.') {
    ++i;
    while (i < n && text[i] == u'0') ++i;
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return kUnusable;
  // A positive value above 2^53 is capped to 2^53; a negative value of magnitude 2^53 or more is
  // rejected.
  if (value > kTwo53) {
    if (negative) return kUnusable;
    value = kTwo53;
  }
  if (negative) {
    if (value >= kTwo53) return kUnusable;
    value = -value;
  }
  return static_cast<int64_t>(value);
}

}  // namespace

int32_t kqnrtget(const char16_t* name, int32_t length, char16_t* buffer, int32_t capacity) {
  KernelObject* k = RngKernel();
  if (k == nullptr) return 0;
  bool trace = TraceOn(k);
  return ReadText(k, RngSink(), trace, name, length, buffer, capacity, "kqnrtget");
}

// Gives defaultValue when there is no kernel, the name is null or absent, or the read fails; the
// trace line shows the value returned.
double kqnrdget(const char16_t* name, int32_t length, double defaultValue) {
  KernelObject* k = RngKernel();
  double value = defaultValue;
  if (k == nullptr) return value;
  MessageSink* sink = RngSink();
  bool trace = TraceOn(k);
  if (name == nullptr) return value;
  length = NameLength(name, length);
  double read = 0.0;
  int64_t size = 8;
  StatusCode s = kqNameValueGet(k, name, length, kNameValueDouble, &read, &size);
  if (s == 0) {
    value = read;
  } else if (s != kStatusNameValueAbsent) {
    ReportHostFailure(sink, u"kqNameValueGet", length, name, "kqnrdget", s);
  }
  if (trace && sink) MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%20g", 0, "kqnrdget", length, name, value);
  return value;
}

// Lowers a stored count by one per call, writes it back and returns it, saturated to 32 bits. With
// default 100 and an absent name, the first call stores and returns 100. Later calls return 99
// down to 0, with a note at 0, and then -1 from then on.
int32_t kqnrlimit(const char16_t* name, int32_t length, int64_t defaultValue) {
  KernelObject* k = RngKernel();
  auto saturate = [](int64_t v) -> int32_t {
    // A count above the 32-bit range is kept as the largest 32-bit count
    // rather than cut to its low bits.
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
  };
  if (k == nullptr) return saturate(defaultValue);
  MessageSink* sink = RngSink();
  bool trace = TraceOn(k);
  if (name == nullptr) return saturate(defaultValue);
  length = NameLength(name, length);

  int64_t count;
  // An absent name starts at defaultValue, which is stored without being lowered.
  if (kqNameValueTest(k, name, length) == 0) {
    count = defaultValue;
  } else {
    int64_t value = kUnusable;
    int64_t read = 0;
    int64_t size = 8;
    StatusCode s = kqNameValueGet(k, name, length, kNameValueInteger, &read, &size);
    if (s == 0) {
      value = read;
    } else if (s == kStatusNameValueOtherType || s == kStatusNameValueOtherType2) {
      if (trace && sink) MessageReport(sink, kSeverityError, static_cast<int32_t>(s));
      char16_t text[100];
      int32_t n = ReadText(k, sink, trace, name, length, text, 100, "kqnrtget");
      if (n <= 0) {
        ReportHostFailure(sink, u"kqNameValueGet", length, name, "kqnrlget", s);
      } else {
        value = ParseLimit(text, n);
        if (value == kUnusable && sink) {
          MessageReport(sink, kSeverityError, kRngMsgBadLimit, n, text, length, name,
                        static_cast<long long>(-9007199254740992LL), static_cast<long long>(9007199254740992LL));
        }
        if (trace && sink) {
          MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlget", length, name,
                       static_cast<long long>(value));
        }
      }
    } else if (s != kStatusNameValueAbsent) {
      ReportHostFailure(sink, u"kqNameValueGet", length, name, "kqnrlget", s);
    }
    // An unusable stored value counts as 100, so this call returns 99.
    if (value == kUnusable) {
      if (trace && sink) {
        MessagePrint(sink, kSeverityError,
                     u"kqNameValueGet failed for %.*S in %hs. The existing value may not be a KQChar string or "
                     u"ZORLONG.",
                     0, length, name, "kqnrlimit");
      }
      value = 100;
    }
    // Below -1 the count stays at -1 (this also keeps value - 1 from
    // overflowing).
    count = value < 0 ? -1 : value - 1;
    // The note comes only on the step to 0, because later calls stay at -1.
    if (count == 0 && sink) MessageReport(sink, kSeverityNote, kRngMsgLimitUsedUp, length, name);
  }

  // Store the new count.
  if (trace && sink) {
    MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlset", length, name,
                 static_cast<long long>(count));
  }
  // The count is written as an integer; if the entry holds another type, its decimal text is
  // written instead, and the text read above parses it.
  StatusCode s = RngNameValueSet(k, name, length, kNameValueInteger, &count, 8);
  if (s == kStatusNameValueOtherType || s == kStatusNameValueOtherType2) {
    char16_t text[24] = {};
    int64_t textLength = 0;
    // Without a sink no text is formatted, so an empty text is stored; the length is clamped to
    // the 23 characters before the terminator.
    if (sink) MessageFormatText(sink, u"%lli", text, 24, &textLength, static_cast<long long>(count));
    if (textLength < 0) textLength = 0;
    if (textLength > 23) textLength = 23;
    if (trace && sink) {
      MessageReport(sink, kSeverityError, static_cast<int32_t>(s));
      MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)='%.*S'", 0, "kqnrlset", length, name,
                   static_cast<int32_t>(textLength), text);
    }
    s = RngNameValueSet(k, name, length, kNameValueText, text, 2 * textLength);
  }
  if (s != 0 && s != kStatusNameValueAbsent) {
    ReportHostFailure(sink, u"kqNameValueSet", length, name, "kqnrlset", s);
    if (sink) MessageReport(sink, kSeverityError, static_cast<int32_t>(s));
  }
  if (trace && sink) {
    MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlimit", length, name,
                 static_cast<long long>(count));
  }
  return saturate(count);
}

// The stored text, trimmed and upper-cased, is compared with each keyword of a list of (keyword,
// value) pairs that ends with a null pointer; the first equal keyword gives the result. An empty
// text gives defaultValue without a message. If a sink exists, an unmatched text is reported and
// the setting is cleared to empty, so later calls take the default silently.
int32_t kqnrlook(const char16_t* name, int32_t length, int32_t defaultValue, ...) {
  KernelObject* k = RngKernel();
  int32_t result = defaultValue;
  if (k == nullptr) return result;
  MessageSink* sink = RngSink();
  bool trace = TraceOn(k);
  if (name == nullptr) return result;
  length = NameLength(name, length);

  char16_t value[100];
  int32_t n = ReadText(k, sink, trace, name, length, value, 100, "kqnrtget");
  n = static_cast<int32_t>(Utf16TrimmedLength(value, n));
  if (n <= 0) return result;
  Utf16UpperCase(value, n);

  bool matched = false;
  va_list args;
  va_start(args, defaultValue);
  for (;;) {
    // The end mark must be passed as a pointer, as the callers below do with a cast, and keywords
    // must be upper case to ever match.
    const char16_t* keyword = va_arg(args, const char16_t*);
    if (keyword == nullptr) break;
    int32_t pairValue = va_arg(args, int32_t);
    int32_t kl = static_cast<int32_t>(Utf16Length(keyword));
    bool equal = kl == n && std::memcmp(keyword, value, static_cast<size_t>(n) * 2) == 0;
    if (trace && sink) {
      if (equal) {
        MessagePrint(sink, kSeverityInformation, u"%hs(%.*S) '%.*S' == '%.*S' %i", 0, "kqnrlook", length, name, n,
                     value, kl, keyword, pairValue);
      } else {
        MessagePrint(sink, kSeverityInformation, u"%hs(%.*S) '%.*S' != '%.*S' %i", 0, "kqnrlook", length, name, n,
                     value, kl, keyword, pairValue);
      }
    }
    if (equal) {
      result = pairValue;
      matched = true;
      break;
    }
  }
  va_end(args);

  if (!matched && sink) {
    StatusCode r = MessageReport(sink, kSeverityError, kRngMsgBadKeyword, n, value, length, name);
    StatusCode s = RngNameValueSet(k, name, length, kNameValueText, u"", 0);
    if (s != 0 && s != kStatusNameValueAbsent) {
      ReportHostFailure(sink, u"kqNameValueSet", length, name, "kqnrtset", s);
      MessageReport(sink, kSeverityError, static_cast<int32_t>(s));
    }
    if (r != 0) MessageReport(sink, kSeverityError, static_cast<int32_t>(r));
  }
  if (trace && sink) {
    MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%i '%.*S'", 0, "kqnrlook", length, name, result, n, value);
  }
  return result;
}

namespace {

// Maps the severity setting to ALL 0, INFO 1, NOTE or YES 2, WARN 3 or ERROR 4, and keeps
// defaultLevel when the setting is unset or unmatched.
int32_t LookSeverity(int32_t defaultLevel) {
  return kqnrlook(kSeveritySetting, 0, defaultLevel, u"ERROR", 4, u"ERRORS", 4, u"WARN", 3, u"WARNING", 3,
                  u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2, u"INFO", 1, u"ALL", 0,
                  static_cast<const char16_t*>(nullptr));
}

// The level a message must reach to be delivered, 4 by default; NO or NONE give 9, which is above
// every keyword's level.
int32_t LookMessages() {
  return kqnrlook(kMessagesSetting, 0, 4, u"NO", 9, u"NONE", 9, u"ERROR", 4, u"ERRORS", 4, u"WARN", 3,
                  u"WARNING", 3, u"WARNINGS", 3, u"NOTE", 2, u"NOTES", 2, u"YES", 2, u"INFO", 1, u"ALL", 0,
                  static_cast<const char16_t*>(nullptr));
}

}  // namespace

// A level below 2 is replaced by the severity setting and then compared with the messages
// threshold. With the default threshold, a level-1 message passes only if the severity is ERROR. A
// passed message uses one count of the note limit, for levels up to 2 delivered as 2, or of the
// error limit. Returns 0 when the message is dropped.
StatusCode RngMessageArguments(int32_t level, int32_t number, ...) {
  MessageSink* sink = RngSink();
  if (sink == nullptr) return 0;
  if (level < 2) level = LookSeverity(level);
  if (level < LookMessages()) return 0;
  if (level <= 2) {
    if (kqnrlimit(kNoteLimitSetting, 0, 100) < 0) return 0;
    level = 2;
  } else {
    if (kqnrlimit(kErrorLimitSetting, 0, 100) < 0) return 0;
  }
  va_list args;
  va_start(args, number);
  StatusCode r = sink->report(sink, level, number, args);
  va_end(args);
  if (r != 0) MessageReport(sink, kSeverityError, static_cast<int32_t>(r));
  return r;
}

// RngDefaultSeed64 passes a 200-byte record here and reads 8 bytes at offset 40.
StatusCode RngSystemValue(void* record) { return kqSystemInfoGet(8, record, 0x10000000u); }
StatusCode RngProcessorInfo(void* record) { return kqSystemInfoGet(0x10, record, 0x10200000u); }

}  // namespace zor
