#pragma once
// A COM client of the object modules for the fuzz targets: PUBOBJ, PUBSVC
// and PUBHTML loaded by name (the fuzz build's instrumented copies), each
// class registered with the metadata the host keeps for it, the outside
// entry classes beside them, the OLE stand-in's type library taught every
// interface of the three classes, and a service made by class id and
// initialised with a parent, as a late-bound client finds it.
//
// Made once per process (libFuzzer ends the process without unwinding).
#include <functional>
#include <string>
#include <vector>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/method_table.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"
#include "platform/ole/late_bound.h"
#include "platform/ole/ole.h"
#include "tests/fuzz/fuzz_modules.h"

namespace zor::fuzz {

class ComClient {
 public:
  // The client of the process, made on first use.
  static ComClient& Shared();

  standin::StandInHost& host() { return host_; }
  CallContext* context() { return classes_->context(); }
  InstanceHandle* service() const { return service_; }
  standin::LateBoundObject& serviceObject() { return *serviceObject_; }

  // The method table of the instance's class when it is one of the three
  // module classes, else null (an outside entry or stream object).
  const ClassMethodTable* TableOf(const InstanceHandle* instance) const;

  // A new package made by the service's CreateResultPackage, which the
  // caller holds (stops the run when none is made).
  InterfaceInstance* NewPackage(const char16_t* description);
  // Gives back what a call handed out (an object's reference, a text, an
  // array) and empties the variant.
  void Settle(VARIANT* result);
  // Closes a package the client made or was handed, then lets go of it:
  // the service keeps every package until it is closed.
  void ClosePackage(InterfaceInstance* package);

  // A member by name on interface `iface` of an instance, late-bound.
  HRESULT Invoke(InstanceHandle* instance, size_t iface, const char16_t* name, std::vector<VARIANT> arguments,
                 VARIANT* result, uint16_t flags = DISPATCH_METHOD);
  // A package's EntryCount, or -1 when the getter fails.
  int32_t EntryCount(InstanceHandle* package);
  // Stops the run unless the package lists (ListEntries) as many entries as
  // it counts and hands out (GetEntry) each of them and no more. Each entry
  // object handed out goes to `visit` (may be empty), which must not keep it.
  // `textsMayBeRefused`: a listed text may be no text of the session (a
  // stored package's), so ListEntries may refuse the listing with
  // DISP_E_TYPEMISMATCH, handing out no array.
  void CheckEntries(InstanceHandle* package, const std::function<void(int32_t, InterfaceInstance*)>& visit = {},
                    bool textsMayBeRefused = false);

  // Live blocks of the host's and the task's allocators, and of the
  // allocator of the memory context the module objects are made in (their
  // instances, records and entries).
  size_t HostBlocks() { return host_.hostAllocator().liveBlocks(); }
  size_t TaskBlocks() { return host_.taskAllocator().liveBlocks(); }
  size_t InstanceBlocks();

  // What the host holds, as a target keeps it once its first input has
  // warmed the host and the modules up: the three counts and the file
  // references assigned.
  struct HostHoldings {
    size_t host;
    size_t task;
    size_t instance;
    std::vector<std::string> fileReferences;
  };
  HostHoldings Holdings();

  // Stops the run when the allocators hold other than `kept.host` and
  // `kept.task` blocks, the objects' memory other than `kept.instance`, the
  // host other file references than `kept.fileReferences`
  // (CheckFileReferences), or the host has something to report; then
  // forgets its messages.
  void CheckSettled(const HostHoldings& kept);

 private:
  ComClient();

  InstrumentedModules modules_;  // before the host, which reads the module directory
  standin::StandInHost host_;
  standin::ComponentClasses* classes_ = nullptr;
  ClassObject* packageClass_ = nullptr;
  ClassObject* serviceClass_ = nullptr;
  ClassObject* htmlClass_ = nullptr;
  InstanceHandle* service_ = nullptr;
  standin::LateBoundObject* serviceObject_ = nullptr;
};

// The name a client finds a member by, as the type library registers it:
// the method's own, or for a property getter the property's.
std::u16string MemberName(const MethodInfo& method, bool propertyName);

}  // namespace zor::fuzz
