// Stand-in host: text to integer (kqTextToInteger 0/320), keyword
// comparison (kqKeywordCompare 1/44) and upper-casing in place (kqUpcase
// 0/331).
#include "platform/host/keywords.h"

#include "frame/host_slots.h"
#include "platform/host/encoding.h"

namespace zor::standin {
namespace {

// Converts an optional sign and the decimal digits that follow it, in the
// session's characters.
StatusCode TextToInteger(const char* text, int64_t length, uint64_t, int64_t* used, int64_t* value) {
  StandInHost& host = *StandInHost::Active();
  auto at = [&](int64_t i) { return SessionByteAscii(host, text[i]); };
  int64_t i = 0;
  bool negative = false;
  if (i < length && (at(i) == '-' || at(i) == '+')) negative = at(i++) == '-';
  int64_t start = i;
  int64_t result = 0;
  while (i < length && at(i) >= '0' && at(i) <= '9' && result < (int64_t{1} << 40))
    result = result * 10 + (at(i++) - '0');
  if (i == start) {
    *used = 0;
    return kStatusNoInteger;
  }
  *used = i;
  *value = negative ? -result : result;
  return 0;
}

uint8_t Upper(char c) noexcept { return StandInHost::Active()->Upper(static_cast<uint8_t>(c)); }

// Case folds in the session's characters (StandInHost::Upper).
int32_t KeywordCompare(const char* text, const char* keyword, int64_t n) noexcept {
  for (int64_t i = 0; i < n; ++i)
    if (Upper(text[i]) != Upper(keyword[i])) return 1;
  return 0;
}

// Upper-cases the session's letters a to z; other bytes (parts of
// multibyte characters among them) stay as they are, so the length never
// changes.
StatusCode Upcase(char* text, int64_t length) {
  for (int64_t i = 0; i < length; ++i) text[i] = static_cast<char>(Upper(text[i]));
  return 0;
}

void Install(StandInHost& host) {
  host.Serve<kqTextToInteger_HostSlot, &TextToInteger>();
  host.Serve<kqKeywordCompare_HostSlot, &KeywordCompare>();
  host.Serve<kqUpcase_HostSlot, &Upcase>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace
}  // namespace zor::standin
