#include "callroutines/routine_main.h"

// No routine table is offered by this build yet: every request answers null.
extern "C" const void* PackageRoutineMain(int64_t) { return nullptr; }
