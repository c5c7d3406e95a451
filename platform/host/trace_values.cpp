// Level-2 trace texts and value appenders of the stand-in host.
#include "platform/host/trace_values.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "frame/value_array.h"
#include "platform/host/encoding.h"
#include "platform/host/loggers.h"
#include "platform/host/standin_host.h"
#include "platform/host/text_format.h"

namespace zor::standin {
namespace {

// Trace texts belong to the host that is active at the time of the call.
LoggerText* NewText(std::string text) { return NewLoggerText(*StandInHost::Active(), std::move(text)); }

// Passes the variadic arguments on to the host formatter and keeps only the text.
std::string Format(const char16_t* format, int64_t length, ...) {
  va_list args;
  va_start(args, length);
  FormattedText formatted = FormatHostText(format, length, args);
  va_end(args);
  return formatted.text;
}

// Prints 16 hex digits in braces, e.g. {0000000000001000}; the buffer holds these 18 characters
// and the zero.
std::string Pointer(const void* p) {
  if (p == nullptr) return "(null)";
  char text[24];
  std::snprintf(text, sizeof text, "{%016llX}", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)));
  return text;
}

// Texts are built by appending: GCC 12 at -O3 warns (-Wrestrict) on a
// literal prepended to a temporary string. A value is a session text,
// shown in the log's own characters.
std::string Quoted(const char* s) {
  if (s == nullptr) return "(null)";
  std::string out = "\"";
  out += LogTextOfSession(*StandInHost::Active(), s);
  out += '"';
  return out;
}

// Walks the cells row by row through ValueArrayIndex, e.g. a 2x1 integer array holding 3 and -1
// gives "[2x1](3,-1)". Integer cells are the pointer-sized slot cut to 32 bits.
std::string Array(const ValueArray* array, bool strings) {
  if (array == nullptr) return "(null)";
  std::string out = "[";
  out += std::to_string(array->rows);
  out += 'x';
  out += std::to_string(array->columns);
  out += "](";
  bool first = true;
  for (uint32_t r = 0; r < array->rows; ++r) {
    for (uint32_t c = 0; c < array->columns; ++c) {
      if (!first) out += ",";
      first = false;
      void* cell = array->elements[ValueArrayIndex(array, r, c)];
      if (strings) {
        out += Quoted(static_cast<const char*>(cell));
      } else {
        out += std::to_string(static_cast<int32_t>(reinterpret_cast<intptr_t>(cell)));
      }
    }
  }
  return out + ")";
}

// text[1] is the LoggerText set by StartTraceText; without one nothing is appended. The label is
// taken by its length, not up to a zero unit.
void Append(void** text, const char16_t* label, int64_t labelLength, const std::string& value) {
  auto* t = static_cast<LoggerText*>(text[1]);
  if (t == nullptr) return;
  t->text += Utf16ToUtf8(std::u16string_view(label, static_cast<size_t>(labelLength)));
  t->text += value;
}

void AppendBoolean(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  // The boolean byte prints as a number, so true is "1".
  Append(text, label, n, value == nullptr ? "(null)" : std::to_string(*static_cast<const uint8_t*>(value)));
}
void AppendInteger(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  Append(text, label, n, value == nullptr ? "(null)" : std::to_string(*static_cast<const int32_t*>(value)));
}
void AppendDateTime(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  char buffer[40] = "(null)";
  // With 17 significant digits the double reads back exactly, e.g. 0.1 prints 0.10000000000000001.
  if (value != nullptr) std::snprintf(buffer, sizeof buffer, "%.17g", *static_cast<const double*>(value));
  Append(text, label, n, buffer);
}
void AppendObject(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  Append(text, label, n, Pointer(value));
}
void AppendString(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  // The value points to a text pointer, so it is dereferenced once; a null text inside gives an
  // unquoted (null).
  Append(text, label, n, value == nullptr ? "(null)" : Quoted(*static_cast<const char* const*>(value)));
}
void AppendValueArray(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  Append(text, label, n, Array(static_cast<const ValueArray*>(value), false));
}
void AppendStringArray(CallContext*, void** text, const char16_t* label, int64_t n, const void* value) {
  Append(text, label, n, Array(static_cast<const ValueArray*>(value), true));
}

}  // namespace

void InstallValueAppenders(CallContextObjectOps* ops) {
  ops->appendBoolean = kGuarded<&AppendBoolean>;
  ops->appendInteger = kGuarded<&AppendInteger>;
  // Enumerations use the integer appender, and integer and enumeration arrays share the numeric
  // array appender.
  ops->appendEnumeration = kGuarded<&AppendInteger>;
  ops->appendDateTime = kGuarded<&AppendDateTime>;
  ops->appendObject = kGuarded<&AppendObject>;
  ops->appendString = kGuarded<&AppendString>;
  ops->appendIntegerArray = kGuarded<&AppendValueArray>;
  ops->appendEnumerationArray = kGuarded<&AppendValueArray>;
  ops->appendStringArray = kGuarded<&AppendStringArray>;
}

StatusCode StartTraceText(CallContext*, CallMonitor*, void** text, const char16_t* format, int64_t formatLength,
                          void* compRef) {
  // compRef is the only argument the format receives. text[1] is overwritten without releasing
  // what it held.
  text[1] = NewText(Format(format, formatLength, compRef));
  return 0;
}

}  // namespace zor::standin
