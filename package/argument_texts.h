#pragma once
// The texts a package method is given: NUL-terminated arguments and the
// cells of a property table.
#include <cstdint>
#include <cstring>

#include "frame/value_array.h"

namespace zor {

// Bytes before the NUL; 0 for a null text.
inline int32_t Length(const char* text) { return text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0; }

// A cell of a string table as a text; a null cell is empty.
inline const char* Cell(ValueArray* a, uint32_t row, uint32_t column) {
  auto* text = static_cast<const char*>(ValueArrayCell(a, row, column));
  return text != nullptr ? text : "";
}

}  // namespace zor
