#include "frame/timed_dispatch.h"

#include <atomic>
#include <cmath>

#include "frame/atomics.h"
#include "frame/class_frame.h"
#include "frame/clock.h"
#include "frame/object_service.h"

namespace zor {
namespace {

// A position of a class's method table called as a host operation.
template <typename Fn>
Fn MethodTableEntry(const ClassObject* classObject, unsigned position) {
  return reinterpret_cast<Fn>(const_cast<void*>(classObject->wrappers[position]));
}

// The 24-byte payload of a link-conversion event.
struct LinkConversionPayload {
  LinkRecord* link;    // +0x00
  uint32_t reserved08;
  uint32_t one;        // +0x0C: 1
  uint64_t reserved10;
};
static_assert(sizeof(LinkConversionPayload) == 24);
static_assert(offsetof(LinkConversionPayload, one) == 0x0C);

// The returned InterfaceInstance at *result, when its class is a link
// class, is replaced according to the kind of its link record: the
// caller's own kind gets the link record, kinds 3 and up keep the object
// (the link operation's count is given back), kinds 0 to 2 get the link's
// object and the host is told of the conversion.
void ResolveLink(const CallFrame* frame, CallContext* context, void** result) {
  auto* returned = static_cast<InterfaceInstance*>(*result);
  if (returned == nullptr) return;
  InstanceHandle* compRef = returned->compRef;
  const ClassObject* classObject = compRef->classObject;
  if ((classObject->flags & kClassFlagLink) == 0) return;
  LinkRecord* link = nullptr;
  using LinkFn = StatusCode (*)(InstanceHandle*, CallContext*, LinkRecord**);
  MethodTableEntry<LinkFn>(classObject, 1)(compRef, context, &link);
  // A link class that hands out no record leaves the object as it is.
  if (link == nullptr) return;
  const int kind = link->kind;
  if (kind == frame->callerLinkKind) {
    InterfaceInstanceReleaseCall(returned, context);
    *result = link;
  } else if (kind >= 3) {
    AtomicAdd(&link->refCount, int64_t{-1});
  } else {
    *result = link->object;
    LinkConversionPayload payload{};
    payload.link = link;
    payload.one = 1;
    DOKENEvent event{};
    event.mode = static_cast<uint16_t>(kind);
    event.number = static_cast<uint16_t>(kind + 1);
    event.kind = kEventKindLinkConversion;
    event.payload = &payload;
    DOKENEventFromContext(&event, context);
    DOKENDeliver(context->objectService, &event);
    InterfaceInstanceReleaseCall(returned, context);
  }
}

// After the wrapper: the imported InterfaceInstance is released, its
// class ends its use for this call (method-table position 2) and the
// reference counted at the import is given back.
void EndImport(CallContext* context, InterfaceInstance* imported, InstanceHandle* importedRef) {
  InterfaceInstanceReleaseCall(imported, context);
  using EndFn = StatusCode (*)(InstanceHandle*, CallContext*);
  MethodTableEntry<EndFn>(importedRef->classObject, 2)(importedRef, context);
  kqInstanceRelease(importedRef, context, nullptr);
}

uint64_t SlotWord(const ArgumentInfo& argument, const ArgumentSlot& slot) {
  switch (argument.slotType) {
    case kSlotInteger: return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(slot.value)));
    case kSlotBoolean: return slot.value & 0xFFu;
    default: return slot.value;
  }
}

// The new reference count goes to the variable whose address the frame's
// first slot holds, when it holds one.
void StoreCount(const CallFrame* frame, int32_t count) {
  if (frame->slotCount > 0 && frame->slots != nullptr && frame->slots[0].value != 0) {
    *reinterpret_cast<int32_t*>(static_cast<uintptr_t>(frame->slots[0].value)) = count;
  }
}

}  // namespace

double WholeMilliseconds(double seconds) { return seconds > 0 ? std::floor(seconds * 1000.0) / 1000.0 : 0.0; }

const MethodDescriptor* InterfaceMethodDescriptor(const ClassObject* classObject, int interfaceIndex, int number) {
  const ClassMetadata* metadata = classObject != nullptr ? classObject->metadata : nullptr;
  if (metadata == nullptr || metadata->interfaces == nullptr || interfaceIndex < 0 || number < 0) return nullptr;
  const InterfaceMetadata* iface = metadata->interfaces[interfaceIndex].metadata;
  if (iface == nullptr || iface->methods == nullptr) return nullptr;
  return &iface->methods[number];
}

void InstanceAddRef(CallFrame* frame, CallContext*) {
  auto* compRef = static_cast<InstanceHandle*>(frame->compRef);
  const int32_t count = AtomicCountAdd(&compRef->refCount, 1);
  StoreCount(frame, count);
  frame->result = 0;
}

int32_t InstanceRelease(CallFrame* frame, CallContext* context) {
  auto* compRef = static_cast<InstanceHandle*>(frame->compRef);
  const int32_t count = AtomicCountAdd(&compRef->refCount, -1);
  StoreCount(frame, count);
  const int32_t result = count == 0 ? static_cast<int32_t>(ContextInstanceDestroy(context, compRef)) : 0;
  frame->result = result;
  return result;
}

int32_t RunTimedDispatch(const DispatchMethod& method, CallFrame* frame, CallContext* context) {
  CallMonitor* monitor = ContextMonitor(context);
  CallStatistics* statistics = monitor != nullptr ? monitor->statistics : nullptr;

  // The start time (stored without the lock) and the call count.
  const double start = ElapsedTime();
  if (statistics != nullptr) {
    std::atomic_ref<double>(statistics->lastCallTime).store(start, std::memory_order_relaxed);
    AtomicAdd(&statistics->calls, int64_t{1});
  }

  // The instance stays alive for the length of the call. Dispatches of
  // one instance run on several threads: the count changes atomically.
  auto* compRef = static_cast<InstanceHandle*>(frame->compRef);
  if (method.holdsReference) AtomicCountAdd(&compRef->refCount, 1);

  // The wrapper's words, one per argument; a slot the frame lacks is 0.
  // Tables are checked at compile time to fit (kMaxDispatchSlots).
  uint64_t words[kMaxDispatchSlots + 1] = {};
  const unsigned given = frame->slots != nullptr && frame->slotCount > 0 ? static_cast<unsigned>(frame->slotCount) : 0;
  for (unsigned a = 0; a < method.slotCount; ++a) {
    if (a < given) words[a] = SlotWord(method.arguments[a], frame->slots[a]);
  }

  // An object argument that is not an interface instance is imported.
  StatusCode status = 0;
  InterfaceInstance* imported = nullptr;
  InstanceHandle* importedRef = nullptr;
  if (method.importSlot >= 0) {
    void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(words[method.importSlot]));
    if (object != nullptr && static_cast<InterfaceInstance*>(object)->tag != kInterfaceInstanceTag) {
      InterfaceInstance* made = nullptr;
      status = kqObjectImport(context, object, nullptr, &made, 1);
      if (status == 0) {
        imported = made;
        importedRef = made->compRef;
        AtomicCountAdd(&importedRef->refCount, 1);
        words[method.importSlot] = reinterpret_cast<uintptr_t>(made);
      }
    }
  }

  if (status == 0) {
    // The method's interface-level descriptor becomes current.
    const ClassObject* classObject = compRef->classObject;
    context->interfaceMethod = InterfaceMethodDescriptor(classObject, frame->interfaceIndex, frame->methodNumber);
    // The method's wrapper runs.
    status = method.invoke(classObject->wrappers[method.method], compRef, context, words);
    // A returned object of a link class is resolved.
    if (status == 0 && method.resolveSlot >= 0) {
      auto** result = reinterpret_cast<void**>(static_cast<uintptr_t>(words[method.resolveSlot]));
      if (result != nullptr) ResolveLink(frame, context, result);
    }
    // The import ends, whatever the method's status.
    if (imported != nullptr) EndImport(context, imported, importedRef);
  }

  // The instance reference is given back; the last one destroys it.
  if (method.holdsReference) CompRefRelease(compRef, context);

  // The method's status travels in the frame.
  frame->result = static_cast<int32_t>(status);

  // The end time and the accumulated time, under the statistics lock.
  const double end = ElapsedTime();
  if (statistics == nullptr || monitor->statisticsLock == nullptr) return 0;
  StatisticsLock* lock = monitor->statisticsLock;
  lock->lock(lock, 1, 1);
  if (end - start > 0) statistics->accumulatedTime += WholeMilliseconds(end - start);
  std::atomic_ref<double>(statistics->lastCallTime).store(end, std::memory_order_relaxed);
  return lock->unlock(lock);
}

StatusCode RunInterfaceEntry(uint16_t interfaceIndex, uint16_t position, uint16_t method, WrapperInvoker invoke,
                             void* interfaceInstance, CallContext* context, const uint64_t* words) {
  auto* instance = static_cast<InterfaceInstance*>(interfaceInstance);
  InstanceHandle* compRef = instance->compRef;
  const ClassObject* classObject = compRef->classObject;
  const MethodDescriptor* caller = context->interfaceMethod;
  context->interfaceMethod = InterfaceMethodDescriptor(classObject, interfaceIndex, position + 3);
  const StatusCode status = invoke(classObject->wrappers[method], compRef, context, words);
  // After a failure the method's own descriptor stays current.
  if (status == 0) context->interfaceMethod = caller;
  return status;
}

}  // namespace zor
