#pragma once
// Regression losses: starting constants, per-round pseudo-residuals, and the
// weighted quantiles and node losses that tree induction compares splits with.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace venlora::core {

struct L2Loss {};
struct L1Loss {};
struct HuberLossConfig {
  double delta = 1.0;
};
struct LogL2LossConfig {
  double offset = 1.0;
};
struct QuantileLossConfig {
  double alpha = 0.5;
};

struct LossConfig {
  std::variant<L2Loss, L1Loss, HuberLossConfig, LogL2LossConfig, QuantileLossConfig> value;

  bool is_squared() const {
    return std::holds_alternative<L2Loss>(value) || std::holds_alternative<LogL2LossConfig>(value);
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
