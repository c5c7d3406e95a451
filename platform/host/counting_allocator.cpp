// The stand-in's counting allocator: every block is checked at free
// against the size and flags it was allocated with; what is left at the
// end is a leak.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <utility>

#include "platform/host/standin_host.h"

namespace zor::standin {
namespace {
// Tags of a block's header, mixed with the owner's address so that a block
// of another allocator does not pass for one of this.
constexpr uint64_t kLiveTag = 0x4C495645424C4F43ull;
constexpr uint64_t kDeadTag = 0x44454144424C4F43ull;
}  // namespace

CountingAllocator::CountingAllocator(StandInHost* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {
  static const HostAllocatorOps ops = {&CountingAllocator::Allocate, &CountingAllocator::Free};
  record_.allocator.ops = &ops;
  record_.self = this;
  chain_.previous = &chain_;
  chain_.next = &chain_;
}

CountingAllocator::~CountingAllocator() {
  for (BlockHeader* h = chain_.next; h != &chain_;) {
    BlockHeader* next = h->next;
    std::free(h);
    h = next;
  }
}

CountingAllocator* CountingAllocator::From(HostAllocator* a) { return reinterpret_cast<Record*>(a)->self; }

uint64_t CountingAllocator::LiveTag() const { return kLiveTag ^ reinterpret_cast<uintptr_t>(this); }

CountingAllocator::BlockHeader* CountingAllocator::HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

// The chain is held for a few pointer writes: a waiter spins, giving the
// processor up between tries, rather than sleeping (waking a sleeper would
// cost every unlock a system call).
void CountingAllocator::Lock() const {
  while (chainLock_.test_and_set(std::memory_order_acquire)) {
    while (chainLock_.test(std::memory_order_relaxed)) std::this_thread::yield();
  }
}
void CountingAllocator::Unlock() const { chainLock_.clear(std::memory_order_release); }

// New blocks go to the end of the chain, so that it runs from the oldest.
// The counts change under the chain's lock with plain stores: one locked
// instruction per block instead of three.
void CountingAllocator::Link(BlockHeader* header) {
  constexpr auto relaxed = std::memory_order_relaxed;
  Lock();
  header->next = &chain_;
  header->previous = chain_.previous;
  chain_.previous->next = header;
  chain_.previous = header;
  blocks_.store(blocks_.load(relaxed) + 1, relaxed);
  bytes_.store(bytes_.load(relaxed) + header->size, relaxed);
  Unlock();
}

void CountingAllocator::Unlink(BlockHeader* header) {
  constexpr auto relaxed = std::memory_order_relaxed;
  Lock();
  header->previous->next = header->next;
  header->next->previous = header->previous;
  blocks_.store(blocks_.load(relaxed) - 1, relaxed);
  bytes_.store(bytes_.load(relaxed) - header->size, relaxed);
  Unlock();
}

size_t CountingAllocator::liveBlocks() const { return static_cast<size_t>(blocks_.load(std::memory_order_acquire)); }

int64_t CountingAllocator::liveBytes() const { return bytes_.load(std::memory_order_acquire); }

void CountingAllocator::SetFailure(std::function<bool(int64_t, uint32_t)> fails) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  fails_ = std::move(fails);
  failing_.store(static_cast<bool>(fails_), std::memory_order_release);
}

std::vector<std::string> CountingAllocator::ReleaseLeaks() {
  std::vector<std::string> lines;
  Lock();
  BlockHeader* first = chain_.next;
  chain_.previous = &chain_;
  chain_.next = &chain_;
  blocks_.store(0, std::memory_order_release);
  bytes_.store(0, std::memory_order_release);
  Unlock();
  for (BlockHeader* h = first; h != &chain_;) {
    char text[160];
    std::snprintf(text, sizeof text, "leak: %lld bytes (flags 0x%X) from allocator \"%s\"",
                  static_cast<long long>(h->size), h->flags, name_.c_str());
    lines.emplace_back(text);
    BlockHeader* next = h->next;
    std::free(h);
    h = next;
  }
  return lines;
}

void* CountingAllocator::Allocate(HostAllocator* self, int64_t size, uint32_t flags) {
  CountingAllocator* a = From(self);
  if (a->failing_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(a->failureMutex_);
    if (a->fails_ && a->fails_(size, flags)) return nullptr;
  }
  size_t bytes = static_cast<size_t>(size < 0 ? -size : size);
  if (bytes == 0) bytes = 1;
  auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  if (header == nullptr) return nullptr;
  header->tag = a->LiveTag();
  header->size = size;
  header->flags = flags;
  header->unused = 0;
  header->padding = 0;
  a->Link(header);
  void* block = header + 1;
  // Zero-filled when asked for; otherwise a pattern, so that a caller that
  // relies on zeroes it did not ask for shows up in tests.
  std::memset(block, (flags & 2u) != 0 ? 0 : 0xA5, bytes);
  return block;
}

bool CountingAllocator::FreeIfLive(void* block) {
  BlockHeader* header = HeaderOf(block);
  if (header->tag != LiveTag()) return false;
  header->tag = kDeadTag;
  Unlink(header);
  std::free(header);
  return true;
}

void CountingAllocator::Free(HostAllocator* self, void* block, int64_t size, uint32_t flags) {
  CountingAllocator* a = From(self);
  if (block == nullptr) return;
  BlockHeader* header = HeaderOf(block);
  char text[200];
  if (header->tag != a->LiveTag()) {
    std::snprintf(text, sizeof text, "free of a block not allocated from allocator \"%s\" (size %lld)",
                  a->name_.c_str(), static_cast<long long>(size));
    if (a->owner_ != nullptr) a->owner_->Report(text);
    return;
  }
  const int64_t allocated = header->size;
  text[0] = '\0';
  if (allocated != size) {
    std::snprintf(text, sizeof text, "size mismatch: block of %lld bytes freed with size %lld (allocator \"%s\")",
                  static_cast<long long>(allocated), static_cast<long long>(size), a->name_.c_str());
  } else if (flags != (size < 0 ? 4u : 0u)) {
    std::snprintf(text, sizeof text, "free with flags 0x%X of a %lld-byte block (allocator \"%s\")", flags,
                  static_cast<long long>(size), a->name_.c_str());
  }
  header->tag = kDeadTag;
  a->Unlink(header);
  std::free(header);
  if (text[0] != '\0' && a->owner_ != nullptr) a->owner_->Report(text);
}

}  // namespace zor::standin
