// The fit driver, the shrinkage effects and the expanding fit.
#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "accelerator/routing/backend.hpp"
#include "neural/deep/directional_pair/features.hpp"
#include "neural/deep/directional_pair/forecaster.hpp"
#include "neural/deep/directional_pair/network.hpp"
#include "neural/deep/directional_pair/records_json.hpp"
#include "neural/deep/finite.hpp"
#include "neural/deep/schema_hash.hpp"
#include "neural/deep/slope_ridge.hpp"

namespace venlora::neural::deep {

namespace {

// Keys numbered in first appearance, with the rows' key numbers. Keys are
// views of texts that outlive the index (the rows' own identities, or the
// pair keys kept in `owned`).
struct EffectKeys {
  // A key's number is its place in counts, so ids and counts grow together, and every vector that
  // effects() returns is indexed by the same number.
  std::unordered_map<std::string_view, std::size_t> ids;
  // Each text sits behind its own pointer so that it stays put when the vector grows. Held by
  // value, a short string would take its characters along in the move and leave the view in ids
  // dangling.
  std::vector<std::unique_ptr<std::string>> owned;
  std::vector<double> counts;

  // Counts one more row for the key and returns the key's number. With copy false the index keeps
  // a view of the caller's text, so copy must be true whenever that text changes or ends before
  // the index does.
  std::size_t add(std::string_view key, bool copy) {
    auto it = ids.find(key);
    if (it == ids.end()) {
      if (copy) {
        owned.push_back(std::make_unique<std::string>(key));
        key = *owned.back();
      }
      // counts.size() is read before the push below, so the first key gets 0, the next 1, and so
      // on.
      it = ids.emplace(key, counts.size()).first;
      counts.push_back(0.0);
    }
    counts[it->second] += 1.0;
    return it->second;
  }
  // Each key's effect: the sum of what the rows of that key leave, over the
  // key's count plus the shrinkage, summed in row order.
  std::vector<double> effects(std::span<const double> residuals, std::span<const std::size_t> row_keys,
                              double shrinkage) const {
    // A count is at least 1, because add() raises it as soon as the key exists. Two rows that
    // leave 3 each give 6 / (2 + 4) = 1 under a shrinkage of 4, not their mean of 3; twenty such
    // rows give 60 / 24 = 2.5, so well-covered keys keep more of their mean.
    std::vector<double> sums(counts.size(), 0.0);
    for (std::size_t i = 0; i < residuals.size(); ++i) sums[row_keys[i]] += residuals[i];
    for (std::size_t k = 0; k < sums.size(); ++k) sums[k] /= counts[k] + shrinkage;
    return sums;
  }
  // The keys are copied into strings, so the map outlives the rows and this index.
  NumberMap as_map(const std::vector<double>& effects) const {
    NumberMap out;
    for (const auto& [key, id] : ids) out.emplace(std::string(key), effects[id]);
    return out;
  }
};

// Takes each row's effect off what the row leaves.
void take_effects(std::vector<double>& residuals, std::span<const std::size_t> row_keys,
                  const std::vector<double>& effects) {
  for (std::size_t i = 0; i < residuals.size(); ++i) residuals[i] -= effects[row_keys[i]];
}

NeuralResult<DeepDirectionalPairArtifact> fit_shrinkage_effects(const DirectionalPairRows& rows,
                                                                const DeepDirectionalPairConfig& c) {
  // Refused before anything else, since the width comes from the first row and the means divide by
  // the row count.
  if (rows.empty()) return neural_error("directional pair rows cannot be empty");
  for (const auto& row : rows)
    if (!row.target) return neural_error("directional pair fit rows must include target values");
  const std::size_t w = rows.front().features.size();
  for (const auto& row : rows)
    if (row.features.size() != w) return neural_error("all directional pair feature rows must have the same width");
  const std::size_t n = rows.size();
  const double count = static_cast<double>(n);
  std::vector<double> means(w, 0.0);
  double target_sum = 0.0;
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < w; ++k) means[k] += row.features[k];
    target_sum += *row.target;
  }
  for (double& m : means) m /= count;
  const double global_mean = target_sum / count;

  // One after another, each on what the earlier ones leave, so an effect
  // that a pair shares with its source or its target is counted once: the
  // source on the residual around the mean, the target on what the source
  // leaves, the pair on what both leave.
  EffectKeys pairs, sources, targets;
  std::vector<std::size_t> pair_of(n), source_of(n), target_of(n);
  std::vector<double> leftover(n);
  // One buffer is rewritten for every row, so the pair index has to copy its keys, while the
  // source and target indexes can view the rows' own strings.
  std::string key;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& row = rows[i];
    key.assign(row.source_id).append("->").append(row.target_id);
    pair_of[i] = pairs.add(key, true);
    source_of[i] = sources.add(row.source_id, false);
    target_of[i] = targets.add(row.target_id, false);
    leftover[i] = *row.target - global_mean;
  }
  // For the rows A->X with target 10 and B->X with target 0, the mean is 5 and the leftovers are 5
  // and -5. The sources take 5 / (1 + 4) = 1 and -1, leaving 4 and -4; X takes 0 / 6 = 0; the
  // pairs take 4 / (1 + 2) = 1.33 and -1.33. Swapping the steps would give other effects.
  const auto source_effects = sources.effects(leftover, source_of, 4.0);
  take_effects(leftover, source_of, source_effects);
  const auto target_effects = targets.effects(leftover, target_of, 4.0);
  take_effects(leftover, target_of, target_effects);
  const auto pair_effects = pairs.effects(leftover, pair_of, 2.0);
  take_effects(leftover, pair_of, pair_effects);

  double leftover_sum = 0.0;
  for (double e : leftover) leftover_sum += e;
  // Shrunken effects remove only part of each key's mean, so the leftovers need not average zero
  // and are centred again for the slopes.
  const double leftover_mean = leftover_sum / count;
  std::vector<double> slopes(w, 0.0);
  if (w > 0) {
    // Each feature gets its slope from its own column alone, not from a joint solve. largest holds
    // the biggest square of the raw value, not of the centred one, for the ridge.
    std::vector<double> products(w, 0.0), squares(w, 0.0), largest(w, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      const double e = leftover[i] - leftover_mean;
      const auto& x = rows[i].features;
      for (std::size_t k = 0; k < w; ++k) {
        const double centred = x[k] - means[k];
        products[k] += e * centred;
        squares[k] += centred * centred;
        largest[k] = std::max(largest[k], x[k] * x[k]);
      }
    }
    // A column whose centred squares sum to 0 says nothing about the target, so it takes slope 0
    // and no division is made.
    for (std::size_t k = 0; k < w; ++k)
      slopes[k] = squares[k] > 0.0
                      ? products[k] / (one_variable_slope_ridge(squares[k], count, largest[k]) + squares[k])
                      : 0.0;
  }

  DeepDirectionalPairArtifact a;
  a.model_class = "DirectionalPairForecaster";
  a.model_version = "1";
  a.architecture = std::string(kShrinkageEffects);
  a.pair_weights = pairs.as_map(pair_effects);
  a.source_weights = sources.as_map(source_effects);
  a.target_weights = targets.as_map(target_effects);
  // The means can be moved out only now, after the slope loop has read them.
  a.feature_means = std::move(means);
  a.feature_weights = std::move(slopes);
  a.intercept = global_mean;
  a.global_mean = global_mean;
  a.schema_hash = build_schema_hash("directional_pair", w);
  a.loss = c.loss;
  a.seed = c.seed;
  return a;
}

// Fits the pair embedding network on rows whose features are expanded for the architecture, then
// relabels the artifact. Empty rows pass through to the network fit, which refuses them, so
// expanded.front() is reached only with at least one row.
NeuralResult<DeepDirectionalPairArtifact> fit_expanding(const DirectionalPairRows& rows,
                                                        const DeepDirectionalPairConfig& c) {
  auto expanded = expand_directional_pair_rows(rows, c.architecture);
  // A day count spreads over hundreds where the network's steps are sized
  // for inputs of about one: it reaches the network in units of its
  // deviation over the training rows (those the target is scaled by too).
  std::optional<double> day_scale;
  if (c.architecture == kPairTemporalSsm && !rows.empty()) {
    // The first expansion serves to measure the scale; the rows are then expanded again from the
    // originals with that scale applied.
    day_scale = pair_day_scale(expanded, pair_network_split(rows.size()).train);
    expanded = expand_directional_pair_rows(rows, c.architecture, *day_scale);
  }
  DeepDirectionalPairConfig network = c;
  network.architecture = std::string(kPairEmbeddingMlp);
  auto a = VL_TRY(fit_pair_embedding_network(expanded, network));
  const std::size_t width = expanded.front().features.size();
  // The network fit has labelled the artifact as the plain embedding network and hashed its schema
  // under another name, so both are replaced here, with the width after expansion.
  a.architecture = c.architecture;
  a.schema_hash = build_schema_hash(c.architecture, width);
  a.train_metrics["expanded_feature_count"] = static_cast<double>(width);
  // Stays empty for the architectures that use no day scale.
  a.day_scale = day_scale;
  return a;
}

// Members in declaration order, so the first reported is the first written.
NeuralStatus check_finite_pair_artifact(const DeepDirectionalPairArtifact& a) {
  VL_CHECK(check_finite_member("pair_weights", a.pair_weights));
  VL_CHECK(check_finite_member("source_weights", a.source_weights));
  VL_CHECK(check_finite_member("target_weights", a.target_weights));
  VL_CHECK(check_finite_member("feature_means", a.feature_means));
  VL_CHECK(check_finite_member("feature_weights", a.feature_weights));
  VL_CHECK(check_finite_member("intercept", a.intercept));
  VL_CHECK(check_finite_member("global_mean", a.global_mean));
  VL_CHECK(check_finite_member("source_embeddings", a.source_embeddings));
  VL_CHECK(check_finite_member("target_embeddings", a.target_embeddings));
  VL_CHECK(check_finite_member("pair_bucket_embeddings", a.pair_bucket_embeddings));
  VL_CHECK(check_finite_member("dense_projection", a.dense_projection));
  VL_CHECK(check_finite_member("hidden_weights", a.hidden_weights));
  VL_CHECK(check_finite_member("hidden_biases", a.hidden_biases));
  VL_CHECK(check_finite_member("output_weights", a.output_weights));
  VL_CHECK(check_finite_member("train_metrics", a.train_metrics));
  // The scale is optional, and an artifact without one passes.
  return a.day_scale ? check_finite_member("day_scale", *a.day_scale) : NeuralStatus{};
}

// Checks the weights one by one and then the scores they give on the fit's rows, since weights
// that each fit can still add up to a score that is not finite. Artifacts of other architectures
// pass untouched.
NeuralStatus check_pair_network_precision(const DeepDirectionalPairArtifact& a, const DirectionalPairRows& rows) {
  constexpr std::string_view kMessage =
      "targets or features of this size take the directional pair network past single precision";
  if (!is_pair_network_architecture(a.architecture)) return {};
  const bool held = fits_single_precision(a.source_embeddings) && fits_single_precision(a.target_embeddings) &&
                    fits_single_precision(a.pair_bucket_embeddings) && fits_single_precision(a.dense_projection) &&
                    fits_single_precision(a.hidden_weights) && fits_single_precision(a.hidden_biases) &&
                    fits_single_precision(a.output_weights);
  if (!held) return neural_error(std::string(kMessage));
  for (const double score : VL_TRY(predict_directional_pair_artifact(a, rows)))
    if (!std::isfinite(score)) return neural_error(std::string(kMessage));
  return {};
}

}  // namespace

// The chosen backend is recorded in the artifact and is not handed to the fits. Resolving it first
// means that a backend which cannot be selected costs no training.
NeuralResult<DeepDirectionalPairArtifact> fit_directional_pair_model(const DirectionalPairRows& rows,
                                                                     const DeepDirectionalPairConfig& c,
                                                                     std::optional<std::string_view> backend) {
  auto selection =
      VL_TRY(from_accelerator(accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense)));
  DeepDirectionalPairArtifact a;
  if (c.architecture == kPairEmbeddingMlp) {
    a = VL_TRY(fit_pair_embedding_network(rows, c));
  } else if (c.architecture == kShrinkageEffects) {
    a = VL_TRY(fit_shrinkage_effects(rows, c));
  } else if (is_pair_expanding_architecture(c.architecture)) {
    a = VL_TRY(fit_expanding(rows, c));
  } else {
    return neural_error("unknown directional pair architecture " + c.architecture);
  }
  // Set after the branches, because each of them replaces the whole artifact.
  a.backend = std::move(selection);
  return a;
}

// The scores are for the very rows the model was fitted on, so they show the fit and not how it
// does on new rows. Every row needs its target, as in any fit.
NeuralResult<std::vector<double>> fit_predict_directional_pairs(const DirectionalPairRows& rows) {
  const auto artifact = VL_TRY(fit_directional_pair_model(rows, default_directional_pair_config(), std::nullopt));
  return predict_directional_pair_artifact(artifact, rows);
}

NeuralResult<std::string> fit_directional_pair_json(const DirectionalPairRows& rows,
                                                    const DeepDirectionalPairConfig& config,
                                                    std::optional<std::string_view> backend) {
  const auto artifact = VL_TRY(fit_directional_pair_model(rows, config, backend));
  // Runs before the precision check, so a number that is not finite is reported under its member's
  // name and not by the general message on size.
  VL_CHECK(check_finite_pair_artifact(artifact));
  VL_CHECK(check_pair_network_precision(artifact, rows));
  return write_pair_artifact(artifact);
}

}  // namespace venlora::neural::deep
