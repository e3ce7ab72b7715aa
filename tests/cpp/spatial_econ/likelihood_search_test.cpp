// The grid of the concentrated likelihood search where many grid points fail
// in two ways: the error of the smallest failing point is reported, on one
// thread and on eight alike.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "spatial_econ/estimation/likelihood.hpp"
#include "support/parallel.hpp"

namespace venlora::spatial_econ {
namespace {

TEST(LikelihoodSearch, TwoKindsOfFailureReportTheSmallestGridPointOnOneAndEightThreads) {
  // Two nodes pointing at each other, y = (v, -v): wy = -y, so the target
  // y - theta wy is (1 + theta) y and, regressed on an intercept, its own
  // residual. With v = 1e154 the innovation variance v^2 (1 + theta)^2 is
  // finite but too large for its logarithm's argument from theta ~ -0.46
  // ("log likelihood is not finite"), and overflows from theta ~ -0.05
  // ("requires positive finite innovation variance"), higher in the grid.
  const SpatialWeights w = *spatial_weights_from_triplets(2, 2, {0, 1}, {1, 0}, {1.0, 1.0}, false);
  const double v = 1e154;
  const std::vector<double> y{v, -v}, wy{-v, v};
  const Matrix design{{1.0}, {1.0}};
  const EvaluationContext ctx{y, wy, design, nullptr, w};
  const double bound = spatial_parameter_bound(w).value();
  ASSERT_FALSE(evaluate_candidate(0.5, ctx, false).has_value());
  EXPECT_EQ(evaluate_candidate(0.5, ctx, false).error().message(),
            "Gaussian likelihood requires positive finite innovation variance");
  for (std::size_t threads : {1u, 8u}) {
    parallel::Pool pool(threads);
    for (int repeat = 0; repeat < 50; ++repeat) {
      auto found = pool.run([&] { return concentrated_likelihood_search(bound, ctx); });
      ASSERT_FALSE(found.has_value());
      ASSERT_EQ(found.error().message(), "Gaussian log likelihood is not finite")
          << threads << " threads, repeat " << repeat;
    }
  }
}

}  // namespace
}  // namespace venlora::spatial_econ
