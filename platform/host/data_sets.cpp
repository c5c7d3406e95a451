// Data sets registered by tests, served through the data-set services.
#include "platform/host/data_sets.h"

#include <iconv.h>

#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "frame/data_set.h"
#include "frame/host_slots.h"
#include "platform/host/encoding.h"
#include "platform/host/extension_state.h"
#include "platform/host/recording.h"

namespace zor::standin {
namespace {

// What kqDataSetNameParse keeps in the host's part of the open request.
struct ParsedOptions {
  uint32_t parsed;     // 1 when the options were parsed
  uint32_t reserved;
  int64_t observationLimit;  // OBS=n; -1 for all
};
static_assert(sizeof(ParsedOptions) <= sizeof(DataSetOpenRequest::hostArea));

// An open data set: the handle the module sees, then the host's state.
struct OpenSet {
  DataSetHandle handle{};  // first: the read operation casts back
  // The set as registered when it was opened: shared, not copied, and kept
  // while the handle lives even when the set is registered again.
  std::shared_ptr<const TestDataSet> set;
  std::vector<VariableDescriptor> descriptors;
  int64_t limit = -1;
  size_t next = 0;        // next observation to read
  int64_t current = -1;   // observation the getters read; -1 before the first read
};

// The operations, counted and made to fail by this number; kOpNames gives
// each its recorded name.
enum Op : size_t {
  kOpNameParse, kOpOpen, kOpVariableCount, kOpVariableInfoGet, kOpSlot3, kOpFormattedGet, kOpTextGet,
  kOpNumberGet, kOpDoubleFormat, kOpIntegerFormat, kOpNumberFormat, kOpRead, kOpReadStatus, kOpClose, kOpCount
};
constexpr std::array<const char*, kOpCount> kOpNames = {
    "kqDataSetNameParse", "kqDataSetOpen",          "kqDataSetVariableCount", "kqVariableInfoGet",
    "HostFamily39Slot3",  "kqVariableFormattedGet", "kqVariableTextGet",      "kqVariableNumberGet",
    "kqDoubleFormat",     "kqIntegerFormat",        "HostFamily39Slot185",    "read",
    "HostFamily48Slot39", "kqDataSetClose"};

// The operation of a recorded name, or kOpCount.
size_t OpOfName(const std::string& name) {
  for (size_t op = 0; op < kOpCount; ++op)
    if (name == kOpNames[op]) return op;
  return kOpCount;
}

struct DataSetState {
  std::mutex mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<const TestDataSet>> sets;
  std::set<OpenSet*> open;
  std::vector<DataSetCall> calls;  // through Record(): bounded, and kept only while the host records
  // The counts and the scripted failures are read and written without the
  // mutex: a call takes it only to record, or to find its handle.
  std::array<std::atomic<int>, kOpCount> counts{};
  struct Failure {
    std::atomic<StatusCode> status{0};
    std::atomic<int> nth{0};  // 0: none
  };
  std::array<Failure, kOpCount> failures{};
};

DataSetState& State() { return StandInHost::Active()->State<DataSetState>(); }

// A fixed-width name without its trailing blanks: the session's, which
// the host pads its values with.
std::string Trimmed(const char* text, size_t length) {
  const char blank = SessionBlank();
  while (length > 0 && text[length - 1] == blank) length--;
  return std::string(text, length);
}

// Counts the call, records it while the host records, and answers the
// failure set for this call, else 0.
StatusCode Enter(Op op, std::initializer_list<int64_t> args, std::string_view text = {}) noexcept {
  StandInHost& host = *StandInHost::Active();
  auto& state = host.State<DataSetState>();
  if (host.Recording()) {
    std::lock_guard lock(state.mutex);
    RecordMade(host, state.calls, [&] { return DataSetCall{kOpNames[op], args, std::string(text)}; });
  }
  const int n = state.counts[op].fetch_add(1, std::memory_order_relaxed) + 1;
  const DataSetState::Failure& failure = state.failures[op];
  return failure.nth.load(std::memory_order_acquire) == n ? failure.status.load(std::memory_order_relaxed)
                                                          : kStatusOk;
}

int64_t Word(const void* p) { return static_cast<int64_t>(reinterpret_cast<uintptr_t>(p)); }

OpenSet* Find(DataSetHandle* handle) {
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* set = reinterpret_cast<OpenSet*>(handle);
  return state.open.count(set) != 0 ? set : nullptr;
}

StatusCode NameParse(uint64_t one, const char* options, DataSetOpenRequest* request, uint64_t one2) {
  if (StatusCode s = Enter(kOpNameParse, {static_cast<int64_t>(one), static_cast<int64_t>(one2)},
                           options != nullptr ? options : "");
      s != 0)
    return s;
  ParsedOptions parsed{1, 0, -1};
  // The options are the session's text: read in the host's own characters.
  std::string text = options != nullptr ? options : "";
  StandInHost& host = *StandInHost::Active();
  if (std::string own; ConvertToUtf8(host, host.host()->sessionEncoding->encodingId, text, &own)) text = own;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') at++;
    if (at == text.size()) break;
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string option = text.substr(at, end - at);
    at = end;
    if (option.size() > 4 && (option.compare(0, 4, "OBS=") == 0 || option.compare(0, 4, "obs=") == 0)) {
      int64_t n = 0;
      auto [p, ec] = std::from_chars(option.data() + 4, option.data() + option.size(), n);
      if (ec != std::errc() || p != option.data() + option.size() || n < 0) return kStatusDataSetOptionUnknown;
      parsed.observationLimit = n;
    } else {
      return kStatusDataSetOptionUnknown;
    }
  }
  std::memcpy(request->hostArea, &parsed, sizeof parsed);
  return kStatusOk;
}

StatusCode ReadObservation(DataSetReadCursor* cursor);
const DataSetHandleOps kHandleOps{kGuarded<&ReadObservation>};

StatusCode Open(DataSetHandle** out, DataSetOpenRequest* request) {
  std::string library = Trimmed(request->library, sizeof request->library);
  uint16_t memberLength = request->member.length > 32 ? 32 : request->member.length;
  std::string member(request->member.name, memberLength);
  if (StatusCode s = Enter(kOpOpen,
                           {request->openMode, request->openLimit, request->openCount}, library + "." + member);
      s != 0)
    return s;
  ParsedOptions parsed{};
  std::memcpy(&parsed, request->hostArea, sizeof parsed);
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto it = state.sets.find({library, member});
  if (it == state.sets.end()) return kStatusDataSetNotFound;
  auto set = std::make_unique<OpenSet>();
  set->set = it->second;
  set->handle.ops = &kHandleOps;
  if (set->set->readChecked) set->handle.readFlags = kDataSetReadChecked;
  set->limit = parsed.parsed != 0 ? parsed.observationLimit : -1;
  for (const TestVariable& v : set->set->variables) {
    VariableDescriptor d{};
    d.hasFormat = (v.formatWidth != 0 && !v.formatFlagAt136) ? 1 : 0;
    d.hasFormat2 = (v.formatWidth != 0 && v.formatFlagAt136) ? 1 : 0;
    d.flags = v.flags;
    d.length = v.length;
    d.nameLength = static_cast<int16_t>(v.name.size());
    d.labelLength = static_cast<int16_t>(v.label.size());
    d.type = v.numeric ? kVariableNumeric : 2;
    d.formatWidth = v.formatWidth;
    set->descriptors.push_back(d);
  }
  // The texts point into the set's own copy, which lives as long as the handle.
  for (size_t i = 0; i < set->descriptors.size(); i++) {
    set->descriptors[i].name = set->set->variables[i].name.data();
    set->descriptors[i].label = set->set->variables[i].label.data();
  }
  state.open.insert(set.get());
  *out = &set.release()->handle;
  return kStatusOk;
}

StatusCode VariableCount(DataSetHandle* handle, int32_t* count) {
  if (StatusCode s = Enter(kOpVariableCount, {Word(handle)}); s != 0) return s;
  OpenSet* set = Find(handle);
  if (set == nullptr) return kStatusDataSetBadCall;
  *count = static_cast<int32_t>(set->descriptors.size());
  return kStatusOk;
}

// The variable of a 1-based number, or null.
const TestVariable* Variable(OpenSet* set, int32_t number) {
  if (set == nullptr || number < 1 || static_cast<size_t>(number) > set->set->variables.size()) return nullptr;
  return &set->set->variables[static_cast<size_t>(number) - 1];
}

StatusCode VariableInfoGet(DataSetHandle* handle, int32_t number, VariableDescriptor** out) {
  if (StatusCode s = Enter(kOpVariableInfoGet, {Word(handle), number}); s != 0) return s;
  OpenSet* set = Find(handle);
  const TestVariable* v = Variable(set, number);
  if (v == nullptr) return kStatusDataSetBadCall;
  *out = &set->descriptors[static_cast<size_t>(number) - 1];
  return v->unmeasured ? kStatusVariableUnmeasured : kStatusOk;
}

StatusCode Slot3(DataSetHandle* handle, uint64_t what, int32_t* number, uint64_t one) {
  if (StatusCode s = Enter(kOpSlot3, {Word(handle), static_cast<int64_t>(what),
                                                 number != nullptr ? *number : -1, static_cast<int64_t>(one)});
      s != 0)
    return s;
  return Variable(Find(handle), number != nullptr ? *number : 0) != nullptr ? kStatusOk : kStatusDataSetBadCall;
}

// The current observation's value of a variable, or null.
const TestValue* CurrentValue(DataSetHandle* handle, int32_t number) {
  OpenSet* set = Find(handle);
  if (Variable(set, number) == nullptr || set->current < 0) return nullptr;
  const auto& row = set->set->observations[static_cast<size_t>(set->current)];
  size_t index = static_cast<size_t>(number) - 1;
  return index < row.size() ? &row[index] : nullptr;
}

// Writes the text into width bytes: truncated, or padded with the
// session's blanks.
void PadInto(const std::string& text, int32_t width, char* buffer) {
  if (width <= 0) return;
  size_t n = text.size() < static_cast<size_t>(width) ? text.size() : static_cast<size_t>(width);
  std::memcpy(buffer, text.data(), n);
  std::memset(buffer + n, SessionBlank(), static_cast<size_t>(width) - n);
}

StatusCode TextLikeGet(Op op, DataSetHandle* handle, int32_t number, int32_t width, char* buffer) {
  if (StatusCode s = Enter(op, {Word(handle), number, width}); s != 0) return s;
  const TestValue* value = CurrentValue(handle, number);
  if (value == nullptr) return kStatusDataSetBadCall;
  PadInto(value->text, width, buffer);
  return kStatusOk;
}

StatusCode FormattedGet(DataSetHandle* handle, int32_t number, int32_t width, char* buffer) {
  return TextLikeGet(kOpFormattedGet, handle, number, width, buffer);
}

StatusCode TextGet(DataSetHandle* handle, int32_t number, int32_t width, char* buffer) {
  return TextLikeGet(kOpTextGet, handle, number, width, buffer);
}

StatusCode NumberGet(DataSetHandle* handle, int32_t number, double* out) {
  if (StatusCode s = Enter(kOpNumberGet, {Word(handle), number}); s != 0) return s;
  const TestValue* value = CurrentValue(handle, number);
  if (value == nullptr) return kStatusDataSetBadCall;
  std::memcpy(out, &value->bits, sizeof *out);
  return kStatusOk;
}

// The value's integer part with its sign ("-0" for a negative value above
// -1), at most 310 characters; written straight into the buffer.
int32_t DoubleFormat(double value, char* buffer) noexcept {
  Enter(kOpDoubleFormat, {});
  const double whole = std::trunc(value);
  char text[400];
  char* at = text;
  if (std::signbit(value)) *at++ = '-';
  auto [end, ec] = std::to_chars(at, text + sizeof text, std::fabs(whole), std::chars_format::fixed, 0);
  if (ec != std::errc()) return 0;
  const size_t n = static_cast<size_t>(end - text);
  std::memcpy(buffer, text, n);
  return static_cast<int32_t>(n);
}

// The fraction digits of the value's shortest round-trip form, at most
// `limit`, without trailing zeros.
StatusCode IntegerFormat(double value, int32_t limit, int32_t* count, char* buffer) {
  if (StatusCode s = Enter(kOpIntegerFormat, {limit}); s != 0) return s;
  char text[400];
  size_t n = 0;
  auto [end, ec] = std::to_chars(text, text + sizeof text, std::fabs(value), std::chars_format::fixed);
  if (ec == std::errc()) {
    const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(end - text)));
    if (dot != nullptr) {
      const char* digits = dot + 1;
      n = static_cast<size_t>(end - digits);
      if (limit >= 0 && n > static_cast<size_t>(limit)) n = static_cast<size_t>(limit);
      while (n > 0 && digits[n - 1] == '0') n--;
      std::memcpy(buffer, digits, n);
    }
  }
  *count = static_cast<int32_t>(n);
  return kStatusOk;
}

// Kind 12: integers as digits, other values in the best %g form of at most
// 12 characters; right-aligned in 12 characters.
StatusCode NumberFormat(NumberFormatRequest* request) {
  if (StatusCode s = Enter(kOpNumberFormat, {request->kind}); s != 0) return s;
  if (request->kind != kNumberFormatBest12 || request->buffer == nullptr) return kStatusDataSetBadCall;
  constexpr int kWidth = 12;
  double v = request->value;
  char text[64] = {};
  int n = -1;
  // std::to_chars writes what printf's "%.0f" and "%.*g" write, without
  // printf's per-call setup; "%G" is the same text in capitals.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e11) {
    auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 0);
    n = ec == std::errc() ? static_cast<int>(end - text) : -1;
  } else {
    for (int precision = 11; precision >= 1; precision--) {
      auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::general, precision);
      n = ec == std::errc() ? static_cast<int>(end - text) : -1;
      for (int i = 0; i < n; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
      if (n > 0 && n <= kWidth) break;
    }
  }
  if (n < 0 || n > kWidth) {
    std::memset(text, '*', kWidth);
    n = kWidth;
  }
  std::memset(request->buffer, ' ', kWidth);
  std::memcpy(request->buffer + (kWidth - n), text, static_cast<size_t>(n));
  request->text = request->buffer;
  request->width = kWidth;
  return kStatusOk;
}

StatusCode ReadObservation(DataSetReadCursor* cursor) {
  DataSetHandle* handle = cursor != nullptr ? cursor->handle : nullptr;
  if (StatusCode s = Enter(kOpRead, {Word(handle), cursor != nullptr ? cursor->flags : 0,
                                    cursor != nullptr ? cursor->kind : 0});
      s != 0)
    return s;
  OpenSet* set = Find(handle);
  if (set == nullptr) return kStatusDataSetBadCall;
  size_t end = set->set->observations.size();
  if (set->limit >= 0 && static_cast<size_t>(set->limit) < end) end = static_cast<size_t>(set->limit);
  if (set->next >= end) return kStatusEndOfData;
  set->current = static_cast<int64_t>(set->next++);
  // The module reads the record and never writes it.
  cursor->record = const_cast<TestValue*>(set->set->observations[static_cast<size_t>(set->current)].data());
  return kStatusOk;
}

StatusCode ReadStatus(DataSetReadCursor* cursor, StatusCode status, uint64_t one) {
  if (StatusCode s = Enter(kOpReadStatus, {Word(cursor), status, static_cast<int64_t>(one)}); s != 0)
    return s;
  return status;
}

StatusCode Close(DataSetHandle* handle, uint64_t zero) {
  if (StatusCode s = Enter(kOpClose, {Word(handle), static_cast<int64_t>(zero)}); s != 0) return s;
  auto& state = State();
  std::lock_guard lock(state.mutex);
  auto* set = reinterpret_cast<OpenSet*>(handle);
  if (state.open.erase(set) == 0) return kStatusDataSetBadCall;
  delete set;
  return kStatusOk;
}

void Install(StandInHost& host) {
  host.State<DataSetState>();  // made here: a number's format cannot fail
  host.Serve<kqDataSetNameParse_HostSlot, &NameParse>();
  host.Serve<kqDataSetOpen_HostSlot, &Open>();
  host.Serve<kqDataSetVariableCount_HostSlot, &VariableCount>();
  host.Serve<kqVariableInfoGet_HostSlot, &VariableInfoGet>();
  host.Serve<HostFamily39Slot3_HostSlot, &Slot3>();
  host.Serve<kqVariableFormattedGet_HostSlot, &FormattedGet>();
  host.Serve<kqVariableTextGet_HostSlot, &TextGet>();
  host.Serve<kqVariableNumberGet_HostSlot, &NumberGet>();
  host.Serve<kqDoubleFormat_HostSlot, &DoubleFormat>();
  host.Serve<kqIntegerFormat_HostSlot, &IntegerFormat>();
  host.Serve<HostFamily39Slot185_HostSlot, &NumberFormat>();
  host.Serve<HostFamily48Slot39_HostSlot, &ReadStatus>();
  host.Serve<kqDataSetClose_HostSlot, &Close>();
  StandInHost* h = &host;
  host.AtFinish([h] {
    auto& state = h->State<DataSetState>();
    std::lock_guard lock(state.mutex);
    for (OpenSet* set : state.open) {
      h->Report("data set still open: " + set->set->library + "." + set->set->member);
      delete set;
    }
    state.open.clear();
  });
}
HostServiceRegistrar registrar(&Install);

}  // namespace

void RegisterDataSet(StandInHost& host, TestDataSet dataSet) {
  auto& state = host.State<DataSetState>();
  std::lock_guard lock(state.mutex);
  auto key = std::make_pair(dataSet.library, dataSet.member);
  state.sets[key] = std::make_shared<const TestDataSet>(std::move(dataSet));
}

std::vector<DataSetCall> DataSetCalls(StandInHost& host) { return LockedRead(host, &DataSetState::calls); }

int DataSetCallCount(StandInHost& host, const std::string& op) {
  const size_t number = OpOfName(op);
  if (number == kOpCount) return 0;
  auto& state = host.State<DataSetState>();
  return state.counts[number].load(std::memory_order_relaxed);
}

void FailDataSetOp(StandInHost& host, const std::string& op, StatusCode status, int nth) {
  const size_t number = OpOfName(op);
  if (number == kOpCount) return;
  auto& state = host.State<DataSetState>();
  std::lock_guard lock(state.mutex);
  state.failures[number].status.store(status, std::memory_order_relaxed);
  state.failures[number].nth.store(nth + state.counts[number].load(std::memory_order_relaxed),
                                   std::memory_order_release);
}

int OpenDataSets(StandInHost& host) {
  auto& state = host.State<DataSetState>();
  std::lock_guard lock(state.mutex);
  return static_cast<int>(state.open.size());
}

}  // namespace zor::standin
