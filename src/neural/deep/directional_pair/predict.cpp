// Scoring with a stored artifact: the network architectures in single
// precision through two dense layers with the intercept added in double,
// every other one by the shrinkage rule.
#include <cmath>
#include <string>
#include <unordered_map>

#include "neural/deep/batched.hpp"
#include "neural/deep/directional_pair/features.hpp"
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/widths.hpp"
#include "neural/nn/dense_tanh.hpp"
#include "neural/nn/matrix.hpp"
#include "neural/nn/workload.hpp"
#include "support/memory.hpp"

namespace venlora::neural::deep {

namespace {

auto refuse(std::string_view member, std::string_view what) {
  return neural_error("directional pair artifact " + std::string(member) + " " + std::string(what));
}

NeuralStatus check_table(std::string_view member, const Matrix64& table, std::size_t width) {
  if (table.empty()) return refuse(member, "must have rows");
  for (const auto& row : table)
    if (row.size() != width) return refuse(member, "rows must all have the embedding width");
  return {};
}

// pair_network_inputs later uses the stored indices without a bounds check. With 3 rows, index 2
// passes and 3 is refused; an empty map passes, and each id is then unknown.
NeuralStatus check_indices(std::string_view member, const IndexMap& map, std::size_t rows) {
  for (const auto& [id, index] : map)
    if (index >= rows) return refuse(member, "holds an index beyond its embedding rows");
  return {};
}

// The shapes network scoring reads, so that no index leaves a table and no
// member is read at another width than the fit wrote; the counts of hidden
// biases and output weights are the dense layers' to check.
NeuralStatus check_network_widths(const DeepDirectionalPairArtifact& a) {
  // The width is taken from the first source row, so there must be one before front() is called.
  if (a.source_embeddings.empty()) return refuse("source_embeddings", "must have rows");
  const std::size_t E = a.source_embeddings.front().size();
  if (E == 0) return refuse("source_embeddings", "rows must not be empty");
  VL_CHECK(check_table("source_embeddings", a.source_embeddings, E));
  VL_CHECK(check_table("target_embeddings", a.target_embeddings, E));
  VL_CHECK(check_table("pair_bucket_embeddings", a.pair_bucket_embeddings, E));
  VL_CHECK(check_indices("source_id_map", a.source_id_map, a.source_embeddings.size()));
  VL_CHECK(check_indices("target_id_map", a.target_id_map, a.target_embeddings.size()));
  // pair_bucket_index is given the count and its result picks a row of this table, so the two
  // sizes must agree.
  if (a.pair_bucket_count != a.pair_bucket_embeddings.size())
    return refuse("pair_bucket_count", "must equal the rows of pair_bucket_embeddings");
  if (a.pair_global_bucket >= a.pair_bucket_embeddings.size())
    return refuse("pair_global_bucket", "is beyond the rows of pair_bucket_embeddings");
  for (const auto& row : a.dense_projection)
    if (row.size() != E) return refuse("dense_projection", "rows must all have the embedding width");
  // dense_projection has one row per feature and one column per embedding value. When it is empty
  // the means must be empty as well, and the network then reads ids alone.
  if (a.feature_means.size() != a.dense_projection.size())
    return refuse("feature_means", "must have one value per dense_projection row");
  // predict_directional_pair_artifact subtracts the expansion width from this count in unsigned
  // arithmetic: 1 mean less 2 added values would wrap to a huge row width instead of going below
  // zero.
  if (a.feature_means.size() < pair_expansion_width(a.architecture))
    return refuse("feature_means", "must hold the values its architecture adds to every row");
  // Five blocks of E values, and a sixth when features are projected: E = 4 gives 20 or 24.
  // score_network repeats this formula, so the two must change together.
  const std::size_t I = 5 * E + (a.dense_projection.empty() ? 0 : E);
  if (a.hidden_weights.empty()) return refuse("hidden_weights", "must have rows");
  for (const auto& row : a.hidden_weights)
    if (row.size() < I) return refuse("hidden_weights", "rows are shorter than the input vector");
  return {};
}

// An unknown id gives 0, which is also a valid index, so callers must read found to tell the two
// apart.
std::size_t lookup(const IndexMap& map, const std::string& id, bool& found) {
  const auto it = map.find(id);
  found = it != map.end();
  return found ? static_cast<std::size_t>(it->second) : 0;
}

// The input vectors, rounded to single precision: identities from the input
// rows, features from the expanded ones.
std::vector<std::vector<float>> pair_network_inputs(const DirectionalPairRows& rows,
                                                    const DirectionalPairRows& expanded,
                                                    const DeepDirectionalPairArtifact& a, std::size_t I) {
  const std::size_t E = a.source_embeddings.front().size();
  std::vector<std::vector<float>> out(rows.size(), std::vector<float>(I));
  std::vector<double> x(I);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool source_known = false, target_known = false;
    const std::size_t s = lookup(a.source_id_map, rows[r].source_id, source_known);
    const std::size_t t = lookup(a.target_id_map, rows[r].target_id, target_known);
    // One unknown id is enough to move the pair to the global bucket; the row 0 that stands in for
    // that id does not count as a match.
    const std::size_t b = source_known && target_known
                              ? pair_bucket_index(rows[r].source_id, rows[r].target_id, a.pair_bucket_count)
                              : static_cast<std::size_t>(a.pair_global_bucket);
    const auto& sv = a.source_embeddings[s];
    const auto& tv = a.target_embeddings[t];
    const auto& bv = a.pair_bucket_embeddings[b];
    // Source, target, bucket, difference and product, in the order the hidden weights expect. For
    // E = 2, source (1, 2), target (3, 5) and bucket (7, 8) the input starts 1, 2, 3, 5, 7, 8, -2,
    // -3, 3, 10.
    for (std::size_t l = 0; l < E; ++l) {
      x[l] = sv[l];
      x[E + l] = tv[l];
      x[2 * E + l] = bv[l];
      x[3 * E + l] = sv[l] - tv[l];
      x[4 * E + l] = sv[l] * tv[l];
    }
    // Centred features times the projection, one sum per embedding value. Features (3, 5) with
    // means (1, 1) and a projection column (0.5, 2) give 2 * 0.5 + 4 * 2 = 9. The expanded rows
    // must line up with the input rows by position.
    if (!a.dense_projection.empty()) {
      const auto& f = expanded[r].features;
      for (std::size_t m = 0; m < E; ++m) {
        double sum = 0.0;
        for (std::size_t k = 0; k < f.size(); ++k) {
          const double mean = k < a.feature_means.size() ? a.feature_means[k] : 0.0;
          sum += (f[k] - mean) * a.dense_projection[k][m];
        }
        x[5 * E + m] = sum;
      }
    }
    // Narrowing comes last, so differences, products and sums are formed in double and rounded
    // once.
    for (std::size_t k = 0; k < I; ++k) out[r][k] = static_cast<float>(x[k]);
  }
  return out;
}

NeuralResult<std::vector<double>> score_network(const DeepDirectionalPairArtifact& a, const DirectionalPairRows& rows,
                                                const DirectionalPairRows& expanded) {
  const std::size_t E = a.source_embeddings.front().size();
  const std::size_t I = 5 * E + (a.dense_projection.empty() ? 0 : E);
  const std::size_t H = a.hidden_weights.size();
  // The product is held at the maximum on overflow instead of wrapping to a small size, and it is
  // checked before the input matrix is built.
  VL_CHECK(nn::check_allocation(memory::saturating_mul(rows.size(), I), sizeof(float), "directional pair inputs"));
  const auto inputs = pair_network_inputs(rows, expanded, a, I);
  // The artifact keeps one row per hidden unit, while the layer takes the weights by input first,
  // so they are transposed here: with H = 3, input 2 of unit 1 lands at 2 * 3 + 1 = 7.
  std::vector<float> hidden(I * H);
  for (std::size_t j = 0; j < H; ++j)
    for (std::size_t k = 0; k < I; ++k) hidden[k * H + j] = static_cast<float>(a.hidden_weights[j][k]);
  std::vector<float> biases(a.hidden_biases.begin(), a.hidden_biases.end());
  std::vector<float> output(a.output_weights.begin(), a.output_weights.end());
  // The intercept holds the target's level, which single precision would
  // round to steps as wide as the network's whole spread far from zero: the
  // layers run without it and it is added in double.
  const std::vector<float> no_output_bias{0.0f};
  // The multiplications of the first layer, by which the backend is chosen: 100 rows, 24 inputs
  // and 12 hidden units make 28800.
  const std::uint64_t workload = memory::saturating_mul(memory::saturating_mul(rows.size(), I), H);
  const auto where = nn::selection_for_workload(a.backend, accelerator::AcceleratorOperation::Dense, workload);
  const auto scored = VL_TRY(nn::run_dense_tanh_dense_f32(where, inputs, hidden, biases, output, no_output_bias));
  std::vector<double> out(rows.size());
  // Near 1,000,000,000 single precision moves in steps of 64, so a network output of 0.3 would
  // vanish there; added in double it is kept.
  for (std::size_t r = 0; r < rows.size(); ++r) out[r] = static_cast<double>(scored[r][0]) + a.intercept;
  return out;
}

// The effects by key, hashed: one lookup per row and map.
struct EffectTable {
  // The keys are views of the strings in the map given to the constructor, so that map must
  // outlive the table. In score_shrinkage it belongs to the artifact, which does.
  std::unordered_map<std::string_view, double> effects;
  explicit EffectTable(const NumberMap& map) : effects(map.begin(), map.end()) {}
  double operator()(std::string_view key) const {
    const auto it = effects.find(key);
    return it == effects.end() ? 0.0 : it->second;
  }
};

NeuralResult<std::vector<double>> score_shrinkage(const DeepDirectionalPairArtifact& a,
                                                  const DirectionalPairRows& rows) {
  std::vector<double> base(rows.size());
  const EffectTable pairs(a.pair_weights), sources(a.source_weights), targets(a.target_weights);
  std::string key;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    key.assign(row.source_id).append("->").append(row.target_id);
    // With intercept 10, pair 0.5, source -1 and target 2 the score is 11.5; if only the pair is
    // unseen, its effect is 0 and the score is 11.
    base[r] = a.intercept + pairs(key) + sources(row.source_id) + targets(row.target_id);
  }
  if (a.feature_weights.empty()) return base;
  FeatureRows features(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) features[r] = rows[r].features;
  return predict_batched_affine_scores(a.backend, features, a.feature_means, a.feature_weights, base);
}

}  // namespace

NeuralStatus check_artifact_widths(const DeepDirectionalPairArtifact& a) {
  // Infinity is greater than 0, so the sign test alone would let it through. An absent scale
  // passes.
  if (a.day_scale && !(std::isfinite(*a.day_scale) && *a.day_scale > 0.0))
    return refuse("day_scale", "must be finite and positive");
  if (is_pair_network_architecture(a.architecture)) return check_network_widths(a);
  if (a.feature_weights.size() != a.feature_means.size())
    return refuse("feature_weights", "must have one value per feature mean");
  return {};
}

NeuralResult<std::vector<double>> predict_directional_pair_artifact(const DeepDirectionalPairArtifact& a,
                                                                    const DirectionalPairRows& rows) {
  if (rows.empty()) return neural_error("directional pair rows cannot be empty");
  // The widths come first: the subtraction below and the front() calls in score_network rely on
  // them.
  VL_CHECK(check_artifact_widths(a));
  // Rows are held to the width the fit saw, before any expansion adds to it.
  const std::size_t added = pair_expansion_width(a.architecture);
  for (const auto& row : rows) VL_CHECK(check_row_width(row.features.size(), a.feature_means.size() - added));
  if (is_pair_expanding_architecture(a.architecture))
    return score_network(a, rows, expand_directional_pair_rows(rows, a.architecture, a.day_scale.value_or(1.0)));
  if (a.architecture == kPairEmbeddingMlp) return score_network(a, rows, rows);
  return score_shrinkage(a, rows);
}

}  // namespace venlora::neural::deep
