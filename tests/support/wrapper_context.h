#pragma once
// A CallContext of the stand-in host with the services a method wrapper's
// level-2 texts need plugged in: the value appenders and the trace-text
// start of the wrapper stand-in (platform/host/trace_values.h).
#include <memory>

#include "frame/call_context.h"
#include "platform/host/object_service.h"

namespace zor::testing {

class WrapperCallContext {
 public:
  explicit WrapperCallContext(standin::StandInHost& host);
  ~WrapperCallContext();
  WrapperCallContext(const WrapperCallContext&) = delete;
  WrapperCallContext& operator=(const WrapperCallContext&) = delete;
  CallContext* get() { return context_->get(); }
  operator CallContext*() { return context_->get(); }

 private:
  std::unique_ptr<standin::HostCallContext> context_;
  CallContextObjectOps objectOps_{};
  CallMonitorTextOps textOps_{};
  const CallMonitorTextOps* savedTextOps_ = nullptr;
};

}  // namespace zor::testing
