#include "forecasting/sequence/blend.hpp"

#include <algorithm>
#include <cmath>

#include "support/text.hpp"

namespace venlora::forecasting::sequence {

namespace {

constexpr int kConstrainedIterations = 200;
constexpr double kConstrainedStep = 0.05;
constexpr double kMseFloor = 1e-12;

bool same_keys(const RowIndex& a, const RowIndex& b) {
  if (a.size() != b.size()) return false;
  return std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) { return x.first == y.first; });
}

}  // namespace

CoreResult<RowIndex> index_candidate_predictions(const std::vector<SequenceCandidatePrediction>& predictions) {
  if (predictions.empty()) return invalid_input("candidate predictions must be nonempty");
  RowIndex index;
  for (const SequenceCandidatePrediction& p : predictions) {
    if (text::is_blank(p.series_id) || text::is_blank(p.row_id))
      return invalid_input("candidate prediction ids must be non-empty");
    if (!std::isfinite(p.value)) return invalid_input("candidate prediction values must be finite");
    if (!index.emplace(RowKey{p.series_id, p.row_id}, p.value).second)
      return invalid_input("duplicate candidate prediction row");
  }
  return index;
}

CoreResult<void> validate_blend_weights(const BlendWeights& weights) {
  if (weights.empty()) return invalid_input("sequence blend weights must be nonempty");
  double sum = 0.0;
  for (const auto& [name, weight] : weights) {
    if (text::is_blank(name)) return invalid_input("sequence blend candidate names must be non-empty");
    if (!std::isfinite(weight) || weight < 0.0) return invalid_input("sequence blend weights must be finite and non-negative");
    sum += weight;
  }
  if (!(sum > 0.0)) return invalid_input("sequence blend requires at least one positive weight");
  return {};
}

CoreResult<BlendWeights> normalize_blend_weights(const BlendWeights& weights) {
  VL_TRY(validate_blend_weights(weights));
  double total = 0.0;
  for (const auto& entry : weights) total += entry.second;
  BlendWeights out = weights;
  for (auto& entry : out) entry.second /= total;
  return out;
}

CoreResult<BlendWeights> validation_derived_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                          const std::vector<SequenceCandidatePrediction>& actuals) {
  const RowIndex a = VL_TRY(index_candidate_predictions(actuals));
  const auto n = static_cast<double>(a.size());
  BlendWeights raw;
  for (const SequenceCandidate& candidate : candidates) {
    const RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    if (!same_keys(p, a)) return invalid_input("candidate '" + candidate.name + "' is not aligned to validation actual rows");
    double sum = 0.0;
    for (auto pi = p.begin(), ai = a.begin(); ai != a.end(); ++pi, ++ai) {
      const double e = pi->second - ai->second;
      sum += e * e;
    }
    const double mse = sum / n;
    // A perfect candidate gets 1e12 before normalisation; an infinite error 0.
    raw[candidate.name] = 1.0 / std::max(mse, kMseFloor);
  }
  return normalize_blend_weights(raw);
}

CoreResult<BlendWeights> constrained_blend_weights(const std::vector<SequenceCandidate>& candidates,
                                                   const std::vector<SequenceCandidatePrediction>& actuals) {
  BlendWeights w = VL_TRY(validation_derived_blend_weights(candidates, actuals));
  // The rows of the actuals in key order, and each name's values on them
  // (a later candidate of the same name stands for it); the derivation above
  // has checked that every candidate holds exactly these rows.
  const RowIndex a = VL_TRY(index_candidate_predictions(actuals));
  const std::size_t rows = a.size();
  const auto n = static_cast<double>(rows);
  std::vector<double> actual;
  actual.reserve(rows);
  for (const auto& entry : a) actual.push_back(entry.second);
  std::map<std::string, std::vector<double>> values;
  for (const SequenceCandidate& candidate : candidates) {
    const RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    std::vector<double>& v = values[candidate.name];
    v.clear();
    v.reserve(rows);
    for (const auto& entry : p) v.push_back(entry.second);
  }
  std::vector<const std::vector<double>*> columns;
  for (const auto& entry : w) columns.push_back(&values.at(entry.first));
  std::vector<double> residual(rows);
  std::vector<double> gradient(w.size());
  for (int iteration = 0; iteration < kConstrainedIterations; ++iteration) {
    // The blend of this iteration's starting weights, computed once.
    for (std::size_t r = 0; r < rows; ++r) {
      double blended = 0.0;
      std::size_t j = 0;
      for (const auto& entry : w) blended += entry.second * (*columns[j++])[r];
      residual[r] = blended - actual[r];
    }
    for (std::size_t k = 0; k < columns.size(); ++k) {
      const std::vector<double>& column = *columns[k];
      double sum = 0.0;
      for (std::size_t r = 0; r < rows; ++r) sum += 2.0 * residual[r] * column[r];
      gradient[k] = sum / n;
    }
    std::size_t k = 0;
    for (auto& entry : w) {
      const double stepped = entry.second - kConstrainedStep * gradient[k++];
      entry.second = std::isnan(stepped) ? 0.0 : std::max(0.0, stepped);
    }
    w = VL_TRY(normalize_blend_weights(w));
  }
  return w;
}

CoreResult<std::vector<SequenceCandidatePrediction>> blend_sequence_candidates(
    const BlendWeights& weights, const std::vector<SequenceCandidate>& candidates) {
  VL_TRY(validate_blend_weights(weights));
  RowIndex accumulator;
  std::vector<RowKey> reference;
  bool have_reference = false;
  for (const SequenceCandidate& candidate : candidates) {
    const auto found = weights.find(candidate.name);
    if (found == weights.end()) return invalid_input("missing blend weight for candidate '" + candidate.name + "'");
    const RowIndex p = VL_TRY(index_candidate_predictions(candidate.predictions));
    if (!have_reference) {
      reference.reserve(p.size());
      for (const auto& entry : p) reference.push_back(entry.first);
      have_reference = true;
    } else {
      const bool aligned = p.size() == reference.size() &&
                           std::equal(p.begin(), p.end(), reference.begin(),
                                      [](const auto& entry, const RowKey& key) { return entry.first == key; });
      if (!aligned) return invalid_input("candidate '" + candidate.name + "' is not aligned to ensemble rows");
    }
    for (const auto& [key, value] : p) accumulator[key] += value * found->second;
  }
  for (const auto& entry : weights) {
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const SequenceCandidate& c) { return c.name == entry.first; });
    if (!known) return invalid_input("blend weight references unknown candidate '" + entry.first + "'");
  }
  std::vector<SequenceCandidatePrediction> out;
  out.reserve(accumulator.size());
  for (const auto& [key, value] : accumulator) out.push_back(SequenceCandidatePrediction{key.first, key.second, value});
  return out;
}

}  // namespace venlora::forecasting::sequence
