#pragma once
// Stand-in host: libxml2's memory and diagnostics. libxml2 allocates
// through the host's thin wrapper, installed once for the process before
// the stand-in first uses libxml2; the wrapper notes, for the XML service
// call in progress on the thread, that an allocation was refused, so that
// the call answers out of memory whatever libxml2 made of the refusal (a
// null, or a partial copy it takes for whole). libxml2's diagnostics go
// to that call's message sink, never to the process's stderr.
#include <libxml/xmlerror.h>

#include <cstdint>

#include "frame/messages.h"

namespace zor::standin {

// Installs libxml2's allocator and the diagnostics handlers once for the
// process. Every XmlCall does it; a program that uses libxml2 itself
// before the service calls it first.
void InstallXmlMemory();

// One call of the XML service on this thread: from here to its end, what
// libxml2 reports goes into `sink` (nowhere when null), and a refused
// allocation is noted for the call. Calls may nest: an inner call's
// shortage is the outer one's too.
class XmlCall {
 public:
  explicit XmlCall(MessageSink* sink);
  ~XmlCall();
  XmlCall(const XmlCall&) = delete;
  XmlCall& operator=(const XmlCall&) = delete;

 private:
  MessageSink* outerSink_;
  bool outerShort_;
};

// libxml2's diagnostics handlers (structured, and printf-like), which put
// the text into the sink of the call in progress, for a parser context's
// own handlers.
void XmlStructuredDiagnostic(void* context, xmlErrorPtr error) noexcept;
void XmlGenericDiagnostic(void* context, const char* format, ...) noexcept;

// Whether libxml2 was refused memory during the XML call in progress on
// this thread.
bool XmlRanShort();

// For tests, process-wide: libxml2's allocations are counted from this
// call on, and from the n-th on each one is refused (null) until the
// limit is lifted (n = 0).
void FailXmlAllocationsFrom(int64_t n);
// libxml2's allocations counted since the limit was last set.
int64_t XmlAllocationsCounted();

}  // namespace zor::standin
