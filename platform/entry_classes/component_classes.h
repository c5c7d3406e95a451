#pragma once
// The three classes of the object modules started as the host starts them
// for a COM client, in one step:
//   - PUBOBJ, PUBSVC and PUBHTML loaded by name, each class registered from
//     the module main its descriptor names, with the class metadata the
//     host keeps for it (ResultPackage, ResultPackageService,
//     ResultPackageHTMLEntry);
//   - the four outside entry classes (file, library member, reference and
//     viewer entries) beside them;
//   - the OLE stand-in's type library taught every interface of the three
//     classes, so that members are found by name;
//   - the host's call service taught their method tables;
//   - a ResultPackageService made by class id and initialised with a
//     parent, as the host's class factory hands one to a client.
//
//   zor::standin::StandInHost host;
//   zor::standin::ComponentClasses classes(host);
//   if (classes.status() != 0) ...                // classes.failedStep() says which
//   zor::standin::LateBoundObject service(classes.service());
//
// The program's module host is set to `host` (the entry classes run on the
// frame linked into the program). When the object ends it ends the service,
// and with it every package the service still holds, then the classes.
#include <memory>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/status.h"
#include "platform/host/object_service.h"
#include "platform/host/standin_host.h"
#include "platform/ole/ole.h"

namespace zor::standin {

class ComponentClasses {
 public:
  explicit ComponentClasses(StandInHost& host);
  ~ComponentClasses();
  ComponentClasses(const ComponentClasses&) = delete;
  ComponentClasses& operator=(const ComponentClasses&) = delete;

  // 0 when every step went; else the status of the step that failed (and
  // nothing after it was done).
  StatusCode status() const { return status_; }
  // The step that failed ("" when none did), e.g. "the class of PUBHTML".
  const char* failedStep() const { return failedStep_; }

  // The initialised service (null when a step failed, or once ended).
  InstanceHandle* service() const { return service_; }
  // Ends the service now, and with it every package it still holds; the
  // classes stay registered until the object ends.
  void EndService();
  // The parent the service was initialised with.
  InstanceHandle* parent() const { return parent_; }
  // A call context of the host, for the program's own calls.
  CallContext* context() { return context_->get(); }
  ClassObject* packageClass() const { return packageClass_; }
  ClassObject* serviceClass() const { return serviceClass_; }
  ClassObject* htmlClass() const { return htmlClass_; }

 private:
  bool Step(StatusCode status, const char* what);

  StandInHost& host_;
  StatusCode status_ = 0;
  const char* failedStep_ = "";
  TypeLibraryRegistration library_;
  std::unique_ptr<HostCallContext> context_;
  ClassObject* packageClass_ = nullptr;
  ClassObject* serviceClass_ = nullptr;
  ClassObject* htmlClass_ = nullptr;
  InstanceHandle* service_ = nullptr;
  InstanceHandle* parent_ = nullptr;
};

}  // namespace zor::standin
