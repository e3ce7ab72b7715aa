/*
 * Checks that event windows expand into name and offset pairs, and that covariate levels turn into
 * indicator column names.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/events.hpp"
#include "forecasting/lag_features/validation.hpp"

using namespace venlora::forecasting;

TEST(ForecastingEvents, WindowOffsetsInListOrder) {
  using Offsets = std::vector<std::pair<std::string, std::int32_t>>;
  const std::int32_t top = std::numeric_limits<std::int32_t>::max();
  // "empty" runs from 2 to 1 and adds no pairs. "edge" ends at the largest int32, so stepping an
  // int32 offset past the upper bound would overflow.
  const std::vector<PiecewiseLinearEvent> events{
      {"sale", {}, -1, 1}, {"launch", {}, 0, 0}, {"empty", {}, 2, 1}, {"edge", {}, top - 1, top}};
  EXPECT_EQ(event_window_offsets(events),
            (Offsets{{"sale", -1}, {"sale", 0}, {"sale", 1}, {"launch", 0}, {"edge", top - 1}, {"edge", top}}));
}

TEST(ForecastingEvents, IndicatorColumnNames) {
  // Names follow the map's key order, so "a" precedes "promo".
  const std::map<std::string, std::vector<double>> levels{{"promo", {0.0, 1.0}}, {"a", {-2.0, 0.25}}};
  EXPECT_EQ(indicator_column_names(levels),
            (std::vector<std::string>{"covariate_a_is_neg2", "covariate_a_is_0p250000", "covariate_promo_is_0",
                                      "covariate_promo_is_1"}));
}
