/*
 * Turns plain maps from series id to values into daily forecast frames, and builds models whose
 * scores can be worked out by hand. Frames come from `daily_rows`, which dates the values through
 * `day`. `seasonal_panel` supplies larger maps for the same path, repeatable for a given seed.
 */
#pragma once
// Small forecast frames and hand-built boosted models for the forecaster tests.
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/booster/fit.hpp"
#include "forecasting/schema.hpp"
#include "forecasting/result.hpp"
#include "core/tree/node.hpp"

namespace venlora::testing {

namespace fc = forecasting;

// Offset 0 is 2024-01-01 and 31 is 2024-02-01; a negative offset gives a date before the start.
inline fc::Timestamp day(int offset) {
  fc::Timestamp t = fc::Timestamp::from_parts(2024, 1, 1).value();
  t.days += offset;
  return t;
}

// Daily rows of each series from 2024-01-01; `covariate` fills "x".
inline std::vector<fc::ForecastRow> daily_rows(const std::map<std::string, std::vector<double>>& series,
                                               bool covariate = false) {
  std::vector<fc::ForecastRow> rows;
  // The map iterates in id order, so rows come out grouped by series, ascending in time within
  // each.
  for (const auto& [id, values] : series)
    for (std::size_t i = 0; i < values.size(); ++i) {
      std::map<std::string, double> cov;
      // Cycles 0, 1, 2, 0 and so on, restarting with each series.
      if (covariate) cov["x"] = static_cast<double>(i % 3);
      rows.push_back(fc::ForecastRow{id, day(static_cast<int>(i)), values[i], cov});
    }
  return rows;
}

inline fc::ForecastFrame daily_frame(const std::map<std::string, std::vector<double>>& series,
                                     fc::ForecastFrameMetadata metadata = {}, bool covariate = false) {
  return fc::ForecastFrame::create(daily_rows(series, covariate), fc::ForecastFrequency::daily(), std::move(metadata))
      .value();
}

// Deterministic panels with level, trend and a weekly season.
inline std::map<std::string, std::vector<double>> seasonal_panel(std::size_t count, std::size_t n,
                                                                 std::uint64_t seed = 7) {
  std::map<std::string, std::vector<double>> out;
  std::uint64_t state = seed;
  // A linear congruential step modulo 2^64. The shift keeps the top 53 bits, which a double holds
  // exactly, and the division by 2^53 maps them into [0, 1).
  auto next = [&] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<double>(state >> 11) / 9007199254740992.0;
  };
  for (std::size_t s = 0; s < count; ++s) {
    std::vector<double> y(n);
    // Level falls in [50, 150) and slope in [-0.1, 0.4). Draws are consumed in a fixed order,
    // level, slope, then one noise value per day, so changing `n` also changes every series after
    // the first.
    const double level = 50 + 100 * next();
    const double slope = 0.5 * next() - 0.1;
    for (std::size_t t = 0; t < n; ++t)
      y[t] = level + slope * static_cast<double>(t) + 8 * std::sin(2 * M_PI * static_cast<double>(t) / 7) +
             2 * (next() - 0.5);
    // Starting at 100 keeps ids at three digits for up to 900 series, so the map's text order
    // equals the order of creation.
    out["s" + std::to_string(100 + s)] = y;
  }
  return out;
}

// A model without trees: every row scores `value`.
inline core::Model constant_model(double value) {
  core::Model m;
  m.init_prediction = value;
  m.learning_rate = 1.0;
  return m;
}

// One tree: feature <= threshold scores `left`, else `right`.
inline core::Model step_model(std::uint64_t feature, double threshold, double left, double right) {
  core::Model m;
  // A rate of 1 leaves the leaf values unscaled. With threshold 2.5, a feature value of 2.5 still
  // goes left, and so does a missing one.
  m.learning_rate = 1.0;
  core::Branch b;
  b.split = core::Split{core::AxisSplit{feature, threshold, true}};
  b.left = core::Box<core::Node>(core::Node{core::Leaf{left, 0.0, 0.0}});
  b.right = core::Box<core::Node>(core::Node{core::Leaf{right, 0.0, 0.0}});
  m.trees.push_back(core::Tree{core::Node{std::move(b)}});
  return m;
}

inline std::vector<double> means_of(const fc::ForecastResult& r) {
  std::vector<double> out;
  for (const auto& p : r.predictions) out.push_back(p.mean);
  return out;
}

// Gives the bare message, without the "invalid input: " prefix that `message()` adds. Any other
// kind of error makes `std::get` throw, which fails the test.
inline std::string message_of(const core::CoreError& e) { return std::get<core::InvalidInput>(e.value).message; }

}  // namespace venlora::testing
