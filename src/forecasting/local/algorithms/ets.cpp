/*
 * Additive exponential smoothing with a damped trend and an optional seasonal pattern. ets_start
 * derives the level, trend and pattern at row 0, and the recursions update them from row 1 on;
 * ets_run keeps the end state for ets_forecasts, while ets_in_sample_sse and ets_score_block sum
 * squared errors. ets_score_block has its own copy of the recursion and of the forecast formula,
 * so a change to either must be made in both places, or the scores stop describing the model that
 * is fitted. Row t uses pattern entry t mod m throughout.
 */
#include "forecasting/local/algorithms/ets.hpp"

#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/algorithms/theta.hpp"

namespace venlora::forecasting::local {

// gamma and season_length are accepted as a pair or not at all. gamma = 0 is valid and keeps the
// starting pattern as it is, while alpha = 0 is refused.
CoreResult<void> validate_ets_params(double alpha, double beta, std::optional<double> gamma,
                                     std::optional<std::uint64_t> season_length, double damping_phi) {
  if (!(std::isfinite(alpha) && alpha > 0.0 && alpha <= 1.0)) return invalid_input("alpha must be finite and in (0, 1]");
  if (!(std::isfinite(beta) && beta >= 0.0 && beta <= 1.0)) return invalid_input("beta must be finite and in [0, 1]");
  if (!(std::isfinite(damping_phi) && damping_phi > 0.0 && damping_phi <= 1.0))
    return invalid_input("damping_phi must be finite and in (0, 1]");
  if (gamma && !(std::isfinite(*gamma) && *gamma >= 0.0 && *gamma <= 1.0))
    return invalid_input("gamma must be finite and in [0, 1]");
  if (gamma) {
    if (!season_length) return invalid_input("ETS gamma requires season_length");
    if (*season_length <= 1) return invalid_input("ETS season_length must be greater than 1");
  } else if (season_length) {
    return invalid_input("ETS season_length requires gamma");
  }
  return {};
}

// Without a season the first two rows fix the line, so an undamped model fits row 1 exactly.
CoreResult<EtsStart> ets_start(std::string_view series_id, std::span<const double> y,
                               std::optional<std::uint64_t> season_length) {
  const std::size_t n = y.size();
  if (n < 2) return invalid_input(fmt::format("series {} requires at least two rows for ETS forecasting", series_id));
  EtsStart start;
  if (season_length) {
    const std::uint64_t m = *season_length;
    // Integer division: 9 rows allow a season of 4 but not of 5. The trend sum below reads y up to
    // index 2m - 1 and depends on this.
    if (m > n / 2)
      return invalid_input(fmt::format("series {} requires at least two full seasonal cycles for ETS seasonality", series_id));
    start.pattern = phase_mean_pattern(y, m);
    // Takes the seasonal part out of the first value, so that level plus pattern entry 0 gives
    // back y[0].
    start.level = y[0] - (*start.pattern)[0];
    double sum = 0.0;
    const double md = static_cast<double>(m);
    // The mean change from the first cycle to the second, per row. For m = 2 and y = 1, 5, 3, 7
    // both changes are 2, each gives 2 / 2 = 1, and the trend is 0.5 * 2 = 1.
    for (std::uint64_t k = 0; k < m; ++k) sum += (y[m + k] - y[k]) / md;
    start.trend = (1.0 / md) * sum;
  } else {
    start.level = y[0];
    start.trend = y[1] - y[0];
  }
  return start;
}

namespace {

// The recursions of one series; on_step(t, fitted, level, trend, seasonal)
// sees each row from 1 on.
template <class OnStep>
void ets_recursions(const EtsStart& start, std::span<const double> y, const EtsParams& p,
                    std::vector<double>* pattern, OnStep&& on_step) {
  // The pattern is updated in place, so callers pass a copy and find the final seasonal values in
  // it afterwards.
  const std::size_t n = y.size();
  const double alpha = p.alpha;
  const double beta = p.beta;
  const double phi = p.damping_phi;
  const bool seasonal = pattern != nullptr;
  const double gamma = p.gamma.value_or(0.0);
  // A period of 1 keeps phase at 0 when there is no pattern.
  const std::size_t m = seasonal ? pattern->size() : 1;
  double level = start.level;
  double trend = start.trend;
  std::size_t phase = 0;  // t mod m, advanced without a division per row
  for (std::size_t t = 1; t < n; ++t) {
    if (++phase == m) phase = 0;
    // Read before the update below, so the fitted value and on_step see the seasonal value known
    // before this row.
    double s = seasonal ? (*pattern)[phase] : 0.0;
    double base = level + phi * trend;
    double fitted = base + s;
    // With level 10, trend 2, phi 1, alpha and beta 0.5 and y = 14 without a season, base is 12,
    // the new level 13 and the new trend 0.5 * 2 + 0.5 * 3 = 2.5.
    double next_level = (1.0 - alpha) * base + alpha * (y[t] - s);
    // Measured against the new level, so it has to follow the level update.
    if (seasonal && p.gamma) (*pattern)[phase] = (1.0 - gamma) * (*pattern)[phase] + gamma * (y[t] - next_level);
    // Needs the old and the new level, so level is overwritten only after this.
    double next_trend = (1.0 - beta) * phi * trend + beta * (next_level - level);
    level = next_level;
    trend = next_trend;
    on_step(t, fitted, level, trend, s);
  }
}

}  // namespace

// lists = false skips the per-row vectors and keeps just what forecasting needs. last_timestamp is
// left for the caller to set.
EtsSeriesState ets_run(const EtsStart& start, std::span<const double> y, const EtsParams& params, bool lists) {
  const std::size_t n = y.size();
  EtsSeriesState state;
  std::vector<double> pattern;
  if (start.pattern) pattern = *start.pattern;
  std::vector<double>* pattern_ptr = start.pattern ? &pattern : nullptr;
  if (lists) {
    state.fitted.resize(n);
    state.residuals.resize(n);
    state.levels.resize(n);
    state.trends.resize(n);
    state.seasonals.resize(n);
    // Row 0 has no forecast: its value supplies the start, so it counts as fitted exactly.
    state.fitted[0] = y[0];
    state.residuals[0] = 0.0;
    state.levels[0] = start.level;
    state.trends[0] = start.trend;
    state.seasonals[0] = start.pattern ? (*start.pattern)[0] : 0.0;
  }
  // The recursion keeps its own level and trend; these copies end up with the last row's values,
  // or with the start when there is no row 1.
  double level = start.level;
  double trend = start.trend;
  ets_recursions(start, y, params, pattern_ptr, [&](std::size_t t, double fitted, double l, double b, double s) {
    if (lists) {
      state.fitted[t] = fitted;
      state.residuals[t] = y[t] - fitted;
      state.levels[t] = l;
      state.trends[t] = b;
      state.seasonals[t] = s;
    }
    level = l;
    trend = b;
  });
  if (start.pattern) state.seasonal_pattern = std::move(pattern);
  // Forecasts derive the phase of the first future row from this count.
  state.observation_count = n;
  state.level = level;
  state.trend = trend;
  state.damping_phi = params.damping_phi;
  return state;
}

// Row 0 adds nothing to the sum, as the recursion starts at row 1.
double ets_in_sample_sse(const EtsStart& start, std::span<const double> y, const EtsParams& params) {
  std::vector<double> pattern;
  if (start.pattern) pattern = *start.pattern;
  double sse = 0.0;
  ets_recursions(start, y, params, start.pattern ? &pattern : nullptr,
                 [&](std::size_t t, double fitted, double, double, double) {
                   double r = y[t] - fitted;
                   sse += r * r;
                 });
  return sse;
}

// Scores 1 to kEtsScoreBlock candidates side by side. With holdout 0 the sum covers the one-step
// errors of rows 1 on; otherwise it covers the forecast errors of the last holdout rows. The start
// is used as given, so the held-out rows stay out of the fit only if the caller built it without
// them. holdout must not exceed the number of rows.
void ets_score_block(const EtsStart& start, std::span<const double> y, std::uint64_t holdout,
                     std::span<const EtsParams> params, std::span<double> sse) {
  constexpr std::size_t K = kEtsScoreBlock;
  const std::size_t count = params.size();
  const std::size_t n = y.size() - holdout;  // rows the recursions run over
  const bool seasonal = start.pattern.has_value();
  const std::size_t m = seasonal ? start.pattern->size() : 1;
  double alpha[K], keep_level[K], beta[K], keep_trend[K], phi[K], gamma[K], keep_season[K];
  double level[K], trend[K], acc[K];
  bool update_season[K];
  for (std::size_t c = 0; c < K; ++c) {
    // Spare lanes repeat candidate 0, which keeps the inner loops at a fixed width; their sums are
    // dropped at the end.
    const EtsParams& p = params[c < count ? c : 0];
    alpha[c] = p.alpha;
    keep_level[c] = 1.0 - p.alpha;
    beta[c] = p.beta;
    keep_trend[c] = 1.0 - p.beta;
    phi[c] = p.damping_phi;
    gamma[c] = p.gamma.value_or(0.0);
    keep_season[c] = 1.0 - gamma[c];
    update_season[c] = seasonal && p.gamma.has_value();
    level[c] = start.level;
    trend[c] = start.trend;
    acc[c] = 0.0;
  }
  // pattern[phase * K + c]
  std::vector<double> pattern(m * K, 0.0);
  if (seasonal)
    for (std::size_t k = 0; k < m; ++k)
      for (std::size_t c = 0; c < K; ++c) pattern[k * K + c] = (*start.pattern)[k];
  // Candidates of one block share the seasonal setting (a grid with a season
  // gives every candidate a gamma), so the branches stay outside the loop
  // over candidates.
  bool update = update_season[0];
  for (std::size_t c = 1; c < K; ++c) VL_ASSERT(update_season[c] == update, "a block shares its seasonal setting");
  // The two flags are template arguments, so each of the four variants has an inner loop free of
  // those branches.
  auto run = [&]<bool Update, bool InSample>() {
    std::size_t phase = 0;
    for (std::size_t t = 1; t < n; ++t) {
      if (++phase == m) phase = 0;
      // The entries of all candidates for one phase lie next to each other, so the loop over c
      // walks adjacent memory.
      double* season = &pattern[phase * K];
      const double yt = y[t];
      for (std::size_t c = 0; c < K; ++c) {
        double s = season[c];
        double base = level[c] + phi[c] * trend[c];
        double fitted = base + s;
        double next_level = keep_level[c] * base + alpha[c] * (yt - s);
        // Same order as in ets_recursions: after the new level, and after s was read for the
        // fitted value.
        if constexpr (Update) season[c] = keep_season[c] * season[c] + gamma[c] * (yt - next_level);
        double next_trend = keep_trend[c] * phi[c] * trend[c] + beta[c] * (next_level - level[c]);
        level[c] = next_level;
        trend[c] = next_trend;
        if constexpr (InSample) {
          double r = yt - fitted;
          acc[c] += r * r;
        }
      }
    }
  };
  if (update)
    holdout == 0 ? run.template operator()<true, true>() : run.template operator()<true, false>();
  else
    holdout == 0 ? run.template operator()<false, true>() : run.template operator()<false, false>();
  // Every held-out row is forecast from the state after row n - 1; the actual values enter the
  // error but not the state.
  if (holdout > 0) {
    double power[K];
    for (std::size_t c = 0; c < K; ++c) power[c] = 1.0;
    for (std::uint64_t h = 1; h <= holdout; ++h) {
      // The phase of row n + h - 1. For n = 10, m = 4 and h = 3 it is (2 + 2) mod 4 = 0, matching
      // row 12.
      const std::size_t k = ((h - 1) % m + n % m) % m;
      const double actual = y[n + h - 1];
      for (std::size_t c = 0; c < K; ++c) {
        double d = 0.0;
        // The closed form below divides by 1 - phi, so at phi = 1 its limit h is used.
        if (std::fabs(phi[c] - 1.0) <= kMachineEpsilon) {
          d = static_cast<double>(h);
        } else {
          // power is phi^h, which holds because h rises by one from 1. d is phi + ... + phi^h: for
          // phi = 0.5 and h = 2 it is 0.5 * 0.75 / 0.5 = 0.75.
          power[c] *= phi[c];
          d = phi[c] * (1.0 - power[c]) / (1.0 - phi[c]);
        }
        double s = seasonal ? pattern[k * K + c] : 0.0;
        double e = (s + (level[c] + d * trend[c])) - actual;
        acc[c] += e * e;
      }
    }
  }
  for (std::size_t c = 0; c < count; ++c) sse[c] = acc[c];
}

CoreResult<EtsSeriesState> fit_ets_series(std::string_view series_id, std::span<const ForecastRow> rows,
                                          const EtsParams& params, std::optional<std::uint64_t> season_length) {
  std::vector<double> y = target_values(rows);
  EtsStart start = VL_TRY(ets_start(series_id, y, season_length));
  EtsSeriesState state = ets_run(start, y, params, true);
  // rows is not empty here, because ets_start has already refused fewer than two rows.
  state.last_timestamp = rows.back().timestamp;
  return state;
}

// Fills horizons first, first + 1 and so on. Horizons count from 1; first = 0 would wrap around in
// first - 1.
void ets_forecasts(const EtsSeriesState& state, std::uint64_t first, std::span<double> out) {
  if (out.empty()) return;
  const double phi = state.damping_phi;
  const bool undamped = std::fabs(phi - 1.0) <= kMachineEpsilon;
  // One power short of the first horizon, since the loop multiplies before use: first = 3 starts
  // at phi^2 and the first slot uses phi^3.
  double power = undamped ? 1.0 : integer_power(phi, first - 1);
  const std::uint64_t n = state.observation_count;
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint64_t h = first + i;
    double d = 0.0;
    if (undamped) {
      d = static_cast<double>(h);
    } else {
      power *= phi;  // phi^h by repeated multiplication
      d = phi * (1.0 - power) / (1.0 - phi);
    }
    double s = 0.0;
    if (state.seasonal_pattern && !state.seasonal_pattern->empty()) {
      const auto& p = *state.seasonal_pattern;
      std::uint64_t m = p.size();
      // Taking both remainders before adding keeps the sum below 2m, so a very large horizon
      // cannot overflow it.
      s = p[((h - 1) % m + n % m) % m];
    }
    out[i] = s + (state.level + d * state.trend);
  }
}

double forecast_ets_series(const EtsSeriesState& state, std::uint64_t h) {
  double v = 0.0;
  ets_forecasts(state, h, std::span<double>(&v, 1));
  return v;
}

}  // namespace venlora::forecasting::local
