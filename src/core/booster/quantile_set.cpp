/*
 * Fits one boosted model per quantile level and turns their predictions into one ladder of values
 * per row. fit_quantile_set resolves the backend, fits the levels and stores the selection in the
 * set, where predict_quantiles later reads it to choose a path. The CPU path predicts model by
 * model, while the accelerated path lays the tree contributions of all models side by side in one
 * table and lets a single dense layer sum them. Both end in pair_rows, which matches models to
 * levels by position.
 */
#include "core/booster/quantile_set.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <mutex>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/range.hpp"
#include "core/booster/model_json.hpp"
#include "core/loss/quantile_levels.hpp"
#include "core/tree/predict.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {


// The caller's config is copied because several levels can be fitted from it at once; the copy
// differs only in its loss. Resolving comes after the loss is set, so the resolved config carries
// this level.
CoreResult<Model> fit_quantile_model(const BoosterConfig& config, double level, std::string_view backend,
                                     const Dataset& dataset, std::span<const double> y,
                                     std::optional<std::span<const double>> sample_weight) {
  BoosterConfig copy = config;
  copy.loss = LossConfig{QuantileLossConfig{level}};
  const ResolvedBoosterConfig resolved = VL_TRY(copy.resolve_backend(backend));
  Model model = VL_TRY(booster_fit(resolved, dataset, y, sample_weight));
  model.target_name = quantile_target_name(level);
  return model;
}

// Every model's width check comes before any tree is walked.
CoreResult<void> check_models_and_width(const QuantileRegressorSet& set, const Dataset& dataset) {
  if (set.models.empty()) return invalid_input("quantile regressor set must contain at least one model");
  for (const Model& m : set.models)
    if (dataset.n_cols() < m.feature_count)
      return invalid_input(fmt::format("X has {} features, but model expects {}", dataset.n_cols(), m.feature_count));
  return {};
}

CoreResult<std::vector<QuantilePrediction>> pair_rows(const QuantileRegressorSet& set,
                                                      std::span<const std::vector<double>> per_model,
                                                      std::size_t rows) {
  std::vector<QuantilePrediction> out;
  out.reserve(rows);
  for (std::size_t r = 0; r < rows; ++r) {
    // The vector returned by validate_quantile_values, not the gathered one, goes into the
    // prediction. The first row that fails ends the whole call, with no partial result.
    auto ordered = VL_TRY(validate_quantile_values(gather_row_values(per_model, r)));
    out.push_back(VL_TRY(build_quantile_prediction(set.quantiles, std::move(ordered))));
  }
  return out;
}

// The table width is summed over the models, then multiplied by models and rows. Three models of
// 100 trees have width 303: 18 rows give 3 x 18 x 303 = 16362, below 16384, and 19 rows give
// 17271, which is not.
bool below_dense_minimum(const QuantileRegressorSet& set, std::uint64_t rows) {
  std::uint64_t width = 0;
  for (const Model& m : set.models) width += static_cast<std::uint64_t>(m.trees.size()) + 1;
  std::uint64_t cells = 0;
  // An overflowing product counts as not below.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(set.models.size()), rows, &cells)) return false;
  if (__builtin_mul_overflow(cells, width, &cells)) return false;
  return cells < kQuantileDenseMinimum;
}

CoreResult<std::vector<QuantilePrediction>> predict_quantiles_accelerated(const QuantileRegressorSet& set,
                                                                          const Dataset& dataset) {
  VL_CHECK(check_models_and_width(set, dataset));
  const std::uint64_t rows = dataset.n_rows();
  bool any_transform = false;
  // The dense path adds sums and initial predictions without applying a transform, so one model
  // with a transform other than Identity sends the whole set to the CPU.
  for (const Model& m : set.models) any_transform = any_transform || m.prediction_transform != PredictionTransform::Identity;
  if (set.backend->selected == "cpu" || any_transform || below_dense_minimum(set, rows))
    return predict_quantiles_on_cpu(set, dataset);
  // Each model owns a run of consecutive columns, the first of them left at zero. With 2 and 3
  // trees the width is 3 + 4 = 7: model 0 has columns 0 to 2, model 1 has 3 to 6.
  std::size_t width = 0;
  for (const Model& m : set.models) width += m.trees.size() + 1;
  const std::size_t models = set.models.size();
  std::vector<std::vector<float>> table(rows, std::vector<float>(width));
  std::vector<std::vector<std::vector<double>>> per_model_contributions;
  per_model_contributions.reserve(models);
  // Contributions beyond single precision's range go scaled by a power of two
  // (one for all models: they share the target's unit), and the sums come
  // back by it.
  double largest = 0.0;
  for (const Model& m : set.models) {
    per_model_contributions.push_back(VL_TRY(predict_contributions(m.ensemble_view(), dataset)));
    for (const auto& row : per_model_contributions.back())
      largest = std::max(largest, accelerator::largest_finite_magnitude(std::span(row).subspan(1)));
  }
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
  std::size_t column = 0;
  for (std::size_t m = 0; m < models; ++m) {
    auto& contributions = per_model_contributions[m];
    // Chunks split the rows, and each task writes just its own rows of the table, so no lock is
    // needed. Starting k at 1 leaves the model's first column at zero.
    parallel::parallel_chunks(0, rows, 256, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t r = lo; r < hi; ++r)
        for (std::size_t k = 1; k < contributions[r].size(); ++k)
          table[r][column + k] = static_cast<float>(std::ldexp(contributions[r][k], -exponent));
    });
    // Swapping with an empty vector releases this model's f64 rows before the next model is
    // copied.
    std::vector<std::vector<double>>().swap(contributions);
    column += set.models[m].trees.size() + 1;
  }
  // Column c of the table feeds output m exactly when it belongs to model m.
  std::vector<float> weights(width * models, 0.0f);
  column = 0;
  for (std::size_t m = 0; m < models; ++m) {
    // Weights are laid out by input column, with one entry per output. For two models of 2 and 3
    // trees, column 4 belongs to model 1, so index 4 x 2 + 1 = 9 is set to 1 and index 8 stays 0.
    for (std::size_t k = 0; k < set.models[m].trees.size() + 1; ++k) weights[(column + k) * models + m] = 1.0f;
    column += set.models[m].trees.size() + 1;
  }
  // Each model's initial prediction stays out of the single-precision sums
  // (its column holds 0) and is added in f64, so that a level far from zero
  // does not swallow the trees' contributions.
  const std::vector<float> biases(models, 0.0f);
  auto sums = accelerator::run_dense_layer(*set.backend, table, weights, biases);
  if (!sums) return invalid_input(sums.error().display());
  VL_ASSERT(sums->size() == rows, "dense layer returns one row per input row");
  std::vector<std::vector<double>> per_model(models, std::vector<double>(rows));
  for (std::size_t r = 0; r < rows; ++r) {
    VL_ASSERT((*sums)[r].size() == models, "dense layer of one output per model");
    // This also turns the layer's row-first output into the model-first layout that pair_rows
    // reads.
    for (std::size_t m = 0; m < models; ++m) per_model[m][r] =
          set.models[m].init_prediction + std::ldexp(static_cast<double>((*sums)[r][m]), exponent);
  }
  return pair_rows(set, per_model, rows);
}

}  // namespace

// Level 0.5 becomes quantile_0.500. Levels that differ only past the third decimal can share a
// name, as 0.9001 and 0.9004 both give quantile_0.900.
std::string quantile_target_name(double level) { return fmt::format("quantile_{:.3f}", level); }

CoreResult<QuantilePrediction> build_quantile_prediction(std::vector<double> quantiles, std::vector<double> values) {
  VL_CHECK(validate_quantile_levels(quantiles));
  for (double v : values)
    if (!std::isfinite(v)) return invalid_input("values must contain only finite values");
  if (values.size() != quantiles.size()) return invalid_input("quantiles and values must have the same length");
  return QuantilePrediction{std::move(quantiles), std::move(values)};
}

std::vector<double> gather_row_values(std::span<const std::vector<double>> per_model, std::size_t row) {
  std::vector<double> out;
  out.reserve(per_model.size());
  for (const auto& values : per_model) out.push_back(values[row]);
  return out;
}

std::vector<double> shrink_bucket_probabilities(std::span<const double> row, double w, std::size_t k) {
  std::vector<double> out(row.size());
  const double uniform = 1.0 / static_cast<double>(k);
  for (std::size_t i = 0; i < row.size(); ++i) out[i] = w * row[i] + (1.0 - w) * uniform;
  return out;
}

CoreResult<QuantileRegressorSet> fit_quantile_set(const BoosterConfig& config, std::span<const double> quantiles,
                                                  std::string_view backend, const Dataset& dataset,
                                                  std::span<const double> y,
                                                  std::optional<std::span<const double>> sample_weight) {
  VL_CHECK(validate_quantile_levels(quantiles));
  if (y.size() != dataset.n_rows()) return invalid_input("X row count must match y length");
  for (double v : y)
    if (!std::isfinite(v)) return invalid_input("targets must be finite");
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  const std::size_t levels = quantiles.size();
  // The token is read on the calling thread and entered again inside each task, so that a level
  // fitted on a pool thread sees the caller's cancellation.
  const cancel::Token* token = cancel::current();
  auto fit_level = [&](std::size_t i) {
    cancel::Scope scope(token);
    return fit_quantile_model(config, quantiles[i], selection->selected, dataset, y, sample_weight);
  };
  QuantileRegressorSet set;
  set.quantiles.assign(quantiles.begin(), quantiles.end());
  if (selection->selected == "cpu") {
    set.models = VL_TRY(parallel::try_map(levels, fit_level));
  } else {
    set.models.reserve(levels);
    for (std::size_t i = 0; i < levels; ++i) set.models.push_back(VL_TRY(fit_level(i)));
  }
  // The move comes last because fit_level reads the selection by reference on every call.
  set.backend = std::move(*selection);
  return set;
}

CoreResult<std::vector<QuantilePrediction>> predict_quantiles_on_cpu(const QuantileRegressorSet& set,
                                                                     const Dataset& dataset) {
  VL_CHECK(check_models_and_width(set, dataset));
  std::vector<std::vector<double>> per_model;
  per_model.reserve(set.models.size());
  for (const Model& m : set.models) per_model.push_back(VL_TRY(predict_dataset(m.ensemble_view(), dataset)));
  return pair_rows(set, per_model, dataset.n_rows());
}

CoreResult<std::vector<QuantilePrediction>> predict_quantiles(const QuantileRegressorSet& set, const Dataset& dataset) {
  // The accelerated path dereferences set.backend unconditionally, so an absent one must be caught
  // here.
  if (!set.backend) return predict_quantiles_on_cpu(set, dataset);
  return predict_quantiles_accelerated(set, dataset);
}

CoreResult<void> check_quantile_set(const QuantileRegressorSet& set) {
  for (std::size_t i = 0; i < set.models.size(); ++i) {
    // Models are checked before the set itself, so a broken model is reported by its index even
    // when the levels are bad too.
    auto status = validate_model_for_prediction(set.models[i]);
    if (!status)
      return invalid_input(
          fmt::format("model {} of the quantile set: {}", i, std::get<InvalidInput>(status.error().value).message));
  }
  // What every prediction refuses of the set alone, in its order and words:
  // no model, levels that are not a valid ladder, one model a level.
  if (set.models.empty()) return invalid_input("quantile regressor set must contain at least one model");
  VL_CHECK(validate_quantile_levels(set.quantiles));
  if (set.models.size() != set.quantiles.size())
    return invalid_input("quantiles and values must have the same length");
  return {};
}

}  // namespace venlora::core
