// libxml2's allocator and diagnostics handlers (xml_memory.h).
#include "platform/host/xml_memory.h"

#include <libxml/globals.h>
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/allocation_limit.h"

namespace zor::standin {
namespace {

AllocationLimit g_limit;

// The call in progress on this thread: its sink, and whether libxml2 was
// refused memory during it.
thread_local MessageSink* t_sink = nullptr;
thread_local bool t_short = false;

// The block, or null noted as a shortage of the call in progress.
template <typename Block>
Block* Noted(Block* block) noexcept {
  if (block == nullptr) t_short = true;
  return block;
}

// A block of no bytes is one of a byte: the C library may answer null for
// none, which libxml2 would take for a refusal (and realloc would have
// freed the block it still holds).
void* Allocate(size_t size) noexcept { return Noted(g_limit.Fails() ? nullptr : std::malloc(size != 0 ? size : 1)); }
void* Reallocate(void* block, size_t size) noexcept {
  return Noted(g_limit.Fails() ? nullptr : std::realloc(block, size != 0 ? size : 1));
}
char* Duplicate(const char* text) noexcept { return Noted(g_limit.Fails() ? nullptr : strdup(text)); }
void Free(void* block) noexcept { std::free(block); }

StatusCode CallPrint(MessageSink* sink, int64_t severity, const char16_t* format, ...) noexcept {
  va_list args;
  va_start(args, format);
  const StatusCode result = sink->print(sink, severity, format, 0, args);
  va_end(args);
  return result;
}

// A diagnostic of libxml2 into the sink of the call in progress (none
// outside a call: it is dropped).
void Tell(int severity, const char* text) noexcept {
  if (t_sink == nullptr || t_sink->print == nullptr || text == nullptr) return;
  CallPrint(t_sink, severity, u"%hs", text);
}

// libxml2 keeps its handlers per thread: each call sets them on its own.
void SetHandlers() {
  xmlSetStructuredErrorFunc(nullptr, &XmlStructuredDiagnostic);
  xmlSetGenericErrorFunc(nullptr, &XmlGenericDiagnostic);
}

}  // namespace

void XmlStructuredDiagnostic(void*, xmlErrorPtr error) noexcept {
  if (error == nullptr || t_sink == nullptr || t_sink->print == nullptr) return;
  const int severity = error->level == XML_ERR_WARNING ? kSeverityWarning : kSeverityError;
  // libxml2 formats its text in memory of its own: without memory it has
  // only its code.
  if (error->message != nullptr) {
    Tell(severity, error->message);
  } else {
    CallPrint(t_sink, severity, u"libxml2 error %d in domain %d", error->code, error->domain);
  }
}

void XmlGenericDiagnostic(void*, const char* format, ...) noexcept {
  char text[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n >= 0) Tell(kSeverityError, text);
}

void InstallXmlMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlMemSetup(&Free, &Allocate, &Reallocate, &Duplicate);
    xmlThrDefSetStructuredErrorFunc(nullptr, &XmlStructuredDiagnostic);
    xmlThrDefSetGenericErrorFunc(nullptr, &XmlGenericDiagnostic);
    xmlInitParser();
  });
}

XmlCall::XmlCall(MessageSink* sink) : outerSink_(t_sink), outerShort_(t_short) {
  InstallXmlMemory();
  SetHandlers();
  t_sink = sink;
  t_short = false;
}

XmlCall::~XmlCall() {
  t_sink = outerSink_;
  t_short = outerShort_ || t_short;
}

bool XmlRanShort() { return t_short; }

void FailXmlAllocationsFrom(int64_t n) { g_limit.Arm(n); }

int64_t XmlAllocationsCounted() { return g_limit.Counted(); }

}  // namespace zor::standin
