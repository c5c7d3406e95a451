#pragma once
// The method table of ResultPackageHTMLEntry, instantiated from
// html_entry_methods.def into zor::html_entry_methods: kTable, kMethods[k],
// Method<k>, kMethodCount, the indices kListBodyItems, kInit, ... and the
// typed implementation table Implementations (see frame/method_table.h).
#include <cstdint>

#include "frame/method_table.h"

namespace zor {
struct EntryRecord;
struct TransportEntry;
}  // namespace zor

#define ZOR_MT_NAMESPACE html_entry_methods
#define ZOR_MT_CLASS "ResultPackageHTMLEntry"
#define ZOR_MT_UNIT "src/CDOKrehci"
#define ZOR_MT_ROWS "src/CDOKrehci/html_entry_methods.def"
#include "frame/method_table_gen.h"
#undef ZOR_MT_NAMESPACE
#undef ZOR_MT_CLASS
#undef ZOR_MT_UNIT
#undef ZOR_MT_ROWS
