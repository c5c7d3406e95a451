#pragma once
// The caller's status record and environment: the status every routine
// call leaves for its caller, the environment record in the caller's slot
// 37 with its random-number stream, and the start-up option the stream's
// seed comes from.
#include <cstdint>

#include "frame/call_routine.h"
#include "frame/status.h"

namespace zor {

// The decimal form of a status: message set x 10000 + message number,
// positive for a failure, negative for a warning or note; -1 for the
// status 0x801 under the compare mask; 0 when no bit under the mask is set.
int32_t NumericStatus(StatusCode status);

// Records the status in the caller's status record, making the caller's
// environment and status record on first use, and returns its numeric
// form. The host is stopped when either record cannot be made.
int32_t SetCallStatus(CallerContext* caller, StatusCode status);

// Makes the caller's environment record and stores it in slot 37 before
// filling it; a failure while filling leaves the record as far as it got.
StatusCode CreateCallerEnvironment(CallerContext* caller);

// The value of a start-up option word (name such as "-rngseed"): the
// number after '=' when given, 1 for the bare word, 0 when absent.
// StartupOptionValue gives it in 32 bits; StartupOptionWideValue as wide as
// the host converted it, so that a caller can tell a value that does not
// fit.
int32_t StartupOptionValue(const char* name);
int64_t StartupOptionWideValue(const char* name);

// A new random-number stream (3512 bytes from the current memory
// context's allocator), initialised with the seed and key; null when no
// memory.
struct RngStream;
RngStream* CreateRngStream(uint64_t seed, uint64_t key);

}  // namespace zor
