/*
 * Forwards to std::ldexp, whose exact scaling and overflow rules the header states.
 */
#include "frame/numbers.h"

#include <cmath>

namespace zor {

double ScaleByPowerOfTwo(double x, int32_t n) { return std::ldexp(x, n); }

}  // namespace zor
