#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/level.hpp"
#include "accelerator/routing/range.hpp"
#include "neural/deep/temporal_entity/model.hpp"
#include "neural/deep/widths.hpp"
#include "neural/nn/matrix.hpp"
#include "support/cancel.hpp"
#include "support/memory.hpp"

namespace venlora::neural::deep {

namespace {

constexpr std::uint64_t kDeviceWorkload = 16384;

// The level of a window's values where single precision would keep it in
// place of their spread, else 0. Every value feature is a weighted mean of
// the window's values, so it carries their level.
double window_level(std::span<const std::vector<double>* const> window) {
  std::vector<double> values;
  for (const auto* row : window) values.insert(values.end(), row->begin(), row->end());
  return accelerator::narrowing_level(values, accelerator::NarrowedUse::difference);
}

// Whether feature j of an entity is one of its own series' (the last value
// and its pooled values) rather than of the entities' mean series.
bool own_series_feature(std::size_t j) { return j == 0 || (j >= 3 && (j - 3) % 2 == 0); }

// The level of one series' window values left after the window's common
// level, where they sit far from zero against their spread about it: entities
// held at levels of their own keep them after the common one, whose spread is
// the distance between entities. A window of one value has no spread of its
// own; its series' in-sample error (`scale`) stands for it there, and where
// that is 0 the window keeps the common level alone.
double series_level(std::span<const double> values, double scale) {
  const double mean = accelerator::mean_in_double(values);
  if (values.size() >= 2) return accelerator::is_level_against_spread(values, mean) ? mean : 0.0;
  if (!(scale > 0.0) || !std::isfinite(scale)) return 0.0;
  return std::fabs(mean) > accelerator::kLevelSpreadRatio * scale ? mean : 0.0;
}

}  // namespace

// The limits a fit always meets and the forecast relies on; an artifact
// read from text may break any of them, and a width that differs from the
// fit's would change the forecast without an error.
NeuralStatus check_artifact_widths(const DeepTemporalEntityArtifact& a) {
  if (a.last_window.size() != a.lookback)
    return neural_error("temporal entity artifact last window does not match lookback");
  auto refuse = [](std::string_view what) {
    return neural_error("temporal entity artifact " + std::string(what));
  };
  if (a.lookback == 0) return refuse("lookback must be positive");
  if (a.entity_count == 0) return refuse("entity_count must be positive");
  if (a.decoder_weights.empty()) return refuse("decoder_weights must hold at least one step");
  if (a.attention_keys.size() != a.attention_queries.size())
    return refuse("attention_keys must have one row per attention_queries row");
  for (std::size_t h = 0; h < a.attention_queries.size(); ++h)
    if (a.attention_keys[h].size() != a.attention_queries[h].size())
      return refuse("attention_keys rows must be as long as their attention_queries rows");
  const std::uint64_t j = memory::saturating_add(memory::saturating_mul(2, a.attention_queries.size()), 3);
  for (const auto& step : a.decoder_weights) {
    if (step.size() != a.entity_count) return refuse("decoder_weights steps must have one row per entity");
    for (const auto& row : step)
      if (row.size() != j) return refuse("decoder_weights rows must have one weight per feature");
  }
  for (const auto& row : a.last_window)
    if (row.size() != a.entity_count) return refuse("last_window rows must have one value per entity");
  return {};
}

NeuralResult<Matrix64> predict_temporal_entity(const DeepTemporalEntityArtifact& a, std::uint64_t steps) {
  VL_CHECK(check_artifact_widths(a));
  if (steps == 0) steps = a.horizon;
  const std::size_t L = a.lookback, E = a.entity_count, stored = a.decoder_weights.size();
  if (memory::saturating_mul(steps, E) > kMaxForecastValues)
    return neural_error("temporal entity forecast must have at most " + std::to_string(kMaxForecastValues) +
                        " values (steps times entities)");
  const std::size_t J = 2 * a.attention_queries.size() + 3;

  // Small products run on the CPU whatever the stored selection.
  accelerator::BackendSelection selection = a.backend;
  const std::uint64_t workload = memory::saturating_mul(memory::saturating_mul(J, E), E);
  if (selection.selected != "cpu" && workload < kDeviceWorkload)
    selection = VL_TRY(from_accelerator(
        accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::Dense)));
  const bool on_cpu = selection.selected == "cpu";
  if (!on_cpu && workload > kMaxBlockDiagonalValues)
    return neural_error("temporal entity forecast on an accelerator must have at most " +
                        std::to_string(kMaxBlockDiagonalValues) +
                        " block-diagonal weights (features times entities squared)");

  Matrix64 out;
  std::vector<const std::vector<double>*> window(L);
  std::vector<float> input, weights;
  const std::vector<float> biases(on_cpu ? 0 : E, 0.0f);
  Matrix64 features(E);
  std::size_t features_end = 0;  // rows after the last observed row of the cached features' window
  bool have_features = false;
  double level = 0.0;  // the cached features' window level, taken off on the device
  // What remains of the mean series' and each entity's level after it.
  double mean_level = 0.0;
  std::vector<double> own_levels;
  for (std::uint64_t s = 0; s < steps; ++s) {
    if (cancel::requested()) return neural_error(cancel::kCancelledMessage);
    // Decoder d predicts d + 1 rows past its window's end, so step s uses
    // the window ending s - d rows past the observed rows: the observed
    // window while stored steps last, then rolling with the last decoder.
    const std::size_t d = std::min<std::uint64_t>(s, stored - 1);
    const std::size_t end = s - d;
    if (!have_features || end != features_end) {
      for (std::size_t t = 0; t < L; ++t) {
        const std::size_t at = end + t;  // position in observed rows then forecasts
        window[t] = at < L ? &a.last_window[at] : &out[at - L];
      }
      const auto means = temporal_mean_series(window);
      const auto pooled = temporal_mean_pooled(means, a.attention_queries, a.attention_keys);
      for (std::size_t i = 0; i < E; ++i)
        features[i] = temporal_entity_features(window, i, means, pooled, a.attention_queries, a.attention_keys);
      if (!on_cpu) {
        level = window_level(window);
        std::vector<double> values(L);
        for (std::size_t t = 0; t < L; ++t) values[t] = means[t] - level;
        double scales = 0.0;
        for (double r : a.residual_scales) scales += r;
        const auto stored = static_cast<double>(std::max<std::size_t>(a.residual_scales.size(), 1));
        mean_level = series_level(values, scales / stored);
        own_levels.assign(E, 0.0);
        for (std::size_t i = 0; i < E; ++i) {
          for (std::size_t t = 0; t < L; ++t) values[t] = (*window[t])[i] - level;
          own_levels[i] = series_level(values, i < a.residual_scales.size() ? a.residual_scales[i] : 0.0);
        }
      }
      features_end = end;
      have_features = true;
    }
    std::vector<double> row(E);
    const Matrix64& decoder = a.decoder_weights[d];
    if (on_cpu) {
      for (std::size_t i = 0; i < E; ++i) {
        const std::vector<double>& beta = decoder[i];
        double sum = 0.0;
        for (std::size_t j = 0; j < std::min(beta.size(), J); ++j) sum += beta[j] * features[i][j];
        row[i] = sum;
      }
    } else {
      input.assign(J * E, 0.0f);
      weights.assign(J * E * E, 0.0f);
      // With a level, the device sums the value features' deviations from it
      // and the constant's term and the level's share, Σ β_j level, come
      // back in double: β·v = Σ β_j (v_j - level) + β_c + level Σ β_j. A
      // feature's level is the window's common one and what its own series
      // (the entity's, or the mean's) holds beyond it.
      auto level_of = [&](std::size_t i, std::size_t j) {
        return level + (own_series_feature(j) ? own_levels[i] : mean_level);
      };
      const bool levelled = level != 0.0 || mean_level != 0.0 ||
                            std::ranges::any_of(own_levels, [](double v) { return v != 0.0; });
      // Deviations beyond single precision's range go scaled by one power of
      // two, which the weighted sum carries back; the constant's coefficient
      // is then in the values' unit, and its term is taken in double.
      double largest = 0.0;
      for (std::size_t i = 0; i < E; ++i)
        for (std::size_t j = 0; j < J; ++j)
          if (j != kTemporalConstantFeature)
            largest = std::max(largest, std::fabs(features[i][j] - (levelled ? level_of(i, j) : 0.0)));
      const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
      const bool exact_constant = levelled || exponent != 0;
      std::vector<double> restored(exact_constant ? E : 0, 0.0);
      for (std::size_t i = 0; i < E; ++i)
        for (std::size_t j = 0; j < J; ++j) {
          if (exact_constant && j == kTemporalConstantFeature) {
            restored[i] += decoder[i][j] * features[i][j];
            continue;
          }
          const double at = levelled ? level_of(i, j) : 0.0;
          if (at != 0.0) restored[i] += decoder[i][j] * at;
          input[i * J + j] = static_cast<float>(std::ldexp(features[i][j] - at, -exponent));
          weights[(i * J + j) * E + i] = static_cast<float>(decoder[i][j]);
        }
      auto product = VL_TRY(from_accelerator(accelerator::run_dense_layer(selection, {input}, weights, biases)));
      for (std::size_t i = 0; i < E; ++i) row[i] = std::ldexp(static_cast<double>(product[0][i]), exponent);
      for (std::size_t i = 0; i < restored.size(); ++i) row[i] += restored[i];
    }
    out.push_back(std::move(row));
  }
  return out;
}

NeuralResult<std::string> predict_temporal_entity_json(const DeepTemporalEntityArtifact& artifact,
                                                       std::uint64_t steps) {
  auto rows = VL_TRY(predict_temporal_entity(artifact, steps));
  return write_forecast_rows_json(rows);
}

}  // namespace venlora::neural::deep
