#include "geo_st/networks/delay_signal.hpp"

#include <algorithm>
#include <cmath>

#include "accelerator/cpu/operations.hpp"
#include "accelerator/routing/workload.hpp"

namespace venlora::geo_st {

namespace {
constexpr double kWeightFloor = 1e-12;

// The row that a delay d reads for the step after t, floored at row 0.
std::uint64_t source_row(std::uint64_t t, std::uint64_t d) { return t + 1 >= d ? t + 1 - d : 0; }
}  // namespace

GeoStResult<std::vector<std::uint64_t>> resolve_edge_delays(const std::vector<std::uint64_t>& prior,
                                                            std::uint64_t edge_count) {
  if (prior.empty()) return std::vector<std::uint64_t>(edge_count, 1);
  if (prior.size() != edge_count) return invalid_frame("edge_delay_prior must match edge count");
  return prior;
}

GeoStResult<DelayedSignal> DelayedSignal::prepare(std::span<const Edge> edges, std::span<const double> weights,
                                                  std::span<const std::uint64_t> delays, std::uint64_t node_count,
                                                  const ComputeBackendSelection& backend) {
  DelayedSignal s;
  s.node_count_ = node_count;
  const std::size_t e = edges.size();
  s.sources_.resize(e);
  s.targets_.resize(e);
  for (std::size_t k = 0; k < e; ++k) {
    s.sources_[k] = edges[k].first;
    s.targets_[k] = edges[k].second;
  }
  s.weights_.assign(weights.begin(), weights.begin() + e);
  s.delays_.assign(delays.begin(), delays.end());
  if (!s.delays_.empty() && std::all_of(s.delays_.begin(), s.delays_.end(), [&](auto d) { return d == s.delays_[0]; }))
    s.uniform_delay_ = s.delays_[0];
  // The incoming absolute weights, in edge order; the same at every step.
  s.denominators_.assign(node_count, 0.0);
  for (std::size_t k = 0; k < e; ++k) s.denominators_[s.targets_[k]] += std::fabs(s.weights_[k]);
  s.accelerated_ = e >= accelerator::kDefaultMinimumAcceleratedSize && !selects_cpu(backend);
  if (!s.accelerated_) return s;
  s.backend_ = backend;
  std::vector<std::uint64_t> distinct = s.delays_;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Every matrix is narrowed before the first device call, so a graph beyond
  // the kernels' 32-bit range is refused whole.
  for (std::uint64_t d : distinct) {
    std::vector<std::uint64_t> counts(node_count + 1, 0);
    for (std::size_t k = 0; k < e; ++k)
      if (s.delays_[k] == d && s.denominators_[s.targets_[k]] > kWeightFloor) ++counts[s.targets_[k] + 1];
    for (std::uint64_t i = 1; i <= node_count; ++i) counts[i] += counts[i - 1];
    std::vector<std::uint64_t> columns(counts[node_count]);
    std::vector<double> values(counts[node_count]);
    std::vector<std::uint64_t> next(counts.begin(), counts.end() - 1);
    for (std::size_t k = 0; k < e; ++k) {
      const std::uint64_t i = s.targets_[k];
      if (s.delays_[k] != d || !(s.denominators_[i] > kWeightFloor)) continue;
      const std::uint64_t slot = next[i]++;
      columns[slot] = s.sources_[k];
      values[slot] = s.weights_[k] / s.denominators_[i];
    }
    auto narrow = linalg::narrow_csr_to_u32(counts, columns, values);
    if (!narrow) return std::unexpected(GeoStError::invalid_backend(std::string(narrow.error())));
    s.matrices_.push_back({d, std::move(*narrow)});
  }
  return s;
}

GeoStStatus DelayedSignal::compute(const Rows& rows, std::uint64_t t, std::vector<double>& out) const {
  return accelerated_ ? compute_accelerated(rows, t, out) : compute_cpu(rows, t, out);
}

GeoStStatus DelayedSignal::compute_cpu(const Rows& rows, std::uint64_t t, std::vector<double>& out) const {
  out.assign(node_count_, 0.0);
  double* num = out.data();
  const std::size_t e = weights_.size();
  const std::uint64_t* src = sources_.data();
  const std::uint64_t* tgt = targets_.data();
  const double* w = weights_.data();
  if (uniform_delay_ != 0) {
    const double* row = rows[source_row(t, uniform_delay_)].data();
    for (std::size_t k = 0; k < e; ++k) num[tgt[k]] += row[src[k]] * w[k];
  } else {
    for (std::size_t k = 0; k < e; ++k) num[tgt[k]] += rows[source_row(t, delays_[k])][src[k]] * w[k];
  }
  for (std::uint64_t i = 0; i < node_count_; ++i)
    if (denominators_[i] > kWeightFloor) num[i] /= denominators_[i];
  return {};
}

GeoStStatus DelayedSignal::compute_accelerated(const Rows& rows, std::uint64_t t, std::vector<double>& out) const {
  std::vector<float> acc(node_count_, 0.0f);
  std::vector<float> input;
  for (const auto& m : matrices_) {
    const auto& row = rows[source_row(t, m.delay)];
    input.assign(row.begin(), row.end());
    auto result = accelerator::run_csr_diffusion(backend_, m.csr.indptr, m.csr.indices, m.csr.data, 1, input);
    if (!result) return std::unexpected(GeoStError::from_accelerator_error(result.error()));
    const std::size_t common = std::min(acc.size(), result->size());
    for (std::size_t i = 0; i < common; ++i) acc[i] += (*result)[i];
  }
  out.assign(acc.begin(), acc.end());
  return {};
}

}  // namespace venlora::geo_st
