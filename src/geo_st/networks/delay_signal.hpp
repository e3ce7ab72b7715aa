#pragma once
// The delayed graph signal of the propagation-delay forecaster: for the step
// after t, node i receives the weighted sum over its incoming edges of each
// source's value d steps before that step (d the edge's delay), divided by
// the sum of the incoming absolute weights. Graphs of at least 16,384 edges
// with an accelerated selection run one CSR diffusion per distinct delay in
// single precision; the rest runs the CPU formula in double precision.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/backend.hpp"
#include "geo_st/graph/frame.hpp"
#include "support/linalg/row_conversions.hpp"

namespace venlora::geo_st {

using Edge = std::pair<std::uint64_t, std::uint64_t>;  // (source, target)

// One delay per edge: the prior, or 1 for every edge when it is empty.
GeoStResult<std::vector<std::uint64_t>> resolve_edge_delays(const std::vector<std::uint64_t>& prior,
                                                            std::uint64_t edge_count);

// The edges, weights and delays laid out once for the many time steps of a
// fit or a forecast. Endpoints must be below node_count (the caller checks).
class DelayedSignal {
 public:
  static GeoStResult<DelayedSignal> prepare(std::span<const Edge> edges, std::span<const double> weights,
                                            std::span<const std::uint64_t> delays, std::uint64_t node_count,
                                            const ComputeBackendSelection& backend);

  bool accelerated() const { return accelerated_; }
  // The signal of every node for the step after t, over rows[0 .. t] (rows
  // before 0 read row 0), into `out` (node_count values).
  GeoStStatus compute(const Rows& rows, std::uint64_t t, std::vector<double>& out) const;

 private:
  struct DelayMatrix {
    std::uint64_t delay = 0;
    linalg::NarrowCsr csr;
  };
  GeoStStatus compute_cpu(const Rows& rows, std::uint64_t t, std::vector<double>& out) const;
  GeoStStatus compute_accelerated(const Rows& rows, std::uint64_t t, std::vector<double>& out) const;

  // The edges regrouped by target, each target's in edge order (a stable
  // counting sort): every node's sum is then added in the order the formula
  // gives it, in a register rather than scattered through memory.
  template <class Index>
  void gather(const Rows& rows, std::uint64_t t, const std::vector<Index>& sources, double* out) const;

  std::uint64_t node_count_ = 0;
  std::vector<std::uint64_t> offsets_;       // per target, into the arrays below
  std::vector<std::uint32_t> sources32_;     // when every node index fits 32 bits
  std::vector<std::uint64_t> sources64_;     // otherwise
  std::vector<double> weights_;
  std::vector<std::uint64_t> delays_;
  // The common delay when every edge has the same one (the usual case).
  std::uint64_t uniform_delay_ = 0;
  std::vector<double> denominators_;
  bool accelerated_ = false;
  ComputeBackendSelection backend_;
  std::vector<DelayMatrix> matrices_;  // ascending delay
};

}  // namespace venlora::geo_st
