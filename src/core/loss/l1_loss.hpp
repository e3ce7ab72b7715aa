#pragma once
// Absolute error: leaves are weighted medians.
#include <array>
#include <cmath>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/loss/loss_terms.hpp"

namespace venlora::core {

struct L1Loss {
  static constexpr std::string_view kPythonName = "l1";
  // Other spellings the Python option accepts.
  static constexpr std::array<std::string_view, 4> kPythonAliases{{"mae", "lad", "absolute_error", "least_absolute_deviation"}};
  static constexpr std::string_view kJsonTag = "L1";
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = true;
  // Splits compare squared errors (on the target or its log).
  static constexpr bool kSquared = false;

  static Result<L1Loss, std::string> from_python(const LossParameters&) { return L1Loss{}; }
  void to_python(LossParameters&) const {}
  bool saves() const { return true; }
  Result<void, std::string> check(bool linear_leaves) const {
    if (linear_leaves) return std::unexpected(std::string("l1 loss currently requires constant leaves"));
    return {};
  }
  std::optional<double> target_log_offset() const { return std::nullopt; }

  Result<double, std::string> initial_prediction(std::span<const double> y,
                                                 std::optional<std::span<const double>> w) const {
    return weighted_median(y, w);
  }
  double pseudo_residual(double y, double prediction) const { return y - prediction; }

  std::optional<double> leaf_quantile() const { return 0.5; }
  // The pseudo-residual is the residual itself, so the grown leaves already
  // are its medians.
  std::optional<double> residual_leaf_quantile() const { return std::nullopt; }
  double row_loss(double residual) const { return std::fabs(residual); }
  double node_loss(std::span<const double> targets, std::span<const double> weights,
                   std::span<const std::uint64_t> rows, double) const {
    return absolute_node_loss(targets, weights, rows);
  }
  double gathered_node_loss(std::span<const double> y, std::span<const double> w, double) const {
    return gathered_centred_loss(y, w, weighted_quantile(y, w, 0.5), [](double u) { return std::fabs(u); });
  }
  std::optional<ThresholdSweepForm> sweep_form() const {
    return ThresholdSweepForm{ThresholdSweepForm::Family::Absolute, 0.5};
  }
};

}  // namespace venlora::core
