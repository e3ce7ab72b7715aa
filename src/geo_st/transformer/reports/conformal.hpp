#pragma once
// Split-conformal bands around a point forecast: per horizon step, the
// half-width is a quantile of the absolute held-out residuals of that step,
// pooled over origins and nodes.
#include <cstdint>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

struct ConformalForecastBands {
  Rows lower;
  Rows median;
  Rows upper;
  std::vector<double> radius_by_horizon;
  std::vector<double> calibration_coverage_by_horizon;
  std::vector<std::uint64_t> calibration_count_by_horizon;
};

// `actual` and `median` are [origin][step][node]; `forecast` is [step][node].
GeoStResult<ConformalForecastBands> conformal_calibrate_forecasts(const std::vector<Rows>& actual,
                                                                  const std::vector<Rows>& median,
                                                                  const Rows& forecast, double alpha);

}  // namespace venlora::geo_st
