#pragma once
// C's malloc, calloc and realloc, made to fail as a process out of memory
// sees them: while armed, from the n-th call on each answers null with
// errno ENOMEM, whoever asks (the test's modules, the stand-in host and
// its modules, the C and C++ libraries, the process's operator new), until
// it is disarmed. A test binary built without a sanitizer links
// tests/support/failing_malloc.cpp, which defines them over glibc's
// allocator (free stays glibc's); a sanitizer's runtime has its own, and a
// binary built with one links tests/support/failing_malloc_absent.cpp,
// which answers that there is none to arm.
#include <cstdint>

namespace zor::testing {

// Whether this binary's malloc can be made to fail.
bool FailingMallocAvailable();
// Arms the failure from the n-th call on (n >= 1), counting from now; 0
// disarms it.
void FailMallocFrom(int64_t n);
// Calls of malloc, calloc and realloc since it was last armed.
int64_t MallocCallsSinceArmed();

}  // namespace zor::testing
