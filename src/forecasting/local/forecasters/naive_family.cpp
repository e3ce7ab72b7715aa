// The four baseline forecasters: naive, seasonal naive, window average and
// seasonal window average.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/forecasters/naive.hpp"
#include "forecasting/local/forecasters/seasonal_naive.hpp"
#include "forecasting/local/forecasters/seasonal_window_average.hpp"
#include "forecasting/local/forecasters/window_average.hpp"

namespace venlora::forecasting::local {

namespace {

using Rows = std::vector<ForecastRow>;

// Having exactly the needed number of rows passes. Fits and predictions share this check, so a
// short history gets the same message from both.
CoreResult<void> require_rows(const std::string& id, std::size_t have, std::uint64_t need, std::string_view model,
                              std::string_view purpose) {
  if (have < need)
    return invalid_input(
        fmt::format("series {} has {} rows; {} requires at least {} rows for {}", id, have, model, need, purpose));
  return {};
}

// Stops at the first short series, so the error names one series even when several are too short.
CoreResult<void> require_histories(const SeriesHistories& histories, std::uint64_t need, std::string_view model,
                                   std::string_view purpose) {
  for (const auto& [id, rows] : histories) VL_CHECK(require_rows(id, rows.size(), need, model, purpose));
  return {};
}

// The anchor of the naive and window-average steps: the series' last input
// row, else its last history row.
CoreResult<Timestamp> anchored(const FittedLocalState& state, const std::string& id, const Rows& rows) {
  // Refused even when an anchor is recorded for the series: the forecast values are read from the
  // history, and the fallback below calls rows.back().
  if (rows.empty()) return invalid_input("empty series history");
  auto it = state.anchor_timestamp_by_series.find(id);
  // If the last input row is day 10 without a target and the last observed one is day 8, the
  // anchor is day 10. The first forecast is then for day 11, though its value comes from day 8 or
  // earlier.
  return it != state.anchor_timestamp_by_series.end() ? it->second : rows.back().timestamp;
}

// Enough for the seasonal models: their fits demand a complete frame and drop no rows, so the last
// history row is also the last input row.
CoreResult<Timestamp> last_row(const Rows& rows) {
  if (rows.empty()) return invalid_input("empty series history");
  return rows.back().timestamp;
}

// Histories of observed rows with the anchors of the rows as received.
CoreResult<FittedLocalState> observed_state(const ForecastFrame& frame, std::string_view model) {
  // The histories come from the filtered frame but the anchors from the unfiltered rows. Passing
  // observed.rows() instead would start forecasts too early for a series that ends in missing
  // targets.
  ForecastFrame observed = VL_TRY(frame.without_missing_targets(model));
  return FittedLocalState::from_frame(observed, frame.rows());
}

// These phrases complete the "requires at least ... rows for" message and are shared by fit and
// predict to keep the wording the same.
constexpr std::string_view kOneSeason = "one complete requested season";
constexpr std::string_view kSeasonalWindows = "the requested number of complete seasonal windows";
constexpr std::string_view kAveragingWindow = "the requested averaging window";

}  // namespace

// ------------------------------------------------------------------ naive

CoreResult<void> NaiveForecaster::fit(const ForecastFrame& frame) {
  fitted = VL_TRY(observed_state(frame, kModelName));
  return {};
}

CoreResult<void> NaiveForecaster::check_stored_state() const {
  // With no stored state there is nothing to refuse, so an unfitted forecaster passes.
  if (!fitted) return {};
  // The fit keeps observed targets only; the forecast repeats each series' last.
  for (const auto& [id, rows] : series_states(*fitted))
    if (!rows.empty() && !std::isfinite(rows.back().target)) return invalid_input("forecast means must be finite");
  return {};
}

CoreResult<ForecastResult> NaiveForecaster::predict(std::uint64_t horizon) const {
  // Null while unfitted, and the anchor callback dereferences it without a test. It relies on
  // predict_local_states not calling back when fitted is empty.
  const auto* state = fitted ? &*fitted : nullptr;
  return predict_local_states(
      fitted, horizon, kModelName,
      [state](const std::string& id, const Rows& rows) { return anchored(*state, id, rows); },
      [](const std::string&, const Rows& rows, std::span<double> out) -> CoreResult<void> {
        // rows.back() needs a non-empty history, which the anchor callback has to establish before
        // this one runs.
        for (double& v : out) v = rows.back().target;
        return {};
      });
}

json::Value NaiveForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  return v;
}

// ------------------------------------------------------------------ seasonal naive

CoreResult<SeasonalNaiveForecaster> SeasonalNaiveForecaster::create(std::uint64_t season_length) {
  if (season_length == 0) return invalid_input("season_length must be positive");
  return SeasonalNaiveForecaster{season_length, std::nullopt};
}

CoreResult<void> SeasonalNaiveForecaster::fit(const ForecastFrame& frame) {
  // Prediction finds the season's phase by row position alone, so a missing row would shift every
  // phase before it. That is why gaps are refused here and not dropped as in the naive fit.
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  FittedLocalState state = FittedLocalState::from_frame(frame, frame.rows());
  // The row count is checked on the local state, so a history that is too short never reaches
  // fitted.
  VL_CHECK(require_histories(state.history_by_series, season_length, kModelName, kOneSeason));
  fitted = std::move(state);
  return {};
}

namespace {

// A series' anchor, once its history holds a whole season.
CoreResult<Timestamp> seasonal_anchor(std::uint64_t m, const std::string& id, const Rows& rows) {
  Timestamp anchor = VL_TRY(last_row(rows));
  // A zero season would pass the row check below, since any history has at least 0 rows, and the
  // fill would then read rows[n], one past the end.
  if (m == 0)
    return invalid_input(fmt::format("series {} cannot be forecast by seasonal_naive: season_length must be positive", id));
  VL_CHECK(require_rows(id, rows.size(), m, SeasonalNaiveForecaster::kModelName, kOneSeason));
  return anchor;
}

}  // namespace

CoreResult<void> SeasonalNaiveForecaster::check_stored_state() const {
  if (!fitted) return {};
  // Runs the same per-series test as predict, so the two agree on which histories are usable.
  for (const auto& [id, rows] : series_states(*fitted)) VL_CHECK(seasonal_anchor(season_length, id, rows));
  return {};
}

CoreResult<ForecastResult> SeasonalNaiveForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t m = season_length;
  return predict_local_states(
      fitted, horizon, kModelName,
      [m](const std::string& id, const Rows& rows) { return seasonal_anchor(m, id, rows); },
      [m](const std::string&, const Rows& rows, std::span<double> out) -> CoreResult<void> {
        const std::size_t n = rows.size();
        std::uint64_t phase = 0;
        for (double& v : out) {
          // Walks the last season in order and wraps. With n = 10, m = 4 and a horizon of 5 it
          // reads rows 6, 7, 8, 9 and then 6 again. n - m cannot wrap below zero because the
          // anchor callback requires at least m rows.
          v = rows[n - m + phase].target;
          if (++phase == m) phase = 0;
        }
        return {};
      });
}

json::Value SeasonalNaiveForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  v.set("season_length", season_length);
  return v;
}

// ------------------------------------------------------------------ window average

CoreResult<WindowAverageForecaster> WindowAverageForecaster::create(std::uint64_t window_size) {
  if (window_size == 0) return invalid_input("window_size must be positive");
  return WindowAverageForecaster{window_size, std::nullopt};
}

CoreResult<void> WindowAverageForecaster::fit(const ForecastFrame& frame) {
  // The window counts observed rows, not time steps: with a window of 3 and one missing target
  // near the end, the average reaches one row further back.
  FittedLocalState state = VL_TRY(observed_state(frame, kModelName));
  VL_CHECK(require_histories(state.history_by_series, window_size, kModelName, kAveragingWindow));
  fitted = std::move(state);
  return {};
}

CoreResult<ForecastResult> WindowAverageForecaster::predict(std::uint64_t horizon) const {
  const auto* state = fitted ? &*fitted : nullptr;
  const std::uint64_t w = window_size;
  return predict_local_states(
      fitted, horizon, kModelName,
      [state, w](const std::string& id, const Rows& rows) -> CoreResult<Timestamp> {
        Timestamp anchor = VL_TRY(anchored(*state, id, rows));
        // A zero window would meet the row requirement trivially and then divide 0 by 0 in the
        // mean.
        if (w == 0) return invalid_input("window_size must be positive");
        VL_CHECK(require_rows(id, rows.size(), w, kModelName, kAveragingWindow));
        return anchor;
      },
      [w](const std::string&, const Rows& rows, std::span<double> out) -> CoreResult<void> {
        const std::size_t n = rows.size();
        double sum = 0.0;
        // Covers the last w rows: n = 5 and w = 3 sum rows 2 to 4, so targets 4, 6, 8 give 6.
        // Forecasts are not fed back into the window, so one mean serves the whole horizon.
        for (std::size_t i = n - w; i < n; ++i) sum += rows[i].target;
        const double mean = sum / static_cast<double>(w);
        for (double& v : out) v = mean;
        return {};
      });
}

json::Value WindowAverageForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  v.set("window_size", window_size);
  return v;
}

// ------------------------------------------------------------------ seasonal window average

CoreResult<SeasonalWindowAverageForecaster> SeasonalWindowAverageForecaster::create(std::uint64_t season_length,
                                                                                    std::uint64_t window_count) {
  if (season_length == 0) return invalid_input("season_length must be positive");
  if (window_count == 0) return invalid_input("seasonal window_count must be positive");
  return SeasonalWindowAverageForecaster{season_length, window_count, std::nullopt};
}

namespace {

// Tests by division before multiplying, because a wrapped product could look like a small
// requirement and let short histories through. For m = 2^63 and k = 2 the product would wrap to 0,
// but the maximum divided by m is 1, so k is refused. The m != 0 test guards that division; a zero
// m yields a requirement of 0.
CoreResult<std::uint64_t> seasonal_window_requirement(std::uint64_t m, std::uint64_t k) {
  if (m != 0 && k > std::numeric_limits<std::uint64_t>::max() / m)
    return invalid_input(fmt::format(
        "seasonal_window_average seasonal window history requirement overflowed: season_length {} times "
        "window_count {} exceeds the unsigned 64-bit range",
        m, k));
  return m * k;
}

}  // namespace

CoreResult<void> SeasonalWindowAverageForecaster::fit(const ForecastFrame& frame) {
  VL_CHECK(check_complete_regular_frame(frame, kModelName));
  FittedLocalState state = FittedLocalState::from_frame(frame, frame.rows());
  // The product is validated before it is compared with the histories, so an overflow is reported
  // as such and not as a short series.
  std::uint64_t need = VL_TRY(seasonal_window_requirement(season_length, window_count));
  VL_CHECK(require_histories(state.history_by_series, need, kModelName, kSeasonalWindows));
  fitted = std::move(state);
  return {};
}

CoreResult<ForecastResult> SeasonalWindowAverageForecaster::predict(std::uint64_t horizon) const {
  const std::uint64_t m = season_length;
  const std::uint64_t k = window_count;
  return predict_local_states(
      fitted, horizon, kModelName,
      [m, k](const std::string& id, const Rows& rows) -> CoreResult<Timestamp> {
        Timestamp anchor = VL_TRY(last_row(rows));
        // Must come before the requirement is computed: a zero in either factor makes it 0, which
        // any history meets, and a zero k would also divide by zero in the means.
        if (m == 0 || k == 0)
          return invalid_input(fmt::format(
              "series {} cannot be forecast by seasonal_window_average: season_length and window_count must be positive", id));
        std::uint64_t need = VL_TRY(seasonal_window_requirement(m, k));
        VL_CHECK(require_rows(id, rows.size(), need, kModelName, kSeasonalWindows));
        return anchor;
      },
      [m, k](const std::string&, const Rows& rows, std::span<double> out) -> CoreResult<void> {
        const std::size_t n = rows.size();
        // The means repeat with the season: compute one season, then copy.
        const std::size_t distinct = out.size() < m ? out.size() : m;
        // For each phase p, averages the rows at that phase in the last k seasons. With n = 10, m
        // = 4 and k = 2, phase 0 uses rows 6 and 2, phase 1 rows 7 and 3. The lowest index is n -
        // k * m, which the row requirement keeps from going below zero.
        for (std::size_t p = 0; p < distinct; ++p) {
          double sum = 0.0;
          for (std::uint64_t j = 1; j <= k; ++j) sum += rows[n - j * m + p].target;
          out[p] = sum / static_cast<double>(k);
        }
        // Runs only when the horizon exceeds one season, so i - m never underflows. With m = 4 and
        // a horizon of 6, out[4] copies out[0] and out[5] copies out[1].
        for (std::size_t i = distinct; i < out.size(); ++i) out[i] = out[i - m];
        return {};
      });
}

json::Value SeasonalWindowAverageForecaster::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("model", kModelName);
  v.set("season_length", season_length);
  v.set("window_count", window_count);
  return v;
}

}  // namespace venlora::forecasting::local
