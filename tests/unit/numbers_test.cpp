/*
 * Checks round_half_even against a table of inputs, decimal counts and expected results, where
 * exact ties go to the even neighbour (12.5 to 12, 13.5 to 14).
 */
#include "quillmere/base/numbers.h"

#include <gtest/gtest.h>

namespace quillmere {
using quillmere::base::round_half_even;
namespace {

TEST(RoundHalfEvenTest, Cases) {
  struct Case {
    double in;
    int decimals;
    double out;
  } cases[] = {
      {0.125, 2, 0.12},  {0.375, 2, 0.38}, {2.675, 2, 2.67}, {12.5, 0, 12},    {13.5, 0, 14},
      {91.004, 2, 91.0}, {1.0 / 8 * 100, 0, 12}, {87.345, 1, 87.3}, {-2.5, 0, -2}, {99.995, 2, 100.0},
  };
  // EXPECT_EQ compares doubles exactly, so each result must equal the double nearest its written
  // decimal.
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.in, c.decimals), c.out) << c.in << " @" << c.decimals;
}

}  // namespace
}  // namespace quillmere
