#pragma once
// A host test with a clean module recorder, and a watch on the module
// loader's arguments.
#include <cstdint>
#include <string>
#include <vector>

#include "frame/host_slots.h"
#include "frame/transport_table.h"
#include "platform/modules/module_recorder.h"
#include "tests/support/host_test.h"

namespace zor::testing {

// One kqModuleLoad as the stand-in loader saw it.
struct LoadCall {
  std::string name;  // 8 characters as passed
  uint64_t flags = 0;
  uint64_t arg4 = 0;
  uint64_t arg5 = 0;
  uint64_t last = 0;
};

class TransportTest : public HostTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  standin::ModuleRecorder& recorder() { return standin::ModuleRecorder::Get(); }
  HostAllocator* pool() { return host().hostAllocator().get(); }
  const std::vector<LoadCall>& loads() const;
  // Loads of the module (trimmed 8-character name) so far.
  int LoadsOf(const std::string& name) const;
  // kqModuleLoad of the module answers the status (0: loads again).
  void FailLoad(const std::string& name, StatusCode status);

  // Loads a row's retrieve module the way the package service does.
  StatusCode LoadRetrieveModule(TransportEntry* row);

  // Calls recorded for one module and slot.
  std::vector<standin::ModuleCall> CallsOf(const std::string& module, const std::string& slot);

 private:
  int liveContexts_ = 0;
};

}  // namespace zor::testing
