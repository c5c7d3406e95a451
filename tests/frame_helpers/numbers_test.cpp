/*
 * Checks ScaleByPowerOfTwo bit for bit against a table of x·2^n cases. The cases cover overflow to
 * signed infinity, underflow to signed zero, rounding to even into the subnormal range, subnormal
 * inputs scaled up, infinities and NaN. MinInt and MaxInt are checked at equal, neighbouring and
 * extreme arguments.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "frame/numbers.h"
#include "tests/support/host_test.h"

namespace zor {
namespace {

using NumbersTest = testing::HostTest;

uint64_t Bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

TEST_F(NumbersTest, ScaleByPowerOfTwoIsExact) {
  const double inf = std::numeric_limits<double>::infinity();
  const double minSub = std::numeric_limits<double>::denorm_min();
  const double maxFinite = std::numeric_limits<double>::max();
  struct Case {
    double x;
    int32_t n;
    double expected;
  } cases[] = {
      {3.0, -2, 0.75},
      {1.0, 2000, inf},
      {-1.0, 2000, -inf},  // the sign is kept on overflow
      {1.0, -2000, 0.0},
      {-1.0, -2000, -0.0},
      {0.0, 5, 0.0},
      {-0.0, 5, -0.0},
      {-0.0, 0, -0.0},
      {1.0, -1074, minSub},             // smallest subnormal
      {1.0, -1075, 0.0},                // half of it rounds to even: zero
      {1.5, -1074, 2 * minSub},         // 1.5 ulp rounds to even: 2
      {3.0, -1024, 0x1.8p-1023},        // subnormal result keeps its fraction
      {minSub, 1074, 1.0},              // subnormal input scaled up
      {minSub, 3000, inf},
      {minSub, 2000, 0x1p926},
      {maxFinite, 1, inf},
      {0x1p-1022, -1, 0x1p-1023},
      {0x1.fffffffffffffp63, -64, 0x1.fffffffffffffp-1},
      {0x1p64, -64, 1.0},
      {inf, -5, inf},
      {-inf, 5, -inf},
  };
  for (const Case& c : cases) {
    double r = ScaleByPowerOfTwo(c.x, c.n);
    // Bit patterns are compared rather than values, so a result of 0.0 where -0.0 is expected
    // fails.
    EXPECT_EQ(Bits(r), Bits(c.expected)) << c.x << " * 2^" << c.n << " gave " << r;
  }
  // A NaN's bits are not fixed by the table, so only its NaN-ness is checked.
  EXPECT_TRUE(std::isnan(ScaleByPowerOfTwo(std::nan(""), 3)));
}

TEST_F(NumbersTest, MinMaxInt) {
  EXPECT_EQ(MaxInt(3, 3), 3);
  EXPECT_EQ(MinInt(-1, 0), -1);
  EXPECT_EQ(MaxInt(-1, 0), 0);
  // The extreme arguments would break an implementation that compares by subtracting, since
  // INT32_MIN - INT32_MAX overflows.
  EXPECT_EQ(MinInt(INT32_MIN, INT32_MAX), INT32_MIN);
  EXPECT_EQ(MaxInt(INT32_MIN, INT32_MAX), INT32_MAX);
}

}  // namespace
}  // namespace zor
