// What the stand-in XML and URI services share: which of them can be
// loaded, the failures a test scripted, the count of open objects and the
// conversion of texts between host encodings and UTF-8 (iconv).
#include <iconv.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <new>
#include <set>

#include "frame/messages.h"
#include "platform/host/encoding.h"
#include "platform/host/extension_state.h"
#include "platform/host/extensions.h"

namespace zor::standin {
namespace {

// A scripted failure of one operation: skip counts the calls that still succeed before it fails,
// and report says whether the failure goes into the sink; e.g. skip 2 lets calls 1 and 2 pass and
// fails call 3 and every later one, since the entry stays until cleared.
struct Failure {
  int skip = 0;
  bool report = true;
};

// Per-host state of both services, every field guarded by mutex: names marked unloadable, scripted
// failures and URI kinds keyed by operation or text, and openObjects as objects made minus objects
// ended.
struct ExtensionState {
  std::mutex mutex;
  std::set<std::u16string> unloadable;
  std::map<std::string, Failure> failures;
  std::map<std::string, int32_t> uriKinds;
  int openObjects = 0;
};

// Converts in from charset from to charset to; equal names copy the input without opening a
// descriptor, and on any failure out is left empty.
bool Iconv(const std::string& to, const std::string& from, const std::string& in, std::string* out) {
  out->clear();
  if (to == from) {
    *out = in;
    return true;
  }
  // Room first: a descriptor opened is always closed.
  std::string result(in.size() * 4 + 16, '\0');
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // No memory to open one is the C++ heap's refusal (the guarded service
  // answers out of memory), not a text refused.
  if (cd == reinterpret_cast<iconv_t>(-1) && errno == ENOMEM) throw std::bad_alloc();
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = result.data();
  size_t dstLeft = result.size();
  // The second call, with null input, writes any pending shift state; invalid or incomplete input,
  // or a full buffer in either call, makes the result false.
  bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &dst, &dstLeft) != static_cast<size_t>(-1);
  iconv_close(cd);
  if (!ok) return false;
  // dstLeft is the unused room, so this keeps only the bytes written.
  result.resize(result.size() - dstLeft);
  *out = std::move(result);
  return true;
}

// Run through the registrar for each host; at Finish a nonzero object count becomes a report, e.g.
// two objects made and one ended gives "... not released: 1".
void Install(StandInHost& host) {
  host.State<ExtensionState>();  // made here: counting an object cannot fail
  StandInHost* self = &host;
  host.AtFinish([self] {
    int open = OpenExtensionObjects(*self);
    if (open != 0) {
      char text[80];
      std::snprintf(text, sizeof text, "XML and URI service objects not released: %d", open);
      self->Report(text);
    }
  });
}
HostServiceRegistrar registrar(&Install);

// The sink's report takes a va_list, so the arguments are gathered here; ReportInto passes only
// the status.
StatusCode CallReport(MessageSink* sink, int64_t severity, int64_t status, ...) noexcept {
  va_list args;
  va_start(args, status);
  StatusCode result = sink->report(sink, severity, status, args);
  va_end(args);
  return result;
}

}  // namespace

void ReportInto(MessageSink* sink, StatusCode status) noexcept {
  if (sink != nullptr && sink->report != nullptr) {
    // The status is sign-extended from 32 bits, so a negative code stays negative in the 64-bit
    // argument.
    CallReport(sink, kSeverityError, static_cast<int64_t>(static_cast<int32_t>(status)));
  }
}

bool ExtensionLoadable(StandInHost& host, const std::u16string& name) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  return state.unloadable.count(name) == 0;
}

void SetExtensionLoadable(StandInHost& host, const std::u16string& name, bool loadable) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  if (loadable) {
    state.unloadable.erase(name);
  } else {
    state.unloadable.insert(name);
  }
}

void FailExtensionOperation(StandInHost& host, std::string operation, int skip, bool report) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  // A later call for the same operation replaces the earlier script, restarting its skip count.
  state.failures[std::move(operation)] = Failure{skip, report};
}

void SetUriKind(StandInHost& host, std::string text, int32_t kind) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  // Kind 0 removes the scripted answer, so 0 itself cannot be scripted.
  if (kind == 0) {
    state.uriKinds.erase(text);
  } else {
    state.uriKinds[std::move(text)] = kind;
  }
}

bool UriKindAnswer(StandInHost& host, const std::string& utf8, int32_t* kind) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  auto it = state.uriKinds.find(utf8);
  if (it == state.uriKinds.end()) return false;
  *kind = it->second;
  return true;
}

void ClearExtensionFailures(StandInHost& host) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  state.failures.clear();
}

bool ExtensionOperationFails(StandInHost& host, const std::string& operation, bool* report) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  auto it = state.failures.find(operation);
  if (it == state.failures.end()) return false;
  // Each call while skip is positive uses up one skip and succeeds; *report is written only when
  // the call fails.
  if (it->second.skip > 0) {
    it->second.skip--;
    return false;
  }
  *report = it->second.report;
  return true;
}

void ExtensionObjectMade(StandInHost& host) noexcept {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  state.openObjects++;
}

void ExtensionObjectEnded(StandInHost& host) noexcept {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  // There is no floor: ending more objects than were made leaves a negative count, which Finish
  // reports too.
  state.openObjects--;
}

int OpenExtensionObjects(StandInHost& host) {
  auto& state = host.State<ExtensionState>();
  std::lock_guard lock(state.mutex);
  return state.openObjects;
}

std::string CharsetOfEncoding(StandInHost& host, uint32_t encodingId) {
  // The session encoding's id converts with the charset a test chose, which may differ from the
  // table's name for that id; other ids use the table, empty for unknown ones.
  if (host.host()->sessionEncoding != nullptr && encodingId == host.host()->sessionEncoding->encodingId) {
    return SessionCharset(host);
  }
  return IconvNameOf(encodingId);
}

bool ConvertToUtf8(StandInHost& host, uint32_t encodingId, const std::string& text, std::string* utf8) {
  std::string charset = CharsetOfEncoding(host, encodingId);
  return !charset.empty() && Iconv("UTF-8", charset, text, utf8);
}

bool Utf16ToUtf8(const std::u16string& text, std::string* utf8) {
  // Each char16_t becomes two bytes in the string iconv reads.
  return Iconv("UTF-8", "UTF-16LE", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2), utf8);
}

bool ConvertFromUtf8(StandInHost& host, uint32_t encodingId, const std::string& utf8, std::string* text) {
  std::string charset = CharsetOfEncoding(host, encodingId);
  return !charset.empty() && Iconv(charset, "UTF-8", utf8, text);
}

}  // namespace zor::standin
