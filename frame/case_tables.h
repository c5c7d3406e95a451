#pragma once
// The built-in UTF-16 case tables (generated into case_tables.cpp by
// frame/tools/make_case_tables.pl). Both tables map the same blocks and
// share one block index: 512 entries, one per 128 code units (-1: nothing
// in the block changes; else the start of the block's 128 deltas). Each
// table has signed 8-bit deltas added to the code unit, and for the delta
// -128 an exception list of (from, to) pairs ended by {0, 0}.
#include <cstdint>

namespace zor::case_tables {

inline constexpr int8_t kExceptionDelta = -128;

extern const int16_t kBlocks[512];

extern const int8_t kUpperDeltas[19 * 128];
extern const uint16_t kUpperExceptions[21][2];

extern const int8_t kLowerDeltas[19 * 128];
extern const uint16_t kLowerExceptions[20][2];

}  // namespace zor::case_tables
