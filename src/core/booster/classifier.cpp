/*
 * Fits a boosted classifier and turns a fitted or loaded model into margins, probabilities and
 * class labels. Fitting runs settings, classes, labels and weights through checks in a fixed
 * order, since later checks index by what earlier ones proved, and then hands over to the round
 * loop. Each round turns the current margins into Newton targets and weights, grows one tree per
 * output, adds the scaled tree outputs to the margins and records the training loss. Margins are
 * the state that links the rounds, stored row by row with one cell per output. Prediction rebuilds
 * the same sums from the stored trees, on the CPU or as one dense matrix product on an
 * accelerator, and falls back to the CPU when the work is small.
 */
#include "core/booster/classifier.hpp"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <compare>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "accelerator/cpu/operations.hpp"
#include "core/booster/classifier_offload.hpp"
#include "core/booster/fit.hpp"
#include "core/booster/leaf_smoothing.hpp"
#include "core/tree/build.hpp"
#include "core/tree/growth_checks.hpp"
#include "core/tree/histogram/histogram.hpp"
#include "core/tree/predict.hpp"
#include "support/cancel.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

bool finite_non_negative(double x) { return std::isfinite(x) && x >= 0.0; }

// The backend is chosen once for the whole fit, so it is asked for what this fit and its later
// predictions can use: dense for summing tree outputs, row softmax for multiclass probabilities,
// and diffusion when leaves are smoothed over a graph.
std::vector<accelerator::AcceleratorOperation> classifier_operations(const ClassifierSettings& s) {
  using Op = accelerator::AcceleratorOperation;
  std::vector<Op> ops{Op::Dense};
  if (s.objective.is<MulticlassLogLossObjective>()) ops.push_back(Op::CsrRowSoftmax);
  if (s.graph_leaf_smoothing) ops.push_back(Op::CsrDiffusion);
  return ops;
}

// Clamps to the largest value instead of wrapping, so that size limits compare correctly. With a =
// 2^40 and b = 2^30 the quotient max / a is 2^24 - 1, less than b, and the result is the maximum.
// The test for zero keeps the division defined.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Covers what can be judged without the labels. The length of class_weights is left to
// classifier_fit, because the class count is not known until resolve_classes has seen y.
CoreResult<void> validate_classifier_settings(const ClassifierSettings& s, const Dataset& dataset) {
  if (auto e = boosting_growth_error(s.n_estimators, s.learning_rate, s.tree, GrowthNames::Record))
    return invalid_input(std::move(*e));
  for (auto f : s.tree.linear_leaf_features)
    if (f >= dataset.n_cols()) return invalid_input("linear_leaf_features contains an out-of-range feature index");
  for (double w : s.class_weights)
    if (!finite_non_negative(w)) return invalid_input("class_weights must be finite and non-negative");
  if (s.graph_leaf_smoothing) {
    VL_CHECK(GraphLeafSmoothing::validate(*s.graph_leaf_smoothing, dataset.n_rows()));
    if (s.tree.leaf_predictor == LeafPredictorKind::Linear)
      return invalid_input("graph_leaf_smoothing requires constant leaves");
    if (s.tree.fuzzy) return invalid_input("graph_leaf_smoothing requires hard routing");
  }
  return {};
}

// The loss is fixed to squared error whatever the objective: a tree fitted to -gradient / hessian
// with the hessian as row weight takes the Newton step of the log-loss, so the objective reaches
// the tree through its targets and weights alone.
TreeConfig classifier_tree_config(const ClassifierSettings& s) {
  TreeConfig t;
  t.tree.max_depth = s.tree.max_depth;
  t.tree.min_samples_leaf = s.tree.min_samples_leaf;
  t.tree.min_gain = s.tree.min_gain;
  t.tree.splitters = s.tree.splitters;
  t.tree.leaf_predictor = s.tree.leaf_predictor;
  t.tree.linear_leaf_features = s.tree.linear_leaf_features;
  t.tree.linear_lambda_l2 = s.tree.linear_lambda_l2;
  t.tree.constant_lambda_l2 = s.tree.constant_lambda_l2;
  t.tree.fuzzy = s.tree.fuzzy;
  t.tree.fuzzy_bandwidth = s.tree.fuzzy_bandwidth;
  t.tree.fuzzy_kernel = s.tree.fuzzy_kernel;
  t.loss = LossConfig{L2Loss{}};
  return t;
}

// The class count q and the number of margins per row k differ for binary log-loss, where two
// classes share one margin.
struct ClassResolution {
  std::uint64_t q = 0;
  std::uint64_t k = 0;  // margins per row
};

// Takes the larger of the configured class count and the largest label plus one. Labels 0, 1 and 3
// with class_count 2 give q = 4: multiclass goes on with k = 4, binary refuses. It runs before
// check_labels, so it skips labels that are not finite and leaves their rejection to that check.
CoreResult<ClassResolution> resolve_classes(const ClassifierSettings& s, std::span<const double> y) {
  bool any_finite = false;
  std::uint64_t largest = 0;
  for (double label : y)
    if (std::isfinite(label)) {
      any_finite = true;
      largest = std::max(largest, saturating_class_id(label));
    }
  // After a wrap q falls back to class_count, and check_labels then refuses the huge id as out of
  // range.
  const std::uint64_t label_count = any_finite ? largest + 1 : 0;  // wraps to 0 at the largest id
  const std::uint64_t q = std::max(s.class_count, label_count);
  const bool multiclass = s.objective.is<MulticlassLogLossObjective>();
  if (multiclass && q < 2) return invalid_input("multiclass_logloss requires at least two classes");
  if (!multiclass && q != 2) return invalid_input("binary_logloss requires exactly two classes");
  // Both limits have to hold before anything is sized by q or k, including the presence table in
  // check_labels and the margin matrix in fit_rounds.
  if (q > kMaxClassifierClasses)
    return invalid_input(fmt::format("classifier class count {} exceeds the supported maximum of {} classes", q,
                                     kMaxClassifierClasses));
  const std::uint64_t k = multiclass ? q : 1;
  // An overflowing product saturates and so counts as too large. At the class limit of 65536, 4096
  // rows make exactly 2^28 cells and pass, while 4097 rows are refused.
  if (saturating_mul(y.size(), k) > kMaxClassifierMarginCells)
    return invalid_input(fmt::format(
        "classifier margin matrix of {} rows by {} outputs exceeds the supported maximum of {} cells", y.size(), k,
        kMaxClassifierMarginCells));
  return ClassResolution{q, k};
}

// The passes build on each other: whole non-negative numbers first, then ids below q, and only
// then is an id used as an index into the presence table.
CoreResult<void> check_labels(std::span<const double> y, std::uint64_t q) {
  if (y.empty()) return invalid_input("classifier targets must not be empty");
  for (double label : y)
    if (!std::isfinite(label) || label < 0.0 || label != std::trunc(label))
      return invalid_input("classifier targets must be finite non-negative integer class ids");
  for (double label : y)
    if (saturating_class_id(label) >= q) return invalid_input("classifier target class id is out of range");
  std::vector<bool> present(q, false);
  std::uint64_t distinct = 0;
  for (double label : y) {
    auto id = saturating_class_id(label);
    if (!present[id]) {
      present[id] = true;
      ++distinct;
    }
  }
  // Counts classes that occur, not classes configured: labels that are all 0 are refused even when
  // q is 2 or more.
  if (distinct < 2) return invalid_input("classifier targets must contain at least two classes");
  return {};
}

// Expects input that classifier_fit has checked: one label and one weight per row, ids below q,
// sizes within the limits. Allocation failures leave it as std::bad_alloc, which the caller turns
// into an error.
CoreResult<ClassifierModel> fit_rounds(const ClassifierConfig& config, const Dataset& dataset,
                                       std::span<const double> y, std::vector<double> sample_weights,
                                       const ClassResolution& classes) {
  const ClassifierSettings& s = config.settings;
  const std::uint64_t n = dataset.n_rows();
  const std::uint64_t q = classes.q;

  const auto weights = effective_sample_weights(sample_weights, y, s.class_weights);
  const Objective objective = VL_TRY(make_classifier_objective(s.objective, q));
  auto init = objective.initial_raw_predictions(y, std::span<const double>(weights));
  if (!init) return invalid_input(init.error());
  const std::uint64_t k_count = objective.output_dim();
  VL_ASSERT(k_count == classes.k && init->size() == k_count, "classifier output count");

  // Row-major: output k of row i is at i * k_count + k. Each row starts from the same initial
  // margins, which the model also stores, so prediction can start from the same point.
  std::vector<double> margins(n * k_count);
  parallel::parallel_for(
      0, n, [&](std::size_t i) { std::copy(init->begin(), init->end(), margins.begin() + i * k_count); }, 4096);

  ClassifierModel model;
  model.artifact_version = 1;
  model.metadata = default_model_metadata();
  model.objective = s.objective;
  model.init_margins = *init;
  model.learning_rate = s.learning_rate;
  model.feature_count = dataset.n_cols();
  model.feature_schema = FeatureSchema::for_dataset(dataset);
  // Class values are the ids themselves, so predict returns labels in the numbering that y used.
  // An id below q that never occurs in y still gets an entry.
  model.class_values.resize(q);
  for (std::uint64_t c = 0; c < q; ++c) model.class_values[c] = static_cast<double>(c);
  // The cap keeps a very large n_estimators from claiming memory up front; the vectors still grow
  // past it when the rounds are run.
  const std::uint64_t reserve = std::min(s.n_estimators, kMaxReservedRounds);
  model.trees.reserve(reserve);
  model.training_history.reserve(reserve);

  const TreeConfig tree_config = classifier_tree_config(s);
  // Built once and passed to every tree, because the features and splitters stay the same from
  // round to round while targets and weights change.
  const SplitSearchContext context = prepare_split_search(dataset, tree_config.tree.splitters);
  // Scratch space reused by each tree that is grown in sequence. Trees grown side by side must not
  // share it.
  std::vector<double> targets(n), newton_weights(n);
  // Constant leaves reached through axis splits only: a row's margin grows by
  // its leaf's value, known from the partition, without a walk.
  const bool histogram_margins = training_predictions_match_walks(tree_config, dataset) && !s.graph_leaf_smoothing;
  // Smoothing rules out both shortcuts: it runs after the tree is grown, so the per-row values
  // returned by the build would not reflect it, and the margins have to come from walking the
  // smoothed tree.
  const bool leaf_margins =
      histogram_margins || (axis_splits_match_walks(tree_config, dataset) && !s.graph_leaf_smoothing);

  // Binary log-loss on the CPU: one pass per round turns the margins into the
  // tree's targets and weights, and one pass adds the tree and takes each
  // row's loss term, with the arithmetic of the objective's own gradients and
  // evaluation. The labels and weights were checked when the initial margins
  // were made and do not change; the margins are checked as they are read.
  const bool fused_binary = s.objective.is<BinaryLogLossObjective>() && k_count == 1 && histogram_margins;
  std::vector<double> loss_terms(fused_binary ? n : 0);
  // Rows times classes up to which a multiclass round grows its trees side by
  // side, and rows times classes times features up to which it may: every
  // tree of the exact scan holds two row ids per row and feature.
  constexpr std::uint64_t kSideBySideCells = std::uint64_t{1} << 21;
  constexpr std::uint64_t kSideBySideOrderCells = std::uint64_t{1} << 23;
  // Counting at least one feature keeps the division below defined. Dividing the limit also avoids
  // an overflowing triple product: with 100 features the bound is 8388608 / 100 = 83886 cells, so
  // 10000 rows by 8 classes grow side by side and 10000 by 10 do not.
  const std::uint64_t features = std::max<std::uint64_t>(dataset.n_cols(), 1);
  const bool side_by_side = k_count > 1 && n * k_count <= kSideBySideCells &&
                            n * k_count <= kSideBySideOrderCells / features;
  // Laid out class by class, with class k at k * n, unlike the row-major margins. That gives each
  // concurrent tree one contiguous slice of its own. Both stay empty when trees grow in sequence.
  std::vector<double> class_targets(side_by_side ? n * k_count : 0), class_hessians(side_by_side ? n * k_count : 0);
  constexpr std::size_t kRowChunk = 16384;

  for (std::uint64_t round = 0; round < s.n_estimators; ++round) {
    // Cancellation is noticed between rounds. It ends the fit with an error, and the trees grown
    // so far are dropped with the local model.
    if (cancel::requested()) return invalid_input(cancel::kCancelledMessage);
    if (fused_binary) {
      // Each chunk gathers its finding in a local flag and touches the shared one at most once, so
      // rows do not contend for it. Relaxed order is enough because the flag publishes no other
      // data.
      std::atomic<bool> bad_margin = false;
      parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
        bool bad = false;
        for (std::size_t i = lo; i < hi; ++i) {
          const double m = margins[i];
          bad = bad || !std::isfinite(m);
          const double w = weights[i];
          const double p = sigmoid(m);
          const double gradient = w * (p - y[i]);
          const double hessian = w * p * (1.0 - p);
          // The floor keeps the division finite when a row has zero weight or its probability has
          // reached 0 or 1. A row of weight 0 gets target 0 and weight 1e-12, next to nothing in
          // the tree.
          const double h = hessian > 1e-12 ? hessian : 1e-12;  // NaN takes the floor too
          // For margin 0, label 1 and weight 1: p = 0.5, gradient -0.5, hessian 0.25, so the
          // target is 2 and the tree weight 0.25.
          targets[i] = -gradient / h;
          newton_weights[i] = h;
        }
        if (bad) bad_margin.store(true, std::memory_order_relaxed);
      });
      // Checked before the build, so no tree is grown from targets that a NaN or infinite margin
      // has spoiled.
      if (bad_margin.load()) return invalid_input("objective raw predictions must be finite");
      auto grown = build_tree_with_predictions(tree_config, dataset, targets, newton_weights, context);
      const std::vector<double>& v = grown.second;
      parallel::parallel_chunks(0, n, kRowChunk, [&](std::size_t lo, std::size_t hi) {
        bool bad = false;
        for (std::size_t i = lo; i < hi; ++i) {
          // A leaf value of 2 at learning rate 0.05 moves a margin from 0 to 0.1. The next round
          // reads this updated margin.
          const double m = margins[i] + s.learning_rate * v[i];
          margins[i] = m;
          bad = bad || !std::isfinite(m);
          // Keeps both logarithms away from zero: a certain but wrong prediction costs
          // -log(1e-15), about 34.5, instead of infinity.
          const double c = std::min(std::max(sigmoid(m), 1e-15), 1.0 - 1e-15);
          // Labels are exactly 0 or 1: one logarithm alone is the term.
          loss_terms[i] = y[i] == 0.0 ? -std::log(1.0 - c) : -std::log(c);
        }
        if (bad) bad_margin.store(true, std::memory_order_relaxed);
      });
      if (bad_margin.load()) return invalid_input("objective raw predictions must be finite");
      std::vector<Tree> round_trees;
      round_trees.push_back(std::move(grown.first));
      // Binary rounds are stored as a list of one tree, so prediction can index rounds and outputs
      // the same way for both objectives.
      push_iteration_trees(model.trees, std::move(round_trees));
      // Summed in row order on one thread, so the rounding of the reported loss does not depend on
      // how the chunks were scheduled. Sample weights do not enter it: this is the plain mean over
      // rows.
      double sum = 0.0;
      for (double t : loss_terms) sum += t;
      push_training_metric(model.training_history,
                           TrainingMetric{round + 1, "train/logloss", sum / static_cast<double>(n)});
      continue;
    }
    // An empty result is not a failure: it means the offload declined, as it does for binary
    // log-loss, the CPU backend or a small batch, and the objective computes the gradients here
    // instead. A real backend error ends the fit.
    auto accelerated =
        VL_TRY(accelerated_multiclass_gradients(s.objective, y, margins, weights, k_count, config.backend));
    std::vector<GradientPair> pairs;
    if (accelerated) {
      pairs = std::move(*accelerated);
    } else {
      auto cpu = objective.gradients(y, margins, std::span<const double>(weights), std::nullopt);
      if (!cpu) return invalid_input(cpu.error());
      pairs = std::move(*cpu);
    }
    // A round's K trees read the same gradients and write disjoint margin
    // columns, so on small tables, where one tree's own parallel work is
    // short, they grow side by side, each from targets and weights of its own.
    std::vector<Tree> round_trees(k_count);
    // A tree grown inside the parallel loop cannot return from the fit, so each class leaves its
    // error in its own slot. The slots are read after all classes are done, and the lowest failing
    // class is reported.
    std::vector<std::optional<CoreError>> failures(k_count);
    // Overwrites all n entries of the two spans before building, so they may hold anything on
    // entry, but no two concurrent calls may share them. It changes margin column k only and reads
    // gradients fixed at the start of the round, so the order of the classes does not affect the
    // result.
    auto grow_class = [&](std::uint64_t k, std::span<double> targets_k, std::span<double> weights_k) {
      parallel::parallel_for(
          0, n,
          [&](std::size_t i) {
            const GradientPair& pair = pairs[i * k_count + k];
            const double w = pair.hessian > 1e-12 ? pair.hessian : 1e-12;  // NaN takes the floor too
            targets_k[i] = -pair.gradient / w;
            weights_k[i] = w;
          },
          4096);
      Tree tree;
      if (leaf_margins) {
        auto grown = build_tree_with_predictions(tree_config, dataset, targets_k, weights_k, context);
        tree = std::move(grown.first);
        const std::vector<double>& v = grown.second;
        parallel::parallel_for(
            0, n, [&](std::size_t i) { margins[i * k_count + k] += s.learning_rate * v[i]; }, 4096);
      } else {
        tree = build_tree(tree_config, dataset, targets_k, weights_k, context);
        // Smoothing has to come before the margins are updated; otherwise later rounds would
        // correct margins that the stored tree does not produce. On failure the column is left as
        // it was and the fit ends below.
        if (s.graph_leaf_smoothing) {
          auto smoothed = smooth_tree_leaves_over_graph(tree.root, dataset, *s.graph_leaf_smoothing, config.backend,
                                                       tree_config);
          if (!smoothed) {
            failures[k] = std::move(smoothed.error());
            return;
          }
        }
        parallel::parallel_for(
            0, n,
            [&](std::size_t i) {
              margins[i * k_count + k] += s.learning_rate * tree.root.predict_dataset_row(dataset, i);
            },
            1024);
      }
      // Moved last, since the walk above still reads the tree.
      round_trees[k] = std::move(tree);
    };
    if (side_by_side) {
      parallel::parallel_for(0, k_count, [&](std::size_t k) {
        grow_class(k, std::span<double>(class_targets).subspan(k * n, n),
                   std::span<double>(class_hessians).subspan(k * n, n));
      });
    } else {
      // In sequence the classes can share one pair of buffers, because each call refills them.
      for (std::uint64_t k = 0; k < k_count; ++k) grow_class(k, targets, newton_weights);
    }
    for (auto& failure : failures)
      if (failure) return std::unexpected(std::move(*failure));
    push_iteration_trees(model.trees, std::move(round_trees));

    // Measured on the margins after all of this round's trees, with the same fallback to the CPU
    // as for the gradients.
    auto metric = VL_TRY(accelerated_multiclass_logloss(s.objective, y, margins, n, k_count, config.backend));
    if (!metric) {
      auto cpu = objective.evaluate(y, margins, std::nullopt);
      if (!cpu) return invalid_input(cpu.error());
      metric = *cpu;
    }
    push_training_metric(model.training_history,
                         TrainingMetric{round + 1, "train/" + std::string(metric->name), metric->value});
  }

  const bool margins_finite = std::all_of(model.init_margins.begin(), model.init_margins.end(),
                                          [](double v) { return std::isfinite(v); });
  VL_CHECK(check_fitted_values_finite(margins_finite, {}));
  for (const auto& round_trees : model.trees) VL_CHECK(check_fitted_values_finite(true, round_trees));
  ClassifierTrainingConfigMetadata stored{config.backend, s};
  // Stores the count that was used: class_count 2 with multiclass labels up to 4 is recorded as 5.
  stored.settings.class_count = q;
  model.training_config = std::move(stored);
  return model;
}

}  // namespace

CoreResult<ClassifierConfig> resolve_classifier_backend(const ClassifierSettings& settings,
                                                        std::optional<std::string_view> name) {
  auto selection = accelerator::select_backend_for_operations(name, classifier_operations(settings));
  if (!selection) return invalid_input(selection.error().display());
  return ClassifierConfig{settings, std::move(*selection)};
}

// The binary objective ignores class_count. Multiclass tests it again here because prediction
// passes the size of a model's class_values, which did not go through resolve_classes.
CoreResult<Objective> make_classifier_objective(ClassifierObjective objective, std::uint64_t class_count) {
  if (objective.is<BinaryLogLossObjective>()) return Objective{BinaryLogLossObjective{}};
  if (class_count < 2) return invalid_input("multiclass_logloss requires at least two classes");
  return Objective{MulticlassLogLossObjective{class_count}};
}

// Weight 2 on a row whose class weighs 0.5 becomes 1. Without class weights the sample weights are
// copied unchanged. Labels must be checked first, since each id indexes class_weights.
std::vector<double> effective_sample_weights(std::span<const double> sample_weights, std::span<const double> y,
                                             std::span<const double> class_weights) {
  std::vector<double> out(sample_weights.begin(), sample_weights.end());
  if (class_weights.empty()) return out;
  for (std::size_t i = 0; i < out.size() && i < y.size(); ++i) {
    const auto id = saturating_class_id(y[i]);
    VL_ASSERT(id < class_weights.size(), "validated class label");
    out[i] = sample_weights[i] * class_weights[id];
  }
  return out;
}

// The order of checks matters: resolve_classes supplies the q that the class weight length and the
// labels are tested against, and only checked labels may index class_weights when the combined
// weights are summed.
CoreResult<ClassifierModel> classifier_fit(const ClassifierConfig& config, const Dataset& dataset,
                                           std::span<const double> y,
                                           std::optional<std::span<const double>> sample_weight) {
  const ClassifierSettings& s = config.settings;
  VL_CHECK(validate_classifier_settings(s, dataset));
  if (y.size() != dataset.n_rows()) return invalid_input("X row count must match y length");
  const auto classes = VL_TRY(resolve_classes(s, y));
  if (!s.class_weights.empty() && s.class_weights.size() != classes.q)
    return invalid_input(fmt::format("class_weights has length {}, but classifier has {} classes",
                                     s.class_weights.size(), classes.q));
  VL_CHECK(check_labels(y, classes.q));
  auto weights = VL_TRY(resolve_sample_weights(sample_weight, dataset.n_rows()));
  VL_CHECK(check_sample_weight_sum(weights));
  // The fit weighs each row by its weight times its class's: class weights
  // that leave no weight (or too much) would fit the labels of nothing.
  if (!s.class_weights.empty())
    VL_CHECK(check_sample_weight_sum(effective_sample_weights(weights, y, s.class_weights)));
  // Inputs are bounded above, but a large legitimate fit can still exhaust
  // memory; that is the caller's error to handle, not a reason to abort.
  try {
    return fit_rounds(config, dataset, y, std::move(weights), classes);
  } catch (const std::bad_alloc&) {
    return invalid_input(fmt::format("classifier fit could not allocate its working memory for {} rows by {} outputs",
                                     dataset.n_rows(), classes.k));
  }
}

// ---- prediction ------------------------------------------------------------

std::uint64_t ClassifierModel::output_count() const {
  // Derived from the objective and class_values, not from init_margins, so that
  // check_prediction_input has an independent count to hold the margins and trees against.
  return objective.is<MulticlassLogLossObjective>() ? class_values.size() : 1;
}

CoreResult<void> ClassifierModel::check_prediction_input(const Dataset& dataset) const {
  ClassifierView view{init_margins, learning_rate, feature_count, trees};
  VL_CHECK(core::check_prediction_input(view, dataset.n_cols(), dataset.n_sparse_sets()));
  // A record read from a file may disagree with itself; never index past it.
  const std::uint64_t k = output_count();
  bool consistent = init_margins.size() == k;
  for (const auto& round : trees) consistent = consistent && round.size() == k;
  if (!consistent) return invalid_input("classifier model margins and trees do not match its output count");
  return {};
}

// Repeats the sum that training built up: initial margins plus learning_rate times each tree's
// output. The double bound on k keeps a round of unexpected length from writing past the margins.
std::vector<double> ClassifierModel::cpu_margin_row(const Dataset& dataset, std::uint64_t row) const {
  std::vector<double> margins = init_margins;
  for (const auto& round : trees)
    for (std::size_t k = 0; k < round.size() && k < margins.size(); ++k)
      margins[k] += learning_rate * round[k].root.predict_dataset_row(dataset, row);
  return margins;
}

// The order is a contract with the summing matrix in predict_margins_with_selection: block b,
// output j is at b * K + j. With K = 3, index 4 is the first round's tree for output 1.
std::vector<float> classifier_row_contributions(const ClassifierModel& model, const Dataset& dataset,
                                                std::uint64_t row) {
  const std::size_t k_count = model.init_margins.size();
  std::vector<float> out;
  out.reserve((model.trees.size() + 1) * k_count);
  for (double m : model.init_margins) out.push_back(static_cast<float>(m));
  for (const auto& round : model.trees)
    for (const auto& tree : round)
      out.push_back(static_cast<float>(model.learning_rate * tree.root.predict_dataset_row(dataset, row)));
  return out;
}

std::vector<double> classifier_probability_row(OutputTransform transform, std::span<const double> margins) {
  return class_probabilities_of_row(static_cast<int>(transform), margins);
}

// On an accelerator the trees are still walked on the CPU; the backend only sums their outputs, in
// single precision. Results there can differ slightly from the double-precision CPU path.
CoreResult<std::vector<std::vector<double>>> ClassifierModel::predict_margins_with_selection(
    const Dataset& dataset, const accelerator::BackendSelection& selection) const {
  VL_CHECK(check_prediction_input(dataset));
  const std::uint64_t n = dataset.n_rows();
  const std::uint64_t k_count = output_count();
  const std::uint64_t t_count = trees.size();
  const std::uint64_t width = saturating_mul(t_count + 1, k_count);
  // Counts the multiplications of the dense product: 1000 rows, 100 rounds and 3 outputs give 1000
  // * 303 * 3 = 909000. Saturation makes an overflowing count pass as large.
  const std::uint64_t work = saturating_mul(saturating_mul(n, width), k_count);
  std::vector<std::vector<double>> out(n);
  if (t_count > 0 && selection.selected != "cpu" && work >= kAcceleratorMinimumBatch) {
    std::vector<std::vector<float>> rows(n);
    parallel::parallel_for(0, n, [&](std::size_t i) { rows[i] = classifier_row_contributions(*this, dataset, i); }, 256);
    // A width by K matrix of stacked identities, so each output adds up its own entry of each
    // block. With K = 2, block 1 and output 1 set cell (1 * 2 + 1) * 2 + 1 = 7, which is row 3,
    // column 1.
    std::vector<float> summing(width * k_count, 0.0f);
    for (std::uint64_t b = 0; b <= t_count; ++b)
      for (std::uint64_t j = 0; j < k_count; ++j) summing[(b * k_count + j) * k_count + j] = 1.0f;
    // Zero, because the initial margins already enter as block 0 and would otherwise count twice.
    std::vector<float> biases(k_count, 0.0f);
    auto result = accelerator::run_dense_layer(selection, rows, summing, biases);
    if (!result) return invalid_input(result.error().display());
    for (std::uint64_t i = 0; i < n; ++i) out[i].assign((*result)[i].begin(), (*result)[i].end());
    return out;
  }
  parallel::parallel_for(0, n, [&](std::size_t i) { out[i] = cpu_margin_row(dataset, i); }, 256);
  return out;
}

CoreResult<std::vector<std::vector<double>>> ClassifierModel::predict_proba_with_selection(
    const Dataset& dataset, const accelerator::BackendSelection& selection) const {
  if (objective.is<MulticlassLogLossObjective>() && class_values.size() < 2)
    return invalid_input("multiclass_logloss requires at least two classes");
  const Objective obj = VL_TRY(make_classifier_objective(objective, class_values.size()));
  const OutputTransform transform = obj.output_transform();
  auto margins = VL_TRY(predict_margins_with_selection(dataset, selection));
  const std::uint64_t n = margins.size();
  // Only softmax is offloaded; other transforms go straight to the row loop at the end, which also
  // serves when the offload returns nothing.
  if (transform == OutputTransform::Softmax) {
    const std::uint64_t k_count = output_count();
    std::vector<double> flat;
    flat.reserve(n * k_count);
    for (const auto& row : margins) flat.insert(flat.end(), row.begin(), row.end());
    auto probabilities = VL_TRY(accelerated_row_softmax(selection, flat, n, k_count));
    if (probabilities) {
      std::vector<std::vector<double>> out(n);
      for (std::uint64_t i = 0; i < n; ++i)
        out[i].assign(probabilities->begin() + i * k_count, probabilities->begin() + (i + 1) * k_count);
      return out;
    }
  }
  std::vector<std::vector<double>> out(n);
  parallel::parallel_for(0, n, [&](std::size_t i) { out[i] = classifier_probability_row(transform, margins[i]); }, 1024);
  return out;
}

CoreResult<std::vector<std::vector<double>>> ClassifierModel::predict_proba_on_backend(
    const Dataset& dataset, std::optional<std::string_view> name) const {
  using Op = accelerator::AcceleratorOperation;
  // No diffusion here, although a fit may ask for it: smoothing has already changed the stored
  // leaves, and prediction just reads them.
  std::vector<Op> ops{Op::Dense};
  if (objective.is<MulticlassLogLossObjective>()) ops.push_back(Op::CsrRowSoftmax);
  auto selection = accelerator::select_backend_for_operations(name, ops);
  if (!selection) return invalid_input(selection.error().display());
  return predict_proba_with_selection(dataset, *selection);
}

CoreResult<std::vector<std::vector<double>>> ClassifierModel::predict_proba(const Dataset& dataset) const {
  if (training_config && training_config->backend) return predict_proba_with_selection(dataset, *training_config->backend);
  return predict_proba_on_backend(dataset, "cpu");
}

CoreResult<std::vector<std::vector<double>>> ClassifierModel::decision_function(const Dataset& dataset) const {
  if (training_config && training_config->backend)
    return predict_margins_with_selection(dataset, *training_config->backend);
  // The selection path makes this check itself; the direct CPU path has to make it before rows are
  // walked.
  VL_CHECK(check_prediction_input(dataset));
  std::vector<std::vector<double>> out(dataset.n_rows());
  parallel::parallel_for(0, dataset.n_rows(), [&](std::size_t i) { out[i] = cpu_margin_row(dataset, i); }, 256);
  return out;
}

CoreResult<std::vector<double>> ClassifierModel::predict(const Dataset& dataset) const {
  auto probabilities = VL_TRY(predict_proba(dataset));
  std::vector<double> out(probabilities.size());
  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const auto& row = probabilities[i];
    // Guards the lookup below: best stays under row.size(), so it is a valid index into
    // class_values.
    if (row.empty() || row.size() > class_values.size())
      return invalid_input("classifier model has fewer class values than probability columns");
    // Starting at column 0 and moving on equality, a row of 0.5 and 0.5 yields column 1.
    std::size_t best = 0;
    // Total order (NaN above +inf); the later index wins a tie.
    for (std::size_t j = 1; j < row.size(); ++j)
      if (std::strong_order(row[j], row[best]) >= 0) best = j;
    out[i] = class_values[best];
  }
  return out;
}

}  // namespace venlora::core
