#pragma once
// Regression losses: starting constants, per-round pseudo-residuals, and the
// weighted quantiles and node losses that tree induction compares splits with.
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
#include "core/loss/quantile_loss.hpp"
#include "support/result.hpp"

namespace venlora::core {

// One header per loss; adding a loss is its header and one entry here.
using LossKinds = std::variant<L2Loss, L1Loss, HuberLossConfig, LogL2LossConfig, QuantileLossConfig>;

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
};

// Weighted alpha-quantile over the finite values with positive finite weights.
double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha);

double pinball_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows, double alpha);
double absolute_node_loss(std::span<const double> values, std::span<const double> weights,
                          std::span<const std::uint64_t> rows);
double squared_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows);
// One row's value and weight, gathered.
struct WeightedValue {
  double value = 0.0;
  double weight = 0.0;
};
// out[i] = (values[rows[i]], weights[rows[i]]) for every i; long row lists
// are gathered in parallel chunks. `out` holds rows.size() entries.
void gather_weighted_values(std::span<const double> values, std::span<const double> weights,
                            std::span<const std::uint64_t> rows, std::span<WeightedValue> out);
// The same when every weight is exactly 1: the weights are not read.
void gather_unit_weighted_values(std::span<const double> values, std::span<const std::uint64_t> rows,
                                 std::span<WeightedValue> out);
// The same over the rows' values and weights, gathered in row-list order.
double squared_node_loss(std::span<const WeightedValue> terms);

Result<double, std::string> ranked_probability_score(std::span<const double> probabilities, std::uint64_t observed_rank);

// Loss-level operations of the fit driver. Errors are bare messages.
Result<double, std::string> validated_weighted_mean(std::span<const double> targets,
                                                    std::optional<std::span<const double>> weights);
double weighted_median(std::span<const double> targets, std::optional<std::span<const double>> weights);
Result<double, std::string> quantile_initial_prediction(std::span<const double> targets,
                                                        std::optional<std::span<const double>> weights, double alpha);
Result<double, std::string> initial_prediction(const LossConfig& loss, std::span<const double> targets,
                                               std::optional<std::span<const double>> weights);
double pseudo_residual(const LossConfig& loss, double target, double prediction);
std::vector<double> robust_huber_weights(std::span<const double> residuals, double k);

}  // namespace venlora::core
