#pragma once
// The COM side of ResultPackageService: the function table of its
// interface, its error-info interface and the module's InterfaceMap.
#include <cstdint>

#include "frame/com_binding.h"
#include "frame/com_ids.h"
#include "frame/dispatch_proxy.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor::result_package_service_com {

// The service interface: the seven IUnknown and IDispatch members, then the
// proxies of Parent, BrowseResultPackage, CreateResultPackage and
// DeleteResultPackage.
using Interface = ComInterfaceTable<result_package_service_methods::kTable, 0, kResultPackageServiceInterfaceId>;
static_assert(Interface::kEntryCount == 11);

// The error-info interface: QueryInterface, AddRef, Release,
// InterfaceSupportsErrorInfo.
extern void* const kSupportErrorInfoTable[4];

// S_OK when the id is the service interface id, else S_FALSE. The
// interface pointer is not used.
HRESULT InterfaceSupportsErrorInfo(void* self, const ComGuid* iid);

}  // namespace zor::result_package_service_com
