// malloc, calloc and realloc of the test binary, over glibc's own
// (__libc_malloc and its kin): the process's calls reach these by symbol
// interposition, the shared libraries' and the modules' loaded later
// included. Blocks come from glibc's allocator, so glibc's free frees them.
#include "tests/support/failing_malloc.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace zor::testing {
namespace {

std::atomic<int64_t> g_failFrom{0};  // 0: not armed
std::atomic<int64_t> g_calls{0};

// Whether this call is to fail; a failing call sets errno as glibc's does.
bool Fails() {
  const int64_t from = g_failFrom.load(std::memory_order_relaxed);
  if (from == 0) return false;
  if (g_calls.fetch_add(1, std::memory_order_relaxed) + 1 < from) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

bool FailingMallocAvailable() { return true; }

void FailMallocFrom(int64_t n) {
  g_failFrom.store(0, std::memory_order_relaxed);
  g_calls.store(0, std::memory_order_relaxed);
  g_failFrom.store(n > 0 ? n : 0, std::memory_order_relaxed);
}

int64_t MallocCallsSinceArmed() { return g_calls.load(std::memory_order_relaxed); }

}  // namespace zor::testing

using zor::testing::Fails;

extern "C" {
void* malloc(std::size_t size) noexcept { return Fails() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) noexcept { return Fails() ? nullptr : __libc_calloc(count, size); }
// A refused realloc leaves the block as it was, as glibc's does.
void* realloc(void* block, std::size_t size) noexcept { return Fails() ? nullptr : __libc_realloc(block, size); }
}
