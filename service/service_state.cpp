// The service's instance record: made with its tracking table and
// transport table, ended with its packages and transport modules.
#include "service/service_state.h"

#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/host_slots.h"
#include "frame/status.h"
#include "service/tracking_table.h"

namespace zor {
namespace {

inline constexpr uint32_t kStateAllocFlags = 0x2002;

// Ends a state, also one whose creation failed part way: the parent's
// reference, the tracking table with the packages it still holds, the
// transport modules, the release callback and the record itself.
void StateTearDown(ComponentImpl* component, CallContext* context, ServiceState* state) {
  if (state->parent != nullptr) {
    ContextInstanceRelease(context, state->parent);
    state->parent = nullptr;
  }
  if (state->table != nullptr) {
    // The packages still tracked reach TrackedPackageRelease, which needs
    // a CallContext.
    state->savedContext = context;
    TrackingTableDestroy(state->table);
    state->table = nullptr;
  }
  // Packages first, then every loaded module by its handle: a row's
  // publish module before its retrieve module.
  UnloadTransports(&state->transports);
  if (state->releaseCallback != nullptr)
    kqCallbackRelease(reinterpret_cast<HostCallback>(state->releaseCallback));
  HostFree(component->allocator, state, sizeof(ServiceState));
}

}  // namespace

StatusCode ServiceStateNew(ComponentImpl* component, CallContext* context) {
  auto* state = static_cast<ServiceState*>(HostAllocate(component->allocator, sizeof(ServiceState),
                                                        kStateAllocFlags));
  if (state == nullptr) return ContextFail(context, kStatusNoMemory);
  component->instance = state;
  state->nextPackageId = 1;
  StatusCode status = TrackingTableCreate(kTrackingFlagsService, 0, 0, kServiceTrackingKinds,
                                          kServiceTrackingAreas, &state->table);
  if (status == 0) {
    state->releaseCallback = &TrackedPackageRelease;
    TrackingTableSetRelease(state->table, kTrackTopLevelPackage, &TrackedPackageRelease);
    // Without a callback vector the service's packages would never be
    // destroyed with the table.
    if (state->table->releaseCallbacks == nullptr) status = kStatusNoMemory;
  }
  if (status == 0) status = InitTransportTable(&state->transports);
  if (status == 0) return 0;
  StateTearDown(component, context, state);
  component->instance = nullptr;
  return ContextFail(context, status);
}

StatusCode ServiceStateFree(ComponentImpl* component, CallContext* context) {
  StateTearDown(component, context, StateOf(component));
  return 0;
}

StatusCode TrackedPackageRelease(TrackedItem* item) {
  auto* state = static_cast<ServiceState*>(item->userData);
  return ClassObjectDestroyInstance(state->savedContext, static_cast<InstanceHandle*>(item->object));
}

StatusCode ResultPackageServiceLogicInit(ComponentImpl* component, CallContext*, InstanceHandle* parent) {
  ServiceState* state = StateOf(component);
  state->parent = parent;
  // The state's reference; given back when the state ends.
  if (parent != nullptr) AtomicCountAdd(&parent->refCount, 1);
  return 0;
}

StatusCode ResultPackageServiceLogicParentGet(ComponentImpl* component, CallContext* context, void** parent) {
  // The cast's status is the result; the error setter is not called.
  StatusCode status = ContextInterfaceGet(context, StateOf(component)->parent, &kUtilitiesInterfaceId,
                                          reinterpret_cast<InterfaceInstance**>(parent));
  context->status = status;
  return status;
}

int32_t TakePackageId(ServiceState* state) {
  // Every taker moves the counter past the id it takes; the counter wraps.
  const int32_t id = state->nextPackageId;
  state->nextPackageId = static_cast<int32_t>(static_cast<uint32_t>(id) + 1u);
  return id;
}

StatusCode ResultPackageServiceLogicPackageIdGet(ComponentImpl* component, CallContext*, int32_t* id) {
  *id = StateOf(component)->nextPackageId;
  return 0;
}

StatusCode ResultPackageServiceLogicPackageIdSet(ComponentImpl* component, CallContext*, int64_t id) {
  StateOf(component)->nextPackageId = static_cast<int32_t>(id);
  return 0;
}

}  // namespace zor
