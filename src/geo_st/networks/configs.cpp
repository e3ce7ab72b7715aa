/*
 * Checks the values of each network configuration before a model is built or fitted with it, one
 * overload per type, with zero counts tested first.
 */
#include "geo_st/networks/configs.hpp"

#include <cmath>

namespace venlora::geo_st {

namespace {
// The finiteness test is there for infinity, which would pass v > 0; NaN fails both.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }

// Any finite ridge is taken (the fit floors it at 1e-8, so a negative one
// acts as that floor); NaN or infinity could not be saved and read back.
GeoStStatus check_ridge(double ridge) {
  if (!std::isfinite(ridge)) return invalid_frame("ridge must be finite");
  return {};
}
}  // namespace

// The teacher forcing ends have no rule here; a mean outside 0 to 1 is clamped in
// dcrnn_teacher_forcing_ratio.
GeoStStatus check_config(const DcrnnConfig& c) {
  if (c.diffusion_steps == 0 || c.hidden_size == 0 || c.epochs == 0)
    return invalid_frame("diffusion_steps, hidden_size, and epochs must be positive");
  if (!positive_finite(c.learning_rate)) return invalid_frame("learning_rate must be positive");
  VL_TRY(check_ridge(c.ridge));
  return {};
}

GeoStStatus check_config(const GraphWaveNetConfig& c) {
  if (c.lookback == 0 || c.dilation_depth == 0 || c.hidden_size == 0 || c.epochs == 0)
    return invalid_frame("lookback, dilation_depth, hidden_size, and epochs must be positive");
  if (!positive_finite(c.learning_rate)) return invalid_frame("learning_rate must be positive");
  VL_TRY(check_ridge(c.ridge));
  return {};
}

GeoStStatus check_config(const STAEformerConfig& c) {
  if (c.lookback == 0 || c.attention_heads == 0 || c.hidden_size == 0 || c.epochs == 0)
    return invalid_frame("lookback, attention_heads, hidden_size, and epochs must be positive");
  if (!positive_finite(c.learning_rate)) return invalid_frame("learning_rate must be positive");
  VL_TRY(check_ridge(c.ridge));
  return {};
}

// Stricter on the ridge than the other three, which accept a negative one.
GeoStStatus check_config(const DelayAwareGraphConfig& c) {
  if (c.horizon == 0) return invalid_frame("horizon must be positive");
  if (!std::isfinite(c.ridge) || c.ridge < 0.0) return invalid_frame("ridge must be finite and non-negative");
  // An empty prior passes, as the loop does not run. The number of entries cannot be matched to
  // the edges here, since the configuration does not hold the graph.
  for (std::uint64_t d : c.edge_delay_prior)
    if (d == 0) return invalid_frame("edge_delay_prior values must be positive");
  return {};
}

}  // namespace venlora::geo_st
