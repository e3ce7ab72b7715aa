#pragma once
// Squared error: leaves are weighted means.
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct L2Loss {
  static constexpr std::string_view kPythonName = "l2";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 1> kPythonAliases{{"squared_error"}};
  static constexpr std::string_view kJsonTag = "L2";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = true;

  static Result<L2Loss, std::string> from_python(const LossParameters&) { return L2Loss{}; }
  void to_python(LossParameters&) const {}
  bool saves() const { return true; }
  Result<void, std::string> check(bool) const { return {}; }
  std::optional<double> target_log_offset() const { return std::nullopt; }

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
