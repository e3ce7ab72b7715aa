#include "py/booster/options.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "py/runtime/errors.hpp"
#include "support/text.hpp"

namespace venlora::py {

namespace {
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative_finite(double v) { return std::isfinite(v) && v >= 0.0; }

bool starts_with(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Digits only, one optional leading '+', at least 2, fits in 64 bits.
std::optional<std::uint64_t> parse_bins(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size() || v < 2) return std::nullopt;
  return v;
}

// A decimal float (the words for infinity and not-a-number read as such),
// greater than zero and finite.
std::optional<double> parse_period(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view body = text;
  if (body.front() == '+' || body.front() == '-') body.remove_prefix(1);
  double v = 0.0;
  auto [ptr, ec] = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (!positive_finite(v)) return std::nullopt;
  return v;
}
}  // namespace

PyResult<core::LossConfig> parse_loss(const std::string& name, double alpha, double delta, double offset) {
  if (name == "l2" || name == "squared_error") return core::LossConfig{core::L2Loss{}};
  if (name == "l1" || name == "mae" || name == "lad" || name == "absolute_error" || name == "least_absolute_deviation")
    return core::LossConfig{core::L1Loss{}};
  if (name == "huber") {
    if (!positive_finite(delta)) return value_error("huber_delta must be positive and finite");
    return core::LossConfig{core::HuberLossConfig{delta}};
  }
  if (name == "log_l2" || name == "log" || name == "log_squared_error") {
    if (!positive_finite(offset)) return value_error("log_offset must be positive and finite");
    if (!(std::abs(offset - 1.0) <= 1e-12)) return value_error("log_l2 currently supports log_offset=1.0");
    return core::LossConfig{core::LogL2LossConfig{offset}};
  }
  if (name == "quantile" || name == "pinball") {
    if (!(std::isfinite(alpha) && alpha > 0.0 && alpha < 1.0))
      return value_error("quantile_alpha must be finite and in (0, 1)");
    return core::LossConfig{core::QuantileLossConfig{alpha}};
  }
  return value_error(fmt::format("unknown loss {}; expected 'l2', 'l1', 'huber', 'log_l2', or 'quantile'", text::quote_text(name)));
}

PyResult<std::vector<core::SplitterKind>> parse_splitters(const std::vector<std::string>& names) {
  std::vector<core::SplitterKind> out;
  if (names.empty()) {
    out.push_back({core::AutoSplitter{}});
    return out;
  }
  for (const auto& n : names) {
    std::optional<core::SplitterKind> kind;
    if (n == "auto") kind = {core::AutoSplitter{}};
    else if (n == "axis") kind = {core::AxisSplitter{}};
    else if (n == "axis_hist" || n == "histogram" || n == "axis_histogram") kind = {core::AxisHistogramSplitter{64}};
    else if (starts_with(n, "axis_hist:") || starts_with(n, "axis_histogram:")) {
      if (auto bins = parse_bins(std::string_view(n).substr(n.find(':') + 1)))
        kind = {core::AxisHistogramSplitter{*bins}};
    } else if (n == "diagonal2d" || n == "diagonal_2d") kind = {core::Diagonal2DSplitter{}};
    else if (n == "radial" || n == "gaussian2d" || n == "gaussian_2d") kind = {core::Gaussian2DSplitter{}};
    else if (n == "periodic_24" || n == "periodic_time") kind = {core::PeriodicSplitter{24.0}};
    else if (starts_with(n, "periodic:")) {
      if (auto p = parse_period(std::string_view(n).substr(9))) kind = {core::PeriodicSplitter{*p}};
    } else if (n == "sparse" || n == "sparse_set") kind = {core::SparseSetSplitter{}};
    if (!kind)
      return value_error(fmt::format(
          "unknown splitter {}; expected one of 'auto', 'axis', 'axis_histogram', 'diagonal_2d', 'gaussian_2d', "
          "'periodic_time', or 'sparse_set'",
          text::quote_text(n)));
    out.push_back(*kind);
  }
  return out;
}

std::vector<std::string> default_splitters() { return {"auto"}; }

PyResult<core::LeafPredictorKind> parse_leaf_predictor(const std::string& name) {
  if (name == "constant") return core::LeafPredictorKind::Constant;
  if (name == "linear") return core::LeafPredictorKind::Linear;
  return value_error(fmt::format("unknown leaf_predictor {}; expected 'constant' or 'linear'", text::quote_text(name)));
}

PyResult<core::FuzzyKernel> parse_fuzzy_kernel(const std::string& name) {
  using K = core::FuzzyKernel;
  if (name == "linear" || name == "triangular") return K::Linear;
  if (name == "gaussian") return K::Gaussian;
  if (name == "exponential") return K::Exponential;
  if (name == "bisquare") return K::Bisquare;
  if (name == "epanechnikov") return K::Epanechnikov;
  if (name == "tricube") return K::Tricube;
  return value_error(fmt::format(
      "unknown fuzzy_kernel {}; expected 'linear', 'gaussian', 'exponential', 'bisquare', 'epanechnikov', or 'tricube'",
      text::quote_text(name)));
}

PyResult<core::ClassifierObjective> parse_classification_objective(const std::string& name, std::uint64_t class_count) {
  using O = core::ClassifierObjective;
  if (name == "auto") return class_count == 2 ? O::BinaryLogLoss : O::MulticlassLogLoss;
  if (name == "binary" || name == "logloss" || name == "binary_logloss") return O::BinaryLogLoss;
  if (name == "multiclass" || name == "multi_logloss" || name == "multiclass_logloss") return O::MulticlassLogLoss;
  return value_error(fmt::format(
      "unknown classification objective {}; expected 'auto', 'binary_logloss', or 'multiclass_logloss'",
      text::quote_text(name)));
}

PyResult<void> validate_booster_params(const BoosterParams& p) {
  if (p.n_estimators == 0) return value_error("n_estimators must be positive");
  if (!positive_finite(p.learning_rate)) return value_error("learning_rate must be positive and finite");
  if (p.min_samples_leaf == 0) return value_error("min_samples_leaf must be positive");
  if (!non_negative_finite(p.min_gain)) return value_error("min_gain must be finite and non-negative");
  if (!non_negative_finite(p.l2_regularization)) return value_error("l2_regularization must be finite and non-negative");
  if (!non_negative_finite(p.constant_l2_regularization))
    return value_error("constant_l2_regularization must be finite and non-negative");
  if (!non_negative_finite(p.fuzzy_bandwidth)) return value_error("fuzzy_bandwidth must be finite and non-negative");
  if (!(std::isfinite(p.quantile_alpha) && p.quantile_alpha > 0.0 && p.quantile_alpha < 1.0))
    return value_error("quantile_alpha must be finite and in (0, 1)");
  if (!positive_finite(p.huber_delta)) return value_error("huber_delta must be positive and finite");
  if (!positive_finite(p.log_offset)) return value_error("log_offset must be positive and finite");
  return {};
}

PyResult<void> build_graph_regularization(const GraphArguments& g) {
  if (!non_negative_finite(g.smoothing)) return value_error("graph_smoothing must be finite and non-negative");
  int given = int(g.indptr.has_value()) + int(g.indices.has_value()) + int(g.weights.has_value());
  if (given == 0) return {};
  if (given != 3) return value_error("graph_indptr, graph_indices, and graph_weights must be provided together");
  if (g.iterations == 0) return value_error("graph_smoothing_iterations must be positive when a graph is provided");
  if (g.indptr->size() < 2) return value_error("graph_indptr must contain at least two offsets");
  auto graph = core::CsrGraph::try_new(g.indptr->size() - 1, *g.indptr, *g.indices, *g.weights);
  if (!graph) return std::unexpected(map_core_error(std::move(graph.error())));
  return {};
}

std::string format_splitter(const core::SplitterKind& kind) {
  struct Visitor {
    std::string operator()(const core::AutoSplitter&) const { return "auto"; }
    std::string operator()(const core::AxisSplitter&) const { return "axis"; }
    std::string operator()(const core::AxisHistogramSplitter& h) const { return fmt::format("axis_histogram:{}", h.bins); }
    std::string operator()(const core::Diagonal2DSplitter&) const { return "diagonal_2d"; }
    std::string operator()(const core::Gaussian2DSplitter&) const { return "gaussian_2d"; }
    std::string operator()(const core::PeriodicSplitter& p) const {
      if (std::abs(p.period - 24.0) <= 1e-12) return "periodic_time";
      std::string text;
      json_free_float(p.period, text);
      return "periodic:" + text;
    }
    std::string operator()(const core::SparseSetSplitter&) const { return "sparse_set"; }
    static void json_free_float(double v, std::string& out) {
      char buf[64];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
      out.assign(buf, ptr);
    }
  };
  return std::visit(Visitor{}, kind.value);
}

}  // namespace venlora::py
