// The replaceable forms of operator new and delete over the C heap, with
// the failure switch of failing_new.h.
#include "tests/support/failing_new.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/allocation_limit.h"

namespace zor::testing {
namespace {

// Constant-initialized, so the limit is ready before any dynamic initializer of another static can
// reach operator new.
constinit AllocationLimit g_limit;

// Each call, including a nothrow one, is counted by g_limit.Fails(); when that says fail, no heap
// is touched and the block stays null.
void* Allocate(std::size_t size, std::align_val_t alignment, bool nothrow) {
  void* block = nullptr;
  if (!g_limit.Fails()) {
    const auto align = static_cast<std::size_t>(alignment);
    // A zero-size new must still yield a distinct non-null pointer, so at least one byte is asked
    // for.
    const std::size_t bytes = size != 0 ? size : 1;
    // aligned_alloc needs the size to be a multiple of the alignment, so it is rounded up: size 40
    // with alignment 64 gives (40 + 63) / 64 * 64 = 64.
    block = align <= alignof(std::max_align_t) ? std::malloc(bytes)
                                               : std::aligned_alloc(align, (bytes + align - 1) / align * align);
  }
  // A failed allocation, whether from the switch or the heap, throws for the throwing forms and
  // gives null for the nothrow ones.
  if (block == nullptr && !nothrow) throw std::bad_alloc();
  return block;
}

// The forms without an alignment argument pass this, so they always take the malloc path.
constexpr std::align_val_t kPlain{alignof(std::max_align_t)};

}  // namespace

void FailNewFrom(int64_t n) { g_limit.Arm(n); }

int64_t NewCallsSinceArmed() { return g_limit.Counted(); }

}  // namespace zor::testing

using zor::testing::Allocate;
using zor::testing::kPlain;

void* operator new(std::size_t size) { return Allocate(size, kPlain, false); }
void* operator new[](std::size_t size) { return Allocate(size, kPlain, false); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain, true); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, kPlain, true); }
void* operator new(std::size_t size, std::align_val_t alignment) { return Allocate(size, alignment, false); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return Allocate(size, alignment, false); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, alignment, true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return Allocate(size, alignment, true);
}
// Every form ends in free, which also releases aligned_alloc blocks; the size and alignment
// arguments are not needed for that.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
