#pragma once
// The routines over the task's retrieval sessions and their end-of-task
// cleanup.
#include <cstdint>

#include "frame/call_routine.h"
#include "frame/status.h"

namespace zor {

// Transcodes a character argument through the retrieval block's scratch
// buffer, pool and transcoder (see TranscodeArgument).
StatusCode TranscodeRetrievalArgument(RetrievalBlock* block, const char* text, int32_t* length, bool* changed);

// The end-of-task callback of a retrieval block made in mode 'h': ends
// every session and releases the block.
extern "C" void RetrievalBlockCleanup();

StatusCode PackageFirstWork(CallRoutineArgumentBlock* call);
StatusCode PackageNextWork(CallRoutineArgumentBlock* call);
StatusCode PackageTermWork(CallRoutineArgumentBlock* call);
StatusCode PackageDestroyWork(CallRoutineArgumentBlock* call);

}  // namespace zor
