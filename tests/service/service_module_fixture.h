#pragma once
// ResultPackageService of the real pubsvc module, with ResultPackage of the
// real pubobj module and ResultPackageHTMLEntry of the real pubhtml module,
// started as the host starts them for a COM client (ComponentClasses: the
// classes registered from their module mains, the outside entry classes,
// the type library and the call service). The service is created by class
// id and initialised with a parent; its methods are called through its
// method-wrapper table, as packages and the host call them, or late-bound.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/class_records.h"
#include "frame/com_ids.h"
#include "frame/method_table.h"
#include "platform/entry_classes/component_classes.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpsci/result_package_service_methods.h"
#include "tests/support/host_test.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {

namespace ps = result_package_service_methods;

class ServiceModuleTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CallContext* ctx() { return classes_->context(); }

  // Slot k of an instance's method-wrapper table.
  template <typename... A>
  StatusCode Call(InstanceHandle* target, unsigned k, A... args) {
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, std::conditional_t<true, uint64_t, A>...);
    return reinterpret_cast<Fn>(target->classObject->wrappers[k])(target, ctx(), ToWord(args)...);
  }
  template <typename... A>
  StatusCode Service(unsigned k, A... args) {
    return Call(service_, k, args...);
  }

  // Ends an instance through its class object.
  void Destroy(InstanceHandle* instance);
  // Ends the service before the test does (service_ is null after).
  void EndService() {
    classes_->EndService();
    service_ = nullptr;
  }
  // Gives back an interface instance handed out to the test.
  void Release(void* interfaceInstance);
  // The package behind an interface instance handed out by the service.
  static InstanceHandle* PackageOf(void* interfaceInstance) {
    return static_cast<InterfaceInstance*>(interfaceInstance)->compRef;
  }
  // A text output of a package method (e.g. its Description).
  std::string Text(InstanceHandle* package, unsigned k);

  // A stored package in the archive directory: its manifest fields after
  // the "package" line; nested packages live in subdirectories named by
  // the entries' "package" fields.
  std::string StorePackage(const std::string& name, const std::string& fields);
  // String arrays of the host's value services (2-D, or 1-D with one column).
  ValueArray* Strings(std::vector<std::vector<std::string>> rows);
  ValueArray* List(std::vector<std::string> items);
  void DestroyArray(ValueArray* array, uint32_t dimensions = 2);

  // Sends to channel C1 reach one subscriber: QUEUE, destination q.one, in
  // the repository the service looks channels up in; the texts as
  // `session` gives them in the session's characters. The bytes modules
  // publish are kept.
  static void OneQueueSubscriber(const std::function<std::string(const std::string&)>& session);

  // Calls of a stand-in module's slot, in order.
  static std::vector<standin::ModuleCall> Calls(const std::string& module, const std::string& slot);
  // Lines the service's loggers wrote (logger names beginning with
  // "App.ResultPackageService").
  std::vector<std::string> ServiceTraces();
  // States of the method-call events delivered so far (2 start, 1 end).
  std::vector<int> CallEventStates();
  // The packages the service's table holds.
  int TrackedPackages();

  std::unique_ptr<standin::ComponentClasses> classes_;
  ClassObject* serviceClass_ = nullptr;
  ClassObject* packageClass_ = nullptr;
  ClassObject* htmlClass_ = nullptr;
  InstanceHandle* service_ = nullptr;
  InstanceHandle* parent_ = nullptr;
  std::unique_ptr<TempDirectory> archiveDirectory_;
  std::filesystem::path archive_;
};

}  // namespace zor::testing
