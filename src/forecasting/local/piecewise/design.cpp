// The piecewise design row and its outside values.
#include "forecasting/local/piecewise/design.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "support/memory.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::local {

namespace {
constexpr double kTwoPi = 6.283185307179586;

// Points into the caller's map and is valid only while that map is unchanged. Null means the name
// is absent, which differs from a name with an empty path.
const std::vector<double>* find_values(const FutureRegressorMap& map, std::string_view name) {
  auto it = map.find(std::string(name));
  return it == map.end() ? nullptr : &it->second;
}
}  // namespace

CoreResult<double> future_regressor_value(std::string_view name, std::string_view label, const RegressorLookup& lookup,
                                          const PiecewiseLinearSeasonalConfig& config) {
  // Training covariates, when given, are the only source: a missing name is an error and does not
  // fall through to the future paths, so future values cannot slip into a training row.
  if (lookup.covariates) {
    auto it = lookup.covariates->find(std::string(name));
    if (it == lookup.covariates->end())
      return invalid_input(fmt::format("piecewise seasonal {} {} missing from training covariates", label, name));
    if (!std::isfinite(it->second))
      return invalid_input(fmt::format("piecewise seasonal {} {} training values must be finite", label, name));
    return it->second;
  }
  // Steps count from 1, so 0 marks a lookup without a step. Refusing it here also keeps step - 1
  // below from wrapping.
  if (lookup.step == 0) return invalid_input("piecewise seasonal prediction requires a future regressor horizon step");
  const std::vector<double>* values = nullptr;
  if (lookup.series_id) {
    auto s = config.future_regressors_by_series.find(*lookup.series_id);
    if (s != config.future_regressors_by_series.end()) values = find_values(s->second, name);
  }
  // The shared path is used when the series has no map or its map lacks this name. A series path
  // that exists but is too short does not fall back and fails at the length check.
  if (!values) values = find_values(config.future_regressors, name);
  if (!values) return invalid_input(fmt::format("piecewise seasonal future {} {} is missing", label, name));
  // Step 3 reads index 2 and so needs at least three values.
  if (lookup.step - 1 >= values->size())
    return invalid_input(fmt::format("piecewise seasonal future {} {} has fewer than {} values", label, name, lookup.step));
  double v = (*values)[lookup.step - 1];
  if (!std::isfinite(v)) return invalid_input(fmt::format("piecewise seasonal future {} {} values must be finite", label, name));
  return v;
}

CoreResult<LogisticBounds> resolve_logistic_floor_cap(const RegressorLookup& lookup,
                                                      const PiecewiseLinearSeasonalConfig& config) {
  LogisticBounds b;
  b.floor = config.floor;
  // A floor regressor replaces the fixed floor for this step, and a cap regressor likewise goes
  // before the fixed cap. An error in either lookup ends the resolution.
  if (config.floor_regressor) b.floor = VL_TRY(future_regressor_value(*config.floor_regressor, "floor_regressor", lookup, config));
  double cap;
  if (config.cap_regressor)
    cap = VL_TRY(future_regressor_value(*config.cap_regressor, "cap_regressor", lookup, config));
  else if (config.cap)
    cap = *config.cap;
  else
    return b;
  // Repeats the configuration's rule on the resolved pair, because regressor values can bring
  // floor and cap together at a single step. Equal bounds are refused too. With no cap source the
  // function has already returned with has_cap unset, which non-logistic growth accepts.
  if (!std::isfinite(cap) || b.floor >= cap) return invalid_input("piecewise seasonal cap must be finite and greater than floor");
  b.has_cap = true;
  b.cap = cap;
  return b;
}

std::vector<PiecewiseEventKey> piecewise_event_keys(const std::vector<PiecewiseLinearEvent>& events) {
  std::vector<PiecewiseEventKey> keys;
  // The 64-bit counter lets the loop end even when upper_window is the largest 32-bit value.
  for (const auto& e : events)
    for (std::int64_t o = e.lower_window; o <= e.upper_window; ++o) keys.push_back({e.name, static_cast<std::int32_t>(o)});
  std::stable_sort(keys.begin(), keys.end(), [](const PiecewiseEventKey& a, const PiecewiseEventKey& b) {
    if (a.name != b.name) return a.name < b.name;
    return a.offset < b.offset;
  });
  // Events of one name with overlapping windows share columns: windows -1..1 and 0..2 leave the
  // offsets -1, 0, 1 and 2.
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

namespace {
// Validated configurations keep this small; the sums saturate all the same,
// so no count can wrap into a narrow row.
std::size_t fourier_columns(const PiecewiseLinearSeasonalConfig& c) {
  std::uint64_t orders = memory::saturating_add(
      memory::saturating_add(c.yearly_fourier_order, c.weekly_fourier_order), c.daily_fourier_order);
  for (const auto& s : c.custom_seasonalities) orders = memory::saturating_add(orders, s.fourier_order);
  return static_cast<std::size_t>(memory::saturating_mul(2, orders));
}
}  // namespace

// Must add up the same blocks as PiecewiseLayout::make. With 25 changepoints, a weekly order of 3,
// one event over 0..1 and one regressor it is 2 + 25 + 6 + 2 + 1 = 36.
std::size_t piecewise_feature_count(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count) {
  return 2 + changepoint_count + fourier_columns(config) + piecewise_event_keys(config.events).size() +
         config.extra_regressors.size();
}

// Fixes the column order: intercept, slope, changepoints, seasonalities, events, regressors.
// Coefficients are read by these positions, so a fit and its predictions need the same
// configuration and changepoint count. In the example above the blocks begin at 27, 33 and 35.
PiecewiseLayout PiecewiseLayout::make(const PiecewiseLinearSeasonalConfig& config, std::size_t changepoint_count) {
  PiecewiseLayout l;
  l.changepoint_count = changepoint_count;
  l.seasonal_begin = 2 + changepoint_count;
  l.event_begin = l.seasonal_begin + fourier_columns(config);
  l.event_keys = piecewise_event_keys(config.events);
  l.regressor_begin = l.event_begin + l.event_keys.size();
  l.feature_count = l.regressor_begin + config.extra_regressors.size();
  // One inner list per configured event, in configuration order, indexed by offset minus
  // lower_window. It spares each row a search by name.
  l.event_key_index.reserve(config.events.size());
  for (const auto& e : config.events) {
    std::vector<std::size_t> index;
    for (std::int64_t o = e.lower_window; o <= e.upper_window; ++o) {
      PiecewiseEventKey key{e.name, static_cast<std::int32_t>(o)};
      // The comparison must match the sort in piecewise_event_keys. Each key was generated from
      // these same events, so the search lands on an exact match.
      auto it = std::lower_bound(l.event_keys.begin(), l.event_keys.end(), key,
                                 [](const PiecewiseEventKey& a, const PiecewiseEventKey& b) {
                                   if (a.name != b.name) return a.name < b.name;
                                   return a.offset < b.offset;
                                 });
      index.push_back(static_cast<std::size_t>(it - l.event_keys.begin()));
    }
    l.event_key_index.push_back(std::move(index));
  }
  return l;
}

double stable_sigmoid(double x) {
  // Each branch passes exp an argument that is not positive, so it cannot overflow. For x = 1000
  // the second form would divide infinity by infinity; the first gives 1.
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  double e = std::exp(x);
  return e / (1.0 + e);
}

namespace {
// Coefficients beyond the end count as 0, so a shorter vector means absent terms and not an
// out-of-range read.
double coef_at(std::span<const double> c, std::size_t i) { return i < c.size() ? c[i] : 0.0; }
}  // namespace

double piecewise_trend_linear(std::span<const double> coefficients, std::span<const double> changepoints, double t,
                              PiecewiseLinearGrowth growth) {
  if (growth == PiecewiseLinearGrowth::kFlat) return coef_at(coefficients, 0);
  double trend = coef_at(coefficients, 0) + coef_at(coefficients, 1) * t;
  // Each changepoint bends the slope from its own time on. With coefficients 1, 2 and -1, a
  // changepoint at 10 and t = 12, the trend is 1 + 24 - 2 = 23. These terms mirror the first
  // columns of the design row and must change together with them.
  for (std::size_t j = 0; j < changepoints.size(); ++j)
    trend += coef_at(coefficients, 2 + j) * std::max(t - changepoints[j], 0.0);
  return trend;
}

double piecewise_trend_value(std::span<const double> coefficients, std::span<const double> changepoints, double t,
                             const LogisticBounds& bounds, PiecewiseLinearGrowth growth) {
  double trend = piecewise_trend_linear(coefficients, changepoints, t, growth);
  if (growth != PiecewiseLinearGrowth::kLogistic) return trend;
  VL_ASSERT(bounds.has_cap, "validated logistic cap");
  // The linear trend acts as the sigmoid's input, so a trend of 0 lies halfway: floor 0 and cap 10
  // give 5.
  return bounds.floor + (bounds.cap - bounds.floor) * stable_sigmoid(trend);
}

double piecewise_trend_multiplier(std::span<const double> coefficients, std::span<const double> changepoints,
                                  double t, const LogisticBounds& bounds, const PiecewiseLinearSeasonalConfig& config) {
  if (config.component_mode != ComponentMode::kMultiplicative) return 1.0;
  // The magnitude is used, so a negative trend does not flip the sign of the components, and the
  // lower limit keeps the scale from reaching 0 when the trend crosses it.
  return std::max(std::fabs(piecewise_trend_value(coefficients, changepoints, t, bounds, config.growth)), 1e-9);
}

namespace {
bool multiplicative(std::optional<ComponentMode> own, ComponentMode fallback) {
  return own.value_or(fallback) == ComponentMode::kMultiplicative;
}

// sin then cos of k * 2pi * t / period for k = 1 .. order; period 0 means
// no division (the daily pairs).
double* fourier_pairs(double* out, std::uint64_t order, double t, double period, double scale) {
  for (std::uint64_t k = 1; k <= order; ++k) {
    // With period 7 and t = 1.75 the first angle is a quarter turn, so the pair is close to 1 and
    // 0.
    double angle = static_cast<double>(k) * kTwoPi * t;
    if (period != 0.0) angle /= period;
    *out++ = std::sin(angle) * scale;
    *out++ = std::cos(angle) * scale;
  }
  // The position after the last pair is where the next seasonal block starts, so the calls must
  // follow the layout's order.
  return out;
}
}  // namespace

CoreResult<void> fill_piecewise_feature_row(std::span<double> row, double t, const PiecewiseFeatureRowContext& ctx) {
  const auto& c = ctx.config;
  const auto& l = ctx.layout;
  // The row must hold feature_count values. Clearing it matters because buffers are reused and
  // several branches below write only the columns that apply.
  std::fill(row.begin(), row.end(), 0.0);
  row[0] = 1.0;
  // Flat growth leaves the slope and changepoint columns at 0 but keeps them, so later blocks stay
  // at the same positions.
  if (c.growth != PiecewiseLinearGrowth::kFlat) {
    row[1] = t;
    for (std::size_t j = 0; j < ctx.changepoints.size(); ++j) row[2 + j] = std::max(t - ctx.changepoints[j], 0.0);
  }
  const double m = ctx.multiplicative_scale;
  const double builtin = c.component_mode == ComponentMode::kMultiplicative ? m : 1.0;
  double* out = row.data() + l.seasonal_begin;
  // A multiplication by exactly 1.0 changes nothing, so additive rows stay exact.
  out = fourier_pairs(out, c.yearly_fourier_order, t, 365.25, builtin);
  out = fourier_pairs(out, c.weekly_fourier_order, t, 7.0, builtin);
  out = fourier_pairs(out, c.daily_fourier_order, t, 0.0, builtin);
  for (const auto& s : c.custom_seasonalities) {
    double* begin = out;
    out = fourier_pairs(out, s.fourier_order, t, s.period_days, multiplicative(s.mode, c.component_mode) ? m : 1.0);
    if (s.condition_name) {
      double cond = VL_TRY(future_regressor_value(*s.condition_name, "seasonality condition", ctx.lookup, c));
      // The block is written first and then cleared, so out has already moved past it and the next
      // seasonality keeps its place. A condition of 0, below 0 or NaN switches the block off.
      if (!(cond > 0.0)) std::fill(begin, out, 0.0);
    }
  }
  if (!c.events.empty()) {
    const double event_value = multiplicative(c.event_mode, c.component_mode) ? m : 1.0;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      const auto& e = c.events[i];
      // Counts days from the event to the row: an event on day 100 with window -1..3 and a row on
      // day 102 give 2, which is entry 2 - (-1) = 3 of its index list.
      std::int64_t diff = static_cast<std::int64_t>(ctx.row_day) - e.timestamp.days;
      if (diff < e.lower_window || diff > e.upper_window) continue;
      // Assigned and not added, so two events that share a column on the same day still count
      // once.
      row[l.event_begin + l.event_key_index[i][static_cast<std::size_t>(diff - e.lower_window)]] = event_value;
    }
  }
  for (std::size_t j = 0; j < c.extra_regressors.size(); ++j) {
    const std::string& name = c.extra_regressors[j];
    auto mode = c.regressor_modes.find(name);
    bool mult = mode != c.regressor_modes.end() ? mode->second == ComponentMode::kMultiplicative
                                                : c.component_mode == ComponentMode::kMultiplicative;
    // An error here leaves the row partly filled, so its contents may be used only after success.
    double v = VL_TRY(future_regressor_value(name, "extra regressor", ctx.lookup, c));
    if (ctx.regressor_stats) {
      auto st = ctx.regressor_stats->find(name);
      // Standardizing comes before the multiplicative scale: a value of 12 with mean 10 and scale
      // 4 becomes 0.5, which is then multiplied by m. Names without statistics, or not marked as
      // standardized, keep their raw value.
      if (st != ctx.regressor_stats->end() && st->second.standardized) v = (v - st->second.mean) / st->second.scale;
    }
    row[l.regressor_begin + j] = (mult ? m : 1.0) * v;
  }
  return {};
}

double piecewise_dot(std::span<const double> row, std::span<const double> coefficients) {
  std::size_t n = std::min(row.size(), coefficients.size());
  // Negative zero is the exact neutral start of a floating-point sum: from +0.0, a sum of only
  // negative zeros would lose its sign. An empty product returns -0.0.
  double sum = -0.0;
  for (std::size_t i = 0; i < n; ++i) sum += row[i] * coefficients[i];
  return sum;
}

CoreResult<double> piecewise_linear_predictor(double t, std::span<const double> coefficients,
                                              const PiecewiseFeatureRowContext& ctx, std::vector<double>& buffer) {
  // The caller's buffer is reused between calls to avoid an allocation per row; its former
  // contents do not matter, as the fill clears it.
  buffer.resize(ctx.layout.feature_count);
  VL_CHECK(fill_piecewise_feature_row(buffer, t, ctx));
  return piecewise_dot(buffer, coefficients);
}

std::string format_timestamp_seconds(const Timestamp& t) {
  Timestamp whole = t;
  // Drops the fraction before formatting: 1500000000 ns into the day becomes 1000000000.
  whole.nanos_of_day -= whole.nanos_of_day % datetime::kNanosPerSecond;
  return datetime::format_datetime(whole, 'T');
}

double elapsed_days(const Timestamp& start, const Timestamp& t) {
  datetime::Duration d = datetime::difference(t, start);
  std::int64_t whole = d.seconds;
  // A negative span carries its fraction as positive nanoseconds, so -1.5 s is held as -2 s plus
  // 500000000 ns; adding 1 gives -1. Both directions thus lose the fraction alike, and 129600
  // whole seconds give 1.5 days.
  if (whole < 0 && d.nanos > 0) ++whole;  // toward zero
  return static_cast<double>(whole) / 86400.0;
}

}  // namespace venlora::forecasting::local
