// The component tables. A point value is composed exactly as the forecast
// composes it, so a forecast row's prediction is the forecast's number and
// the parts add up to it to rounding.
#include "neural/forecasting/neural_panel/components/components.hpp"

#include "forecasting/frequency.hpp"
#include "neural/forecasting/neural_panel/feature_fit.hpp"
#include "neural/forecasting/neural_panel/features.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/mlp.hpp"
#include "support/cancel.hpp"
#include "support/json/write.hpp"
#include "support/memory.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

// Reserve sizes for the row objects: set_shared writes 6 members, a history row adds 8 of its own
// and a forecast row 5. Update them when a member is added.
constexpr std::size_t kHistoryMembers = 14;
constexpr std::size_t kForecastMembers = 11;

// The future features of one row or step, in scaled units: A, the sum of
// the multiplicative x·w (M is that sum times its multiplicative factor, as
// the forecast takes it) and the per-feature contributions in target units.
struct FeatureParts {
  double additive = 0.0;
  double multiplicative_sum = 0.0;
  json::Value additive_map = json::Value::object();
  json::Value multiplicative_map = json::Value::object();
};

// The effective weight of every feature for one series, looked up once,
// with the series' offsets when its record keeps them.
struct SeriesWeights {
  std::vector<double> weights;
  // Borrowed, not owned; null means that nothing is subtracted.
  const std::vector<double>* offsets = nullptr;
};
SeriesWeights series_weights(const NeuralPanelForecaster& m, const std::string& sid) {
  std::vector<double> w(m.future_feature_specs.size());
  for (std::size_t g = 0; g < w.size(); ++g) w[g] = effective_feature_weight(m, sid, g);
  return {std::move(w), series_feature_offsets(m, sid)};
}

// Without `maps` only the two sums: the fitted values alone need no more.
core::CoreResult<FeatureParts> feature_parts(const NeuralPanelForecaster& m, const SeriesWeights& weights,
                                             const fc::Timestamp& ts, const CovariateRow* known,
                                             const CovariateRow* fixed, double factor, double scale,
                                             bool maps = true) {
  FeatureParts out;
  if (maps) out.additive_map.as_object().reserve(m.future_feature_specs.size());
  for (std::size_t g = 0; g < m.future_feature_specs.size(); ++g) {
    const auto& spec = m.future_feature_specs[g];
    // One feature without a value fails the whole row, so a partial sum is never returned.
    auto v = value_at(spec, ts, known, fixed, m.config.custom_seasonality_conditions);
    if (!v) return core::invalid_input(bare_message(v.error()));
    double c = *v * weights.weights[g];
    // The offset is taken off the weighted value before it enters a sum or a map, so both agree.
    // The size test lets features beyond the end of the offsets pass through unchanged.
    if (weights.offsets && g < weights.offsets->size()) c -= (*weights.offsets)[g];
    if (spec_component_mode(spec) == ComponentMode::Additive) {
      out.additive += c;
      if (maps) out.additive_map.set(spec_name(spec), scale * c);
    } else {
      // The sum stays without the factor, which compose and set_shared apply later, while the map
      // entry below includes it. With c = 0.2, factor 0.5 and scale 10, the sum grows by 0.2 and
      // the map shows 1.
      out.multiplicative_sum += c;
      if (maps) out.multiplicative_map.set(spec_name(spec), scale * (c * factor));
    }
  }
  return out;
}

// The quantile values of a point value, raised to be non-decreasing.
json::Value quantiles_of(const NeuralPanelForecaster& m, double point, double scale) {
  auto q = quantile_values_for_step(m.config.quantiles, point, scale, m.quantile_output_order,
                                    m.quantile_residual_diffs);
  // A running maximum from left to right: 3, 5, 4 becomes 3, 5, 5. Each value is compared with its
  // already raised neighbour, so one pass is enough.
  for (std::size_t i = 1; i < q.size(); ++i)
    if (q[i - 1] > q[i]) q[i] = q[i - 1];
  json::Array out;
  out.reserve(q.size());
  for (double v : q) out.emplace_back(v);
  return json::Value(std::move(out));
}

// S and P of a row or step.
struct Composed {
  double scaled = 0.0;  // S
  double point = 0.0;   // P
};

Composed compose(double trend, double factor, const FeatureParts& f, double r, double l, double mean,
                 double scale) {
  const double net = r + l;
  // Keep this grouping: floating-point addition is not associative, so another order could change
  // the last digits and part the table from the forecast. With trend 0.5, factor 0.5,
  // multiplicative sum 0.2, additive 0.1 and net 0.05, s is 0.1 + 0.6 + 0.05 = 0.75; scale 10 and
  // mean 100 then give the point 107.5.
  const double s = ((f.multiplicative_sum * factor) + (f.additive + trend)) + net;
  return {s, s * scale + mean};
}

// Writes the members that history and forecast rows have in common. It moves the two maps out of
// f, so it can run once per row, but leaves the sums in f readable.
void set_shared(json::Value& row, FeatureParts& f, double trend, double factor, double r, double l, double mean,
                double scale) {
  row.set("additive_total", scale * f.additive);
  row.set("ar_component", scale * r);
  json::Value contributions = json::Value::object();
  contributions.set("additive", std::move(f.additive_map));
  contributions.set("multiplicative", std::move(f.multiplicative_map));
  row.set("feature_contributions", std::move(contributions));
  row.set("lagged_regressor_component", scale * l);
  // + 0.0 shows an empty sum under a falling trend as 0, not -0.
  row.set("multiplicative_total", scale * (f.multiplicative_sum * factor) + 0.0);
  // The mean is shown with the trend and in no other part, so the parts add up to the point. In
  // units of scale 10 and mean 100, a trend of 0.5 shows as 105, and additive 1, multiplicative 1
  // and network parts of 0.5 bring it to 107.5.
  row.set("trend", mean + scale * trend);
}

json::Value levels_of(const NeuralPanelForecaster& m) {
  json::Value levels = json::Value::array();
  for (double q : m.config.quantiles) levels.push(q);
  return levels;
}

json::Value document(const NeuralPanelForecaster& m, json::Value series) {
  json::Value doc = json::Value::object();
  doc.set("quantile_levels", levels_of(m));
  doc.set("series", std::move(series));
  return doc;
}

// The first output of a network on each input row, every row with the
// numbers of its own single-row pass.
core::CoreResult<std::vector<double>> first_outputs(const NeuralPanelForecaster& m, const nn::MlpState& net,
                                                    const std::vector<std::vector<double>>& rows) {
  auto out = nn::mlp_forward_rows(net, rows, m.config.backend);
  if (!out) return core::invalid_input(NeuralError::from_accelerator_error(out.error()).message());
  // A row whose output is empty keeps 0, so the result has one number for each input row.
  std::vector<double> first(rows.size(), 0.0);
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!(*out)[i].empty()) first[i] = (*out)[i].front();
  return first;
}

}  // namespace

namespace {

// One series' fitted rows split into their parts.
struct HistoryParts {
  // All five vectors are indexed by row. In a returned value each has one entry per fitted row,
  // because a row that fails makes history_parts return an error instead.
  std::vector<double> trend;
  std::vector<double> factor;  // each row's multiplicative factor
  std::vector<FeatureParts> features;
  std::vector<double> r, l;  // the two networks' parts
};

// Splits the fitted rows in three passes: trend, factor and scaled target for each row, then the
// features, then the two networks over all rows with enough history. With maps false the
// contribution maps stay empty, while the sums and network parts are computed the same way.
core::CoreResult<HistoryParts> history_parts(const NeuralPanelForecaster& m, const std::string& sid,
                                             const std::vector<fc::ForecastRow>& rows, bool maps) {
  const double mean = m.scaler->mean;
  const double scale = m.scaler->scale;
  const std::size_t lags = static_cast<std::size_t>(m.config.n_lags);
  const CovariateRow* fixed = nullptr;
  // Stays null when the series has no static covariates.
  if (auto it = m.static_future_covariates.find(sid); it != m.static_future_covariates.end()) fixed = &it->second;
  HistoryParts out;
  auto& trend = out.trend;
  trend.resize(rows.size());
  auto& factor = out.factor;
  factor.resize(rows.size());
  std::vector<double> scaled(rows.size());
  const auto positions = row_positions(m, sid, rows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    trend[i] = trend_at(m, sid, positions[i]);
    // Derived from the row's own trend, so the trend has to be computed first.
    factor[i] = multiplicative_factor(m, trend[i]);
    scaled[i] = (rows[i].target - mean) / scale;
  }
  const auto weights = series_weights(m, sid);
  // The features of every row first: the rows before the first that
  // fails are the only ones whose networks run before its message.
  auto& features = out.features;
  features.reserve(rows.size());
  std::optional<core::CoreError> feature_error;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Looks at the flag on the last row of each block of kRowsPerCancelCheck rows, not on the
    // first; the callers check it themselves before each series.
    if (i % kRowsPerCancelCheck == kRowsPerCancelCheck - 1 && cancel::requested())
      return core::invalid_input(cancel::kCancelledMessage);
    auto f = feature_parts(m, weights, rows[i].timestamp, &rows[i].covariates, fixed, factor[i], scale, maps);
    if (!f) {
      // Held back instead of returned at once, so that a network failure on the earlier rows is
      // the error reported.
      feature_error = std::move(f.error());
      break;
    }
    features.push_back(std::move(*f));
  }
  // Equals rows.size() unless a feature failed; the networks then run only on the rows before the
  // failure.
  const std::size_t ready = features.size();
  // Both networks over the rows from n_lags on, in one pass per series;
  // the autoregressive one reads the lags less the trend and the feature
  // terms, as the fit trained it and as the stored tails feed it.
  auto& r = out.r;
  auto& l = out.l;
  // Rows before n_lags have no full lag window and keep 0 for both network parts.
  r.assign(ready, 0.0);
  l.assign(ready, 0.0);
  // Also keeps the unsigned ready - lags from wrapping. With 10 ready rows and 3 lags there are 7
  // inputs, the first being for row 3 and read from rows 0 to 2.
  if (ready > lags) {
    if (m.ar_net) {
      std::vector<double> left(ready);
      for (std::size_t i = 0; i < ready; ++i)
        left[i] = scaled[i] - trend[i] - ((features[i].multiplicative_sum * factor[i]) + features[i].additive);
      std::vector<std::vector<double>> inputs(ready - lags);
      for (std::size_t i = lags; i < ready; ++i) {
        auto& in = inputs[i - lags];
        const auto end = left.begin() + static_cast<std::ptrdiff_t>(i);
        // Copies the lags values just before row i, oldest first; row i itself is left out, since
        // it is what the network predicts.
        in.assign(end - static_cast<std::ptrdiff_t>(lags), end);
      }
      const auto first = VL_TRY(first_outputs(m, *m.ar_net, inputs));
      // Input 0 belongs to row n_lags, hence the shift; the same holds for l below.
      std::copy(first.begin(), first.end(), r.begin() + static_cast<std::ptrdiff_t>(lags));
    }
    if (m.covar_net) {
      std::vector<std::vector<double>> inputs(ready - lags);
      for (std::size_t i = lags; i < ready; ++i) {
        auto& in = inputs[i - lags];
        for (const auto& [name, count] : m.config.lagged_regressors)
          for (std::size_t j = i - std::min<std::uint64_t>(count, i); j < i; ++j) {
            auto it = rows[j].covariates.find(name);
            // A row without the regressor is read as 0 before lagged_input converts it.
            in.push_back(lagged_input(m, name, it == rows[j].covariates.end() ? 0.0 : it->second));
          }
      }
      const auto first = VL_TRY(first_outputs(m, *m.covar_net, inputs));
      std::copy(first.begin(), first.end(), l.begin() + static_cast<std::ptrdiff_t>(lags));
    }
  }
  // Reported only now that the networks have run on the earlier rows without an error of their
  // own.
  if (feature_error) return std::unexpected(std::move(*feature_error));
  return out;
}

// Points into the model instead of copying the rows; null means the series has none, which both
// callers turn into an error.
const std::vector<fc::ForecastRow>* fitted_rows_of(const NeuralPanelForecaster& m, const std::string& sid) {
  auto found = m.fitted_rows.find(sid);
  return found == m.fitted_rows.end() ? nullptr : &found->second;
}

}  // namespace

// Builds one list of row objects per series from history_parts. The first series that fails or a
// cancellation ends the call with an error, without a partial table.
core::CoreResult<json::Value> history_components(const NeuralPanelForecaster& m) {
  if (!m.frequency || !m.scaler) return core::invalid_input(kPanelNotFitted);
  const double mean = m.scaler->mean;
  const double scale = m.scaler->scale;
  json::Value series = json::Value::object();
  for (const auto& sid : m.series_ids) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const auto* found = fitted_rows_of(m, sid);
    if (!found) return core::invalid_input("missing fitted rows for series '" + sid + "'");
    const auto& rows = *found;
    auto parts = VL_TRY(history_parts(m, sid, rows, true));
    json::Value list = json::Value::array();
    list.as_array().reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      // Not const, because set_shared moves the contribution maps out of it.
      auto& f = parts.features[i];
      const double t = parts.trend[i], k = parts.factor[i], r = parts.r[i], l = parts.l[i];
      const Composed p = compose(t, k, f, r, l, mean, scale);
      json::Value out = json::Value::object();
      out.as_object().reserve(kHistoryMembers);
      out.set("actual", row.target);
      set_shared(out, f, t, k, r, l, mean, scale);
      out.set("fitted", p.point);
      out.set("index", static_cast<std::uint64_t>(i));
      // The same number as fitted, under the name that forecast rows use too.
      out.set("prediction", p.point);
      out.set("quantiles", quantiles_of(m, p.point, scale));
      out.set("residual", row.target - p.point);
      out.set("series_id", sid);
      out.set("timestamp", fc::format_forecast_timestamp(row.timestamp));
      list.push(std::move(out));
    }
    series.set(sid, std::move(list));
  }
  return document(m, std::move(series));
}

// Takes the same path as history_components, through history_parts and compose, so each value
// equals the table's prediction for that row; skipping the maps saves building an object per
// feature and row.
core::CoreResult<std::map<std::string, std::vector<double>>> history_fitted_values(const NeuralPanelForecaster& m) {
  if (!m.frequency || !m.scaler) return core::invalid_input(kPanelNotFitted);
  std::map<std::string, std::vector<double>> out;
  for (const auto& sid : m.series_ids) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const auto* rows = fitted_rows_of(m, sid);
    if (!rows) return core::invalid_input("missing fitted rows for series '" + sid + "'");
    const auto parts = VL_TRY(history_parts(m, sid, *rows, false));
    // Creates the entry even when the series has no rows, which leaves it an empty vector.
    auto& values = out[sid];
    values.resize(rows->size());
    for (std::size_t i = 0; i < rows->size(); ++i)
      values[i] = compose(parts.trend[i], parts.factor[i], parts.features[i], parts.r[i], parts.l[i], m.scaler->mean,
                          m.scaler->scale)
                      .point;
  }
  return out;
}

core::CoreResult<std::string> history_components_to_json(const NeuralPanelForecaster& m) {
  const auto doc = VL_TRY(history_components(m));
  return json::write_pretty(doc);
}

// Rejects bad arguments, an oversized table and missing tails before running any network. The
// networks then run once for all series, and each step is composed from trend, features and
// network parts.
core::CoreResult<json::Value> run_components(const NeuralPanelForecaster& m, std::uint64_t horizon,
                                             const KnownFutureCovariates* known) {
  if (horizon == 0) return core::invalid_input("forecast horizon must be positive");
  if (!m.frequency || !m.scaler) return core::invalid_input(kPanelNotFitted);
  if (horizon > kLargestPanelHorizon) return core::invalid_input("forecast horizon is too large");
  // A row object is about a dozen members and the quantiles.
  const std::uint64_t members = 12 + m.config.quantiles.size() + m.future_feature_specs.size();
  // The products saturate, so a huge horizon cannot wrap round to a small count that would pass
  // the check. This has to come before the loops that build the table.
  if (auto room = nn::check_allocation(memory::saturating_mul(memory::saturating_mul(horizon, m.series_ids.size()),
                                                              members),
                                       48, "component table");
      !room)
    return core::invalid_input(room.error().message());
  const double mean = m.scaler->mean;
  const double scale = m.scaler->scale;
  // Regroups the known rows by series and then timestamp, so each series needs one outer lookup.
  // The pointers refer to the caller's rows, which are not copied.
  std::map<std::string, std::map<fc::Timestamp, const CovariateRow*>> grouped;
  if (known)
    for (const auto& [key, row] : *known) grouped[key.first][key.second] = &row;
  // Every series is checked before any network runs, which also makes last_rows.at(sid) below
  // certain to find its entry.
  for (const auto& sid : m.series_ids) {
    if (!m.last_rows.contains(sid)) return core::invalid_input("missing fitted timestamp tail for series '" + sid + "'");
    if (m.ar_net && !m.target_tails.contains(sid))
      return core::invalid_input("missing fitted target tail for series '" + sid + "'");
    if (m.covar_net && !m.lagged_covariate_tails.contains(sid))
      return core::invalid_input("missing fitted lagged covariate tail for series '" + sid + "'");
  }
  // The forecast's own batched passes, so that its numbers are the table's.
  std::vector<std::vector<double>> ar_out, covar_out;
  // Stays empty without an autoregressive network, and slot then reads 0 for every step.
  if (m.ar_net) ar_out = VL_TRY(tail_network_outputs(m, *m.ar_net, true));
  if (m.covar_net) covar_out = VL_TRY(tail_network_outputs(m, *m.covar_net, false));
  const std::size_t q_count = m.config.quantiles.size();
  const std::uint64_t steps_out = m.config.n_forecasts;
  // Step j's median sits at j × Q; steps past n_forecasts repeat the last.
  auto slot = [&](const std::vector<std::vector<double>>& outs, std::size_t s, std::uint64_t h) {
    // Zero n_forecasts must be caught here, since subtracting 1 from it below would wrap.
    if (outs.empty() || steps_out == 0) return 0.0;
    // With 3 quantiles and 4 trained steps, step 2 reads index 3, while step 6 is held at step 4
    // and reads index 9.
    const std::uint64_t k = (std::min(h, steps_out) - 1) * q_count;
    // An output too short for the index counts as 0 instead of being read past its end.
    return k < outs[s].size() ? outs[s][k] : 0.0;
  };
  json::Value series = json::Value::object();
  for (std::size_t s = 0; s < m.series_ids.size(); ++s) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const auto& sid = m.series_ids[s];
    const auto& origin = m.last_rows.at(sid).timestamp;
    const std::map<fc::Timestamp, const CovariateRow*>* group = nullptr;
    if (auto it = grouped.find(sid); it != grouped.end()) group = &it->second;
    const CovariateRow* fixed = nullptr;
    if (auto it = m.static_future_covariates.find(sid); it != m.static_future_covariates.end()) fixed = &it->second;
    const double span = series_span(m, sid);
    const auto weights = series_weights(m, sid);
    json::Value list = json::Value::array();
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      // Steps h times from the last fitted row; the result is also the key for the known row, so a
      // covariate row counts only if its timestamp matches exactly.
      const auto ts = VL_TRY(m.frequency->step_timestamp(origin, h));
      const CovariateRow* known_row = nullptr;
      if (group)
        if (auto it = group->find(ts); it != group->end()) known_row = it->second;
      // Continues the trend's position past the fitted span by h, in the same units that span
      // uses.
      const double t = trend_at(m, sid, span + static_cast<double>(h));
      const double k = multiplicative_factor(m, t);
      auto f = VL_TRY(feature_parts(m, weights, ts, known_row, fixed, k, scale));
      // Outputs are picked by the series' position s, so they have to be in the order of
      // series_ids.
      const double r = slot(ar_out, s, h);
      const double l = slot(covar_out, s, h);
      const Composed p = compose(t, k, f, r, l, mean, scale);
      json::Value out = json::Value::object();
      out.as_object().reserve(kForecastMembers);
      set_shared(out, f, t, k, r, l, mean, scale);
      out.set("horizon", h);
      // The point before the scale and mean are applied; prediction is the same value in target
      // units.
      out.set("median_scaled", p.scaled);
      out.set("prediction", p.point);
      out.set("quantiles", quantiles_of(m, p.point, scale));
      out.set("timestamp", fc::format_forecast_timestamp(ts));
      list.push(std::move(out));
    }
    series.set(sid, std::move(list));
  }
  return document(m, std::move(series));
}

core::CoreResult<std::string> components_to_json(const NeuralPanelForecaster& m, std::uint64_t horizon,
                                                 const KnownFutureCovariates* known) {
  // An error from building the table returns here, before any text is written.
  const auto doc = VL_TRY(run_components(m, horizon, known));
  return json::write_pretty(doc);
}

}  // namespace venlora::neural::panel
