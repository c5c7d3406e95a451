#pragma once
// The method table of ResultPackageService, instantiated from
// result_package_service_methods.def into zor::result_package_service_methods:
// kTable, kMethods[k], Method<k>, kMethodCount and the indices kSendIt,
// kRemoveEntry, ... (see frame/method_table.h).
#include <cstdint>

#include "frame/method_table.h"
#include "frame/status.h"

namespace zor {
struct InitRecord;
struct PackageRecord;
struct TransportEntry;
}  // namespace zor

// Loggers: the application and performance loggers of methods 0 to 7 in
// pairs; then the application loggers of 8 and 9, their performance
// loggers, and last the pair of method 10.
#define ZOR_MT_LOGGER_ORDER {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 17, 19, 20, 21}
#define ZOR_MT_NAMESPACE result_package_service_methods
#define ZOR_MT_CLASS "ResultPackageService"
#define ZOR_MT_UNIT "src/CDOKrpsci"
#define ZOR_MT_ROWS "src/CDOKrpsci/result_package_service_methods.def"
#include "frame/method_table_gen.h"
#undef ZOR_MT_NAMESPACE
#undef ZOR_MT_CLASS
#undef ZOR_MT_UNIT
#undef ZOR_MT_ROWS
#undef ZOR_MT_LOGGER_ORDER
