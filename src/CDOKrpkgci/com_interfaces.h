#pragma once
// The COM side of ResultPackage: the function tables of its three
// interfaces, its error-info interface and the module's InterfaceMap.
#include <cstdint>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/dispatch_proxy.h"
#include "src/CDOKrpkgci/result_package_methods.h"

namespace zor::result_package_com {

// The class's interface ids in the order of its interface list: the
// function tables, the error-info interface, the InterfaceMap and the
// class data all read them from here.
inline constexpr const ComGuid* kInterfaceIds[] = {&kResultPackageInterface1Id, &kResultPackageInterface2Id,
                                                   &kResultPackageInterface3Id};

// Interface 1, 2 and 3: 32, 35 and 36 entries.
using Interface1 = ComInterfaceTable<result_package_methods::kTable, 0, kInterfaceIds>;
using Interface2 = ComInterfaceTable<result_package_methods::kTable, 1, kInterfaceIds>;
using Interface3 = ComInterfaceTable<result_package_methods::kTable, 2, kInterfaceIds>;
static_assert(Interface1::kEntryCount == 32);
static_assert(Interface2::kEntryCount == 35);
static_assert(Interface3::kEntryCount == 36);

// The error-info interface (QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo): S_OK for this class's interface ids only.
using ErrorInfo = ComSupportErrorInfo<kInterfaceIds>;
inline constexpr auto& kSupportErrorInfoTable = ErrorInfo::kTable;
inline constexpr auto InterfaceSupportsErrorInfo = &ErrorInfo::Supports;

}  // namespace zor::result_package_com
