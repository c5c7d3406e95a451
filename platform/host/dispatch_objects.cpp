// Stand-in host: kqInstanceRelease, kqObjectImport, the import class and
// the link class.
#include "platform/host/dispatch_objects.h"

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/host/object_service.h"

namespace zor::standin {
namespace {

struct ForeignObject {
  uint64_t word0 = 0;
  uint32_t tag = 0x4E474F46u;  // "FOGN": anything but "DOKI"
  uint8_t rest[52] = {};
};

// Per-host state shared by every service here. The mutex guards the counts, importable, links,
// linkOf and importStatus; the reference counts inside instances and link records are changed with
// atomic_ref instead.
struct DispatchObjectsState {
  std::mutex mutex;
  ClassObject importClass{};
  ClassObject linkClass{};
  void* importMethods[3] = {};
  void* linkMethods[3] = {};
  void* interfaceOps[2] = {};
  // Deques keep element addresses stable across emplace_back, which NewForeignObject and
  // NewLinkObject rely on when they hand out pointers into them.
  std::deque<ForeignObject> foreign;
  std::set<const void*> importable;
  std::deque<LinkRecord> links;
  // A null record (a link object made without one) is kept as an entry, so LinkGet finds the
  // instance yet stores nothing.
  std::map<const InstanceHandle*, LinkRecord*> linkOf;
  StatusCode importStatus = 0;
  DispatchObjectCounts counts;
};

DispatchObjectsState& State(StandInHost& host) { return host.State<DispatchObjectsState>(); }
// The service callbacks get no host argument, so they reach the state through the active host.
DispatchObjectsState& Active() { return State(*StandInHost::Active()); }

// Answers the count after the change: fetch_add yields the old value, so delta is added back; for
// example a count of 1 with delta -1 answers 0, which callers read as the last reference being
// gone.
int32_t CountAdd(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// The release is counted before the decrement, so releases that do not destroy are counted too;
// the lock's scope ends before kqInstanceDestroy runs.
StatusCode InstanceRelease(InstanceHandle* compRef, CallContext* context, void*) {
  {
    DispatchObjectsState& state = Active();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counts.instanceReleases++;
  }
  if (CountAdd(&compRef->refCount, -1) != 0) return 0;
  return kqInstanceDestroy(context, compRef);
}

// The table of the stand-in's InterfaceInstances.
StatusCode InterfaceAddRef(InterfaceInstance* instance, CallContext*, int32_t* count) {
  const int32_t now = CountAdd(&instance->refCount, 1);
  if (count != nullptr) *count = now;
  return 0;
}
// When the count reaches 0, the InterfaceInstance is destroyed and then the one instance reference
// it held (see NewObject) is given back.
StatusCode InterfaceRelease(InterfaceInstance* instance, CallContext* context, int32_t* count) {
  {
    DispatchObjectsState& state = Active();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counts.interfaceReleases++;
  }
  const int32_t now = CountAdd(&instance->refCount, -1);
  if (count != nullptr) *count = now;
  if (now != 0) return 0;
  // Read before the destroy call, since the instance is not touched afterwards.
  InstanceHandle* compRef = instance->compRef;
  kqInterfaceInstanceDestroy(context, instance);
  return InstanceRelease(compRef, context, nullptr);
}

StatusCode UseEnd(InstanceHandle*, CallContext*) {
  DispatchObjectsState& state = Active();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.counts.useEnded++;
  return 0;
}

// Without a record it answers 0 and leaves *result untouched; otherwise it counts the record up by
// 1 before handing it out.
StatusCode LinkGet(InstanceHandle* compRef, CallContext*, LinkRecord** result) {
  DispatchObjectsState& state = Active();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.counts.linkLookups++;
  auto it = state.linkOf.find(compRef);
  if (it == state.linkOf.end() || it->second == nullptr) return 0;
  std::atomic_ref<int64_t>(it->second->refCount).fetch_add(1);
  *result = it->second;
  return 0;
}

// A new instance of a stand-in class with its InterfaceInstance; the
// InterfaceInstance holds the instance's one reference.
InterfaceInstance* NewObject(StandInHost& host, ClassObject* classObject) {
  DispatchObjectsState& state = State(host);
  HostCallContext context(host);
  InstanceHandle* compRef = nullptr;
  // Callers turn a null answer into kStatusNoMemory or an empty LinkObject.
  if (kqInstanceCreate(classObject, context, &compRef) != 0)
    return nullptr;
  return NewInterfaceInstance(host, compRef, state.interfaceOps);
}

// imports is counted before any check, and importStatus is checked before importability, so a
// chosen status answers even for an importable object. The lock is dropped around NewObject and
// taken again to count the success.
StatusCode ObjectImport(CallContext*, void* object, void*, InterfaceInstance** result, uint64_t) {
  StandInHost* host = StandInHost::Active();
  DispatchObjectsState& state = State(*host);
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.counts.imports++;
    if (state.importStatus != 0) return state.importStatus;
    if (state.importable.count(object) == 0) return kStatusNotImportable;
  }
  InterfaceInstance* made = NewObject(*host, &state.importClass);
  if (made == nullptr) return kStatusNoMemory;
  std::lock_guard<std::mutex> lock(state.mutex);
  state.counts.importsMade++;
  *result = made;
  return 0;
}

// Only the used positions are filled (import position 2, link positions 1 and 2); the rest stay
// null. The classes point at the state's own arrays, so their tables live as long as the host
// state.
void Install(StandInHost& host) {
  DispatchObjectsState& state = State(host);
  state.interfaceOps[0] = GuardedWord<&InterfaceAddRef>();
  state.interfaceOps[1] = GuardedWord<&InterfaceRelease>();
  state.importMethods[2] = GuardedWord<&UseEnd>();
  state.linkMethods[1] = GuardedWord<&LinkGet>();
  state.linkMethods[2] = GuardedWord<&UseEnd>();
  state.importClass.tag = kClassObjectTag;
  state.importClass.wrappers = state.importMethods;
  state.linkClass.tag = kClassObjectTag;
  state.linkClass.flags = kClassFlagLink;
  state.linkClass.wrappers = state.linkMethods;
}

HostServiceRegistrar registrar(&Install);

}  // namespace

// The guarded wrappers, handed out for installation into every CallContext's tables.
decltype(CallContextValueOps::instanceRelease) DispatchInstanceReleaseOp() { return kGuarded<&InstanceRelease>; }
decltype(CallContextObjectOps::objectImport) DispatchObjectImportOp() { return kGuarded<&ObjectImport>; }

void* NewForeignObject(StandInHost& host) {
  DispatchObjectsState& state = State(host);
  std::lock_guard<std::mutex> lock(state.mutex);
  // The host owns the object; its address is what ObjectImport looks up in importable.
  ForeignObject& object = state.foreign.emplace_back();
  state.importable.insert(&object);
  return &object;
}

void SetObjectImportStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &DispatchObjectsState::importStatus, status);
}

// On creation failure every field stays null. A record starts at count 1 with the caller's kind
// and object.
LinkObject NewLinkObject(StandInHost& host, uint16_t kind, void* linkObject, bool withRecord) {
  DispatchObjectsState& state = State(host);
  LinkObject made;
  made.instance = NewObject(host, &state.linkClass);
  if (made.instance == nullptr) return made;
  made.compRef = made.instance->compRef;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (withRecord) {
    made.link = &state.links.emplace_back();
    made.link->kind = kind;
    made.link->refCount = 1;
    made.link->object = linkObject;
  }
  state.linkOf[made.compRef] = made.link;
  return made;
}

InterfaceInstance* NewPlainObject(StandInHost& host) { return NewObject(host, &State(host).importClass); }

const ClassObject* LinkClassOf(StandInHost& host) { return &State(host).linkClass; }
const ClassObject* ImportClassOf(StandInHost& host) { return &State(host).importClass; }

// A copy taken under the lock.
DispatchObjectCounts DispatchObjectCountsOf(StandInHost& host) {
  return LockedRead(host, &DispatchObjectsState::counts);
}

}  // namespace zor::standin
