#pragma once
// The switch of an allocator made to fail: while armed, from the n-th
// allocation since it was armed on, every allocation fails. It takes no
// lock and no memory, so that the allocators it serves may ask it.
#include <atomic>
#include <cstdint>

namespace zor::testing {

class FailureSwitch {
 public:
  // From the n-th allocation on (n >= 1), counting from now; 0 disarms.
  void Arm(int64_t n) {
    failFrom_.store(0, std::memory_order_relaxed);
    calls_.store(0, std::memory_order_relaxed);
    failFrom_.store(n > 0 ? n : 0, std::memory_order_relaxed);
  }
  // Counts one allocation while armed; whether it is to fail.
  bool Fails() {
    if (failFrom_.load(std::memory_order_relaxed) == 0) return false;
    return calls_.fetch_add(1, std::memory_order_relaxed) + 1 >= failFrom_.load(std::memory_order_relaxed);
  }
  // Allocations counted since it was last armed.
  int64_t Calls() const { return calls_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> failFrom_{0};  // 0: not armed
  std::atomic<int64_t> calls_{0};
};

}  // namespace zor::testing
