// The kernel's typed name-value store, HostKernelSlot11 and the session
// transcoder of the stand-in host.
#include "platform/host/namevalue.h"

#include <cstring>
#include <map>
#include <mutex>

namespace zor::standin {
namespace {

// The state that the kernel slots and the test setters below share. The mutex guards the maps,
// mismatch and both call counters. The transcoder fields are read and written without it.
struct NameValueState {
  std::mutex mutex;
  // Keys are the exact UTF-16 names, so names that differ only in case or length are different
  // entries.
  std::map<std::u16string, NameValueEntry> entries;
  // A status of 0 here means normal service, so setting 0 turns a failure off without erasing it.
  // Both get and set check this map before setFailures.
  std::map<std::u16string, StatusCode> failures;
  // Names whose sets alone fail.
  std::map<std::u16string, StatusCode> setFailures;
  // Answered for a stored type other than the one asked, an unknown type tag, or a number buffer
  // under 8 bytes.
  StatusCode mismatch = kStatusNameValueOtherType;
  int getCalls = 0;
  StatusCode transcodeFailure = 0;
  // Bytes a failing transcoder converts before it fails.
  int64_t transcodeFailureBytes = 0;
  int slot11Calls = 0;
  // HostKernelSlot11's record: the word at +0x38 moves on every call.
  uint64_t slot11Record[16] = {};
  EncodingTranscoder transcoder{};
  SessionTranscoders transcoders{};
};

NameValueState& State() { return StandInHost::Active()->State<NameValueState>(); }

// A length above 0 takes exactly that many units. A length of 0 or less reads up to the first zero
// unit, and a null name gives an empty key. For example, (u"abc", 2) gives "ab" and (u"abc", 0)
// gives "abc".
std::u16string NameOf(const char16_t* name, int32_t length) {
  if (name == nullptr) return {};
  if (length <= 0) return std::u16string(name);
  return std::u16string(name, static_cast<size_t>(length));
}

int32_t NameValueTest(KernelObject*, const char16_t* name, int32_t length) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.entries.count(NameOf(name, length)) ? 1 : 0;
}

// Checks run in this order: per-name failure, absence (kStatusNameValueAbsent), type mismatch,
// then room. On entry *size is the buffer's capacity in bytes, and on success it is the number of
// bytes written.
StatusCode NameValueGet(KernelObject*, const char16_t* name, int32_t length, int32_t type, void* buffer,
                        int64_t* size) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Counted before any check, so failing and absent gets are counted too.
  s.getCalls++;
  std::u16string key = NameOf(name, length);
  if (auto f = s.failures.find(key); f != s.failures.end() && f->second != 0) return f->second;
  auto it = s.entries.find(key);
  if (it == s.entries.end()) return kStatusNameValueAbsent;
  const NameValueEntry& e = it->second;
  if (static_cast<int32_t>(e.type) != type) return s.mismatch;
  int64_t capacity = size ? *size : 0;
  switch (e.type) {
    case NameValueType::Double:
      if (capacity < 8) return s.mismatch;
      std::memcpy(buffer, &e.number, 8);
      *size = 8;
      return 0;
    case NameValueType::Integer:
      if (capacity < 8) return s.mismatch;
      std::memcpy(buffer, &e.integer, 8);
      *size = 8;
      return 0;
    case NameValueType::Text: {
      int64_t bytes = static_cast<int64_t>(e.text.size() * 2);
      // Text that does not fit is cut to whole UTF-16 units and still answers 0, with no
      // terminator. For example, 5 units (10 bytes) with a capacity of 7 copies 6 bytes, which is
      // 3 units, and *size becomes 6.
      if (bytes > capacity) bytes = capacity & ~int64_t{1};
      if (bytes > 0) std::memcpy(buffer, e.text.data(), static_cast<size_t>(bytes));
      *size = bytes;
      return 0;
    }
  }
  // Reached only if the stored type is none of the three enumerators.
  return s.mismatch;
}

// The unnamed int32 and the two trailing words are ignored. A name cannot change type through a
// set: a stored Integer set as type 2 answers mismatch. The tags 2, 3 and 4 are the NameValueType
// values.
StatusCode NameValueSet(KernelObject*, const char16_t* name, int32_t length, int32_t, int32_t type,
                        const void* value, int64_t size, uint64_t, uint64_t) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::u16string key = NameOf(name, length);
  if (auto f = s.failures.find(key); f != s.failures.end() && f->second != 0) return f->second;
  if (auto f = s.setFailures.find(key); f != s.setFailures.end() && f->second != 0) return f->second;
  auto it = s.entries.find(key);
  if (it != s.entries.end() && static_cast<int32_t>(it->second.type) != type) return s.mismatch;
  NameValueEntry e;
  switch (type) {
    case 2:
      if (size < 8) return s.mismatch;
      e.type = NameValueType::Double;
      std::memcpy(&e.number, value, 8);
      break;
    case 3:
      if (size < 8) return s.mismatch;
      e.type = NameValueType::Integer;
      std::memcpy(&e.integer, value, 8);
      break;
    case 4:
      e.type = NameValueType::Text;
      // size / 2 units are stored, so an odd last byte is dropped. A size of 0 or less stores
      // empty text.
      if (size > 0) e.text.assign(static_cast<const char16_t*>(value), static_cast<size_t>(size / 2));
      break;
    default:
      return s.mismatch;
  }
  // The whole entry is replaced, so fields of the other types go back to their defaults.
  s.entries[key] = std::move(e);
  return 0;
}

// Each call moves word 7 by a fixed amount while returning the same array address, so a caller
// that compares the record across calls sees it change.
void* KernelSlot11(KernelObject*) {
  auto& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.slot11Calls++;
  s.slot11Record[7] += 0x9E3779B97F4A7C15ull;
  return s.slot11Record;
}

// Each source byte is widened to one UTF-16 unit with the same value (0 to 255). The count n is
// first capped at transcodeFailureBytes while failing, then at the whole units that fit in the
// target. For example, 10 bytes with targetBytes 15 converts 7 units and writes 14. The status
// returns even after a partial conversion.
StatusCode Transcode(EncodingTranscoder*, const void* sourceText, int64_t sourceBytes, void* targetText,
                     int64_t targetBytes, uint64_t* written, uint64_t) {
  const auto* source = static_cast<const char*>(sourceText);
  auto* target = static_cast<char16_t*>(targetText);
  auto& s = State();
  int64_t n = sourceBytes;
  if (s.transcodeFailure != 0 && n > s.transcodeFailureBytes) n = s.transcodeFailureBytes;
  if (n * 2 > targetBytes) n = targetBytes / 2;
  for (int64_t i = 0; i < n; ++i) target[i] = static_cast<unsigned char>(source[i]);
  if (written) *written = static_cast<uint64_t>(n * 2);
  return s.transcodeFailure;
}

void Install(StandInHost& host) {
  KernelObject* k = host.kernel();
  k->nameValueTest = kGuarded<&NameValueTest, Answering<0>>;  // no memory for the name: not set
  k->nameValueGet = kGuarded<&NameValueGet>;
  k->nameValueSet = kGuarded<&NameValueSet>;
  k->kernelSlot11 = kGuarded<&KernelSlot11>;
  auto& s = host.State<NameValueState>();
  // The transcoder and its table live inside the state, so the kernel's pointers to them stay
  // valid as long as the host's state does.
  s.transcoder.transcode = kGuarded<&Transcode>;
  s.transcoders.toUtf16 = &s.transcoder;
  k->sessionTranscoders = &s.transcoders;
}
HostServiceRegistrar registrar(&Install);

}  // namespace

// The test setters skip the failure maps and the type check, so they can replace an entry of any
// type.
void SetNameValueText(StandInHost& host, std::u16string_view name, std::u16string_view value) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  NameValueEntry e;
  e.type = NameValueType::Text;
  e.text = std::u16string(value);
  s.entries[std::u16string(name)] = e;
}
void SetNameValueDouble(StandInHost& host, std::u16string_view name, double value) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  NameValueEntry e;
  e.type = NameValueType::Double;
  e.number = value;
  s.entries[std::u16string(name)] = e;
}
void SetNameValueInteger(StandInHost& host, std::u16string_view name, int64_t value) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  NameValueEntry e;
  e.type = NameValueType::Integer;
  e.integer = value;
  s.entries[std::u16string(name)] = e;
}
void RemoveNameValue(StandInHost& host, std::u16string_view name) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.entries.erase(std::u16string(name));
}
std::optional<NameValueEntry> GetNameValue(StandInHost& host, std::u16string_view name) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  auto it = s.entries.find(std::u16string(name));
  if (it == s.entries.end()) return std::nullopt;
  return it->second;
}
void SetNameValueFailure(StandInHost& host, std::u16string_view name, StatusCode status) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failures[std::u16string(name)] = status;
}
void SetNameValueTypeMismatchStatus(StandInHost& host, StatusCode status) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.mismatch = status;
}
int NameValueGetCalls(StandInHost& host) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.getCalls;
}
void SetNameValueSetFailure(StandInHost& host, std::u16string_view name, StatusCode status) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.setFailures[std::u16string(name)] = status;
}
void SetTranscodeFailure(StandInHost& host, StatusCode status, int64_t convertedBytes) {
  // Both fields are written without the mutex, like Transcode's reads of them.
  host.State<NameValueState>().transcodeFailure = status;
  host.State<NameValueState>().transcodeFailureBytes = convertedBytes;
}
int KernelSlot11Calls(StandInHost& host) {
  auto& s = host.State<NameValueState>();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.slot11Calls;
}

}  // namespace zor::standin
