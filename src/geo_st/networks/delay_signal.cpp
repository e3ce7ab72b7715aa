/*
 * Computes, for every node at once, the delay-shifted weighted average of its incoming neighbours.
 * prepare does the work that does not depend on time: it sums the absolute weights per target,
 * regroups the edges by target and, when the device path is chosen, builds one normalised CSR
 * matrix per distinct delay. compute then only reads that state, so one prepared object serves
 * many time steps, either through gather on the CPU or through one diffusion per matrix on the
 * device.
 */
#include "geo_st/networks/delay_signal.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/cpu/operations.hpp"

namespace venlora::geo_st {

namespace {
// A weight sum at or below this is never used as a divisor. A node without incoming edges has the
// sum 0, and dividing would turn its signal into 0/0.
constexpr double kWeightFloor = 1e-12;

// The row that a delay d reads for the step after t, floored at row 0.
std::uint64_t source_row(std::uint64_t t, std::uint64_t d) { return t + 1 >= d ? t + 1 - d : 0; }
}  // namespace

GeoStResult<std::vector<std::uint64_t>> resolve_edge_delays(const std::vector<std::uint64_t>& prior,
                                                            std::uint64_t edge_count) {
  // An empty prior is the default case and is tested first; otherwise it would fail the size test
  // for any graph that has edges.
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
  // The incoming absolute weights, in edge order; the same at every step.
  s.denominators_.assign(node_count, 0.0);
  for (std::size_t k = 0; k < e; ++k) s.denominators_[edges[k].second] += std::fabs(weights[k]);
  // Each target's count goes one slot to the right, so that the running sum turns counts into
  // start positions. Three nodes with edge targets 2, 0, 2 count to [0, 1, 0, 2] and sum to [0, 1,
  // 1, 3]: node 0 owns slot 0, node 1 none, node 2 slots 1 and 2.
  s.offsets_.assign(node_count + 1, 0);
  for (const auto& edge : edges) ++s.offsets_[edge.second + 1];
  for (std::uint64_t i = 1; i <= node_count; ++i) s.offsets_[i] += s.offsets_[i - 1];
  // Node indices are below node_count, so this bound guarantees that the casts to 32 bits below
  // lose nothing. Just one of the two source arrays is filled.
  const bool narrow = node_count <= std::numeric_limits<std::uint32_t>::max();
  (narrow ? s.sources32_.resize(e) : s.sources64_.resize(e));
  s.weights_.resize(e);
  s.delays_.resize(e);
  // A moving copy of the start positions; offsets_ itself must stay intact for gather.
  std::vector<std::uint64_t> next(s.offsets_.begin(), s.offsets_.end() - 1);
  for (std::size_t k = 0; k < e; ++k) {
    const std::uint64_t slot = next[edges[k].second]++;
    if (narrow)
      s.sources32_[slot] = static_cast<std::uint32_t>(edges[k].first);
    else
      s.sources64_[slot] = edges[k].first;
    s.weights_[slot] = weights[k];
    s.delays_[slot] = delays[k];
  }
  // Zero doubles as "no common delay": mixed delays leave it at 0, and gather then looks up the
  // row edge by edge.
  if (!delays.empty() && std::all_of(delays.begin(), delays.end(), [&](auto d) { return d == delays[0]; }))
    s.uniform_delay_ = delays[0];
  s.accelerated_ = takes_device_path(backend, e);
  if (!s.accelerated_) return s;
  s.backend_ = backend;
  // Sorting before removing duplicates gives one matrix per delay in ascending order: delays 3, 1,
  // 3 leave 1 and 3.
  std::vector<std::uint64_t> distinct(delays.begin(), delays.end());
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  // Every matrix is narrowed before the first device call, so a graph beyond
  // the kernels' 32-bit range is refused whole. Rows are targets, entries in
  // edge order, which the regrouped arrays already hold.
  for (std::uint64_t d : distinct) {
    // Each matrix holds just the edges of its own delay but divides by the target's full weight
    // sum, so adding the matrices' results gives the whole average. Weights 1 at delay 1 and 3 at
    // delay 2 into one node become 0.25 and 0.75 in two matrices.
    std::vector<std::uint64_t> indptr(node_count + 1, 0), columns;
    std::vector<double> values;
    for (std::uint64_t i = 0; i < node_count; ++i) {
      if (s.denominators_[i] > kWeightFloor)
        for (std::uint64_t j = s.offsets_[i]; j < s.offsets_[i + 1]; ++j) {
          if (s.delays_[j] != d) continue;
          columns.push_back(narrow ? s.sources32_[j] : s.sources64_[j]);
          values.push_back(s.weights_[j] / s.denominators_[i]);
        }
      indptr[i + 1] = columns.size();
    }
    auto narrowed = linalg::narrow_csr_to_u32(indptr, columns, values);
    if (!narrowed) return std::unexpected(GeoStError::invalid_backend(std::string(narrowed.error())));
    s.matrices_.push_back({d, std::move(*narrowed)});
  }
  return s;
}

GeoStStatus DelayedSignal::compute(const Rows& rows, std::uint64_t t, std::vector<double>& out) const {
  return accelerated_ ? compute_accelerated(rows, t, out) : compute_cpu(rows, t, out);
}

template <class Index>
void DelayedSignal::gather(const Rows& rows, std::uint64_t t, const std::vector<Index>& sources, double* out) const {
  const Index* src = sources.data();
  const double* w = weights_.data();
  const std::uint64_t* off = offsets_.data();
  // With a common delay every edge reads the same row, so it is looked up once. For t = 5, delay 2
  // reads row 4 and delay 9 reads row 0.
  if (uniform_delay_ != 0) {
    const double* row = rows[source_row(t, uniform_delay_)].data();
    for (std::uint64_t i = 0; i < node_count_; ++i) {
      double num = 0.0;
      for (std::uint64_t j = off[i]; j < off[i + 1]; ++j) num += row[src[j]] * w[j];
      out[i] = denominators_[i] > kWeightFloor ? num / denominators_[i] : num;
    }
    return;
  }
  for (std::uint64_t i = 0; i < node_count_; ++i) {
    double num = 0.0;
    for (std::uint64_t j = off[i]; j < off[i + 1]; ++j) num += rows[source_row(t, delays_[j])][src[j]] * w[j];
    out[i] = denominators_[i] > kWeightFloor ? num / denominators_[i] : num;
  }
}

GeoStStatus DelayedSignal::compute_cpu(const Rows& rows, std::uint64_t t, std::vector<double>& out) const {
  out.resize(node_count_);
  // A graph without edges leaves both source arrays empty and lands in the 32-bit branch, where
  // the inner loops run zero times.
  if (sources64_.empty())
    gather(rows, t, sources32_, out.data());
  else
    gather(rows, t, sources64_, out.data());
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
  // The result is written only after every diffusion has succeeded; an error returns earlier and
  // leaves `out` as it was.
  out.assign(acc.begin(), acc.end());
  return {};
}

}  // namespace venlora::geo_st
