#pragma once
// The COM side of ResultPackageHTMLEntry: the function tables of its two
// interfaces, its error-info interface and the module's InterfaceMap.
#include <cstdint>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/dispatch_proxy.h"
#include "src/CDOKrehci/html_entry_methods.h"

namespace zor::html_entry_com {

// The class's interface ids in the order of its interface list: the
// function tables, the error-info interface, the InterfaceMap and the
// class data all read them from here.
inline constexpr const ComGuid* kInterfaceIds[] = {&kResultPackageHTMLEntryInterface1Id,
                                                   &kResultPackageHTMLEntryInterface2Id};

// Interface 1 (methods 0-21) and interface 2 (0-21, then AddCompanions_2
// and ListCompanions_2): 29 and 31 entries.
using Interface1 = ComInterfaceTable<html_entry_methods::kTable, 0, kInterfaceIds>;
using Interface2 = ComInterfaceTable<html_entry_methods::kTable, 1, kInterfaceIds>;
static_assert(Interface1::kEntryCount == 29);
static_assert(Interface2::kEntryCount == 31);

// The error-info interface (QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo): S_OK for this class's interface ids only.
using ErrorInfo = ComSupportErrorInfo<kInterfaceIds>;
inline constexpr auto& kSupportErrorInfoTable = ErrorInfo::kTable;
inline constexpr auto InterfaceSupportsErrorInfo = &ErrorInfo::Supports;

}  // namespace zor::html_entry_com
