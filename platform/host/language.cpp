// The stand-in host's locale services: collation and case mapping.
#include "platform/host/language.h"

#include <atomic>
#include <clocale>
#include <cwctype>
#include <locale.h>

#include "frame/host_slots.h"
#include "platform/host/encoding.h"

namespace zor::standin {
namespace {

// Per-host state: Install fills the services record and hands it to the kernel. The counters are
// atomics because the case mapper and the compare update them from any thread without a lock.
struct LanguageState {
  LanguageServices services{};
  std::atomic<int> caseMapCalls{0};
  std::atomic<int> collateCalls{0};
};

// Built once for the process; when C.UTF-8 cannot be created, the C locale is used instead.
locale_t CaseLocale() {
  static locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l != static_cast<locale_t>(nullptr) ? l : newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

uint32_t CaseMap(LanguageServices* /*self*/, uint32_t codeUnit, int32_t mode) noexcept {
  StandInHost::Active()->State<LanguageState>().caseMapCalls++;
  // Surrogates are not characters on their own; they stay as they are.
  if (codeUnit >= 0xD800 && codeUnit < 0xE000) return codeUnit;
  wint_t c = static_cast<wint_t>(codeUnit);
  // Any mode other than kCaseMapUpper lowers. Example: U+00E9 maps to U+00C9 under C.UTF-8.
  wint_t mapped = mode == kCaseMapUpper ? towupper_l(c, CaseLocale()) : towlower_l(c, CaseLocale());
  // A mapping outside the basic plane cannot replace one code unit.
  return mapped > 0xFFFF ? codeUnit : static_cast<uint32_t>(mapped);
}

int32_t CollateCompare(const char* a, int32_t aLength, const char* b, int32_t bLength) noexcept {
  StandInHost::Active()->State<LanguageState>().collateCalls++;
  // Texts of different lengths answer 0 without being compared. Equal lengths are compared byte by
  // byte, and 1 means equal.
  if (aLength != bLength) return 0;
  // Case folds in the session's characters, as the collating table does.
  const StandInHost* host = StandInHost::Active();
  for (int32_t i = 0; i < aLength; ++i) {
    if (host->Upper(static_cast<uint8_t>(a[i])) != host->Upper(static_cast<uint8_t>(b[i]))) return 0;
  }
  return 1;
}

EncodingTranscoder* Utf16TranscoderGet(LanguageServices*, uint32_t encodingId) {
  return NewUtf16Transcoder(*StandInHost::Active(), encodingId);
}

void Install(StandInHost& host) {
  LanguageState& state = host.State<LanguageState>();
  state.services.caseMap = &CaseMap;
  // The services record takes only functions that cannot throw, hence the guarded form.
  state.services.utf16TranscoderGet = kGuarded<&Utf16TranscoderGet>;
  host.kernel()->languageServices = &state.services;
  host.Serve<kqCollateCompare_HostSlot, &CollateCompare>();
}
HostServiceRegistrar registrar(&Install);

}  // namespace

void SetLanguageServicesPresent(StandInHost& host, bool present) {
  // Restores the same record Install built, or withdraws it.
  host.kernel()->languageServices = present ? &host.State<LanguageState>().services : nullptr;
}

int CaseMapCalls(StandInHost& host) { return host.State<LanguageState>().caseMapCalls; }
int CollateCompareCalls(StandInHost& host) { return host.State<LanguageState>().collateCalls; }

void SetCollateNames(StandInHost& host, bool collate) {
  // Sets the session option byte that chooses collating name comparison.
  host.host()->sessionOptions->flags->collateNames = collate ? 1 : 0;
}

}  // namespace zor::standin
