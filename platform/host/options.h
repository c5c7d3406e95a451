#pragma once
// Stand-in host: host options by numeric id (kqOptionIdGet, family 6 slot
// 1). Option 4506 (go on with a partly transcoded text) reads 1 unless a
// test sets it; an option that is not set answers kStatusOptionUnknown.
#include <cstdint>

#include "platform/host/standin_host.h"

namespace zor::standin {

inline constexpr StatusCode kStatusOptionUnknown = 0x80FF0101u;

void SetOptionId(StandInHost& host, uint32_t id, int64_t value);
// Makes the read of one option fail with the status (0: read normally).
void SetOptionIdFailure(StandInHost& host, uint32_t id, StatusCode status);
// Reads of an option so far.
int OptionIdReads(StandInHost& host, uint32_t id);

}  // namespace zor::standin
