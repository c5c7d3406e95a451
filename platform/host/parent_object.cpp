// A parent object with a Utilities interface.
#include "platform/host/parent_object.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "frame/call_context.h"
#include "frame/com_ids.h"

namespace zor::standin {
namespace {

int32_t CountAdd(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

StatusCode UtilitiesAddRef(InterfaceInstance* instance, CallContext*, int32_t* count) {
  const int32_t now = CountAdd(&instance->refCount, 1);
  if (count != nullptr) *count = now;
  return 0;
}

// The last release ends the InterfaceInstance, which gives its reference
// on the parent back.
StatusCode UtilitiesRelease(InterfaceInstance* instance, CallContext* context, int32_t* count) {
  const int32_t now = CountAdd(&instance->refCount, -1);
  if (count != nullptr) *count = now;
  if (now != 0) return 0;
  return kqInterfaceInstanceDestroy(context, instance);
}

void* const kUtilitiesTable[] = {reinterpret_cast<void*>(&UtilitiesAddRef),
                                 reinterpret_cast<void*>(&UtilitiesRelease)};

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
