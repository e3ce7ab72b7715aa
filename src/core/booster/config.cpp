#include "core/booster/config.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/booster/config_json.hpp"
#include "core/loss/loss_json.hpp"
#include "core/tree/config_json.hpp"
#include "core/tree/node_json.hpp"
#include "support/json/record.hpp"

namespace venlora::core {

namespace {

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
  const bool linear = has_linear_leaves(c);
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

json::Value splitter_json_value(const SplitterKind& splitter) { return json::to_value(splitter); }

json::Value fuzzy_kernel_json_value(FuzzyKernel kernel) { return json::to_value(kernel); }

json::Value loss_json_value(const LossConfig& loss) { return json::to_value(loss); }

json::Value scaler_json_value(double mean, double scale) {
  auto obj = json::Value::object();
  obj.set("mean", std::isfinite(mean) ? json::Value(mean) : json::Value(nullptr));
  obj.set("scale", std::isfinite(scale) ? json::Value(scale) : json::Value(nullptr));
  return obj;
}

json::Value BoosterConfig::to_json_value() const { return json::to_value(*this); }

}  // namespace venlora::core
