#pragma once
// The one prediction routine of every local forecaster: horizon 0 first, then
// an unfitted forecaster, then per series (in ascending series order) the
// anchor and the check that every step timestamp exists, then the check that
// the predictions fit in memory, then the forecasts of all series in parallel,
// concatenated in series order and assembled by ForecastResult::from_predictions.
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"
#include "forecasting/local/fitted/fitted_local_state.hpp"
#include "forecasting/result.hpp"
#include "support/parallel.hpp"

namespace venlora::forecasting::local {

// The error of the first step 1 ... horizon whose timestamp cannot be formed
// ("forecast timestamp overflow", "forecast horizon is too large"), found
// without walking the steps.
CoreResult<void> check_step_timestamps(ForecastFrequency frequency, const Timestamp& anchor, std::uint64_t horizon);

// Refuses a forecast of series x horizon predictions that cannot be held.
CoreResult<void> check_prediction_capacity(std::size_t series_count, std::uint64_t horizon);

// The same guard for a forecast of `horizon` steps of `bytes_per_step` each
// (results built as text): refused before anything is reserved.
CoreResult<void> check_forecast_steps_capacity(std::uint64_t horizon, std::uint64_t bytes_per_step);

// A buffer of `count` means; an allocation failure is an error.
CoreResult<std::vector<double>> allocate_means(std::uint64_t count);

// The error of a forecast whose rows could not be allocated.
CoreError prediction_memory_error(std::size_t series_count, std::uint64_t horizon);

// The per-series map of a fitted record.
template <class S>
const std::map<std::string, S>& series_states(const FittedSeriesStates<S>& fitted) {
  return fitted.states_by_series;
}
inline const SeriesHistories& series_states(const FittedLocalState& fitted) { return fitted.history_by_series; }

// anchor(id, state) -> CoreResult<Timestamp>; means(id, state, span<double>)
// -> CoreResult<void> fills the means of steps 1 ... horizon.
template <class Fitted, class Anchor, class Means>
CoreResult<ForecastResult> predict_local_states(const std::optional<Fitted>& fitted, std::uint64_t horizon,
                                                std::string_view model_name, Anchor&& anchor, Means&& means) {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("forecaster must be fitted before predict");
  const auto& states = series_states(*fitted);
  const ForecastFrequency frequency = fitted->frame.frequency();
  std::vector<const typename std::decay_t<decltype(states)>::value_type*> entries;
  std::vector<Timestamp> anchors;
  entries.reserve(states.size());
  anchors.reserve(states.size());
  for (const auto& entry : states) {
    Timestamp a = VL_TRY(anchor(entry.first, entry.second));
    VL_CHECK(check_step_timestamps(frequency, a, horizon));
    entries.push_back(&entry);
    anchors.push_back(a);
  }
  VL_CHECK(check_prediction_capacity(entries.size(), horizon));
  try {
  const std::string model(model_name);
  auto per_series = VL_TRY(parallel::try_map(entries.size(), [&](std::size_t i) -> CoreResult<std::vector<ForecastPrediction>> {
    const auto& [id, state] = *entries[i];
    std::vector<double> m = VL_TRY(allocate_means(horizon));
    VL_CHECK(means(id, state, std::span<double>(m)));
    std::vector<ForecastPrediction> rows;
    rows.reserve(horizon);
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      Timestamp t = VL_TRY(frequency.step_timestamp(anchors[i], h));
      rows.push_back(ForecastPrediction{id, t, h, model, m[h - 1]});
    }
    return rows;
  }));
  std::vector<ForecastPrediction> all;
  all.reserve(entries.size() * horizon);
  for (auto& rows : per_series) {
    all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    std::vector<ForecastPrediction>().swap(rows);
  }
  return ForecastResult::from_predictions(std::move(all));
  } catch (const std::bad_alloc&) {
    return std::unexpected(prediction_memory_error(entries.size(), horizon));
  }
}

// The same for states that step forward from their own last_timestamp.
template <class S, class Means>
CoreResult<ForecastResult> predict_series_states(const std::optional<FittedSeriesStates<S>>& fitted,
                                                 std::uint64_t horizon, std::string_view model_name, Means&& means) {
  return predict_local_states(
      fitted, horizon, model_name, [](const std::string&, const S& s) -> CoreResult<Timestamp> { return s.last_timestamp; },
      std::forward<Means>(means));
}

}  // namespace venlora::forecasting::local
