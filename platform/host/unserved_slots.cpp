// The placeholders of unserved host slots: about ten thousand one-line
// functions made from one template. The build compiles this file without
// optimisation or debug information (platform/host/CMakeLists.txt), which
// keeps it from dominating the stand-in host's build.
#include "platform/host/unserved_slots.h"

#include <cstddef>
#include <utility>

#include "platform/host/standin_host.h"

namespace zor::standin {
namespace {

template <unsigned F, unsigned S>
uint64_t Unserved() noexcept {
  return ReportUnservedSlot(F, S);
}

template <unsigned F, size_t... S>
std::vector<void*> FamilyTable(std::index_sequence<S...>) {
  return {reinterpret_cast<void*>(&Unserved<F, static_cast<unsigned>(S)>)...};
}

template <size_t... F>
std::vector<std::vector<void*>> AllFamilies(std::index_sequence<F...>) {
  return {FamilyTable<static_cast<unsigned>(F)>(
      std::make_index_sequence<StandInHost::FamilySize(static_cast<unsigned>(F))>())...};
}

}  // namespace

std::vector<std::vector<void*>> UnservedSlotTables() {
  return AllFamilies(std::make_index_sequence<StandInHost::kFamilies>());
}

}  // namespace zor::standin
