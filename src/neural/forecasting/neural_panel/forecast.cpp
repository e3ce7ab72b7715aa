// Forecasts: one network pass per series on its stored tails, the model's
// parts at every step's own timestamp, quantiles from the residual offsets.
#include <cmath>

#include "forecasting/frequency.hpp"
#include "neural/forecasting/neural_panel/feature_fit.hpp"
#include "neural/forecasting/neural_panel/features.hpp"
#include "neural/forecasting/neural_panel/model.hpp"
#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"
#include "support/json/write.hpp"
#include "support/memory.hpp"

namespace venlora::neural::panel {

namespace fc = forecasting;

namespace {

// Per series position: the autoregressive input, its values de-trended at
// their rows' positions (the j-th of m tail values at L - m + j on a regular
// series).
std::vector<std::pair<std::size_t, std::vector<double>>> ar_inputs(const NeuralPanelForecaster& m) {
  std::vector<std::pair<std::size_t, std::vector<double>>> out;
  const std::uint64_t lags = m.config.n_lags;
  // A series with no stored tail is skipped, so the result can be shorter than series_ids. Each
  // input therefore carries its series position s, which tail_network_outputs uses to put the
  // network's output back in the right place.
  for (std::size_t s = 0; s < m.series_ids.size(); ++s) {
    const auto& id = m.series_ids[s];
    auto it = m.target_tails.find(id);
    if (it == m.target_tails.end()) continue;
    const auto& tail = it->second;
    const std::size_t take = std::min<std::uint64_t>(lags, tail.size());
    // Only the newest values are read: with 5 stored values and 3 lags, start is 2 and values 2, 3
    // and 4 go in. A tail shorter than the lag count is used whole, which makes a shorter input.
    const std::size_t start = tail.size() - take;
    const auto positions = last_row_positions(m, id, take);
    std::vector<double> in;
    in.reserve(take);
    for (std::size_t j = 0; j < take; ++j) in.push_back(tail[start + j] - trend_at(m, id, positions[j]));
    out.emplace_back(s, std::move(in));
  }
  return out;
}

// Builds one flat input per series by joining the tails of its lagged regressors in the iteration
// order of config.lagged_regressors. That order fixes which network input a value reaches, so it
// has to match the order used when the weights were fitted.
std::vector<std::pair<std::size_t, std::vector<double>>> lagged_inputs(const NeuralPanelForecaster& m) {
  std::vector<std::pair<std::size_t, std::vector<double>>> out;
  for (std::size_t s = 0; s < m.series_ids.size(); ++s) {
    auto it = m.lagged_covariate_tails.find(m.series_ids[s]);
    if (it == m.lagged_covariate_tails.end()) continue;
    std::vector<double> in;
    for (const auto& [name, lags] : m.config.lagged_regressors) {
      auto list = it->second.find(name);
      if (list == it->second.end()) continue;
      // Each regressor has its own lag count, so the number of values taken is worked out per name
      // and capped by what is stored.
      const std::size_t take = std::min<std::uint64_t>(lags, list->second.size());
      for (std::size_t j = list->second.size() - take; j < list->second.size(); ++j)
        in.push_back(lagged_input(m, name, list->second[j]));
    }
    out.emplace_back(s, std::move(in));
  }
  return out;
}

}  // namespace

std::string bare_message(const NeuralError& e) {
  if (const auto* a = std::get_if<InvalidArgument>(&e.value)) return a->message;
  return e.message();
}


// Finds the weight by position g first and falls back to the map keyed by feature name. The global
// and local parts are looked up independently, and a weight found in neither place counts as 0.
// For a Glocal feature with global 0.5 and local -0.2 the result is 0.3.
double effective_feature_weight(const NeuralPanelForecaster& m, const std::string& sid, std::size_t g) {
  const auto& name = spec_name(m.future_feature_specs[g]);
  double wg = 0.0;
  if (g < m.feature_weight_values.size()) wg = m.feature_weight_values[g];
  else if (auto it = m.feature_weights.find(name); it != m.feature_weights.end()) wg = it->second;
  double wl = 0.0;
  // The positional list is used only if it reaches index g. A series whose list is too short still
  // gets its named weight.
  if (auto it = m.local_feature_weight_values.find(sid); it != m.local_feature_weight_values.end() && g < it->second.size())
    wl = it->second[g];
  else if (auto series = m.local_feature_weights.find(sid); series != m.local_feature_weights.end())
    if (auto w = series->second.find(name); w != series->second.end()) wl = w->second;
  switch (spec_global_local_mode(m.future_feature_specs[g])) {
    case GlobalLocalMode::Global: return wg;
    case GlobalLocalMode::Local: return wl;
    case GlobalLocalMode::Glocal: return wg + wl;
  }
  return wg;
}

// Runs one batch over the series that have an input and returns one row per entry of series_ids. A
// series without an input keeps an empty row, which forecast_quantiles reads as no contribution.
core::CoreResult<std::vector<std::vector<double>>> tail_network_outputs(const NeuralPanelForecaster& m,
                                                                     const nn::MlpState& net, bool autoregressive) {
  const auto inputs = autoregressive ? ar_inputs(m) : lagged_inputs(m);
  std::vector<std::vector<double>> rows;
  rows.reserve(inputs.size());
  for (const auto& [s, in] : inputs) rows.push_back(in);
  auto outputs = nn::mlp_forward_batch(net, rows, m.config.backend);
  if (!outputs) return core::invalid_input(NeuralError::from_accelerator_error(outputs.error()).message());
  std::vector<std::vector<double>> out(m.series_ids.size());
  // Output i belongs to input i, not to series i. If only series 0 and 2 had tails, outputs 0 and
  // 1 land in rows 0 and 2, and row 1 stays empty.
  for (std::size_t i = 0; i < inputs.size(); ++i) out[inputs[i].first] = std::move((*outputs)[i]);
  return out;
}

// Returns one value per level, in the order of levels. p is already in target units while diffs
// are in scaled units, so only the offset is multiplied by scale.
std::vector<double> quantile_values_for_step(const std::vector<double>& levels, double p, double scale,
                                             const std::vector<double>& order, const std::vector<double>& diffs) {
  std::vector<double> out;
  out.reserve(levels.size());
  for (double q : levels) {
    // The median is the point forecast itself, so a residual offset stored for that level is never
    // applied.
    if (is_median_level(q)) {
      out.push_back(p);
      continue;
    }
    std::optional<double> stored;
    for (std::size_t k = 0; k < order.size(); ++k)
      if (std::abs(order[k] - q) < 1e-12) {
        // The first matching level ends the search even when its offset is absent or not finite.
        // The level then takes the fallback width below.
        if (k < diffs.size() && std::isfinite(diffs[k])) stored = diffs[k] * scale + p;
        break;
      }
    if (stored) {
      out.push_back(*stored);
      continue;
    }
    // Without a stored offset the band widens with the distance from the median and the size of p.
    // For p = 50, level 0.9 gives 50 + 0.4 * 50 * 0.1 = 52 and level 0.1 gives 48. The floor of 1
    // keeps the band open near zero: p = 0 at level 0.9 gives 0.04.
    const double e = std::max(std::abs(p), 1.0);
    out.push_back(q < 0.5 ? ((e * (0.5 - q)) * -0.1) + p : (((q - 0.5) * e) * 0.1) + p);
  }
  return out;
}

// Returns, for each series, one list per step holding a value per configured quantile. Network
// outputs are computed once up front for all series; trend and features are then evaluated step by
// step.
core::CoreResult<QuantileForecast> forecast_quantiles(const NeuralPanelForecaster& m, std::uint64_t horizon,
                                                      const KnownFutureCovariates* known) {
  if (!m.frequency || !m.scaler) return core::invalid_input(kPanelNotFitted);
  if (horizon > kLargestPanelHorizon) return core::invalid_input("forecast horizon is too large");
  // Saturating products keep a huge request at the largest count instead of wrapping round to a
  // small one that would pass the allocation check.
  const std::uint64_t values = memory::saturating_mul(
      memory::saturating_mul(horizon, m.series_ids.size()), std::max<std::uint64_t>(m.config.quantiles.size(), 1));
  if (auto room = nn::check_allocation(values, sizeof(double), "forecast"); !room)
    return core::invalid_input(room.error().message());
  const double mean = m.scaler->mean;
  const double scale = m.scaler->scale;
  // Regroups the known rows by series and then by timestamp, so that a step needs a single lookup.
  // The map holds pointers into *known, which must stay unchanged during the call.
  std::map<std::string, std::map<fc::Timestamp, const CovariateRow*>> grouped;
  if (known)
    for (const auto& [key, row] : *known) grouped[key.first][key.second] = &row;
  // Without networks every contribution is 0: no list is needed. With one,
  // the stored state ties n_forecasts to the network's outputs.
  const bool networks = m.ar_net || m.covar_net;
  std::vector<std::vector<double>> net(m.series_ids.size(),
                                       std::vector<double>(networks ? m.config.n_forecasts : 0, 0.0));
  // Step j's median output sits at j × Q.
  const std::size_t q_count = m.config.quantiles.size();
  for (const bool autoregressive : {true, false}) {
    const auto& net_state = autoregressive ? m.ar_net : m.covar_net;
    if (!net_state) continue;
    // Both networks add into the same net rows, so a step's network part is their sum. With 3
    // quantiles, steps 0, 1 and 2 read outputs 0, 3 and 6.
    const auto outputs = VL_TRY(tail_network_outputs(m, *net_state, autoregressive));
    for (std::size_t s = 0; s < outputs.size(); ++s)
      for (std::size_t j = 0; j < net[s].size(); ++j)
        if (j * q_count < outputs[s].size()) net[s][j] += outputs[s][j * q_count];
  }
  QuantileForecast out;
  for (std::size_t s = 0; s < m.series_ids.size(); ++s) {
    if (cancel::requested()) return core::invalid_input(cancel::kCancelledMessage);
    const auto& sid = m.series_ids[s];
    auto last = m.last_rows.find(sid);
    if (last == m.last_rows.end()) return core::invalid_input("missing fitted timestamp tail for series '" + sid + "'");
    const auto* group = [&]() -> const std::map<fc::Timestamp, const CovariateRow*>* {
      auto it = grouped.find(sid);
      return it == grouped.end() ? nullptr : &it->second;
    }();
    const CovariateRow* fixed = nullptr;
    if (auto it = m.static_future_covariates.find(sid); it != m.static_future_covariates.end()) fixed = &it->second;
    // Trend positions continue from the fitted history: step k is evaluated at span + k, in the
    // same position units that trend_at was fitted on.
    const double span = series_span(m, sid);
    const auto* offsets = series_feature_offsets(m, sid);
    std::vector<std::vector<double>> steps;
    steps.reserve(static_cast<std::size_t>(horizon));
    for (std::uint64_t k = 1; k <= horizon; ++k) {
      // Each timestamp is counted k steps from the last fitted row, not from the previous step. A
      // known row is used only if its timestamp equals this one exactly.
      const auto ts = VL_TRY(m.frequency->step_timestamp(last->second.timestamp, k));
      const CovariateRow* known_row = nullptr;
      if (group)
        if (auto it = group->find(ts); it != group->end()) known_row = it->second;
      double add = 0.0, mul = 0.0;
      for (std::size_t g = 0; g < m.future_feature_specs.size(); ++g) {
        const auto& spec = m.future_feature_specs[g];
        auto v = value_at(spec, ts, known_row, fixed, m.config.custom_seasonality_conditions);
        if (!v) return core::invalid_input(bare_message(v.error()));
        double c = *v * effective_feature_weight(m, sid, g);
        // The stored offset is taken off the weighted value before it joins either sum: value 2,
        // weight 0.5 and offset 0.3 contribute 0.7.
        if (offsets && g < offsets->size()) c -= (*offsets)[g];
        (spec_component_mode(spec) == ComponentMode::Additive ? add : mul) += c;
      }
      const double trend = trend_at(m, sid, span + static_cast<double>(k));
      const auto& ns = net[s];
      // Beyond the network's own horizon the last output is held. With 3 outputs, step 5 uses the
      // third; with no network the part is 0.
      const double n = k <= ns.size() ? ns[k - 1] : ns.empty() ? 0.0 : ns.back();
      // Parts are combined in scaled units and converted back last. With mul 0.1, factor 2, add
      // 0.3, trend 1.5 and n 0.2 the sum is 2.2; scale 10 and mean 100 turn it into 122.
      const double y = ((mul * multiplicative_factor(m, trend)) + (add + trend) + n) * scale + mean;
      auto q = quantile_values_for_step(m.config.quantiles, y, scale, m.quantile_output_order,
                                        m.quantile_residual_diffs);
      // A running maximum stops later quantiles from falling below earlier ones: 48, 47, 52
      // becomes 48, 48, 52. It can lift the median above y, and it relies on the levels being in
      // ascending order.
      for (std::size_t i = 1; i < q.size(); ++i)
        if (q[i - 1] > q[i]) q[i] = q[i - 1];
      steps.push_back(std::move(q));
    }
    out[sid] = std::move(steps);
  }
  return out;
}

core::CoreResult<fc::ForecastResult> predict_with_known_future(const NeuralPanelForecaster& m, std::uint64_t horizon,
                                                               const KnownFutureCovariates* known) {
  if (horizon == 0) return core::invalid_input("forecast horizon must be positive");
  if (!m.frequency) return core::invalid_input(kPanelNotFitted);
  const auto forecast = VL_TRY(forecast_quantiles(m, horizon, known));
  // If no configured level counts as the median, the index stays 0 and the first level supplies
  // the reported mean.
  std::size_t median = 0;
  for (std::size_t i = 0; i < m.config.quantiles.size(); ++i)
    if (is_median_level(m.config.quantiles[i])) {
      median = i;
      break;
    }
  std::vector<fc::ForecastPrediction> predictions;
  for (const auto& [sid, steps] : forecast) {
    auto last = m.last_rows.find(sid);
    if (last == m.last_rows.end()) return core::invalid_input("missing fitted timestamp tail for series '" + sid + "'");
    for (std::size_t k = 1; k <= steps.size(); ++k) {
      // Repeats the step computation of forecast_quantiles, whose result holds values without
      // timestamps. Both must start from the same last row for value and time to agree.
      const auto ts = VL_TRY(m.frequency->step_timestamp(last->second.timestamp, k));
      // A step has no values when no quantiles are configured; the mean is then NaN rather than a
      // read past the end.
      const double mean = median < steps[k - 1].size() ? steps[k - 1][median]
                                                       : std::numeric_limits<double>::quiet_NaN();
      predictions.push_back(fc::ForecastPrediction{sid, ts, k, "neural_panel", mean});
    }
  }
  return fc::ForecastResult::from_predictions(std::move(predictions));
}

core::CoreResult<std::string> quantiles_json(const NeuralPanelForecaster& m, std::uint64_t horizon) {
  // No known future rows are passed, so features see only the timestamp and the series' static
  // covariates.
  const auto forecast = VL_TRY(forecast_quantiles(m, horizon, nullptr));
  json::Value levels = json::Value::array();
  // Position i in quantile_levels labels position i in every step's array, so both must keep the
  // order of config.quantiles.
  for (double q : m.config.quantiles) levels.push(q);
  json::Value series = json::Value::object();
  for (const auto& [sid, steps] : forecast) {
    json::Value list = json::Value::array();
    for (const auto& step : steps) {
      json::Value values = json::Value::array();
      for (double v : step) values.push(v);
      list.push(std::move(values));
    }
    series.set(sid, std::move(list));
  }
  json::Value doc = json::Value::object();
  doc.set("quantile_levels", std::move(levels));
  doc.set("series", std::move(series));
  return json::write_pretty(doc);
}

}  // namespace venlora::neural::panel
