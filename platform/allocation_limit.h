#pragma once
// A switch that makes allocations fail as a process out of memory sees it:
// armed with n, the allocations asked for are counted from then on, and
// from the n-th on each one fails, until it is disarmed. Unarmed, it counts
// nothing. Lock-free, for one allocator of the whole process.
#include <atomic>
#include <cstdint>

namespace zor {

class AllocationLimit {
 public:
  // Fails allocations from the n-th on (n >= 1), counting from now; 0
  // disarms it.
  void Arm(int64_t n) noexcept {
    from_.store(0, std::memory_order_relaxed);
    counted_.store(0, std::memory_order_relaxed);
    from_.store(n > 0 ? n : 0, std::memory_order_relaxed);
  }
  // Whether the allocation asked for now is to fail.
  bool Fails() noexcept {
    const int64_t from = from_.load(std::memory_order_relaxed);
    if (from == 0) return false;
    return counted_.fetch_add(1, std::memory_order_relaxed) + 1 >= from;
  }
  // Allocations asked for since it was last armed.
  int64_t Counted() const noexcept { return counted_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> from_{0};  // 0: not armed
  std::atomic<int64_t> counted_{0};
};

}  // namespace zor
