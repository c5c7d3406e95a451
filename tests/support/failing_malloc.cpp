// malloc, calloc and realloc of the test binary, over glibc's own
// (__libc_malloc and its kin): the process's calls reach these by symbol
// interposition, the shared libraries' and the modules' loaded later
// included. Blocks come from glibc's allocator, so glibc's free frees them.
#include "tests/support/failing_malloc.h"

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "platform/allocation_limit.h"

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
}

namespace zor::testing {
namespace {

constinit AllocationLimit g_switch;

// Whether this call is to fail; a failing call sets errno as glibc's does.
bool Fails() {
  if (!g_switch.Fails()) return false;
  errno = ENOMEM;
  return true;
}

}  // namespace

bool FailingMallocAvailable() { return true; }

void FailMallocFrom(int64_t n) { g_switch.Arm(n); }

int64_t MallocCallsSinceArmed() { return g_switch.Counted(); }

}  // namespace zor::testing

using zor::testing::Fails;

extern "C" {
void* malloc(std::size_t size) noexcept { return Fails() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) noexcept { return Fails() ? nullptr : __libc_calloc(count, size); }
// A refused realloc leaves the block as it was, as glibc's does.
void* realloc(void* block, std::size_t size) noexcept { return Fails() ? nullptr : __libc_realloc(block, size); }
}
