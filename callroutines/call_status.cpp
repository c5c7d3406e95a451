// The caller's status record and environment record.
#include "callroutines/call_status.h"

#include <cstdint>
#include <cstring>

#include "frame/host_access.h"
#include "frame/host_slots.h"
#include "frame/session_characters.h"
#include "frame/text.h"
#include "random/rng_stream.h"

namespace zor {
namespace {

constexpr int32_t kAbortNoMemory = 1016;
constexpr uint32_t kEnvironmentFlags = 0x3006;
constexpr uint32_t kClearedFlags = 0x2006;
constexpr uint32_t kStartupOptionTextId = 4163;
constexpr int32_t kStartupOptionTextSize = 1024;
constexpr uint8_t kClassSkippedAtWordStart = 0x08;
constexpr uint8_t kClassLetterOrDigit = 0x07;
constexpr char kSpecialCharacters[] = " .<(+&!$*);^-/,%|";
constexpr double kMarkerValue = -3.141592653589793;
constexpr char kYearCutoffOption[] = "YEARCUTOFF";
constexpr int64_t kYearCutoffOptionLength = 10;

CallerEnvironmentRecord* EnvironmentOf(CallerContext* caller) {
  return static_cast<CallerEnvironmentRecord*>(caller->slots[kCallerEnvironmentSlot]);
}

// The seed the start-up option "-rngseed" asks for, widened with its sign.
// The option holds 32 bits: a negative value down to -2^31, or up to
// 2^32-1 (whose bits are taken as a negative value, as they always were).
// A value wider than that is refused with the library's message for a
// seed outside the range of seeds, and the stream draws its default seed:
// cut to 32 bits it would seed another stream than the one asked for
// (2^32 none at all, 2^32+1 seed 1).
int64_t StartupSeed() {
  constexpr uint64_t kLargestSeed = 0xFFFFFFFFu;
  const int64_t asked = StartupOptionWideValue("-rngseed");
  if (asked < INT32_MIN || asked > static_cast<int64_t>(kLargestSeed)) {
    RngMessage(kRngLevelError, kRngMsgSeedOutOfRange, static_cast<double>(asked), kLargestSeed, 0.0);
    return 0;
  }
  return static_cast<int32_t>(asked);
}

}  // namespace

int32_t NumericStatus(StatusCode status) {
  StatusCode masked = status & kStatusCompareMask;
  if (masked == 0) return 0;
  if (masked == 0x801u) return -1;
  int32_t n = static_cast<int32_t>(StatusMessageNumber(status) + StatusMessageSet(status) * 10000u);
  return StatusFailed(status) ? n : -n;
}

int32_t SetCallStatus(CallerContext* caller, StatusCode status) {
  CallerEnvironmentRecord* environment = EnvironmentOf(caller);
  if (environment == nullptr) {
    CreateCallerEnvironment(caller);  // a partly filled record still serves
    environment = EnvironmentOf(caller);
    if (environment == nullptr) {
      kqAbort(kAbortNoMemory, 0);
      return 0;
    }
  }
  if (environment->status == nullptr) {
    auto* record = static_cast<CallStatusRecord*>(
        HostAllocate(caller->allocator, sizeof(CallStatusRecord), kClearedFlags));
    if (record == nullptr) {
      kqAbort(kAbortNoMemory, 0);
      return 0;
    }
    environment->status = record;
  }
  CallStatusRecord* record = environment->status;
  if (status == 0) {
    record->numericStatus = 0;
    record->textLength = 0;
    return 0;
  }
  record->numericStatus = NumericStatus(status);
  record->textLength = kqStatusTextGet(caller, record->text, status, kCallStatusTextSize, 0, 0);
  return record->numericStatus;
}

StatusCode CreateCallerEnvironment(CallerContext* caller) {
  auto* environment = static_cast<CallerEnvironmentRecord*>(
      HostAllocate(caller->allocator, sizeof(CallerEnvironmentRecord), kEnvironmentFlags));
  if (environment == nullptr) return kStatusNoMemory;
  kqTaskSlotSet(caller, kCallerEnvironmentSlot, environment);

  environment->stream = CreateRngStream(static_cast<uint64_t>(StartupSeed()), 0);
  if (environment->stream == nullptr) return kStatusNoMemory;
  environment->zero4 = 0;
  environment->marker = kMarkerValue;

  StatusCode status = kqOptionGet(kYearCutoffOption, kYearCutoffOptionLength, 0, 0, 0,
                                  &environment->yearCutoff, 0, caller);
  if (status != 0) return status;

  // The host's text, padded with the session's blank.
  SessionCharacters chars;
  if ((status = LoadSessionCharacters(&chars)) != kStatusOk) return status;
  HostFamily39Slot194(environment->field72);
  environment->field72Length =
      static_cast<uint16_t>(TrimmedLength(environment->field72, sizeof environment->field72, chars[' ']));

  auto* special = static_cast<uint8_t*>(HostAllocate(caller->allocator, kSpecialCharacterTableSize, kClearedFlags));
  if (special == nullptr) return kStatusNoMemory;
  for (const char* c = kSpecialCharacters; *c != '\0'; ++c) special[static_cast<uint8_t>(*c)] = 1;
  environment->specialCharacters = special;
  environment->hostBuffer = static_cast<uint8_t*>(HostAllocate(caller->allocator, kCallerHostBufferSize, kClearedFlags));
  if (environment->hostBuffer == nullptr) return kStatusNoMemory;
  return kStatusOk;
}

int32_t StartupOptionValue(const char* name) { return static_cast<int32_t>(StartupOptionWideValue(name)); }

int64_t StartupOptionWideValue(const char* name) {
  HostObject* host = ModuleHost();
  char buffer[kStartupOptionTextSize + 1];
  char* text = buffer;
  int32_t length = kStartupOptionTextSize;
  TaskSession* session = host->primaryTask != nullptr ? host->primaryTask->session : nullptr;
  StatusCode status = kqOptionTextGet(0, kStartupOptionTextId, 0, 0, 0, &text, &length, 0, session);
  if (status != 0 || text == nullptr || length <= 0) return 0;
  if (length > kStartupOptionTextSize) length = kStartupOptionTextSize;
  if (text == buffer) buffer[length] = '\0';

  // The option text is the host's, in the session's characters: the name
  // (without its leading '-' and the blanks after it) and the blanks,
  // `*`, `=` and `_` are compared in them.
  SessionCharacters chars;
  if (LoadSessionCharacters(&chars) != kStatusOk) return 0;
  if (*name == '-') ++name;
  while (*name == ' ') ++name;
  const SessionLiteral sessionName(chars, name);
  const char* word = sessionName.text();
  const auto nameLength = static_cast<int32_t>(sessionName.length());
  const char blank = chars[' '];
  const char asterisk = chars['*'];
  const char equals = chars['='];
  const auto underscore = static_cast<uint8_t>(chars['_']);

  const uint8_t* upper = host->collatingTable;
  const uint8_t* classes = host->charClassTable;
  auto at = [&](int32_t i) { return static_cast<uint8_t>(text[i]); };
  int64_t result = 0;
  int32_t i = 0;
  while (i < length) {
    while (i < length && text[i] == blank) ++i;
    if (i >= length) break;
    while (i < length && text[i] != blank && (classes[at(i)] & kClassSkippedAtWordStart) != 0) ++i;
    int32_t k = 0;
    while (k < nameLength && i < length && text[i] != blank &&
           upper[at(i)] == upper[static_cast<uint8_t>(word[k])]) {
      ++i;
      ++k;
    }
    if (k < nameLength && i < length && text[i] == asterisk) {
      ++i;  // the '*' stands for the rest of the name
      k = nameLength;
    }
    bool matches = k == nameLength;
    if (matches && i < length && text[i] != blank) {
      uint8_t next = at(i);
      if ((classes[next] & kClassLetterOrDigit) != 0 || next == underscore) matches = false;
    }
    if (matches) {
      result = 1;
      while (i < length && text[i] != blank && text[i] != equals) ++i;
      if (i < length && text[i] == equals) {
        ++i;
        int64_t used = 0;
        int64_t value = 0;
        if (kqTextToInteger(text + i, length - i, 0, &used, &value) == 0) {
          result = value;
          if (used > 0) i += static_cast<int32_t>(used);
        }
      }
    }
    while (i < length && text[i] != blank) ++i;  // the rest of the word
  }
  if (result != 0) {
    HostFamily39Slot108(0, -1);
    HostFamily39Slot138(0, 28, 1);
    HostFamily39Slot108(0, 0);
  }
  return result;
}

RngStream* CreateRngStream(uint64_t seed, uint64_t key) {
  auto* stream = static_cast<RngStream*>(
      HostAllocate(ModuleHost()->taskAllocator, static_cast<int64_t>(kRngStreamAllocationSize), kClearedFlags));
  if (stream == nullptr) return nullptr;
  void* storage = reinterpret_cast<uint8_t*>(stream) + kRngStreamHeaderSize;
  stream->method = &stream->embeddedMethod;
  stream->state = storage;
  stream->stateAlias1 = storage;
  stream->stateAlias2 = storage;
  stream->creatorOne = 1;
  stream->creatorZero = 0;
  stream->seed = seed;
  stream->key = key;
  RngStreamInit(stream);  // a stream that reports a status is still handed out
  return stream;
}

}  // namespace zor
