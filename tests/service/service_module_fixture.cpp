/*
 * Provides the shared setup for the service tests: it registers the component classes through
 * ComponentClasses, caches the class objects, the service and its parent, and makes a fresh
 * temporary archive directory for each test. Call sends arguments to wrapper slots using the
 * classes' call context, and Text, List and DestroyArray create or free host strings and arrays
 * inside a ValueServiceScope. The remaining helpers read what the module recorder, the host's log
 * and event lists, and the service's tracking table have collected. ctx() and service_ come from
 * classes_, so SetUp must run before any helper, and TearDown invalidates them.
 */
#include "tests/service/service_module_fixture.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>

#include "frame/class_frame.h"
#include "frame/host_object.h"
#include "frame/tracking_table.h"
#include "frame/value_array.h"
#include "platform/host/loggers.h"
#include "platform/host/object_broker.h"
#include "service/service_state.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/support/package_inputs.h"

namespace zor::testing {

void ServiceModuleTest::SetUp() {
  HostTest::SetUp();
  standin::ModuleRecorder::Get().Reset();
  classes_ = std::make_unique<standin::ComponentClasses>(host());
  // A nonzero status stops the test and prints the failed step, since every field read below comes
  // from the classes.
  ASSERT_EQ(classes_->status(), 0u) << classes_->failedStep();
  packageClass_ = classes_->packageClass();
  serviceClass_ = classes_->serviceClass();
  htmlClass_ = classes_->htmlClass();
  service_ = classes_->service();
  parent_ = classes_->parent();
  archiveDirectory_ = std::make_unique<TempDirectory>("zor-service");
  archive_ = archiveDirectory_->path();
  ASSERT_FALSE(archive_.empty());
}

void ServiceModuleTest::TearDown() {
  // The service ends with the classes, and every package it still holds.
  classes_.reset();
  // Cleared because it pointed into the classes just ended; the archive directory is removed
  // before the host tears down.
  service_ = nullptr;
  archiveDirectory_.reset();
  HostTest::TearDown();
}

void ServiceModuleTest::Destroy(InstanceHandle* instance) {
  ClassObject* co = instance->classObject;
  // Ends the instance through its own class object's destroy operation.
  co->ops->destroyInstance(co, ctx(), instance);
}

void ServiceModuleTest::Release(void* interfaceInstance) {
  if (interfaceInstance != nullptr)
    InterfaceInstanceReleaseCall(static_cast<InterfaceInstance*>(interfaceInstance), ctx());
}

std::string ServiceModuleTest::Text(InstanceHandle* package, unsigned k) {
  char* text = nullptr;
  if (Call(package, k, &text) != 0 || text == nullptr) return "<none>";
  std::string out(text);
  // The text is copied into out before it is freed.
  ValueServiceScope scope(ctx());
  kqStringFree(ctx(), 0, text);
  return out;
}

std::string ServiceModuleTest::StorePackage(const std::string& name, const std::string& fields) {
  return StoreArchivedPackage(archive_, name, fields);
}

ValueArray* ServiceModuleTest::Strings(std::vector<std::vector<std::string>> rows) { return StringMatrix(ctx(), rows); }

ValueArray* ServiceModuleTest::List(std::vector<std::string> items) {
  ValueArray* array = nullptr;
  ValueServiceScope scope(ctx());
  kqArrayCreate(ctx(), 0, kValueTypeString, 0, static_cast<int64_t>(items.size()), &array);
  for (uint32_t i = 0; i < items.size(); ++i) {
    char* text = nullptr;
    kqStringCreate(ctx(), 0, static_cast<int64_t>(items[i].size()), &text);
    // Copies size() + 1 bytes so the terminator comes along, e.g. "ab" copies 3 bytes into a
    // string created with length 2.
    std::memcpy(text, items[i].c_str(), items[i].size() + 1);
    array->elements[i] = text;
  }
  return array;
}

void ServiceModuleTest::DestroyArray(ValueArray* array, uint32_t dimensions) {
  ValueServiceScope scope(ctx());
  kqArrayDestroy(ctx(), 0, dimensions, kValueTypeString, 0, array);
}

void ServiceModuleTest::OneQueueSubscriber(const std::function<std::string(const std::string&)>& session) {
  standin::ModuleRecorder::Get().KeepPublishedBytes(true);
  standin::StoreRepository repository;
  standin::StoreChannel c;
  // A single subscriber whose remaining fields are zero and empty, so every send to C1 reaches
  // only q.one.
  c.subscribers = {{session("QUEUE"), session("q.one"), 0, "", ""}};
  repository.channels.emplace_back(session("C1"), std::move(c));
  standin::ModuleRecorder::Get().SetRepository("ZOR-MDQ:///;ignore=true", std::move(repository));
}

std::vector<standin::ModuleCall> ServiceModuleTest::Calls(const std::string& module, const std::string& slot) {
  std::vector<standin::ModuleCall> out;
  for (auto& call : standin::ModuleRecorder::Get().Calls(module))
    if (call.slot == slot) out.push_back(call);
  return out;
}

std::vector<std::string> ServiceModuleTest::ServiceTraces() {
  std::vector<std::string> out;
  for (const auto& line : host().LoggedLines())
    if (line.logger.rfind("App.ResultPackageService", 0) == 0) out.push_back(line.text);
  return out;
}

int ServiceModuleTest::TrackedPackages() {
  TrackingTable* table = StateOf(service_->component)->table;
  int count = 0;
  // Starting from nullptr begins the walk, and nullptr ends it; only top-level package items are
  // counted.
  for (TrackedItem* i = TrackerNext(table, kTrackTopLevelPackage, nullptr); i != nullptr;
       i = TrackerNext(table, kTrackTopLevelPackage, i))
    ++count;
  return count;
}

std::vector<int> ServiceModuleTest::CallEventStates() {
  std::vector<int> out;
  for (const auto& event : standin::DeliveredEvents(host()))
    if (event.kind == kEventKindMethodCall) out.push_back(event.state);
  return out;
}

}  // namespace zor::testing
