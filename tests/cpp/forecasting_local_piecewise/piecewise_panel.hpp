#pragma once
// The daily panel the piecewise forecaster tests fit: smooth trends with a
// seasonal wiggle per series, optionally missing its last targets.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/schema.hpp"
#include "support/datetime.hpp"

namespace piecewise_test {

inline venlora::forecasting::Timestamp day(int n) {
  return venlora::datetime::DateTime::from_parts(2024, 1, 1)->add_seconds(std::int64_t{n} * 86'400).value();
}

// `series` series of `days` rows; the last `missing_tail` targets of each are NaN.
inline venlora::forecasting::ForecastFrame panel(int series, int days, int missing_tail = 0) {
  using namespace venlora::forecasting;
  std::vector<ForecastRow> rows;
  for (int s = 0; s < series; ++s)
    for (int i = 0; i < days; ++i) {
      double y = 10.0 + 0.1 * s * i + std::sin(i * 0.9 + s) + 0.01 * ((i * 7919 + s * 31) % 13);
      if (i >= days - missing_tail) y = std::nan("");
      rows.push_back(ForecastRow::make("s" + std::to_string(s), day(i), y));
    }
  ForecastFrameMetadata meta;
  meta.allow_missing_targets = missing_tail > 0;
  return ForecastFrame::create(std::move(rows), ForecastFrequency::daily(), std::move(meta)).value();
}

}  // namespace piecewise_test
