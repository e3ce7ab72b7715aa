/*
 * Fits, runs, stores and restores a regressor that learns an embedding vector per id and feeds it,
 * with optional dense columns, to a boosted-tree head. Fitting trains the table first, builds the
 * head's rows from it, and stores table, model and dense width only at the end. Prediction builds
 * its rows the same way from the stored table. Table and model are set together, and both must be
 * present before predicting or storing.
 */
#include <cstdint>
#include <vector>
#include <utility>

#include "core/booster/model_json.hpp"
#include "core/tree/predict.hpp"
#include "neural/standalone/pair_scores.hpp"
#include "neural/standalone/regressors.hpp"
#include "neural/trainer/trainer.hpp"

namespace venlora::neural::standalone {

NeuralResult<NeuralEmbeddingRegressor> create_embedding_regressor(NeuralEmbeddingRegressor blank) {
  // A zero dim is reported ahead of any booster setting. Fitted state left in the blank is
  // dropped, so the result starts unfitted.
  if (blank.dim == 0) return neural_error("dim must be positive");
  VL_TRY(blank.booster_config.validate());
  blank.table.reset();
  blank.model.reset();
  blank.dense_width = 0;
  return blank;
}

NeuralStatus fit_embedding_regressor(NeuralEmbeddingRegressor& r, std::span<const std::uint64_t> ids,
                                     std::span<const double> y, const DenseRows& dense) {
  VL_TRY(check_regression_target(y));
  if (ids.size() != y.size()) return neural_error("ids and target must have the same length");
  // The trainer learns from 32-bit targets; the head from the given ones.
  const std::vector<float> narrowed = trainer::narrow_embedding_targets(y);
  auto table = VL_TRY(trainer::train_embedding_table(r.dim, ids, narrowed, r.fallback, r.random_state,
                                                     r.support_prior_strength, r.booster_config.backend));
  auto rows = VL_TRY(build_embedding_feature_rows(table, ids, dense));
  auto model = VL_TRY(fit_booster_head(r.booster_config, std::move(rows), y));
  const std::uint64_t dense_width = VL_TRY(dense_feature_width(dense));
  // Every step that can fail is done by now, so a failed refit leaves the earlier table, model and
  // width in place and still matching each other.
  r.table = std::move(table);
  r.model = std::move(model);
  r.dense_width = dense_width;
  return {};
}

NeuralResult<std::vector<double>> predict_embedding_regressor(const NeuralEmbeddingRegressor& r,
                                                              std::span<const std::uint64_t> ids,
                                                              const DenseRows& dense) {
  if (!r.table || !r.model) return neural_error("model is not fitted");
  VL_TRY(check_prediction_dense(dense, r.dense_width));
  // An id the table does not hold is no error, since its fallback vector fills the row.
  auto rows = VL_TRY(build_embedding_feature_rows(*r.table, ids, dense));
  return predict_booster_head(*r.model, std::move(rows));
}

NeuralResult<NeuralEmbeddingRegressorArtifact> to_regressor_artifact(const NeuralEmbeddingRegressor& r) {
  if (!r.table || !r.model) return neural_error("model is not fitted");
  NeuralEmbeddingRegressorArtifact a;
  a.dim = r.dim;
  a.booster_config = r.booster_config;
  a.dense_width = r.dense_width;
  a.table = make_embedding_table_artifact(r.table->dim(), r.table->rows, r.table->fallback);
  a.model = *r.model;
  return a;
}

template <>
NeuralResult<NeuralEmbeddingRegressor> from_regressor_artifact<NeuralEmbeddingRegressor>(
    NeuralEmbeddingRegressorArtifact a) {
  VL_TRY(check_artifact_header(a.artifact_type, a.artifact_version, kEmbeddingRegressorType));
  auto table = VL_TRY(build_entity_embedding_table(std::move(a.table)));
  // A loaded head must be one prediction can run.
  if (auto valid = core::validate_model_for_prediction(a.model); !valid)
    return std::unexpected(neural_error_from_core(valid.error()));
  // The head reads the embedding and the dense row of each entity, so it cannot
  // need more columns than they make, nor dense rows wider than a row can be.
  constexpr std::uint64_t kWidest = std::vector<double>().max_size();
  if (a.dense_width > kWidest) return neural_error("dense feature width does not match fitted model");
  // With dense width 2 and a table of dim 8 a row has 10 columns: a model of 10 features or fewer
  // passes at once, while one of 11 goes to the core's check, which words the error.
  if (const std::uint64_t columns = a.dense_width + table.dim(); columns < a.model.feature_count) {
    auto fits = core::check_prediction_input(a.model.feature_count, {}, columns, 0);
    if (!fits) return std::unexpected(neural_error_from_core(fits.error()));
  }
  NeuralEmbeddingRegressor r;
  r.dim = a.dim;
  r.fallback = table.fallback;
  // to_regressor_artifact does not write the prior strength, so a loaded regressor gets 1.0. Only
  // a later fit reads it; prediction does not.
  r.support_prior_strength = 1.0;
  r.booster_config = std::move(a.booster_config);
  r.table = std::move(table);
  r.model = std::move(a.model);
  r.dense_width = a.dense_width;
  return r;
}

}  // namespace venlora::neural::standalone
