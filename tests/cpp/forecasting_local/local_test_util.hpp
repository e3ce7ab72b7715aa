/*
 * Turns plain lists of numbers into forecast frames and compares results within a tolerance.
 * Target lists pass through frame_of, which dates and flattens them with daily_rows and day before
 * creating the frame. Both single and seasonal_panel end in frame_of, so their series all begin on
 * the same first day. Nothing is shared between calls, and a given seed yields the same random
 * draws.
 */
#pragma once
// Frames and expectations shared by the local forecaster tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/datetime.hpp"
#include "support/random.hpp"

namespace local_test {

using venlora::forecasting::ForecastFrame;
using venlora::forecasting::ForecastFrameMetadata;
using venlora::forecasting::ForecastFrequency;
using venlora::forecasting::ForecastResult;
using venlora::forecasting::ForecastRow;

inline venlora::datetime::DateTime day(int n) {
  // Widening n before the multiplication keeps the seconds from overflowing int; day(2) is
  // 2024-01-03.
  return venlora::datetime::DateTime::from_parts(2024, 1, 1).value().add_seconds(std::int64_t{n} * 86'400).value();
}

struct SeriesData {
  std::string id;
  std::vector<double> targets;
};

// Daily rows from 2024-01-01, one run per series.
inline std::vector<ForecastRow> daily_rows(const std::vector<SeriesData>& series) {
  std::vector<ForecastRow> rows;
  for (const auto& s : series)
    for (std::size_t i = 0; i < s.targets.size(); ++i)
      rows.push_back(ForecastRow::make(s.id, day(static_cast<int>(i)), s.targets[i]));
  return rows;
}

inline ForecastFrame frame_of(const std::vector<SeriesData>& series, ForecastFrameMetadata metadata = {}) {
  return ForecastFrame::create(daily_rows(series), ForecastFrequency::daily(), std::move(metadata)).value();
}

inline ForecastFrame single(const std::vector<double>& targets) { return frame_of({{"s", targets}}); }

inline std::vector<double> means_of(const ForecastResult& r) {
  std::vector<double> out;
  for (const auto& p : r.predictions) out.push_back(p.mean);
  return out;
}

inline void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol) {
  // A size mismatch must stop here, since the loop indexes want by got's length.
  ASSERT_EQ(got.size(), want.size());
  // The tolerance is relative above 1 and absolute below: with tol 1e-6, a wanted 200 allows 2e-4
  // and a wanted 0.01 allows 1e-6.
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << "at " << i;
}

template <class R>
std::string error_of(const R& r) {
  return r.has_value() ? std::string("<ok>") : r.error().message();
}

// An M4-like panel: trend, period-12 season and noise, lengths 48 ... 96.
inline ForecastFrame seasonal_panel(std::size_t series, std::uint64_t seed) {
  venlora::SplitMix64 rng(seed);
  std::vector<SeriesData> panel;
  for (std::size_t s = 0; s < series; ++s) {
    // Each draw advances the generator, so reordering these lines changes the panel for a given
    // seed.
    std::size_t n = 48 + rng.next_u64() % 49;
    double level = 50.0 + static_cast<double>(rng.next_u64() % 1000) / 10.0;
    double slope = static_cast<double>(rng.next_u64() % 200) / 100.0 - 0.5;
    double amp = static_cast<double>(rng.next_u64() % 100) / 10.0;
    SeriesData one{"series_" + std::to_string(1000 + s), {}};
    for (std::size_t t = 0; t < n; ++t) {
      // The draw 0 to 2000 maps to noise from -2 to 2.
      double noise = (static_cast<double>(rng.next_u64() % 2001) / 1000.0 - 1.0) * 2.0;
      one.targets.push_back(level + slope * static_cast<double>(t) + amp * std::sin(6.283185307179586 * t / 12.0) + noise);
    }
    panel.push_back(std::move(one));
  }
  return frame_of(panel);
}

}  // namespace local_test
