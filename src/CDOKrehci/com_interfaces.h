#pragma once
// The COM side of ResultPackageHTMLEntry: the function tables of its two
// interfaces, its error-info interface and the module's InterfaceMap.
#include <cstdint>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/dispatch_proxy.h"
#include "src/CDOKrehci/html_entry_methods.h"

namespace zor::html_entry_com {

// Interface 1 (methods 0-21) and interface 2 (0-21, then AddCompanions_2
// and ListCompanions_2): 29 and 31 entries.
using Interface1 = ComInterfaceTable<html_entry_methods::kTable, 0, kResultPackageHTMLEntryInterface1Id>;
using Interface2 = ComInterfaceTable<html_entry_methods::kTable, 1, kResultPackageHTMLEntryInterface2Id>;
static_assert(Interface1::kEntryCount == 29);
static_assert(Interface2::kEntryCount == 31);

// The error-info interface (QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo): S_OK for this class's interface ids only.
using ErrorInfo = ComSupportErrorInfo<kResultPackageHTMLEntryInterface1Id, kResultPackageHTMLEntryInterface2Id>;
inline constexpr auto& kSupportErrorInfoTable = ErrorInfo::kTable;
inline constexpr auto InterfaceSupportsErrorInfo = &ErrorInfo::Supports;

}  // namespace zor::html_entry_com
