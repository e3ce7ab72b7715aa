#pragma once
// The fitted state of the naive family and the generic fitted record of the
// other local forecasters: a copy of the training frame and one entry per
// series in ascending byte order of the identifiers.
#include <map>
#include <span>
#include <string>
#include <vector>

#include "forecasting/schema.hpp"

namespace venlora::forecasting::local {

using SeriesHistories = std::map<std::string, std::vector<ForecastRow>>;

struct FittedLocalState {
  ForecastFrame frame;
  SeriesHistories history_by_series;
  std::map<std::string, Timestamp> anchor_timestamp_by_series;

  // Histories from the frame's rows (frame order within a series); anchors
  // from the last of the anchor rows of each series, which may include rows
  // dropped from the frame (missing targets).
  static FittedLocalState from_frame(const ForecastFrame& frame, std::span<const ForecastRow> anchor_rows);

  friend bool operator==(const FittedLocalState&, const FittedLocalState&) = default;
};

// The rows of each series in frame order.
SeriesHistories group_rows_by_series(std::span<const ForecastRow> rows);

// The same as views into a frame's rows, which keep each series together:
// what the fits read, without copying the rows.
using SeriesViews = std::map<std::string, std::span<const ForecastRow>>;
SeriesViews series_views(const ForecastFrame& frame);

// The targets of rows in the order given.
std::vector<double> target_values(std::span<const ForecastRow> rows);

// The fitted record of a forecaster with per-series states of type S.
template <class S>
struct FittedSeriesStates {
  ForecastFrame frame;
  std::map<std::string, S> states_by_series;
};

}  // namespace venlora::forecasting::local
