/*
 * Brings up the ResultPackage, ResultPackageService and ResultPackageHTMLEntry classes in the
 * constructor, in a fixed order: class metadata, module class registration, the entry classes,
 * type library interfaces, call service method tables, and then one service instance created by
 * class id and given Init with a new parent. Step records a failing status with its label; the
 * registration chain stops at its first failure and returns before any interface or table is
 * added. A failure in creating the service skips the parent and Init, and any failure ends the
 * service. The destructor ends the service, drops the call context and unregisters the classes.
 */
#include "platform/entry_classes/component_classes.h"

#include "frame/com_ids.h"
#include "frame/host_access.h"
#include "frame/method_wrapper.h"
#include "platform/entry_classes/entry_classes.h"
#include "platform/host/call_service.h"
#include "platform/host/object_broker.h"
#include "platform/host/parent_object.h"
#include "src/CDOKrehci/com_interfaces.h"
#include "src/CDOKrehci/html_entry_methods.h"
#include "src/CDOKrpkgci/com_interfaces.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "src/CDOKrpsci/com_interfaces.h"
#include "src/CDOKrpsci/result_package_service_methods.h"

namespace zor::standin {

namespace rp = result_package_methods;
namespace ps = result_package_service_methods;
namespace he = html_entry_methods;

// Answers true for status 0; otherwise stores the status and label and answers false, so the ||
// chain below stops at the first failed registration.
bool ComponentClasses::Step(StatusCode status, const char* what) {
  if (status == 0) return true;
  status_ = status;
  failedStep_ = what;
  return false;
}

ComponentClasses::ComponentClasses(StandInHost& host)
    : host_(host), library_(kComponentTypeLibraryId, kTypeLibraryMajor, kTypeLibraryMinor) {
  SetModuleHost(host.host());
  context_ = std::make_unique<HostCallContext>(host);
  StartServiceManager(host);
  auto& metadata = MetadataBuilderOf(host);
  // Metadata for all three classes is added before any of them is registered.
  metadata.AddClass(kResultPackageClassId, 1, 6, "RP-MAJOR", "RP-MINOR", rp::kMethodCount,
                    {rp::kInterfaces[0].methodCount, rp::kInterfaces[1].methodCount, rp::kInterfaces[2].methodCount});
  // Ten method entries after the head (PackageIdGet and PackageIdSet share one).
  metadata.AddClass(kResultPackageServiceClassId, 1, 6, "RPS-MAJOR", "RPS-MINOR", 10,
                    {ps::kInterfaces[0].methodCount});
  metadata.AddClass(kResultPackageHTMLEntryClassId, 1, 6, "RPH-MAJOR", "RPH-MINOR", he::kMethodCount,
                    {he::kInterfaces[0].methodCount, he::kInterfaces[1].methodCount});
  if (!Step(RegisterModuleClass(host, "PUBOBJ  ", &packageClass_), "the class of PUBOBJ") ||
      !Step(RegisterModuleClass(host, "PUBSVC  ", &serviceClass_), "the class of PUBSVC") ||
      !Step(RegisterModuleClass(host, "PUBHTML ", &htmlClass_), "the class of PUBHTML") ||
      !Step(RegisterEntryClasses(host), "the entry classes"))
    return;
  library_.AddClassInterfaces(result_package_com::kInterfaceIds, rp::kTable);
  library_.AddClassInterfaces(result_package_service_com::kInterfaceIds, ps::kTable);
  library_.AddClassInterfaces(html_entry_com::kInterfaceIds, he::kTable);
  SetCallServiceMethods(host, packageClass_, &rp::kTable);
  SetCallServiceMethods(host, serviceClass_, &ps::kTable);
  SetCallServiceMethods(host, htmlClass_, &he::kTable);
  // The parent is made and Init is called only when the object exists; a failed create leaves
  // service_ null.
  if (Step(kqObjectCreate(context(), &kResultPackageServiceClassId, &service_), "the service")) {
    parent_ = NewUtilitiesParent(host);
    Step(CallWrapper(service_, ps::kInit, context(), parent_), "the service's Init");
  }
  // A service that failed its Init ends at once: the client gets none.
  if (status_ != 0) EndService();
}

// Destroys through the instance's own class object with the host's call context, then clears
// service_, so a later call, such as the destructor's, does nothing.
void ComponentClasses::EndService() {
  if (service_ != nullptr) service_->classObject->ops->destroyInstance(service_->classObject, context(), service_);
  service_ = nullptr;
}

// The service ends first because EndService calls context(), which dereferences context_;
// resetting context_ before it would leave that call nothing to use.
ComponentClasses::~ComponentClasses() {
  EndService();
  context_.reset();
  UnregisterClasses(host_);
}

}  // namespace zor::standin
