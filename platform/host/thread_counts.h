#pragma once
// Counts that the stand-in's services change on every call and tests read
// seldom: each thread changes a copy of its own with a load and a store (no
// lock and no locked instruction, which on the call path of a method cost
// more than the rest of a service), and a reader adds the copies up.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zor::standin {

// A number never handed out before: tells an object from one made later at
// the same address, as the key of a thread's cache.
uint64_t NewSerial();

namespace thread_counts_detail {
extern __attribute__((tls_model("initial-exec"))) constinit thread_local char t_token;
// Each thread's cache of its counts, by serial (direct-mapped: the counts
// of one host are made one after another). Initial-exec: the host library
// is loaded with the program, and a thread's variables are then reached
// without a call.
struct CacheEntry {
  uint64_t serial = 0;
  std::atomic<int64_t>* counts = nullptr;
};
constexpr size_t kCacheSize = 64;
extern __attribute__((tls_model("initial-exec"))) constinit thread_local CacheEntry t_cache[kCacheSize];
}  // namespace thread_counts_detail

// The calling thread's token: the address of a variable of its own. A
// thread that starts after another ended may get the same address, and then
// goes on with what the ended thread kept under it.
inline const void* ThreadToken() { return &thread_counts_detail::t_token; }

class ThreadCounts {
 public:
  explicit ThreadCounts(size_t kinds);
  ThreadCounts(const ThreadCounts&) = delete;
  ThreadCounts& operator=(const ThreadCounts&) = delete;
  ~ThreadCounts();

  void Add(size_t kind, int64_t delta = 1) {
    std::atomic<int64_t>& count = Mine()[kind];
    count.store(count.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  }
  // The sum of every thread's count of the kind.
  int64_t Total(size_t kind) const;

 private:
  struct Copy {
    const void* owner;
    std::unique_ptr<std::atomic<int64_t>[]> counts;
  };
  // The calling thread's counts, made on its first change.
  std::atomic<int64_t>* Mine() {
    thread_counts_detail::CacheEntry& entry = thread_counts_detail::t_cache[serial_ % thread_counts_detail::kCacheSize];
    return entry.serial == serial_ ? entry.counts : Adopt();
  }
  // Finds or makes the thread's counts, and caches them.
  std::atomic<int64_t>* Adopt();

  const uint64_t serial_;
  const size_t kinds_;
  mutable std::mutex mutex_;
  std::vector<Copy> copies_;
};

}  // namespace zor::standin
