#pragma once
// The host's message sink and the front ends that forward a variable
// argument list to it.
//
// A MessageSink keeps its operations as words in the record itself, at the
// fixed offsets pinned below. Formats are UTF-16 texts in the host's
// C-style notation: in them %s, %S and %ls take a UTF-16 text, %hs a
// single-byte text, and "*" takes an int width or precision.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "frame/message_types.h"
#include "frame/status.h"

namespace zor {

// Message severities of a sink.
inline constexpr int kSeverityInformation = 1;
inline constexpr int kSeverityNote = 2;
inline constexpr int kSeverityWarning = 3;
inline constexpr int kSeverityError = 4;

// Tag at +0x70 of a sink that collects the status reported into it.
inline constexpr uint32_t kCollectingSinkTag = 0x66666666u;

struct MessageSink {
  uint8_t reserved00[0x10];
  // +0x10 releases a sink that was made for one use (a collecting sink).
  void (*release)(MessageSink* sink) noexcept;
  uint8_t reserved18[0x10];
  // +0x28 prints a formatted text at a severity; 0 when printed.
  StatusCode (*print)(MessageSink* sink, int64_t severity, const char16_t* format, uint64_t word,
                      va_list args) noexcept;
  // +0x30 formats into a caller's buffer of `capacity` code units and
  // stores the text's length; does not print.
  StatusCode (*formatText)(MessageSink* sink, const char16_t* format, uint64_t word, char16_t* buffer,
                           int64_t capacity, int64_t* length, va_list args) noexcept;
  // +0x38 reports a host message by its status word, with its arguments.
  StatusCode (*report)(MessageSink* sink, int64_t severity, int64_t status, va_list args) noexcept;
  uint8_t reserved40[0x30];
  uint32_t tag;  // +0x70: kCollectingSinkTag on a collecting sink
  uint32_t reserved74;
  // +0x78 reads the status a collecting sink collected (0: none).
  StatusCode (*statusGet)(MessageSink* sink, StatusCode* status) noexcept;
};
static_assert(offsetof(MessageSink, release) == 0x10);
static_assert(offsetof(MessageSink, print) == 0x28);
static_assert(offsetof(MessageSink, formatText) == 0x30);
static_assert(offsetof(MessageSink, report) == 0x38);
static_assert(offsetof(MessageSink, tag) == 0x70);
static_assert(offsetof(MessageSink, statusGet) == 0x78);

// The kernel's own message sink (KernelObject +0xD0), or null.
MessageSink* KernelMessageSink();

// The sink's operations with their variable argument lists; only the
// typed calls below reach them.
namespace message_detail {
StatusCode Print(MessageSink* sink, int32_t severity, const char16_t* format, uint64_t word, ...);
StatusCode Report(MessageSink* sink, int32_t severity, int32_t status, ...);
StatusCode FormatText(MessageSink* sink, const char16_t* format, char16_t* buffer, int64_t capacity,
                      int64_t* length, ...);
}  // namespace message_detail

// Forwards to the sink's print operation with (sink, severity, format,
// word, the further arguments) and returns its answer. The format is a
// literal whose conversions take exactly the arguments given.
template <class... Args>
StatusCode MessagePrint(MessageSink* sink, int32_t severity, CheckedFormat<std::type_identity_t<Args>...> format,
                        uint64_t word, Args... args) {
  return message_detail::Print(sink, severity, format.text(), word, args...);
}

// Forwards to the sink's report operation with (sink, severity, status
// sign-extended) and returns its answer: a status without arguments.
inline StatusCode MessageReport(MessageSink* sink, int32_t severity, int32_t status) {
  return message_detail::Report(sink, severity, status);
}

// The same for a message of frame/status.def with its arguments, each of
// the type its row gives.
template <class... Want, class... Given>
StatusCode MessageReport(MessageSink* sink, int32_t severity, Message<Want...> message, Given... args) {
  static_assert(MessageTakes<Given...>(Message<Want...>{}),
                "the arguments are not those the message's row in frame/status.def gives");
  return message_detail::Report(sink, severity, static_cast<int32_t>(message.value), static_cast<Want>(args)...);
}

// Forwards to the sink's text formatting operation with (sink, format, 0,
// buffer, capacity, address of the length, the further arguments).
template <class... Args>
StatusCode MessageFormatText(MessageSink* sink, CheckedFormat<std::type_identity_t<Args>...> format,
                             char16_t* buffer, int64_t capacity, int64_t* length, Args... args) {
  return message_detail::FormatText(sink, format.text(), buffer, capacity, length, args...);
}

}  // namespace zor
