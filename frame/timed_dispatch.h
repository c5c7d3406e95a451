#pragma once
// Dispatch of a distributed-object class: the entries through which the
// host reaches the class's MethodWrappers.
//
// - The dispatch table (the host's call service, one entry per method):
//   entry 0 InstanceAddRef, entry 1 InstanceRelease, entry 2 + k the
//   TimedDispatch of method k, null for methods on no interface.
//   TimedDispatch counts and times the call in the CallMonitor's
//   statistics, holds an instance reference for methods that are not
//   property getters, imports an object argument that is not an interface
//   instance, installs the interface-level MethodDescriptor, calls the
//   wrapper and resolves a returned object of a link class.
// - The interface tables (in-process InterfaceInstances): entry 0 add-ref,
//   entry 1 release, entry 2 + m the InterfaceEntryThunk of position m,
//   which installs the descriptor and calls the wrapper, nothing more.
//
// Everything per method comes from the class's method table:
//   FillDispatchTable<Table>(slots)          slots[0 .. 2 + M)
//   FillInterfaceEntries<Table>(vtable, i)   vtable[2 .. 2 + methods of i)
#include <cstddef>
#include <cstdint>
#include <utility>

#include "frame/call_context.h"
#include "frame/call_frame.h"
#include "frame/class_records.h"
#include "frame/method_table.h"

namespace zor {

// ---------------------------------------------------------------- reference-counting entries
// Adds 1 to the instance's reference count; stores the new count in the
// 32-bit variable the first slot's value word points to (when not null);
// the frame's result becomes 0.
void InstanceAddRef(CallFrame* frame, CallContext* context);
// Subtracts 1 and reports the count like InstanceAddRef; at 0 the host
// destroys the instance and its status is the result, else 0. The result
// is written into the frame and returned.
int32_t InstanceRelease(CallFrame* frame, CallContext* context);

// ---------------------------------------------------------------- what a method gives its dispatch
// Calls a MethodWrapper with one word per argument.
using WrapperInvoker = StatusCode (*)(const void* wrapper, InstanceHandle* compRef, CallContext* context,
                                      const uint64_t* words);

struct DispatchMethod {
  uint16_t method;          // k: the MethodWrapperTable slot
  bool holdsReference;      // every method but a property getter
  int8_t importSlot;        // the object input imported, -1 for none
  int8_t resolveSlot;       // the object output resolved, -1 for none
  uint8_t slotCount;
  const ArgumentInfo* arguments;  // slot types: how each value word becomes a wrapper word
  WrapperInvoker invoke;
};

// The body of every TimedDispatch: runs the method of the frame, writes its
// status into the frame and returns the statistics unlock's result.
int32_t RunTimedDispatch(const DispatchMethod& method, CallFrame* frame, CallContext* context);

// The body of every InterfaceEntryThunk.
StatusCode RunInterfaceEntry(uint16_t interfaceIndex, uint16_t position, uint16_t method, WrapperInvoker invoke,
                             void* interfaceInstance, CallContext* context, const uint64_t* words);

// The interface-level MethodDescriptor of entry `number` of interface
// `interfaceIndex`'s method table in the class metadata (null when the
// metadata lacks it).
const MethodDescriptor* InterfaceMethodDescriptor(const ClassObject* classObject, int interfaceIndex, int number);

// The duration added to the accumulated call time: floor(seconds * 1000) /
// 1000 for a positive duration, else 0.
double WholeMilliseconds(double seconds);

namespace dispatch_detail {
template <std::size_t>
using Word = uint64_t;

template <typename Seq>
struct Invoke;
template <std::size_t... I>
struct Invoke<std::index_sequence<I...>> {
  static StatusCode Call(const void* wrapper, InstanceHandle* compRef, CallContext* context,
                         const uint64_t* words) {
    using Fn = StatusCode (*)(InstanceHandle*, CallContext*, Word<I>...);
    return reinterpret_cast<Fn>(const_cast<void*>(wrapper))(compRef, context, words[I]...);
  }
};

// The single argument of a kind and direction, or -1.
constexpr int SlotOf(const MethodInfo& m, ValueKind kind, uint8_t direction) {
  for (unsigned a = 0; a < m.argumentCount; ++a) {
    if (m.arguments[a].kind == kind && m.arguments[a].direction == direction) return static_cast<int>(a);
  }
  return -1;
}
}  // namespace dispatch_detail

// The dispatch entry of method k of a class.
template <typename Table, unsigned K>
struct TimedDispatch {
  using M = typename Table::template Method<K>;
  static constexpr const MethodInfo& kInfo = Table::kTable.methods[K];
  static_assert(kInfo.argumentCount <= kMaxDispatchSlots, "a method has more arguments than a dispatch frame holds");
  static constexpr DispatchMethod kMethod{
      static_cast<uint16_t>(K),
      (kInfo.flags & kMethodPropertyGet) == 0,
      static_cast<int8_t>(dispatch_detail::SlotOf(kInfo, ValueKind::Object, kArgIn)),
      static_cast<int8_t>(dispatch_detail::SlotOf(kInfo, ValueKind::Object, kArgOut)),
      kInfo.argumentCount,
      kInfo.arguments,
      &dispatch_detail::Invoke<std::make_index_sequence<M::Arguments::size>>::Call,
  };
  static int32_t Call(CallFrame* frame, CallContext* context) { return RunTimedDispatch(kMethod, frame, context); }
};

// The in-process entry of position `Position` of interface `I`.
template <typename Table, unsigned I, unsigned Position,
          typename Args = typename Table::template Method<Table::kTable.interfaces[I].methods[Position]>::EntryArguments>
struct InterfaceEntryThunk;

template <typename Table, unsigned I, unsigned Position, typename... A>
struct InterfaceEntryThunk<Table, I, Position, TypeList<A...>> {
  static constexpr unsigned kMethodIndex = Table::kTable.interfaces[I].methods[Position];
  // Each argument widened to a word: integers sign-extended, booleans
  // zero-extended, the rest unchanged.
  static StatusCode Call(void* interfaceInstance, CallContext* context, A... args) {
    const uint64_t words[sizeof...(A) + 1] = {ToWord(args)..., 0};
    return RunInterfaceEntry(
        static_cast<uint16_t>(I), static_cast<uint16_t>(Position), static_cast<uint16_t>(kMethodIndex),
        &dispatch_detail::Invoke<std::make_index_sequence<sizeof...(A)>>::Call, interfaceInstance, context,
        words);
  }
};

namespace dispatch_detail {
template <typename Table, std::size_t... K>
void FillDispatch(void** slots, std::index_sequence<K...>) {
  ((slots[2 + K] = MethodOnInterface(Table::kTable, static_cast<unsigned>(K))
                       ? reinterpret_cast<void*>(&TimedDispatch<Table, static_cast<unsigned>(K)>::Call)
                       : nullptr),
   ...);
}
template <typename Table, unsigned I, std::size_t... P>
void FillEntries(void** vtable, std::index_sequence<P...>) {
  ((vtable[2 + P] = reinterpret_cast<void*>(&InterfaceEntryThunk<Table, I, static_cast<unsigned>(P)>::Call)), ...);
}
template <typename Table, std::size_t... I>
void FillAllEntries(void* const* vtables, std::index_sequence<I...>) {
  (FillEntries<Table, static_cast<unsigned>(I)>(
       static_cast<void**>(vtables[I]), std::make_index_sequence<Table::kTable.interfaces[I].methodCount>{}),
   ...);
}
}  // namespace dispatch_detail

// slots[0] InstanceAddRef, slots[1] InstanceRelease, slots[2 + k] the
// TimedDispatch of method k or null.
template <typename Table>
void FillDispatchTable(void** slots) {
  slots[0] = reinterpret_cast<void*>(&InstanceAddRef);
  slots[1] = reinterpret_cast<void*>(&InstanceRelease);
  dispatch_detail::FillDispatch<Table>(slots, std::make_index_sequence<Table::kMethodCount>{});
}

// The thunks of every interface: vtables[i] is the table of interface i,
// whose entries 2 + m receive the thunk of position m (entries 0 and 1
// are the class frame's).
template <typename Table, unsigned Interfaces>
void FillInterfaceEntries(void* const* vtables) {
  static_assert(Interfaces == Table::kTable.interfaceCount, "one table per interface of the class");
  dispatch_detail::FillAllEntries<Table>(vtables, std::make_index_sequence<Interfaces>{});
}

}  // namespace zor
