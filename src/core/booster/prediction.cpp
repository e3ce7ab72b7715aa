/*
 * Predicts one value per row, choosing between predict_dataset on the CPU and a dense layer on an
 * accelerator. The offloaded path gets each row's per-tree terms from predict_contributions, which
 * is not given the selection, and leaves the layer just the addition. predict_model and
 * predict_model_on_backend find a backend selection and hand it to predict_model_with_backend,
 * where the choice is made. The terms are narrowed to float for the layer, while the initial
 * prediction and the final transform are applied in double.
 */
#include "core/booster/prediction.hpp"

#include <algorithm>
#include <cmath>
#include <span>
#include <cstdint>
#include <optional>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/range.hpp"
#include "core/booster/classifier_offload.hpp"
#include "core/tree/predict.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

constexpr std::size_t kRowGrain = 256;

// The size compared is the number of table cells, with one column per tree plus one: 99 trees over
// 1000 rows make 100 x 1000 = 100000. The product is checked for overflow because a wrapped value
// could look small and keep a huge batch on the CPU.
bool worth_offloading(const Model& model, const Dataset& dataset, const accelerator::BackendSelection& selection) {
  if (selection.selected == "cpu" || model.trees.empty()) return false;
  std::uint64_t cells = 0;
  const std::uint64_t width = static_cast<std::uint64_t>(model.trees.size()) + 1;
  // An overflowing product counts as large.
  if (__builtin_mul_overflow(width, dataset.n_rows(), &cells)) return true;
  return cells >= kAcceleratorMinimumBatch;
}

CoreResult<std::vector<double>> offload_prediction(const Model& model, const Dataset& dataset,
                                                   const accelerator::BackendSelection& selection) {
  const EnsembleView view = model.ensemble_view();
  auto contributions = VL_TRY(predict_contributions(view, dataset));
  const std::size_t rows = contributions.size();
  const std::size_t width = model.trees.size() + 1;
  // The initial prediction stays out of the single-precision sum and is added
  // in f64: at a level of 1e6 a float's step is 0.06, which would swallow the
  // trees' contributions.
  const double init = model.init_prediction;
  // Contributions beyond single precision's range go scaled by a power of two,
  // and their sums come back by it: the sum is linear in them.
  double largest = 0.0;
  for (const auto& row : contributions)
    largest = std::max(largest, accelerator::largest_finite_magnitude(std::span(row).subspan(1)));
  // Dividing by 2^exponent before the cast is undone on the sums: with exponent 2, terms 3 and 5
  // become 0.75 and 1.25, add up to 2 and return as 8. Both places must use this same exponent.
  const int exponent = accelerator::narrowing_exponent(largest, accelerator::NarrowedUse::difference);
  std::vector<std::vector<float>> features(rows);
  parallel::parallel_chunks(0, rows, kRowGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t r = lo; r < hi; ++r) {
      features[r].resize(contributions[r].size());
      // The slot stays, holding zero, so that the row length still equals the width of the
      // weights.
      features[r][0] = 0.0f;
      for (std::size_t k = 1; k < contributions[r].size(); ++k) features[r][k] = static_cast<float>(std::ldexp(contributions[r][k], -exponent));
      // Drop each f64 row once converted: large batches are the point here.
      std::vector<double>().swap(contributions[r]);
    }
  });
  // Unit weights and a zero bias reduce the layer to a row sum.
  const std::vector<float> weights(width, 1.0f);
  const std::vector<float> biases{0.0f};
  auto sums = accelerator::run_dense_layer(selection, features, weights, biases);
  if (!sums) return invalid_input(sums.error().display());
  VL_ASSERT(sums->size() == rows, "dense layer returns one row per input row");
  std::vector<double> out(rows);
  parallel::parallel_chunks(0, rows, kRowGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t r = lo; r < hi; ++r) {
      VL_ASSERT((*sums)[r].size() == 1, "dense layer of output width 1");
      // Scaling back comes first, then the initial prediction, then the transform, which has to
      // see the complete raw value.
      out[r] = apply_transform(model.prediction_transform, init + std::ldexp(static_cast<double>((*sums)[r][0]), exponent));
    }
  });
  return out;
}

}  // namespace

CoreResult<std::vector<double>> predict_model(const Model& model, const Dataset& dataset) {
  if (model.training_config && model.training_config->backend)
    return predict_model_with_backend(model, dataset, *model.training_config->backend);
  return predict_dataset(model.ensemble_view(), dataset);
}

CoreResult<std::vector<double>> predict_model_with_backend(const Model& model, const Dataset& dataset,
                                                           const accelerator::BackendSelection& selection) {
  if (worth_offloading(model, dataset, selection)) return offload_prediction(model, dataset, selection);
  return predict_dataset(model.ensemble_view(), dataset);
}

CoreResult<std::vector<double>> predict_model_on_backend(const Model& model, const Dataset& dataset,
                                                         std::string_view name) {
  auto selection = accelerator::select_backend_for_operation(name, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_input(selection.error().display());
  return predict_model_with_backend(model, dataset, *selection);
}

}  // namespace venlora::core
