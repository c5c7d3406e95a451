#pragma once
// The COM proxy of a method and the COM function tables of a class's
// interfaces, generated from the class's method table.
//
// A proxy does not run the method: it packs the COM arguments into a
// CallFrame of ArgumentSlots, wraps the frame in a CallEnvelope and hands
// it to the kernel's call service (kqCallService), which runs the method's
// dispatch function and writes the client's result into the proxy's result
// word. The result word starts as E_FAIL, so that a call service that fails
// before writing it is never read as success.
//
// Every COM argument arrives in one 64-bit argument word, as the calling
// convention places it: a 16-bit COM boolean is read from the low 16 bits,
// a 32-bit integer from the low 32 bits, pointers whole.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/com_binding.h"
#include "frame/host_access.h"
#include "frame/method_table.h"
#include "frame/timed_dispatch.h"

namespace zor {

// The value word of an input slot made from its COM argument word.
constexpr uint64_t SlotValueFromCom(uint8_t slotType, uint64_t word) {
  switch (slotType) {
    case kSlotBoolean: return static_cast<int16_t>(static_cast<uint16_t>(word)) != 0 ? 1u : 0u;
    case kSlotInteger: return static_cast<uint32_t>(word);
    default: return word;  // strings, arrays, objects and every output: the pointer
  }
}

// The interface-level and class-level MethodDescriptors of method k at
// position m of interface i (both null when the class has no metadata).
inline void FindMethodDescriptors(const InstanceHandle* compRef, unsigned interfaceIndex, unsigned position,
                                  unsigned descriptorIndex, const MethodDescriptor** interfaceMethod,
                                  const MethodDescriptor** classMethod) {
  *interfaceMethod = nullptr;
  *classMethod = nullptr;
  const ClassObject* classObject = compRef != nullptr ? compRef->classObject : nullptr;
  const ClassMetadata* metadata = classObject != nullptr ? classObject->metadata : nullptr;
  if (metadata == nullptr) return;
  *interfaceMethod = InterfaceMethodDescriptor(classObject, static_cast<int>(interfaceIndex),
                                               static_cast<int>(position + 3));
  if (metadata->methods != nullptr) *classMethod = &metadata->methods[descriptorIndex];
}

// Builds the frame and envelope of one call and hands them to the call
// service; `words` are the method's COM arguments in order.
inline HRESULT RunDispatchProxy(void* self, unsigned interfaceIndex, unsigned position, const MethodInfo& method,
                                const uint64_t* words, ArgumentSlot* slots) {
  auto* object = static_cast<ComInterfaceObject*>(self);
  ComBinding* binding = object->wrapper->binding;
  auto* compRef = static_cast<InstanceHandle*>(binding->compRef);
  void* callServiceHandle = binding->server->callServiceHandle;

  const MethodDescriptor* interfaceMethod;
  const MethodDescriptor* classMethod;
  FindMethodDescriptors(compRef, interfaceIndex, position, method.descriptorIndex, &interfaceMethod,
                        &classMethod);

  const unsigned count = method.argumentCount;
  for (unsigned a = 0; a < count; ++a) {
    const ArgumentInfo& argument = method.arguments[a];
    slots[a] = ArgumentSlot{};
    slots[a].type = argument.slotType;
    slots[a].direction = argument.direction;
    slots[a].value = argument.direction == kArgIn ? SlotValueFromCom(argument.slotType, words[a]) : words[a];
  }

  CallFrame frame{};
  frame.compRef = compRef;
  frame.interfaceIndex = static_cast<int16_t>(interfaceIndex);
  frame.methodNumber = static_cast<int16_t>(position + 3);
  frame.propertyGet = (method.flags & kMethodPropertyGet) != 0 ? 1 : 0;
  frame.callerLinkKind = kCallerLinkKindProxy;
  frame.slotCount = static_cast<int16_t>(count);
  frame.slots = count != 0 ? slots : nullptr;

  CallEnvelope envelope;
  std::memset(&envelope, 0, sizeof envelope);
  envelope.compRef = compRef;
  envelope.frame = &frame;
  envelope.comInterface = self;
  envelope.interfaceMethod = interfaceMethod;
  envelope.classMethod = classMethod;

  int32_t result = kE_FAIL;
  KernelObject* kernel = ModuleKernel();
  if (kernel != nullptr && kernel->callService != nullptr) {
    kqCallService(kernel, callServiceHandle, &envelope, &result, 0, 0);
  }
  return result;
}

namespace dispatch_proxy_detail {
using method_table_detail::Word;

template <const ClassMethodTable& kTable, unsigned kInterface, unsigned kPosition, typename Seq>
struct Proxy;
template <const ClassMethodTable& kTable, unsigned kInterface, unsigned kPosition, std::size_t... A>
struct Proxy<kTable, kInterface, kPosition, std::index_sequence<A...>> {
  static constexpr const MethodInfo& kMethod = kTable.methods[kTable.interfaces[kInterface].methods[kPosition]];
  static HRESULT Call(void* self, Word<A>... words) {
    const uint64_t values[sizeof...(A) + 1] = {words..., 0};
    ArgumentSlot slots[sizeof...(A) + 1];
    return RunDispatchProxy(self, kInterface, kPosition, kMethod, values, slots);
  }
};
}  // namespace dispatch_proxy_detail

// The DispatchProxy of position m of interface i (0-based): a function
// HRESULT(void* self, uint64_t per argument).
template <const ClassMethodTable& kTable, unsigned kInterface, unsigned kPosition>
struct DispatchProxy
    : dispatch_proxy_detail::Proxy<
          kTable, kInterface, kPosition,
          std::make_index_sequence<kTable.methods[kTable.interfaces[kInterface].methods[kPosition]].argumentCount>> {
};

// The COM function table of interface i: the seven standard entries, the
// interface's own QueryInterface, Release and GetTypeInfo (for its id,
// entry i of the class's list kIds), then one proxy per position.
template <const ClassMethodTable& kTable, unsigned kInterface, const auto& kIds>
struct ComInterfaceTable {
  static_assert(std::size(kIds) == kTable.interfaceCount, "one interface id per interface of the method table");
  static constexpr const ComGuid& kIid = *kIds[kInterface];
  static constexpr unsigned kPositions = kTable.interfaces[kInterface].methodCount;
  static constexpr unsigned kEntryCount = kComFirstProxy + kPositions;

  template <typename Seq>
  struct Entries;
  template <std::size_t... P>
  struct Entries<std::index_sequence<P...>> {
    using Own = ComInterfaceMembers<*kIds[kInterface]>;
    // Filled when the module is loaded; the InterfaceMap keeps only its address.
    static inline void* const kEntries[kEntryCount] = {
        reinterpret_cast<void*>(&Own::QueryInterface),
        reinterpret_cast<void*>(&ComAddRef),
        reinterpret_cast<void*>(&Own::Release),
        reinterpret_cast<void*>(&ComGetTypeInfoCount),
        reinterpret_cast<void*>(&Own::GetTypeInfo),
        reinterpret_cast<void*>(&ComGetIDsOfNames),
        reinterpret_cast<void*>(&ComInvoke),
        reinterpret_cast<void*>(&DispatchProxy<kTable, kInterface, P>::Call)...};
  };
  static constexpr void* const* kFunctions = Entries<std::make_index_sequence<kPositions>>::kEntries;
};

}  // namespace zor
