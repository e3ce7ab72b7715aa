/*
 * Configures the Huber loss and supplies its per-row and per-node terms. Python parameters are
 * validated on the way in, and `check` repeats the test for configurations built any other way.
 * Training starts from the weighted mean, rows then yield clamped residuals, and node losses are
 * measured around a lambda-shrunk mean.
 */
#pragma once
// Huber loss: squared near zero, absolute beyond `delta`.
#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct HuberLossConfig {
  // Brace initialisation accepts any value here; from_python and check are what enforce a
  // positive, finite delta.
  double delta = 1.0;

  static constexpr std::string_view kPythonName = "huber";
  static constexpr std::array<std::string_view, 0> kPythonAliases{};
  static constexpr std::string_view kJsonTag = "Huber";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;

  static Result<HuberLossConfig, std::string> from_python(const LossParameters& p) {
    if (!(std::isfinite(p.delta) && p.delta > 0.0))
      return std::unexpected(std::string("huber_delta must be positive and finite"));
    return HuberLossConfig{p.delta};
  }
  void to_python(LossParameters& p) const { p.delta = delta; }
  bool saves() const { return std::isfinite(delta); }
  Result<void, std::string> check(bool linear_leaves) const {
    if (!(std::isfinite(delta) && delta > 0.0))
      return std::unexpected(std::string("huber delta must be positive and finite"));
    if (linear_leaves) return std::unexpected(std::string("huber loss currently requires constant leaves"));
    return {};
  }
  std::optional<double> target_log_offset() const { return std::nullopt; }

  Result<double, std::string> initial_prediction(std::span<const double> y,
                                                 std::optional<std::span<const double>> w) const {
    return weighted_mean(y, w);
  }
  // With delta 1, a target of 5 against a prediction of 2 gives 3, clamped to 1, while 1.5 against
  // 2 stays -0.5. std::clamp needs its low bound not above its high one, so delta must not be
  // negative.
  double pseudo_residual(double y, double prediction) const { return std::clamp(y - prediction, -delta, delta); }

  std::optional<double> leaf_quantile() const { return std::nullopt; }
  // The clamped residual is in the target's units, as `delta` is.
  std::optional<double> residual_leaf_quantile() const { return std::nullopt; }
  double row_loss(double residual) const { return huber_term(residual, delta); }
  double node_loss(std::span<const double> targets, std::span<const double> weights,
                   std::span<const std::uint64_t> rows, double lambda) const {
    return gathered_rows_loss(*this, targets, weights, rows, lambda);
  }
  // The centre is the shrunk mean for this lambda, not the point that minimises the Huber loss, so
  // the result depends on lambda through the centre alone.
  double gathered_node_loss(std::span<const double> y, std::span<const double> w, double lambda) const {
    return gathered_centred_loss(y, w, gathered_shrunk_mean(y, w, lambda),
                                 [&](double u) { return huber_term(u, delta); });
  }
  std::optional<ThresholdSweepForm> sweep_form() const {
    // The second value is the family's own parameter: delta here, the quantile level 0.5 in the
    // absolute loss.
    return ThresholdSweepForm{ThresholdSweepForm::Family::Huber, delta};
  }
};

}  // namespace venlora::core
