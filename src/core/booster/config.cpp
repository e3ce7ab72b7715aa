#include "core/booster/config.hpp"

#include <cmath>

#include <fmt/format.h>

namespace venlora::core {

namespace {

bool is_linear(const BoosterConfig& c) { return c.tree.leaf_predictor == LeafPredictorKind::Linear; }

CoreResult<void> require(bool ok, const char* message) {
  if (!ok) return invalid_input(message);
  return {};
}

}  // namespace

std::vector<accelerator::AcceleratorOperation> booster_operations(const BoosterConfig& config) {
  std::vector<accelerator::AcceleratorOperation> ops{accelerator::AcceleratorOperation::Dense};
  if (config.graph_leaf_smoothing) ops.push_back(accelerator::AcceleratorOperation::CsrDiffusion);
  return ops;
}

CoreResult<ResolvedBoosterConfig> BoosterConfig::resolve_backend(std::optional<std::string_view> name) const {
  auto ops = booster_operations(*this);
  auto selection = accelerator::select_backend_for_operations(name, ops);
  if (!selection) return invalid_input(selection.error().display());
  return ResolvedBoosterConfig{*this, std::move(*selection)};
}

CoreResult<void> check_learning_rate(const BoosterConfig& config) {
  return require(std::isfinite(config.learning_rate), "learning_rate must be finite");
}

CoreResult<void> check_booster_config(const BoosterConfig& c, std::uint64_t rows, std::uint64_t dense_columns,
                                      std::uint64_t sparse_columns) {
  const bool linear = is_linear(c);
  // C2 to C8: only the configured loss's checks run.
  if (auto loss = c.loss.check(linear); !loss) return invalid_input(loss.error());
  // C9 to C13.
  if (!c.monotonic_constraints.empty()) {
    if (c.monotonic_constraints.size() != dense_columns)
      return invalid_input(fmt::format("monotonic_constraints has length {}, but X has {} features",
                                       c.monotonic_constraints.size(), dense_columns));
    for (auto v : c.monotonic_constraints)
      VL_CHECK(require(v == -1 || v == 0 || v == 1, "monotonic_constraints values must be -1, 0, or 1"));
    VL_CHECK(require(!linear, "monotonic constraints currently require constant leaves"));
    VL_CHECK(require(!c.tree.fuzzy, "monotonic constraints currently require hard routing"));
    for (const auto& s : c.tree.splitters)
      VL_CHECK(require(s.is_exact_axis() || s.is_histogram(),
                       "monotonic constraints currently support only axis splitters"));
  }
  // C14 to C16, group by group.
  const std::uint64_t total_columns = dense_columns + sparse_columns;
  for (const auto& group : c.interaction_constraints) {
    VL_CHECK(require(!group.empty(), "interaction constraint groups must not be empty"));
    for (auto index : group)
      VL_CHECK(require(index < total_columns, "interaction constraint feature index out of range"));
    for (std::size_t i = 1; i < group.size(); ++i)
      VL_CHECK(require(group[i - 1] < group[i], "interaction constraint groups must be sorted and deduplicated"));
  }
  // C17 to C20.
  if (c.graph_split_regularization)
    VL_CHECK(GraphSplitRegularization::validate(*c.graph_split_regularization, rows));
  if (c.graph_leaf_smoothing) {
    VL_CHECK(GraphLeafSmoothing::validate(*c.graph_leaf_smoothing, rows));
    VL_CHECK(require(!linear, "graph_leaf_smoothing requires constant leaves"));
    VL_CHECK(require(!c.tree.fuzzy, "graph_leaf_smoothing requires hard routing"));
  }
  return {};
}

// ---- JSON values -----------------------------------------------------------

namespace {

json::Value number_or_null(double x) { return std::isfinite(x) ? json::Value(x) : json::Value(nullptr); }

json::Value tagged(const char* tag, json::Value payload) {
  auto obj = json::Value::object();
  obj.set(tag, std::move(payload));
  return obj;
}

json::Value u64_array(const std::vector<std::uint64_t>& xs) {
  auto arr = json::Value::array();
  for (auto x : xs) arr.push(json::Value(x));
  return arr;
}

json::Value graph_json_value(const CsrGraph& g) {
  auto obj = json::Value::object();
  obj.set("node_count", json::Value(g.node_count));
  obj.set("indptr", u64_array(g.indptr));
  obj.set("indices", u64_array(g.indices));
  auto weights = json::Value::array();
  for (double w : g.weights) weights.push(number_or_null(w));
  obj.set("weights", std::move(weights));
  return obj;
}

}  // namespace

json::Value splitter_json_value(const SplitterKind& splitter) {
  struct Visitor {
    json::Value operator()(const AutoSplitter&) const { return "Auto"; }
    json::Value operator()(const AxisSplitter&) const { return "Axis"; }
    json::Value operator()(const AxisHistogramSplitter& s) const {
      auto payload = json::Value::object();
      payload.set("bins", json::Value(s.bins));
      return tagged("AxisHistogram", std::move(payload));
    }
    json::Value operator()(const Diagonal2DSplitter&) const { return "Diagonal2D"; }
    json::Value operator()(const Gaussian2DSplitter&) const { return "Gaussian2D"; }
    json::Value operator()(const PeriodicSplitter& s) const {
      auto payload = json::Value::object();
      payload.set("period", number_or_null(s.period));
      return tagged("Periodic", std::move(payload));
    }
    json::Value operator()(const SparseSetSplitter&) const { return "SparseSet"; }
  };
  return std::visit(Visitor{}, splitter.value);
}

json::Value fuzzy_kernel_json_value(FuzzyKernel kernel) { return std::string(traits_of(kernel).json_tag); }

json::Value loss_json_value(const LossConfig& loss) {
  struct Visitor {
    static json::Value one(const char* tag, const char* key, double x) {
      auto payload = json::Value::object();
      payload.set(key, number_or_null(x));
      return tagged(tag, std::move(payload));
    }
    json::Value operator()(const L2Loss&) const { return "L2"; }
    json::Value operator()(const L1Loss&) const { return "L1"; }
    json::Value operator()(const HuberLossConfig& h) const { return one("Huber", "delta", h.delta); }
    json::Value operator()(const LogL2LossConfig& l) const { return one("LogL2", "offset", l.offset); }
    json::Value operator()(const QuantileLossConfig& q) const { return one("Quantile", "alpha", q.alpha); }
  };
  return std::visit(Visitor{}, loss.value);
}

json::Value scaler_json_value(double mean, double scale) {
  auto obj = json::Value::object();
  obj.set("mean", number_or_null(mean));
  obj.set("scale", number_or_null(scale));
  return obj;
}

json::Value BoosterConfig::to_json_value() const {
  auto obj = json::Value::object();
  obj.set("n_estimators", json::Value(n_estimators));
  obj.set("learning_rate", number_or_null(learning_rate));
  obj.set("max_depth", json::Value(tree.max_depth));
  obj.set("min_samples_leaf", json::Value(tree.min_samples_leaf));
  obj.set("min_gain", number_or_null(tree.min_gain));
  auto split_values = json::Value::array();
  for (const auto& s : tree.splitters) split_values.push(splitter_json_value(s));
  obj.set("splitters", std::move(split_values));
  obj.set("leaf_predictor", std::string(traits_of(tree.leaf_predictor).json_tag));
  obj.set("linear_leaf_features", u64_array(tree.linear_leaf_features));
  obj.set("linear_lambda_l2", number_or_null(tree.linear_lambda_l2));
  obj.set("constant_lambda_l2", number_or_null(tree.constant_lambda_l2));
  obj.set("fuzzy", json::Value(tree.fuzzy));
  obj.set("fuzzy_bandwidth", number_or_null(tree.fuzzy_bandwidth));
  obj.set("fuzzy_kernel", fuzzy_kernel_json_value(tree.fuzzy_kernel));
  obj.set("loss", loss_json_value(loss));
  auto mono = json::Value::array();
  for (auto m : monotonic_constraints) mono.push(json::Value(static_cast<std::int64_t>(m)));
  obj.set("monotonic_constraints", std::move(mono));
  auto groups = json::Value::array();
  for (const auto& g : interaction_constraints) groups.push(u64_array(g));
  obj.set("interaction_constraints", std::move(groups));
  if (graph_split_regularization) {
    auto v = json::Value::object();
    v.set("graph", graph_json_value(graph_split_regularization->graph));
    v.set("lambda", number_or_null(graph_split_regularization->lambda));
    obj.set("graph_split_regularization", std::move(v));
  } else {
    obj.set("graph_split_regularization", nullptr);
  }
  if (graph_leaf_smoothing) {
    auto v = json::Value::object();
    v.set("graph", graph_json_value(graph_leaf_smoothing->graph));
    v.set("lambda", number_or_null(graph_leaf_smoothing->lambda));
    v.set("iterations", json::Value(graph_leaf_smoothing->iterations));
    obj.set("graph_leaf_smoothing", std::move(v));
  } else {
    obj.set("graph_leaf_smoothing", nullptr);
  }
  return obj;
}

}  // namespace venlora::core
