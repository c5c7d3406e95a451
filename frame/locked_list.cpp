#include "frame/locked_list.h"

#include <atomic>
#include <cstring>
#include <thread>

namespace zor {
namespace {

constexpr uint64_t kBusy = 1;

uint64_t* LinkOf(uint64_t node, int64_t linkOffset) {
  return reinterpret_cast<uint64_t*>(reinterpret_cast<char*>(node) + linkOffset);
}

}  // namespace

void* LockedListPush(uint64_t* head, void* node, int64_t linkOffset) {
  std::atomic_ref<uint64_t> word(*head);
  const auto address = reinterpret_cast<uint64_t>(node);
  for (;;) {
    uint64_t old = word.load(std::memory_order_seq_cst) & ~kBusy;
    std::memcpy(LinkOf(address, linkOffset), &old, sizeof old);
    // Fails while a pop holds the busy flag or another thread changed the
    // head; then read it again.
    uint64_t expected = old;
    if (word.compare_exchange_strong(expected, address, std::memory_order_seq_cst)) {
      return reinterpret_cast<void*>(old);
    }
    if ((expected & kBusy) != 0) std::this_thread::yield();
  }
}

void* LockedListPop(uint64_t* head, int64_t linkOffset) {
  std::atomic_ref<uint64_t> word(*head);
  for (;;) {
    uint64_t first = word.load(std::memory_order_seq_cst) & ~kBusy;
    if (first == 0) return nullptr;
    uint64_t expected = first;
    if (word.compare_exchange_strong(expected, first | kBusy, std::memory_order_seq_cst)) {
      // The flag keeps every other thread off the head: first's link word
      // cannot change until the next node is stored, which clears the flag.
      uint64_t next;
      std::memcpy(&next, LinkOf(first, linkOffset), sizeof next);
      // Releasing the flag, as unlocking a lock does: a release store.
      word.store(next, std::memory_order_release);
      return reinterpret_cast<void*>(first);
    }
    if ((expected & kBusy) != 0) std::this_thread::yield();
  }
}

}  // namespace zor
