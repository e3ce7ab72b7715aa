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
// The floor of a column fitted about its mean, relative to that column's own
// sum of squares: such a column comes in the user's units, where an absolute
// floor would take all of a small-unit regressor's effect.
constexpr double kRelativeRidgeFloor = 1e-6;
// A centred column whose sum of squares is below this share of its raw sum
// of squares holds only the rounding of its centring: it is flat.
constexpr double kFlatCentredShare = 1e-24;
// A condition covariate whose largest square is below this is in small
// units; one near 1 (a 0/1 condition, whose sine and cosine squares add up to
// 1 only to rounding) keeps the absolute floor exactly.
constexpr double kSmallConditionSquare = 0.25;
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

// Solves (G + diag(floor_k + (share + relative_k) x G_kk)) w = b over the
// unknowns whose diagonal is above zero (the rest get 0), on columns scaled
// to unit sum of squares so that the pivots compare like with like.
std::vector<double> solve_feature_ridge(const FeatureEquations& eq, const std::vector<double>& floor,
                                        const std::vector<double>& relative) {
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
    a[i][i] = 1.0 + kFeatureRidgeShare + relative[k] + floor[k] / eq.diagonal(k);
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

// Per unknown, the largest square of the condition covariate over the steps
// when all its features are conditional seasonal terms (each sine's square plus
// its cosine's: the pair's condition squared) and that is small, else 1. A
// condition that is zero on every step leaves 1: its column is zero anyway.
std::vector<double> condition_floor_shares(const std::vector<FeatureFitStep>& steps,
                                           const std::vector<FutureFeatureSpec>& specs,
                                           const std::vector<std::size_t>& unknown, std::size_t u) {
  const std::size_t count = specs.size();
  std::vector<std::ptrdiff_t> partner(count, -1);
  for (std::size_t c = 0; c < count; ++c) {
    const auto* term = std::get_if<SeasonalitySpec>(&specs[c]);
    if (!term || !term->condition_name || (term->is_cosine && c == 0)) continue;
    const std::size_t other = term->is_cosine ? c - 1 : c + 1;
    if (other >= count) continue;
    const auto* pair = std::get_if<SeasonalitySpec>(&specs[other]);
    if (pair && pair->is_cosine != term->is_cosine && pair->harmonic == term->harmonic && pair->basis == term->basis &&
        pair->condition_name == term->condition_name)
      partner[c] = static_cast<std::ptrdiff_t>(other);
  }
  std::vector<bool> conditional(u, true);
  for (std::size_t c = 0; c < count; ++c)
    if (partner[c] < 0) conditional[unknown[c]] = false;
  std::vector<double> largest(u, 0.0);
  for (const auto& step : steps) {
    const auto& row = *step.features;
    for (std::size_t c = 0; c < std::min(count, row.size()); ++c) {
      const auto p = static_cast<std::size_t>(partner[c]);
      if (partner[c] < 0 || !conditional[unknown[c]] || p >= row.size()) continue;
      largest[unknown[c]] = std::max(largest[unknown[c]], row[c] * row[c] + row[p] * row[p]);
    }
  }
  std::vector<double> out(u, 1.0);
  for (std::size_t k = 0; k < u; ++k)
    if (conditional[k] && largest[k] > 0.0 && largest[k] < kSmallConditionSquare) out[k] = largest[k];
  return out;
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

double lagged_input(const NeuralPanelForecaster& s, const std::string& name, double value) {
  auto it = s.lagged_regressor_scalers.find(name);
  return it == s.lagged_regressor_scalers.end() ? value : it->second.transform(value);
}

bool fitted_about_mean(const FutureFeatureSpec& feature) { return !std::holds_alternative<SeasonalitySpec>(feature); }

const std::vector<double>* series_feature_offsets(const NeuralPanelForecaster& s, const std::string& sid) {
  auto it = s.feature_offsets.find(sid);
  return it == s.feature_offsets.end() ? nullptr : &it->second;
}

double multiplicative_factor(const NeuralPanelForecaster& s, double trend) {
  if (!s.multiplicative_at_level.value_or(false) || !s.scaler) return trend;
  return trend + s.scaler->mean / s.scaler->scale;
}

double feature_term(const NeuralPanelForecaster& s, const std::vector<double>& weights, const std::vector<double>& row,
                    double trend, const std::vector<double>* offsets) {
  double add = 0.0, mul = 0.0;
  const std::size_t n = std::min({s.future_feature_specs.size(), row.size(), weights.size()});
  for (std::size_t c = 0; c < n; ++c) {
    double term = weights[c] * row[c];
    if (offsets && c < offsets->size()) term -= (*offsets)[c];
    (spec_component_mode(s.future_feature_specs[c]) == ComponentMode::Multiplicative ? mul : add) += term;
  }
  return add + mul * multiplicative_factor(s, trend);
}

namespace {

// The weighted mean of every feature fitted about its mean over the steps
// [begin, end), 0 for the others; a value that never changes is its own mean
// exactly, so that its centred column is exactly zero.
std::vector<double> spec_centres(const std::vector<FeatureFitStep>& steps, std::size_t begin, std::size_t end,
                                 const std::vector<bool>& about_mean) {
  const std::size_t count = about_mean.size();
  std::vector<double> sum(count, 0.0), total(count, 0.0), first(count, 0.0);
  std::vector<bool> seen(count, false), constant(count, true);
  for (std::size_t i = begin; i < end; ++i) {
    const double weight = std::max(steps[i].weight, 0.0);
    const auto& row = *steps[i].features;
    for (std::size_t c = 0; c < std::min(count, row.size()); ++c) {
      if (!about_mean[c] || !(weight > 0.0)) continue;
      if (!seen[c]) first[c] = row[c];
      else if (row[c] != first[c]) constant[c] = false;
      seen[c] = true;
      sum[c] += weight * row[c];
      total[c] += weight;
    }
  }
  std::vector<double> out(count, 0.0);
  for (std::size_t c = 0; c < count; ++c)
    if (seen[c]) out[c] = constant[c] ? first[c] : sum[c] / total[c];
  return out;
}

}  // namespace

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
  s.feature_offsets.clear();
  if (u > 0) {
    if (auto room = nn::check_allocation(memory::saturating_mul(u, u), sizeof(double) * 3, "feature weights"); !room)
      return core::invalid_input(room.error().message());
  }
  std::vector<bool> multiplicative(count), shared_in_forecast(count), own_in_forecast(count), about_mean(count);
  bool any_local = false, any_about_mean = false;
  for (std::size_t c = 0; c < count; ++c) {
    multiplicative[c] = spec_component_mode(specs[c]) == ComponentMode::Multiplicative;
    about_mean[c] = fitted_about_mean(specs[c]);
    any_about_mean = any_about_mean || about_mean[c];
    const GlobalLocalMode mode = spec_global_local_mode(specs[c]);
    shared_in_forecast[c] = mode != GlobalLocalMode::Local;
    own_in_forecast[c] = mode != GlobalLocalMode::Global;
    any_local = any_local || own_in_forecast[c];
  }
  // An unknown all of whose features are future regressors or events is fitted
  // about its mean: its column comes in the user's units, at a level the
  // trend has already taken, and uncentred it would keep only
  // var / (var + mean^2) of its effect. Its floor is relative.
  std::vector<bool> unknown_about_mean(u, true);
  for (std::size_t c = 0; c < count; ++c)
    if (!about_mean[c]) unknown_about_mean[unknown[c]] = false;
  any_about_mean = false;
  for (std::size_t c = 0; c < count; ++c) {
    about_mean[c] = unknown_about_mean[unknown[c]];
    any_about_mean = any_about_mean || about_mean[c];
  }
  std::vector<double> relative(u, 0.0);
  for (std::size_t k = 0; k < u; ++k)
    if (unknown_about_mean[k]) relative[k] = kRelativeRidgeFloor;
  // The step's columns into `out`, each feature's value less its centre (times
  // its multiplicative factor when multiplicative) added into its name's unknown; `keep`
  // picks the features.
  std::vector<double> x(u), raw_x(u);
  const std::vector<double> no_centre(count, 0.0);
  auto columns = [&](std::vector<double>& out, const FeatureFitStep& step, const std::vector<bool>* keep,
                     const std::vector<double>& centre) {
    std::fill(out.begin(), out.end(), 0.0);
    const auto& row = *step.features;
    const double factor = multiplicative_factor(s, step.trend);
    for (std::size_t c = 0; c < std::min(count, row.size()); ++c)
      if (!keep || (*keep)[c]) {
        const double v = about_mean[c] ? row[c] - centre[c] : row[c];
        out[unknown[c]] += multiplicative[c] ? v * factor : v;
      }
  };
  // An unknown fitted about its mean whose centred column is flat (all its
  // values one value, or differing by the rounding of their centring) is
  // left out of the solve, as a zero column is.
  auto drop_flat = [&](FeatureEquations& e, const std::vector<double>& raw) {
    for (std::size_t k = 0; k < u; ++k)
      if (unknown_about_mean[k] && !(e.diagonal(k) > kFlatCentredShare * raw[k])) e.gram[k * u + k] = 0.0;
  };
  // A conditional seasonal term is the term times its condition covariate,
  // which comes in the user's units: its absolute floor is taken at the
  // covariate's largest square when that is small, so a condition in small
  // units keeps its seasonality while a 0/1 condition keeps the floor as is.
  const std::vector<double> condition_share = condition_floor_shares(steps, specs, unknown, u);
  std::vector<double> shared_floor(u, kFeatureRidgeFloor);
  for (std::size_t k = 0; k < u; ++k) {
    if (unknown_about_mean[k]) shared_floor[k] = 0.0;
    else if (condition_share[k] != 1.0) shared_floor[k] = kFeatureRidgeFloor * condition_share[k];
  }

  const std::vector<double> centre = spec_centres(steps, 0, steps.size(), about_mean);
  FeatureEquations eq{u, std::vector<double>(u * u, 0.0), std::vector<double>(u, 0.0)};
  std::vector<double> raw(u, 0.0);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    VL_CHECK(stop_if_cancelled(i));
    const double weight = std::max(steps[i].weight, 0.0);
    columns(x, steps[i], nullptr, centre);
    eq.add(x, weight, steps[i].target - steps[i].trend);
    if (any_about_mean) {
      columns(raw_x, steps[i], nullptr, no_centre);
      for (std::size_t k = 0; k < u; ++k) raw[k] += weight * raw_x[k] * raw_x[k];
    }
  }
  drop_flat(eq, raw);
  const std::vector<double> shared = solve_feature_ridge(eq, shared_floor, relative);
  for (std::size_t k = 0; k < u; ++k) {
    const bool present =
        unknown_about_mean[k] ? raw[k] > 0.0 : eq.diagonal(k) + kFeatureRidgeFloor > kFeatureRidgeFloor;
    if (present) s.feature_weights[names[k]] = shared[k];
  }
  for (std::size_t c = 0; c < count; ++c) s.feature_weight_values.push_back(shared[unknown[c]]);
  // What the forecast takes off each feature's term for the shared weight: the
  // weight times the centre, so that the term is the weight times the value
  // less its mean.
  std::vector<double> shared_offsets(count, 0.0);
  for (std::size_t c = 0; c < count; ++c)
    if (about_mean[c] && shared_in_forecast[c]) shared_offsets[c] = shared[unknown[c]] * centre[c];

  if (any_local) {
    // Per series: the columns whose own weight the forecast uses, fitted on
    // what the trend and the shared terms that the forecast keeps leave,
    // those fitted about their mean about the series' own mean.
    // An own weight that the forecast ignores (a Global spec's) is 0.
    const double floor = s.config.local_l2 + kFeatureRidgeFloor;
    std::vector<double> own_floor(u, floor);
    for (std::size_t k = 0; k < u; ++k) {
      if (unknown_about_mean[k]) own_floor[k] = s.config.local_l2;
      else if (condition_share[k] != 1.0) own_floor[k] = s.config.local_l2 + kFeatureRidgeFloor * condition_share[k];
    }
    FeatureEquations own{u, std::vector<double>(u * u, 0.0), std::vector<double>(u, 0.0)};
    std::vector<double> presence(u), own_raw(u);
    std::vector<double> shared_weights(count);
    for (std::size_t c = 0; c < count; ++c) shared_weights[c] = shared_in_forecast[c] ? shared[unknown[c]] : 0.0;
    for (std::size_t begin = 0; begin < steps.size();) {
      const std::string& sid = *steps[begin].series_id;
      VL_ASSERT(!s.local_feature_weights.contains(sid), "the steps of a series are adjacent");
      std::size_t end = begin;
      while (end < steps.size() && *steps[end].series_id == sid) ++end;
      const std::vector<double> own_centre = spec_centres(steps, begin, end, about_mean);
      own.reset();
      std::fill(presence.begin(), presence.end(), 0.0);
      std::fill(own_raw.begin(), own_raw.end(), 0.0);
      for (std::size_t i = begin; i < end; ++i) {
        VL_CHECK(stop_if_cancelled(i));
        const auto& step = steps[i];
        const double weight = std::max(step.weight, 0.0);
        columns(raw_x, step, nullptr, no_centre);
        for (std::size_t k = 0; k < u; ++k) presence[k] += weight * raw_x[k] * raw_x[k];
        const double target = step.target - step.trend -
                              feature_term(s, shared_weights, *step.features, step.trend,
                                           any_about_mean ? &shared_offsets : nullptr);
        columns(x, step, &own_in_forecast, own_centre);
        own.add(x, weight, target);
        if (any_about_mean) {
          columns(raw_x, step, &own_in_forecast, no_centre);
          for (std::size_t k = 0; k < u; ++k) own_raw[k] += weight * raw_x[k] * raw_x[k];
        }
      }
      drop_flat(own, own_raw);
      const std::vector<double> weights = solve_feature_ridge(own, own_floor, relative);
      auto& out = s.local_feature_weights[sid];
      for (std::size_t k = 0; k < u; ++k)
        if (presence[k] + floor > kFeatureRidgeFloor) out[names[k]] = weights[k];
      auto& values = s.local_feature_weight_values[sid];
      for (std::size_t c = 0; c < count; ++c) {
        auto it = out.find(spec_name(specs[c]));
        values.push_back(it == out.end() ? 0.0 : it->second);
      }
      if (any_about_mean) {
        auto& offsets = s.feature_offsets[sid];
        offsets = shared_offsets;
        for (std::size_t c = 0; c < count; ++c)
          if (about_mean[c] && own_in_forecast[c]) offsets[c] += values[c] * own_centre[c];
      }
      begin = end;
    }
  }
  if (any_about_mean)
    for (const auto& id : s.series_ids) s.feature_offsets.try_emplace(id, shared_offsets);
  // Offsets that are all zero take nothing off: such a state is kept in the
  // form a record without them has, and reads the same under either rule.
  bool any_offset = false;
  for (const auto& [id, offsets] : s.feature_offsets)
    for (double v : offsets) any_offset = any_offset || v != 0.0;
  if (!any_offset) s.feature_offsets.clear();
  return {};
}

}  // namespace venlora::neural::panel
