#pragma once
// Stand-in host: catalogue messages issued by number (kqMessageIssue
// 39/70) and message arguments attached to a failure (kqStatusArgsSet
// 0/144).
//
// kqMessageIssue records a HostMessage with its set and number, severity 2
// (a note) and its one text argument when it has one. kqStatusArgsSet
// records each call's arguments as their bytes: an argument of size 4 is
// taken as a 4-byte integer (decode it with StatusArgumentInteger), any
// other size as a text of that length.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/standin_host.h"

namespace zor::standin {

// The kqStatusArgsSet calls so far, their arguments in order: kept as the
// host keeps its records (platform/host/recording.h), none while it does
// not record.
std::vector<std::vector<std::string>> StatusArgumentSets(StandInHost& host);
int32_t StatusArgumentInteger(const std::string& bytes);
// kqStatusArgsSet's answer (default 0).
void SetStatusArgsResult(StandInHost& host, StatusCode status);

}  // namespace zor::standin
