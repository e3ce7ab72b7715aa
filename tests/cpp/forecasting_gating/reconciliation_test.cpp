// Allocation shares of a basis (no Python function reaches them).
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "forecasting/gating/reconciliation.hpp"

namespace venlora::forecasting::gating {
namespace {

// Checks that a basis is divided by its sum to give shares, and that a basis which cannot be
// divided up is refused with a fixed message.
TEST(AllocationProportions, SharesAndFailures) {
  EXPECT_EQ(*allocation_proportions(std::vector<double>{1.0, 3.0}), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(*allocation_proportions(std::vector<double>{5.0}), (std::vector<double>{1.0}));
  // Negative zero counts as nonnegative; the sum is 2.0, so the second value takes the full share.
  EXPECT_EQ(*allocation_proportions(std::vector<double>{-0.0, 2.0}), (std::vector<double>{-0.0, 1.0}));
  const double big = std::numeric_limits<double>::max();
  // Values are checked before the sum: 2.0 and -1.0 add up to a positive 1.0, yet the negative
  // value is reported. Two maximal doubles are finite, but their sum overflows to infinity.
  const std::vector<std::pair<std::vector<double>, std::string>> cases = {
      {{}, "reconciliation proportions require at least one value"},
      {{2.0, -1.0}, "top-down and middle-out allocation bases must be finite and nonnegative"},
      {{std::numeric_limits<double>::quiet_NaN(), 0.0}, "top-down and middle-out allocation bases must be finite and nonnegative"},
      {{0.0, 0.0}, "top-down and middle-out allocation bases must have a positive finite sum"},
      {{big, big}, "top-down and middle-out allocation bases must have a positive finite sum"},
  };
  for (const auto& [basis, message] : cases) {
    auto r = allocation_proportions(basis);
    ASSERT_FALSE(r.has_value()) << message;
    EXPECT_EQ(std::get<InvalidInput>(r.error().value).message, message);
  }
}

}  // namespace
}  // namespace venlora::forecasting::gating
