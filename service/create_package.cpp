// Package objects made by the service: CreatePackage from an InitRecord.
#include "frame/class_frame.h"
#include "frame/com_ids.h"
#include "frame/init_record.h"
#include "frame/method_table.h"
#include "frame/status.h"
#include "package/records.h"
#include "service/service_state.h"

namespace zor {
namespace {

// Method 25 of ResultPackage: Init (new object, CallContext, InitRecord),
// its argument passed as a wrapper's word.
inline constexpr int kPackageInitSlot = 25;
using PackageInitFn = StatusCode (*)(InstanceHandle* compRef, CallContext* context, uint64_t init);

// The cast to the first ResultPackage interface; on success the creation's
// reference goes, the interface in *retval holding the package.
StatusCode HandOutPackage(CallContext* context, InstanceHandle* package, void** retval) {
  StatusCode status =
      ContextInterfaceGet(context, package, &kResultPackageInterface1Id, reinterpret_cast<InterfaceInstance**>(retval));
  context->status = status;
  if (status == 0) CompRefRelease(package, context);
  return status;
}

}  // namespace

StatusCode CreatePackageFromInit(ComponentImpl* component, CallContext* context, InitRecord* init,
                                 InstanceHandle** out, bool* initCalled) {
  ServiceState* state = StateOf(component);
  if (initCalled != nullptr) *initCalled = false;
  *out = nullptr;
  init->tracking = state->table;
  if (init->record != nullptr) init->record->packageId = static_cast<uint32_t>(TakePackageId(state));

  StatusCode status = ContextObjectCreate(context, &kResultPackageClassId, out);
  context->status = status;
  if (status != 0) {
    if (*out != nullptr) {
      ClassObjectDestroyInstance(context, *out);
      *out = nullptr;
    }
    return ContextErrorSet(context, status);
  }

  // A package without container belongs to the service itself: top-level,
  // holding a reference on the service for the length of this call.
  InstanceHandle* service = nullptr;
  if (init->container == nullptr) {
    service = component->compRef;
    AtomicCountAdd(&service->refCount, 1);
    init->container = service;
    init->mode = kPackageTopLevel;
  }
  if (init->allocator == nullptr) init->allocator = component->allocator;

  auto packageInit = reinterpret_cast<PackageInitFn>((*out)->classObject->wrappers[kPackageInitSlot]);
  // Init stores the record in the object before anything can fail: from
  // here on the record is the object's.
  if (initCalled != nullptr) *initCalled = true;
  status = packageInit(*out, context, ToWord(init));
  if (status == 0 && init->mode != kPackageNested) {
    if (TrackerAdd(state->table, kTrackTopLevelPackage, *out, kTrackScopeService, state) == nullptr) {
      ClassObjectDestroyInstance(context, *out);
      *out = nullptr;
      status = ContextFail(context, kStatusNoMemory);
    } else {
      // The table's reference.
      AtomicCountAdd(&(*out)->refCount, 1);
    }
  }
  // The service's reference goes back on every path, or the service
  // would never end. An Init failure leaves the object to the caller.
  if (service != nullptr) ContextInstanceRelease(context, service);
  return status;
}

StatusCode CreatePackageHandedOut(ComponentImpl* component, CallContext* context, InitRecord* init, void** retval,
                                  bool* initCalled) {
  InstanceHandle* package = nullptr;
  StatusCode status = CreatePackageFromInit(component, context, init, &package, initCalled);
  if (status == 0 && package != nullptr) {
    status = HandOutPackage(context, package, retval);
    if (status == 0) return 0;
  }
  if (package != nullptr) ClassObjectDestroyInstance(context, package);
  return status;
}

StatusCode ResultPackageServiceLogicCreatePackage(ComponentImpl* component, CallContext* context, InitRecord* init,
                                                  InstanceHandle** out) {
  return CreatePackageFromInit(component, context, init, out, nullptr);
}

}  // namespace zor
