// The probabilistic core on its own (no Python): the scores at 1,000,000
// observations and 5 levels, the split conformal quantile, a flow prediction
// of 10,000 rows x 200 draws and a 50 x 200-node diffusion with 100
// scenarios. Prints the min and median of repeats in milliseconds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "prob/conformal/window.hpp"
#include "prob/diffusion/scenarios.hpp"
#include "prob/flow/head.hpp"
#include "prob/flow/prediction.hpp"
#include "prob/scores/brier_pit.hpp"
#include "prob/scores/quantile_scores.hpp"
#include "support/random.hpp"

namespace {

// The median is the middle element after sorting: index 3 of 7 runs, index 2 of 5. At least one
// repeat is needed, since front and the median read from the list.
void time(const char* name, int repeats, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-28s min %9.2f ms   median %9.2f ms\n", name, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main() {
  using namespace venlora::prob;
  const std::size_t n = 1000000;
  venlora::SplitMix64 rng(7);
  std::vector<double> y(n), p(n), t(n), pr(n);
  const std::vector<double> levels{0.05, 0.25, 0.5, 0.75, 0.95};
  std::vector<std::vector<double>> rows(n);
  // Forecasts lie within about half a unit of the truth. The five offsets rise from -1.6 to 1.6 in
  // the order of the levels, so the quantiles of a row never cross.
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = rng.next_f64() * 10;
    p[i] = y[i] + rng.next_f64() - 0.5;
    t[i] = rng.next_f64() < 0.3 ? 1.0 : 0.0;
    pr[i] = rng.next_f64();
    rows[i] = {p[i] - 1.6, p[i] - 0.7, p[i], p[i] + 0.7, p[i] + 1.6};
  }
  std::vector<CentralInterval> intervals;
  for (double a : {0.1, 0.5}) {
    CentralInterval iv{a, std::vector<double>(n), std::vector<double>(n)};
    for (std::size_t i = 0; i < n; ++i) {
      // The half-width is 1 / a, so level 0.1 gives plus or minus 10 and level 0.5 plus or minus
      // 2: the smaller level has the wider interval, and the two are nested.
      iv.lower[i] = p[i] - 1.0 / a;
      iv.upper[i] = p[i] + 1.0 / a;
    }
    intervals.push_back(std::move(iv));
  }
  // Storing to a volatile keeps the compiler from dropping calls whose results nobody reads.
  volatile double sink = 0;
  time("crps 1e6 x 5", 7, [&] { sink = *prob_crps_approximation(y, levels, rows, std::nullopt); });
  time("pinball 1e6", 7, [&] { sink = *prob_pinball_loss(y, p, 0.3, std::nullopt, std::nullopt); });
  // The same loss as the line before, now with a weight vector, so the difference shows the cost
  // of weighting.
  time("pinball weighted 1e6", 7, [&] { sink = *prob_pinball_loss(y, p, 0.3, std::nullopt, pr); });
  time("brier 1e6", 7, [&] { sink = *prob_brier_score(t, pr, std::nullopt, std::nullopt); });
  time("wis 1e6 x 2", 7, [&] { sink = *prob_weighted_interval_score(y, p, intervals, std::nullopt); });
  time("split conformal 1e6", 7,
       [&] { sink = *split_conformal_residual_quantile(y, p, 0.1, {1, 1, 2, 2}); });

  Rows hidden(10000);
  std::vector<double> residuals(hidden.size());
  for (std::size_t i = 0; i < hidden.size(); ++i) {
    hidden[i] = {rng.next_f64(), rng.next_f64(), rng.next_f64(), rng.next_f64()};
    // The target depends on two of the four columns plus slight noise: 0.8 and 0.4 give about 0.6.
    // The flow thus has a real relation to fit.
    residuals[i] = hidden[i][0] - 0.5 * hidden[i][2] + 0.1 * (rng.next_f64() - 0.5);
  }
  // Fitting is done once and not timed; only prediction from the finished artifact is measured.
  auto artifact = *fit_conditional_flow_artifact_json(hidden, residuals, levels, 200, std::string("cpu"));
  std::size_t bytes = 0;
  time("flow predict 1e4 x 200", 5, [&] { bytes = prob_conditional_flow_predict(artifact, hidden, residuals)->size(); });
  std::printf("  text %zu bytes\n", bytes);

  // Each of the 50 rows holds one value for each of the 200 nodes.
  Matrix pf(50, std::vector<double>(200));
  for (auto& r : pf)
    for (auto& v : r) v = rng.next_f64() * 100;
  std::vector<DiffusionEdge> edges;
  // The nodes form a ring, with weight 1.0 forwards and 0.5 backwards. The remainder joins node
  // 199 to node 0, which gives 400 directed edges.
  for (std::uint64_t j = 0; j < 200; ++j) {
    edges.push_back({j, (j + 1) % 200, 1.0});
    edges.push_back({(j + 1) % 200, j, 0.5});
  }
  time("diffusion 50x200, 100", 5, [&] {
    bytes = prob_diffusion_scenario_generate(pf, edges, 100, 3, 1.0, std::nullopt)->size();
  });
  std::printf("  text %zu bytes\n", bytes);
  (void)sink;
}
