#pragma once
// The per-step ridge read-outs of the graph network fits: one task per
// forecast step on the current pool, each accumulating its own normal
// equations and solving them with the floored ridge.
#include <cstddef>
#include <utility>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/graph/solver.hpp"
#include "support/cancel.hpp"
#include "support/parallel_try.hpp"

namespace venlora::geo_st {

// A ridge below 1e-8, or NaN, counts as 1e-8.
inline double floored_ridge(double ridge) { return ridge > 1e-8 ? ridge : 1e-8; }

// G = sum of d d^T and g = sum of d y over the design rows added, in the
// order they are added.
class NormalEquations {
 public:
  explicit NormalEquations(std::size_t width) : width_(width), gram_(width * width, 0.0), rhs_(width, 0.0) {}

  // For each k: g[k] += d[k] y, then G[k][l] += d[k] d[l] for every l.
  void add(const double* d, double y) {
    for (std::size_t k = 0; k < width_; ++k) {
      const double dk = d[k];
      rhs_[k] = dk * y + rhs_[k];
      double* row = gram_.data() + k * width_;
      for (std::size_t l = 0; l < width_; ++l) row[l] = dk * d[l] + row[l];
    }
  }

  // The ridge added to every diagonal element, then the dense solve.
  std::vector<double> solve(double ridge) const {
    const double r = floored_ridge(ridge);
    std::vector<std::vector<double>> a(width_);
    for (std::size_t k = 0; k < width_; ++k) {
      a[k].assign(gram_.begin() + static_cast<std::ptrdiff_t>(k * width_),
                  gram_.begin() + static_cast<std::ptrdiff_t>((k + 1) * width_));
      a[k][k] += r;
    }
    return solve_dense_system(std::move(a), rhs_);
  }

 private:
  std::size_t width_;
  std::vector<double> gram_;
  std::vector<double> rhs_;
};

// weights[p] = fit_step(p) for p < steps, one task per step; results in step
// order, and the error of the earliest failed step whatever the scheduling.
// The caller's cancellation token reaches every task.
template <class Fn>
GeoStResult<Rows> fit_step_readouts(std::size_t steps, Fn&& fit_step) {
  const cancel::Token* token = cancel::current();
  return parallel::try_map<std::vector<double>, GeoStError>(steps, [&](std::size_t p) -> GeoStResult<std::vector<double>> {
    cancel::Scope scope(token);
    return fit_step(p);
  });
}

}  // namespace venlora::geo_st
