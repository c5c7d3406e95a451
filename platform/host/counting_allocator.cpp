// The stand-in's counting allocator: every block is checked at free
// against the size and flags it was allocated with; what is left at the
// end is a leak.
#include "platform/host/standin_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace zor::standin {

CountingAllocator::CountingAllocator(StandInHost* owner, std::string name)
    : owner_(owner), name_(std::move(name)) {
  static const HostAllocatorOps ops = {&CountingAllocator::Allocate, &CountingAllocator::Free};
  record_.allocator.ops = &ops;
  record_.self = this;
}

CountingAllocator::~CountingAllocator() {
  for (auto& [block, info] : blocks_) std::free(block);
}

CountingAllocator* CountingAllocator::From(HostAllocator* a) {
  return reinterpret_cast<Record*>(a)->self;
}

size_t CountingAllocator::liveBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_.size();
}

int64_t CountingAllocator::liveBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t total = 0;
  for (auto& [block, info] : blocks_) total += info.size;
  return total;
}

void CountingAllocator::SetFailure(std::function<bool(int64_t, uint32_t)> fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  fails_ = std::move(fails);
}

std::vector<std::string> CountingAllocator::ReleaseLeaks() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> lines;
  for (auto& [block, info] : blocks_) {
    char text[160];
    std::snprintf(text, sizeof text, "leak: %lld bytes (flags 0x%X) from allocator \"%s\"",
                  static_cast<long long>(info.size), info.flags, name_.c_str());
    lines.emplace_back(text);
    std::free(block);
  }
  blocks_.clear();
  return lines;
}

void* CountingAllocator::Allocate(HostAllocator* self, int64_t size, uint32_t flags) {
  CountingAllocator* a = From(self);
  size_t bytes = static_cast<size_t>(size < 0 ? -size : size);
  if (bytes == 0) bytes = 1;
  void* block = std::malloc(bytes);
  if (block == nullptr) return nullptr;
  bool granted;
  {
    // One lock for the scripted failure and the count.
    std::lock_guard<std::mutex> lock(a->mutex_);
    granted = !a->fails_ || !a->fails_(size, flags);
    if (granted) InsertReusing(a->blocks_, a->spareEntries_, block, Block{size, flags});
  }
  if (!granted) {
    std::free(block);
    return nullptr;
  }
  // Zero-filled when asked for; otherwise a pattern, so that a caller that
  // relies on zeroes it did not ask for shows up in tests.
  std::memset(block, (flags & 2u) != 0 ? 0 : 0xA5, bytes);
  return block;
}

bool CountingAllocator::FreeIfLive(void* block) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return false;
  std::free(block);
  EraseKeeping(blocks_, spareEntries_, it);
  return true;
}

void CountingAllocator::Free(HostAllocator* self, void* block, int64_t size, uint32_t flags) {
  CountingAllocator* a = From(self);
  if (block == nullptr) return;
  std::string problem;
  {
    std::lock_guard<std::mutex> lock(a->mutex_);
    auto it = a->blocks_.find(block);
    char text[200];
    if (it == a->blocks_.end()) {
      std::snprintf(text, sizeof text,
                    "free of a block not allocated from allocator \"%s\" (size %lld)",
                    a->name_.c_str(), static_cast<long long>(size));
      problem = text;
    } else {
      if (it->second.size != size) {
        std::snprintf(text, sizeof text,
                      "size mismatch: block of %lld bytes freed with size %lld (allocator \"%s\")",
                      static_cast<long long>(it->second.size), static_cast<long long>(size),
                      a->name_.c_str());
        problem = text;
      } else if (flags != (size < 0 ? 4u : 0u)) {
        std::snprintf(text, sizeof text, "free with flags 0x%X of a %lld-byte block (allocator \"%s\")",
                      flags, static_cast<long long>(size), a->name_.c_str());
        problem = text;
      }
      std::free(block);
      EraseKeeping(a->blocks_, a->spareEntries_, it);
    }
  }
  if (!problem.empty() && a->owner_ != nullptr) a->owner_->Report(problem);
}

}  // namespace zor::standin
