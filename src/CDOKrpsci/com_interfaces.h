#pragma once
// The COM side of ResultPackageService: the function table of its
// interface, its error-info interface and the module's InterfaceMap.
#include <cstdint>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/dispatch_proxy.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor::result_package_service_com {

// The class's one interface id: the function table, the error-info
// interface, the InterfaceMap and the class data read it from here.
inline constexpr const ComGuid* kInterfaceIds[] = {&kResultPackageServiceInterfaceId};

// The service interface: the seven IUnknown and IDispatch members, then the
// proxies of Parent, BrowseResultPackage, CreateResultPackage and
// DeleteResultPackage.
using Interface = ComInterfaceTable<result_package_service_methods::kTable, 0, kInterfaceIds>;
static_assert(Interface::kEntryCount == 11);

// The error-info interface (QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo): S_OK for this class's interface ids only.
using ErrorInfo = ComSupportErrorInfo<kInterfaceIds>;
inline constexpr auto& kSupportErrorInfoTable = ErrorInfo::kTable;
inline constexpr auto InterfaceSupportsErrorInfo = &ErrorInfo::Supports;

}  // namespace zor::result_package_service_com
