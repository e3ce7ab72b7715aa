// The causal geo core on its own (no Python): a synthetic
// difference-in-differences fit with 200 placebo fits on 60 units x 40
// periods (5 treated, true effect 5.0), and the spillover distances of
// 1,000 treated x 1,000 control units. Prints the min and median of repeats
// in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "geo_causal/sdid/estimator.hpp"
#include "geo_causal/spillover/spillover.hpp"
#include "support/random.hpp"

namespace {

using namespace venlora;
using namespace venlora::geo_causal;

// Times two causal computations on panels generated from fixed seeds, one for the estimator and
// one for the distances. The panels are built once, outside the clock, and every repeat reads the
// same const panel. A failed computation aborts the program, so no time is printed for it. The
// timing helper needs at least one repeat, because it reads the first sorted sample.
void time(const char* name, int repeats, const std::function<void()>& fn) {
  std::vector<double> ms;
  for (int r = 0; r < repeats; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%-40s min %9.3f ms  median %9.3f ms\n", name, ms.front(), ms[ms.size() / 2]);
}

GeoCausalPanel sdid_panel() {
  SplitMix64 rng(5);
  std::vector<GeoPanelRow> rows;
  for (int u = 0; u < 60; ++u) {
    const double level = 50.0 + 10.0 * rng.next_f64();
    for (int t = 0; t < 40; ++t) {
      GeoPanelRow row;
      row.unit_id = "geo-" + std::to_string(1000 + u);
      char label[16];
      // Zero padding makes text order match time order: "t05" sorts before "t10".
      std::snprintf(label, sizeof label, "t%02d", t);
      row.time = label;
      row.treated = u < 5;
      // Each unit has its own level, and all share a trend of 0.3 per period. The effect starts at
      // t = 30, matching the "t30" passed to the estimator: a treated unit at t = 30 gets level +
      // 9 + 5 plus noise within 0.5.
      row.outcome = level + 0.3 * t + rng.next_f64() - 0.5 + (row.treated && t >= 30 ? 5.0 : 0.0);
      rows.push_back(std::move(row));
    }
  }
  return std::move(*GeoCausalPanel::make(std::move(rows), {}));
}

// One period with 2,000 units, the first 1,000 treated. Coordinates are uniform in degrees over
// the whole globe.
GeoCausalPanel spatial_panel() {
  SplitMix64 rng(9);
  std::vector<GeoPanelRow> rows;
  for (int u = 0; u < 2000; ++u) {
    GeoPanelRow row;
    row.unit_id = "u" + std::to_string(10000 + u);
    row.time = "t";
    row.treated = u < 1000;
    row.latitude = rng.next_f64() * 180.0 - 90.0;
    row.longitude = rng.next_f64() * 360.0 - 180.0;
    rows.push_back(std::move(row));
  }
  return std::move(*GeoCausalPanel::make(std::move(rows), {}));
}

}  // namespace

int main() {
  const GeoCausalPanel panel = sdid_panel();
  time("synthetic DID fit + 200 placebos", 15, [&] {
    // A new estimator per repeat keeps one fit from reusing another's state. The fit comes first,
    // and || skips the placebos if it fails.
    auto e = SyntheticDIDEstimator::make("t30", 7, "cpu");
    if (!e->fit(panel).has_value() || !e->placebo_estimates(200).has_value()) std::abort();
  });
  const GeoCausalPanel points = spatial_panel();
  time("spillover distances 1000 x 1000", 7, [&] {
    if (!panel_spillover_diagnostics(points, "cpu").has_value()) std::abort();
  });
  return 0;
}
