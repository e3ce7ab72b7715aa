#pragma once
// The bound a recursive forecast of the graph models stays inside, judged in
// the model's own standardised units so that it falls at the same step in
// every unit and at every level: step k may leave the history's range by at
// most 100 times (the range plus the distance the history's own trend or
// growth travels in k steps). A forecast that continues what the history
// shows passes; one that leaves a stationary history's range by orders of
// magnitude is refused where it leaves the bound, instead of being handed on
// as huge or infinite numbers.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "geo_st/error.hpp"

namespace venlora::geo_st {

class ForecastStepGuard {
 public:
  // `history` is the fitted history in standardised units, [time][node];
  // cells that are not finite are left out.
  explicit ForecastStepGuard(const std::vector<std::vector<double>>& history);

  // Nothing while every value of step `step` (1-based) is finite, in the
  // target's units too, and inside the bound; else InvalidFrame "<model>
  // forecast runs away at step <step>: a value is not finite or beyond 100
  // times the training magnitude".
  GeoStStatus check(std::string_view model, std::uint64_t step, std::span<const double> standardised,
                    std::span<const double> in_units) const;

  // The refusal `check` gives at step `step`, for a model that finds a step
  // out of reach before it has values to check (a sum of them overflows).
  static GeoStError runaway(std::string_view model, std::uint64_t step);

  // How far past the history's range step `step` may reach.
  double allowance(std::uint64_t step) const;

 private:
  struct Growth {
    double last_step;  // the history's last step, as its growth gives it
    double rate;       // > 1, per step
  };
  double lo_ = 0.0, hi_ = 0.0, span_ = 1.0;
  double trend_ = 0.0;  // the largest steady drift a node shows, per step
  std::vector<Growth> growth_;
};

}  // namespace venlora::geo_st
