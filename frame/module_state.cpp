#include "frame/host_access.h"

namespace zor {
namespace {
HostObject* g_host = nullptr;
KernelObject* g_kernel = nullptr;
}  // namespace

HostObject* ModuleHost() { return g_host; }
KernelObject* ModuleKernel() { return g_kernel; }
void SetModuleHost(HostObject* host) {
  g_host = host;
  g_kernel = host != nullptr ? host->kernel : nullptr;
}

}  // namespace zor
