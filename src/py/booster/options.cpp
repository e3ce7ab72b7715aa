/*
 * Translates between the option names Python callers write and the core's typed choices, and
 * checks the numbers that go with them. Losses and splitters are found by trying each alternative
 * of a core variant in turn, while leaf predictors and kernels are looked up in core tables and
 * objectives through their own from_python. An unknown name becomes a value error that lists
 * accepted ones. Splitters also go the other way, from typed value to canonical text, so a loaded
 * model can show its settings in a form the parser reads back.
 */
#include "py/booster/options.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/tree/growth_checks.hpp"
#include "py/runtime/errors.hpp"
#include "support/text.hpp"

namespace venlora::py {

namespace booster_options {
namespace {
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool non_negative_finite(double v) { return std::isfinite(v) && v >= 0.0; }

// The alternative of V whose Python name or one of its aliases is `name`.
template <class V>
std::optional<V> named_alternative(std::string_view name) {
  std::optional<V> out;
  // The comma fold runs one lambda per alternative, in variant order. The return on an earlier hit
  // leaves just that lambda, so later ones still run but do nothing, and the first match wins.
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (
        [&] {
          using A = std::variant_alternative_t<Is, V>;
          if (out) return;
          bool hit = name == A::kPythonName;
          for (std::string_view alias : A::kPythonAliases) hit = hit || name == alias;
          // The alternative is built with its default values, so a match tells which one was named
          // and not its parameters.
          if (hit) out.emplace(std::in_place_index<Is>);
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// The Python names of V's alternatives, in alternative order.
template <class V>
std::vector<std::string_view> python_names() {
  return []<std::size_t... Is>(std::index_sequence<Is...>) {
    return std::vector<std::string_view>{std::variant_alternative_t<Is, V>::kPythonName...};
  }(std::make_index_sequence<std::variant_size_v<V>>{});
}

// "'a' or 'b'", "'a', 'b', or 'c'".
std::string quoted_choices(std::span<const std::string_view> names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += names.size() > 2 ? ", " : " ";
    if (i > 0 && i + 1 == names.size()) out += "or ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

// Digits only, one optional leading '+', at least 2, fits in 64 bits.
std::optional<std::uint64_t> parse_bins(std::string_view text) {
  // from_chars does not accept a leading plus, so it is dropped here; a lone + then fails as
  // empty.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Values past 64 bits set ec, and 0 and 1 are too few bins: 128 and +128 give 128, while 1 gives
  // nothing.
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
  // from_chars reads a minus but not a plus, so the plus is skipped. A value such as -5 parses
  // here and is turned down by the range check below, as is inf.
  auto [ptr, ec] = std::from_chars(text.data() + (text.front() == '+' ? 1 : 0), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  if (!positive_finite(v)) return std::nullopt;
  return v;
}
}  // namespace
}  // namespace booster_options

PyResult<core::LossConfig> parse_loss(const std::string& name, double alpha, double delta, double offset) {
  using namespace booster_options;
  auto loss = named_alternative<core::LossKinds>(name);
  if (!loss)
    return value_error(fmt::format("unknown loss {}; expected {}", text::quote_text(name),
                                   quoted_choices(python_names<core::LossKinds>())));
  const core::LossParameters parameters{alpha, delta, offset};
  // The matched value serves just to pick the type L; the loss that is returned comes from
  // L::from_python, which gets all three parameters whichever loss was named.
  return std::visit(
      [&]<class L>(const L&) -> PyResult<core::LossConfig> {
        auto parsed = L::from_python(parameters);
        if (!parsed) return value_error(parsed.error());
        return core::LossConfig{std::move(*parsed)};
      },
      *loss);
}

namespace booster_options {
namespace {
// The splitter a plain name stands for.
struct PlainSplitter {
  // Matched alternatives arrive default-built, so the two splitters with a parameter are rebuilt
  // with the Python defaults. These exact overloads win over the generic one below, which passes
  // the rest through unchanged.
  core::SplitterKinds operator()(const core::AxisHistogramSplitter&) const {
    return core::AxisHistogramSplitter{core::AxisHistogramSplitter::kPythonBins};
  }
  core::SplitterKinds operator()(const core::PeriodicSplitter&) const {
    return core::PeriodicSplitter{core::PeriodicSplitter::kPythonPeriod};
  }
  core::SplitterKinds operator()(const auto& s) const { return s; }
};

// The first argument is a tag that selects the overload. A splitter that declares kPythonPrefixes
// needs an overload of its own here, or parameterised_splitter does not compile.
std::optional<core::SplitterKinds> with_parameter(core::AxisHistogramSplitter, std::string_view text) {
  if (auto bins = parse_bins(text)) return core::AxisHistogramSplitter{*bins};
  return std::nullopt;
}
std::optional<core::SplitterKinds> with_parameter(core::PeriodicSplitter, std::string_view text) {
  if (auto p = parse_period(text)) return core::PeriodicSplitter{*p};
  return std::nullopt;
}

// A name with a parameter ("axis_histogram:128", "periodic:12.5"), for the
// splitters that declare prefixes.
std::optional<core::SplitterKinds> parameterised_splitter(std::string_view name) {
  std::optional<core::SplitterKinds> out;
  // Kept apart from out, so a known prefix with a bad parameter stops the search and still yields
  // nothing: axis_histogram:1 matches, but parse_bins refuses 1.
  bool matched = false;
  [&]<std::size_t... Is>(std::index_sequence<Is...>) {
    (
        [&] {
          using S = std::variant_alternative_t<Is, core::SplitterKinds>;
          if constexpr (requires { S::kPythonPrefixes; }) {
            for (std::string_view prefix : S::kPythonPrefixes) {
              if (matched || !name.starts_with(prefix)) continue;
              matched = true;
              out = with_parameter(S{}, name.substr(prefix.size()));
            }
          }
        }(),
        ...);
  }(std::make_index_sequence<std::variant_size_v<core::SplitterKinds>>{});
  return out;
}
}  // namespace
}  // namespace booster_options

PyResult<std::vector<core::SplitterKind>> parse_splitters(const std::vector<std::string>& names) {
  using namespace booster_options;
  std::vector<core::SplitterKind> out;
  // An explicit empty list means the automatic splitter; None is replaced earlier, by
  // default_splitters in convert_trailing_args.
  if (names.empty()) {
    out.push_back({core::AutoSplitter{}});
    return out;
  }
  for (const auto& n : names) {
    std::optional<core::SplitterKinds> kind;
    // The whole name is tried first and prefixes after it. Order and duplicates in names carry
    // over to the result.
    if (auto plain = named_alternative<core::SplitterKinds>(n)) kind = std::visit(PlainSplitter{}, *plain);
    else kind = parameterised_splitter(n);
    if (!kind)
      return value_error(fmt::format("unknown splitter {}; expected one of {}", text::quote_text(n),
                                     quoted_choices(python_names<core::SplitterKinds>())));
    out.push_back({*kind});
  }
  return out;
}

std::vector<std::string> default_splitters() { return {"auto"}; }

PyResult<core::LeafPredictorKind> parse_leaf_predictor(const std::string& name) {
  using namespace booster_options;
  std::vector<std::string_view> names;
  for (const auto& k : core::kLeafPredictors) {
    if (name == k.python_name) return k.kind;
    names.push_back(k.python_name);
  }
  return value_error(fmt::format("unknown leaf_predictor {}; expected {}", text::quote_text(name), quoted_choices(names)));
}

PyResult<core::FuzzyKernel> parse_fuzzy_kernel(const std::string& name) {
  using namespace booster_options;
  std::vector<std::string_view> names;
  for (const auto& k : core::kFuzzyKernels) {
    // Without the empty check, an empty name would match a kernel that has no alias.
    if (name == k.python_name || (!k.alias.empty() && name == k.alias)) return k.kernel;
    names.push_back(k.python_name);
  }
  return value_error(fmt::format("unknown fuzzy_kernel {}; expected {}", text::quote_text(name), quoted_choices(names)));
}

PyResult<core::RankerObjective> parse_ranking_objective(const std::string& name) {
  using namespace booster_options;
  using O = core::RankerObjective;
  if (auto objective = O::from_python(name)) return *objective;
  return value_error(fmt::format("unknown ranking objective {}; expected {}", text::quote_text(name),
                                 quoted_choices(O::kNames)));
}

PyResult<core::ClassifierObjective> parse_classification_objective(const std::string& name, std::uint64_t class_count) {
  using namespace booster_options;
  using O = core::ClassifierObjective;
  // The automatic choice depends on the class count: 2 gives the binary objective, any other count
  // the multiclass one.
  if (name == "auto")
    return class_count == 2 ? O::of<core::BinaryLogLossObjective>() : O::of<core::MulticlassLogLossObjective>();
  if (auto objective = O::from_python(name)) return *objective;
  std::vector<std::string_view> names{"auto"};
  names.insert(names.end(), O::kNames.begin(), O::kNames.end());
  return value_error(fmt::format("unknown classification objective {}; expected {}", text::quote_text(name),
                                 quoted_choices(names)));
}

PyResult<void> validate_booster_params(const BoosterParams& p) {
  using namespace booster_options;
  // A temporary growth carries the values to the core's shared check; fields not copied here keep
  // their defaults.
  core::TreeGrowth tree;
  tree.min_samples_leaf = p.min_samples_leaf;
  tree.min_gain = p.min_gain;
  tree.linear_lambda_l2 = p.l2_regularization;
  tree.constant_lambda_l2 = p.constant_l2_regularization;
  tree.fuzzy_bandwidth = p.fuzzy_bandwidth;
  if (auto e = core::boosting_growth_error(p.n_estimators, p.learning_rate, tree, core::GrowthNames::Python))
    return value_error(std::move(*e));
  if (!(std::isfinite(p.quantile_alpha) && p.quantile_alpha > 0.0 && p.quantile_alpha < 1.0))
    return value_error("quantile_alpha must be finite and in (0, 1)");
  if (!positive_finite(p.huber_delta)) return value_error("huber_delta must be positive and finite");
  if (!positive_finite(p.log_offset)) return value_error("log_offset must be positive and finite");
  return {};
}

PyResult<std::optional<core::GraphLeafSmoothing>> graph_leaf_smoothing(const GraphArguments& g) {
  using namespace booster_options;
  if (!non_negative_finite(g.smoothing)) return value_error("graph_smoothing must be finite and non-negative");
  int given = int(g.indptr.has_value()) + int(g.indices.has_value()) + int(g.weights.has_value());
  // No graph is a valid choice, and it returns before the iteration count is looked at; the
  // smoothing value was already checked above.
  if (given == 0) return std::nullopt;
  if (given != 3) return value_error("graph_indptr, graph_indices, and graph_weights must be provided together");
  if (g.iterations == 0) return value_error("graph_smoothing_iterations must be positive when a graph is provided");
  // n nodes need n + 1 offsets, so 0, 2, 4 describes 2 nodes. The bound also keeps size() - 1
  // below from wrapping on an empty vector.
  if (g.indptr->size() < 2) return value_error("graph_indptr must contain at least two offsets");
  auto graph = core::CsrGraph::try_new(g.indptr->size() - 1, *g.indptr, *g.indices, *g.weights);
  if (!graph) return std::unexpected(map_core_error(std::move(graph.error())));
  auto smoothing = core::GraphLeafSmoothing::create(std::move(*graph), g.smoothing, g.iterations);
  if (!smoothing) return std::unexpected(map_core_error(std::move(smoothing.error())));
  return std::optional<core::GraphLeafSmoothing>(std::move(*smoothing));
}

namespace booster_options {
namespace {
// The canonical option text of a splitter.
struct SplitterName {
  // The bin count is written even when it equals the Python default, so the text does not depend
  // on that default.
  std::string operator()(const core::AxisHistogramSplitter& h) const {
    return fmt::format("{}:{}", core::AxisHistogramSplitter::kPythonName, h.bins);
  }
  std::string operator()(const core::PeriodicSplitter& p) const {
    // A period this close to the default is shown as the plain name, which parses back to exactly
    // kPythonPeriod.
    if (std::abs(p.period - core::PeriodicSplitter::kPythonPeriod) <= 1e-12)
      return std::string(core::PeriodicSplitter::kPythonName);
    char buf[64];
    // This to_chars overload writes the shortest text that reads back as the same double, which
    // fits well within 64 characters: 12.5 becomes periodic:12.5.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, p.period);
    return std::string(core::PeriodicSplitter::kPythonPrefixes[0]) + std::string(buf, ptr);
  }
  std::string operator()(const auto& s) const { return std::string(std::decay_t<decltype(s)>::kPythonName); }
};
}  // namespace
}  // namespace booster_options

std::string format_splitter(const core::SplitterKind& kind) {
  using namespace booster_options;
  return std::visit(SplitterName{}, kind.value);
}

}  // namespace venlora::py
