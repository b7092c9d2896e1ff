/*
 * Checks FloatEquals on both sides of its tolerance and on the values where subtraction behaves
 * oddly: signed zeros, NaN, infinities and large numbers.
 */
#include "base/float_equals.h"

#include <gtest/gtest.h>

#include <limits>

namespace qv::base {
namespace {

TEST(FloatEquals, ToleratesLessThanOneBillionth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    bool want;
  };
  // inf - inf is NaN, which is not below the tolerance.
  const Case cases[] = {
      {1.0, 1.0, true},         {0.1 + 0.2, 0.3, true},    {1.0, 1.0 + 5e-10, true},
      {1.0, 1.0 + 2e-9, false}, {-0.0, 0.0, true},         {nan, nan, false},
      {inf, inf, false},        {1e20, 1e20 + 1e5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatEquals(c.a, c.b), c.want) << c.a << " " << c.b;
}

}  // namespace
}  // namespace qv::base
