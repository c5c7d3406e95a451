#pragma once
// Stand-in host: host options by numeric id (kqOptionIdGet, family 6 slot
// 1) and by name (kqOptionGet, family 39 slot 57). Option 4506 (go on with
// a partly transcoded text) reads 1 unless a test sets it; "GENERIC" reads
// 0 and "YEARCUTOFF" 1940, both answering 0. An option that is not set
// answers kStatusOptionUnknown. Names compare without regard to case.
#include <cstdint>
#include <string>

#include "platform/host/standin_host.h"

namespace zor::standin {

void SetOptionId(StandInHost& host, uint32_t id, int64_t value);
// Makes the read of one option fail with the status (0: read normally).
void SetOptionIdFailure(StandInHost& host, uint32_t id, StatusCode status);
// Reads of an option so far.
int OptionIdReads(StandInHost& host, uint32_t id);

// Sets a named option's value and the answer kqOptionGet gives for it: 0,
// a note (bit 31 clear; the value is stored) or a failure (nothing stored).
void SetOption(StandInHost& host, const std::string& name, int64_t value, StatusCode answer = 0);
int OptionReads(StandInHost& host, const std::string& name);

}  // namespace zor::standin
