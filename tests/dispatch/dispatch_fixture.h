#pragma once
// A ResultPackage class object whose dispatch and interface tables are the
// generated ones and whose MethodWrapperTable holds recording wrappers, on
// the stand-in host's metadata, instances and CallContexts.
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "frame/call_frame.h"
#include "frame/class_frame.h"
#include "frame/timed_dispatch.h"
#include "platform/host/dispatch_objects.h"
#include "platform/host/object_service.h"
#include "src/CDOKrpkgci/result_package_methods.h"
#include "tests/support/host_test.h"

namespace zor::testing {

namespace rp = result_package_methods;

// One call that reached a wrapper.
struct SeenCall {
  unsigned k = 0;
  InstanceHandle* compRef = nullptr;
  CallContext* context = nullptr;
  int32_t refCount = 0;  // the instance's count while the wrapper ran
  const MethodDescriptor* interfaceMethod = nullptr;
  std::vector<uint64_t> words;
};

// What the wrappers do: record the call, then run the action of the
// method (when there is one) or answer `status`.
struct WrapperBehaviour {
  std::mutex mutex;
  std::vector<SeenCall> calls;
  StatusCode status = 0;
  std::function<StatusCode(const SeenCall&)> action;
  bool record = true;
};
WrapperBehaviour& Behaviour();

template <unsigned K, typename Seq = std::make_index_sequence<rp::Method<K>::Arguments::size>>
struct RecordingWrapper;
template <unsigned K, std::size_t... I>
struct RecordingWrapper<K, std::index_sequence<I...>> {
  template <std::size_t>
  using Word = uint64_t;
  static StatusCode Call(InstanceHandle* compRef, CallContext* context, Word<I>... w) {
    SeenCall seen;
    seen.k = K;
    seen.compRef = compRef;
    seen.context = context;
    seen.refCount = std::atomic_ref<int32_t>(compRef->refCount).load();
    seen.interfaceMethod = context->interfaceMethod;
    seen.words = {w...};
    WrapperBehaviour& b = Behaviour();
    std::function<StatusCode(const SeenCall&)> action;
    StatusCode status;
    {
      std::lock_guard<std::mutex> lock(b.mutex);
      action = b.action;
      status = b.status;
      if (b.record) b.calls.push_back(seen);
    }
    return action ? action(seen) : status;
  }
};

class DispatchTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  CallContext* ctx() { return context_->get(); }
  ClassObject* classObject() { return &classObject_; }
  ClassMetadata* metadata() { return metadata_; }
  // The generated tables.
  void** dispatchTable() { return dispatch_; }
  void** interfaceTable(unsigned i) { return interfaces_[i].data(); }
  // The interface-level descriptor of entry n of interface i.
  const MethodDescriptor* InterfaceDescriptor(unsigned i, unsigned n) {
    return &metadata_->interfaces[i].metadata->methods[n];
  }

  // A new instance of the class (count 1).
  InstanceHandle* NewInstance();
  // Gives back one reference; the last destroys the instance.
  void Release(InstanceHandle* compRef);

  // Dispatches method k as a COM proxy does (interface 0 unless the method
  // is only on a later one), with the slots given. Answers the status the
  // frame carries back; *returned gets what the dispatch itself answered.
  int32_t Dispatch(unsigned k, InstanceHandle* compRef, std::vector<ArgumentSlot> slots, CallFrame* frameOut = nullptr,
                   CallContext* context = nullptr, int32_t* returned = nullptr);
  static ArgumentSlot Slot(uint8_t type, uint64_t value);
  // The clock answers these times in turn (then keeps the last).
  void SetTimes(std::vector<double> times);

  std::vector<SeenCall> Calls();

 private:
  std::unique_ptr<standin::HostCallContext> context_;
  ClassObject classObject_{};
  ClassMetadata* metadata_ = nullptr;
  void* wrappers_[1 + rp::kMethodCount] = {};
  void* dispatch_[2 + rp::kMethodCount] = {};
  std::vector<void*> interfaces_[3];
  std::shared_ptr<std::pair<std::mutex, std::pair<std::vector<double>, size_t>>> times_;
};

}  // namespace zor::testing
