/*
 * Checks the weighted least-squares grid search that picks a kernel, range, sill and nugget for a
 * set of semivariogram bins. Most tests go through the local fit helper, which turns braced lists
 * into the vectors that fit_variogram_wls receives. They cover the error sum itself, the choice
 * among equal candidates, the order of input checks, and the JSON form of the result. Expected
 * sums come from hand-worked numbers, from bins generated by a known model, or from a
 * recomputation in the test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geostats/variogram/fit_json.hpp"
#include "geostats/variogram/semivariogram.hpp"
#include "geostats/variogram/wls_fit.hpp"
#include "geostats_test_util.hpp"
#include "support/json/record.hpp"

namespace gs = venlora::geostats;
using gs::CovarianceKernel;
using gs::VariogramBin;
using gs::testing::error_text;

namespace {

CovarianceKernel kernel(const char* name) { return *gs::parse_covariance_kernel(name); }

// Owns its arguments by value, so test cases can write bins and grids as braced lists, including
// empty ones. Without a backend argument the choice is left to fit_variogram_wls.
gs::GeostatsResult<gs::VariogramFit> fit(std::vector<VariogramBin> bins, std::vector<CovarianceKernel> kernels,
                                         std::vector<double> ranges, std::vector<double> sills,
                                         std::vector<double> nuggets,
                                         std::optional<std::string_view> backend = std::nullopt) {
  return gs::fit_variogram_wls(bins, kernels, ranges, sills, nuggets, backend);
}

}  // namespace

TEST(VariogramFit, WorkedExampleIsBitExact) {
  // gamma = 1 - exp(-1) (+ 0.1), weighted error 2 * (0.5 - gamma)^2.
  auto r = fit({{0, 2, 1, 0.5, 2}}, {}, {1.0}, {1.0}, {0.0, 0.1}, "cpu");
  ASSERT_TRUE(r.has_value()) << error_text(r);
  // gamma is 0.63212, the residual -0.13212 and its square 0.017456; times the pair count 2 that
  // gives 0.034912. Nugget 0.1 would raise gamma further from 0.5, so nugget 0 wins. The kernel
  // list is empty, yet the result names the exponential kernel.
  EXPECT_EQ(venlora::json::to_json(*r),
            "{\"kernel\":\"exponential\",\"nugget\":0.0,\"range\":1.0,\"sill\":1.0,\"weighted_sse\":0.03491168413034074}");
  auto second = fit({{0, 2, 1, 0.5, 2}}, {}, {1.0}, {1.0}, {0.1}, "cpu");
  // With 0.1 as the sole nugget, gamma is 0.73212 and the sum 2 * 0.23212^2 = 0.10776.
  EXPECT_EQ(second->weighted_sse, 0.10775990766176378);
}

TEST(VariogramFit, TiesGoToTheEarliestCandidate) {
  // At lag 0 the semivariance is just the nugget, 0.25, whatever the kernel and range, so all four
  // candidates reach a sum of 0. The ranges are listed in descending order to tell "first listed"
  // from "smallest".
  auto r = fit({{0, 1, 0, 0.25, 3}}, {kernel("matern52"), kernel("exp")}, {2.0, 1.0}, {1.0}, {0.25});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->kernel.name(), "matern_5_2");
  EXPECT_EQ(r->range, 2.0);
  EXPECT_EQ(r->weighted_sse, 0.0);
}

TEST(VariogramFit, RecoversTheModelThatMadeTheBins) {
  // Bins from the model's own semivariance: the generating candidate has sum 0.
  gs::NearestNeighborGpConfig model;
  model.kernel = kernel("matern32");
  model.range = 3.0;
  model.sill = 2.0;
  model.nugget = 0.25;
  std::vector<VariogramBin> bins;
  for (int b = 0; b < 10; ++b) {
    const double c = b + 0.5;
    // Pair counts run from 10 to 19, so the bins carry unequal weights.
    bins.push_back({double(b), b + 1.0, c, gs::semivariance_at_distance(model, c), std::uint64_t(10 + b)});
  }
  // 4 kernels x 4 ranges x 3 sills x 3 nuggets make 144 candidates, with the generating one inside
  // the grid rather than at its start, so the tie rule cannot pick it by default.
  auto r = fit(bins, {kernel("exp"), kernel("rbf"), kernel("matern32"), kernel("matern52")}, {1.0, 2.0, 3.0, 4.0},
               {1.0, 2.0, 3.0}, {0.0, 0.25, 0.5});
  ASSERT_TRUE(r.has_value()) << error_text(r);
  EXPECT_EQ(r->kernel.name(), "matern_3_2");
  EXPECT_EQ(r->range, 3.0);
  EXPECT_EQ(r->sill, 2.0);
  EXPECT_EQ(r->nugget, 0.25);
  // Exactly 0 needs the search to evaluate the model with the same rounding as
  // semivariance_at_distance; an algebraically equal formula could leave a tiny residue.
  EXPECT_EQ(r->weighted_sse, 0.0);
  // The same grid on one and on eight threads.
  auto go = [&] { return venlora::json::to_json(*fit(bins, {}, {0.5, 1.0, 2.5}, {1.5, 2.5}, {0.1, 0.3}, "cpu")); };
  // Comparing the JSON text covers the chosen parameters and the sum in one step.
  EXPECT_EQ(gs::testing::with_threads(1, go), gs::testing::with_threads(8, go));
}

TEST(VariogramFit, ChecksComeInOrder) {
  // Field order is lag_start, lag_end, lag_center, semivariance, pair_count; the failing bins
  // below mostly change one of them.
  const VariogramBin good{0, 2, 1, 0.5, 2};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    gs::GeostatsResult<gs::VariogramFit> result;
    const char* message;
  };
  // Several rows break more than one rule, and the message shows which check runs first: a bad bin
  // is reported before range 0, and range 0 before sill 0 and nugget -1. The last rows overflow at
  // successive stages. 0.632 * 1.5e308 + 1e308 is about 1.95e308, above the largest double; 1e300
  // squared overflows within one bin; 1e154^2 and 1.2e154^2 are finite, but their sum, 2.44e308,
  // is not.
  const Case cases[] = {
      {fit({}, {}, {1}, {1}, {0}), "variogram fitting requires bins and nonempty candidate grids"},
      {fit({good}, {}, {1}, {}, {0}), "variogram fitting requires bins and nonempty candidate grids"},
      {fit({good, {-1, 2, 1, 0.5, 2}}, {}, {0}, {1}, {0}), "variogram bin 1 lag_start must be finite and nonnegative"},
      {fit({{1, 1, 1, 0.5, 2}}, {}, {1}, {1}, {0}), "variogram bin 0 lag_end must be finite and greater than lag_start"},
      {fit({{0, 2, 2.5, 0.5, 2}}, {}, {1}, {1}, {0}), "variogram bin 0 lag_center must be finite and within its lag bounds"},
      {fit({{0, 2, nan, 0.5, 2}}, {}, {1}, {1}, {0}), "variogram bin 0 lag_center must be finite and within its lag bounds"},
      {fit({{0, 2, 1, -0.5, 2}}, {}, {1}, {1}, {0}), "variogram bin 0 semivariance must be finite and nonnegative"},
      {fit({{0, 2, 1, 0.5, 0}}, {}, {1}, {1}, {0}), "variogram bin 0 pair_count must be positive"},
      {fit({good}, {}, {1, 0}, {0}, {-1}), "range candidates must contain only finite positive values"},
      {fit({good}, {}, {1}, {INFINITY}, {-1}), "sill candidates must contain only finite positive values"},
      {fit({good}, {}, {1}, {1}, {0, -1}), "nugget candidates must contain only finite nonnegative values"},
      {fit({good}, {}, {1}, {1}, {0}, "nonesuch"),
       "unknown compute backend nonesuch; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {fit({good}, {}, {1}, {1.5e308}, {1e308}, "cpu"), "variogram candidate produced an invalid semivariance"},
      {fit({{0, 2, 1, 1e300, 1ull << 40}}, {}, {1}, {1}, {0}, "cpu"),
       "variogram candidate produced a non-finite weighted error"},
      {fit({{0, 2, 1, 1e154, 1}, {0, 2, 1, 1.2e154, 1}}, {}, {1}, {1}, {0}, "cpu"), "variogram weighted SSE is not finite"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.result), std::string("invalid input: ") + c.message);
  // Edges that pass: centre on a bound, nugget 0, negative zero.
  EXPECT_TRUE(fit({{0, 2, 0, 0.5, 2}, {-0.0, 2, 2, 0.5, 2}}, {}, {1}, {1}, {-0.0}).has_value());
}

TEST(VariogramFit, AcceptsTheBinsOfTheSemivariogram) {
  const auto p = gs::testing::random_points(200, 3);
  const auto z = gs::testing::random_values(200, 4, 2.0);
  const auto bins = *gs::empirical_semivariogram(p, z, 12, std::nullopt, 0.0, 1.0, std::nullopt);
  auto r = gs::fit_variogram_wls(bins, std::vector<CovarianceKernel>{kernel("exp"), kernel("rbf")},
                                 std::vector<double>{1, 2, 4}, std::vector<double>{0.2, 0.4}, std::vector<double>{0, 0.1},
                                 "cpu");
  ASSERT_TRUE(r.has_value()) << error_text(r);
  // The winner's sum is recomputed here from its definition.
  gs::NearestNeighborGpConfig c;
  c.kernel = r->kernel;
  c.range = r->range;
  c.sill = r->sill;
  c.nugget = r->nugget;
  double sse = 0.0;
  for (const auto& b : bins) {
    const double e = b.semivariance - gs::semivariance_at_distance(c, b.lag_center);
    // The squared residual is taken at the bin's lag centre and weighted by its number of pairs.
    sse += b.pair_count * e * e;
  }
  // The tolerance is relative to the sum, leaving room for a different rounding order.
  EXPECT_NEAR(r->weighted_sse, sse, 1e-12 * sse);
}

TEST(VariogramFit, JsonFormReadsBackInEverySpellingOfTheKernel) {
  const std::string text =
      "{\"kernel\":\"Matern-5/2\",\"nugget\":0.25,\"range\":1e+17,\"sill\":2.0,\"weighted_sse\":0.5}";
  auto read = venlora::json::parse_json_text<gs::VariogramFit>(text);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  // Writing normalises the spelling: "Matern-5/2" comes back as "matern_5_2", while the numbers
  // keep their text.
  EXPECT_EQ(venlora::json::to_json(*read),
            "{\"kernel\":\"matern_5_2\",\"nugget\":0.25,\"range\":1e+17,\"sill\":2.0,\"weighted_sse\":0.5}");
  auto unknown = venlora::json::parse_json_text<gs::VariogramFit>(
      "{\"kernel\":\"cubic\",\"nugget\":0.25,\"range\":1.0,\"sill\":2.0,\"weighted_sse\":0.5}");
  ASSERT_FALSE(unknown.has_value());
  // Searches for a substring, so the reader may put context around the kernel's own message.
  EXPECT_NE(unknown.error().message().find("unknown covariance kernel cubic"), std::string::npos)
      << unknown.error().message();
}
