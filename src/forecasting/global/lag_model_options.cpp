/*
 * Turns the shared option set of the lag models into a feature configuration, a booster
 * configuration and a target mode, and builds a lag forecaster from them. Control runs from
 * lag_forecaster_from_options, which checks the recursive flag and interval levels, through
 * assemble_lag_model, which fills defaults and parses, to VenloraLagForecaster::create. The first
 * failure ends the chain, so the order of the steps decides which message the caller sees. Nothing
 * is shared between calls; the options are taken by value and their lists moved out.
 */
#include "forecasting/global/lag_model_options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "core/tree/growth_checks.hpp"
#include "forecasting/frequency.hpp"

namespace venlora::forecasting {

namespace {

using Kind = CalendarFeature::Kind;

// An empty list that was given counts as given and stays empty, so it switches a feature group
// off; the fallback applies only when the option is absent.
template <class T>
std::vector<T> or_default(std::optional<std::vector<T>> given, const std::vector<T>& fallback) {
  return given ? std::move(*given) : fallback;
}

// The checks of the booster options the lag models expose; the others keep
// their defaults, which pass.
std::optional<std::string> booster_option_error(const core::BoosterConfig& b) {
  return core::boosting_growth_error(b.n_estimators, b.learning_rate, b.tree, core::GrowthNames::Python);
}

// An optional '+' and decimal digits that fit 64 bits.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // std::from_chars refuses a leading '+', so one is stripped here: "+7" gives 7, while "+" and
  // "++7" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit range and gives
  // nothing instead of a wrapped value.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

LagOptionDefaults auto_forecast_lag_defaults() { return {{1, 2, 3, 7, 14, 28}, {7, 14, 28}}; }
LagOptionDefaults lag_forecaster_lag_defaults() { return {{1, 7, 14}, {7, 28}}; }

// The flags have a precedence: calendar off beats everything, and elapsed beats rich when both are
// set. The plain branch ignores the periods. Both the elapsed and rich lists hold kElapsedIndex,
// which makes recursion_tail keep a series' whole history rather than a recent window.
std::vector<CalendarFeature> build_calendar_features(bool calendar, bool rich, bool elapsed,
                                                     const std::optional<std::vector<std::uint64_t>>& periods) {
  std::vector<CalendarFeature> out;
  if (!calendar) return out;
  auto phases = [&] {
    std::vector<std::uint64_t> seen;
    if (!periods) return;
    for (auto p : *periods) {
      // The first occurrence sets the position: periods {7, 1, 7, 30} append the phases 7 and 30,
      // in that order.
      if (p < 2 || std::find(seen.begin(), seen.end(), p) != seen.end()) continue;
      seen.push_back(p);
      out.push_back(CalendarFeature::elapsed_phase(p));
    }
  };
  if (elapsed) {
    out.push_back(CalendarFeature::of(Kind::kElapsedIndex));
    phases();
    return out;
  }
  if (rich) {
    for (Kind k : {Kind::kDayOfWeek, Kind::kMonth, Kind::kDay, Kind::kDayOfWeekSin, Kind::kDayOfWeekCos,
                   Kind::kMonthSin, Kind::kMonthCos, Kind::kDaySin, Kind::kDayCos, Kind::kMonthStart,
                   Kind::kMonthMiddle, Kind::kMonthEnd, Kind::kDayOfYear, Kind::kElapsedIndex})
      out.push_back(CalendarFeature::of(k));
    phases();
    return out;
  }
  for (Kind k : {Kind::kDayOfWeek, Kind::kMonth, Kind::kDay}) out.push_back(CalendarFeature::of(k));
  return out;
}

// Matching is exact, without trimming or case folding. The names written by LagTargetMode::name()
// are among the accepted spellings, so they parse back to the same mode.
LagOptionResult<LagTargetMode> parse_lag_target_mode(std::string_view text) {
  if (text == "level") return LagTargetMode::level();
  if (text == "delta" || text == "delta_from_last") return LagTargetMode::delta();
  for (std::string_view prefix : {std::string_view("seasonal_delta_"), std::string_view("seasonal_delta:")}) {
    // Once a prefix matches, the function returns from this pass: "seasonal_delta:7" gives season
    // 7, and "seasonal_delta_" fails on its empty suffix. A bare "seasonal_delta" matches neither
    // prefix and is reported as unknown.
    if (!text.starts_with(prefix)) continue;
    const std::string_view suffix = text.substr(prefix.size());
    const auto season = parse_unsigned(suffix);
    if (!season)
      return std::unexpected(LagOptionError::check(fmt::format(
          "seasonal_delta target_mode requires a positive integer season length, got {}", quote_text(suffix))));
    if (*season == 0)
      return std::unexpected(LagOptionError::check("seasonal_delta target_mode requires a positive season length"));
    return LagTargetMode::seasonal_delta(*season);
  }
  return std::unexpected(LagOptionError::check(
      fmt::format("unknown VenloraLagForecaster target_mode {}; expected 'level' or 'delta_from_last' or "
                  "'seasonal_delta_<positive season length>'",
                  quote_text(text))));
}

LagOptionResult<LagModelParts> assemble_lag_model(LagModelOptions o, const LagOptionDefaults& defaults,
                                                  const SplitterParser& parse_splitters) {
  LagModelParts parts;
  LagFeatureConfig& lag = parts.lag;
  lag.lags = or_default(std::move(o.lags), defaults.lags);
  // The std, min and max windows below fall back to the defaults, not to this list: with
  // rolling_windows {3} alone, the lag forecaster's means use {3} and the other three keep {7,
  // 28}.
  lag.rolling_mean_windows = or_default(std::move(o.rolling_windows), defaults.windows);
  lag.partial_rolling_mean_windows = or_default(std::move(o.partial_rolling_mean_windows), {});
  lag.rolling_std_windows = or_default(std::move(o.rolling_std_windows), defaults.windows);
  lag.rolling_min_windows = or_default(std::move(o.rolling_min_windows), defaults.windows);
  lag.rolling_max_windows = or_default(std::move(o.rolling_max_windows), defaults.windows);
  lag.ewm_alpha_percents = or_default(std::move(o.ewm_alpha_percents), {});
  // Trend features derive their lists from the final lags and rolling windows
  // unless given.
  lag.difference_lags = o.difference_lags ? std::move(*o.difference_lags)
                                          : (o.trend_features ? lag.lags : std::vector<std::size_t>{});
  // A given list wins even with trend_features off. Otherwise the final mean windows are copied,
  // so they must be set before this line.
  lag.rolling_trend_windows = o.rolling_trend_windows
                                  ? std::move(*o.rolling_trend_windows)
                                  : (o.trend_features ? lag.rolling_mean_windows : std::vector<std::size_t>{});
  lag.calendar_features = build_calendar_features(o.calendar_features, o.rich_calendar_features,
                                                  o.elapsed_calendar_features, o.elapsed_calendar_periods);
  lag.covariate_features = or_default(std::move(o.covariate_features), {});
  if (o.covariate_indicator_values) lag.covariate_indicator_values = std::move(*o.covariate_indicator_values);
  lag.covariate_calendar_interactions = o.covariate_calendar_interactions;

  core::BoosterConfig& b = parts.booster;
  // Absent options leave the BoosterConfig defaults in place; a given value is stored as it is,
  // even zero, and judged by the check further down.
  if (o.n_estimators) b.n_estimators = *o.n_estimators;
  if (o.learning_rate) b.learning_rate = *o.learning_rate;
  if (o.max_depth) b.tree.max_depth = *o.max_depth;
  if (o.min_samples_leaf) b.tree.min_samples_leaf = *o.min_samples_leaf;
  if (o.min_gain) b.tree.min_gain = *o.min_gain;
  if (o.splitters) {
    auto splitters = parse_splitters(*o.splitters);
    if (!splitters) return std::unexpected(LagOptionError::check(std::move(splitters.error())));
    b.tree.splitters = std::move(*splitters);
  }
  // Runs after the overrides and splitters so that it sees the merged configuration. A bad
  // learning rate is therefore reported ahead of a bad target mode.
  if (auto error = booster_option_error(b)) return std::unexpected(LagOptionError::check(std::move(*error)));
  parts.target_mode = VL_TRY(parse_lag_target_mode(o.target_mode));
  return parts;
}

LagOptionResult<VenloraLagForecaster> lag_forecaster_from_options(LagModelOptions options,
                                                                  const std::optional<std::vector<double>>& levels,
                                                                  const SplitterParser& parse_splitters) {
  if (!options.recursive)
    return std::unexpected(LagOptionError::check("VenloraLagForecaster currently supports recursive=true only"));
  // The negated test also rejects NaN. Both ends are excluded: 0.9 passes, 1.0 and 90 fail; an
  // empty list passes.
  if (levels)
    for (double level : *levels)
      if (!(std::isfinite(level) && level > 0.0 && level < 1.0))
        return std::unexpected(LagOptionError::check("prediction interval levels must be finite values between 0 and 1"));
  // Copied first because options is moved from in the next statement.
  const std::string backend = options.backend;
  LagModelParts parts = VL_TRY(assemble_lag_model(std::move(options), lag_forecaster_lag_defaults(), parse_splitters));
  auto built = VenloraLagForecaster::create(std::move(parts.lag), std::move(parts.booster), parts.target_mode,
                                            RecencyWeighting::none(), backend);
  // Kept as a core error, unlike the checks above, so the caller can raise it with its display
  // text.
  if (!built) return std::unexpected(LagOptionError::from_core(std::move(built.error())));
  return std::move(*built);
}

}  // namespace venlora::forecasting
