// The fit of one series of the piecewise model.
#include "forecasting/local/piecewise/series_fit.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "forecasting/local/piecewise/intervals.hpp"
#include "forecasting/local/piecewise/solver.hpp"
#include "core/loss/loss.hpp"
#include "support/memory.hpp"
#include "support/result.hpp"

namespace venlora::forecasting::local {

// Fits one series: it turns timestamps into elapsed days, places changepoints, gathers regressor
// statistics and solves weighted ridge normal equations for the coefficients. With multiplicative
// components a trend-only prefit comes first, and its coefficients supply each row's trend
// multiplier during the solves. Huber loss repeats the solve with new weights until the
// coefficients settle or the rounds run out. RowPass produces the feature row, bounds and
// multiplier for the solver and for both residual functions, so they see the same columns.
// fit_piecewise_series at the end drives these steps in order and refuses a non-finite result.
CoreResult<std::vector<double>> explicit_changepoint_days(const std::string& series_id, const Timestamp& first,
                                                          const Timestamp& last,
                                                          const PiecewiseLinearSeasonalConfig& config) {
  std::vector<double> out;
  out.reserve(config.changepoint_timestamps.size());
  for (const auto& ts : config.changepoint_timestamps) {
    // Both ends are excluded. A changepoint at the first timestamp would give the same column as
    // the linear trend, and one at the last would give a column that is zero on every training
    // row.
    if (!(ts > first && ts < last))
      return invalid_input(fmt::format("changepoint timestamp {} must be inside the training range for series {}",
                                       format_timestamp_message(ts), series_id));
    // The days keep the order of the configuration; fit_piecewise_series sorts them afterwards.
    out.push_back(elapsed_days(first, ts));
  }
  return out;
}

// Picks changepoints from the elapsed days of real rows, by row index and not by time, so gaps in
// the data leave gaps between changepoints. Gives none for fewer than three rows, as neither the
// first nor the last row may be used.
std::vector<double> evenly_spaced_changepoints(std::span<const double> elapsed, std::uint64_t changepoints,
                                               double changepoint_range) {
  std::vector<double> out;
  const std::size_t n = elapsed.size();
  if (changepoints == 0 || n < 3) return out;
  // With 100 rows and a range of 0.8, share is floor(79.2) = 79 and d is min(98, 79) = 79. For 25
  // changepoints the picks run from index 79 / 26 = 3 to index 25 * 79 / 26 = 75.
  double share = std::floor(static_cast<double>(n - 1) * changepoint_range);
  std::size_t m = share < 1.0 ? 1 : static_cast<std::size_t>(share);
  std::size_t d = std::min(n - 2, m);
  // Keeping q at or below d - 1 makes each step at least one row wide, so no row is picked twice.
  // With three rows d is 1 and the inner max still allows one changepoint, which is row 1.
  std::size_t q = std::min<std::uint64_t>(changepoints, std::max<std::size_t>(d > 0 ? d - 1 : 0, 1));
  out.reserve(q);
  for (std::size_t i = 1; i <= q; ++i) {
    // i * d stays far below 2^64: d < n and q <= d.
    std::size_t k = std::min(d, std::max<std::size_t>(1, i * d / (q + 1)));
    out.push_back(elapsed[k]);
  }
  return out;
}

CoreResult<std::vector<std::pair<std::string, PiecewiseLinearRegressorStats>>> regressor_statistics(
    std::span<const ForecastRow> rows, const PiecewiseLinearSeasonalConfig& config) {
  std::vector<std::pair<std::string, PiecewiseLinearRegressorStats>> out;
  out.reserve(config.extra_regressors.size());
  std::vector<double> values;
  for (const auto& name : config.extra_regressors) {
    values.clear();
    for (const auto& row : rows)
      values.push_back(VL_TRY(future_regressor_value(name, "extra regressor", RegressorLookup::history(row.covariates), config)));
    PiecewiseLinearRegressorStats st;
    // A column whose values all lie within 1e-12 of 0 or 1 is an indicator and keeps its values
    // even under kAuto: {0, 1, 1} stays as it is, while {0, 1, 2} is standardized.
    bool indicator = std::all_of(values.begin(), values.end(),
                                 [](double v) { return std::fabs(v) <= 1e-12 || std::fabs(v - 1.0) <= 1e-12; });
    if (config.regressor_standardization == RegressorStandardization::kAuto && !values.empty() && !indicator) {
      double sum = 0.0;
      for (double v : values) sum += v;
      double mean = sum / static_cast<double>(values.size());
      double ss = 0.0;
      for (double v : values) ss += (v - mean) * (v - mean);
      // The population deviation, divided by the count and not by the count less one: {2, 4, 6}
      // has mean 4 and deviation sqrt(8 / 3), about 1.633.
      double sd = std::sqrt(ss / static_cast<double>(values.size()));
      // A nearly constant column has no usable scale, and an overflowed deviation is none either;
      // both keep the default statistics.
      if (sd > 1e-12 && std::isfinite(sd)) st = {mean, sd, true};
    }
    out.emplace_back(name, st);
  }
  return out;
}

namespace {

// The response on the scale the model is solved on: the logit of the target's
// place between floor and cap for logistic growth, the target otherwise.
CoreResult<double> transformed_response(double target, const LogisticBounds& b, PiecewiseLinearGrowth growth) {
  if (growth != PiecewiseLinearGrowth::kLogistic) return target;
  VL_ASSERT(b.has_cap, "validated logistic cap");
  // The logit is infinite at floor and at cap, so both ends are refused. Written as a negation,
  // the test also catches a NaN target, for which both comparisons are false.
  if (!(target > b.floor && target < b.cap))
    return invalid_input("logistic piecewise seasonal targets must be strictly between floor and cap");
  // With floor 0, cap 200 and target 150, u is 0.75 and the response is ln 3, about 1.0986.
  double u = (target - b.floor) / (b.cap - b.floor);
  return std::log(u / (1.0 - u));
}

// The state of one pass over the rows: lookups, bounds, scale and feature row.
struct RowPass {
  // A reference, so the design has to outlive the pass.
  const PiecewiseSeriesDesign& d;
  // One buffer for all rows: its content is that of the last row filled, so it must be used before
  // the next fill.
  std::vector<double> row;
  LogisticBounds bounds;
  double scale = 1.0;  // the multiplicative scale of the last row filled

  explicit RowPass(const PiecewiseSeriesDesign& design) : d(design), row(design.layout.feature_count, 0.0) {}

  // Rows and elapsed days run in parallel; the shorter one sets the number of rows visited.
  std::size_t count() const { return std::min(d.rows.size(), d.elapsed.size()); }

  // Bounds and feature row of row i with the scale from scale_coefficients.
  CoreResult<void> fill(std::size_t i, std::span<const double> scale_coefficients) {
    const ForecastRow& r = d.rows[i];
    RegressorLookup lookup = RegressorLookup::history(r.covariates);
    // The bounds have to be in place before fill_row, which hands them to the trend multiplier.
    bounds = VL_TRY(resolve_logistic_floor_cap(lookup, d.config));
    return fill_row(i, scale_coefficients, lookup);
  }

  // For callers that have already set bounds for this row because they needed them for the
  // response; it saves resolving them twice. Calling it without doing so would use the bounds of
  // an earlier row.
  CoreResult<void> fill_row(std::size_t i, std::span<const double> scale_coefficients, const RegressorLookup& lookup) {
    const double t = d.elapsed[i];
    // The multiplier comes from scale_coefficients and not from the coefficients being solved for,
    // which keeps the equations linear.
    scale = piecewise_trend_multiplier(scale_coefficients, d.changepoints, t, bounds, d.config);
    PiecewiseFeatureRowContext ctx{d.config, d.layout, d.changepoints, scale, d.rows[i].timestamp.days, &d.regressor_stats,
                                   lookup};
    return fill_piecewise_feature_row(row, t, ctx);
  }
};

// The columns that fill_piecewise_feature_row multiplies by the row's trend
// scale; none under the additive component mode, where that scale is 1.
std::vector<char> trend_scaled_columns(const PiecewiseLinearSeasonalConfig& c, const PiecewiseLayout& layout) {
  std::vector<char> out(layout.feature_count, 0);
  if (c.component_mode != ComponentMode::kMultiplicative) return out;
  auto mark = [&](std::size_t begin, std::size_t count) {
    for (std::size_t i = begin; i < begin + count && i < out.size(); ++i) out[i] = 1;
  };
  auto own_mode_multiplies = [&](std::optional<ComponentMode> own) {
    return own.value_or(c.component_mode) == ComponentMode::kMultiplicative;
  };
  std::size_t column = layout.seasonal_begin;
  // Each order takes two columns, so yearly 10, weekly 3 and daily 0 give 26. These blocks have no
  // mode of their own and follow the component mode, which is multiplicative at this point.
  const std::uint64_t builtin = 2 * (c.yearly_fourier_order + c.weekly_fourier_order + c.daily_fourier_order);
  mark(column, builtin);
  column += builtin;
  for (const auto& s : c.custom_seasonalities) {
    // The column moves on for an additive seasonality too; otherwise the marks of the following
    // ones would fall on the wrong columns.
    if (own_mode_multiplies(s.mode)) mark(column, 2 * s.fourier_order);
    column += 2 * s.fourier_order;
  }
  if (own_mode_multiplies(c.event_mode)) mark(layout.event_begin, layout.event_keys.size());
  for (std::size_t j = 0; j < c.extra_regressors.size(); ++j) {
    // A regressor without an entry counts as multiplicative, in line with the component mode that
    // got this far.
    auto mode = c.regressor_modes.find(c.extra_regressors[j]);
    if (mode == c.regressor_modes.end() || mode->second == ComponentMode::kMultiplicative)
      mark(layout.regressor_begin + j, 1);
  }
  return out;
}

}  // namespace

// Builds and solves the weighted ridge normal equations once; null weights mean 1 for each row. An
// empty optional says that the solver found no solution, which callers turn into a message with
// the series id, while bad input and a failed covariance inversion come back as errors.
CoreResult<std::optional<PiecewiseRobustFit>> fit_piecewise_robust(const PiecewiseSeriesDesign& design,
                                                                   std::span<const double> scale_coefficients,
                                                                   const std::vector<double>* weights,
                                                                   bool want_covariance) {
  if (weights && weights->size() != design.rows.size())
    return invalid_input("piecewise robust fit received mismatched weight count");
  const auto& c = design.config;
  const std::size_t p = design.layout.feature_count;
  std::vector<double> g(p * p, 0.0), h(p, 0.0);
  RowPass pass(design);
  const std::size_t n = pass.count();
  double scale_squares = 0.0;
  std::size_t scaled_rows = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double w = weights ? (*weights)[i] : 1.0;
    // NaN is not below zero, so the sign test alone would let it through.
    if (!std::isfinite(w) || w < 0.0) return invalid_input("piecewise robust fit weights must be finite nonnegative values");
    // A row without weight is left out entirely: its response is not computed and it does not
    // count in the mean square of the trend.
    if (w == 0.0) continue;
    const ForecastRow& r = design.rows[i];
    RegressorLookup lookup = RegressorLookup::history(r.covariates);
    pass.bounds = VL_TRY(resolve_logistic_floor_cap(lookup, c));
    double y = VL_TRY(transformed_response(r.target, pass.bounds, c.growth));
    VL_CHECK(pass.fill_row(i, scale_coefficients, lookup));
    scale_squares += pass.scale * pass.scale;
    ++scaled_rows;
    const double* x = pass.row.data();
    // Just the upper triangle is summed, from the diagonal of each row onwards, because the matrix
    // is symmetric.
    for (std::size_t l = 0; l < p; ++l) {
      const double xl = x[l];
      h[l] += xl * w * y;
      if (xl == 0.0) continue;  // adds exact zeros only
      const double xw = xl * w;
      double* grow = g.data() + l * p;
      for (std::size_t m = l; m < p; ++m) grow[m] += xw * x[m];
    }
  }
  // The rescaling and the inversion below work on the full matrix, so the lower triangle is copied
  // from the upper one.
  for (std::size_t l = 0; l < p; ++l)
    for (std::size_t m = 0; m < l; ++m) g[l * p + m] = g[m * p + l];

  // One penalty per column in exactly the column order: intercept, slope, changepoints, yearly,
  // weekly, daily, custom seasonalities, events, regressors. With 3 changepoints and a weekly
  // order of 2 alone that is 1 + 4 + 4 = 9 entries. The intercept gets 0, so the level is not
  // pulled towards zero.
  std::vector<double> ridge;
  ridge.reserve(p);
  ridge.push_back(0.0);
  for (std::size_t j = 0; j <= design.layout.changepoint_count; ++j) ridge.push_back(c.changepoint_l2_regularization);
  auto block = [&](std::uint64_t order, std::optional<double> own) {
    double v = own.value_or(c.seasonality_l2_regularization);
    for (std::uint64_t k = 0; k < 2 * order; ++k) ridge.push_back(v);
  };
  block(c.yearly_fourier_order, c.yearly_l2_regularization);
  block(c.weekly_fourier_order, c.weekly_l2_regularization);
  block(c.daily_fourier_order, c.daily_l2_regularization);
  for (const auto& s : c.custom_seasonalities) block(s.fourier_order, s.l2_regularization);
  // The lookup goes by event name, so all columns of one event share its penalty.
  for (const auto& key : design.layout.event_keys) {
    auto it = c.event_l2_regularization_by_name.find(key.name);
    ridge.push_back(it != c.event_l2_regularization_by_name.end() ? it->second : c.event_l2_regularization);
  }
  for (const auto& name : c.extra_regressors) {
    auto it = c.regressor_l2_regularization_by_name.find(name);
    ridge.push_back(it != c.regressor_l2_regularization_by_name.end() ? it->second : c.regressor_l2_regularization);
  }
  // The columns multiplied by the trend carry the target's unit, so their
  // ridge terms are taken against the trend's root mean square: the columns
  // are divided by it for the solve (the penalty on their coefficients is then
  // the ridge times the mean square of the trend) and the coefficients and
  // covariance are carried back. Additive fits have no such column.
  std::vector<double> unscale(p, 1.0);
  const std::vector<char> scaled = trend_scaled_columns(c, design.layout);
  // Multipliers of 3 and 4 on two rows give sqrt(25 / 2), about 3.54. Without any weighted row the
  // value is 0, and the block below leaves the columns as they are.
  const double rms = scaled_rows > 0 ? std::sqrt(scale_squares / static_cast<double>(scaled_rows)) : 0.0;
  if (rms > 0.0 && std::isfinite(rms) && std::find(scaled.begin(), scaled.end(), 1) != scaled.end()) {
    for (std::size_t l = 0; l < p; ++l)
      if (scaled[l]) unscale[l] = 1.0 / rms;
    // An entry takes the factor of its row and of its column. With an rms of 10, an entry of 500
    // becomes 5 between two scaled columns and 50 between a scaled and an unscaled one.
    for (std::size_t l = 0; l < p; ++l) {
      h[l] *= unscale[l];
      for (std::size_t m = 0; m < p; ++m) g[l * p + m] *= unscale[l] * unscale[m];
    }
  }
  // Must come after the rescaling, or the penalties would be divided along with the data. Index 0
  // is skipped because the intercept has none.
  for (std::size_t i = 1; i < p && i < ridge.size(); ++i) g[i * p + i] += ridge[i];

  auto beta = solve_piecewise_normal_equations(g, h, p, design.layout, c, design.stop_scale, ridge);
  if (!beta) return std::optional<PiecewiseRobustFit>{};
  PiecewiseRobustFit fit;
  fit.coefficients = std::move(*beta);
  // A column divided by the rms has a coefficient that is larger by the same factor, so
  // multiplying by 1 / rms restores it.
  for (std::size_t l = 0; l < p; ++l) fit.coefficients[l] *= unscale[l];
  if (want_covariance) {
    auto inv = invert_piecewise_matrix(g, p);
    if (!inv) return invalid_input("could not invert piecewise linear covariance normal matrix");
    // Holds the inverse of the penalized matrix, carried back to the original columns with the
    // factor of both sides. The residual variance is not multiplied in here.
    fit.coefficient_covariance.assign(p, std::vector<double>(p));
    for (std::size_t r = 0; r < p; ++r)
      for (std::size_t m = 0; m < p; ++m) fit.coefficient_covariance[r][m] = (*inv)[r * p + m] * (unscale[r] * unscale[m]);
  }
  return std::optional<PiecewiseRobustFit>(std::move(fit));
}

// Response minus fitted value on the scale of the solve, so for logistic growth these are logit
// differences. The multiplier and the prediction take separate coefficients: the Huber rounds pass
// the prefit for the first and the current fit for the second.
CoreResult<std::vector<double>> piecewise_transformed_residuals(const PiecewiseSeriesDesign& design,
                                                                std::span<const double> scale_coefficients,
                                                                std::span<const double> coefficients) {
  RowPass pass(design);
  const std::size_t n = pass.count();
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const ForecastRow& r = design.rows[i];
    RegressorLookup lookup = RegressorLookup::history(r.covariates);
    pass.bounds = VL_TRY(resolve_logistic_floor_cap(lookup, design.config));
    double y = VL_TRY(transformed_response(r.target, pass.bounds, design.config.growth));
    VL_CHECK(pass.fill_row(i, scale_coefficients, lookup));
    out.push_back(y - piecewise_dot(pass.row, coefficients));
  }
  return out;
}

CoreResult<double> piecewise_residual_scale(const PiecewiseSeriesDesign& design, std::span<const double> coefficients) {
  // The fitted coefficients play both roles, so the multiplier here comes from the final trend and
  // not from the prefit.
  auto residuals = VL_TRY(piecewise_transformed_residuals(design, coefficients, coefficients));
  return piecewise_root_mean_square(residuals);
}

// Residuals in the unit of the target, in contrast to piecewise_transformed_residuals. For
// logistic growth the fitted value is carried back between floor and cap first.
CoreResult<std::vector<double>> piecewise_response_residuals(const PiecewiseSeriesDesign& design,
                                                             std::span<const double> coefficients) {
  RowPass pass(design);
  const std::size_t n = pass.count();
  std::vector<double> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    VL_CHECK(pass.fill(i, coefficients));
    double g = piecewise_dot(pass.row, coefficients);
    double fitted = g;
    if (design.config.growth == PiecewiseLinearGrowth::kLogistic) {
      VL_ASSERT(pass.bounds.has_cap, "validated logistic cap");
      // The inverse of the logit: floor 0, cap 200 and g = ln 3 give 200 * 0.75 = 150, so a target
      // of 160 leaves a residual of 10.
      fitted = pass.bounds.floor + (pass.bounds.cap - pass.bounds.floor) * stable_sigmoid(g);
    }
    out.push_back(design.rows[i].target - fitted);
  }
  return out;
}

namespace {

// True as soon as one mode is explicitly multiplicative. An unset mode needs no test, because it
// follows the component mode checked first.
bool needs_trend_prefit(const PiecewiseLinearSeasonalConfig& c) {
  auto mult = [](ComponentMode m) { return m == ComponentMode::kMultiplicative; };
  if (mult(c.component_mode)) return true;
  for (const auto& s : c.custom_seasonalities)
    if (s.mode && mult(*s.mode)) return true;
  if (c.event_mode && mult(*c.event_mode)) return true;
  for (const auto& [name, mode] : c.regressor_modes)
    if (mult(mode)) return true;
  return false;
}

// Ridge regression of the response on the trend columns alone.
CoreResult<std::vector<double>> trend_prefit(const PiecewiseSeriesDesign& d) {
  const auto& c = d.config;
  // Intercept, slope and one column per changepoint: 3 changepoints give 5. This is the leading
  // part of the full design.
  const std::size_t k = d.changepoints.size() + 2;
  std::vector<double> a(k * k, 0.0), b(k, 0.0), x(k, 0.0);
  for (std::size_t i = 0; i < std::min(d.rows.size(), d.elapsed.size()); ++i) {
    const ForecastRow& r = d.rows[i];
    LogisticBounds bounds = VL_TRY(resolve_logistic_floor_cap(RegressorLookup::history(r.covariates), c));
    double y = VL_TRY(transformed_response(r.target, bounds, c.growth));
    std::fill(x.begin(), x.end(), 0.0);
    x[0] = 1.0;
    // Flat growth keeps the intercept alone; slope and changepoint columns stay zero and receive
    // nothing but their ridge.
    if (c.growth != PiecewiseLinearGrowth::kFlat) {
      const double t = d.elapsed[i];
      x[1] = t;
      // A changepoint adds slope from its day onwards: at t = 30, changepoints at 10, 25 and 40
      // give 20, 5 and 0.
      for (std::size_t j = 0; j < d.changepoints.size(); ++j) x[2 + j] = std::max(t - d.changepoints[j], 0.0);
    }
    for (std::size_t l = 0; l < k; ++l) {
      b[l] += x[l] * y;
      for (std::size_t m = l; m < k; ++m) a[l * k + m] += x[l] * x[m];
    }
  }
  for (std::size_t l = 0; l < k; ++l)
    for (std::size_t m = 0; m < l; ++m) a[l * k + m] = a[m * k + l];
  for (std::size_t i = 1; i < k; ++i) a[i * k + i] += c.changepoint_l2_regularization;
  std::vector<double> ridge(k, c.changepoint_l2_regularization);
  ridge[0] = 0.0;
  auto beta = solve_piecewise_normal_equations(a, b, k, d.layout, c, d.stop_scale, ridge);
  // An unsolved system is an error here, since the multiplicative fit cannot go on without a
  // trend.
  if (!beta) return invalid_input("could not solve piecewise linear seasonal trend prefit normal equations");
  return std::move(*beta);
}

double max_abs_difference(std::span<const double> a, std::span<const double> b) {
  double out = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    double d = std::fabs(a[i] - b[i]);
    if (d > out) out = d;  // NaN is ignored
  }
  return out;
}

// Median size of the slope changes. They sit at indexes 2 to n_cp + 1, behind intercept and slope;
// non-finite ones are dropped, and 0 is returned when none is left.
double changepoint_delta_median(std::span<const double> coefficients, std::size_t n_cp) {
  std::vector<double> v;
  for (std::size_t i = 2; i < n_cp + 2 && i < coefficients.size(); ++i)
    if (std::isfinite(coefficients[i])) v.push_back(std::fabs(coefficients[i]));
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  // An even count falls between two values: {1, 3, 4, 10} gives position 1.5 and 0.5 * 4 + 0.5 * 3
  // = 3.5. An odd count hits a value directly.
  double pos = static_cast<double>(v.size() - 1) / 2.0;
  std::size_t lo = static_cast<std::size_t>(std::floor(pos)), hi = static_cast<std::size_t>(std::ceil(pos));
  if (lo == hi) return v[lo];
  double f = pos - static_cast<double>(lo);
  return f * v[hi] + (1.0 - f) * v[lo];
}

// Targets near the top of the double range (1e307, or one 1e308 among unit
// values) can carry the solve past it; such a fit could neither forecast nor
// be saved, so it is refused here.
CoreResult<void> check_fitted_numbers_finite(const std::string& series_id, const FittedPiecewiseLinearSeasonalSeries& s) {
  auto finite = [](std::span<const double> v) { return std::all_of(v.begin(), v.end(), [](double x) { return std::isfinite(x); }); };
  // Set by the first failing member and then kept, so the message names the earliest one in this
  // order.
  const char* member = nullptr;
  if (!finite(s.coefficients)) member = "coefficients";
  for (const auto& row : s.coefficient_covariance)
    if (!member && !finite(row)) member = "coefficient covariance";
  if (!member && !finite(s.residuals)) member = "residuals";
  if (!member && !std::isfinite(s.transformed_residual_scale)) member = "residual scale";
  if (!member && !std::isfinite(s.trend_delta_scale)) member = "trend delta scale";
  if (!member) return {};
  return invalid_input(fmt::format(
      "piecewise linear seasonal fit of series {} produced non-finite {}; its targets are too large to fit, rescale them",
      series_id, member));
}

}  // namespace

// The population deviation of the targets, capped at 1, used to shrink the convergence threshold
// for series with small values. Logistic growth is solved on the logit scale, where the unit of
// the target plays no part, so it gets 1.
double piecewise_stop_scale(std::span<const ForecastRow> rows, const PiecewiseLinearSeasonalConfig& config) {
  if (config.growth == PiecewiseLinearGrowth::kLogistic || rows.empty()) return 1.0;
  double sum = 0.0;
  for (const auto& r : rows) sum += r.target;
  const double mean = sum / static_cast<double>(rows.size());
  double squares = 0.0;
  for (const auto& r : rows) squares += (r.target - mean) * (r.target - mean);
  const double s = std::sqrt(squares / static_cast<double>(rows.size()));
  // Constant targets give 0, which would make the threshold impossible to meet; they and an
  // overflowed sum fall back to 1.
  if (!(s > 0.0) || !std::isfinite(s)) return 1.0;
  return std::min(1.0, s);
}

CoreResult<FittedPiecewiseLinearSeasonalSeries> fit_piecewise_series(const PiecewiseLinearSeasonalConfig& c,
                                                                     const std::string& series_id,
                                                                     std::span<const ForecastRow> rows) {
  if (rows.size() < 2)
    return invalid_input(
        fmt::format("series {} requires at least two rows for piecewise linear seasonal forecasting", series_id));
  FittedPiecewiseLinearSeasonalSeries out;
  // Start and end are taken from the first and last row, so the rows have to arrive in time order;
  // the evenly spaced changepoints rely on it as well.
  out.start_timestamp = rows.front().timestamp;
  out.last_timestamp = rows.back().timestamp;
  std::vector<double> elapsed;
  elapsed.reserve(rows.size());
  for (const auto& r : rows) elapsed.push_back(elapsed_days(out.start_timestamp, r.timestamp));

  // Explicit timestamps replace the automatic placement completely; changepoints and
  // changepoint_range are then not used.
  if (!c.changepoint_timestamps.empty()) {
    out.changepoints = VL_TRY(explicit_changepoint_days(series_id, out.start_timestamp, out.last_timestamp, c));
    std::sort(out.changepoints.begin(), out.changepoints.end(), [](double a, double b) {
      VL_ASSERT(std::isfinite(a) && std::isfinite(b), "explicit changepoint elapsed values are finite");
      return a < b;
    });
  } else {
    out.changepoints = evenly_spaced_changepoints(elapsed, c.changepoints, c.changepoint_range);
  }
  for (auto& [name, st] : VL_TRY(regressor_statistics(rows, c))) out.regressor_stats.emplace(name, st);

  const std::size_t n_cp = out.changepoints.size();
  // The normal equations and the coefficient covariance are p x p each.
  const std::uint64_t p = piecewise_feature_count(c, n_cp);
  // Tested before the matrices are allocated. The product saturates, so a huge count cannot wrap
  // round to a small one; p = 1000 asks for 2 * 8 * 1000000 = 16 million bytes.
  if (!memory::fits_in_memory(memory::saturating_mul(p, p), 2 * sizeof(double)))
    return invalid_input(
        fmt::format("series {} has more changepoints than a piecewise design can hold in memory", series_id));
  const PiecewiseLayout layout = PiecewiseLayout::make(c, n_cp);
  PiecewiseSeriesDesign design{rows, elapsed, out.changepoints, c, layout, out.regressor_stats,
                               piecewise_stop_scale(rows, c)};

  // Stays empty when no component is multiplicative. It is not updated between Huber rounds, so
  // each round solves for the same columns and just the weights change.
  std::vector<double> prefit;
  if (needs_trend_prefit(c)) prefit = VL_TRY(trend_prefit(design));

  const bool uncertainty = !c.interval_levels.empty() || !c.quantile_levels.empty() || c.uncertainty_samples > 0;
  // The covariance costs an inversion, so it is computed when its scale is positive and some kind
  // of interval, quantile or sampling output is requested.
  const bool want_covariance = c.coefficient_uncertainty_scale > 0.0 && uncertainty;
  const bool huber = c.fit_loss == PiecewiseLinearFitLoss::kHuber && c.irls_iterations > 0;

  // With Huber loss this is merely the starting point, and the rounds below replace it, so no
  // covariance is asked for yet.
  auto first = VL_TRY(fit_piecewise_robust(design, prefit, nullptr, want_covariance && !huber));
  if (!first)
    return invalid_input(
        fmt::format("could not solve piecewise linear seasonal normal equations for series {}", series_id));
  PiecewiseRobustFit current = std::move(*first);
  std::vector<double> previous = current.coefficients;

  if (huber) {
    for (std::uint64_t r = 1; r <= c.irls_iterations; ++r) {
      auto residuals = VL_TRY(piecewise_transformed_residuals(design, prefit, current.coefficients));
      // Weights come from the residuals of the current fit, so they lag one solve behind the
      // coefficients they produce.
      std::vector<double> weights = core::robust_huber_weights(residuals, c.huber_delta);
      // Only the last permitted round asks for the covariance; a loop that ends sooner gets it
      // from the extra solve below.
      auto next = VL_TRY(fit_piecewise_robust(design, prefit, &weights, want_covariance && r == c.irls_iterations));
      if (!next)
        return invalid_input(
            fmt::format("could not solve robust piecewise linear seasonal normal equations for series {}", series_id));
      current = std::move(*next);
      // Compares with the fit of the round before, so this has to precede the update of previous.
      // The threshold is 1e-8 for a target deviation of 1 or more and 2e-11 for one of 0.002.
      bool converged = max_abs_difference(current.coefficients, previous) < 1e-8 * design.stop_scale;
      previous = current.coefficients;
      if (converged) {
        // Repeats the solve with the same weights to obtain the covariance. If convergence falls
        // on the last round the covariance is already there and no repeat is needed.
        if (want_covariance && current.coefficient_covariance.empty()) {
          auto again = VL_TRY(fit_piecewise_robust(design, prefit, &weights, true));
          if (!again)
            return invalid_input(fmt::format("could not solve robust piecewise linear covariance for series {}", series_id));
          current = std::move(*again);
        }
        break;
      }
    }
  }

  if (want_covariance || uncertainty) out.transformed_residual_scale = VL_TRY(piecewise_residual_scale(design, current.coefficients));
  out.residuals = VL_TRY(piecewise_response_residuals(design, current.coefficients));
  // This and the residuals read current.coefficients, so they have to come before the moves below.
  out.trend_delta_scale = changepoint_delta_median(current.coefficients, n_cp);
  out.last_elapsed_days = elapsed.back();
  out.feature_count = layout.feature_count;
  out.coefficients = std::move(current.coefficients);
  out.coefficient_covariance = std::move(current.coefficient_covariance);
  // Runs last, when every number it looks at has been filled in.
  VL_CHECK(check_fitted_numbers_finite(series_id, out));
  return out;
}

}  // namespace venlora::forecasting::local
