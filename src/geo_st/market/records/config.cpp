/*
 * Checks a market configuration in three stages, backend, numbers and quantile levels, and reports
 * the first stage that fails.
 */
#include "geo_st/market/records/config.hpp"

#include <cmath>

#include "accelerator/routing/backend.hpp"

namespace venlora::geo_st {

std::string default_backend_name() { return "cpu"; }

namespace {

bool positive(double v) { return std::isfinite(v) && v > 0.0; }

// NaN and infinity are refused for every floating-point setting tested here. The two strengths may
// add up to exactly 1; the defaults give 0.55 + 0.35 = 0.9.
bool numbers_ok(const MarketStructureConfig& c) {
  // -0.0 is not below zero.
  return c.top_k >= 1 && c.top_k <= 8 && c.neural_hidden_dim != 0 && c.head_epochs != 0 &&
         positive(c.head_learning_rate) && positive(c.huber_delta) && std::isfinite(c.graph_strength) &&
         c.local_strength >= 0.0 && c.graph_strength >= 0.0 && std::isfinite(c.local_strength) &&
         !(c.graph_strength + c.local_strength > 1.0) && std::isfinite(c.correlation_floor) &&
         positive(c.shift_zscore);
}

bool levels_ok(const std::vector<double>& levels) {
  if (levels.empty()) return false;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const double q = levels[i];
    if (!std::isfinite(q) || !(q > 0.0) || !(q < 1.0)) return false;
    // Duplicates fail too: 0.1, 0.5, 0.5 stops at the third level.
    if (i > 0 && !(levels[i - 1] < q)) return false;
  }
  return true;
}

}  // namespace

GeoStStatus MarketStructureConfig::validate() const {
  // Only the outcome counts here; the selected backend is not stored, so create selects again.
  auto selection = accelerator::select_backend_for_operation(backend, accelerator::AcceleratorOperation::Dense);
  if (!selection) return invalid_frame("invalid market accelerator backend: " + selection.error().display());
  if (!numbers_ok(*this)) return invalid_frame("invalid market structure configuration");
  if (!levels_ok(quantile_levels)) return invalid_frame("quantile levels must be strictly increasing values in (0, 1)");
  return {};
}

}  // namespace venlora::geo_st
