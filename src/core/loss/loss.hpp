#pragma once
// Regression losses: starting constants, per-round pseudo-residuals, and the
// weighted quantiles and node losses that tree induction compares splits with.
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/loss/huber_loss.hpp"
#include "core/loss/l1_loss.hpp"
#include "core/loss/l2_loss.hpp"
#include "core/loss/log_l2_loss.hpp"
#include "core/loss/loss_terms.hpp"
#include "core/loss/quantile_loss.hpp"
#include "support/result.hpp"

namespace venlora::core {

// What every regression loss carries; code reaches it through std::visit.
template <class L>
concept RegressionLoss = requires(const L& loss, LossParameters& parameters, std::span<const double> values,
                                  std::span<const std::uint64_t> rows, std::optional<std::span<const double>> weights,
                                  double x) {
  { L::kPythonName } -> std::convertible_to<std::string_view>;
  L::kPythonAliases;  // other spellings the Python option accepts
  { L::kJsonTag } -> std::convertible_to<std::string_view>;
  { L::kNeedsExactSplits } -> std::convertible_to<bool>;
  { L::kSquared } -> std::convertible_to<bool>;
  // The loss the Python parameters give, or the message of the first bad one.
  { L::from_python(parameters) } -> std::same_as<Result<L, std::string>>;
  // Writes its own parameter back for the Python getters.
  { loss.to_python(parameters) } -> std::same_as<void>;
  // Whether every parameter is finite, so a saved configuration reads back.
  { loss.saves() } -> std::same_as<bool>;
  // The training configuration's checks of the loss, given whether leaves are linear.
  { loss.check(true) } -> std::same_as<Result<void, std::string>>;
  // The offset when trees fit log(target + offset) instead of the target.
  { loss.target_log_offset() } -> std::same_as<std::optional<double>>;
  { loss.initial_prediction(values, weights) } -> std::same_as<Result<double, std::string>>;
  { loss.pseudo_residual(x, x) } -> std::same_as<double>;
  // The level of the weighted quantile a leaf takes; none: the shrunken mean.
  { loss.leaf_quantile() } -> std::same_as<std::optional<double>>;
  // The level of the weighted quantile of the residuals (target minus current
  // prediction) that a grown tree's leaves are refitted to, for a loss whose
  // pseudo-residuals are not in the target's units; none: leaves stay as grown.
  { loss.residual_leaf_quantile() } -> std::same_as<std::optional<double>>;
  // One row's unweighted loss at a residual.
  { loss.row_loss(x) } -> std::same_as<double>;
  // A node's loss about its own best constant; `x` is the leaves' shrinkage.
  { loss.node_loss(values, values, rows, x) } -> std::same_as<double>;
  { loss.gathered_node_loss(values, values, x) } -> std::same_as<double>;
  { loss.sweep_form() } -> std::same_as<std::optional<ThresholdSweepForm>>;
};

// One header per loss; adding a loss is its header and one entry here.
using LossKinds = std::variant<L2Loss, L1Loss, HuberLossConfig, LogL2LossConfig, QuantileLossConfig>;

template <class V>
inline constexpr bool kAllRegressionLosses = false;
template <class... L>
inline constexpr bool kAllRegressionLosses<std::variant<L...>> = (RegressionLoss<L> && ...);
static_assert(kAllRegressionLosses<LossKinds>);

struct LossConfig {
  LossKinds value;

  bool is_squared() const {
    return std::visit([](const auto& l) { return std::decay_t<decltype(l)>::kSquared; }, value);
  }
  bool needs_exact_splits() const {
    return std::visit([](const auto& l) { return std::decay_t<decltype(l)>::kNeedsExactSplits; }, value);
  }
  std::string_view python_name() const {
    return std::visit([](const auto& l) { return std::decay_t<decltype(l)>::kPythonName; }, value);
  }
  void to_python(LossParameters& parameters) const {
    std::visit([&](const auto& l) { l.to_python(parameters); }, value);
  }
  bool saves() const {
    return std::visit([](const auto& l) { return l.saves(); }, value);
  }
  Result<void, std::string> check(bool linear_leaves) const {
    return std::visit([&](const auto& l) { return l.check(linear_leaves); }, value);
  }
  std::optional<double> target_log_offset() const {
    return std::visit([](const auto& l) { return l.target_log_offset(); }, value);
  }
  std::optional<double> leaf_quantile() const {
    return std::visit([](const auto& l) { return l.leaf_quantile(); }, value);
  }
  std::optional<double> residual_leaf_quantile() const {
    return std::visit([](const auto& l) { return l.residual_leaf_quantile(); }, value);
  }
  std::optional<ThresholdSweepForm> sweep_form() const {
    return std::visit([](const auto& l) { return l.sweep_form(); }, value);
  }
};

Result<double, std::string> ranked_probability_score(std::span<const double> probabilities, std::uint64_t observed_rank);

// Loss-level operations of the fit driver. Errors are bare messages.
Result<double, std::string> initial_prediction(const LossConfig& loss, std::span<const double> targets,
                                               std::optional<std::span<const double>> weights);
double pseudo_residual(const LossConfig& loss, double target, double prediction);
std::vector<double> robust_huber_weights(std::span<const double> residuals, double k);

}  // namespace venlora::core
