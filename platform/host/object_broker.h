#pragma once
// Stand-in host: the object broker of the CallContext.
//
// - Classes are registered as the host registers a component: its module
//   main (the one its module descriptor names) builds the class data from
//   the monitor, then the class's InitClassObject makes the class object.
//   RegisterModuleClass loads a module by name and registers the class of
//   its descriptor; RegisterClass does the same for a module main at hand.
//   Every registered class is ended (class object, then class data, last
//   registered first) by UnregisterClasses or when the host finishes.
// - kqObjectCreate (CallContext +0x10, entry +0x00): (context, class id,
//   address of the new compRef) makes an instance of a registered class
//   through its class object's ClassNew; the outside stream classes
//   (stream_objects.h) are always there.
// - kqInterfaceGet (CallContext +0x08, entry +0xA8): (compRef, context,
//   interface id, address of the result) hands out a "DOKI"
//   InterfaceInstance on the class's vtable of that interface. It holds
//   one reference on compRef, given back when its count reaches 0
//   (kqInterfaceInstanceDestroy).
#include <cstdint>
#include <functional>
#include <string_view>

#include "frame/class_records.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"

namespace zor::standin {

StatusCode RegisterClass(StandInHost& host, ClassRegistration::ModuleMain main, ClassObject** out = nullptr);
StatusCode RegisterModuleClass(StandInHost& host, std::string_view module8, ClassObject** out = nullptr);
// The class object registered under the class id, or null.
ClassObject* RegisteredClass(StandInHost& host, const ComGuid& classId);
void UnregisterClasses(StandInHost& host);

// The status kqObjectCreate answers instead of creating (0: create).
void SetObjectCreateStatus(StandInHost& host, StatusCode status);
// Runs the hook with the class id at the start of every kqObjectCreate,
// outside the broker's mutex, so it may call YieldTask: making an object
// becomes a waiting point (tests of several tasks). Null removes it.
void SetObjectCreateHook(StandInHost& host, std::function<void(const ComGuid& classId)> hook);
// Makes kqInterfaceGet (a cast) answer the status the function returns
// for the instance and interface id, handing out nothing, while it returns
// nonzero (null: every cast runs). The function runs outside the broker's
// mutex, so it may call the host (e.g. mark the task interrupted).
void SetInterfaceGetFailure(StandInHost& host,
                            std::function<StatusCode(InstanceHandle* compRef, const ComGuid& iid)> fails);
struct ObjectBrokerCounts {
  int creates = 0;         // kqObjectCreate calls
  int interfaceGets = 0;   // kqInterfaceGet calls
  int interfacesLive = 0;  // InterfaceInstances of kqInterfaceGet not yet destroyed
};
ObjectBrokerCounts ObjectBrokerCountsOf(StandInHost& host);

// The two operations, installed into every CallContext's tables.
decltype(CallContextObjectOps::objectCreate) ObjectCreateOp();
decltype(CallContextValueOps::interfaceGet) InterfaceGetOp();
// Called by kqInterfaceInstanceDestroy before it frees an instance: gives
// back the compRef reference of an instance that kqInterfaceGet made.
void InterfaceInstanceEnding(CallContext* context, InterfaceInstance* instance);

}  // namespace zor::standin
