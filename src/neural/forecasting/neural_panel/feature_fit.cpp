// The feature weights as one weighted ridge regression over all feature
// columns: shared weights on what the trend leaves, then per-series weights
// on what the trend and the shared terms leave. Fitting the columns one at a
// time would let correlated columns (Fourier terms, the lane panel's static
// lane columns) each take the same effect, which the forecast then adds up.
#include "neural/forecasting/neural_panel/feature_fit.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"
#include "support/linalg/gauss_jordan.hpp"
#include "support/memory.hpp"

namespace venlora::neural::panel {

namespace {

// An absolute floor on every column's ridge, as in a one-column fit: a
// column of rounding noise gets a weight near zero, not a huge one.
constexpr double kFeatureRidgeFloor = 1e-6;
// The ridge added to each column's own sum of squares. Collinear columns
// (one-hot or static lane columns, which span at most one value per series,
// and Fourier terms that alias or barely change over the data) make the
// normal equations singular; this ridge keeps them well-posed on the
// columns' own scale, shares an effect between collinear columns instead of
// letting it grow opposite weights, and moves a well-determined fit by about
// a thousandth of itself.
constexpr double kFeatureRidgeShare = 1e-3;
constexpr std::size_t kStepsPerCancelCheck = 1024;

// Normal equations over the unknowns: the upper triangle of the weighted
// Gram matrix and the right-hand side.
struct FeatureEquations {
  std::size_t size = 0;
  std::vector<double> gram;  // size x size, row-major, upper triangle filled
  std::vector<double> rhs;

  void reset() {
    std::fill(gram.begin(), gram.end(), 0.0);
    std::fill(rhs.begin(), rhs.end(), 0.0);
  }
  void add(const std::vector<double>& x, double weight, double target) {
    for (std::size_t k = 0; k < size; ++k) {
      if (x[k] == 0.0) continue;
      const double wx = weight * x[k];
      rhs[k] += wx * target;
      double* row = &gram[k * size];
      for (std::size_t l = k; l < size; ++l) row[l] += wx * x[l];
    }
  }
  double diagonal(std::size_t k) const { return gram[k * size + k]; }
};

// Solves (G + diag(floor + share x G_kk)) w = b over the unknowns whose
// diagonal is above zero (the rest get 0), on columns scaled to unit sum of
// squares so that the pivots compare like with like.
std::vector<double> solve_feature_ridge(const FeatureEquations& eq, double floor) {
  std::vector<std::size_t> active;
  for (std::size_t k = 0; k < eq.size; ++k)
    if (eq.diagonal(k) > 0.0) active.push_back(k);
  std::vector<double> w(eq.size, 0.0);
  if (active.empty()) return w;
  const std::size_t n = active.size();
  std::vector<double> root(n);
  for (std::size_t i = 0; i < n; ++i) root[i] = std::sqrt(eq.diagonal(active[i]));
  std::vector<std::vector<double>> a(n, std::vector<double>(n));
  std::vector<double> b(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t k = active[i];
    for (std::size_t j = i; j < n; ++j) {
      const double v = eq.gram[k * eq.size + active[j]] / (root[i] * root[j]);
      a[i][j] = v;
      a[j][i] = v;
    }
    a[i][i] = 1.0 + kFeatureRidgeShare + floor / eq.diagonal(k);
    b[i] = eq.rhs[k] / root[i];
  }
  // The ridged matrix is symmetric positive definite with a unit-sized
  // diagonal, so partial pivoting never meets a pivot below the threshold
  // and every row is eliminated.
  const linalg::GaussJordanOptions pivots{.skip_zero_multipliers = true, .skip_multipliers_below = 0.0};
  const auto solved = linalg::solve_gauss_jordan(std::move(a), std::move(b), pivots);
  for (std::size_t i = 0; i < n; ++i) w[active[i]] = solved[i] / root[i];
  return w;
}

core::CoreResult<void> stop_if_cancelled(std::size_t i) {
  if (i % kStepsPerCancelCheck == kStepsPerCancelCheck - 1 && cancel::requested())
    return core::invalid_input(cancel::kCancelledMessage);
  return {};
}

}  // namespace

std::vector<double> effective_feature_weights(const NeuralPanelForecaster& s, const std::string& sid) {
  const std::vector<double>* local = nullptr;
  if (auto it = s.local_feature_weight_values.find(sid); it != s.local_feature_weight_values.end()) local = &it->second;
  std::vector<double> out(s.future_feature_specs.size());
  for (std::size_t c = 0; c < out.size(); ++c) {
    const double g = c < s.feature_weight_values.size() ? s.feature_weight_values[c] : 0.0;
    const double l = local && c < local->size() ? (*local)[c] : 0.0;
    switch (spec_global_local_mode(s.future_feature_specs[c])) {
      case GlobalLocalMode::Global: out[c] = g; break;
      case GlobalLocalMode::Local: out[c] = l; break;
      case GlobalLocalMode::Glocal: out[c] = g + l; break;
    }
  }
  return out;
}

double feature_term(const NeuralPanelForecaster& s, const std::vector<double>& weights, const std::vector<double>& row,
                    double trend) {
  double add = 0.0, mul = 0.0;
  const std::size_t n = std::min({s.future_feature_specs.size(), row.size(), weights.size()});
  for (std::size_t c = 0; c < n; ++c)
    (spec_component_mode(s.future_feature_specs[c]) == ComponentMode::Multiplicative ? mul : add) +=
        weights[c] * row[c];
  return add + mul * trend;
}

core::CoreResult<void> fit_feature_weights(NeuralPanelForecaster& s, const std::vector<FeatureFitStep>& steps) {
  const auto& specs = s.future_feature_specs;
  const std::size_t count = specs.size();
  // One unknown per feature name: the forecast gives specs of the same name
  // the same weight, so their columns add up into one.
  std::vector<std::string> names;
  std::vector<std::size_t> unknown(count);
  {
    std::map<std::string, std::size_t> index;
    for (std::size_t c = 0; c < count; ++c) {
      auto [it, fresh] = index.try_emplace(spec_name(specs[c]), names.size());
      if (fresh) names.push_back(spec_name(specs[c]));
      unknown[c] = it->second;
    }
  }
  const std::size_t u = names.size();
  s.feature_weights.clear();
  s.local_feature_weights.clear();
  s.feature_weight_values.clear();
  s.local_feature_weight_values.clear();
  if (u > 0) {
    if (auto room = nn::check_allocation(memory::saturating_mul(u, u), sizeof(double) * 3, "feature weights"); !room)
      return core::invalid_input(room.error().message());
  }
  std::vector<bool> multiplicative(count), shared_in_forecast(count), own_in_forecast(count);
  bool any_local = false;
  for (std::size_t c = 0; c < count; ++c) {
    multiplicative[c] = spec_component_mode(specs[c]) == ComponentMode::Multiplicative;
    const GlobalLocalMode mode = spec_global_local_mode(specs[c]);
    shared_in_forecast[c] = mode != GlobalLocalMode::Local;
    own_in_forecast[c] = mode != GlobalLocalMode::Global;
    any_local = any_local || own_in_forecast[c];
  }
  // The step's columns, each spec's value (times the trend when
  // multiplicative) added into its name's unknown; `keep` picks the specs.
  std::vector<double> x(u);
  auto columns = [&](const FeatureFitStep& step, const std::vector<bool>* keep) {
    std::fill(x.begin(), x.end(), 0.0);
    const auto& row = *step.features;
    for (std::size_t c = 0; c < std::min(count, row.size()); ++c)
      if (!keep || (*keep)[c]) x[unknown[c]] += multiplicative[c] ? row[c] * step.trend : row[c];
  };

  FeatureEquations eq{u, std::vector<double>(u * u, 0.0), std::vector<double>(u, 0.0)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    VL_CHECK(stop_if_cancelled(i));
    columns(steps[i], nullptr);
    eq.add(x, std::max(steps[i].weight, 0.0), steps[i].target - steps[i].trend);
  }
  const std::vector<double> shared = solve_feature_ridge(eq, kFeatureRidgeFloor);
  for (std::size_t k = 0; k < u; ++k)
    if (eq.diagonal(k) + kFeatureRidgeFloor > kFeatureRidgeFloor) s.feature_weights[names[k]] = shared[k];
  for (std::size_t c = 0; c < count; ++c) s.feature_weight_values.push_back(shared[unknown[c]]);

  if (any_local) {
    // Per series: the columns whose own weight the forecast uses, fitted on
    // what the trend and the shared terms that the forecast keeps leave.
    // An own weight that the forecast ignores (a Global spec's) is 0.
    const double floor = s.config.local_l2 + kFeatureRidgeFloor;
    FeatureEquations own{u, std::vector<double>(u * u, 0.0), std::vector<double>(u, 0.0)};
    std::vector<double> presence(u);
    std::vector<double> shared_weights(count);
    for (std::size_t c = 0; c < count; ++c) shared_weights[c] = shared_in_forecast[c] ? shared[unknown[c]] : 0.0;
    for (std::size_t begin = 0; begin < steps.size();) {
      const std::string& sid = *steps[begin].series_id;
      VL_ASSERT(!s.local_feature_weights.contains(sid), "the steps of a series are adjacent");
      std::size_t end = begin;
      own.reset();
      std::fill(presence.begin(), presence.end(), 0.0);
      for (; end < steps.size() && *steps[end].series_id == sid; ++end) {
        VL_CHECK(stop_if_cancelled(end));
        const auto& step = steps[end];
        const double weight = std::max(step.weight, 0.0);
        columns(step, nullptr);
        for (std::size_t k = 0; k < u; ++k) presence[k] += weight * x[k] * x[k];
        const double target = step.target - step.trend - feature_term(s, shared_weights, *step.features, step.trend);
        columns(step, &own_in_forecast);
        own.add(x, weight, target);
      }
      const std::vector<double> weights = solve_feature_ridge(own, floor);
      auto& out = s.local_feature_weights[sid];
      for (std::size_t k = 0; k < u; ++k)
        if (presence[k] + floor > kFeatureRidgeFloor) out[names[k]] = weights[k];
      auto& values = s.local_feature_weight_values[sid];
      for (std::size_t c = 0; c < count; ++c) {
        auto it = out.find(spec_name(specs[c]));
        values.push_back(it == out.end() ? 0.0 : it->second);
      }
      begin = end;
    }
  }
  return {};
}

}  // namespace venlora::neural::panel
