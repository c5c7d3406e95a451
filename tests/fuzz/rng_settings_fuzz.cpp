// Fuzz target of what a host controls of the random-number library: the
// settings the library reads from the kernel's name-value store (the method,
// the forced seed, the message severity and level, the note and error
// limits, the trace switch), each absent or of any type and text, and the
// start-up option RNGSEED of any value among other words. A calling program
// calls a package routine of PUBCALL (loaded by name), which makes the
// caller's environment and its stream; the program then drives the stream
// as a host does, through the operations of its method descriptor: seeds,
// keys, substreams, positions and state bytes of any value, dumps, and
// draws of every kind. The same is done for a second caller with the same
// settings.
//
// What must hold (the library's own contract):
// - a stream seeded by the start-up option (a value from 1 to 2^32 - 1) or
//   by the forced-seed setting repeats: the second caller's stream gives the
//   same seed and every operation the same answer, unless the method draws
//   from the processor;
// - a start-up seed from 1 to 2^32 - 1 is the stream's seed (for a method
//   that takes one); a value outside 32 bits is refused with a message
//   (unless the library's message settings silence it) and is never
//   applied cut to its low bits;
// - a method setting that names no method leaves the stream on MTHYBRID
//   with the unknown-method status; a known one is chosen with status 0;
// - a severity or message-level setting that is no keyword is reported
//   (0x8C7FE8C9) and emptied; with every message let through, a note limit
//   written as text that is no count is reported (0x8C7FE8C8);
// - every uniform draw lies in its interval;
// - nothing is left allocated or assigned (memory, file references) once
//   the callers end, and the host has nothing to report.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/call_routine.h"
#include "frame/host_access.h"
#include "frame/message_types.h"
#include "frame/status.h"
#include "platform/host/call_routines.h"
#include "platform/host/namevalue.h"
#include "platform/host/standin_host.h"
#include "random/rng_stream.h"
#include "tests/fuzz/fuzz_modules.h"

namespace {

using namespace zor;
using standin::RoutineArgument;

constexpr char16_t kMethodSetting[] = u"OSENV.ZOR_RNG_METHOD";
constexpr char16_t kSeedSetting[] = u"kqbug.RNGSEED";
constexpr char16_t kSeveritySetting[] = u"OSENV.ZOR_RNG_SEVERITY";
constexpr char16_t kMessagesSetting[] = u"OSENV.ZOR_RNG_MESSAGES";
constexpr char16_t kNoteLimitSetting[] = u"OSENV.ZOR_RNG_NOTE_LIMIT";
constexpr char16_t kErrorLimitSetting[] = u"OSENV.ZOR_RNG_ERROR_LIMIT";
constexpr char16_t kDebugSetting[] = u"OSENV.ZOR_KQNR_DEBUG";
constexpr const char16_t* kSettings[] = {kMethodSetting,    kSeedSetting,       kSeveritySetting, kMessagesSetting,
                                         kNoteLimitSetting, kErrorLimitSetting, kDebugSetting};

// The method names the library documents (aliases among them), and those
// that draw from the processor and so never repeat.
constexpr std::u16string_view kMethodNames[] = {
    u"FRY2X32", u"FRY2X64",  u"FRY4X64",  u"HARD",     u"HARDWARE", u"MH3",          u"MT",           u"MT1998",
    u"MT2002",  u"MT32",     u"MT64",     u"MTHYBRID", u"PCG",      u"PCG32I",       u"PCG64I",       u"RANUNI",
    u"RDRAND",  u"SUBKEY32", u"SUBKEY64", u"TF",       u"TF2",      u"TF4",          u"THREEFRY",     u"THREEFRY2X32",
    u"THREEFRY2X64", u"THREEFRY4X64", u"TRNG", u"XOR64", u"XOR128", u"XOR1024",      u"XOR4096",      u"XORGENS"};
constexpr std::u16string_view kProcessorMethods[] = {u"HARD", u"HARDWARE", u"RDRAND", u"TRNG"};
// The keywords of the severity and message-level settings.
constexpr std::u16string_view kSeverityKeywords[] = {u"ERROR", u"ERRORS", u"WARN", u"WARNING", u"WARNINGS",
                                                     u"NOTE",  u"NOTES",  u"YES",  u"INFO",    u"ALL"};
constexpr std::u16string_view kMessageKeywords[] = {u"NO",       u"NONE", u"ERROR", u"ERRORS", u"WARN", u"WARNING",
                                                    u"WARNINGS", u"NOTE", u"NOTES", u"YES",    u"INFO", u"ALL"};

struct Fixture {
  fuzz::InstrumentedModules modules;  // before the host, which reads the module directory
  standin::StandInHost host;
  size_t kept = 0;
  size_t keptTask = 0;
  std::vector<std::string> keptReferences;
  Fixture() {
    SetModuleHost(host.host());
    StatusCode status = 1;
    if (standin::LoadRoutineModule(host, "PUBCALL ", &status) == nullptr) std::abort();
    // A first caller made and ended: what the routines and the host keep
    // from then on counts as the baseline.
    CallerContext* caller = standin::NewCaller(host);
    if (Environment(caller) == nullptr) std::abort();
    standin::EndCaller(host, caller);
    kept = host.hostAllocator().liveBlocks();
    keptTask = host.taskAllocator().liveBlocks();
    keptReferences = standin::AssignedFileRefs(host);
    host.ClearMessages();
  }
  // A routine call, which makes the caller's environment and its stream.
  CallerEnvironmentRecord* Environment(CallerContext* caller) {
    std::vector<RoutineArgument> end = {RoutineArgument::Number(0), RoutineArgument::NumberVariable()};
    if (standin::CallRoutine(host, caller, 0, "PACKAGE_END", end) != 0) std::abort();
    return static_cast<CallerEnvironmentRecord*>(caller->slots[kCallerEnvironmentSlot]);
  }
};

Fixture& Shared() {
  // Made once; libFuzzer ends the process without unwinding it.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

std::u16string UpperAscii(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

// A keyword setting is read without its trailing blanks (a leading blank
// is part of the word).
std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

template <size_t N>
bool Among(const std::u16string_view (&table)[N], std::u16string_view text) {
  for (std::u16string_view t : table)
    if (t == text) return true;
  return false;
}

// A limit written as text is a count when it is blanks, a sign, digits, a
// point followed only by zeros, blanks; and not -2^53 or less.
bool LimitIsCount(std::u16string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == u' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
  const size_t first = i;
  double value = 0;
  while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') value = value * 10 + (text[i++] - u'0');
  if (i == first) return false;
  if (i < text.size() && text[i] == u'.') {
    ++i;
    while (i < text.size() && text[i] == u'0') ++i;
  }
  while (i < text.size() && text[i] == u' ') ++i;
  return i == text.size() && !(negative && value >= 9007199254740992.0);
}

// One setting as the input chose it.
struct Setting {
  enum Kind { kAbsent, kText, kDouble, kInteger } kind = kAbsent;
  std::u16string text;
  double number = 0;
  int64_t integer = 0;
};

// The words of the table a setting's text is often taken from.
std::u16string Word(FuzzedDataProvider& input, const char16_t* setting) {
  if (setting == kMethodSetting) return std::u16string(kMethodNames[input.ConsumeIntegralInRange<size_t>(0, std::size(kMethodNames) - 1)]);
  if (setting == kSeveritySetting) return std::u16string(kSeverityKeywords[input.ConsumeIntegralInRange<size_t>(0, std::size(kSeverityKeywords) - 1)]);
  if (setting == kMessagesSetting) return std::u16string(kMessageKeywords[input.ConsumeIntegralInRange<size_t>(0, std::size(kMessageKeywords) - 1)]);
  static constexpr const char16_t* kCounts[] = {u"0", u"1", u"2", u"-1", u"100", u" 3.00 ", u"1e3", u"x", u"+7", u"9007199254740993", u"-9007199254740992"};
  return kCounts[input.ConsumeIntegralInRange<size_t>(0, std::size(kCounts) - 1)];
}

// A word near a keyword of the table: a strict prefix of it (`I` of INFO),
// the keyword with a letter more, or with its last letter changed. Most are
// no keyword (WARN and ERRORS are); a keyword matched on less than its
// whole name, or on the start of the text only, takes them for one.
std::u16string NearWord(FuzzedDataProvider& input, std::u16string word) {
  const auto letter = static_cast<char16_t>(u'A' + input.ConsumeIntegralInRange<int>(0, 25));
  switch (input.ConsumeIntegralInRange<int>(0, 2)) {
    case 0: return word.substr(0, input.ConsumeIntegralInRange<size_t>(1, word.size() - 1));
    case 1: return word + letter;
    default:
      word.back() = word.back() != letter ? letter : letter == u'Z' ? u'Y' : u'Z';
      return word;
  }
}

bool IsKeywordSetting(const char16_t* name) {
  return name == kMethodSetting || name == kSeveritySetting || name == kMessagesSetting;
}

Setting ChooseSetting(FuzzedDataProvider& input, const char16_t* name) {
  Setting s;
  const int choice = input.ConsumeIntegralInRange<int>(0, 7);
  switch (choice) {
    case 0: case 1: case 2: return s;
    case 3: s.kind = Setting::kDouble; s.number = input.ConsumeFloatingPoint<double>(); return s;
    case 4: s.kind = Setting::kInteger; s.integer = input.ConsumeIntegral<int64_t>(); return s;
    case 5: {
      // Any units.
      s.kind = Setting::kText;
      const std::string bytes = input.ConsumeRandomLengthString(40);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        s.text += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
      return s;
    }
    default: {
      // A word of the table (or, for a keyword setting, now and then one
      // near a keyword), in any case, blanks around it now and then.
      s.kind = Setting::kText;
      s.text = Word(input, name);
      if (choice == 7 && IsKeywordSetting(name)) s.text = NearWord(input, s.text);
      if (input.ConsumeBool())
        for (char16_t& c : s.text)
          if (c >= u'A' && c <= u'Z' && input.ConsumeBool()) c = static_cast<char16_t>(c + 32);
      if (input.ConsumeIntegralInRange<int>(0, 3) == 0) s.text = u" " + s.text;
      if (input.ConsumeIntegralInRange<int>(0, 3) == 0) s.text += u"  ";
      return s;
    }
  }
}

void Apply(standin::StandInHost& host, const char16_t* name, const Setting& s) {
  switch (s.kind) {
    case Setting::kAbsent: standin::RemoveNameValue(host, name); break;
    case Setting::kText: standin::SetNameValueText(host, name, s.text); break;
    case Setting::kDouble: standin::SetNameValueDouble(host, name, s.number); break;
    case Setting::kInteger: standin::SetNameValueInteger(host, name, s.integer); break;
  }
}

// The start-up option text: RNGSEED among other words, or not at all.
struct Startup {
  std::string text;
  std::optional<int64_t> seed;  // the value RNGSEED= gives, when the text holds one word for it
};

Startup ChooseStartup(FuzzedDataProvider& input) {
  static constexpr int64_t kEdges[] = {0, 1, 2, 12345, 0x7FFFFFFF, 0x80000000LL, 0xFFFFFFFFLL, 0x100000000LL,
                                       0x100000001LL, 0x1FFFFFFFFLL, -1, INT64_MAX, INT64_MIN + 1, -0x80000001LL};
  Startup s;
  if (input.ConsumeIntegralInRange<int>(0, 5) == 0) return s;
  if (input.ConsumeBool()) s.text = "-echo ";
  const int64_t value = input.ConsumeBool() ? kEdges[input.ConsumeIntegralInRange<size_t>(0, std::size(kEdges) - 1)]
                                            : input.ConsumeIntegral<int64_t>();
  s.text += (input.ConsumeBool() ? "RNGSEED=" : "rngseed=") + std::to_string(value);
  s.seed = value;
  if (input.ConsumeBool()) s.text += " YEARCUTOFF=1950";
  return s;
}

// One operation a host performs on the stream, with its arguments.
struct Operation {
  int slot;
  uint64_t value;
  std::string bytes;
  int32_t options;
};

std::vector<Operation> ChooseOperations(FuzzedDataProvider& input) {
  std::vector<Operation> ops;
  for (int n = input.ConsumeIntegralInRange<int>(0, 24); n > 0 && input.remaining_bytes() > 0; --n) {
    Operation op{input.ConsumeIntegralInRange<int>(0, 36), 0, {}, 0};
    op.value = input.ConsumeBool() ? input.ConsumeIntegralInRange<uint64_t>(0, 40) : input.ConsumeIntegral<uint64_t>();
    if (op.slot == 3) {
      op.bytes = input.ConsumeRandomLengthString(2600);
      op.options = input.ConsumeIntegralInRange<int32_t>(-2, 4);
    }
    ops.push_back(std::move(op));
  }
  return ops;
}

[[noreturn]] void Fail(const char* what, const std::string& detail = {}) {
  std::fprintf(stderr, "%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  std::abort();
}

// Each draw kind's interval: lowest and highest allowed, open or closed.
// (The full-precision draw rounds to 1 from the top outputs; the 64-bit
// non-zero draw gives 0 or 1 when a stuck state gives nothing else in all
// its redraws.)
struct Interval {
  bool zero;  // 0 allowed
  bool one;   // 1 allowed
};

void CheckInterval(const char* name, double u, Interval in) {
  if (!(u >= 0.0 && u <= 1.0) || (!in.zero && u == 0.0) || (!in.one && u == 1.0))
    Fail("a uniform draw outside its interval", std::string(name) + " gave " + std::to_string(u));
}

// Runs the operations on the stream; each answer in order.
std::vector<uint64_t> Drive(RngStream* stream, const std::vector<Operation>& ops) {
  std::vector<uint64_t> answers;
  RngMethodDescriptor* d = stream->method;
  void* state = stream->state;
  const RngOperations& o = d->ops;
  auto uniform = [&](const char* name, RngUniformFn fn, Interval in) {
    if (fn == nullptr) return;
    const double u = fn(state);
    CheckInterval(name, u, in);
    answers.push_back(RngDoubleBits(u));
  };
  constexpr Interval kClosedOpen{true, false}, kOpen{false, false}, kOpenClosed{false, true}, kClosed{true, true};
  for (const Operation& op : ops) {
    switch (op.slot) {
      case 1: if (o.dumpState32) o.dumpState32(state, static_cast<int32_t>(op.value % 9)); break;
      case 2: if (o.dumpState64) o.dumpState64(state, static_cast<int32_t>(op.value % 9)); break;
      case 3:
        if (o.setStateBytes)
          answers.push_back(static_cast<uint32_t>(
              o.setStateBytes(state, op.bytes.data(), static_cast<int32_t>(op.bytes.size()), op.options)));
        break;
      case 4: if (o.seed32) answers.push_back(static_cast<uint32_t>(o.seed32(state, static_cast<uint32_t>(op.value)))); break;
      case 5: if (o.seed64) answers.push_back(static_cast<uint32_t>(o.seed64(state, op.value))); break;
      case 6: if (o.seedDouble) answers.push_back(static_cast<uint32_t>(o.seedDouble(state, static_cast<double>(op.value)))); break;
      case 7: if (o.key32) answers.push_back(static_cast<uint32_t>(o.key32(state, static_cast<uint32_t>(op.value)))); break;
      case 8: if (o.key64) answers.push_back(static_cast<uint32_t>(o.key64(state, op.value))); break;
      case 9: if (o.keyDouble) answers.push_back(static_cast<uint32_t>(o.keyDouble(state, static_cast<double>(op.value)))); break;
      case 10: if (o.substream32) answers.push_back(static_cast<uint32_t>(o.substream32(state, static_cast<uint32_t>(op.value)))); break;
      case 11: if (o.substream64) answers.push_back(static_cast<uint32_t>(o.substream64(state, op.value))); break;
      case 12: if (o.position32) o.position32(state, static_cast<uint32_t>(op.value)); break;
      case 13: if (o.position64) o.position64(state, op.value); break;
      case 14: if (o.next32) answers.push_back(o.next32(state)); break;
      case 15: if (o.next64) answers.push_back(o.next64(state)); break;
      case 16: uniform("the stream's uniform", stream->uniform, kClosed); break;
      case 17: uniform("uniformOverride", o.uniformOverride, kClosed); break;
      case 18: uniform("uniformPlain", o.uniformPlain, kClosed); break;
      case 20: uniform("uniform32NonZero", o.uniform32NonZero, kClosedOpen); break;
      case 21: uniform("uniform32Open", o.uniform32Open, kOpen); break;
      case 22: uniform("uniform32OpenClosed", o.uniform32OpenClosed, kOpenClosed); break;
      case 23: uniform("uniform32ClosedOpen", o.uniform32ClosedOpen, kClosedOpen); break;
      case 24: uniform("uniform32Closed", o.uniform32Closed, kClosed); break;
      case 25: uniform("uniform53NonZero", o.uniform53NonZero, kClosedOpen); break;
      case 26: uniform("uniform53Open", o.uniform53Open, kOpen); break;
      case 27: uniform("uniform53OpenClosed", o.uniform53OpenClosed, kOpenClosed); break;
      case 28: uniform("uniform53ClosedOpen", o.uniform53ClosedOpen, kClosedOpen); break;
      case 29: uniform("uniform53Closed", o.uniform53Closed, kClosed); break;
      case 30: uniform("uniform64NonZero", o.uniform64NonZero, kClosed); break;
      case 31: uniform("uniform64Open", o.uniform64Open, kOpen); break;
      case 32: uniform("uniform64OpenClosed", o.uniform64OpenClosed, kOpenClosed); break;
      case 33: uniform("uniform64ClosedOpen", o.uniform64ClosedOpen, kClosedOpen); break;
      case 34: uniform("uniform64Closed", o.uniform64Closed, kClosed); break;
      case 35: uniform("uniformFull", o.uniformFull, kClosed); break;
      default: if (o.stateSize) answers.push_back(o.stateSize()); break;
    }
  }
  return answers;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// A caller made with the settings as the input chose them: its stream's
// seed, method, status and the answers of the operations; the reports of
// the random-number library and the other warnings and errors issued.
struct Run {
  uint64_t seed = 0;
  std::u16string method;
  StatusCode status = 0;
  std::vector<uint64_t> answers;
  std::vector<standin::HostMessage> messages;
};

Run MakeCaller(Fixture& f, const std::vector<Setting>& settings, const Startup& startup,
               const std::vector<Operation>& ops) {
  for (size_t i = 0; i < std::size(kSettings); ++i) Apply(f.host, kSettings[i], settings[i]);
  standin::SetStartupOptionText(f.host, startup.text);
  f.host.ClearMessages();
  CallerContext* caller = standin::NewCaller(f.host);
  CallerEnvironmentRecord* environment = f.Environment(caller);
  Run run;
  if (environment == nullptr || environment->stream == nullptr) Fail("no caller environment or stream");
  RngStream* stream = environment->stream;
  run.seed = stream->seed;
  run.method = stream->methodName;
  run.status = static_cast<StatusCode>(stream->status);
  run.messages = f.host.Messages();
  run.answers = Drive(stream, ops);
  standin::EndCaller(f.host, caller);
  return run;
}

// A message of the option: one that names it (in its text or an
// argument), or any message of the call routines' own set.
bool NamesTheOption(const standin::HostMessage& m) {
  if (m.set == kModuleMessageSet) return true;
  auto names = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text.find("RNGSEED") != std::string::npos;
  };
  if (names(m.text)) return true;
  for (const std::string& a : m.args)
    if (names(a)) return true;
  return false;
}

bool Reported(const Run& run, StatusCode message) {
  for (const auto& m : run.messages)
    if (m.set == StatusMessageSet(message) && m.number == StatusMessageNumber(message) && m.severity != 0) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192) return 0;
  Fixture& f = Shared();
  FuzzedDataProvider input(data, size);
  std::vector<Setting> settings;
  for (const char16_t* name : kSettings) settings.push_back(ChooseSetting(input, name));
  const Startup startup = ChooseStartup(input);
  const std::vector<Operation> ops = ChooseOperations(input);

  Run first = MakeCaller(f, settings, startup, ops);
  const Setting& method = settings[0];
  // The library reads the setting as a NUL-terminated text of at most 14 units.
  std::u16string methodText = method.kind == Setting::kText ? method.text.substr(0, 14) : std::u16string();
  methodText = methodText.substr(0, methodText.find(u'\0'));
  const std::u16string chosen = UpperAscii(methodText);

  // The method the setting names, or MTHYBRID with the status of an unknown name.
  if (method.kind != Setting::kDouble && method.kind != Setting::kInteger && IsAscii(methodText)) {
    const bool known = chosen.empty() || Among(kMethodNames, chosen);
    if (!known && (first.status != kRngStatusUnknownMethod || first.method != u"MTHYBRID"))
      Fail("a method setting that names no method", Narrow(methodText) + " gave " + Narrow(first.method));
    // (A method that takes no seed says so when it is given one.)
    const bool seedGiven = startup.seed.has_value() && *startup.seed != 0;
    if (known && first.status != 0 && !(first.status == kRngStatusNoRdrand && Among(kProcessorMethods, chosen)) &&
        !(first.status == kRngStatusSeedIgnored && seedGiven))
      Fail("a known method answered a status", Narrow(methodText) + ": " + std::to_string(first.status));
  }
  const bool processor = Among(kProcessorMethods, chosen);

  // The start-up seed.
  const bool startupSeed = startup.seed.has_value() && *startup.seed > 0 && *startup.seed <= 0xFFFFFFFFLL;
  // (From 2^31 up the host's option value is compared in its low 32 bits,
  // which is what a 32-bit method takes.)
  const bool seedMatches = startup.seed.has_value() &&
                           (*startup.seed <= INT32_MAX ? first.seed == static_cast<uint64_t>(*startup.seed)
                                                       : static_cast<uint32_t>(first.seed) == static_cast<uint32_t>(*startup.seed));
  if (startupSeed && !processor && !seedMatches)
    Fail("the start-up seed is not the stream's", std::to_string(*startup.seed) + " gave " + std::to_string(first.seed));
  if (startup.seed.has_value() && (*startup.seed > 0xFFFFFFFFLL || *startup.seed < INT32_MIN)) {
    // Refused with a message (the library's own for a seed out of range, or
    // one of the option), unless the message level or error limit settings
    // silence the library; never cut to its low 32 bits (unless the forced
    // seed, which the stream then takes, happens to be those bits).
    bool said = false;
    for (const auto& m : first.messages)
      said = said || (m.severity >= 3 && (NamesTheOption(m) || (m.set == StatusMessageSet(kRngMsgSeedOutOfRange) &&
                                                                  m.number == StatusMessageNumber(kRngMsgSeedOutOfRange))));
    const bool heard = settings[3].kind == Setting::kAbsent && settings[5].kind == Setting::kAbsent;
    if (heard && !said)
      Fail("a start-up seed outside 32 bits went without a message", std::to_string(*startup.seed) + " gave seed " +
                                                                         std::to_string(first.seed));
    const uint64_t low = static_cast<uint32_t>(*startup.seed);
    if (low != 0 && first.seed == low && settings[1].kind != Setting::kDouble)
      Fail("a start-up seed outside 32 bits was cut", std::to_string(*startup.seed));
  }

  // Keyword settings that are no keyword are reported and emptied; when
  // both are keywords (or absent), nothing is reported of them.
  bool keywordsSound = true;
  for (const size_t index : {size_t{2}, size_t{3}}) {
    const Setting& s = settings[index];
    if (s.kind == Setting::kAbsent) continue;
    if (s.kind != Setting::kText || !IsAscii(s.text) || s.text.size() > 99) {
      keywordsSound = false;
      continue;
    }
    const std::u16string word = UpperAscii(Trimmed(s.text));
    if (word.empty() || (index == 2 ? Among(kSeverityKeywords, word) : Among(kMessageKeywords, word))) continue;
    keywordsSound = false;
    if (!Reported(first, kRngMsgBadKeyword)) Fail("a keyword setting that is no keyword went unreported", Narrow(s.text));
    const auto left = standin::GetNameValue(f.host, kSettings[index]);
    if (!left || left->type != standin::NameValueType::Text || !left->text.empty())
      Fail("a keyword setting that is no keyword was kept", Narrow(s.text));
  }
  if (keywordsSound && Reported(first, kRngMsgBadKeyword)) Fail("a keyword setting that is a keyword was reported");

  // With every message let through and information kept at note level or
  // below, a note limit that is no count is reported.
  const Setting& severity = settings[2];
  const Setting& messages = settings[3];
  const Setting& noteLimit = settings[4];
  const std::u16string severityWord = severity.kind == Setting::kText ? UpperAscii(Trimmed(severity.text)) : u"";
  const bool notesRead = !Among(kSeverityKeywords, severityWord) || severityWord == u"ALL" || severityWord == u"INFO" ||
                         severityWord == u"NOTE" || severityWord == u"NOTES" || severityWord == u"YES";
  if (notesRead && messages.kind == Setting::kText && UpperAscii(Trimmed(messages.text)) == u"ALL" &&
      noteLimit.kind == Setting::kText &&
      IsAscii(noteLimit.text) && !noteLimit.text.empty() && noteLimit.text.size() < 99 && !LimitIsCount(noteLimit.text) &&
      !Reported(first, kRngMsgBadLimit))
    Fail("a note limit that is no count went unreported", Narrow(noteLimit.text));

  // A seeded stream repeats.
  const Setting& forced = settings[1];
  const bool forcedSeed = forced.kind == Setting::kDouble && std::isfinite(forced.number) && forced.number >= 1.0 &&
                          forced.number < 9223372036854775808.0 &&
                          static_cast<uint32_t>(static_cast<int64_t>(forced.number)) != 0 &&
                          !(startup.seed.has_value() && *startup.seed != 0);
  // A seed operation asked for seed 0 takes the default seed, which is
  // drawn afresh unless the forced-seed setting gives it: the stream repeats
  // up to such an operation.
  const bool forcedDefault = forced.kind == Setting::kDouble && std::isfinite(forced.number) && forced.number >= 1.0 &&
                             forced.number < 9223372036854775808.0 &&
                             static_cast<uint32_t>(static_cast<int64_t>(forced.number)) != 0;
  size_t repeated = ops.size();
  for (size_t i = 0; i < ops.size() && !forcedDefault; ++i) {
    const Operation& op = ops[i];
    if ((op.slot == 4 && static_cast<uint32_t>(op.value) == 0) || ((op.slot == 5 || op.slot == 6) && op.value == 0)) {
      repeated = i;
      break;
    }
  }
  if ((startupSeed || forcedSeed) && !processor) {
    const std::vector<Operation> prefix(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(repeated));
    Run second = MakeCaller(f, settings, startup, prefix);
    first.answers.resize(second.answers.size());
    if (second.seed != first.seed || second.method != first.method)
      Fail("a seeded stream does not repeat its seed", std::to_string(first.seed) + " then " + std::to_string(second.seed));
    if (second.answers != first.answers) {
      size_t at = 0;
      while (at < first.answers.size() && at < second.answers.size() && first.answers[at] == second.answers[at]) ++at;
      Fail("a seeded stream does not repeat", Narrow(first.method) + ", answer " + std::to_string(at));
    }
  }

  for (const char16_t* name : kSettings) standin::RemoveNameValue(f.host, name);
  standin::SetStartupOptionText(f.host, "");
  if (f.host.hostAllocator().liveBlocks() != f.kept || f.host.taskAllocator().liveBlocks() != f.keptTask) {
    std::fprintf(stderr, "live blocks: host %zu (kept %zu), task %zu (kept %zu)\n", f.host.hostAllocator().liveBlocks(),
                 f.kept, f.host.taskAllocator().liveBlocks(), f.keptTask);
    std::abort();
  }
  fuzz::CheckFileReferences(f.host, f.keptReferences);
  if (!f.host.TakeReports().empty()) Fail("the host has something to report");
  f.host.ClearMessages();
  return 0;
}
