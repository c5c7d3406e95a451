#pragma once
// The process's operator new, made to fail as a process out of memory
// does: while armed, from its n-th call on every allocation of the C++
// heap throws std::bad_alloc (the nothrow forms answer null), whoever asks
// (the test's modules, the stand-in host and its modules), until it is
// disarmed. A test binary that links tests/support/failing_new.cpp gets
// it; unarmed, operator new is the heap's.
#include <cstdint>

namespace zor::testing {

// Arms the failure from the n-th allocation on (n >= 1), counting from
// now; 0 disarms it.
void FailNewFrom(int64_t n);
// Allocations asked for since it was last armed.
int64_t NewCallsSinceArmed();

}  // namespace zor::testing
