/*
 * Holds the splitter's settings, the folds it yields and the records that pair folds with metrics
 * and predictions. A splitter comes from one of the checked factories, split_frame turns a frame
 * into folds, and the write functions turn folds or results into JSON. Window lengths, horizon and
 * step are counted in distinct timestamps over all series, not in rows.
 */
#pragma once
// Rolling-origin splits of a forecast frame into training and validation
// folds over the frame's distinct timestamps, and the backtest records.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/metrics.hpp"
#include "forecasting/result.hpp"
#include "forecasting/schema.hpp"
#include "support/json/write.hpp"

namespace venlora::forecasting {

enum class ForecastWindow : std::uint8_t { kExpanding, kSliding };

struct ForecastFoldMetadata {
  // Same value as the fold's train_end: the last timestamp of the training window.
  Timestamp origin_timestamp;
  // Counts rows, so with several series it can exceed train_timestamp_count.
  std::uint64_t train_size = 0;
  std::uint64_t validation_size = 0;
  std::uint64_t train_timestamp_count = 0;
  std::uint64_t validation_timestamp_count = 0;
  // Series with at least one row in the validation window; a series seen only in training is not
  // included.
  std::uint64_t series_count = 0;

  friend bool operator==(const ForecastFoldMetadata&, const ForecastFoldMetadata&) = default;
};

struct ForecastFold {
  std::string fold_id;
  // Row indices into the frame that was split, in ascending order and thus grouped by series. They
  // hold only as long as the frame's row order does not change.
  std::vector<std::uint64_t> train_indices;
  std::vector<std::uint64_t> validation_indices;
  // All four bounds are inclusive. They are taken from the pooled timestamps, so a single series
  // need not have a row at any of them.
  Timestamp train_start;
  Timestamp train_end;
  Timestamp validation_start;
  Timestamp validation_end;
  std::uint64_t horizon = 0;
  std::uint64_t step = 0;
  ForecastFoldMetadata metadata;

  friend bool operator==(const ForecastFold&, const ForecastFold&) = default;
};

// split_frame expects settings that satisfy the checks in create(), such as a step and a
// min_train_size above zero.
struct RollingOriginSplitter {
  std::uint64_t horizon = 1;
  std::uint64_t step = 1;
  std::uint64_t min_train_size = 1;
  std::optional<std::uint64_t> max_train_size;
  // An upper limit: the latest folds are kept, and fewer come back when the frame yields fewer.
  std::optional<std::uint64_t> n_splits;
  ForecastWindow window = ForecastWindow::kExpanding;

  static CoreResult<RollingOriginSplitter> create(std::uint64_t horizon, std::uint64_t step, std::uint64_t min_train_size,
                                                  std::optional<std::uint64_t> max_train_size,
                                                  std::optional<std::uint64_t> n_splits, ForecastWindow window);
  static CoreResult<RollingOriginSplitter> expanding(std::uint64_t horizon, std::uint64_t min_train_size);
  static CoreResult<RollingOriginSplitter> sliding(std::uint64_t horizon, std::uint64_t min_train_size,
                                                   std::uint64_t max_train_size);

  // The folds in origin order. Training windows end at the origin and start at
  // the first timestamp, or max_train_size timestamps back when it is given.
  CoreResult<std::vector<ForecastFold>> split_frame(const ForecastFrame& frame) const;
};

struct BacktestFoldResult {
  ForecastFold fold;
  ForecastMetricSet metrics;
  std::vector<ForecastPrediction> predictions;
};

struct BacktestResult {
  std::vector<BacktestFoldResult> folds;
  // Separate from the metrics of the single folds; when empty, the JSON shows null.
  std::optional<ForecastMetricSet> metrics;
};

// Whether a fold's JSON carries its "metadata" member.
enum class FoldMetadataMember : std::uint8_t { kIncluded, kOmitted };

// Compact JSON texts, members in field order.
std::string write_forecast_fold(const ForecastFold& fold, FoldMetadataMember metadata = FoldMetadataMember::kIncluded);
std::string write_forecast_fold_metadata(const ForecastFoldMetadata& metadata);
std::string write_backtest_fold_result(const BacktestFoldResult& result);
std::string write_backtest_result(const BacktestResult& result);

void write_forecast_fold(json::Writer& w, const ForecastFold& fold,
                         FoldMetadataMember metadata = FoldMetadataMember::kIncluded);
void write_forecast_fold_metadata(json::Writer& w, const ForecastFoldMetadata& metadata);
void write_backtest_fold_result(json::Writer& w, const BacktestFoldResult& result);

}  // namespace venlora::forecasting
