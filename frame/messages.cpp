/*
 * Supplies the kernel's message sink and forwards variadic calls to a sink's print, report and
 * formatting operations as va_lists.
 */
#include "frame/messages.h"

#include "frame/host_access.h"

namespace zor {

MessageSink* KernelMessageSink() {
  KernelObject* kernel = ModuleKernel();
  // Null when there is no kernel object; the forwarders below dereference the sink, so callers
  // must check first.
  return kernel != nullptr ? kernel->messageSink : nullptr;
}

namespace message_detail {

StatusCode Print(MessageSink* sink, int32_t severity, const char16_t* format, uint64_t word, ...) {
  va_list args;
  // The va_list starts after the last named parameter, so only the trailing arguments reach the
  // sink.
  va_start(args, word);
  StatusCode result = sink->print(sink, static_cast<int64_t>(severity), format, word, args);
  va_end(args);
  return result;
}

StatusCode Report(MessageSink* sink, int32_t severity, int32_t status, ...) {
  va_list args;
  va_start(args, status);
  StatusCode result = sink->report(sink, static_cast<int64_t>(severity), static_cast<int64_t>(status), args);
  va_end(args);
  return result;
}

StatusCode FormatText(MessageSink* sink, const char16_t* format, char16_t* buffer, int64_t capacity,
                      int64_t* length, ...) {
  va_list args;
  va_start(args, length);
  // The sink's word parameter is always passed as 0 here.
  StatusCode result = sink->formatText(sink, format, 0, buffer, capacity, length, args);
  va_end(args);
  return result;
}

}  // namespace message_detail

}  // namespace zor
