#include "core/booster/fit.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#include <fmt/format.h>

#include "core/booster/leaf_smoothing.hpp"
#include "core/booster/residual_leaves.hpp"
#include "core/diagnostics/profile.hpp"
#include "core/tree/build.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// Fixed chunks: partial sums combine in chunk order, so the total does not
// depend on how many threads ran the chunks.
constexpr std::size_t kSumChunk = 16384;

// True when pred(i) holds for some i in [0, n).
template <class Pred>
bool parallel_any(std::size_t n, Pred pred) {
  std::atomic<bool> found = false;
  parallel::parallel_chunks(0, n, kSumChunk, [&](std::size_t lo, std::size_t hi) {
    if (found.load(std::memory_order_relaxed)) return;
    for (std::size_t i = lo; i < hi; ++i)
      if (pred(i)) {
        found.store(true, std::memory_order_relaxed);
        return;
      }
  });
  return found.load();
}

// sqrt(sum w (t - p)^2 / sum w), or 0 without weight.
double weighted_rmse(std::span<const double> t, std::span<const double> p, std::span<const double> w) {
  const std::size_t n = t.size();
  const std::size_t chunks = (n + kSumChunk - 1) / kSumChunk;
  std::vector<double> s_parts(chunks, 0.0), w_parts(chunks, 0.0);
  parallel::parallel_chunks(0, n, kSumChunk, [&](std::size_t lo, std::size_t hi) {
    double s = 0.0, ws = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
      const double d = t[i] - p[i];
      s += w[i] * d * d;
      ws += w[i];
    }
    s_parts[lo / kSumChunk] = s;
    w_parts[lo / kSumChunk] = ws;
  });
  double s = 0.0, ws = 0.0;
  for (std::size_t c = 0; c < chunks; ++c) {
    s += s_parts[c];
    ws += w_parts[c];
  }
  if (!(ws > 0.0)) return 0.0;
  if (std::isfinite(s) || !std::isfinite(ws)) return std::sqrt(s / ws);
  // Residuals near the largest doubles: their squares overflow where the RMS
  // itself need not. The halved differences (which cannot overflow) are
  // measured in units of the largest of them, only here, so every RMS whose
  // plain sum is finite keeps its bits.
  std::vector<double> m_parts(chunks, 0.0);
  parallel::parallel_chunks(0, n, kSumChunk, [&](std::size_t lo, std::size_t hi) {
    double m = 0.0;
    for (std::size_t i = lo; i < hi; ++i)
      if (w[i] > 0.0) m = std::max(m, std::fabs(t[i] * 0.5 - p[i] * 0.5));
    m_parts[lo / kSumChunk] = m;
  });
  double largest = 0.0;
  for (double m : m_parts) largest = std::max(largest, m);
  if (!(largest > 0.0) || !std::isfinite(largest)) return std::sqrt(s / ws);
  parallel::parallel_chunks(0, n, kSumChunk, [&](std::size_t lo, std::size_t hi) {
    double scaled = 0.0;
    for (std::size_t i = lo; i < hi; ++i) {
      if (!(w[i] > 0.0)) continue;
      const double d = (t[i] * 0.5 - p[i] * 0.5) / largest;
      scaled += w[i] * d * d;
    }
    s_parts[lo / kSumChunk] = scaled;
  });
  double scaled = 0.0;
  for (double part : s_parts) scaled += part;
  return 2.0 * largest * std::sqrt(scaled / ws);
}

}  // namespace

std::vector<SplitterKind> resolve_auto_splitters(const BoosterConfig& c, std::uint64_t rows) {
  const bool exact = !c.monotonic_constraints.empty() || rows < kAutoHistogramMinRows || c.tree.fuzzy ||
                     c.loss.needs_exact_splits();
  SplitterKind replacement{AxisSplitter{}};
  if (!exact && !has_linear_leaves(c)) replacement = SplitterKind{AxisHistogramSplitter{kAutoHistogramBins}};
  std::vector<SplitterKind> out;
  for (const auto& s : c.tree.splitters)
    out.push_back(std::holds_alternative<AutoSplitter>(s.value) ? replacement : s);
  if (out.empty()) out.push_back(replacement);
  return out;
}

TreeConfig tree_config_for(const BoosterConfig& c, std::vector<SplitterKind> splitters) {
  TreeConfig t{.tree = c.tree,
               .loss = c.loss,
               .monotonic_constraints = c.monotonic_constraints,
               .interaction_constraints = c.interaction_constraints,
               .graph_split_regularization = c.graph_split_regularization};
  t.tree.splitters = std::move(splitters);
  return t;
}

CoreResult<Model> booster_fit(const ResolvedBoosterConfig& resolved, const Dataset& dataset,
                              std::span<const double> y, std::optional<std::span<const double>> sample_weight) {
  const BoosterConfig& c = resolved.config;
  if (profiling_enabled()) profile_reset();
  const auto start = std::chrono::steady_clock::now();

  const std::uint64_t n = dataset.n_rows();
  const std::uint64_t m = dataset.n_cols();
  VL_CHECK(check_learning_rate(c));
  if (y.size() != n) return invalid_input("X row count must match y length");
  if (parallel_any(n, [&](std::size_t i) { return !std::isfinite(y[i]); }))
    return invalid_input("targets must be finite");
  const std::optional<double> log_offset = c.loss.target_log_offset();
  if (log_offset && parallel_any(n, [&](std::size_t i) { return !(y[i] + *log_offset > 0.0); }))
    return invalid_input("log_l2 targets must be greater than -offset");
  auto w = VL_TRY(resolve_sample_weights(sample_weight, n));
  VL_CHECK(check_sample_weight_sum(w));
  VL_CHECK(check_booster_config(c, n, m, dataset.n_sparse_sets()));
  // Linear leaves regress on dense columns only; another index must never
  // reach tree growth.
  for (auto f : c.tree.linear_leaf_features)
    if (f >= m) return invalid_input("linear_leaf_features contains an out-of-range feature index");

  auto splitters = resolve_auto_splitters(c, n);

  std::vector<double> transformed;
  std::span<const double> t = y;
  if (log_offset) {
    transformed.resize(n);
    parallel::parallel_for(0, n, [&](std::size_t i) { transformed[i] = std::log(y[i] + *log_offset); }, 4096);
    t = transformed;
  }
  auto init = initial_prediction(c.loss, t, std::span<const double>(w));
  if (!init) return invalid_input(init.error());
  const double init_prediction = *init;

  std::vector<double> p(n, init_prediction);
  std::vector<double> r(n, 0.0);
  std::vector<double> v(n, 0.0);

  const TreeConfig tree_config = tree_config_for(c, splitters);
  const SplitSearchContext context =
      profile_phase(ProfilePhase::Context, [&] { return prepare_split_search(dataset, tree_config.tree.splitters); });

  std::vector<Tree> trees;
  std::vector<TrainingMetric> history;
  const std::uint64_t reserve = std::min(c.n_estimators, kMaxReservedRounds);
  trees.reserve(reserve);
  history.reserve(reserve);

  const bool constant = !has_linear_leaves(c);
  const bool direct = constant && !c.tree.fuzzy && c.loss.is_squared() && c.monotonic_constraints.empty() &&
                      !c.graph_leaf_smoothing;
  const double lr = c.learning_rate;
  const bool rounds_run = !(c.tree.max_depth == 0 && constant);
  for (std::uint64_t k = 1; rounds_run && k <= c.n_estimators; ++k) {
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    profile_phase(ProfilePhase::Residual, [&] {
      parallel::parallel_for(0, n, [&](std::size_t i) { r[i] = pseudo_residual(c.loss, t[i], p[i]); }, 4096);
    });
    Tree tree;
    if (direct) {
      auto grown = profile_phase(ProfilePhase::TreeFit,
                                 [&] { return build_tree_with_predictions(tree_config, dataset, r, w, context); });
      tree = std::move(grown.first);
      v = std::move(grown.second);
      profile_phase(ProfilePhase::PredUpdate, [&] {
        parallel::parallel_for(0, n, [&](std::size_t i) { p[i] += lr * v[i]; }, 4096);
      });
    } else {
      tree = profile_phase(ProfilePhase::TreeFit, [&] { return build_tree(tree_config, dataset, r, w, context); });
      if (const auto level = c.loss.residual_leaf_quantile())
        profile_phase(ProfilePhase::TreeFit,
                      [&] { refit_leaves_to_residual_quantile(tree.root, tree_config, dataset, t, p, w, *level); });
      if (c.graph_leaf_smoothing)
        VL_CHECK(
            smooth_tree_leaves_over_graph(tree.root, dataset, *c.graph_leaf_smoothing, resolved.backend, tree_config));
      profile_phase(ProfilePhase::PredUpdate, [&] {
        parallel::parallel_for(0, n, [&](std::size_t i) { p[i] += lr * tree.root.predict_dataset_row(dataset, i); },
                               1024);
      });
    }
    push_tree(trees, std::move(tree));
    push_training_metric(history, TrainingMetric{k, "train/rmse", weighted_rmse(t, p, w)});
  }

  Model model;
  model.artifact_version = 1;
  model.metadata = default_model_metadata();
  model.init_prediction = init_prediction;
  model.learning_rate = c.learning_rate;
  model.feature_count = m;
  model.feature_schema = FeatureSchema::for_dataset(dataset);
  model.training_config = TrainingConfigMetadata{resolved.backend, c};
  model.training_config->config.tree.splitters = std::move(splitters);
  model.training_history = std::move(history);
  model.prediction_transform = log_offset ? PredictionTransform::Expm1 : PredictionTransform::Identity;
  model.trees = std::move(trees);
  // Overflowing values (learning_rate 1e308) give NaN predictions and a model
  // that cannot be saved: refused here, so the caller keeps its previous model.
  // Finite leaves can still sum past the largest double, so the training
  // predictions are checked too.
  const bool sums_finite = !parallel_any(n, [&](std::size_t i) { return !std::isfinite(p[i]); });
  VL_CHECK(check_fitted_values_finite(std::isfinite(model.init_prediction) && sums_finite, model.trees));

  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  profile_fit_report("booster_fit", static_cast<std::uint64_t>(secs.count()), static_cast<std::uint32_t>(nanos.count()));
  return model;
}

}  // namespace venlora::core
