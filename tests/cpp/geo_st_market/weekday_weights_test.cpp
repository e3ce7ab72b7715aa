/*
 * Checks the seven weekday weights of a lane pair and the collection of joint values behind them.
 * Pair builds four weeks of fully observed data, which gives each weekday four joint points. With
 * enough points the expected weight is 0.5 + 0.5 * c, where c mixes the weekday's own correlation
 * r with the base as 0.3 * r + 0.7 * base.
 */
#include <gtest/gtest.h>

#include "geo_st/market/lanes/weekday_weights.hpp"

using namespace venlora::geo_st;

namespace {

// Four weeks of days 0 .. 27; the source varies, the partner as given.
struct Pair {
  ValueRows values;
  FlagRows observed;
  std::vector<std::int64_t> days;
  template <class F>
  Pair(F partner) {
    for (std::int64_t d = 0; d < 28; ++d) {
      const double x = static_cast<double>((d * 5) % 11) - 5.0;
      values.push_back({x, partner(x, d)});
      observed.push_back({true, true});
      days.push_back(d);
    }
  }
};

}  // namespace

TEST(WeekdayWeights, CorrelationOneAndMinusOne) {
  for (double base : {0.0, 0.4, 1.0}) {
    const Pair same([](double x, std::int64_t) { return x; });
    for (double w : weekday_comovement_weights(same.values, same.observed, same.days, 0, 1, base))
      EXPECT_DOUBLE_EQ(w, std::min(0.5 + 0.5 * (0.3 + 0.7 * base), 1.0));
    // r is -1 here, but a negative correlation counts as 0: for base 0.4 the weight is 0.5 + 0.35
    // * 0.4 = 0.64, against 0.79 for the rising pair.
    const Pair opposite([](double x, std::int64_t) { return -2.0 * x; });
    for (double w : weekday_comovement_weights(opposite.values, opposite.observed, opposite.days, 0, 1, base))
      EXPECT_DOUBLE_EQ(w, 0.5 + 0.35 * base);
  }
}

TEST(WeekdayWeights, NoVariationAndFewPoints) {
  const Pair flat([](double, std::int64_t) { return 3.0; });
  for (double w : weekday_comovement_weights(flat.values, flat.observed, flat.days, 0, 1, 0.0)) EXPECT_EQ(w, 0.5);
  // Weekday 2 keeps two joint points only: it falls back to c = base.
  Pair few([](double x, std::int64_t) { return x; });
  few.observed[2][1] = false;
  few.observed[9][0] = false;
  // Of the days 2, 9, 16 and 23 the first two are lost, one through each lane, since a point needs
  // both.
  const auto w = weekday_comovement_weights(few.values, few.observed, few.days, 0, 1, 0.2);
  EXPECT_DOUBLE_EQ(w[2], 0.5 + 0.5 * 0.2);
  EXPECT_DOUBLE_EQ(w[3], 0.5 + 0.5 * (0.3 + 0.7 * 0.2));
  EXPECT_EQ(weekday_comovement_weights({}, {}, {}, 0, 1, 0.6), std::vector<double>(7, 0.5 + 0.5 * 0.6));
}

TEST(WeekdayWeights, PairsFollowTheEuclideanWeekday) {
  const ValueRows v{{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  const FlagRows o{{true, true}, {true, true}, {true, false}, {true, true}};
  const std::vector<std::int64_t> days{-1, 0, 7, 6};
  // Day -1 belongs to weekday 6, where % in C++ would give -1.
  const auto six = collect_weekday_pairs(v, o, days, 0, 1, 6);
  EXPECT_EQ(six.source, (std::vector<double>{1, 4}));
  EXPECT_EQ(six.partner, (std::vector<double>{10, 40}));
  const auto zero = collect_weekday_pairs(v, o, days, 1, 0, 0);
  EXPECT_EQ(zero.source, (std::vector<double>{20}));  // day 7 is skipped: lane 1 is unobserved there
  EXPECT_EQ(zero.partner, (std::vector<double>{2}));
}
