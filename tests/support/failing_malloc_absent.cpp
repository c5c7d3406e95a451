// A build with a sanitizer: its runtime's malloc is the process's, and
// there is none of the test binary's to make fail.
#include "tests/support/failing_malloc.h"

namespace zor::testing {

bool FailingMallocAvailable() { return false; }
void FailMallocFrom(int64_t) {}
int64_t MallocCallsSinceArmed() { return 0; }

}  // namespace zor::testing
