#pragma once
// Locked atomic operations on 64-bit words that live in plain records.
// Each is one locked read-modify-write and acts as a full barrier.
#include <atomic>
#include <concepts>
#include <cstdint>
#include <type_traits>

namespace zor {

template <typename T>
concept Word64 = std::integral<T> && sizeof(T) == 8;

// 1 when the word held `expected` and now holds `desired`, else 0.
template <Word64 T>
inline int32_t AtomicCompareExchange(T* word, std::type_identity_t<T> expected, std::type_identity_t<T> desired) {
  return std::atomic_ref<T>(*word).compare_exchange_strong(expected, desired, std::memory_order_seq_cst) ? 1 : 0;
}

// Adds n and returns the new value.
template <Word64 T>
inline T AtomicAdd(T* word, std::type_identity_t<T> n) {
  return std::atomic_ref<T>(*word).fetch_add(n, std::memory_order_seq_cst) + n;
}

template <Word64 T>
inline void AtomicAnd(T* word, std::type_identity_t<T> mask) {
  std::atomic_ref<T>(*word).fetch_and(mask, std::memory_order_seq_cst);
}

template <Word64 T>
inline void AtomicOr(T* word, std::type_identity_t<T> mask) {
  std::atomic_ref<T>(*word).fetch_or(mask, std::memory_order_seq_cst);
}

}  // namespace zor
