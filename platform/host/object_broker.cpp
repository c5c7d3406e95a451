// Stand-in host: class registration from a module main, kqObjectCreate and
// kqInterfaceGet.
#include "platform/host/object_broker.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "platform/host/stream_objects.h"

namespace zor::standin {
namespace {

// The state shared by kqObjectCreate, kqInterfaceGet and the registration functions, guarded by
// the mutex. classes owns the registrations in registration order. handedOut holds the instances
// that InterfaceGet made, so that InterfaceInstanceEnding can tell them from others.
struct BrokerState {
  std::mutex mutex;
  std::vector<std::unique_ptr<ClassRegistration>> classes;
  StatusCode createStatus = 0;
  std::function<void(const ComGuid&)> createHook;
  std::function<StatusCode(InstanceHandle*, const ComGuid&)> interfaceGetFailure;
  std::set<InterfaceInstance*> handedOut;
  // Set on the first registration so that AtFinish gets one callback, however many classes are
  // registered.
  bool endsAtFinish = false;
  ObjectBrokerCounts counts;
};

BrokerState& State(StandInHost& host) { return host.State<BrokerState>(); }

// Answers the value after the change, since fetch_add gives the value before it. For example, a
// count of 1 with delta −1 answers 0.
int32_t CountAdd(int32_t* count, int32_t delta) {
  return std::atomic_ref<int32_t>(*count).fetch_add(delta, std::memory_order_acq_rel) + delta;
}

// The hook runs, and the call is counted, even when createStatus then refuses the create.
// Registered classes are searched before the stream classes. A null class id skips the hook and
// answers kStatusClassNotRegistered.
StatusCode ObjectCreate(CallContext* context, const ComGuid* classId, InstanceHandle** compRef) {
  StandInHost* host = StandInHost::Active();
  BrokerState& state = State(*host);
  std::function<void(const ComGuid&)> hook;
  {
    std::lock_guard lock(state.mutex);
    hook = state.createHook;
  }
  // Outside the mutex: the hook may let the other tasks run.
  if (hook && classId != nullptr) hook(*classId);
  {
    std::lock_guard lock(state.mutex);
    state.counts.creates++;
    if (state.createStatus != 0) return state.createStatus;
  }
  ClassObject* co = classId != nullptr ? RegisteredClass(*host, *classId) : nullptr;
  // The outside stream classes are the host's own.
  if (co == nullptr && classId != nullptr) co = StreamClassObject(*host, *classId);
  if (co == nullptr) return kStatusClassNotRegistered;
  return co->ops->classNew(co, context, compRef);
}

// The call is counted before any check. The failure function is copied under the lock and called
// outside it. The first interface entry with a non-null id equal to iid wins, and no match answers
// kStatusNoSuchInterface.
StatusCode InterfaceGet(InstanceHandle* compRef, CallContext*, const ComGuid* iid, InterfaceInstance** result) {
  StandInHost* host = StandInHost::Active();
  BrokerState& state = State(*host);
  std::function<StatusCode(InstanceHandle*, const ComGuid&)> fails;
  {
    std::lock_guard lock(state.mutex);
    state.counts.interfaceGets++;
    fails = state.interfaceGetFailure;
  }
  ClassObject* co = compRef != nullptr ? compRef->classObject : nullptr;
  if (co == nullptr || iid == nullptr) return kStatusNoSuchInterface;
  if (fails) {
    if (StatusCode status = fails(compRef, *iid); status != 0) return status;
  }
  for (uint32_t i = 0; i < co->interfaceCount; ++i) {
    const InterfaceEntry& entry = co->interfaces[i];
    if (entry.iid == nullptr || !GuidEqual(*entry.iid, *iid)) continue;
    // A set node is obtained first and filled after the instance exists, so the insert under the
    // lock moves it in.
    auto handed = SpareNode<decltype(state.handedOut)>();
    InterfaceInstance* instance = NewInterfaceInstance(*host, compRef, entry.vtable);
    if (instance == nullptr) return kStatusNoMemory;
    // This reference on compRef is given back by InterfaceInstanceEnding when the instance ends.
    CountAdd(&compRef->refCount, 1);
    handed.value() = instance;
    {
      std::lock_guard lock(state.mutex);
      state.handedOut.insert(std::move(handed));
      state.counts.interfacesLive++;
    }
    *result = instance;
    return 0;
  }
  return kStatusNoSuchInterface;
}

}  // namespace

// Load runs the module main and Init makes the class object. If either fails, the unique_ptr
// destroys the registration, whose destructor unregisters it, and the class is never listed. out
// is written only on success.
StatusCode RegisterClass(StandInHost& host, ClassRegistration::ModuleMain main, ClassObject** out) {
  auto registration = std::make_unique<ClassRegistration>(host, main);
  StatusCode status = registration->Load();
  if (status != 0) return status;
  status = registration->Init();
  if (status != 0) return status;  // the registration's end frees the class data
  if (out != nullptr) *out = registration->classObject();
  BrokerState& state = State(host);
  std::lock_guard lock(state.mutex);
  state.classes.push_back(std::move(registration));
  // Registered on first use, after every service's own: the classes end
  // before the services report what is left.
  if (!state.endsAtFinish) {
    state.endsAtFinish = true;
    StandInHost* self = &host;
    host.AtFinish([self] { UnregisterClasses(*self); });
  }
  return 0;
}

StatusCode RegisterModuleClass(StandInHost& host, std::string_view module8, ClassObject** out) {
  StatusCode status = 0;
  LoadedModule* module = host.LoadModule(module8, &status);
  if (module == nullptr) return status;
  auto main = reinterpret_cast<ClassRegistration::ModuleMain>(module->descriptor->main);
  if (main == nullptr) return kStatusModuleInvalid;
  return RegisterClass(host, main, out);
}

ClassObject* RegisteredClass(StandInHost& host, const ComGuid& classId) {
  BrokerState& state = State(host);
  std::lock_guard lock(state.mutex);
  for (auto& registration : state.classes) {
    ClassObject* co = registration->classObject();
    if (co != nullptr && GuidEqual(co->classId, classId)) return co;
  }
  return nullptr;
}

// The list is moved out under the lock and destroyed outside it, so the class code run by each
// destructor runs without the broker's mutex. Popping from the back ends the last registered
// first.
void UnregisterClasses(StandInHost& host) {
  BrokerState& state = State(host);
  std::vector<std::unique_ptr<ClassRegistration>> classes;
  {
    std::lock_guard lock(state.mutex);
    classes = std::move(state.classes);
    // The clear leaves the state's vector empty whatever the move left in it.
    state.classes.clear();
  }
  while (!classes.empty()) classes.pop_back();
}

void SetObjectCreateStatus(StandInHost& host, StatusCode status) {
  LockedWrite(host, &BrokerState::createStatus, status);
}

void SetObjectCreateHook(StandInHost& host, std::function<void(const ComGuid& classId)> hook) {
  LockedWrite(host, &BrokerState::createHook, std::move(hook));
}

void SetInterfaceGetFailure(StandInHost& host, std::function<StatusCode(InstanceHandle*, const ComGuid&)> fails) {
  LockedWrite(host, &BrokerState::interfaceGetFailure, std::move(fails));
}

ObjectBrokerCounts ObjectBrokerCountsOf(StandInHost& host) { return LockedRead(host, &BrokerState::counts); }

decltype(CallContextObjectOps::objectCreate) ObjectCreateOp() { return kGuarded<&ObjectCreate>; }
decltype(CallContextValueOps::interfaceGet) InterfaceGetOp() { return kGuarded<&InterfaceGet>; }

// An instance not in handedOut, because it was not made by InterfaceGet or has already ended,
// returns at once with no count changed. Dropping compRef's count to 0 destroys the instance
// handle.
void InterfaceInstanceEnding(CallContext* context, InterfaceInstance* instance) {
  BrokerState& state = State(*StandInHost::Active());
  {
    std::lock_guard lock(state.mutex);
    if (state.handedOut.erase(instance) == 0) return;
    state.counts.interfacesLive--;
  }
  InstanceHandle* compRef = instance->compRef;
  if (CountAdd(&compRef->refCount, -1) == 0) {
    kqInstanceDestroy(context, compRef);
  }
}

}  // namespace zor::standin
