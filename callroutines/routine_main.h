#pragma once
#include <cstdint>

// Module main of pubcall: answers the host's requests for the routine
// definitions (type 1) and the handler entry points (type 2).
extern "C" const void* PackageRoutineMain(int64_t requestType);
