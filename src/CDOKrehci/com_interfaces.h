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

// The error-info interface: QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo.
extern void* const kSupportErrorInfoTable[4];

// S_OK when the id is one of the two interface ids, else S_FALSE. The
// interface pointer is not used.
HRESULT InterfaceSupportsErrorInfo(void* self, const ComGuid* iid);

}  // namespace zor::html_entry_com
