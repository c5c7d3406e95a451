// Messages and traces are typed: the check file compiles as it is, and each
// case of an argument of another type (or a missing one) must not compile.
#include <cstdint>

#include "frame/messages.h"
#include "random/rng_stream.h"

namespace zor {

[[maybe_unused]] void Issue(MessageSink* sink, const char16_t* name, int32_t length, int64_t big) {
  char16_t buffer[24];
  int64_t written = 0;
  MessageReport(sink, kSeverityError, kStatusExtensionNotLoaded, "kqdoken");
  MessageReport(sink, kSeverityError, kStatusExtensionUnusable);
  MessageReport(sink, kSeverityNote, kStatusAbortDuringAbort, length);
  MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlget", length, name, big);
  MessageFormatText(sink, u"%lli", buffer, 24, &written, big);
  RngMessage(kRngLevelNote, kRngMsgMethodNoteSeed, "MT", 1ull, 1ull);
#if ZOR_MESSAGE_CASE == 1  // a UTF-16 text where the message takes a single-byte one
  MessageReport(sink, kSeverityError, kStatusExtensionNotLoaded, u"kqdoken");
#elif ZOR_MESSAGE_CASE == 2  // the message's argument left out
  MessageReport(sink, kSeverityError, kStatusExtensionNotLoaded);
#elif ZOR_MESSAGE_CASE == 3  // a 64-bit number where the message takes an int
  MessageReport(sink, kSeverityNote, kStatusAbortDuringAbort, big);
#elif ZOR_MESSAGE_CASE == 4  // arguments after a status word of no row
  MessageReport(sink, kSeverityError, static_cast<int32_t>(kStatusExtensionNotLoaded), "kqdoken");
#elif ZOR_MESSAGE_CASE == 5  // a 64-bit number for the format's %i
  MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%i", 0, "kqnrlget", length, name, big);
#elif ZOR_MESSAGE_CASE == 6  // a single-byte text for the format's %S
  MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlget", length, "name", big);
#elif ZOR_MESSAGE_CASE == 7  // fewer arguments than the format's conversions
  MessagePrint(sink, kSeverityInformation, u"%hs(%.*S)=%lli", 0, "kqnrlget", length, name);
#elif ZOR_MESSAGE_CASE == 8  // a double for the formatted text's %lli
  MessageFormatText(sink, u"%lli", buffer, 24, &written, 1.5);
#elif ZOR_MESSAGE_CASE == 9  // the stream's UTF-16 method name where the note takes the 8-bit one
  RngMessage(kRngLevelNote, kRngMsgMethodNoteSeed, u"MT", 1ull, 1ull);
#elif ZOR_MESSAGE_CASE == 10  // a signed seed where the note takes an unsigned 64-bit one
  RngMessage(kRngLevelNote, kRngMsgMethodNoteSeed, "MT", big, 1ull);
#endif
}

}  // namespace zor
