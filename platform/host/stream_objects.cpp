// Stand-in host: stream objects of the two outside stream classes.
#include "platform/host/stream_objects.h"

#include <mutex>

#include "frame/com_ids.h"

namespace zor::standin {
namespace {

struct StreamRecord {
  InstanceHandle* package = nullptr;
  StreamDeleteNotifyFn notify = nullptr;
};

struct StreamClass {
  ClassObjectOps ops{};
  ClassObject object{};
  void* wrappers[3] = {};  // CompDtor, then slots 0 and 1
};

struct StreamState {
  std::mutex mutex;
  StreamClass classes[2];
  StreamCounts counts;
  bool ready = false;
};

StreamState& State(StandInHost& host) { return host.State<StreamState>(); }

StatusCode Close(InstanceHandle*, CallContext*) {
  StreamState& state = State(*StandInHost::Active());
  std::lock_guard lock(state.mutex);
  state.counts.closes++;
  return 0;
}

StatusCode Unused(InstanceHandle*, CallContext*) { return 0; }

// The stream's destructor: tells the package, then frees the stream's
// records. The host frees compRef afterwards.
StatusCode StreamEnd(ComponentImpl* component, CallContext* context) {
  StandInHost* host = StandInHost::Active();
  StreamState& state = State(*host);
  auto* record = static_cast<StreamRecord*>(component->instance);
  InstanceHandle* self = component->compRef;
  {
    std::lock_guard lock(state.mutex);
    state.counts.ends++;
    state.counts.live--;
    if (record->notify != nullptr) state.counts.notices++;
  }
  if (record->notify != nullptr && record->package != nullptr)
    record->notify(record->package, context, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(self)));
  delete record;
  HostFree(host->hostAllocator().get(), component, sizeof(ComponentImpl));
  return 0;
}

void Prepare(StreamState& state) {
  if (state.ready) return;
  state.ready = true;
  const ComGuid* ids[2] = {&kBinaryStreamClassId, &kBinaryStream2ClassId};
  for (int i = 0; i < 2; ++i) {
    StreamClass& c = state.classes[i];
    c.wrappers[0] = reinterpret_cast<void*>(&StreamEnd);
    c.wrappers[1] = reinterpret_cast<void*>(&Unused);
    c.wrappers[2] = reinterpret_cast<void*>(&Close);
    c.object.ops = &c.ops;
    c.object.tag = kClassObjectTag;
    c.object.classId = *ids[i];
    c.object.wrappers = &c.wrappers[1];
  }
}

}  // namespace

InstanceHandle* NewStream(StandInHost& host, CallContext* context, const ComGuid& classId, InstanceHandle* package,
                          StreamDeleteNotifyFn notify) {
  StreamState& state = State(host);
  ClassObject* co = nullptr;
  {
    std::lock_guard lock(state.mutex);
    Prepare(state);
    for (auto& c : state.classes)
      if (GuidEqual(c.object.classId, classId)) co = &c.object;
  }
  if (co == nullptr) return nullptr;
  InstanceHandle* compRef = nullptr;
  if (kqInstanceCreate(co, context, &compRef) != 0) return nullptr;
  auto* component = static_cast<ComponentImpl*>(HostAllocate(host.hostAllocator().get(), sizeof(ComponentImpl), 2));
  component->tag = kComponentImplTag;
  component->classId = classId;
  component->classObject = co;
  component->compRef = compRef;
  component->instance = new StreamRecord{package, notify};
  compRef->component = component;
  std::lock_guard lock(state.mutex);
  state.counts.live++;
  return compRef;
}

StreamCounts StreamCountsOf(StandInHost& host) { return LockedRead(host, &StreamState::counts); }

}  // namespace zor::standin
