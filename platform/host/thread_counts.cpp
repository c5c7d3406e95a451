/*
 * Keeps counters that each thread changes in a copy of its own, so a change needs no lock. A
 * thread's first change to a ThreadCounts misses its thread-local cache slot. Adopt then finds or
 * appends that thread's copy under the mutex, keyed by its token, and caches it. Total adds up all
 * copies under the mutex.
 */
#include "platform/host/thread_counts.h"

namespace zor::standin {
namespace thread_counts_detail {
__attribute__((tls_model("initial-exec"))) constinit thread_local char t_token = 0;
__attribute__((tls_model("initial-exec"))) constinit thread_local CacheEntry t_cache[kCacheSize];
}  // namespace thread_counts_detail

uint64_t NewSerial() {
  static std::atomic<uint64_t> serial{0};
  // Adding 1 keeps serials from ever being 0, the serial of an empty cache entry.
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

ThreadCounts::ThreadCounts(size_t kinds) : serial_(NewSerial()), kinds_(kinds) {}
ThreadCounts::~ThreadCounts() = default;

std::atomic<int64_t>* ThreadCounts::Adopt() {
  const void* token = ThreadToken();
  std::atomic<int64_t>* counts = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Copy& copy : copies_)
      if (copy.owner == token) counts = copy.counts.get();
    if (counts == nullptr) {
      copies_.push_back(Copy{token, std::make_unique<std::atomic<int64_t>[]>(kinds_)});
      counts = copies_.back().counts.get();
    }
  }
  // Objects whose serials differ by a multiple of 64 share a slot. Each overwrites the other, and
  // the loser adopts again and finds its existing copy.
  thread_counts_detail::CacheEntry& entry = thread_counts_detail::t_cache[serial_ % thread_counts_detail::kCacheSize];
  entry.serial = serial_;
  entry.counts = counts;
  return counts;
}

int64_t ThreadCounts::Total(size_t kind) const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t total = 0;
  for (const Copy& copy : copies_) total += copy.counts[kind].load(std::memory_order_relaxed);
  return total;
}

}  // namespace zor::standin
