// Serves the OLE Automation functions that the modules reach through host
// slots (family 10): the host passes each call to the OLE stand-in.
#include "frame/host_slots.h"
#include "platform/host/standin_host.h"
#include "platform/ole/ole.h"

namespace zor::standin {
namespace {

int32_t ServeLoadRegTypeLib(const ComGuid* libraryId, uint16_t major, uint16_t minor, uint32_t lcid,
                            ComTypeLib** library) {
  return ole::LoadRegTypeLib(libraryId, major, minor, lcid, library);
}

int32_t ServeSetErrorInfo(uint32_t reserved, ComErrorInfo* errorInfo) {
  return ole::SetErrorInfo(reserved, errorInfo);
}

void Install(StandInHost& host) {
  host.Serve<LoadRegTypeLib_HostSlot>(&ServeLoadRegTypeLib);
  host.Serve<SetErrorInfo_HostSlot>(&ServeSetErrorInfo);
}

HostServiceRegistrar registrar(&Install);

}  // namespace
}  // namespace zor::standin
