/*
 * Turns embedding rows and node pairs into sigmoid scores, choosing per call between a parallel
 * CPU loop and the selected accelerator. The CPU path validates first and then indexes without
 * checks, so `check_cpu_inputs` must precede `cpu_scores`. Two small checks used when predictors
 * are created or loaded sit at the end.
 */
#include "neural/standalone/pair_scores.hpp"

#include <atomic>
#include <cmath>
#include <string>

#include "accelerator/cpu/operations.hpp"
#include "support/parallel.hpp"

namespace venlora::neural::standalone {

namespace {

// Pairs per task of the CPU loop; each score is independent, so the split
// changes nothing in the results.
constexpr std::size_t kPairGrain = 4096;

// The checks of the pair-scoring kernel, in its order and with its texts
// (the range check in the predictors' own words), for the CPU loop below.
NeuralStatus check_cpu_inputs(const Rows& embeddings, std::span<const NodePair> pairs) {
  // `front()` needs at least one row; `score_link_pairs` has turned empty embeddings away by now.
  const std::size_t width = embeddings.front().size();
  if (width == 0) return neural_error("pair scoring embeddings must have nonzero width");
  // Tasks on several threads may set the flag. Relaxed order is enough because it carries no other
  // data and is read after the loop.
  std::atomic<bool> bad{false};
  parallel::parallel_for(0, embeddings.size(), [&](std::size_t r) {
    const auto& row = embeddings[r];
    bool ok = row.size() == width;
    for (float v : row) ok = ok && std::isfinite(v);
    if (!ok) bad.store(true, std::memory_order_relaxed);
  }, 1024);
  if (bad) return neural_error("pair scoring embeddings must be finite and rectangular");
  const std::uint64_t n = embeddings.size();
  // Ids count from zero: with 3 rows, 2 is accepted and 3 refused.
  for (const auto& [s, t] : pairs)
    if (s >= n || t >= n) return neural_error(std::string(kPairOutOfRange));
  return {};
}

// Tasks share no state but `out`, where each pair writes its own slot, so no lock is needed.
std::vector<double> cpu_scores(const Rows& embeddings, std::span<const NodePair> pairs) {
  std::vector<double> out(pairs.size());
  parallel::parallel_for(0, pairs.size(), [&](std::size_t p) {
    const float* a = embeddings[pairs[p].first].data();
    const float* b = embeddings[pairs[p].second].data();
    const std::size_t width = embeddings[pairs[p].first].size();
    double x = 0.0;
    for (std::size_t k = 0; k < width; ++k) x += static_cast<double>(a[k]) * static_cast<double>(b[k]);
    // Rows (1, 2) and (0.5, 0.25) give x = 1 and a score of about 0.731; x = 0 gives 0.5. For a
    // very negative x the exponential becomes infinite and the score 0, not NaN.
    out[p] = 1.0 / (std::exp(-x) + 1.0);
  }, kPairGrain);
  return out;
}

// With width 16, 1000 pairs make 16000 and stay on the CPU, while 1024 pairs make 16384 and go to
// the selected backend. The division tests for overflow before the product is formed.
bool on_cpu(std::uint64_t pairs, std::uint64_t width, const accelerator::BackendSelection& selection) {
  if (selection.selected == "cpu") return true;
  if (width != 0 && pairs > UINT64_MAX / width) return false;  // work saturates: never small
  return pairs * width < kPairScoringOffload;
}

}  // namespace

NeuralResult<std::vector<double>> score_link_pairs(const Rows& embeddings, std::span<const NodePair> pairs,
                                                   const accelerator::BackendSelection& selection) {
  // Empty embeddings, zero width or no pairs give zero work, so those cases take the CPU branch
  // whatever was selected.
  const std::uint64_t width = embeddings.empty() ? 0 : embeddings.front().size();
  if (on_cpu(pairs.size(), width, selection)) {
    auto cpu = accelerator::select_backend_for_operation("cpu", accelerator::AcceleratorOperation::PairScoring);
    if (!cpu) return std::unexpected(NeuralError::from_accelerator_error(cpu.error()));
    if (embeddings.empty()) return neural_error("pair scoring embeddings cannot be empty");
    // Returned before the rows are examined, so non-finite embeddings go unreported when there is
    // nothing to score.
    if (pairs.empty()) return std::vector<double>{};
    VL_TRY(check_cpu_inputs(embeddings, pairs));
    return cpu_scores(embeddings, pairs);
  }
  auto scores = accelerator::run_pair_sigmoid_scores(selection, embeddings, pairs);
  if (!scores) {
    // Matches on the kernel's message text to give the same range error as the CPU path; rewording
    // that message would break the match.
    if (scores.error().message.find("pair scoring node ids must be within") != std::string::npos)
      return neural_error(std::string(kPairOutOfRange));
    return std::unexpected(NeuralError::from_accelerator_error(scores.error()));
  }
  return std::move(*scores);
}

NeuralResult<std::vector<double>> score_node2vec_link_pairs(const node2vec::Node2VecEncoder& encoder,
                                                            std::span<const NodePair> pairs,
                                                            const accelerator::BackendSelection& selection) {
  // Encoding comes first, so its error is returned even for an empty pair list.
  auto rows = VL_TRY(encoder.encode());
  return score_link_pairs(rows, pairs, selection);
}

NeuralStatus ensure_pair_scoring_backend(const accelerator::BackendSelection& selection) {
  if (!accelerator::is_known_backend_name(selection.selected))
    return neural_error("backend " + selection.selected + " does not implement link-prediction pair scoring");
  return {};
}

NeuralStatus check_artifact_header(std::string_view artifact_type, std::uint32_t artifact_version,
                                   std::string_view expected) {
  if (artifact_type != expected) return neural_error("unexpected artifact type: " + std::string(artifact_type));
  if (artifact_version != 1) return neural_error("unsupported artifact version: " + std::to_string(artifact_version));
  return {};
}

}  // namespace venlora::neural::standalone
