// The fit: design, scaler, trend, feature weights, networks and residual
// quantile offsets, built into a fresh state.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "forecasting/frequency.hpp"
#include "neural/forecasting/neural_panel/feature_fit.hpp"
#include "neural/forecasting/neural_panel/features.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/nn/matrix.hpp"
#include "support/memory.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

constexpr double kTrendRidge = 1e-6;
constexpr double kStaticSpread = 1e-12;
constexpr std::uint64_t kArSeedMix = 0xa71;
constexpr std::uint64_t kCovarSeedMix = 0xc09a;

core::CoreError as_core(const NeuralError& e) { return core::CoreError::invalid_input(e.message()); }

template <class T>
core::CoreResult<T> as_core(NeuralResult<T>&& r) {
  if (!r) return std::unexpected(as_core(r.error()));
  if constexpr (std::is_void_v<T>) return {};
  else return std::move(*r);
}

std::vector<double> trend_row(double t, const std::vector<double>& changepoints) {
  std::vector<double> x{1.0, t};
  for (double c : changepoints) x.push_back(std::max(t - c, 0.0));
  return x;
}

double dot_shorter(const std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  double s = -0.0;
  for (std::size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Centres every column but the intercept on its weighted mean over the
// rows, in place; returns the means (entry 0 unused). Weights that sum to
// nothing leave the columns as they are.
std::vector<double> centre_trend_columns(std::vector<std::vector<double>>& xs, const std::vector<double>& ws) {
  const std::size_t d = xs.empty() ? 0 : xs.front().size();
  std::vector<double> mean(d, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const double v = std::max(ws[i], 0.0);
    total += v;
    for (std::size_t k = 1; k < d; ++k) mean[k] += v * xs[i][k];
  }
  if (!(total > 0.0)) return std::vector<double>(d, 0.0);
  for (std::size_t k = 1; k < d; ++k) mean[k] /= total;
  for (auto& row : xs)
    for (std::size_t k = 1; k < d; ++k) row[k] -= mean[k];
  return mean;
}

// Σ w (y - less) / (Σ w + ridge) over `count` values from `first`, weights
// below 0 counting as 0; 0 when the weights sum to nothing.
double weighted_mean(const std::vector<double>& y, const std::vector<double>& w, std::size_t first,
                     std::size_t count, double less, double ridge) {
  double sum = 0.0, total = 0.0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double v = std::max(w[i], 0.0);
    sum += v * (y[i] - less);
    total += v;
  }
  return total + ridge > 0.0 ? sum / (total + ridge) : 0.0;
}

nn::MlpLoss loss_of(NeuralPanelLoss loss) {
  switch (loss) {
    case NeuralPanelLoss::SmoothL1: return nn::MlpLoss::SmoothL1;
    case NeuralPanelLoss::Mse: return nn::MlpLoss::Mse;
    case NeuralPanelLoss::Mae: return nn::MlpLoss::Mae;
    case NeuralPanelLoss::Pinball: return nn::MlpLoss::Pinball;
  }
  return nn::MlpLoss::SmoothL1;
}

core::CoreResult<void> refuse_non_finite(bool finite, std::string_view member) {
  if (finite) return {};
  return core::invalid_input("the fit produced non-finite values in " + std::string(member));
}

// The residual quantile between order statistics, as the offsets take it.
double interpolated(const std::vector<double>& r, double q) {
  if (r.size() == 1) return r[0];
  const double d = static_cast<double>(r.size() - 1) * std::min(std::max(q, 0.0), 1.0);
  const double lo = std::floor(d);
  const double hi = std::ceil(d);
  const auto l = static_cast<std::size_t>(lo);
  const auto h = static_cast<std::size_t>(hi);
  if (l == h) return r[l];
  return (d - lo) * r[h] + (1.0 - (d - lo)) * r[l];
}

std::vector<double> lagged_regressor_inputs(const NeuralPanelForecaster& s, const NeuralPanelWindow& w) {
  std::vector<double> out;
  for (const auto& [name, lags] : s.config.lagged_regressors) {
    auto it = w.lagged_windows.find(name);
    if (it == w.lagged_windows.end()) continue;
    const auto& list = it->second;
    const std::size_t take = std::min<std::uint64_t>(lags, list.size());
    for (std::size_t j = list.size() - take; j < list.size(); ++j) out.push_back(lagged_input(s, name, list[j]));
  }
  return out;
}

// A lagged regressor's mean and population deviation over the rows that
// hold it, two-pass; a regressor that never changes keeps a unit scale.
StandardScaler lagged_regressor_scaler(const std::vector<fc::ForecastRow>& rows, const std::string& name) {
  double sum = 0.0, count = 0.0;
  for (const auto& row : rows)
    if (auto it = row.covariates.find(name); it != row.covariates.end()) {
      sum += it->second;
      count += 1.0;
    }
  StandardScaler out;
  if (!(count > 0.0)) return out;
  out.mean = sum / count;
  double squares = 0.0;
  for (const auto& row : rows)
    if (auto it = row.covariates.find(name); it != row.covariates.end())
      squares += (it->second - out.mean) * (it->second - out.mean);
  const double deviation = std::sqrt(squares / count);
  out.scale = std::isfinite(deviation) && deviation > 0.0 ? deviation : 1.0;
  if (!std::isfinite(out.mean)) out = StandardScaler{};
  return out;
}

}  // namespace

double newer_weight(std::uint64_t j, std::uint64_t n) {
  if (n < 2) return 1.0;
  return 0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(j) / static_cast<double>(n - 1)));
}

double steps_between(const fc::ForecastFrequency& f, const fc::Timestamp& first, const fc::Timestamp& t) {
  const datetime::Duration d = datetime::difference(t, first);
  const double seconds = static_cast<double>(d.seconds) + static_cast<double>(d.nanos) / 1e9;
  return seconds / static_cast<double>(f.step_seconds());
}

double series_span(const NeuralPanelForecaster& m, const std::string& sid) {
  if (auto it = m.series_spans.find(sid); it != m.series_spans.end()) return it->second;
  if (auto len = m.series_lengths.find(sid); len != m.series_lengths.end() && len->second > 1)
    return static_cast<double>(len->second - 1);
  return 0.0;
}

std::vector<double> row_positions(const NeuralPanelForecaster& m, const std::string& sid,
                                  const std::vector<fc::ForecastRow>& rows) {
  std::vector<double> out(rows.size());
  if (m.frequency && m.series_spans.contains(sid) && !rows.empty()) {
    for (std::size_t i = 0; i < rows.size(); ++i)
      out[i] = steps_between(*m.frequency, rows.front().timestamp, rows[i].timestamp);
  } else {
    for (std::size_t i = 0; i < rows.size(); ++i) out[i] = static_cast<double>(i);
  }
  return out;
}

std::vector<double> last_row_positions(const NeuralPanelForecaster& m, const std::string& sid, std::size_t count) {
  std::vector<double> out(count);
  if (m.series_spans.contains(sid)) {
    // The reader holds a listed series to one fitted row per row, at least
    // as many as its stored tail.
    auto rows = m.fitted_rows.find(sid);
    if (m.frequency && rows != m.fitted_rows.end() && rows->second.size() >= count) {
      const auto& r = rows->second;
      for (std::size_t j = 0; j < count; ++j)
        out[j] = steps_between(*m.frequency, r.front().timestamp, r[r.size() - count + j].timestamp);
      return out;
    }
  }
  auto len = m.series_lengths.find(sid);
  const double length = len == m.series_lengths.end() ? 1.0 : static_cast<double>(len->second);
  for (std::size_t j = 0; j < count; ++j) out[j] = length - static_cast<double>(count) + static_cast<double>(j);
  return out;
}

double trend_at(const NeuralPanelForecaster& m, const std::string& sid, double p) {
  auto local = m.local_trend_coefficients.find(sid);
  const bool has_local = local != m.local_trend_coefficients.end() && !local->second.empty();
  if (m.config.trend == NeuralPanelTrend::Off) {
    double level = m.global_trend_coefficients.empty() ? m.global_level : m.global_trend_coefficients[0];
    if (m.config.trend_mode != GlobalLocalMode::Global && has_local) level += local->second[0];
    return level;
  }
  const double span = series_span(m, sid);
  const double t = span > 0.0 ? p / span : 0.0;
  const std::size_t basis = 2 + m.trend_changepoints.size();
  std::size_t count = std::min(basis, m.global_trend_coefficients.size());
  if (has_local) count = std::min(basis, std::max(m.global_trend_coefficients.size(), local->second.size()));
  double sum = -0.0;
  for (std::size_t i = 0; i < count; ++i) {
    double coef = i < m.global_trend_coefficients.size() ? m.global_trend_coefficients[i] : 0.0;
    if (has_local && i < local->second.size()) coef += local->second[i];
    const double b = i == 0 ? 1.0 : i == 1 ? t : std::max(t - m.trend_changepoints[i - 2], 0.0);
    sum += coef * b;
  }
  return sum;
}

std::vector<double> quantile_residual_offsets(const std::vector<double>& levels, const std::vector<double>& r,
                                              double median) {
  std::vector<double> out;
  out.reserve(levels.size());
  for (double q : levels) {
    if (is_median_level(q)) {
      out.push_back(0.0);
      continue;
    }
    const double v = interpolated(r, q) - median;
    out.push_back((q < 0.5 && v < 0.0) || (q > 0.5 && v > 0.0) ? v : 0.0);
  }
  return out;
}

core::CoreResult<NeuralPanelForecaster> fit_neural_panel_model(const NeuralPanelForecaster& model,
                                                               const fc::ForecastFrame& frame) {
  NeuralPanelForecaster s;
  s.config = model.config;
  VL_CHECK(as_core(validate_neural_panel_config(s.config)));
  const NeuralPanelConfig& c = s.config;
  auto design = VL_TRY(as_core(build_neural_panel_design(frame, c)));
  const auto& rows = frame.rows();
  std::vector<double> targets(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) targets[i] = rows[i].target;
  const StandardScaler scaler = VL_TRY(as_core(StandardScaler::fit(targets)));
  auto z = [&](double v) { return (v - scaler.mean) / scaler.scale; };

  s.series_ids = design.series_ids;
  std::map<std::string, std::pair<std::size_t, std::size_t>> spans;  // first row, count
  for (std::size_t i = 0; i < rows.size();) {
    std::size_t j = i;
    while (j < rows.size() && rows[j].series_id == rows[i].series_id) ++j;
    spans[rows[i].series_id] = {i, j - i};
    i = j;
  }
  for (const auto& id : s.series_ids) {
    auto it = spans.find(id);
    s.series_lengths[id] = it == spans.end() || it->second.second == 0 ? 1 : it->second.second;
  }
  // Each row's position: its steps of the frequency from its series' first
  // row. On a regular series these are its row numbers, exactly; a series
  // with a gap records its span, which tells the forecast and a reader of
  // the saved state to place its rows so.
  std::map<std::string, std::vector<double>> positions;
  for (const auto& [id, span] : spans) {
    auto& p = positions[id];
    p.resize(span.second);
    bool gaps = false;
    for (std::size_t j = 0; j < span.second; ++j) {
      p[j] = steps_between(frame.frequency(), rows[span.first].timestamp, rows[span.first + j].timestamp);
      gaps = gaps || p[j] != static_cast<double>(j);
    }
    if (gaps) s.series_spans[id] = p.back();
  }
  s.future_feature_specs = design.future_feature_specs;
  s.feature_schema = design.feature_names;
  s.frequency = frame.frequency();
  s.scaler = scaler;
  // A multiplicative term is a share of its series' own level, whatever the
  // panel's mean: scaled by the standardised trend it would vanish at the
  // mean and change sign below it.
  if (std::any_of(s.future_feature_specs.begin(), s.future_feature_specs.end(),
                  [](const FutureFeatureSpec& f) { return spec_component_mode(f) == ComponentMode::Multiplicative; }))
    s.multiplicative_at_level = true;

  std::vector<std::string> static_names;
  for (const auto& [name, condition] : c.custom_seasonality_conditions)
    if (condition) static_names.push_back(*condition);
  for (const auto& [name, mode] : c.future_regressors) static_names.push_back(name);
  for (const auto& [id, span] : spans) {
    for (const auto& name : static_names) {
      std::vector<double> values;
      for (std::size_t i = span.first; i < span.first + span.second; ++i)
        if (auto it = rows[i].covariates.find(name); it != rows[i].covariates.end()) values.push_back(it->second);
      if (values.size() != span.second || values.empty()) continue;
      std::sort(values.begin(), values.end());
      // Constant to 1e-12, and to 1e-12 of its size when it is below 1 in
      // magnitude: a covariate in small units that changes is not constant.
      const double size = std::max(std::fabs(values.front()), std::fabs(values.back()));
      if (values.back() - values.front() <= kStaticSpread * std::min(size, 1.0))
        s.static_future_covariates[id][name] = values.front();
    }
  }

  const std::uint64_t k_points = c.n_changepoints;
  VL_CHECK(as_core(nn::check_allocation(memory::saturating_mul(rows.size(), memory::saturating_add(k_points, 2)),
                                        sizeof(double), "trend design")));
  // The ridge's normal matrix is square in the trend's columns and can be far
  // larger than the design it comes from.
  if (c.trend != NeuralPanelTrend::Off) {
    const std::uint64_t columns = memory::saturating_add(k_points, 2);
    VL_CHECK(as_core(nn::check_allocation(memory::saturating_mul(columns, columns), sizeof(double),
                                          "trend ridge normal matrix")));
  }
  const double r = std::min(std::max(c.changepoints_range, 0.0), 1.0);
  for (std::uint64_t i = 0; i < k_points; ++i)
    s.trend_changepoints.push_back(static_cast<double>(i + 1) * r / static_cast<double>(k_points + 1));

  // The trend design, series by series.
  std::map<std::string, std::pair<std::size_t, std::size_t>> design_rows;
  std::vector<std::vector<double>> x;
  std::vector<double> y, w;
  x.reserve(rows.size());
  for (const auto& [id, span] : spans) {
    const std::size_t n = span.second;
    design_rows[id] = {x.size(), n};
    const auto& p = positions.at(id);
    const double last = series_span(s, id);
    for (std::size_t j = 0; j < n; ++j) {
      const double t = n < 2 ? 0.0 : p[j] / last;
      x.push_back(trend_row(t, s.trend_changepoints));
      y.push_back(z(rows[span.first + j].target));
      w.push_back(c.newer_sample_weight ? newer_weight(j, n) : 1.0);
    }
  }
  if (c.trend == NeuralPanelTrend::Off) {
    // Only a level: the weighted mean of the standardised targets, and per
    // series the weighted mean of what it leaves on the series' own rows
    // (shrunk by local_l2 as a ridge would). The full line's intercept is
    // the value at the first row, not the level.
    std::vector<double> global(k_points + 2, 0.0);
    global[0] = weighted_mean(y, w, 0, y.size(), 0.0, 0.0);
    s.global_trend_coefficients = global;
    if (c.trend_mode != GlobalLocalMode::Global) {
      const double ridge = c.local_l2 > kTrendRidge ? c.local_l2 : 0.0;
      for (const auto& [id, range] : design_rows) {
        const double level = weighted_mean(y, w, range.first, range.second, global[0], ridge);
        if (level != 0.0) {
          std::vector<double> local(k_points + 2, 0.0);
          local[0] = level;
          s.local_trend_coefficients[id] = std::move(local);
        }
      }
    }
  } else {
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (const auto& [id, range] : design_rows) runs.push_back(range);
    auto global = VL_TRY(as_core(fit_weighted_ridge(x, y, w, kTrendRidge, c.backend, runs)));
    global.resize(std::max<std::size_t>(global.size(), k_points + 2), 0.0);
    s.global_trend_coefficients = global;
    if (c.trend_mode != GlobalLocalMode::Global) {
      const bool shrunk = c.local_l2 > kTrendRidge;
      const double ridge = shrunk ? c.local_l2 : kTrendRidge;
      for (const auto& [id, range] : design_rows) {
        std::vector<std::vector<double>> xs(x.begin() + range.first, x.begin() + range.first + range.second);
        std::vector<double> ys, ws(w.begin() + range.first, w.begin() + range.first + range.second);
        for (std::size_t i = 0; i < range.second; ++i) ys.push_back(y[range.first + i] - dot_shorter(xs[i], global));
        // A shrunk correction is fitted about the middle of the series' rows:
        // on an axis that starts at the first row the ridge would trade
        // intercept for slope, and the shrunk line would tilt past its own
        // level beyond the last row.
        const std::vector<double> centre = shrunk ? centre_trend_columns(xs, ws) : std::vector<double>{};
        auto local = VL_TRY(as_core(fit_weighted_ridge(xs, ys, ws, ridge, c.backend)));
        for (std::size_t k = 1; k < std::min(centre.size(), local.size()); ++k) local[0] -= local[k] * centre[k];
        if (std::any_of(local.begin(), local.end(), [](double v) { return v != 0.0; }))
          s.local_trend_coefficients[id] = std::move(local);
      }
    }
  }
  s.global_level = s.global_trend_coefficients[0];
  s.global_slope = s.global_trend_coefficients[1];
  VL_CHECK(refuse_non_finite(all_finite(s.global_trend_coefficients), "global_trend_coefficients"));
  for (const auto& [id, coefs] : s.local_trend_coefficients)
    VL_CHECK(refuse_non_finite(all_finite(coefs), "local_trend_coefficients"));

  for (const auto& [id, tail] : design.raw_target_tails) {
    auto& out = s.target_tails[id];
    for (double v : tail) out.push_back(z(v));
  }
  std::optional<fc::Timestamp> latest;
  for (const auto& [id, span] : spans) {
    const std::size_t n = span.second;
    for (const auto& [name, lags] : c.lagged_regressors) {
      auto& out = s.lagged_covariate_tails[id][name];
      const std::size_t take = std::min<std::uint64_t>(lags, n);
      for (std::size_t i = span.first + n - take; i < span.first + n; ++i) {
        auto it = rows[i].covariates.find(name);
        out.push_back(it == rows[i].covariates.end() ? 0.0 : it->second);
      }
    }
    s.last_rows[id] = rows[span.first + n - 1];
    s.fitted_rows[id].assign(rows.begin() + span.first, rows.begin() + span.first + n);
  }
  for (const auto& row : rows)
    if (!latest || row.timestamp > *latest) latest = row.timestamp;
  if (latest) s.train_cutoff = fc::format_timestamp_message(*latest);
  if (c.trend_mode != GlobalLocalMode::Global)
    for (const auto& id : s.series_ids) {
      auto it = s.local_trend_coefficients.find(id);
      const auto* coefs = it == s.local_trend_coefficients.end() ? nullptr : &it->second;
      s.local_levels[id] = coefs && coefs->size() > 0 ? (*coefs)[0] : 0.0;
      s.local_slopes[id] = coefs && coefs->size() > 1 ? (*coefs)[1] : 0.0;
    }

  // Fixed weights from the seed.
  const double lags = static_cast<double>(c.n_lags);
  const double seed1 = static_cast<double>(c.seed) + 1.0;
  for (std::uint64_t i = 0; i < c.n_lags; ++i)
    s.ar_weights.push_back(std::sin(static_cast<double>(i + 1) * seed1 * 0.013) * 0.01 / lags);
  auto fixed_weight = [&](std::size_t i, double rate) {
    double t = seed1 * static_cast<double>(i + 1);
    t = t * rate;
    return std::sin(t) * 0.01;
  };
  {
    std::size_t i = 0;
    for (const auto& [name, lagcount] : c.lagged_regressors) s.covariate_weights[name] = fixed_weight(i++, 0.019);
  }

  const std::uint64_t L = c.n_lags;
  const std::uint64_t H = c.n_forecasts;
  // The position of window value i in its series.
  std::vector<const std::vector<double>*> series_positions;
  for (const auto& id : design.series_ids) series_positions.push_back(&positions.at(id));
  auto position = [&](const NeuralPanelWindow& win, std::uint64_t i) {
    return (*series_positions[win.series_index])[win.start + i];
  };
  auto window_weight = [&](const NeuralPanelWindow& win) {
    return c.newer_sample_weight ? newer_weight(win.index_in_series, win.series_windows) : 1.0;
  };

  // The forecast steps of every window, in window order (so by series):
  // step h of window k is entry k × H + h.
  std::vector<FeatureFitStep> steps;
  VL_CHECK(as_core(nn::check_allocation(memory::saturating_mul(design.windows.size(), H), sizeof(FeatureFitStep) + 8,
                                        "feature steps")));
  steps.reserve(design.windows.size() * H);
  for (const auto& win : design.windows)
    for (std::uint64_t h = 0; h < H; ++h)
      steps.push_back(FeatureFitStep{&win.series_id, &design.features_at(win, L + h), z(win.targets[h]),
                                     trend_at(s, win.series_id, position(win, L + h)), window_weight(win)});
  VL_CHECK(fit_feature_weights(s, steps));
  VL_CHECK(refuse_non_finite(all_finite(s.feature_weight_values), "feature_weights"));
  for (const auto& [id, values] : s.local_feature_weight_values)
    VL_CHECK(refuse_non_finite(all_finite(values), "local_feature_weights"));
  // The feature terms at every fitted row, by series in design order. The
  // networks learn what the trend and these terms leave, from inputs that
  // are what they leave at the lags; the stored tails keep the targets less
  // these terms, so that the forecast, which feeds the networks the tails
  // less the trend, feeds them what they were trained on.
  std::vector<std::vector<double>> row_terms(design.series_ids.size());
  for (std::size_t si = 0; si < design.series_ids.size(); ++si) {
    const auto& id = design.series_ids[si];
    const auto weights = effective_feature_weights(s, id);
    const auto* offsets = series_feature_offsets(s, id);
    const auto& features = design.row_features[si];
    auto& terms = row_terms[si];
    terms.resize(features.size());
    const auto& p = *series_positions[si];
    for (std::size_t r = 0; r < features.size(); ++r) terms[r] = feature_term(s, weights, features[r], trend_at(s, id, p[r]), offsets);
    if (auto tail = s.target_tails.find(id); tail != s.target_tails.end()) {
      auto& values = tail->second;
      VL_ASSERT(values.size() <= terms.size(), "a tail is no longer than its series");
      const std::size_t first = terms.size() - values.size();
      for (std::size_t j = 0; j < values.size(); ++j) values[j] -= terms[first + j];
    }
  }
  auto left = [&](const NeuralPanelWindow& win, std::uint64_t h) {
    return z(win.targets[h]) - trend_at(s, win.series_id, position(win, L + h)) -
           row_terms[win.series_index][win.start + L + h];
  };

  // The networks, on what the trend and the features leave.
  const std::uint64_t q = c.quantiles.size();
  const std::uint64_t outputs = memory::saturating_mul(q, H);
  std::uint64_t total_lags = 0;
  for (const auto& [name, n] : c.lagged_regressors) total_lags = memory::saturating_add(total_lags, n);
  auto network_size = [&](std::uint64_t in, const std::vector<std::uint64_t>& hidden) {
    std::uint64_t total = 0, prev = in;
    for (std::uint64_t width : hidden) {
      total = memory::saturating_add(total, memory::saturating_mul(prev, width));
      prev = width;
    }
    return memory::saturating_add(total, memory::saturating_mul(prev, outputs));
  };
  const nn::MlpTraining training{c.epochs, c.learning_rate, c.weight_decay, loss_of(c.loss)};
  auto ar_inputs = [&](const NeuralPanelWindow& win) {
    std::vector<double> in(L);
    for (std::uint64_t i = 0; i < L; ++i) {
      in[i] = z(win.inputs[i]) - trend_at(s, win.series_id, position(win, i)) -
              row_terms[win.series_index][win.start + i];
    }
    return in;
  };
  if (L > 0) {
    VL_CHECK(as_core(nn::check_allocation(network_size(L, c.ar_layers), sizeof(double) * 3, "autoregressive network")));
    VL_CHECK(as_core(nn::check_allocation(memory::saturating_mul(design.windows.size(), memory::saturating_add(L, outputs)),
                                          sizeof(double), "autoregressive samples")));
    std::vector<nn::NeuralTrainingSample> samples;
    samples.reserve(design.windows.size());
    for (std::size_t k = 0; k < design.windows.size(); ++k) {
      const auto& win = design.windows[k];
      nn::NeuralTrainingSample sample{ar_inputs(win), std::vector<double>(outputs, 0.0), window_weight(win)};
      for (std::uint64_t h = 0; h < H; ++h) sample.targets[h * q] = left(win, h);
      samples.push_back(std::move(sample));
    }
    s.ar_net = VL_TRY(as_core(nn::train_mlp(L, outputs, c.ar_layers, std::move(samples), training,
                                            c.seed ^ kArSeedMix, c.backend)));
    VL_CHECK(refuse_non_finite(network_finite(s.ar_net), "ar_net"));
  }
  if (total_lags > 0) {
    // The network meets every lagged regressor standardised: raw, one near
    // 1e4 saturates its units and one in units of 1e-6 never moves them.
    for (const auto& [name, count] : c.lagged_regressors)
      if (count > 0) s.lagged_regressor_scalers[name] = lagged_regressor_scaler(rows, name);
    VL_CHECK(as_core(nn::check_allocation(network_size(total_lags, c.lagged_reg_layers), sizeof(double) * 3,
                                          "lagged-regressor network")));
    std::vector<nn::NeuralTrainingSample> samples;
    samples.reserve(design.windows.size());
    for (std::size_t k = 0; k < design.windows.size(); ++k) {
      const auto& win = design.windows[k];
      std::vector<double> a;
      if (s.ar_net) a = nn::mlp_forward_cpu(*s.ar_net, ar_inputs(win));
      nn::NeuralTrainingSample sample{lagged_regressor_inputs(s, win), std::vector<double>(outputs, 0.0),
                                      window_weight(win)};
      for (std::uint64_t h = 0; h < H; ++h)
        sample.targets[h * q] = left(win, h) - (h * q < a.size() ? a[h * q] : 0.0);
      samples.push_back(std::move(sample));
    }
    s.covar_net = VL_TRY(as_core(nn::train_mlp(total_lags, outputs, c.lagged_reg_layers, std::move(samples), training,
                                               c.seed ^ kCovarSeedMix, c.backend)));
    VL_CHECK(refuse_non_finite(network_finite(s.covar_net), "covar_net"));
  }
  s.quantile_output_order = median_first_quantile_order(c.quantiles);
  {
    std::size_t i = 0;
    for (const auto& [name, mode] : c.future_regressors) s.future_regressor_weights[name] = fixed_weight(i++, 0.023);
  }

  // Residuals of the whole model on the training steps.
  std::vector<double> residuals;
  for (std::size_t k = 0; k < design.windows.size(); ++k) {
    const auto& win = design.windows[k];
    std::vector<double> a, cv;
    if (s.ar_net) a = nn::mlp_forward_cpu(*s.ar_net, ar_inputs(win));
    if (s.covar_net) cv = nn::mlp_forward_cpu(*s.covar_net, lagged_regressor_inputs(s, win));
    for (std::uint64_t h = 0; h < H; ++h) {
      const double ar = h * q < a.size() ? a[h * q] : 0.0;
      const double cov = h * q < cv.size() ? cv[h * q] : 0.0;
      const double res = left(win, h) - (ar + cov);
      if (std::isfinite(res)) residuals.push_back(res);
    }
  }
  // One residual has no spread: its quantiles would all meet the median and
  // every band would have width 0.
  if (s.quantile_output_order.size() > 1 && residuals.size() < 2)
    return core::invalid_input("quantiles other than 0.5 need at least 2 finite training residuals, the fit has " +
                               std::to_string(residuals.size()) + "; give more rows or lower n_lags or n_forecasts");
  // The networks fit each step's median output with one weight per unit
  // feeding it and a bias: with no more windows than that they can meet every
  // window, leaving residuals that hold only how far training went, not the
  // noise, and a band that covers next to nothing.
  if (s.quantile_output_order.size() > 1) {
    std::uint64_t weights = 0;
    if (s.ar_net) weights += (c.ar_layers.empty() ? L : c.ar_layers.back()) + 1;
    if (s.covar_net) weights += (c.lagged_reg_layers.empty() ? total_lags : c.lagged_reg_layers.back()) + 1;
    if (design.windows.size() <= weights)
      return core::invalid_input("quantiles other than 0.5 need more training windows than the " +
                                 std::to_string(weights) + " weights the networks fit to each step, the fit has " +
                                 std::to_string(design.windows.size()) + "; give more rows or series or fewer lags");
  }
  if (residuals.empty()) {
    s.quantile_residual_diffs.assign(s.quantile_output_order.size(), 0.0);
  } else {
    std::sort(residuals.begin(), residuals.end());
    const double median = interpolated(residuals, 0.5);
    s.quantile_residual_diffs = quantile_residual_offsets(s.quantile_output_order, residuals, median);
  }
  VL_CHECK(refuse_non_finite(all_finite(s.quantile_residual_diffs), "quantile_residual_diffs"));
  return s;
}

}  // namespace venlora::neural::panel
