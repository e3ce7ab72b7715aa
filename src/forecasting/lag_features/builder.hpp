#pragma once
// Lag feature rows: every training row of every series at once, and single
// rows of one series at a requested timestamp. Each row holds one value per
// column name of the builder, in the same order; lags count rows, not time.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/lag_features/validation.hpp"
#include "forecasting/schema.hpp"

namespace venlora::forecasting {

struct LagTrainingRow {
  std::string series_id;
  std::vector<double> features;
  double target = 0.0;
  Timestamp timestamp;
};

// Copies of the rows grouped by series (byte order), input order kept.
std::map<std::string, std::vector<ForecastRow>> collect_series_ids(std::span<const ForecastRow> rows);

// The rows of all series, series in identifier order and positions in input
// order; rows without enough history are dropped. Series are built in
// parallel and the first failure in series order is returned.
CoreResult<std::vector<LagTrainingRow>> build_lag_training_rows(const LagFeatureBuilder& builder,
                                                                std::span<const ForecastRow> rows);

// The feature row of `series_id` at `timestamp` from the history rows before
// it; `covariates` are the values known at that moment.
CoreResult<std::vector<double>> build_lag_feature_row(const LagFeatureBuilder& builder, std::string_view series_id,
                                                      std::span<const ForecastRow> history, const Timestamp& timestamp,
                                                      const std::map<std::string, double>* covariates);

// The features of a row with the first `t` history rows as its past; the
// current row, when given, supplies its covariates. Nothing when the history
// is too short.
CoreResult<std::optional<std::vector<double>>> lag_features_at(const LagFeatureBuilder& builder,
                                                               std::string_view series_id,
                                                               std::span<const ForecastRow> history, std::size_t t,
                                                               const Timestamp& timestamp, const ForecastRow* current);

// The covariate of the training row at position t: its own value, else the
// previous row's.
std::optional<double> covariate_value_at(std::span<const ForecastRow> rows, std::size_t t, const std::string& name);

}  // namespace venlora::forecasting
