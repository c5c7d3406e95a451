// Serves the OLE Automation functions that the modules reach through host
// slots (family 10): the slots are the OLE stand-in's own functions.
#include "frame/host_slots.h"
#include "platform/host/standin_host.h"
#include "platform/ole/ole.h"

namespace zor::standin {
namespace {

void Install(StandInHost& host) {
  host.Serve<LoadRegTypeLib_HostSlot, &ole::LoadRegTypeLib, ComThrownAnswer>();
  host.Serve<SetErrorInfo_HostSlot, &ole::SetErrorInfo, ComThrownAnswer>();
}

HostServiceRegistrar registrar(&Install);

}  // namespace
}  // namespace zor::standin
