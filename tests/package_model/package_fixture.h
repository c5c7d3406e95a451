#pragma once
// Packages of the real pubobj module, made by the package-service double:
// the module is loaded by name and its class registered from its module
// main; the double's class is registered from its own. Methods are called
// through the package's method-wrapper table, as the host and other
// components call them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/class_records.h"
#include "frame/com_ids.h"
#include "frame/init_record.h"
#include "frame/value_array.h"
#include "package/records.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "platform/host/object_service.h"
#include "platform/host/values.h"
#include "platform/modules/module_recorder.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/support/host_test.h"
#include "tests/support/service_double.h"
#include "tests/support/temp_directory.h"

namespace zor::testing {

namespace rp = result_package_methods;

class PackageTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CallContext* ctx() { return context_->get(); }
  // Registers the ResultPackage class: by default from the pubobj module
  // loaded by name.
  virtual StatusCode RegisterPackageClass() {
    return standin::RegisterModuleClass(host(), "PUBOBJ  ", &packageClass_);
  }

  // A new PackageRecord from the service's allocator, as the service makes them.
  PackageRecord* NewRecord(const char* description, double expiration = 0.0, int32_t entries = 0);
  // A top-level package of a record (the package owns the record), held
  // by the service's table only.
  InstanceHandle* NewPackage(PackageRecord* record);
  // A top-level package read through a transport on first use.
  InstanceHandle* StoredPackage(const std::string& keyword, const std::string& information,
                                ValueArray* properties = nullptr, const UpdateKey* key = nullptr);
  // A nested package under `parent` wrapping `record` (the test keeps the record).
  InstanceHandle* NestedPackage(InstanceHandle* parent, PackageRecord* record);
  // Ends a package the test holds (through its class object).
  void Destroy(InstanceHandle* package);
  void DropCreation(InstanceHandle* package);
  // The service's RemoveEntry (its method 10).
  StatusCode ServiceRemove(InstanceHandle* package) {
    using Remove = StatusCode (*)(InstanceHandle*, CallContext*, uint64_t);
    return reinterpret_cast<Remove>(service_->classObject->wrappers[10])(service_, ctx(), ToWord(package));
  }

  // Slot k of the package's method-wrapper table.
  template <typename... A>
  StatusCode Call(InstanceHandle* package, unsigned k, A... args) {
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, std::conditional_t<true, uint64_t, A>...);
    return reinterpret_cast<Fn>(package->classObject->wrappers[k])(package, ctx(), ToWord(args)...);
  }
  std::string Text(InstanceHandle* package, unsigned k, StatusCode* status = nullptr);
  PackageRecord* RecordOf(InstanceHandle* package);
  // A stored package in the archive directory: its manifest fields after
  // the "package" line.
  std::string StorePackage(const std::string& name, const std::string& fields);
  // A string array of the host's value services.
  ValueArray* Strings(std::vector<std::vector<std::string>> rows);
  void DestroyArray(ValueArray* array);
  std::vector<standin::ModuleCall> RetrieveCalls(const std::string& slot);

  ClassObject* packageClass_ = nullptr;
  InstanceHandle* service_ = nullptr;
  std::unique_ptr<standin::HostCallContext> context_;
  std::unique_ptr<TempDirectory> archiveDirectory_;
  std::filesystem::path archive_;
};

}  // namespace zor::testing
