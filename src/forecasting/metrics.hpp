#pragma once
// Point-forecast accuracy: metric sets of a result against keyed actual
// values, and the competition metrics on plain arrays.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/frequency.hpp"
#include "forecasting/result.hpp"
#include "support/json/codec.hpp"

namespace venlora::forecasting {

struct ForecastMetricSet {
  double mae = 0.0;
  double rmse = 0.0;
  double normalized_rmse = 0.0;
  double wape = 0.0;
  double smape = 0.0;  // a fraction in [0, 2]
  double bias = 0.0;
  std::optional<double> mase;

  // Compact JSON, members in field order, mase null when absent.
  std::string serialize() const;
  void write(json::Writer& w) const;

  friend bool operator==(const ForecastMetricSet&, const ForecastMetricSet&) = default;
};

struct ForecastActual {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  double actual = 0.0;
};

// Matches predictions and actual values by (series, timestamp, horizon); both
// must cover the same keys. With a seasonality, MASE divides by the pooled
// seasonal-naive scale of the training rows.
CoreResult<ForecastMetricSet> evaluate_forecast_metrics(const ForecastResult& forecast,
                                                        std::span<const ForecastActual> actuals,
                                                        std::span<const ForecastActual> training_actuals,
                                                        std::optional<std::uint64_t> mase_seasonality);

struct CompetitionForecastMetrics {
  double smape = 0.0;
  double mase = 0.0;
  std::optional<double> smape_ratio_to_baseline;
  std::optional<double> mase_ratio_to_baseline;
  std::optional<double> owa;

  // Compact JSON, members in field order, absent members null.
  std::string serialize() const;
};

// Mean of |y[i+s] - y[i]| pooled over every series longer than s.
CoreResult<double> competition_mase_scale(std::span<const std::vector<double>> training_series,
                                          std::uint64_t seasonality);

CoreResult<CompetitionForecastMetrics> competition_forecast_metrics(
    std::span<const std::vector<double>> training_series, std::span<const double> actuals,
    std::span<const double> forecasts, std::uint64_t seasonality,
    std::optional<std::pair<double, double>> baseline);

}  // namespace venlora::forecasting
