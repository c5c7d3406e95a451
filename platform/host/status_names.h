#pragma once
// A status as a person reads it: its value, the name of its row in
// frame/status.def and that row's meaning, e.g.
//   0x80149811 kStatusNoRetrievedPackage (the session has no retrieved package with that id)
// For the stand-in host's reports, the example programs and test failure
// messages; the modules themselves answer numbers.
#include <cstdio>
#include <string>

#include "frame/status.h"

namespace zor::standin {

inline std::string StatusName(StatusCode status) {
  const StatusRow* row = FindStatusRow(status);
  return row != nullptr ? row->name : "an unknown status";
}

inline std::string DescribeStatus(StatusCode status) {
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  const StatusRow* row = FindStatusRow(status);
  if (row == nullptr) return std::string(value) + " (no row of frame/status.def has this value)";
  return std::string(value) + " " + row->name + " (" + row->meaning + ")";
}

}  // namespace zor::standin
