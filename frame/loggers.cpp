/*
 * Finds the kernel's logger factory, decides whether a logger admits a level, and wraps two host
 * format operations so that trailing arguments reach them as one va_list.
 */
#include "frame/loggers.h"

#include "frame/host_access.h"

namespace zor {

LoggerFactory* KernelLoggerFactory() {
  KernelObject* kernel = ModuleKernel();
  return kernel != nullptr ? kernel->loggerFactory : nullptr;
}

bool LoggerAdmits(Logger* logger, int32_t level) {
  if (logger == nullptr) return false;
  uint32_t n = static_cast<uint32_t>(level);
  // A set level word decides alone: explicit level 2 admits level 3, since 2 <= 3, without asking
  // the enabled operation.
  if (logger->explicitLevel != 0) return logger->explicitLevel <= n;
  if (logger->inheritedLevel != 0) return logger->inheritedLevel <= n;
  return logger->ops->enabled(logger, level) != 0;
}

void* LoggerFormatMessage(Logger* logger, int32_t number, ...) {
  va_list args;
  va_start(args, number);
  void* record = logger->ops->formatMessage(logger, static_cast<int64_t>(number), args);
  va_end(args);
  return record;
}

void* LoggerFormatString(Logger* logger, const char16_t* format, int64_t length, ...) {
  va_list args;
  va_start(args, length);
  void* record = logger->ops->formatText(logger, 0, format, length, args);
  va_end(args);
  return record;
}

}  // namespace zor
