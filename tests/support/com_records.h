#pragma once
// The COM records of one instance as the host's COM server makes them
// (instance handle, class object with its class and interface metadata,
// server, binding, wrapper, one COM object per interface of the module's
// InterfaceMap), and a kernel call service that keeps what a COM proxy
// hands it, for tests of a class's proxies.
#include <gtest/gtest.h>

#include <vector>

#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/com_binding.h"
#include "frame/host_object.h"
#include "tests/support/host_test.h"

namespace zor::testing {

template <unsigned kMethods, unsigned kInterfaces>
struct ComInstanceRecords {
  InstanceHandle compRef{};
  ClassObject classObject{};
  ClassMetadata metadata{};
  MethodDescriptor classMethods[kMethods + 3]{};
  InterfaceMetadata interfaceMetadata[kInterfaces]{};
  MethodDescriptor interfaceMethods[kInterfaces][kMethods + 3]{};
  InterfaceMetadataItem interfaceItems[kInterfaces]{};
  ComServer server{};
  ComBinding binding{};
  ComWrapper wrapper{};
  ComInterfaceObject objects[kInterfaces]{};

  ComInstanceRecords() {
    compRef.classObject = &classObject;
    classObject.metadata = &metadata;
    metadata.methods = classMethods;
    metadata.interfaces = interfaceItems;
    for (unsigned i = 0; i < kInterfaces; ++i) {
      interfaceMetadata[i].methods = interfaceMethods[i];
      interfaceItems[i].metadata = &interfaceMetadata[i];
    }
    server.callServiceHandle = &server;
    binding.compRef = &compRef;
    binding.server = &server;
    wrapper.binding = &binding;
    wrapper.refCount = 1;
    for (unsigned i = 0; i < kInterfaces; ++i) {
      objects[i].table = kInterfaceMap[i].table;
      objects[i].wrapper = &wrapper;
    }
  }
};

// What the last call of the recording call service was handed.
struct ProxyCallSeen {
  int calls = 0;
  CallEnvelope envelope{};
  CallFrame frame{};
  std::vector<ArgumentSlot> slots;
};
inline ProxyCallSeen g_proxyCallSeen;

// Keeps the envelope, the frame and its slots, and answers 0x1234 as the
// call's result.
inline int32_t RecordingCallService(KernelObject*, void*, CallEnvelope* envelope, int32_t* result, uint64_t,
                                    uint64_t) noexcept {
  ProxyCallSeen& seen = g_proxyCallSeen;
  ++seen.calls;
  seen.envelope = *envelope;
  seen.frame = *envelope->frame;
  seen.slots.assign(envelope->frame->slots, envelope->frame->slots + envelope->frame->slotCount);
  *result = 0x1234;
  return 0;
}

// A host whose kernel call service is the recording one, and one instance.
template <unsigned kMethods, unsigned kInterfaces>
class ProxyCallTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    g_proxyCallSeen = ProxyCallSeen{};
    host().kernel()->callService = &RecordingCallService;
  }
  const ProxyCallSeen& seen() const { return g_proxyCallSeen; }

  ComInstanceRecords<kMethods, kInterfaces> instance;
};

}  // namespace zor::testing
