#pragma once
// Pinball loss of the `alpha` quantile.
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct QuantileLossConfig {
  double alpha = 0.5;

  static constexpr std::string_view kPythonName = "quantile";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"pinball"}};
  static constexpr std::string_view kJsonTag = "Quantile";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;

  bool level_valid() const { return std::isfinite(alpha) && alpha > 0.0 && alpha < 1.0; }

  static Result<QuantileLossConfig, std::string> from_python(const LossParameters& p) {
    if (!QuantileLossConfig{p.alpha}.level_valid())
      return std::unexpected(std::string("quantile_alpha must be finite and in (0, 1)"));
    return QuantileLossConfig{p.alpha};
  }
  void to_python(LossParameters& p) const { p.alpha = alpha; }
  bool saves() const { return std::isfinite(alpha); }
  Result<void, std::string> check(bool linear_leaves) const {
    if (!level_valid()) return std::unexpected(std::string("quantile alpha must be finite and in (0, 1)"));
    if (linear_leaves) return std::unexpected(std::string("quantile loss currently requires constant leaves"));
    return {};
  }
  std::optional<double> target_log_offset() const { return std::nullopt; }

  Result<double, std::string> initial_prediction(std::span<const double> y,
                                                 std::optional<std::span<const double>> w) const {
    if (!level_valid()) return std::unexpected(std::string("quantile alpha must be finite and in (0, 1)"));
    return quantile_initial_prediction(y, w, alpha);
  }
  double pseudo_residual(double y, double prediction) const { return y > prediction ? alpha : alpha - 1.0; }

  std::optional<double> leaf_quantile() const { return alpha; }
  // The pseudo-residuals are alpha or alpha - 1 whatever the target's units,
  // so a grown leaf would move the prediction by at most about one learning
  // rate; its value is taken from the residuals instead.
  std::optional<double> residual_leaf_quantile() const { return alpha; }
  double row_loss(double residual) const { return pinball_term(residual, alpha); }
  double node_loss(std::span<const double> targets, std::span<const double> weights,
                   std::span<const std::uint64_t> rows, double) const {
    return pinball_node_loss(targets, weights, rows, alpha);
  }
  double gathered_node_loss(std::span<const double> y, std::span<const double> w, double) const {
    return gathered_centred_loss(y, w, weighted_quantile(y, w, alpha), [&](double u) { return pinball_term(u, alpha); });
  }
  std::optional<ThresholdSweepForm> sweep_form() const {
    return ThresholdSweepForm{ThresholdSweepForm::Family::Pinball, alpha};
  }
};

}  // namespace venlora::core
