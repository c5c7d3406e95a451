#pragma once
// The host's loggers, their factory, and the front ends that format a
// logger record from a variable argument list.
//
// A Logger keeps its operations in a table at +0x10 and its levels in the
// record; the LoggerFactory keeps its operations as words in the record.
// Formatted texts and messages are host records owned by the host: the
// module passes them to the write operation and never frees them.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "frame/status.h"

namespace zor {

struct Logger;

struct LoggerOps {
  uint8_t reserved00[0x18];
  // +0x18 formats a host message by its number; a record or null.
  void* (*formatMessage)(Logger* logger, int64_t number, va_list args) noexcept;
  uint8_t reserved20[0x08];
  // +0x28 answers nonzero when the logger admits the level; asked only
  // when neither level word is set.
  int32_t (*enabled)(Logger* logger, int32_t level) noexcept;
  uint8_t reserved30[0x28];
  // +0x58 formats a UTF-16 format of `length` code units; a record or null.
  void* (*formatText)(Logger* logger, uint64_t word, const char16_t* format, int64_t length, va_list args) noexcept;
  uint8_t reserved60[0x08];
  // +0x68 writes one record: (logger, level, 0, 0, 0, source line as
  // decimal text, source unit, 25, formatted text or null, formatted
  // message or null).
  StatusCode (*write)(Logger* logger, int32_t level, uint64_t zero1, uint64_t zero2, uint64_t zero3,
                      const char* sourceLine, const char* sourceUnit, int32_t kind, void* text,
                      void* message) noexcept;
};
static_assert(offsetof(LoggerOps, formatMessage) == 0x18);
static_assert(offsetof(LoggerOps, enabled) == 0x28);
static_assert(offsetof(LoggerOps, formatText) == 0x58);
static_assert(offsetof(LoggerOps, write) == 0x68);

struct Logger {
  void* firstWord;  // +0x00: passed to the measurement messages
  uint8_t reserved08[0x08];
  const LoggerOps* ops;    // +0x10
  uint32_t explicitLevel;  // +0x18 (0: none)
  uint32_t inheritedLevel; // +0x1C (0: none)
};
static_assert(offsetof(Logger, firstWord) == 0x00);
static_assert(offsetof(Logger, ops) == 0x10);
static_assert(offsetof(Logger, explicitLevel) == 0x18);
static_assert(offsetof(Logger, inheritedLevel) == 0x1C);

struct LoggerFactory {
  uint8_t reserved00[0x90];
  // +0x90 the logger of that name (UTF-16, length in code units), or null.
  Logger* (*loggerGet)(LoggerFactory* factory, const char16_t* name, int64_t length) noexcept;
};
static_assert(offsetof(LoggerFactory, loggerGet) == 0x90);

// Logger levels used by the traces and measurement records.
inline constexpr int32_t kLogLevelArguments = 2;
inline constexpr int32_t kLogLevelTrace = 3;

// The kernel's logger factory (KernelObject +0xF8), or null.
LoggerFactory* KernelLoggerFactory();

// Whether the logger admits level N: its explicit level when nonzero must
// be N or less; else its inherited level when nonzero; else its enabled
// operation decides. A null logger admits nothing.
bool LoggerAdmits(Logger* logger, int32_t level);

// Calls the logger's format-message operation with (logger, number
// sign-extended, the further arguments) and returns its record or null.
void* LoggerFormatMessage(Logger* logger, int32_t number, ...);

// Calls the logger's format-text operation with (logger, 0, format, length,
// the further arguments) and returns its record or null.
void* LoggerFormatString(Logger* logger, const char16_t* format, int64_t length, ...);

}  // namespace zor
