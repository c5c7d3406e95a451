// Named formats: the DATETIME reader and writer.
#include "platform/host/formats.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "frame/host_slots.h"
#include "frame/value_read.h"
#include "platform/host/extension_state.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// The two format objects the lookup hands out.
struct Format {
  // Lookup matches the caller's kind argument against this field; the address of each constant
  // object is the handle handed out, and the read and apply slots recognise their format by
  // comparing pointers with these addresses.
  int32_t kind;
};
const Format kDateTimeReader{73};
const Format kDateTimeWriter{70};

// Per-host state: FormatLookupSlot holds the mutex while it records a lookup and reads the
// scripted failure.
struct FormatsState {
  std::mutex mutex;
  std::vector<FormatLookup> lookups;
  StatusCode lookupFailure = 0;
  void* lastReadMemory = nullptr;
};

// Upper case: the reader upper-cases the input's letters before comparing, and the writer prints
// these as they are.
constexpr const char* kMonths[12] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                     "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
constexpr int64_t kDaysTo1960 = -3653;  // 1960-01-01 counted from 1970-01-01

// Days from 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // Counts the year from March so that a leap day falls at its end; era is a 400-year cycle of
  // 146097 days. Example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306, doe=135080, and
  // 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}
void CivilFromDays(int64_t z, int64_t* y, int* m, int* d) {
  // The inverse of DaysFromCivil: shifts to the March-based year, splits off whole 400-year eras,
  // then recovers the year of era, day of year and month. The month is turned back to 1 to 12, and
  // January and February move to the next year.
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yoe + era * 400 + (*m <= 2);
}
int DaysInMonth(int64_t y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year, 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : days[m - 1];
}

// Reads 1 to `most` digits.
bool Digits(std::string_view& s, int least, int most, int* value) {
  int n = 0;
  int v = 0;
  while (n < most && n < static_cast<int>(s.size()) && std::isdigit(static_cast<unsigned char>(s[n]))) {
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  // On failure neither the view nor *value changes, so the caller can still read the text that was
  // there.
  if (n < least) return false;
  s.remove_prefix(static_cast<size_t>(n));
  *value = v;
  return true;
}

StatusCode FormatLookupSlot(void* scope, const char* name, int64_t length, int32_t kind, uint64_t,
                            void** out) {
  StandInHost& host = *StandInHost::Active();
  FormatsState& state = host.State<FormatsState>();
  // A null name or a length of zero or less gives an empty text, which is recorded and then not
  // found.
  std::string text(name != nullptr && length > 0 ? std::string(name, static_cast<size_t>(length)) : "");
  while (!text.empty() && text.back() == ' ') text.pop_back();
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    RecordMade(host, state.lookups, [&] { return FormatLookup{scope, text, kind}; });
    // A scripted failure wins over name matching, but only after the call is recorded.
    if (state.lookupFailure != 0) return state.lookupFailure;
  }
  if (text != "DATETIME") return kStatusFormatNotFound;
  // Only DATETIME reaches here; the kind picks reader or writer. Example: "datetime  " with kind
  // 73 yields the reader, and with any other kind except 70 it is not found.
  if (kind == kDateTimeReader.kind) {
    *out = const_cast<Format*>(&kDateTimeReader);
  } else if (kind == kDateTimeWriter.kind) {
    *out = const_cast<Format*>(&kDateTimeWriter);
  } else {
    return kStatusFormatNotFound;
  }
  return 0;
}

// The formats read and write texts of the session: a date-time text is
// ASCII here and the session's characters there (other codes in an EBCDIC
// session). A text that does not convert stays as it is.
std::string FromSession(StandInHost& host, std::string text) {
  std::string utf8;
  const SessionEncoding* e = host.host()->sessionEncoding;
  // With no session encoding, or a failed conversion, the text is read as it came.
  return e != nullptr && ConvertToUtf8(host, e->encodingId, text, &utf8) ? utf8 : text;
}
std::string ToSession(StandInHost& host, std::string text) {
  std::string converted;
  const SessionEncoding* e = host.host()->sessionEncoding;
  // The converted text is used only when it keeps its length, since ApplySlot copies text.size()
  // bytes into a field of width bytes.
  return e != nullptr && ConvertFromUtf8(host, e->encodingId, text, &converted) && converted.size() == text.size()
             ? converted
             : text;
}

StatusCode ReadSlot(void* requestWord, void* reader) {
  auto* request = static_cast<ValueReadRequest*>(requestWord);
  StandInHost& host = *StandInHost::Active();
  // Recorded before any check, so even a rejected request leaves its memory object for
  // LastReadMemoryObject.
  LockedWrite(host, &FormatsState::lastReadMemory, request->memory);
  if (reader != &kDateTimeReader) return kStatusNotAFormat;
  // The target must hold exactly one double.
  if (request->target == nullptr || request->targetSize != 8 || request->textLength < 0)
    return kStatusValueNotReadable;
  double value = 0;
  // A null text is read as empty, which ReadDateTime rejects because a day needs at least one
  // digit.
  const std::string text =
      FromSession(host, std::string(request->text == nullptr ? "" : request->text,
                                    static_cast<size_t>(request->text == nullptr ? 0 : request->textLength)));
  if (!ReadDateTime(text, &value))
    return kStatusValueNotReadable;
  // Copied byte-wise, so the target needs no alignment for a double.
  std::memcpy(request->target, &value, sizeof value);
  return 0;
}

StatusCode ApplySlot(double value, int32_t width, int32_t, void* writer, char* field) {
  if (writer != &kDateTimeWriter) return kStatusNotAFormat;
  // A null field or a width of zero or less writes nothing and still answers 0.
  if (field == nullptr || width <= 0) return 0;
  std::string text = ToSession(*StandInHost::Active(), WriteDateTime(value, width));
  std::memcpy(field, text.data(), text.size());
  return 0;
}

void Install(StandInHost& host) {
  host.Serve<kqFormatLookup_HostSlot, &FormatLookupSlot>();
  host.Serve<HostFamily39Slot20_HostSlot, &ReadSlot>();
  host.Serve<kqFormatApply_HostSlot, &ApplySlot>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

bool ReadDateTime(std::string_view s, double* value) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  int day = 0;
  // The size check guarantees three characters for the month comparison below.
  if (!Digits(s, 1, 2, &day) || s.size() < 3) return false;
  int month = 0;
  for (int m = 0; m < 12; ++m) {
    bool same = true;
    for (int i = 0; i < 3; ++i)
      same = same && std::toupper(static_cast<unsigned char>(s[static_cast<size_t>(i)])) == kMonths[m][i];
    // No break: the names are distinct, so at most one matches.
    if (same) month = m + 1;
  }
  if (month == 0) return false;
  s.remove_prefix(3);
  std::string_view before = s;
  int year = 0;
  if (!Digits(s, 2, 4, &year)) return false;
  size_t yearDigits = before.size() - s.size();
  // Digits accepts 2 to 4, so three year digits are turned away here.
  if (yearDigits == 3) return false;
  // Example: "39" gives 2039 and "40" gives 1940.
  if (yearDigits == 2) year += year < 40 ? 2000 : 1900;
  // Checked after the year is widened, so 29FEB00 (2000) passes and 29FEB1900 fails.
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  int hour = 0, minute = 0, second = 0;
  double fraction = 0;
  if (!s.empty()) {
    // After the year, only ':' or a blank may start the time.
    if (s.front() != ':' && s.front() != ' ') return false;
    s.remove_prefix(1);
    if (!Digits(s, 1, 2, &hour) || s.empty() || s.front() != ':') return false;
    s.remove_prefix(1);
    if (!Digits(s, 2, 2, &minute)) return false;
    if (!s.empty() && s.front() == ':') {
      s.remove_prefix(1);
      if (!Digits(s, 2, 2, &second)) return false;
      if (!s.empty() && s.front() == '.') {
        s.remove_prefix(1);
        // Any number of fraction digits is taken.
        double scale = 0.1;
        while (!s.empty() && std::isdigit(static_cast<unsigned char>(s.front()))) {
          fraction += (s.front() - '0') * scale;
          scale /= 10;
          s.remove_prefix(1);
        }
      }
    }
    // Trailing characters (a fifth year digit among them) reject the text; ranges are checked only
    // when a time was given.
    if (!s.empty() || hour > 23 || minute > 59 || second > 59) return false;
  }
  // Example: "05MAR1960:01:02:03.5" gives 64 days, so 64*86400+3723+0.5 = 5533323.5.
  int64_t days = DaysFromCivil(year, month, day) - kDaysTo1960;
  *value = static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second) + fraction;
  return true;
}

std::string WriteDateTime(double value, int width) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string text;
  // A pattern whose top 16 bits are all set is a NaN, so this test must come before isfinite.
  // Other NaNs and infinities leave the text empty and fall to stars.
  if ((bits >> 48) == 0xFFFFu) {
    text = ".";
  } else if (std::isfinite(value)) {
    double whole = std::floor(value);
    int64_t seconds = static_cast<int64_t>(whole);
    // Floors toward minus infinity: -1 gives days=-1 and rest=86399, which is 31DEC1959:23:59:59.
    int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    int64_t rest = seconds - days * 86400;
    int64_t year = 0;
    int month = 0, day = 0;
    CivilFromDays(days + kDaysTo1960, &year, &month, &day);
    // A year outside the range, or a width below 16, leaves the text empty.
    if (year >= 1582 && year <= 9999 && width >= 16) {
      char buffer[32];
      int hh = static_cast<int>(rest / 3600), mm = static_cast<int>(rest / 60 % 60), ss = static_cast<int>(rest % 60);
      if (width >= 18)
        std::snprintf(buffer, sizeof buffer, "%02d%s%04lld:%02d:%02d:%02d", day, kMonths[month - 1],
                      static_cast<long long>(year), hh, mm, ss);
      else
        std::snprintf(buffer, sizeof buffer, "%02d%s%02lld:%02d:%02d:%02d", day, kMonths[month - 1],
                      static_cast<long long>(year % 100), hh, mm, ss);
      text = buffer;
    }
  }
  // Example: value 0 at width 20 gives two blanks then "01JAN1960:00:00:00".
  if (text.empty() || static_cast<int>(text.size()) > width) return std::string(static_cast<size_t>(width), '*');
  return std::string(static_cast<size_t>(width) - text.size(), ' ') + text;
}

// Answers the recorded lookups by value.
std::vector<FormatLookup> FormatLookups(StandInHost& host) { return LockedRead(host, &FormatsState::lookups); }

void SetFormatLookupFailure(StandInHost& host, StatusCode status) {
  LockedWrite(host, &FormatsState::lookupFailure, status);
}

void* LastReadMemoryObject(StandInHost& host) { return LockedRead(host, &FormatsState::lastReadMemory); }

}  // namespace zor::standin
