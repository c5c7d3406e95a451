#include "tests/support/wrapper_context.h"

#include "platform/host/trace_values.h"

namespace zor::testing {

WrapperCallContext::WrapperCallContext(standin::StandInHost& host)
    : context_(std::make_unique<standin::HostCallContext>(host)) {
  CallContext* context = context_->get();
  objectOps_ = *context->objectOps;
  standin::InstallValueAppenders(&objectOps_);
  context->objectOps = &objectOps_;
  CallMonitor* monitor = context->dispatch->monitor;
  // Kept so the destructor can put it back; otherwise the monitor would point into textOps_ after
  // this object ends.
  savedTextOps_ = monitor->textOps;
  textOps_ = *monitor->textOps;
  textOps_.traceTextStart = standin::kGuarded<&standin::StartTraceText>;
  monitor->textOps = &textOps_;
}

WrapperCallContext::~WrapperCallContext() { context_->get()->dispatch->monitor->textOps = savedTextOps_; }

}  // namespace zor::testing
