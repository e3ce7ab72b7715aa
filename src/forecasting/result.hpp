#pragma once
// Forecast results: point predictions, interval predictions and per-prediction
// details, built only through the three validating constructors, which sort
// each list into canonical order and tie intervals and details to predictions
// by their key (series, timestamp, horizon, model).
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/frequency.hpp"
#include "support/json/value.hpp"

namespace venlora::forecasting {

struct ForecastPrediction {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  std::string model;
  double mean = 0.0;

  friend bool operator==(const ForecastPrediction&, const ForecastPrediction&) = default;
};

struct ForecastIntervalPrediction {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  std::string model;
  double level = 0.0;
  double lower = 0.0;
  double upper = 0.0;

  friend bool operator==(const ForecastIntervalPrediction&, const ForecastIntervalPrediction&) = default;
};

struct ForecastPredictionDetail {
  std::string series_id;
  Timestamp timestamp;
  std::uint64_t horizon = 1;
  std::string model;
  std::optional<double> base_mean;
  std::optional<double> spatial_correction;
  std::optional<double> kriging_variance;
  std::vector<std::string> selected_neighbors;
  std::optional<json::Value> component_decomposition;
  std::optional<json::Value> metadata;

  friend bool operator==(const ForecastPredictionDetail&, const ForecastPredictionDetail&) = default;
};

// The key of a prediction, interval or detail, compared field by field (series
// and model by their bytes), which is also the canonical order.
struct PredictionKeyRef {
  std::string_view series_id;
  Timestamp timestamp;
  std::uint64_t horizon;
  std::string_view model;

  friend std::strong_ordering operator<=>(const PredictionKeyRef&, const PredictionKeyRef&) = default;
  friend bool operator==(const PredictionKeyRef&, const PredictionKeyRef&) = default;
};

template <class Record>
PredictionKeyRef prediction_key(const Record& r) {
  return PredictionKeyRef{r.series_id, r.timestamp, r.horizon, r.model};
}

struct ForecastResult {
  std::vector<ForecastPrediction> predictions;
  std::vector<ForecastIntervalPrediction> intervals;
  std::vector<ForecastPredictionDetail> details;

  static CoreResult<ForecastResult> from_predictions(std::vector<ForecastPrediction> predictions);
  static CoreResult<ForecastResult> with_intervals(std::vector<ForecastPrediction> predictions,
                                                   std::vector<ForecastIntervalPrediction> intervals);
  static CoreResult<ForecastResult> from_parts(std::vector<ForecastPrediction> predictions,
                                               std::vector<ForecastIntervalPrediction> intervals,
                                               std::vector<ForecastPredictionDetail> details);

  // The column list of the tabular view.
  std::vector<std::string> columns() const;
  // {"columns": [...], "records": [...]}, one record per prediction.
  json::Value to_json_value() const;
  // The tabular value, pretty-printed.
  std::string to_json() const;
  // Reads the tabular form (its "records", which give no details) or the
  // record form ({"predictions", "intervals", "details"}); the result passes
  // through the validating constructors. The JSON side is result_json.cpp.
  static CoreResult<ForecastResult> from_json(std::string_view text);

  friend bool operator==(const ForecastResult&, const ForecastResult&) = default;
};

// The level text of an interval column: "p90" for whole percentages, else six
// decimals with trailing zeros dropped and "." replaced by "_".
std::string format_level_percent(double level);

// The distinct interval levels of a result's columns, ascending: a level
// within 1e-12 of the last one kept shares its column.
std::vector<double> interval_column_levels(std::span<const ForecastIntervalPrediction> intervals);

// The level text of each column level (ascending, as above). A text is the
// level's format_level_percent unless that reads back as 0 or 1, or as a
// level within 1e-12 of another column's; such levels take more decimals,
// seven and up, until each reads back inside (0, 1) and apart from the rest.
std::vector<std::string> interval_level_names(std::span<const double> column_levels);

// The shortest decimal text that reads back to the same double, never in
// exponent notation.
std::string format_plain_shortest(double value);

// The level an interval column suffix encodes: "p" and a percentage, or the
// level with "_" for its decimal point. Nothing when the text is no number.
std::optional<double> decode_level_suffix(std::string_view suffix);

}  // namespace venlora::forecasting
