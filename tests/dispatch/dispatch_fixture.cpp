#include "tests/dispatch/dispatch_fixture.h"

namespace zor::testing {

WrapperBehaviour& Behaviour() {
  static WrapperBehaviour behaviour;
  return behaviour;
}

namespace {
// Expands to one assignment per method index, so slot K holds the Call of RecordingWrapper<K>,
// which is instantiated with that method's own argument count.
template <std::size_t... K>
void FillRecordingWrappers(void** slots, std::index_sequence<K...>) {
  ((slots[K] = reinterpret_cast<void*>(&RecordingWrapper<static_cast<unsigned>(K)>::Call)), ...);
}
}  // namespace

void DispatchTest::SetUp() {
  HostTest::SetUp();
  {
    WrapperBehaviour& b = Behaviour();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.calls.clear();
    b.status = 0;
    b.action = nullptr;
    b.record = true;
  }
  std::vector<uint32_t> interfaceMethods;
  for (unsigned i = 0; i < rp::kTable.interfaceCount; ++i) interfaceMethods.push_back(rp::kTable.interfaces[i].methodCount);
  metadata_ = standin::MetadataBuilderOf(host()).AddClass(ComGuid{}, 1, 6, "major", "minor", rp::kMethodCount,
                                                          interfaceMethods);
  // Entry 0 of wrappers_ stays null. The class object's table starts one past it.
  FillRecordingWrappers(wrappers_ + 1, std::make_index_sequence<rp::kMethodCount>{});
  FillDispatchTable<rp::Table>(dispatch_);
  void* vtables[3];
  for (unsigned i = 0; i < 3; ++i) {
    // Each interface table holds two counting entries ahead of its methods, so position m lives at
    // index 2 + m.
    interfaces_[i].assign(2 + rp::kTable.interfaces[i].methodCount, nullptr);
    interfaces_[i][0] = reinterpret_cast<void*>(&InterfaceInstanceAddRef);
    interfaces_[i][1] = reinterpret_cast<void*>(&InterfaceInstanceRelease);
    vtables[i] = interfaces_[i].data();
  }
  FillInterfaceEntries<rp::Table, 3>(vtables);
  classObject_.tag = kClassObjectTag;
  classObject_.metadata = metadata_;
  classObject_.wrappers = wrappers_ + 1;
  classObject_.dispatch = dispatch_;
  // Each test gets fresh clock state. The clock closure keeps its own copy of the shared_ptr.
  times_ = std::make_shared<std::pair<std::mutex, std::pair<std::vector<double>, size_t>>>();
  context_ = std::make_unique<standin::HostCallContext>(host());
}

void DispatchTest::TearDown() {
  // The context is destroyed while the host it was made from still exists.
  context_.reset();
  // Drops any clock closure that captured test state.
  host().SetClock([] { return 0.0; });
  HostTest::TearDown();
}

InstanceHandle* DispatchTest::NewInstance() {
  InstanceHandle* compRef = nullptr;
  EXPECT_EQ(ContextInstanceCreate(ctx(), &classObject_, &compRef), 0u);
  return compRef;
}

void DispatchTest::Release(InstanceHandle* compRef) { CompRefRelease(compRef, ctx()); }

ArgumentSlot DispatchTest::Slot(uint8_t type, uint64_t value) {
  ArgumentSlot slot{};
  slot.type = type;
  slot.direction = type >= kSlotOutput ? kArgOut : kArgIn;
  slot.value = value;
  return slot;
}

int32_t DispatchTest::Dispatch(unsigned k, InstanceHandle* compRef, std::vector<ArgumentSlot> slots,
                               CallFrame* frameOut, CallContext* context, int32_t* returned) {
  int interfaceIndex = -1;
  int position = -1;
  // Takes the first interface carrying k. Example: PackageExistsGet is only on interface index 2,
  // at position 28, which gives interfaceIndex 2 and methodNumber 31.
  for (unsigned i = 0; i < rp::kTable.interfaceCount && interfaceIndex < 0; ++i) {
    position = InterfacePositionOf(rp::kTable, i, k);
    if (position >= 0) interfaceIndex = static_cast<int>(i);
  }
  CallFrame frame{};
  frame.compRef = compRef;
  frame.interfaceIndex = static_cast<int16_t>(interfaceIndex);
  frame.methodNumber = static_cast<int16_t>(position + 3);
  frame.propertyGet = (rp::kMethods[k].flags & kMethodPropertyGet) != 0 ? 1 : 0;
  frame.callerLinkKind = kCallerLinkKindProxy;
  frame.slotCount = static_cast<int16_t>(slots.size());
  frame.slots = slots.empty() ? nullptr : slots.data();
  // A value no method answers, so a dispatch that never writes the frame's status shows up in the
  // result.
  frame.result = 0x7777;
  // Entries 0 and 1 are the counting entries, so method k sits at 2 + k. This entry is null for
  // in-process-only methods.
  auto fn = reinterpret_cast<DispatchFn>(dispatch_[2 + k]);
  const int32_t answer = fn(&frame, context != nullptr ? context : ctx());
  if (frameOut != nullptr) *frameOut = frame;
  if (returned != nullptr) *returned = answer;
  // The method's status comes from the frame. The dispatch's own answer reaches the caller only
  // through returned.
  return frame.result;
}

void DispatchTest::SetTimes(std::vector<double> times) {
  auto state = times_;
  {
    std::lock_guard<std::mutex> lock(state->first);
    state->second.first = std::move(times);
    state->second.second = 0;
  }
  host().SetClock([state] {
    std::lock_guard<std::mutex> lock(state->first);
    auto& [list, next] = state->second;
    if (list.empty()) return 0.0;
    // With {100.0, 102.5}, the readings are 100.0, then 102.5, then 102.5 again for every later
    // reading, because next is clamped to the last index.
    double t = list[next < list.size() ? next : list.size() - 1];
    ++next;
    return t;
  });
}

std::vector<SeenCall> DispatchTest::Calls() {
  WrapperBehaviour& b = Behaviour();
  std::lock_guard<std::mutex> lock(b.mutex);
  return b.calls;
}

}  // namespace zor::testing
