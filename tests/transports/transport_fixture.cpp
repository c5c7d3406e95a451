/*
 * Intercepts the host's module load for transport tests: SetUp saves the host's load slot and
 * serves WatchedLoad in its place. WatchedLoad records each load's name and arguments, and it can
 * return a scripted status for one trimmed name instead of loading. TearDown checks that the
 * recorder's live-context count is back to the value taken at SetUp. All of this state lives in
 * file-scope globals that every SetUp resets.
 */
#include "tests/transports/transport_fixture.h"

#include <cstring>

namespace zor::testing {
namespace {

using LoadFn = StatusCode (*)(void**, const char*, uint64_t, uint64_t, uint64_t, uint64_t);
LoadFn g_realLoad = nullptr;
std::vector<LoadCall> g_loads;
std::string g_failName;
StatusCode g_failStatus = 0;

std::string Trimmed(std::string name) {
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

StatusCode WatchedLoad(void** handle, const char* name, uint64_t flags, uint64_t arg4,
                       uint64_t arg5, uint64_t last) {
  // strnlen stops at eight because names are blank-padded fixed fields that may have no
  // terminator.
  g_loads.push_back({std::string(name, strnlen(name, 8)), flags, arg4, arg5, last});
  // A failed load is still recorded; only a non-zero scripted status fails it.
  if (g_failStatus != 0 && Trimmed(g_loads.back().name) == g_failName) return g_failStatus;
  return g_realLoad(handle, name, flags, arg4, arg5, last);
}

}  // namespace

void TransportTest::SetUp() {
  HostTest::SetUp();
  recorder().Reset();
  liveContexts_ = recorder().LiveContexts();
  g_loads.clear();
  g_failName.clear();
  g_failStatus = 0;
  // The real loader must be read before Serve replaces the slot, or WatchedLoad would call itself.
  g_realLoad = reinterpret_cast<LoadFn>(
      hostObject()->families[kqModuleLoad_HostSlot::kFamily][kqModuleLoad_HostSlot::kSlot]);
  host().Serve<kqModuleLoad_HostSlot, &WatchedLoad>();
}

void TransportTest::TearDown() {
  EXPECT_EQ(recorder().LiveContexts(), liveContexts_) << "a module context was never terminated";
  HostTest::TearDown();
}

const std::vector<LoadCall>& TransportTest::loads() const { return g_loads; }

int TransportTest::LoadsOf(const std::string& name) const {
  int n = 0;
  for (const auto& l : g_loads) n += Trimmed(l.name) == name ? 1 : 0;
  return n;
}

void TransportTest::FailLoad(const std::string& name, StatusCode status) {
  g_failName = name;
  g_failStatus = status;
}

StatusCode TransportTest::LoadRetrieveModule(TransportEntry* row) {
  return zor::LoadRetrieveModule(pool(), row, nullptr);
}

std::vector<standin::ModuleCall> TransportTest::CallsOf(const std::string& module,
                                                        const std::string& slot) {
  std::vector<standin::ModuleCall> out;
  for (auto& c : recorder().Calls(module))
    if (c.slot == slot) out.push_back(c);
  return out;
}

}  // namespace zor::testing
