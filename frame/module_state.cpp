/*
 * Keeps one host object and its kernel for the whole module; SetModuleHost sets both together.
 */
#include "frame/host_access.h"

namespace zor {
namespace module_state_detail {
HostObject* g_host = nullptr;
KernelObject* g_kernel = nullptr;
}  // namespace module_state_detail

using module_state_detail::g_host;
using module_state_detail::g_kernel;

void SetModuleHost(HostObject* host) {
  g_host = host;
  // A null host also clears the kernel, so it is never read through null.
  g_kernel = host != nullptr ? host->kernel : nullptr;
}

}  // namespace zor
