/*
 * Prepares feature rows from embeddings and optional dense columns, and fits or evaluates a tree
 * booster on them. One builder makes rows from a node or a pair of nodes, the other from ids
 * looked up in an embedding table; both put the dense columns first. The rows are then moved into
 * a core dataset by fit_booster_head or predict_booster_head. Rows for prediction need the same
 * column layout as those used for the fit, and check_prediction_dense compares the dense part of
 * it. Core errors are turned into NeuralError on the way out.
 */
#include "neural/standalone/booster_head.hpp"

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/booster/prediction.hpp"
#include "core/data/matrix.hpp"
#include "core/tree/splitters/axis_histogram.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::standalone {

namespace {

// Reads, for example, "dense length 3 does not match row_nodes length 4".
std::unexpected<NeuralError> length_mismatch(std::string_view name, std::size_t length, std::string_view other,
                                             std::size_t other_length) {
  return neural_error(std::string(name) + " length " + std::to_string(length) + " does not match " +
                      std::string(other) + " length " + std::to_string(other_length));
}

void append_widened(std::vector<double>& row, std::span<const float> values) {
  for (float v : values) row.push_back(static_cast<double>(v));
}

// Rows are independent and cheap; a grain keeps the scheduling overhead
// below the copying.
constexpr std::size_t kRowGrain = 256;

}  // namespace

// Reports the first setting that fails, in the order tested here.
NeuralStatus StandaloneBoosterConfig::validate() const {
  if (n_estimators == 0) return neural_error("n_estimators must be positive");
  if (!std::isfinite(learning_rate) || !(learning_rate > 0.0))
    return neural_error("learning_rate must be positive and finite");
  if (max_depth == 0) return neural_error("max_depth must be positive");
  if (min_samples_leaf == 0) return neural_error("min_samples_leaf must be positive");
  return {};
}

// Starts from the core defaults and overrides the settings named here; the rest keep their
// default. The backend is not part of the result, and fit_booster_head resolves it separately from
// the same settings.
core::BoosterConfig StandaloneBoosterConfig::to_booster_config() const {
  core::BoosterConfig config = core::BoosterConfig::defaults();
  config.n_estimators = n_estimators;
  config.learning_rate = learning_rate;
  config.tree.max_depth = max_depth;
  config.tree.min_samples_leaf = min_samples_leaf;
  config.tree.min_gain = min_gain;
  // Replaces the whole splitter list, so the axis histogram is the one splitter the head uses.
  config.tree.splitters = {core::SplitterKind{core::AxisHistogramSplitter{kHeadHistogramBins}}};
  return config;
}

// Keeps the message text; whatever kind of core error it was, it becomes an invalid argument.
NeuralError neural_error_from_core(const core::CoreError& error) {
  return NeuralError::invalid_argument(error.message());
}

NeuralStatus check_regression_target(std::span<const double> target) {
  if (target.empty()) return neural_error("target must not be empty");
  for (double v : target)
    if (!std::isfinite(v)) return neural_error("target values must be finite");
  return {};
}

// A row is the dense columns, then the node's embedding. With row targets it continues with the
// target's embedding, the absolute differences and the products. One dense column and embeddings
// of width 2 give 1 + 2 = 3 columns without targets and 1 + 2 + 2 + 2 + 2 = 9 with them.
NeuralResult<FeatureRows> build_graph_feature_rows(const EmbeddingRows& embeddings,
                                                   std::span<const std::uint64_t> row_nodes,
                                                   const std::optional<std::vector<std::uint64_t>>& row_targets,
                                                   const DenseRows& dense) {
  const std::size_t rows = row_nodes.size();
  // Both lengths are settled before the parallel part, where each row index is used on dense and
  // row_targets without a further check.
  if (dense && dense->size() != rows) return length_mismatch("dense", dense->size(), "row_nodes", rows);
  if (row_targets && row_targets->size() != rows)
    return length_mismatch("row_targets", row_targets->size(), "row_nodes", rows);
  const std::uint64_t n = embeddings.size();
  return parallel::try_map(
      rows,
      [&](std::size_t i) -> NeuralResult<std::vector<double>> {
        const std::uint64_t u = row_nodes[i];
        if (u >= n) return neural_error("row node id exceeds fitted node count");
        const std::vector<float>& eu = embeddings[u];
        std::vector<double> row;
        const std::size_t dense_width = dense ? (*dense)[i].size() : 0;
        if (!row_targets) {
          row.reserve(dense_width + eu.size());
          // Assign comes first because it replaces the row's contents; the embedding values are
          // appended after it, within the capacity already reserved.
          if (dense) row.assign((*dense)[i].begin(), (*dense)[i].end());
          append_widened(row, eu);
          return row;
        }
        const std::uint64_t v = (*row_targets)[i];
        if (v >= n) return neural_error("row target id exceeds fitted node count");
        const std::vector<float>& ev = embeddings[v];
        // Differences and products cover the common width, so embeddings of unequal length are not
        // read past their end.
        const std::size_t shared = std::min(eu.size(), ev.size());
        row.reserve(dense_width + eu.size() + ev.size() + 2 * shared);
        if (dense) row.assign((*dense)[i].begin(), (*dense)[i].end());
        append_widened(row, eu);
        append_widened(row, ev);
        for (std::size_t k = 0; k < shared; ++k) {
          // Computed in single precision and widened afterwards, as is the product below. Widening
          // first could give slightly different features. For {1, 2} and {3, -1} the differences
          // are {2, 3} and the products {3, -2}.
          const float diff = std::fabs(eu[k] - ev[k]);
          row.push_back(static_cast<double>(diff));
        }
        for (std::size_t k = 0; k < shared; ++k) {
          const float product = eu[k] * ev[k];
          row.push_back(static_cast<double>(product));
        }
        return row;
      },
      kRowGrain);
}

// One row per id: its dense columns, then the looked-up vector. A repeated id gives a row of its
// own each time, with the dense values of its position.
NeuralResult<FeatureRows> build_embedding_feature_rows(const EmbeddingTable& table, std::span<const std::uint64_t> ids,
                                                       const DenseRows& dense) {
  if (dense && dense->size() != ids.size()) return length_mismatch("dense", dense->size(), "ids", ids.size());
  const std::uint64_t dim = table.dim();
  if (dim == 0) return neural_error("embedding dimension must be greater than zero");
  return parallel::try_map(
      ids.size(),
      [&](std::size_t i) -> NeuralResult<std::vector<double>> {
        std::span<const float> vector = lookup_row(table, ids[i]);
        // Every vector of a built table has exactly dim values; anything
        // else would shift the rows after it.
        if (vector.size() != dim) return std::unexpected(NeuralError::invalid_row_count(dim, vector.size()));
        std::vector<double> row;
        row.reserve((dense ? (*dense)[i].size() : 0) + vector.size());
        if (dense) row.assign((*dense)[i].begin(), (*dense)[i].end());
        append_widened(row, vector);
        return row;
      },
      kRowGrain);
}

// Absent dense data and an empty list both count as width 0. Rows of widths 3 and 3 give 3, while
// 3 and 2 are an error.
NeuralResult<std::uint64_t> dense_feature_width(const DenseRows& dense) {
  if (!dense || dense->empty()) return std::uint64_t{0};
  const std::size_t width = dense->front().size();
  for (const auto& row : *dense)
    if (row.size() != width) return neural_error("dense rows must have a consistent width");
  return std::uint64_t{width};
}

// A model fitted without dense columns has width 0, so leaving dense out passes here, and leaving
// it out for a model that was fitted with some fails.
NeuralStatus check_prediction_dense(const DenseRows& dense, std::uint64_t fitted_width) {
  const std::uint64_t width = VL_TRY(dense_feature_width(dense));
  if (width != fitted_width) return neural_error("dense feature width does not match fitted model");
  return {};
}

// Takes the rows by value and moves them into the dataset, so a caller that moves them in avoids a
// copy. Checking the settings and the target are separate calls, validate and
// check_regression_target, which this function leaves to its caller.
NeuralResult<core::Model> fit_booster_head(const StandaloneBoosterConfig& settings, FeatureRows rows,
                                           std::span<const double> target) {
  auto dataset = core::Dataset::from_row_vectors(std::move(rows));
  if (!dataset) return std::unexpected(neural_error_from_core(dataset.error()));
  const core::BoosterConfig config = settings.to_booster_config();
  auto resolved = config.resolve_backend(settings.backend);
  if (!resolved) return std::unexpected(neural_error_from_core(resolved.error()));
  auto model = core::booster_fit(*resolved, *dataset, target, std::nullopt);
  if (!model) return std::unexpected(neural_error_from_core(model.error()));
  // The move is needed because the result type differs from the core one; returning the
  // dereferenced value as it is would copy the model.
  return std::move(*model);
}

// Columns are matched by position, so the rows must come from the same builder, with the same
// dense columns in the same order, as the rows of the fit.
NeuralResult<std::vector<double>> predict_booster_head(const core::Model& model, FeatureRows rows) {
  auto dataset = core::Dataset::from_row_vectors(std::move(rows));
  if (!dataset) return std::unexpected(neural_error_from_core(dataset.error()));
  auto predictions = core::predict_model(model, *dataset);
  if (!predictions) return std::unexpected(neural_error_from_core(predictions.error()));
  return std::move(*predictions);
}

}  // namespace venlora::neural::standalone
