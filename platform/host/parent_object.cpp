// A parent object with a Utilities interface.
#include "platform/host/parent_object.h"

#include <memory>
#include <mutex>
#include <vector>

#include "frame/call_context.h"
#include "frame/com_ids.h"
#include "platform/host/object_service.h"

namespace zor::standin {
namespace {

// The last release ends the InterfaceInstance, which gives its reference
// on the parent back.
void* const kUtilitiesTable[] = {GuardedWord<&HostInterfaceAddRef>(),
                                 GuardedWord<&HostInterfaceRelease>()};

struct ParentState {
  std::mutex mutex;
  ClassObject parentClass{};
  InterfaceEntry interfaces[1]{};
  std::vector<std::unique_ptr<InstanceHandle>> parents;
};

}  // namespace

InstanceHandle* NewUtilitiesParent(StandInHost& host) {
  ParentState& state = host.State<ParentState>();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.parentClass.interfaceCount == 0) {
    state.interfaces[0].iid = &kUtilitiesInterfaceId;
    state.interfaces[0].vtable = kUtilitiesTable;
    state.parentClass.interfaces = state.interfaces;
    state.parentClass.interfaceCount = 1;
  }
  state.parents.push_back(std::make_unique<InstanceHandle>());
  InstanceHandle* parent = state.parents.back().get();
  parent->classObject = &state.parentClass;
  parent->refCount = 1;
  return parent;
}

}  // namespace zor::standin
