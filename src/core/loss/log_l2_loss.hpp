#pragma once
// Squared error of log(target + offset).
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct LogL2LossConfig {
  double offset = 1.0;

  static constexpr std::string_view kPythonName = "log_l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 2> kPythonAliases{{"log", "log_squared_error"}};
  static constexpr std::string_view kJsonTag = "LogL2";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = true;

  static Result<LogL2LossConfig, std::string> from_python(const LossParameters& p) {
    if (!(std::isfinite(p.offset) && p.offset > 0.0))
      return std::unexpected(std::string("log_offset must be positive and finite"));
    if (!(std::abs(p.offset - 1.0) <= 1e-12))
      return std::unexpected(std::string("log_l2 currently supports log_offset=1.0"));
    return LogL2LossConfig{p.offset};
  }
  void to_python(LossParameters& p) const { p.offset = offset; }
  bool saves() const { return std::isfinite(offset); }
  Result<void, std::string> check(bool linear_leaves) const {
    if (std::fabs(offset - 1.0) > 1e-12) return std::unexpected(std::string("log_l2 currently supports offset=1.0"));
    if (linear_leaves) return std::unexpected(std::string("log_l2 loss currently requires constant leaves"));
    return {};
  }
  // Trees fit log(target + offset); predictions map back through expm1.
  std::optional<double> target_log_offset() const { return offset; }

  Result<double, std::string> initial_prediction(std::span<const double> y,
                                                 std::optional<std::span<const double>> w) const {
    return validated_weighted_mean(y, w);
  }
  double pseudo_residual(double y, double prediction) const { return y - prediction; }

  std::optional<double> leaf_quantile() const { return std::nullopt; }
  double row_loss(double residual) const { return residual * residual; }
  double node_loss(std::span<const double> targets, std::span<const double> weights,
                   std::span<const std::uint64_t> rows, double) const {
    return squared_node_loss(targets, weights, rows);
  }
  double gathered_node_loss(std::span<const double> y, std::span<const double> w, double) const {
    return gathered_squared_loss(y, w);
  }
  std::optional<ThresholdSweepForm> sweep_form() const { return ThresholdSweepForm{ThresholdSweepForm::Family::Squared}; }
};

}  // namespace venlora::core
