#include "core/objectives/objective.hpp"

#include <atomic>
#include <cmath>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "core/objectives/ranking.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

// Per-row loops over all rows run in fixed chunks on the pool; every row
// writes its own slot, and sums are taken afterwards in row order.
constexpr std::size_t kRowChunk = 16384;

// True when bad(i) holds for some i in [0, n). Which row is found does not
// matter: every check reports one message for all its rows.
template <class Pred>
bool any_row(std::size_t n, Pred bad) {
  std::atomic<bool> found = false;
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    if (found.load(std::memory_order_relaxed)) return;
    for (std::size_t i = lo; i < hi; ++i)
      if (bad(i)) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
  });
  return found.load();
}

// The sum of term(i) over i in [0, n), added in index order from +0 as a
// plain loop would, with the terms themselves computed in parallel.
template <class Term>
double ordered_sum(std::size_t n, Term term) {
  std::vector<double> terms(n);
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i) terms[i] = term(i);
  });
  double sum = 0.0;
  for (double t : terms) sum += t;
  return sum;
}


// Row softmax helpers: the running maximum ignores NaN entries.
double row_max(std::span<const double> row) {
  double m = -std::numeric_limits<double>::infinity();
  for (double x : row)
    if (x > m) m = x;
  return m;
}

}  // namespace

ObjectiveResult<void> check_finite_targets(std::span<const double> targets) {
  if (any_row(targets.size(), [&](std::size_t i) { return !std::isfinite(targets[i]); }))
    return fail("objective targets must be finite");
  return {};
}

double sigmoid(double x) {
  if (x >= 0.0) return 1.0 / (1.0 + std::exp(-x));
  double e = std::exp(x);
  return e / (1.0 + e);
}

std::uint64_t saturating_class_id(double label) {
  if (!(label > 0.0)) return 0;  // negatives and NaN
  if (label >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(label);
}

ObjectiveResult<void> check_binary_targets(std::span<const double> targets) {
  VL_CHECK(check_finite_targets(targets));
  if (any_row(targets.size(), [&](std::size_t i) {
        const double t = targets[i];
        return !(std::fabs(t) <= 1e-12 || std::fabs(t - 1.0) <= 1e-12);
      }))
    return fail("binary_logloss targets must be 0 or 1");
  return {};
}

ObjectiveResult<void> check_class_targets(std::span<const double> targets, std::uint64_t class_count) {
  VL_CHECK(check_finite_targets(targets));
  if (any_row(targets.size(), [&](std::size_t i) {
        const double t = targets[i];
        return t < 0.0 || t - std::trunc(t) != 0.0 || saturating_class_id(t) >= class_count;
      }))
    return fail(fmt::format("multiclass_logloss targets must be integer class ids in [0, {})", class_count));
  return {};
}

ObjectiveResult<void> check_raw_predictions(std::span<const double> raw, std::size_t n, std::uint64_t dim) {
  bool shape_ok = dim != 0 && n <= std::numeric_limits<std::size_t>::max() / dim && raw.size() == n * dim;
  if (!shape_ok)
    return fail(fmt::format("raw prediction length {} does not match {} targets with output dimension {}", raw.size(),
                            n, dim));
  if (any_row(raw.size(), [&](std::size_t i) { return !std::isfinite(raw[i]); }))
    return fail("objective raw predictions must be finite");
  return {};
}

ObjectiveResult<void> check_objective_weights(OptionalWeights weights, std::size_t n) {
  if (!weights) return {};
  if (weights->size() != n)
    return fail(fmt::format("objective weight length {} does not match {} targets", weights->size(), n));
  const std::span<const double> w = *weights;
  if (any_row(w.size(), [&](std::size_t i) { return !std::isfinite(w[i]) || w[i] < 0.0; }))
    return fail("objective weights must be finite and non-negative");
  return {};
}

ObjectiveResult<std::vector<double>> apply_output_transform(OutputTransform transform, std::span<const double> raw,
                                                            std::uint64_t dim) {
  std::vector<double> out(raw.begin(), raw.end());
  switch (transform) {
    case OutputTransform::Identity:
      return out;
    case OutputTransform::Sigmoid:
      for (double& x : out) x = sigmoid(x);
      return out;
    case OutputTransform::Softmax: {
      if (dim < 2 || raw.size() % dim != 0)
        return fail("softmax predictions must be a row-major matrix with at least two outputs");
      for (std::size_t start = 0; start < raw.size(); start += dim) {
        auto row = raw.subspan(start, dim);
        double m = row_max(row);
        double s = 0.0;
        for (std::size_t k = 0; k < dim; ++k) {
          out[start + k] = std::exp(row[k] - m);
          s += out[start + k];
        }
        double inv = 1.0 / s;
        for (std::size_t k = 0; k < dim; ++k) out[start + k] = out[start + k] * inv;
      }
      return out;
    }
  }
  return out;
}

std::string_view Objective::name() const {
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kName; }, value);
}

bool Objective::is_ranking() const {
  return std::holds_alternative<PairwiseLogitObjective>(value) || std::holds_alternative<LambdaRankObjective>(value);
}

namespace {
bool ndcg_weighting(const ObjectiveKinds& value) {
  return std::visit(
      [](const auto& o) {
        if constexpr (requires { std::decay_t<decltype(o)>::kNdcgWeighting; })
          return std::decay_t<decltype(o)>::kNdcgWeighting;
        else
          return false;
      },
      value);
}
}  // namespace

std::uint8_t Objective::kind() const {
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kKind; }, value);
}

std::uint64_t Objective::output_dim() const {
  if (const auto* m = std::get_if<MulticlassLogLossObjective>(&value)) return m->class_count;
  return 1;
}

OutputTransform Objective::output_transform() const {
  return std::visit([](const auto& o) { return std::decay_t<decltype(o)>::kOutputTransform; }, value);
}

ObjectiveResult<std::vector<double>> Objective::initial_raw_predictions(std::span<const double> y,
                                                                        OptionalWeights weights) const {
  const std::size_t n = y.size();
  if (is_ranking()) {
    VL_CHECK(check_ranking_objective_targets(y));
    VL_CHECK(check_objective_weights(weights, n));
    return std::vector<double>{0.0};
  }
  if (std::holds_alternative<BinaryLogLossObjective>(value)) {
    VL_CHECK(check_binary_targets(y));
    VL_CHECK(check_objective_weights(weights, n));
    double p = 0.0;
    if (!weights) {
      double sum = 0.0;
      for (double t : y) sum += t;
      p = n == 0 ? 0.0 : sum / static_cast<double>(n);
    } else {
      double a = 0.0, w_sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        a += (*weights)[i] * y[i];
        w_sum += (*weights)[i];
      }
      p = w_sum > 0.0 ? a / w_sum : 0.0;
    }
    p = std::min(std::max(p, 1e-12), 1.0 - 1e-12);
    return std::vector<double>{std::log(p / (1.0 - p))};
  }
  const std::uint64_t k_count = output_dim();
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_objective_weights(weights, n));
  std::vector<double> mass(k_count, 0.0);
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double w = weights ? (*weights)[i] : 1.0;
    mass[saturating_class_id(y[i])] += w;
    total += w;
  }
  std::vector<double> out(k_count, 0.0);
  if (total <= 0.0) return out;
  for (std::uint64_t k = 0; k < k_count; ++k) out[k] = std::log(std::max(mass[k], 1e-12) / total);
  return out;
}

ObjectiveResult<std::vector<GradientPair>> Objective::gradients(std::span<const double> y, std::span<const double> raw,
                                                                OptionalWeights weights, OptionalGroups groups) const {
  if (is_ranking()) return ranking_gradients(y, raw, weights, groups, ndcg_weighting(value), std::nullopt);
  const std::size_t n = y.size();
  if (std::holds_alternative<BinaryLogLossObjective>(value)) {
    VL_CHECK(check_binary_targets(y));
    VL_CHECK(check_raw_predictions(raw, n, 1));
    VL_CHECK(check_objective_weights(weights, n));
    std::vector<GradientPair> out(n);
    parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
      for (std::size_t i = lo; i < hi; ++i) {
        double w = weights ? (*weights)[i] : 1.0;
        double p = sigmoid(raw[i]);
        out[i] = {w * (p - y[i]), w * p * (1.0 - p)};
      }
    });
    return out;
  }
  const std::uint64_t k_count = output_dim();
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_raw_predictions(raw, n, k_count));
  VL_CHECK(check_objective_weights(weights, n));
  std::vector<GradientPair> out(n * k_count);
  parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
    std::vector<double> e(k_count);
    for (std::size_t i = lo; i < hi; ++i) {
      auto row = raw.subspan(i * k_count, k_count);
      double m = row_max(row);
      double s = 0.0;
      for (std::uint64_t k = 0; k < k_count; ++k) {
        e[k] = std::exp(row[k] - m);
        s += e[k];
      }
      double inv = 1.0 / s;
      double w = weights ? (*weights)[i] : 1.0;
      std::uint64_t label = saturating_class_id(y[i]);
      for (std::uint64_t k = 0; k < k_count; ++k) {
        double p = e[k] * inv;
        double t = k == label ? 1.0 : 0.0;
        out[i * k_count + k] = {w * (p - t), w * p * (1.0 - p)};
      }
    }
  });
  return out;
}

double Objective::newton_leaf_value(double g, double h, double lambda) const {
  double d = h + lambda;
  if (d <= 0.0) return 0.0;
  return -g / d;
}

ObjectiveResult<std::vector<double>> Objective::transform_predictions(std::span<const double> raw) const {
  if (is_ranking()) return apply_output_transform(OutputTransform::Identity, raw, 1);
  if (std::holds_alternative<BinaryLogLossObjective>(value))
    return apply_output_transform(OutputTransform::Sigmoid, raw, 1);
  return apply_output_transform(OutputTransform::Softmax, raw, output_dim());
}

ObjectiveResult<NamedMetric> Objective::evaluate(std::span<const double> y, std::span<const double> raw,
                                                 OptionalGroups groups) const {
  if (is_ranking()) return NamedMetric{"ndcg", VL_TRY(mean_ndcg(y, raw, groups))};
  const std::size_t n = y.size();
  if (std::holds_alternative<BinaryLogLossObjective>(value)) {
    VL_CHECK(check_binary_targets(y));
    VL_CHECK(check_raw_predictions(raw, n, 1));
    const double sum = ordered_sum(n, [&](std::size_t i) {
      double c = std::min(std::max(sigmoid(raw[i]), 1e-15), 1.0 - 1e-15);
      // With a label of exactly 0 or 1 one logarithm is multiplied by zero:
      // the product is -0 (both logarithms are negative), and adding -0
      // changes nothing, so the other logarithm alone is the same number.
      if (y[i] == 0.0) return -std::log(1.0 - c);
      if (y[i] == 1.0) return -std::log(c);
      return -(y[i] * std::log(c) + (1.0 - y[i]) * std::log(1.0 - c));
    });
    return NamedMetric{"logloss", n == 0 ? 0.0 : sum / static_cast<double>(n)};
  }
  const std::uint64_t k_count = output_dim();
  VL_CHECK(check_class_targets(y, k_count));
  VL_CHECK(check_raw_predictions(raw, n, k_count));
  const double sum = ordered_sum(n, [&](std::size_t i) {
    auto row = raw.subspan(i * k_count, k_count);
    double m = row_max(row);
    double s = 0.0;
    for (double x : row) s += std::exp(x - m);
    double q = std::exp(row[saturating_class_id(y[i])] - m) / s;
    q = std::max(q, 1e-15);
    return -std::log(std::min(q, 1.0));
  });
  return NamedMetric{"logloss", sum / static_cast<double>(n == 0 ? 1 : n)};
}

ObjectiveResult<std::vector<double>> Objective::negative_gradients(std::span<const double> y,
                                                                   std::span<const double> raw,
                                                                   OptionalWeights weights,
                                                                   OptionalGroups groups) const {
  auto pairs = VL_TRY(gradients(y, raw, weights, groups));
  std::vector<double> out(pairs.size());
  for (std::size_t i = 0; i < pairs.size(); ++i) out[i] = -pairs[i].gradient;
  return out;
}

}  // namespace venlora::core
