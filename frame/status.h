#pragma once
// Status words shared by every module, generated from frame/status.def.
#include <cstdint>

namespace zor {

// 0 success; bit 31 failure; a nonzero value with bit 31 clear is a warning
// or note. Low 11 bits: message number; next 11 bits: message set.
using StatusCode = uint32_t;

inline constexpr uint32_t kStatusCompareMask = 0x803FFFFFu;

constexpr bool StatusFailed(StatusCode s) { return (s & 0x80000000u) != 0; }
constexpr bool StatusEquals(StatusCode a, StatusCode b) {
  return (a & kStatusCompareMask) == (b & kStatusCompareMask);
}
constexpr uint32_t StatusMessageNumber(StatusCode s) { return s & 0x7FFu; }
constexpr uint32_t StatusMessageSet(StatusCode s) { return (s >> 11) & 0x7FFu; }

// A status issued as a message with arguments of the types Args (see
// frame/message_types.h); it reads as its status word.
template <class... Args>
struct Message {
  StatusCode value;
  constexpr operator StatusCode() const { return value; }  // NOLINT(google-explicit-constructor)
};

// The modules' statuses.
#define ZOR_STATUS(name, value, meaning) inline constexpr StatusCode name = value;
#define ZOR_STATUS_ALSO(name, row, meaning) inline constexpr StatusCode name = row;
#define ZOR_MESSAGE(name, value, meaning, ...) inline constexpr Message<__VA_ARGS__> name{value};
#define ZOR_STANDIN_STATUS(name, value, meaning)
#define ZOR_STANDIN_SHARES(name)
#include "frame/status.def"
#undef ZOR_STATUS
#undef ZOR_STATUS_ALSO
#undef ZOR_MESSAGE
#undef ZOR_STANDIN_STATUS
#undef ZOR_STANDIN_SHARES

namespace standin {
// The stand-in host's own statuses.
#define ZOR_STATUS(name, value, meaning)
#define ZOR_STATUS_ALSO(name, row, meaning)
#define ZOR_MESSAGE(name, value, meaning, ...)
#define ZOR_STANDIN_STATUS(name, value, meaning) inline constexpr StatusCode name = value;
#define ZOR_STANDIN_SHARES(name) using ::zor::name;
#include "frame/status.def"
#undef ZOR_STATUS
#undef ZOR_STATUS_ALSO
#undef ZOR_MESSAGE
#undef ZOR_STANDIN_STATUS
#undef ZOR_STANDIN_SHARES
}  // namespace standin

// One row of frame/status.def with its name and meaning, for programs that
// show a status to a person (the stand-in host, the examples, test failure
// messages). The modules answer numbers only.
struct StatusRow {
  StatusCode value;
  const char* name;     // "kStatusNoOpenPackage"; a stand-in row "standin::kStatus..."
  const char* meaning;  // the row's meaning text
  bool standIn;         // a status of the stand-in host, not of the modules
  bool otherMeaning;    // a ..._ALSO row: another meaning of an earlier row's value
};

namespace status_table {
#define ZOR_STATUS(name, value, meaning) StatusRow{value, #name, meaning, false, false},
#define ZOR_STATUS_ALSO(name, row, meaning) StatusRow{row, #name, meaning, false, true},
#define ZOR_MESSAGE(name, value, meaning, ...) StatusRow{value, #name, meaning, false, false},
#define ZOR_STANDIN_STATUS(name, value, meaning) StatusRow{value, "standin::" #name, meaning, true, false},
#define ZOR_STANDIN_SHARES(name)
inline constexpr StatusRow kRows[] = {
#include "frame/status.def"
};
#undef ZOR_STATUS
#undef ZOR_STATUS_ALSO
#undef ZOR_MESSAGE
#undef ZOR_STANDIN_STATUS
#undef ZOR_STANDIN_SHARES

// Each value has one row; a second meaning is a ..._ALSO row naming it.
consteval bool ValuesDistinct() {
  constexpr unsigned n = sizeof(kRows) / sizeof(kRows[0]);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = i + 1; j < n; ++j)
      if (!kRows[i].otherMeaning && !kRows[j].otherMeaning && kRows[i].value == kRows[j].value) return false;
  return true;
}
static_assert(ValuesDistinct(), "two rows of frame/status.def have one value: make the second a ..._ALSO row");

// A status of the stand-in host means one thing: no other row has its
// value, nor one equal to it under kStatusCompareMask, so the value names
// it wherever it is read.
consteval bool StandInValuesOwn() {
  for (const StatusRow& standIn : kRows) {
    if (!standIn.standIn) continue;
    for (const StatusRow& other : kRows)
      if (&other != &standIn && StatusEquals(other.value, standIn.value)) return false;
  }
  return true;
}
static_assert(StandInValuesOwn(), "a stand-in status of frame/status.def shares its value: give it a number of its own");
}  // namespace status_table

// The row that gives a status its name: the first row of exactly that
// value, else the first whose value is equal under kStatusCompareMask (the
// host may set bits outside it); null for a value no row has.
constexpr const StatusRow* FindStatusRow(StatusCode status) {
  for (const StatusRow& row : status_table::kRows)
    if (row.value == status) return &row;
  for (const StatusRow& row : status_table::kRows)
    if (StatusEquals(row.value, status)) return &row;
  return nullptr;
}

}  // namespace zor
