#pragma once
// The method wrapper: the one template every method of a distributed-object
// class runs through, whoever calls it (timed dispatch, in-process
// interface entries, other components through the MethodWrapperTable).
//
// Around the implementation in slot k of the instance's implementation
// table it enters the call monitor, installs the method's loggers, measures
// and traces the call, replaces null input arrays, refuses the call (8) on
// a pending task interrupt, an instance lock it cannot have or a missing
// ComponentImpl, runs the implementation inside the instance lock and
// memory context between the call-start and call-end events, clears the
// pointer outputs of a failed call and restores what it changed.
//
// A class gets its wrappers from its method table (method_table_gen.h):
//   MethodWrapper<Table, k>::Call     the wrapper of method k
//   FillMethodWrapperTable<Table>(slots)   slots[k] = wrapper of method k
// where Table is the class's method-table namespace's `Table` type.
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "frame/call_context.h"
#include "frame/class_records.h"
#include "frame/method_table.h"

namespace zor {

// Calls an implementation slot with the argument words typed as the slot.
using ImplementationInvoker = StatusCode (*)(void* implementation, ComponentImpl* component,
                                             CallContext* context, const uint64_t* words);

// Runs method `method` of the class described by `table` for compRef with
// the argument words (one per argument; replaced input arrays are written
// back into the words for the implementation).
StatusCode RunMethodWrapper(const ClassMethodTable& table, const MethodInfo& method, ImplementationInvoker invoke,
                            InstanceHandle* compRef, CallContext* context, uint64_t* words);

// Takes and gives back an instance's HostLock for the current task, as the
// wrappers do (0 or 0x3010: taken), for code that runs on an instance
// outside its wrappers.
StatusCode InstanceLockAcquire(HostLock* lock);
void InstanceLockRelease(HostLock* lock);
// Another instance's HostLock, held for a scope: taken for the current task
// the way a wrapper takes its own instance's lock, so that code running
// inside one instance can work on a record another instance owns. A lock
// this task already holds is entered once more and given back once (the
// lock service counts the holds). When the lock service refuses, or the
// instance has no ComponentImpl any more (it is being ended), nothing is
// held and status() is 8, the status of a refused wrapper.
class InstanceLockScope {
 public:
  explicit InstanceLockScope(InstanceHandle* instance);
  ~InstanceLockScope();
  InstanceLockScope(const InstanceLockScope&) = delete;
  InstanceLockScope& operator=(const InstanceLockScope&) = delete;
  StatusCode status() const { return status_; }

 private:
  InstanceHandle* instance_;
  StatusCode status_ = 0;
  bool held_ = false;
};

// Calls slot k of an instance's MethodWrapperTable with the arguments as
// words, as one component calls another in-process.
template <typename... A>
StatusCode CallWrapper(InstanceHandle* target, unsigned k, CallContext* context, A... args) {
  using Call = StatusCode (*)(InstanceHandle*, CallContext*, std::conditional_t<true, uint64_t, A>...);
  return reinterpret_cast<Call>(target->classObject->wrappers[k])(target, context, ToWord(args)...);
}

// Runs the implementation in slot k of another instance's class directly,
// holding that instance's lock as its wrapper would, but without the
// wrapper's refusal of a task that has an interrupt pending. For what an
// ending object tells the instance that tracks it, which is never refused:
// refused, the tracker would keep the ended object and hand it out or end
// it again. Answers 8, with nothing run, when the lock cannot be had, the
// instance is ending itself or its slot is empty.
template <typename... A>
StatusCode CallImplementationUnrefused(InstanceHandle* target, unsigned k, CallContext* context, A... args) {
  InstanceLockScope lock(target);
  if (lock.status() != 0) return lock.status();
  ComponentImpl* component = target->component;
  void* implementation = component->implementations != nullptr ? component->implementations[k] : nullptr;
  if (implementation == nullptr) return kStatusWrapperRefused;
  using Implementation = StatusCode (*)(ComponentImpl*, CallContext*, A...);
  return reinterpret_cast<Implementation>(implementation)(component, context, args...);
}

// Whether the task has an interrupt pending (no task: none).
bool WrapperInterruptPending(HostObject* host, void* identity);

class SessionCharacters;

// The masked text that a trace shows instead of a secret value (ASCII; a
// trace writes it in the session's characters).
inline constexpr char kMaskedValue[] = "********";
// Whether a property of that name holds a secret whose value no trace may
// show: METAPASS, and every name that contains PASS or PWD (any case). The
// name is a session text: the letters are the session's, compared
// case-blind as names compare (NamesEqualNoCase).
bool IsSecretPropertyName(const SessionCharacters& chars, const char* name);

namespace method_wrapper_detail {
template <typename Fn, typename List, typename Seq>
struct Invoke;
template <typename... A, std::size_t... I>
struct Invoke<StatusCode (*)(ComponentImpl*, CallContext*, A...), TypeList<A...>, std::index_sequence<I...>> {
  static StatusCode Call(void* fn, ComponentImpl* component, CallContext* context, const uint64_t* words) {
    auto typed = reinterpret_cast<StatusCode (*)(ComponentImpl*, CallContext*, A...)>(fn);
    return typed(component, context, FromWord<A>(words[I])...);
  }
};
}  // namespace method_wrapper_detail

template <typename Table, unsigned K,
          typename Seq = std::make_index_sequence<Table::template Method<K>::Arguments::size>>
struct MethodWrapper;

template <typename Table, unsigned K, std::size_t... I>
struct MethodWrapper<Table, K, std::index_sequence<I...>> {
  using M = typename Table::template Method<K>;

  // The wrapper: (compRef, CallContext, one word per argument) -> status.
  static StatusCode Call(InstanceHandle* compRef, CallContext* context, method_table_detail::Word<I>... words) {
    uint64_t w[sizeof...(I) + 1] = {words..., 0};
    return RunMethodWrapper(Table::kTable, Table::kTable.methods[K], &Invoke, compRef, context, w);
  }

  static StatusCode Invoke(void* fn, ComponentImpl* component, CallContext* context, const uint64_t* words) {
    return method_wrapper_detail::Invoke<ImplementationOf<M>, typename M::Arguments,
                                         std::make_index_sequence<M::Arguments::size>>::Call(fn, component,
                                                                                            context, words);
  }
};

namespace method_wrapper_detail {
template <typename Table, std::size_t... K>
void FillWrappers(void** slots, std::index_sequence<K...>) {
  ((slots[K] = reinterpret_cast<void*>(&MethodWrapper<Table, static_cast<unsigned>(K)>::Call)), ...);
}
}  // namespace method_wrapper_detail

// slots[k] = the wrapper of method k, for every method of the class.
template <typename Table>
void FillMethodWrapperTable(void** slots) {
  method_wrapper_detail::FillWrappers<Table>(slots, std::make_index_sequence<Table::kMethodCount>{});
}

// The wrapper of method k as its function type.
template <typename Table, unsigned K>
inline WrapperOf<typename Table::template Method<K>> MethodWrapperOf() {
  return &MethodWrapper<Table, K>::Call;
}

}  // namespace zor
