// The stand-in's counting allocator: every block is checked at free
// against the size and flags it was allocated with; what is left at the
// end is a leak.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "platform/host/standin_host.h"
#include "platform/host/thread_counts.h"

namespace zor::standin {
namespace {
// Tags of a block's header, mixed with the owner's address so that a block
// of another allocator does not pass for one of this.
constexpr uint64_t kLiveTag = 0x4C495645424C4F43ull;
constexpr uint64_t kDeadTag = 0x44454144424C4F43ull;

// Under AddressSanitizer no block is kept for reuse (standin_host.h).
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepsSpares = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepsSpares = false;
#else
constexpr bool kKeepsSpares = true;
#endif
#else
constexpr bool kKeepsSpares = true;
#endif

// The bytes a block of the size holds (a negative size counts as its
// magnitude, zero as one byte), and its size class: a block of a class
// below kSizeClasses is made with the class's bytes, so that it can serve
// any size of its class when it is reused.
size_t BlockBytes(int64_t size) {
  const auto bytes = static_cast<size_t>(size < 0 ? -size : size);
  return bytes == 0 ? 1 : bytes;
}
size_t SizeClass(size_t bytes) { return (bytes - 1) / CountingAllocator::kClassBytes; }

// Each thread's cache of its shelves, by allocator serial (direct-mapped:
// the allocators of one host have consecutive serials).
struct ShelfCacheEntry {
  uint64_t serial = 0;
  CountingAllocator::Shelf* shelf = nullptr;
};
constexpr size_t kShelfCacheSize = 16;
// Initial-exec: the host library is loaded with the program, and its
// threads' variables are then reached without a call.
__attribute__((tls_model("initial-exec"))) thread_local ShelfCacheEntry t_shelves[kShelfCacheSize];
}  // namespace

CountingAllocator::CountingAllocator(StandInHost* owner, std::string name)
    : owner_(owner), name_(std::move(name)), serial_(NewSerial()) {
  static const HostAllocatorOps ops = {kGuarded<&CountingAllocator::Allocate>, kGuarded<&CountingAllocator::Free>};
  record_.allocator.ops = &ops;
  record_.self = this;
}

CountingAllocator::~CountingAllocator() {
  for (auto& shelf : shelves_) {
    TakeReturned(shelf.get(), false);
    for (BlockHeader* h = shelf->anchor.next; h != nullptr && h != &shelf->anchor;) {
      BlockHeader* next = h->next;
      std::free(h);
      h = next;
    }
    for (BlockHeader* h : shelf->spares) {
      while (h != nullptr) {
        BlockHeader* next = h->next;
        std::free(h);
        h = next;
      }
    }
  }
}

CountingAllocator* CountingAllocator::From(HostAllocator* a) { return reinterpret_cast<Record*>(a)->self; }

uint64_t CountingAllocator::LiveTag() const { return kLiveTag ^ reinterpret_cast<uintptr_t>(this); }

CountingAllocator::BlockHeader* CountingAllocator::HeaderOf(void* block) {
  return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(block) - sizeof(BlockHeader));
}

CountingAllocator::Shelf* CountingAllocator::MyShelf() {
  ShelfCacheEntry& entry = t_shelves[serial_ % kShelfCacheSize];
  if (entry.serial == serial_) return entry.shelf;
  Shelf* shelf = AdoptShelf();
  entry.serial = serial_;
  entry.shelf = shelf;
  return shelf;
}

// The shelf of the calling thread's token, or a new one.
CountingAllocator::Shelf* CountingAllocator::AdoptShelf() {
  const void* token = ThreadToken();
  std::lock_guard<std::mutex> lock(shelvesMutex_);
  for (auto& shelf : shelves_)
    if (shelf->owner.load(std::memory_order_relaxed) == token) return shelf.get();
  shelves_.push_back(std::make_unique<Shelf>());
  Shelf* shelf = shelves_.back().get();
  shelf->anchor.next = &shelf->anchor;
  shelf->anchor.previous = &shelf->anchor;
  shelf->owner.store(token, std::memory_order_relaxed);
  return shelf;
}

// The counts change by the owner alone: a load and a store each.
void CountingAllocator::Unlink(Shelf* shelf, BlockHeader* header) {
  constexpr auto relaxed = std::memory_order_relaxed;
  header->previous->next = header->next;
  header->next->previous = header->previous;
  shelf->blocks.store(shelf->blocks.load(relaxed) - 1, relaxed);
  shelf->bytes.store(shelf->bytes.load(relaxed) - header->size, relaxed);
}

void CountingAllocator::Discard(Shelf* shelf, BlockHeader* header) {
  if (kKeepsSpares) {
    const size_t sizeClass = SizeClass(BlockBytes(header->size));
    if (sizeClass < kSizeClasses && shelf->spareCounts[sizeClass] < kSparesPerClass) {
      header->next = shelf->spares[sizeClass];
      header->previous = nullptr;
      shelf->spares[sizeClass] = header;
      shelf->spareCounts[sizeClass]++;
      return;
    }
  }
  std::free(header);
}

void CountingAllocator::TakeReturnedBlocks(Shelf* shelf, bool keep) {
  for (BlockHeader* h = shelf->returned.exchange(nullptr, std::memory_order_acquire); h != nullptr;) {
    BlockHeader* next = h->returned;
    returnedBlocks_.fetch_sub(1, std::memory_order_relaxed);
    returnedBytes_.fetch_sub(h->size, std::memory_order_relaxed);
    Unlink(shelf, h);
    if (keep) {
      Discard(shelf, h);
    } else {
      std::free(h);
    }
    h = next;
  }
}

void CountingAllocator::Release(BlockHeader* header) {
  header->tag = kDeadTag;
  Shelf* shelf = header->shelf;
  if (shelf->owner.load(std::memory_order_relaxed) == ThreadToken()) {
    Unlink(shelf, header);
    Discard(shelf, header);
    TakeReturned(shelf, true);
    return;
  }
  // Another thread's block: counted as returned until its owner takes it.
  returnedBlocks_.fetch_add(1, std::memory_order_relaxed);
  returnedBytes_.fetch_add(header->size, std::memory_order_relaxed);
  BlockHeader* head = shelf->returned.load(std::memory_order_relaxed);
  do {
    header->returned = head;
  } while (!shelf->returned.compare_exchange_weak(head, header, std::memory_order_release, std::memory_order_relaxed));
}

size_t CountingAllocator::liveBlocks() const {
  std::lock_guard<std::mutex> lock(shelvesMutex_);
  int64_t blocks = -returnedBlocks_.load(std::memory_order_acquire);
  for (auto& shelf : shelves_) blocks += shelf->blocks.load(std::memory_order_acquire);
  return static_cast<size_t>(blocks);
}

int64_t CountingAllocator::liveBytes() const {
  std::lock_guard<std::mutex> lock(shelvesMutex_);
  int64_t bytes = -returnedBytes_.load(std::memory_order_acquire);
  for (auto& shelf : shelves_) bytes += shelf->bytes.load(std::memory_order_acquire);
  return bytes;
}

void CountingAllocator::SetFailure(std::function<bool(int64_t, uint32_t)> fails) {
  std::lock_guard<std::mutex> lock(failureMutex_);
  fails_ = std::move(fails);
  failing_.store(static_cast<bool>(fails_), std::memory_order_release);
}

// Called when no other thread uses the allocator: the returned blocks are
// freed, then every block still on a shelf is a leak, shelf by shelf (the
// shelves in the order their threads first allocated), oldest first.
std::vector<std::string> CountingAllocator::ReleaseLeaks() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(shelvesMutex_);
  for (auto& shelf : shelves_) {
    TakeReturned(shelf.get(), false);
    BlockHeader* first = shelf->anchor.next;
    shelf->anchor.next = &shelf->anchor;
    shelf->anchor.previous = &shelf->anchor;
    shelf->blocks.store(0, std::memory_order_release);
    shelf->bytes.store(0, std::memory_order_release);
    for (BlockHeader* h = first; h != &shelf->anchor;) {
      char text[160];
      std::snprintf(text, sizeof text, "leak: %lld bytes (flags 0x%X) from allocator \"%s\"",
                    static_cast<long long>(h->size), h->flags, name_.c_str());
      lines.emplace_back(text);
      BlockHeader* next = h->next;
      std::free(h);
      h = next;
    }
  }
  return lines;
}

void* CountingAllocator::Allocate(HostAllocator* self, int64_t size, uint32_t flags) {
  CountingAllocator* a = From(self);
  if (a->owner_ != nullptr && a->owner_->AllocationFails()) return nullptr;
  if (a->failing_.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(a->failureMutex_);
    if (a->fails_ && a->fails_(size, flags)) return nullptr;
  }
  const size_t bytes = BlockBytes(size);
  Shelf* shelf = a->MyShelf();
  a->TakeReturned(shelf, true);
  BlockHeader* header = nullptr;
  if (const size_t sizeClass = SizeClass(bytes); kKeepsSpares && sizeClass < kSizeClasses) {
    header = shelf->spares[sizeClass];
    if (header != nullptr) {
      shelf->spares[sizeClass] = header->next;
      shelf->spareCounts[sizeClass]--;
    } else {
      header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + (sizeClass + 1) * kClassBytes));
    }
  } else {
    header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
  }
  if (header == nullptr) return nullptr;
  header->tag = a->LiveTag();
  header->size = size;
  header->flags = flags;
  header->unused = 0;
  header->padding = 0;
  header->returned = nullptr;
  // New blocks go to the end of the thread's chain, so that it runs from the oldest.
  header->shelf = shelf;
  header->next = &shelf->anchor;
  header->previous = shelf->anchor.previous;
  shelf->anchor.previous->next = header;
  shelf->anchor.previous = header;
  constexpr auto relaxed = std::memory_order_relaxed;
  shelf->blocks.store(shelf->blocks.load(relaxed) + 1, relaxed);
  shelf->bytes.store(shelf->bytes.load(relaxed) + size, relaxed);
  void* block = header + 1;
  // Zero-filled when asked for; otherwise a pattern, so that a caller that
  // relies on zeroes it did not ask for shows up in tests.
  std::memset(block, (flags & 2u) != 0 ? 0 : 0xA5, bytes);
  return block;
}

bool CountingAllocator::FreeIfLive(void* block) {
  BlockHeader* header = HeaderOf(block);
  if (header->tag != LiveTag()) return false;
  Release(header);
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
  a->Release(header);
  if (text[0] != '\0' && a->owner_ != nullptr) a->owner_->Report(text);
}

}  // namespace zor::standin
