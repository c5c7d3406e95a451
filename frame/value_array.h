#pragma once
// A host array value (strings and other elements), as the modules read and
// fill it. Element (row i, column j) is element i + j * rows when the array
// is column-major (flag bit 0), else i * columns + j. String elements are
// NUL-terminated texts. A one-dimensional array has one column.
#include <cstddef>
#include <cstdint>

namespace zor {

// Element type codes of the CallContext's array services.
inline constexpr uint32_t kValueTypeString = 10;
inline constexpr uint32_t kValueTypeInt32 = 13;  // 32-bit enumeration values
inline constexpr uint32_t kValueTypeInteger = 6;  // 32-bit integers

inline constexpr uint32_t kValueArrayColumnMajor = 1;

struct ValueArray {
  uint8_t reserved00[0x08];
  void** elements;        // +0x08: one pointer per cell
  uint8_t reserved10[0x08];
  uint32_t flags;         // +0x18: bit 0 column-major
  uint32_t rows;          // +0x1C
  uint32_t columns;       // +0x20
  uint32_t reserved24;
};
static_assert(offsetof(ValueArray, elements) == 0x08);
static_assert(offsetof(ValueArray, flags) == 0x18);
static_assert(offsetof(ValueArray, rows) == 0x1C);
static_assert(offsetof(ValueArray, columns) == 0x20);

// Index of cell (row, column) in the element vector.
inline uint64_t ValueArrayIndex(const ValueArray* a, uint32_t row, uint32_t column) {
  if ((a->flags & kValueArrayColumnMajor) != 0) return row + uint64_t{column} * a->rows;
  return uint64_t{row} * a->columns + column;
}
inline void*& ValueArrayCell(ValueArray* a, uint32_t row, uint32_t column) {
  return a->elements[ValueArrayIndex(a, row, column)];
}


// The services that make and destroy host arrays and strings are the
// CallContext's value operations (frame/call_context.h).

}  // namespace zor
