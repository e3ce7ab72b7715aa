#include "forecasting/local/fitted/fitted_local_state.hpp"

#include <optional>

#include "support/parallel.hpp"

namespace venlora::forecasting::local {

std::vector<double> target_values(std::span<const ForecastRow> rows) {
  std::vector<double> y(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) y[i] = rows[i].target;
  return y;
}

SeriesHistories group_rows_by_series(std::span<const ForecastRow> rows) {
  SeriesHistories out;
  auto hint = out.end();
  for (const auto& row : rows) {
    // Frames keep a series' rows together, so the last entry is usually the one.
    if (hint == out.end() || hint->first != row.series_id) hint = out.try_emplace(row.series_id).first;
    hint->second.push_back(row);
  }
  return out;
}

SeriesViews series_views(const ForecastFrame& frame) {
  SeriesViews out;
  std::span<const ForecastRow> rows = frame.rows();
  std::size_t start = 0;
  for (std::size_t i = 1; i <= rows.size(); ++i) {
    if (i < rows.size() && rows[i].series_id == rows[start].series_id) continue;
    bool fresh = out.emplace(rows[start].series_id, rows.subspan(start, i - start)).second;
    VL_ASSERT(fresh, "a frame keeps the rows of each series together");
    start = i;
  }
  return out;
}

FittedLocalState FittedLocalState::from_frame(const ForecastFrame& frame, std::span<const ForecastRow> anchor_rows) {
  // The frame copy and the histories are independent: build them side by side.
  std::optional<ForecastFrame> copy;
  SeriesHistories histories;
  parallel::join([&] { copy.emplace(frame); }, [&] { histories = group_rows_by_series(frame.rows()); });
  FittedLocalState state{std::move(*copy), std::move(histories), {}};
  auto hint = state.anchor_timestamp_by_series.end();
  for (const auto& row : anchor_rows) {
    // A later row of a series replaces its anchor; runs of one series reuse the entry.
    if (hint == state.anchor_timestamp_by_series.end() || hint->first != row.series_id)
      hint = state.anchor_timestamp_by_series.try_emplace(row.series_id).first;
    hint->second = row.timestamp;
  }
  return state;
}

}  // namespace venlora::forecasting::local
