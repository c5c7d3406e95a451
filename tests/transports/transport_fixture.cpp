#include "tests/transports/transport_fixture.h"

#include <cstring>

namespace zor::testing {
namespace {

using LoadFn = StatusCode (*)(void**, const char*, uint64_t, uint64_t, uint64_t, uint64_t);
LoadFn g_realLoad = nullptr;
std::vector<LoadCall> g_loads;

StatusCode WatchedLoad(void** handle, const char* name, uint64_t flags, uint64_t arg4,
                       uint64_t arg5, uint64_t last) {
  g_loads.push_back({std::string(name, strnlen(name, 8)), flags, arg4, arg5, last});
  return g_realLoad(handle, name, flags, arg4, arg5, last);
}

}  // namespace

void TransportTest::SetUp() {
  HostTest::SetUp();
  recorder().Reset();
  liveContexts_ = recorder().LiveContexts();
  g_loads.clear();
  g_realLoad = reinterpret_cast<LoadFn>(
      hostObject()->families[kqModuleLoad_HostSlot::kFamily][kqModuleLoad_HostSlot::kSlot]);
  host().Serve<kqModuleLoad_HostSlot>(&WatchedLoad);
}

void TransportTest::TearDown() {
  EXPECT_EQ(recorder().LiveContexts(), liveContexts_) << "a module context was never terminated";
  HostTest::TearDown();
}

const std::vector<LoadCall>& TransportTest::loads() const { return g_loads; }

StatusCode TransportTest::LoadRetrieveModule(TransportEntry* row) {
  StatusCode status = kqModuleLoad(&row->retrieveHandle, row->retrieveModule, 0x4000, 1, 0, 0);
  if (status != 0) return status;
  void* entry = nullptr;
  status = kqModuleEntryGet(row->retrieveHandle, &entry);
  if (status == 0)
    status = reinterpret_cast<TransportModuleEntry>(entry)(pool(), &row->retrieve.context);
  if (status != 0) {
    kqModuleUnload(row->retrieveHandle, 0);
    row->retrieveHandle = nullptr;
  }
  return status;
}

std::vector<standin::ModuleCall> TransportTest::CallsOf(const std::string& module,
                                                        const std::string& slot) {
  std::vector<standin::ModuleCall> out;
  for (auto& c : recorder().Calls(module))
    if (c.slot == slot) out.push_back(c);
  return out;
}

}  // namespace zor::testing
