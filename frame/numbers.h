#pragma once
// Small number helpers.
#include <cstdint>

namespace zor {

// x * 2^n, exact as ldexp: zeros, infinities and NaNs come back unchanged,
// results beyond the range of a double overflow to an infinity of x's sign
// or underflow to a zero of x's sign, and subnormal results are rounded to
// nearest.
double ScaleByPowerOfTwo(double x, int32_t n);

// The smaller and the larger of two signed integers (a when equal).
inline int32_t MinInt(int32_t a, int32_t b) { return b < a ? b : a; }
inline int32_t MaxInt(int32_t a, int32_t b) { return b > a ? b : a; }

}  // namespace zor
