/*
 * Runs the kriging operations once in a pool of one thread and once in a pool of eight, then
 * requires equal results. run_all uses fixed seeds and collects its results in Outputs, so the
 * thread count is the sole intended difference between the runs.
 */
#include <gtest/gtest.h>

#include "geostats/kriging/leave_one_out.hpp"
#include "geostats/kriging/predict.hpp"
#include "geostats/kriging/variogram.hpp"
#include "kriging_test_util.hpp"
#include "support/parallel.hpp"

namespace venlora::geostats::kriging {
namespace {

using testing::field;
using testing::targets_near;

struct Outputs {
  std::vector<KrigingPrediction> all, limited, loo;
  std::vector<EmpiricalVariogramBin> bins;
  KrigingConfig fitted;
  double sse = 0.0;
};

Outputs run_all() {
  const auto obs = field(260, 9);
  // More targets than observations: targets 260 to 332 repeat the first 73 positions.
  const auto targets = targets_near(obs, 333, 0.2);
  KrigingConfig c;
  c.range = 3.0;
  c.nugget = 0.01;
  c.drift = KrigingDrift::Linear;
  Outputs out;
  out.all = ordinary_kriging_predict_many(obs, targets, c, "cpu").value();
  // A copy, so that the leave-one-out run below still uses c without the neighbour limit.
  auto limited = c;
  limited.max_neighbors = 15;
  out.limited = ordinary_kriging_predict_many(obs, targets, limited, "cpu").value();
  out.loo = ordinary_kriging_leave_one_out(std::span(obs).first(90), c, "cpu").value();
  out.bins = empirical_variogram(obs, 25, std::nullopt, 30.0, 2.0, "cpu").value();
  const std::vector<double> ranges = {0.5, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0};
  auto fit = fit_ordinary_kriging_variogram(obs, {}, ranges, {}, {}, 25, 0.0, 1.0, "cpu").value();
  out.fitted = fit.config;
  out.sse = fit.weighted_sse;
  return out;
}

TEST(KrigingThreads, OneAndEightThreadsAgreeToTheBit) {
  parallel::Pool one(1), eight(8);
  const Outputs a = one.run(run_all);
  const Outputs b = eight.run(run_all);
  // Exact equality, without tolerance: a sum whose grouping depended on the thread count could
  // differ in its last bits and fail here.
  EXPECT_EQ(a.all, b.all);
  EXPECT_EQ(a.limited, b.limited);
  EXPECT_EQ(a.loo, b.loo);
  EXPECT_EQ(a.bins, b.bins);
  EXPECT_EQ(a.fitted, b.fitted);
  EXPECT_EQ(a.sse, b.sse);
}

}  // namespace
}  // namespace venlora::geostats::kriging
