#pragma once
// A status as a person reads it: its value, the name of its row in
// frame/status.def and that row's meaning, e.g.
//   0x80149811 kStatusNoRetrievedPackage (the session has no retrieved package with that id)
// Several rows may share a value (the ..._ALSO rows), each the meaning the
// value has in one subsystem; a status of such a value names every one of
// them, as the value alone does not tell which subsystem answered:
//   0x80149821 kStatusNoSession (no retrieval session with that id) or
//   kStatusNoRetrievedPackageOfId (no session holds a retrieved package with that id)
// A value no row has may be an HRESULT of OLE Automation or of the host's
// call service, which a late-bound client meets besides the modules'
// statuses: it reads as the name and meaning of its row below, e.g.
//   0x8002000E DISP_E_BADPARAMCOUNT (more or fewer arguments than the member takes)
// For the stand-in host's reports, the example programs and test failure
// messages; the modules themselves answer numbers.
#include <cstdio>
#include <string>
#include <vector>

#include "frame/com_types.h"
#include "frame/status.h"

namespace zor::standin {

// The HRESULTs a late-bound client meets that are no status of the modules
// or of the stand-in host: OLE Automation's (the type library, the classes'
// dispatch) and those of the host's call service, which calls the member.
// docs/statuses.md lists them after the statuses.
struct OleStatusRow {
  HRESULT value;
  const char* name;
  const char* meaning;
};
inline constexpr OleStatusRow kOleStatusRows[] = {
    {kE_NOINTERFACE, "E_NOINTERFACE",
     "the object has no interface of that id (QueryInterface), or the interface has no members to call "
     "(the error-information interface)"},
    {kE_POINTER, "E_POINTER", "GetTypeInfo without a place for its result"},
    {kE_FAIL, "E_FAIL",
     "the module ended the member with a status that is not a failure (a warning, posted for the task), "
     "or the host's call service could not call the member"},
    {kDISP_E_UNKNOWNINTERFACE, "DISP_E_UNKNOWNINTERFACE",
     "GetIDsOfNames or Invoke with an interface id other than IID_NULL"},
    {kDISP_E_MEMBERNOTFOUND, "DISP_E_MEMBERNOTFOUND",
     "no member of that dispatch id on the interface, or a call in a form the member does not have "
     "(a property put, or a property get of a method)"},
    {kDISP_E_PARAMNOTFOUND, "DISP_E_PARAMNOTFOUND", "named arguments, which the members do not take"},
    {kDISP_E_TYPEMISMATCH, "DISP_E_TYPEMISMATCH",
     "an argument of a type the member does not take there, a text the session cannot hold or with a NUL "
     "inside, or an output text of the module that does not convert back; the argument-error word names "
     "the argument when it is in the client's list"},
    {kDISP_E_UNKNOWNNAME, "DISP_E_UNKNOWNNAME", "no member of that name on the interface (GetIDsOfNames)"},
    {kDISP_E_UNKNOWNLCID, "DISP_E_UNKNOWNLCID", "a locale whose language is neither neutral nor English"},
    {kDISP_E_BADPARAMCOUNT, "DISP_E_BADPARAMCOUNT", "more or fewer arguments than the member takes"},
    {kTYPE_E_LIBNOTREGISTERED, "TYPE_E_LIBNOTREGISTERED",
     "the classes' type library is not registered (the classes were not started)"},
    {kTYPE_E_ELEMENTNOTFOUND, "TYPE_E_ELEMENTNOTFOUND",
     "GetTypeInfo of an index other than 0, or an interface the type library does not hold"},
    {kE_OUTOFMEMORY, "E_OUTOFMEMORY",
     "memory ran out in OLE Automation or in the host's call service (a module that runs out answers "
     "0x80000803)"},
    {kE_INVALIDARG, "E_INVALIDARG", "GetIDsOfNames without names, or Invoke without its argument block"},
};

// The row of an OLE Automation HRESULT; null for a value none has.
inline const OleStatusRow* FindOleStatusRow(StatusCode status) {
  for (const OleStatusRow& row : kOleStatusRows)
    if (static_cast<StatusCode>(row.value) == status) return &row;
  return nullptr;
}

// A value is a status of the modules or the stand-in, or one of OLE's,
// never both.
consteval bool OleValuesHaveNoStatusRow() {
  for (const OleStatusRow& row : kOleStatusRows)
    if (FindStatusRow(static_cast<StatusCode>(row.value)) != nullptr) return false;
  return true;
}
static_assert(OleValuesHaveNoStatusRow(), "an OLE Automation HRESULT has a row of frame/status.def");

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
  if (const OleStatusRow* ole = names.empty() ? FindOleStatusRow(status) : nullptr) return ole->name;
  return names.empty() ? "an unknown status" : names;
}

inline std::string DescribeStatus(StatusCode status) {
  char value[16];
  std::snprintf(value, sizeof value, "0x%08X", status);
  std::string text = value;
  std::vector<const StatusRow*> rows = StatusRowsOf(status);
  if (rows.empty()) {
    if (const OleStatusRow* ole = FindOleStatusRow(status))
      return text + " " + ole->name + " (" + ole->meaning + ")";
    return text + " (no row of frame/status.def has this value)";
  }
  for (size_t i = 0; i < rows.size(); ++i)
    text += (i == 0 ? " " : " or ") + std::string(rows[i]->name) + " (" + rows[i]->meaning + ")";
  return text;
}

}  // namespace zor::standin
