/*
 * Checks how timestamps fold into seven weekday classes, and how those classes and the observation
 * masks choose the cells that enter a mean. Tables hold one row per step and one column per lane.
 * With no cell to average, a step mean is absent, while a weekday lane mean is positive zero.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "geo_st/rows/step_means.hpp"

using namespace venlora::geo_st;

TEST(StepMeans, WeekdayClassIsTheEuclideanRemainder) {
  EXPECT_EQ(weekday_class(-1), 6u);
  EXPECT_EQ(weekday_class(-7), 0u);
  EXPECT_EQ(weekday_class(-8), 6u);
  EXPECT_EQ(weekday_class(0), 0u);
  EXPECT_EQ(weekday_class(7), 0u);
  EXPECT_EQ(weekday_class(13), 6u);
  // 2^63 leaves remainder 1 on division by 7, so -2^63 falls in class 6. Negating this value to
  // get there would overflow.
  EXPECT_EQ(weekday_class(INT64_MIN), 6u);
}

TEST(StepMeans, ObservedStepMeansSkipUnmaskedAndStartFromNegativeZero) {
  const ValueRows rows{{1.0, 100.0, 3.0}, {-0.0, -0.0, 5.0}, {7.0, 8.0, 9.0}};
  const FlagRows masks{{true, false, true}, {true, true, false}, {false, false, false}};
  const auto means = observed_step_means(rows, masks);
  ASSERT_EQ(means.size(), 3u);
  EXPECT_EQ(*means[0], 2.0);
  EXPECT_TRUE(std::signbit(*means[1]));  // -0.0 + -0.0 stays -0.0
  EXPECT_FALSE(means[2].has_value());
  // Extra rows of the longer table are ignored.
  EXPECT_EQ(observed_step_means(rows, FlagRows{{true, true, true}}).size(), 1u);
}

TEST(StepMeans, WeekdayLaneMeans) {
  const ValueRows rows{{1.0, 2.0}, {3.0, 4.0}, {5.0, 6.0}, {7.0, 8.0}};
  const std::vector<std::int64_t> ts{-1, 6, 0, 13};
  const FlagRows masks{{true, true}, {false, true}, {true, true}, {true, false}};
  // Stamps -1, 6 and 13 share class 6, so rows 0, 1 and 3 count: lane 0 gives (1 + 3 + 7) / 3. The
  // last two arguments are a half-open lane range.
  EXPECT_EQ(weekday_lane_means(rows, ts, 6, 0, 2), (std::vector<double>{11.0 / 3.0, 14.0 / 3.0}));
  EXPECT_EQ(weekday_lane_means(rows, ts, 0, 1, 2), (std::vector<double>{6.0}));
  const auto none = weekday_lane_means(rows, ts, 3, 0, 2);
  EXPECT_EQ(none, (std::vector<double>{0.0, 0.0}));
  EXPECT_FALSE(std::signbit(none[0]));
  // The mask drops row 1 from lane 0 and row 3 from lane 1, leaving (1 + 7) / 2 and (2 + 4) / 2.
  EXPECT_EQ(observed_weekday_lane_means(rows, masks, ts, 6, 0, 2), (std::vector<double>{4.0, 3.0}));
}
