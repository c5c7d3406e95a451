#pragma once
// A status as a person reads it: its value, the name of its row in
// frame/status.def and that row's meaning, e.g.
//   0x80149811 kStatusNoRetrievedPackage (the session has no retrieved package with that id)
// Several rows may share a value (the ..._ALSO rows), each the meaning the
// value has in one subsystem; a status of such a value names every one of
// them, as the value alone does not tell which subsystem answered:
//   0x80149821 kStatusNoSession (no retrieval session with that id) or
//   kStatusNoRetrievedPackageOfId (no session holds a retrieved package with that id)
// For the stand-in host's reports, the example programs and test failure
// messages; the modules themselves answer numbers.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/status.h"

namespace zor::standin {

// The rows of the status's value: the row FindStatusRow gives, then every
// ..._ALSO row of the same value, in the order of frame/status.def. Empty
// for a value no row has.
inline std::vector<const StatusRow*> StatusRowsOf(StatusCode status) {
  std::vector<const StatusRow*> rows;
  const StatusRow* first = FindStatusRow(status);
  if (first == nullptr) return rows;
  rows.push_back(first);
  for (const StatusRow& row : status_table::kRows)
    if (&row != first && row.otherMeaning && row.value == first->value) rows.push_back(&row);
  return rows;
}

// The names of the status's rows, joined by " or ".
inline std::string StatusName(StatusCode status) {
  std::string names;
  for (const StatusRow* row : StatusRowsOf(status)) names += (names.empty() ? "" : " or ") + std::string(row->name);
  return names.empty() ? "an unknown status" : names;
}

inline std::string DescribeStatus(StatusCode status) {
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  std::string text = value;
  std::vector<const StatusRow*> rows = StatusRowsOf(status);
  if (rows.empty()) return text + " (no row of frame/status.def has this value)";
  for (size_t i = 0; i < rows.size(); ++i)
    text += (i == 0 ? " " : " or ") + std::string(rows[i]->name) + " (" + rows[i]->meaning + ")";
  return text;
}

}  // namespace zor::standin
