// Croston, SBA, TSB and the intermittent-demand expert over a frame.
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/configuration/input_checks.hpp"
#include "forecasting/local/fitted/predict_local_states.hpp"
#include "forecasting/local/fitted/series_map.hpp"
#include "forecasting/local/forecasters/intermittent.hpp"
#include "support/number_text.hpp"

namespace venlora::forecasting::local {

namespace {

// Missing targets, then irregular frames, then one pass over the rows.
CoreResult<void> admit_intermittent_frame(const ForecastFrame& frame, std::string_view model) {
  // This check comes first, so its errors take precedence over the row errors below. The index in
  // those messages counts rows of the whole frame, not of one series.
  VL_CHECK(check_complete_regular_frame(frame, model));
  const auto& rows = frame.rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!std::isfinite(rows[i].target))
      return invalid_input(fmt::format("intermittent demand target at row {} must be finite", i));
    if (rows[i].target < 0.0)
      return invalid_input(fmt::format("intermittent demand target at row {} must be non-negative", i));
  }
  return {};
}

// Zero is a valid level, as a series without demand can produce it; NaN, infinities and negative
// values are errors.
CoreResult<double> checked_level(double level, IntermittentMethod method) {
  if (!std::isfinite(level) || level < 0.0)
    return invalid_input(fmt::format("intermittent method {} produced an invalid fitted level {}",
                                     intermittent_method_name(method), text::plain_decimal(level)));
  return level;
}

// The frame's rows are sorted by series, so one pass finds the series runs and
// gathers the targets while it looks for the admission failures, which are
// then reported in their documented order: a NaN anywhere, the irregular flag,
// then the first row that is infinite or negative.
struct SeriesTargets {
  std::vector<double> targets;
  std::vector<std::size_t> starts;  // run boundaries, one more than the series
  bool grouped = true;              // each series one run, in ascending id order
};

// Scans once and leaves the error wording to the two checking functions, which are called only if
// the scan saw something they may reject. An ordinary frame therefore avoids their extra passes.
CoreResult<SeriesTargets> admitted_targets(const ForecastFrame& frame, std::string_view model) {
  const auto& rows = frame.rows();
  SeriesTargets out;
  out.targets.resize(rows.size());
  bool has_nan = false;
  std::optional<std::size_t> first_bad;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const double v = rows[i].target;
    out.targets[i] = v;
    if (i == 0 || rows[i].series_id != rows[i - 1].series_id) {
      // An id that does not sort after the previous run's id clears the flag. The runs a, b, a
      // clear it at the third run, and so does b, a, which means grouped also rules out a series
      // split in two.
      if (i > 0 && !(rows[i - 1].series_id < rows[i].series_id)) out.grouped = false;
      out.starts.push_back(i);
    }
    has_nan = has_nan || std::isnan(v);
    // The negated test also catches NaN, and -0.0 passes because it compares equal to zero. Only
    // the first bad row is remembered.
    if (!first_bad && !(std::isfinite(v) && v >= 0.0)) first_bad = i;
  }
  // The closing boundary lets series s end where entry s + 1 begins: runs of 3 and 2 rows give 0,
  // 3, 5. A frame without rows gives the single entry 0 and no series.
  out.starts.push_back(rows.size());
  if (has_nan || frame.metadata().allow_irregular) VL_CHECK(check_complete_regular_frame(frame, model));
  // Repeats the admission pass to produce the message for the offending row.
  if (first_bad) VL_CHECK(admit_intermittent_frame(frame, model));
  return out;
}

// Sequential over series in id order: the first failing series stops the fit.
CoreResult<FittedIntermittentLevels> fit_intermittent_levels(const ForecastFrame& frame, std::string_view model,
                                                             IntermittentMethod method, double alpha, double beta) {
  const SeriesTargets data = VL_TRY(admitted_targets(frame, model));
  // The values are matched to the config's fields by position, so reordering those fields would
  // silently change their meaning. No validation window is set because the method is already fixed
  // by the caller.
  const IntermittentDemandConfig config{std::nullopt, alpha, beta, 7, ForecastObjective{ForecastObjective::Kind::kWape}};
  const auto& rows = frame.rows();
  std::map<std::string, IntermittentLevel> levels;
  // Runs found by the scan cannot serve as series here, since one id may own several of them. The
  // targets are collected again from the grouped views.
  if (!data.grouped) {
    // Rows in another order (a frame of selected rows): group them by id.
    std::vector<double> y;
    for (const auto& [id, series] : series_views(frame)) {
      y.clear();
      for (const auto& r : series) y.push_back(r.target);
      // A single step is enough: the forecast is flat, so the first value is the level that
      // predict_flat repeats for every horizon.
      auto one = VL_TRY(forecast_intermittent_method(method, y, 1, config));
      const double level = VL_TRY(checked_level(one[0], method));
      levels.emplace_hint(levels.end(), id, IntermittentLevel{level, series.back().timestamp});
    }
    return FittedIntermittentLevels{frame.frequency(), std::move(levels)};
  }
  // The bound s + 1 skips the closing boundary, which starts no series.
  for (std::size_t s = 0; s + 1 < data.starts.size(); ++s) {
    const std::size_t begin = data.starts[s], end = data.starts[s + 1];
    // A view into data.targets rather than a copy, so data has to stay alive for the whole loop.
    std::span<const double> y(data.targets.data() + begin, end - begin);
    auto one = VL_TRY(forecast_intermittent_method(method, y, 1, config));
    const double level = VL_TRY(checked_level(one[0], method));
    // Ids arrive in ascending order, as grouped guarantees, so the end of the map is the right
    // hint. The last row of the run supplies the timestamp that predictions step on from.
    levels.emplace_hint(levels.end(), rows[begin].series_id, IntermittentLevel{level, rows[end - 1].timestamp});
  }
  return FittedIntermittentLevels{frame.frequency(), std::move(levels)};
}

// Horizon, fitted state, every series' step timestamps and the row capacity
// are checked before any row is built; rows are built per series in parallel
// and joined in series order.
template <class S>
CoreResult<ForecastResult> predict_flat(const std::optional<FittedFlatStates<S>>& fitted, std::uint64_t horizon,
                                        std::string_view model) {
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input(fmt::format("{} forecaster must be fitted", model));
  const ForecastFrequency frequency = fitted->frequency;
  auto entries = map_entries(fitted->states_by_series);
  // Every series is checked up to the full horizon, so a date that cannot be reached fails before
  // memory is reserved for rows.
  for (const auto* e : entries) VL_CHECK(check_step_timestamps(frequency, e->second.last_timestamp, horizon));
  VL_CHECK(check_prediction_capacity(entries.size(), horizon));
  // An allocation failure inside the block becomes an ordinary error result that reports the
  // series count and horizon.
  try {
    const std::string name(model);
    std::vector<std::optional<CoreResult<std::vector<ForecastPrediction>>>> slots(entries.size());
    parallel::parallel_for(0, entries.size(), [&](std::size_t i) {
      // The inner lambda is called at once so that a VL_TRY failure returns into this slot instead
      // of leaving the worker body.
      slots[i].emplace([&]() -> CoreResult<std::vector<ForecastPrediction>> {
        const auto& [id, state] = *entries[i];
        std::vector<ForecastPrediction> rows;
        rows.reserve(horizon);
        for (std::uint64_t h = 1; h <= horizon; ++h) {
          // Steps are counted from the last training timestamp, not from the previous row, and
          // every row carries the same level.
          Timestamp t = VL_TRY(frequency.step_timestamp(state.last_timestamp, h));
          rows.push_back(ForecastPrediction{id, t, h, name, state.level});
        }
        return rows;
      }());
    });
    std::vector<ForecastPrediction> all;
    all.reserve(entries.size() * horizon);
    for (auto& slot : slots) {
      // Slots are read in id order, so if several series fail, the first by id is the one
      // reported.
      if (!slot->has_value()) return std::unexpected(std::move(*slot).error());
      auto& rows = **slot;
      all.insert(all.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    }
    return ForecastResult::from_predictions(std::move(all));
  } catch (const std::bad_alloc&) {
    return std::unexpected(prediction_memory_error(entries.size(), horizon));
  }
}

// The beta key is left out entirely when no beta is given, as for Croston and SBA, while
// series_count is always present and is null until a fit succeeds.
json::Value levels_metadata(std::string_view model, double alpha, const std::optional<double>& beta,
                            const std::optional<FittedIntermittentLevels>& fitted) {
  json::Value v = json::Value::object();
  v.set("alpha", alpha);
  if (beta) v.set("beta", *beta);
  v.set("model", model);
  v.set("series_count", fitted ? json::Value(fitted->states_by_series.size()) : json::Value(nullptr));
  return v;
}

CoreResult<void> check_alpha(double alpha) {
  if (!is_unit_smoothing(alpha)) return invalid_input("alpha must be in (0, 1]");
  return {};
}

}  // namespace

// The braces initialise the members in declaration order, fitted before alpha, so the declarations
// must keep that order.
CoreResult<CrostonForecaster> CrostonForecaster::create(double alpha) {
  VL_CHECK(check_alpha(alpha));
  return CrostonForecaster{std::nullopt, alpha};
}
CoreResult<void> CrostonForecaster::fit(const ForecastFrame& frame) {
  // The shared helper takes two smoothing values, so alpha is passed for both. The assignment
  // happens only on success, which keeps the earlier levels after a failed refit.
  fitted = VL_TRY(fit_intermittent_levels(frame, kModelName, IntermittentMethod::kCroston, alpha, alpha));
  return {};
}
CoreResult<ForecastResult> CrostonForecaster::predict(std::uint64_t horizon) const {
  return predict_flat(fitted, horizon, kModelName);
}
json::Value CrostonForecaster::metadata_json() const { return levels_metadata(kModelName, alpha, std::nullopt, fitted); }

CoreResult<SbaForecaster> SbaForecaster::create(double alpha) {
  VL_CHECK(check_alpha(alpha));
  return SbaForecaster{std::nullopt, alpha};
}
CoreResult<void> SbaForecaster::fit(const ForecastFrame& frame) {
  // Differs from the Croston fit only in the method passed on.
  fitted = VL_TRY(fit_intermittent_levels(frame, kModelName, IntermittentMethod::kSba, alpha, alpha));
  return {};
}
CoreResult<ForecastResult> SbaForecaster::predict(std::uint64_t horizon) const {
  return predict_flat(fitted, horizon, kModelName);
}
json::Value SbaForecaster::metadata_json() const { return levels_metadata(kModelName, alpha, std::nullopt, fitted); }

// Alpha is tested first, so if both values are out of range the error names alpha.
CoreResult<TsbForecaster> TsbForecaster::create(double alpha, double beta) {
  VL_CHECK(check_alpha(alpha));
  if (!is_unit_smoothing(beta)) return invalid_input("beta must be in (0, 1]");
  return TsbForecaster{std::nullopt, alpha, beta};
}
CoreResult<void> TsbForecaster::fit(const ForecastFrame& frame) {
  // Unlike the other two forecasters, this one passes its own beta, and its metadata reports it
  // too.
  fitted = VL_TRY(fit_intermittent_levels(frame, kModelName, IntermittentMethod::kTsb, alpha, beta));
  return {};
}
CoreResult<ForecastResult> TsbForecaster::predict(std::uint64_t horizon) const {
  return predict_flat(fitted, horizon, kModelName);
}
json::Value TsbForecaster::metadata_json() const { return levels_metadata(kModelName, alpha, beta, fitted); }

// ------------------------------------------------------------------ expert

CoreResult<IntermittentDemandExpert> IntermittentDemandExpert::create(IntermittentDemandConfig config) {
  VL_CHECK(check_alpha(config.alpha));
  if (!is_unit_smoothing(config.beta)) return invalid_input("beta must be in (0, 1]");
  if (config.adida_bucket_size == 0) return invalid_input("intermittent demand ADIDA bucket_size must be positive");
  // Only zero can be refused at this point; the upper limit depends on the shortest series and is
  // tested in fit.
  if (config.validation_window && *config.validation_window == 0)
    return invalid_input("intermittent demand validation_window must be positive");
  return IntermittentDemandExpert{std::move(config), std::nullopt, std::nullopt};
}

// Holds out the last v rows of each series, compares the candidate methods on them and refits the
// best one on the full history. One window serves all series, but each chooses its own method. A
// single failing series or candidate fails the whole fit.
CoreResult<void> IntermittentDemandExpert::fit(const ForecastFrame& frame) {
  VL_CHECK(admit_intermittent_frame(frame, kModelName));
  SeriesViews views = series_views(frame);
  if (views.empty()) return invalid_input("intermittent demand selection requires at least one series");
  // The shortest history sets the limit, because the shared window must leave every series at
  // least one training row.
  std::size_t m = views.begin()->second.size();
  for (const auto& [id, rows] : views) m = std::min(m, rows.size());
  if (m < 2) return invalid_input("intermittent demand selection requires at least two rows per series for a real holdout");
  std::uint64_t v = 0;
  if (config.validation_window) {
    const std::uint64_t w = *config.validation_window;
    // A window of m - 1 is the largest allowed and leaves the shortest series one row to train on.
    if (w >= m)
      return invalid_input(fmt::format(
          "intermittent demand validation_window must be smaller than every series history; minimum history is {}, got {}",
          m, w));
    v = w;
  } else {
    // The default is a fifth of the shortest history, at least 1 and at most 8: m = 4 gives 1, m =
    // 23 gives 4 and m = 100 gives 8. It is below m in every case, since m is at least 2 here.
    v = m < 5 ? 1 : std::min<std::uint64_t>(m / 5, 8);
  }
  std::map<std::string, IntermittentSelection> selections;
  std::vector<double> y;
  for (const auto& [id, rows] : views) {
    y.clear();
    for (const auto& r : rows) y.push_back(r.target);
    const std::size_t n = y.size();
    std::size_t zeros = 0;
    for (double t : y) zeros += t == 0.0 ? 1 : 0;
    // With n = 30 and v = 4 the training part is rows 0 to 25 and the holdout rows 26 to 29. Both
    // parts are non-empty because v is positive and smaller than every n.
    const std::span<const double> train(y.data(), n - v);
    const std::span<const double> holdout(y.data() + (n - v), v);
    // The zero method is a candidate for every series, so candidates[0] exists even without any
    // demand.
    std::vector<IntermittentMethod> candidates{IntermittentMethod::kZero};
    bool train_positive = false;
    // Negative targets were refused above, so non-zero means positive. A series whose training
    // part is all zeros keeps only the zero method, even if its holdout contains demand.
    for (double t : train) train_positive = train_positive || t != 0.0;
    if (train_positive) {
      candidates.insert(candidates.end(), {IntermittentMethod::kTsb, IntermittentMethod::kSba, IntermittentMethod::kCroston});
      // ADIDA needs enough training rows for one full bucket: with a bucket of 7, a training part
      // of 6 rows leaves it out.
      if (train.size() >= config.adida_bucket_size) candidates.push_back(IntermittentMethod::kAdida);
    }
    IntermittentMethod best = candidates[0];
    // The starting value is never compared, because the first candidate is accepted
    // unconditionally.
    double best_loss = 0.0;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
      auto forecast = VL_TRY(forecast_intermittent_method(candidates[c], train, v, config));
      const double loss = VL_TRY(intermittent_validation_loss(holdout, forecast, config.objective));
      // Tested before the comparison, since a NaN loss would compare false with everything and, as
      // the first candidate, could never be displaced by a smaller loss.
      if (!std::isfinite(loss))
        return invalid_input(fmt::format("intermittent demand method {} produced a non-finite validation loss",
                                         intermittent_method_name(candidates[c])));
      // Equal losses go to the smaller method code, whatever the evaluation order.
      if (c == 0 || loss < best_loss || (loss == best_loss && candidates[c] < best)) {
        best = candidates[c];
        best_loss = loss;
      }
    }
    // The stored level comes from all n rows, whereas validation_loss still describes the forecast
    // made without the holdout.
    auto refit = VL_TRY(forecast_intermittent_method(best, y, 1, config));
    const double level = VL_TRY(checked_level(refit[0], best));
    // zero_fraction covers the whole history too: 3 zeros in 4 rows give 0.75.
    selections.emplace_hint(selections.end(), id,
                            IntermittentSelection{level, best_loss, static_cast<double>(zeros) / static_cast<double>(n),
                                                  best, rows.back().timestamp});
  }
  // Both members are set only after every series has succeeded, so an earlier selection survives a
  // failed fit.
  fitted = FittedIntermittentSelections{frame.frequency(), std::move(selections)};
  window_used = v;
  return {};
}

CoreResult<ForecastResult> IntermittentDemandExpert::predict(std::uint64_t horizon) const {
  // Tested here as well as in predict_flat so that the unfitted case gets its own wording; the
  // horizon test stays ahead of it, as in the shared function.
  if (horizon == 0) return invalid_input("forecast horizon must be positive");
  if (!fitted) return invalid_input("intermittent demand forecaster must be fitted");
  return predict_flat(fitted, horizon, kModelName);
}

json::Value IntermittentDemandExpert::metadata_json() const {
  json::Value v = json::Value::object();
  v.set("adida_bucket_size", config.adida_bucket_size);
  v.set("alpha", config.alpha);
  v.set("beta", config.beta);
  v.set("model", kModelName);
  v.set("objective", config.objective.name());
  // Reports the window used by the last successful fit, so it is null before that even if the
  // config sets one.
  v.set("validation_window", window_used ? json::Value(*window_used) : json::Value(nullptr));
  // A null series value means unfitted, which readers can tell apart from an array of results.
  if (!fitted) {
    v.set("series", nullptr);
    return v;
  }
  json::Value series = json::Value::array();
  for (const auto& [id, s] : fitted->states_by_series) {
    json::Value one = json::Value::object();
    one.set("level", s.level);
    one.set("method", intermittent_method_name(s.method));
    one.set("series_id", id);
    one.set("validation_loss", s.validation_loss);
    one.set("zero_fraction", s.zero_fraction);
    series.push(std::move(one));
  }
  v.set("series", std::move(series));
  return v;
}

}  // namespace venlora::forecasting::local
