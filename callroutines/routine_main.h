#pragma once
// The routine module's face towards the host: the definition table, the
// descriptors the module main hands out, the handlers and the frame every
// handler follows.
#include <cstdint>

#include "frame/call_routine.h"
#include "frame/status.h"

// Module main of pubcall: request type 1 gives the routine definitions,
// type 2 the handler entry points, any other type null.
extern "C" const void* PackageRoutineMain(int64_t requestType);

namespace zor {

inline constexpr int32_t kPackageRoutineCount = 7;
extern const RoutineDefinition kCallRoutineTable[kPackageRoutineCount];
extern const CallRoutineHandler kCallRoutineHandlers[kPackageRoutineCount];

// Builds the descriptor of a request: type 1 from the definition table,
// type 2 from the handler list. The block comes zero-filled from the
// host-wide allocator; when it cannot be had the host is stopped.
const void* CallRoutineDescriptorBuilder(int64_t requestType, int32_t count, const void* list);

// Ends a routine call: stores a nonzero status into the rc argument (as a
// number, or as the host's mapping in mode '8') and records it for the
// caller.
void FinishRoutineCall(CallRoutineArgumentBlock* block, int32_t rcArgument, StatusCode status);

// Reads a numeric argument that names a package or a retrieval session:
// false for a missing value, an infinity or a NaN; otherwise the value
// truncated toward zero, 0x80000000 when it lies outside the 32-bit range.
bool ArgumentId(double value, uint32_t* id);

// True when the exponent bits of the double are all ones (the host's
// missing values, infinities and NaNs).
bool ExponentAllOnes(double value);

// The handlers, in table order.
extern "C" {
int32_t PACKAGE_BEGIN(CallRoutineArgumentBlock* block);
int32_t PACKAGE_PUBLISH(CallRoutineArgumentBlock* block);
int32_t PACKAGE_END(CallRoutineArgumentBlock* block);
int32_t PACKAGE_FIRST(CallRoutineArgumentBlock* block);
int32_t PACKAGE_NEXT(CallRoutineArgumentBlock* block);
int32_t PACKAGE_TERM(CallRoutineArgumentBlock* block);
int32_t PACKAGE_DESTROY(CallRoutineArgumentBlock* block);
}

}  // namespace zor
