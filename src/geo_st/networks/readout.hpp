#pragma once
// The per-step ridge read-outs of the graph network fits: one task per
// forecast step on the current pool, each accumulating its own normal
// equations and solving them with the floored ridge.
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"
#include "geo_st/graph/solver.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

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

  // Row k of add(d, y) alone: rows added in the same order give the same
  // bits however the rows are shared out.
  void add_row(std::size_t k, const double* d, double y) {
    const double dk = d[k];
    rhs_[k] = dk * y + rhs_[k];
    double* row = gram_.data() + k * width_;
    for (std::size_t l = 0; l < width_; ++l) row[l] = dk * d[l] + row[l];
  }

  // Only the right-hand side, for a Gram matrix shared by several steps.
  void add_rhs(const double* d, double y) {
    for (std::size_t k = 0; k < width_; ++k) rhs_[k] = d[k] * y + rhs_[k];
  }

  std::vector<double> solve(double ridge) const { return solve_ridge(gram_, rhs_, width_, ridge); }
  std::vector<double> solve_with(const std::vector<double>& gram, double ridge) const {
    return solve_ridge(gram, rhs_, width_, ridge);
  }

  // The ridge added to every diagonal element of the flat width x width
  // matrix, then the dense solve.
  static std::vector<double> solve_ridge(const std::vector<double>& gram, const std::vector<double>& rhs,
                                         std::size_t width, double ridge) {
    const double r = floored_ridge(ridge);
    std::vector<std::vector<double>> a(width);
    for (std::size_t k = 0; k < width; ++k) {
      a[k].assign(gram.begin() + static_cast<std::ptrdiff_t>(k * width),
                  gram.begin() + static_cast<std::ptrdiff_t>((k + 1) * width));
      a[k][k] += r;
    }
    return solve_dense_system(std::move(a), rhs);
  }

 private:
  std::size_t width_;
  std::vector<double> gram_;
  std::vector<double> rhs_;
};

// The Gram matrix sum of x x^T over `rows` feature rows of `width` values,
// in row order for every entry: one task per matrix row, so the bits equal
// those of one sequential pass whatever the thread count.
inline GeoStResult<std::vector<double>> shared_gram(std::span<const double> features, std::size_t rows,
                                                    std::size_t width) {
  std::vector<double> gram(width * width, 0.0);
  const cancel::Token* token = cancel::current();
  VL_TRY(parallel::try_for_each<GeoStError>(width, [&](std::size_t k) -> GeoStStatus {
    cancel::Scope scope(token);
    double* out = gram.data() + k * width;
    for (std::size_t r = 0; r < rows; ++r) {
      if ((r & 0xFFF) == 0 && cancel::requested()) return invalid_frame(cancel::kCancelledMessage);
      const double* x = features.data() + r * width;
      const double xk = x[k];
      for (std::size_t l = 0; l < width; ++l) out[l] = xk * x[l] + out[l];
    }
    return {};
  }));
  return gram;
}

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
