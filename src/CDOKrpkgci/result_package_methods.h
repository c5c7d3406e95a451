#pragma once
// The method table of ResultPackage, instantiated from
// result_package_methods.def into zor::result_package_methods:
// kTable, kMethods[k], Method<k>, kMethodCount and the indices kPublish,
// kInit, ... (see frame/method_table.h).
#include <cstdint>

#include "frame/method_table.h"

namespace zor {
struct InitRecord;
struct EntryRecord;
struct PackageRecord;
struct TransportEntry;
}  // namespace zor

#define ZOR_MT_NAMESPACE result_package_methods
#define ZOR_MT_CLASS "ResultPackage"
#define ZOR_MT_UNIT "src/CDOKrpkgci"
#define ZOR_MT_ROWS "src/CDOKrpkgci/result_package_methods.def"
#include "frame/method_table_gen.h"
#undef ZOR_MT_NAMESPACE
#undef ZOR_MT_CLASS
#undef ZOR_MT_UNIT
#undef ZOR_MT_ROWS
