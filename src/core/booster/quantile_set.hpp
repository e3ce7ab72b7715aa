#pragma once
// A set of boosted quantile regressors, one per level, fitted on the same rows;
// its per-row predictions never decrease from one level to the next.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "core/booster/fit.hpp"
#include "core/data/matrix.hpp"
#include "core/error.hpp"

namespace venlora::core {

struct QuantileRegressorSet {
  std::vector<double> quantiles;
  std::vector<Model> models;
  std::optional<accelerator::BackendSelection> backend;
};

struct QuantilePrediction {
  std::vector<double> quantiles;
  std::vector<double> values;
};

// Below this many multiply-adds (models x rows x table width) the dense layer
// is not used.
inline constexpr std::uint64_t kQuantileDenseMinimum = 16384;

// "quantile_" and the level with three decimals.
std::string quantile_target_name(double level);

// Levels, then finite values, then equal lengths.
CoreResult<QuantilePrediction> build_quantile_prediction(std::vector<double> quantiles, std::vector<double> values);

// One row's value of every model, in model order.
std::vector<double> gather_row_values(std::span<const std::vector<double>> per_model, std::size_t row);

// w * p_i + (1 - w) / k for every element; the caller has checked w and the row.
std::vector<double> shrink_bucket_probabilities(std::span<const double> row, double w, std::size_t k);

// Levels fitted as tasks of the current pool on "cpu", one after another on
// an accelerator; the models are kept in level order either way.
CoreResult<QuantileRegressorSet> fit_quantile_set(const BoosterConfig& config, std::span<const double> quantiles,
                                                  std::string_view backend, const Dataset& dataset,
                                                  std::span<const double> y,
                                                  std::optional<std::span<const double>> sample_weight);

// The dense layer when the set records an accelerator and the product is large
// enough; otherwise model by model on the CPU.
CoreResult<std::vector<QuantilePrediction>> predict_quantiles(const QuantileRegressorSet& set, const Dataset& dataset);
CoreResult<std::vector<QuantilePrediction>> predict_quantiles_on_cpu(const QuantileRegressorSet& set,
                                                                     const Dataset& dataset);

// The structural checks loaded model files get, on every model of the set.
CoreResult<void> check_quantile_set(const QuantileRegressorSet& set);

}  // namespace venlora::core
