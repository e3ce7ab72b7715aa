#pragma once
// What the regression losses are built from: the weighted quantiles, node
// losses and starting constants their alternatives compute with, the Python
// parameters they read, and the forms of the threshold sweep they take.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "support/result.hpp"

namespace venlora::core {

// The loss parameters of the Python options, one per parameterised loss.
struct LossParameters {
  double alpha = 0.5;
  double delta = 1.0;
  double offset = 1.0;
};

// How the one-pass threshold sweep scores a loss. A loss without a form is
// evaluated threshold by threshold.
struct ThresholdSweepForm {
  enum class Family : std::uint8_t { Squared, Absolute, Pinball, Huber };
  Family family = Family::Squared;
  // The pinball level or the Huber delta.
  double parameter = 0.0;
};

inline double huber_term(double r, double delta) {
  const double a = std::fabs(r);
  return a <= delta ? r * r / 2.0 : delta * (a - delta / 2.0);
}
inline double pinball_term(double u, double alpha) { return u >= 0.0 ? alpha * u : (alpha - 1.0) * u; }
inline double shrunk_mean(double sum_w, double sum_wy, double lambda) {
  return sum_w > 0.0 ? sum_wy / (lambda + sum_w) : 0.0;
}

// Weighted alpha-quantile over the finite values with positive finite weights.
double weighted_quantile(std::span<const double> values, std::span<const double> weights, double alpha);

double pinball_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows, double alpha);
double absolute_node_loss(std::span<const double> values, std::span<const double> weights,
                          std::span<const std::uint64_t> rows);
double squared_node_loss(std::span<const double> values, std::span<const double> weights,
                         std::span<const std::uint64_t> rows);

// Losses over gathered (target, weight) pairs, summed in the node's row order.
// Σ (y - m)² w about the weighted mean m (0 without weight).
double gathered_squared_loss(std::span<const double> y, std::span<const double> w);
// Σ w·term(y - centre), the form of every other loss.
template <class Term>
double gathered_centred_loss(std::span<const double> y, std::span<const double> w, double centre, Term term) {
  double loss = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) loss += w[i] * term(y[i] - centre);
  return loss;
}
// The shrunken weighted mean of gathered pairs.
double gathered_shrunk_mean(std::span<const double> y, std::span<const double> w, double lambda);
// y[i] = targets[rows[i]], w[i] = weights[rows[i]].
void gather_rows(std::span<const double> targets, std::span<const double> weights, std::span<const std::uint64_t> rows,
                 std::vector<double>& y, std::vector<double>& w);
// A node's loss from its gathered rows, for the losses without a direct form.
template <class Loss>
double gathered_rows_loss(const Loss& loss, std::span<const double> targets, std::span<const double> weights,
                          std::span<const std::uint64_t> rows, double lambda) {
  std::vector<double> y, w;
  gather_rows(targets, weights, rows, y, w);
  if (y.empty()) return 0.0;
  return loss.gathered_node_loss(y, w, lambda);
}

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

// Starting constants. Errors are bare messages; targets are checked finite
// before a loss is asked.
Result<double, std::string> validated_weighted_mean(std::span<const double> targets,
                                                    std::optional<std::span<const double>> weights);
// The weighted mean without checks (0 for no weight).
double weighted_mean(std::span<const double> targets, std::optional<std::span<const double>> weights);
double weighted_median(std::span<const double> targets, std::optional<std::span<const double>> weights);
Result<double, std::string> quantile_initial_prediction(std::span<const double> targets,
                                                        std::optional<std::span<const double>> weights, double alpha);

// What every squared-error loss computes alike (on the target or its log):
// weighted-mean starts and leaves, squared node losses, the squared sweep.
struct SquaredErrorTerms {
  // The automatic splitter takes the exact split path under this loss.
  static constexpr bool kNeedsExactSplits = false;
  // Splits compare squared errors.
  static constexpr bool kSquared = true;

  Result<double, std::string> initial_prediction(std::span<const double> y,
                                                 std::optional<std::span<const double>> w) const {
    return validated_weighted_mean(y, w);
  }
  double pseudo_residual(double y, double prediction) const { return y - prediction; }

  std::optional<double> leaf_quantile() const { return std::nullopt; }
  std::optional<double> residual_leaf_quantile() const { return std::nullopt; }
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
