/*
 * Evaluates tree ensembles over datasets and dense matrices, for single scores, per-tree
 * contributions, class margins and ranking. The fallible entry points check column counts and
 * shapes first, so the row loops that follow have no error path. Dataset rows walk the node tree
 * directly, while predict_matrix picks among a constant, a stump loop, a flat ensemble and the
 * general walk. The flat ensemble holds pre-order compact nodes and, for shallow trees, a
 * complete-tree form, both walked in blocks of rows. Rows run in parallel but each writes only its
 * own slot, and within a row trees are added in model order, which fixes the rounding.
 */
#include "core/tree/predict.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// Rows handed to one parallel task at a time by for_rows.
constexpr std::size_t kRowGrain = 256;

std::unexpected<CoreError> sparse_requirement_error() {
  return invalid_input("prediction requires sparse_sets for a model with list-valued sparse splits");
}

std::unexpected<CoreError> feature_count_error(std::uint64_t cols, std::uint64_t expected) {
  return invalid_input(fmt::format("X has {} features, but model expects {}", cols, expected));
}

// A split on a sparse column the input lacks would send every row right, as
// if each list were empty, so too few columns are refused like too few
// dense ones; extra columns are never read.
CoreResult<void> check_sparse_columns(std::uint64_t needed, std::uint64_t given) {
  // `needed` is one more than the highest sparse column read, so a model reading only column 2
  // needs 3. A model without such splits passes whatever is given.
  if (needed == 0) return {};
  if (given == 0) return sparse_requirement_error();
  if (given < needed)
    return invalid_input(fmt::format("X has {} sparse-set columns, but model expects {}", given, needed));
  return {};
}

CoreResult<void> check_dataset(const EnsembleView& m, const Dataset& d) {
  // A dataset may have more dense columns than the model uses, while validate_matrix wants the
  // exact count because a matrix carries nothing else to show that its layout fits.
  if (d.n_cols() < m.feature_count) return feature_count_error(d.n_cols(), m.feature_count);
  return check_sparse_columns(sparse_columns_read(m.trees), d.n_sparse_sets());
}

double raw_dataset_row(const EnsembleView& m, const Dataset& d, std::uint64_t r) {
  // Negative zero is the exact identity of floating-point addition: starting from +0.0 would turn
  // a sum of -0.0 terms into +0.0. The trees are summed before init_prediction is added, and
  // rounding depends on that order.
  double s = -0.0;
  for (const Tree& t : m.trees) s += t.root.predict_dataset_row(d, r) * m.learning_rate;
  return m.init_prediction + s;
}

// Entry 0 is the initial prediction and entry i + 1 is tree i scaled by the learning rate, so 3
// trees give 4 entries. No transform is applied: the entries add up to the raw score, up to
// rounding.
std::vector<double> contributions_of(const EnsembleView& m, const auto& predict_tree) {
  std::vector<double> out;
  out.reserve(m.trees.size() + 1);
  out.push_back(m.init_prediction);
  for (const Tree& t : m.trees) out.push_back(m.learning_rate * predict_tree(t));
  return out;
}

// `fn` may run for different rows at the same time, so it must write only to storage that belongs
// to its row. The callers pass lambdas that capture locals by reference and use the results right
// after this returns.
template <class Fn>
void for_rows(std::uint64_t rows, Fn&& fn) {
  parallel::parallel_chunks(0, rows, kRowGrain, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t r = lo; r < hi; ++r) fn(r);
  });
}

void transform_all(PredictionTransform t, std::vector<double>& p) {
  if (t == PredictionTransform::Identity) return;
  for_rows(p.size(), [&](std::size_t r) { p[r] = std::expm1(p[r]); });
}

// True for a model without trees as well, which predict_matrix then answers with init_prediction
// alone.
bool all_constant(std::span<const Tree> trees) {
  return std::all_of(trees.begin(), trees.end(), [](const Tree& t) { return std::holds_alternative<Leaf>(t.root.value); });
}

// Appends the subtree in pre-order. Returns false at a linear leaf or at a split other than an
// axis split, leaving `out` partly filled for the caller to discard. The missing-value direction
// is not carried over; predict_matrix comes here only after non-finite values have been refused.
bool flatten(const Node& n, std::vector<FlatNode>& out) {
  if (const auto* l = std::get_if<Leaf>(&n.value)) {
    out.push_back(FlatNode{0, 0.0, 0, 0, l->value, true});
    return true;
  }
  const auto* b = std::get_if<Branch>(&n.value);
  if (!b) return false;
  const auto* a = std::get_if<AxisSplit>(&b->split.value);
  if (!a) return false;
  // Keeps an index rather than a reference, because the recursive calls push into the same vector
  // and may move its elements.
  std::size_t self = out.size();
  out.push_back(FlatNode{a->feature, a->threshold, 0, 0, 0.0, false});
  out[self].left = out.size();
  if (!flatten(*b->left, out)) return false;
  // The right child starts where the left subtree ended. If the left child is itself a branch with
  // two leaves, it fills 1 to 3 and the root's right index is 4.
  out[self].right = out.size();
  return flatten(*b->right, out);
}

// Writes flat node i, at breadth-first slot `slot` of a complete tree of
// `depth` levels, into its level form; a leaf's value goes to the leftmost
// leaf slot below it, where the +inf padding sends its rows.
void fill_level_form(const std::vector<FlatNode>& tree, std::uint64_t i, std::uint64_t slot, std::uint32_t depth,
                     double learning_rate, LevelNode* nodes, double* values) {
  // A complete tree has 2^depth - 1 inner slots ahead of its leaves: at depth 2, slots 0 to 2 are
  // nodes and 3 to 6 are leaves.
  const std::uint64_t first_leaf = (std::uint64_t{1} << depth) - 1;
  const FlatNode& n = tree[i];
  // At depth 2 a leaf at slot 1 descends to slot 3 and is stored in values[0]. Slot 1 keeps its
  // padding threshold of +inf, so a finite value passes left through it to that same leaf.
  if (n.is_leaf) {
    while (slot < first_leaf) slot = 2 * slot + 1;
    values[slot - first_leaf] = n.value * learning_rate;
    return;
  }
  // The narrowing keeps the value, since build_flat_ensemble has already turned away features
  // beyond 32 bits.
  nodes[slot] = LevelNode{n.threshold, static_cast<std::uint32_t>(n.feature)};
  fill_level_form(tree, n.left, 2 * slot + 1, depth, learning_rate, nodes, values);
  fill_level_form(tree, n.right, 2 * slot + 2, depth, learning_rate, nodes, values);
}

// Steps from the root to the deepest leaf below node i.
std::uint32_t flat_depth(const std::vector<FlatNode>& tree, std::uint64_t i) {
  if (tree[i].is_leaf) return 0;
  return 1 + std::max(flat_depth(tree, tree[i].left), flat_depth(tree, tree[i].right));
}

// Rows walked through each tree together: one block's rows stay in cache
// while every tree is applied to them, and the walks of different rows are
// independent work the processor overlaps.
constexpr std::size_t kBlockRows = 64;

// The child a value goes to, chosen without a branch: the direction is data,
// and a mispredicted jump per step would cost more than the step itself.
inline std::uint32_t next_node(std::uint32_t i, const CompactNode& n, double x) {
  // A mask select, not a branch: rows go left when x <= threshold, right
  // otherwise (NaN included), and the walk never mispredicts.
  const std::uint32_t left = 0u - static_cast<std::uint32_t>(x <= n.threshold);
  // The mask is all ones or all zeros, so one side survives: from node 4 with right = 9, the
  // result is 5 or 9. A leaf has a NaN threshold and itself as `right`, so the comparison fails
  // and the walk stays on it.
  return ((i + 1) & left) | (n.right & ~left);
}

// Rows walked in groups of kGroup, their node indices held in registers.
constexpr std::size_t kGroup = 8;

// The children of slot i are 2i + 1 and 2i + 2. Writing !(x <= t) instead of x > t sends NaN
// right, as next_node does.
inline std::uint32_t level_step(std::uint32_t i, const LevelNode* nodes, const double* row) {
  const LevelNode& n = nodes[i];
  return 2 * i + 1 + static_cast<std::uint32_t>(!(row[n.feature] <= n.threshold));
}

// One shallow tree over a block. With the depth known when compiling, the
// levels unroll and kGroup rows walk side by side with their node indices in
// registers: a step is a node load, a value load, a compare and an add, and
// the rows' independent walks overlap.
template <std::uint32_t Depth>
void add_level_tree(const LevelNode* nodes, const double* values, const double* rows, std::uint64_t cols,
                    std::size_t count, double* acc) {
  constexpr std::uint32_t first_leaf = (std::uint32_t{1} << Depth) - 1;
  std::size_t k = 0;
  // Takes full groups only; with 20 rows it handles 0 to 15 and leaves 16 to 19 to the loop below.
  for (; k + kGroup <= count; k += kGroup) {
    const double* group = rows + k * cols;
    std::uint32_t idx[kGroup] = {};
#pragma GCC unroll 8
    for (std::uint32_t level = Depth; level > 0; --level)
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kGroup; ++j) idx[j] = level_step(idx[j], nodes, group + j * cols);
#pragma GCC unroll 8
    // After Depth steps each index lies in the leaf range, so subtracting first_leaf gives the
    // value's position. With Depth 0 no step is taken and values[0], the single leaf, is added.
    for (std::size_t j = 0; j < kGroup; ++j) acc[k + j] += values[idx[j] - first_leaf];
  }
  for (; k < count; ++k) {
    std::uint32_t i = 0;
    for (std::uint32_t level = Depth; level > 0; --level) i = level_step(i, nodes, rows + k * cols);
    acc[k] += values[i - first_leaf];
  }
}

using LevelTreeAdder = void (*)(const LevelNode*, const double*, const double*, std::uint64_t, std::size_t, double*);

// Turns a depth known at run time into a call to the matching instantiation. Depths 0 to
// kMaxLevelDepth are all valid, hence one entry more than the maximum.
constexpr auto kLevelTreeAdders = []<std::size_t... Depth>(std::index_sequence<Depth...>) {
  return std::array<LevelTreeAdder, sizeof...(Depth)>{&add_level_tree<Depth>...};
}(std::make_index_sequence<FlatEnsemble::kMaxLevelDepth + 1>{});

// Writes raw scores for up to kBlockRows rows; `count` must not exceed that, as the accumulator
// has a fixed size. The transform is left to FlatEnsemble::predict.
void predict_block(const FlatEnsemble& e, const double* rows, std::uint64_t cols, std::size_t count, double* out) {
  double acc[kBlockRows];
  for (std::size_t k = 0; k < count; ++k) acc[k] = e.init_prediction;
  const std::size_t trees = e.tree_start.size();
  const std::size_t full = count - count % kGroup;
  for (std::size_t t = 0; t < trees; ++t) {
    // Shallow trees go through the level form. Deeper ones carry the marker kNoLevelForm and take
    // the compact walk below.
    if (e.level_node_start[t] != FlatEnsemble::kNoLevelForm) {
      kLevelTreeAdders[e.tree_depth[t]](e.level_nodes.data() + e.level_node_start[t],
                                        e.level_values.data() + e.level_value_start[t], rows, cols, count, acc);
      continue;
    }
    const CompactNode* nodes = e.nodes.data() + e.tree_start[t];
    const double* values = e.scaled_values.data() + e.tree_start[t];
    const std::uint32_t depth = e.tree_depth[t];
    auto walk = [&](std::size_t k) {
      std::uint32_t i = 0;
      const double* row = rows + k * cols;
      // Runs the full tree depth for each row. A row that reaches its leaf early loops on that
      // leaf, so no exit test is needed.
      for (std::uint32_t step = 0; step < depth; ++step) {
        const CompactNode& n = nodes[i];
        i = next_node(i, n, row[n.feature]);
      }
      return i;
    };
    for (std::size_t g = 0; g < full; g += kGroup) {
      std::uint32_t idx[kGroup];
      for (std::size_t j = 0; j < kGroup; ++j) idx[j] = 0;
      for (std::uint32_t step = 0; step < depth; ++step) {
#pragma GCC unroll 8
        for (std::size_t j = 0; j < kGroup; ++j) {
          const CompactNode& n = nodes[idx[j]];
          idx[j] = next_node(idx[j], n, rows[(g + j) * cols + n.feature]);
        }
      }
      // Per row the trees are still added one by one in model order.
#pragma GCC unroll 8
      for (std::size_t j = 0; j < kGroup; ++j) acc[g + j] += values[idx[j]];
    }
    // The rows after the last full group, at most kGroup - 1 of them.
    for (std::size_t k = full; k < count; ++k) acc[k] += values[walk(k)];
  }
  for (std::size_t k = 0; k < count; ++k) out[k] = acc[k];
}

}  // namespace

double apply_transform(PredictionTransform t, double raw) { return t == PredictionTransform::Expm1 ? std::expm1(raw) : raw; }

bool requires_sparse_sets(std::span<const Tree> trees) {
  return std::any_of(trees.begin(), trees.end(), [](const Tree& t) { return tree_has_sparse_list_split(t.root); });
}

// The trees share the same sparse columns, so the largest need among them decides; with no trees
// it is 0.
std::uint64_t sparse_columns_read(std::span<const Tree> trees) {
  std::uint64_t read = 0;
  for (const Tree& t : trees) read = std::max(read, sparse_list_columns_read(t.root));
  return read;
}

// The check covers columns only, so r must be a valid row of d.
CoreResult<double> predict_dataset_row(const EnsembleView& m, const Dataset& d, std::uint64_t r) {
  VL_CHECK(check_dataset(m, d));
  return apply_transform(m.prediction_transform, raw_dataset_row(m, d, r));
}

CoreResult<std::vector<double>> predict_dataset(const EnsembleView& m, const Dataset& d) {
  // The check walks the trees once, ahead of the parallel loop.
  VL_CHECK(check_dataset(m, d));
  std::vector<double> out(d.n_rows());
  for_rows(d.n_rows(), [&](std::size_t r) { out[r] = apply_transform(m.prediction_transform, raw_dataset_row(m, d, r)); });
  return out;
}

CoreResult<std::vector<double>> row_contributions(const EnsembleView& m, const Dataset& d, std::uint64_t r) {
  VL_CHECK(check_dataset(m, d));
  return contributions_of(m, [&](const Tree& t) { return t.root.predict_dataset_row(d, r); });
}

CoreResult<std::vector<std::vector<double>>> predict_contributions(const EnsembleView& m, const Dataset& d) {
  VL_CHECK(check_dataset(m, d));
  std::vector<std::vector<double>> out(d.n_rows());
  for_rows(d.n_rows(), [&](std::size_t r) {
    out[r] = contributions_of(m, [&](const Tree& t) { return t.root.predict_dataset_row(d, r); });
  });
  return out;
}

CoreResult<void> validate_matrix(const EnsembleView& m, std::uint64_t rows, std::uint64_t cols,
                                 std::span<const double> values) {
  std::uint64_t total = 0;
  // The multiplication is tested for overflow because a wrapped product could match by chance:
  // 2^63 rows by 2 columns wraps to 0, the size of an empty span.
  if (__builtin_mul_overflow(rows, cols, &total) || total != values.size())
    return invalid_input(fmt::format("matrix shape {}x{} does not match {} values", rows, cols, values.size()));
  if (cols != m.feature_count) return feature_count_error(cols, m.feature_count);
  // One flag per chunk of 4096 values, rounded up: 10000 values need 3. Bytes are used because
  // neighbouring std::vector<bool> elements can share a byte, which concurrent writers must not
  // do.
  std::vector<std::uint8_t> bad((values.size() + 4095) / 4096, 0);
  parallel::parallel_chunks(0, values.size(), 4096, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i < hi; ++i)
      if (!std::isfinite(values[i])) {
        // lo / 4096 is the chunk's number, given chunks that start at multiples of 4096. The
        // return ends this chunk only, and the flags are combined after the loop.
        bad[lo / 4096] = 1;
        return;
      }
  });
  if (std::any_of(bad.begin(), bad.end(), [](std::uint8_t b) { return b != 0; }))
    return invalid_input("dataset values must be finite");
  return {};
}

namespace {
CoreResult<void> validate_full(const EnsembleView& m, const MatrixView& x) {
  VL_CHECK(validate_matrix(m, x.rows, x.cols, x.values));
  if (x.sparse_offsets.size() != x.sparse_ids.size())
    return invalid_input("sparse_offsets and sparse_ids must contain the same number of columns");
  // Surplus columns are accepted here, but the loop below still checks their offsets.
  VL_CHECK(check_sparse_columns(sparse_columns_read(m.trees), x.sparse_offsets.size()));
  for (std::size_t c = 0; c < x.sparse_offsets.size(); ++c) {
    const auto& off = x.sparse_offsets[c];
    // The entries for row r run from off[r] up to off[r + 1], so three rows holding 2, 0 and 1 ids
    // need the offsets 0, 2, 2, 3. With at least one entry assured, front() and back() below are
    // valid.
    if (off.size() != x.rows + 1) return invalid_input(fmt::format("sparse_offsets column {} must have rows + 1 entries", c));
    if (off.front() != 0 || off.back() != x.sparse_ids[c].size())
      return invalid_input(fmt::format("sparse_offsets column {} must span sparse_ids exactly", c));
    // Together with the fixed first and last entries, this keeps each row's range inside the
    // column's ids.
    for (std::size_t i = 1; i < off.size(); ++i)
      if (off[i] < off[i - 1]) return invalid_input(fmt::format("sparse_offsets column {} must be non-decreasing", c));
  }
  return {};
}
}  // namespace

// Recognizes a tree of one axis split over two constant leaves. Both children of a branch must be
// present, because they are dereferenced before anything else is known about them.
std::optional<Stump> as_stump(const Tree& tree) {
  const auto* b = std::get_if<Branch>(&tree.root.value);
  if (!b) return std::nullopt;
  const auto* a = std::get_if<AxisSplit>(&b->split.value);
  const auto* l = std::get_if<Leaf>(&b->left->value);
  const auto* r = std::get_if<Leaf>(&b->right->value);
  if (!a || !l || !r) return std::nullopt;
  return Stump{a->feature, a->threshold, l->value, r->value, a->missing_goes_left};
}

// Tries the cheapest form that fits the model and falls through to the general walk. The running
// sums start from init_prediction and take the trees in model order.
CoreResult<std::vector<double>> predict_matrix(const EnsembleView& m, const MatrixView& x) {
  VL_CHECK(validate_full(m, x));
  const std::uint64_t rows = x.rows;
  // Each root is a plain leaf here, so the std::get below cannot throw, and one score serves all
  // rows.
  if (all_constant(m.trees)) {
    double c = m.init_prediction;
    for (const Tree& t : m.trees) c += std::get<Leaf>(t.root.value).value * m.learning_rate;
    return std::vector<double>(rows, apply_transform(m.prediction_transform, c));
  }
  const bool sparse = requires_sparse_sets(m.trees);
  if (!sparse) {
    std::vector<Stump> stumps;
    for (const Tree& t : m.trees) {
      auto s = as_stump(t);
      if (!s) break;
      stumps.push_back(*s);
    }
    // The loop stops at the first tree that is not a stump, so equal sizes mean that all of them
    // were converted.
    if (stumps.size() == m.trees.size()) {
      std::vector<double> p(rows, m.init_prediction);
      for (const Stump& s : stumps)
        for_rows(rows, [&](std::size_t r) {
          double v = x.values[r * x.cols + s.feature];
          bool left = std::isfinite(v) ? v <= s.threshold : s.missing_goes_left;
          p[r] += m.learning_rate * (left ? s.left_value : s.right_value);
        });
      transform_all(m.prediction_transform, p);
      return p;
    }
    // Yields nothing when a tree has a linear leaf or a split other than an axis split; the
    // general walk below then handles the model.
    if (auto flat = build_flat_ensemble(m)) return flat->predict(rows, x.cols, x.values);
  }
  std::vector<double> p(rows, m.init_prediction);
  // Trees are the outer loop and rows the parallel inner one, so a row's trees are added one after
  // another and no two tasks touch the same p[r].
  for (const Tree& t : m.trees)
    for_rows(rows, [&](std::size_t r) { p[r] += t.root.predict_row(x, r) * m.learning_rate; });
  transform_all(m.prediction_transform, p);
  return p;
}

CoreResult<std::vector<std::vector<double>>> predict_contributions_matrix(const EnsembleView& m, const MatrixView& x) {
  VL_CHECK(validate_full(m, x));
  std::vector<std::vector<double>> out(x.rows);
  for_rows(x.rows, [&](std::size_t r) {
    out[r] = contributions_of(m, [&](const Tree& t) { return t.root.predict_row(x, r); });
  });
  return out;
}

// Builds the pre-order trees first, then packs them into shared arrays indexed by per-tree start
// offsets. Returns nothing if a tree does not fit the form, so the caller needs another way to
// predict.
std::optional<FlatEnsemble> build_flat_ensemble(const EnsembleView& m) {
  if (requires_sparse_sets(m.trees)) return std::nullopt;
  FlatEnsemble flat;
  flat.trees.reserve(m.trees.size());
  for (const Tree& t : m.trees) {
    std::vector<FlatNode> nodes;
    if (!flatten(t.root, nodes)) return std::nullopt;
    flat.trees.push_back(std::move(nodes));
  }
  flat.init_prediction = m.init_prediction;
  flat.learning_rate = m.learning_rate;
  flat.prediction_transform = m.prediction_transform;
  for (const auto& tree : flat.trees) {
    const std::uint64_t start = flat.nodes.size();
    // Child positions are stored in 32 bits, relative to the tree's own start.
    if (tree.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    flat.tree_start.push_back(start);
    flat.tree_depth.push_back(flat_depth(tree, 0));
    for (std::uint64_t i = 0; i < tree.size(); ++i) {
      const FlatNode& n = tree[i];
      CompactNode c;
      if (n.is_leaf) {
        // Makes the leaf a fixed point of next_node: no value compares <= NaN, so the walk takes
        // `right`, which is the leaf itself.
        c.threshold = std::numeric_limits<double>::quiet_NaN();
        c.right = static_cast<std::uint32_t>(i);
        // The learning rate is multiplied in once here, so the walks only add.
        flat.scaled_values.push_back(n.value * flat.learning_rate);
      } else {
        // Pre-order keeps the left child next to its parent.
        VL_ASSERT(n.left == i + 1 && n.right < tree.size(), "flat tree out of pre-order");
        if (n.feature > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
        c.threshold = n.threshold;
        c.feature = static_cast<std::uint32_t>(n.feature);
        c.right = static_cast<std::uint32_t>(n.right);
        // FlatEnsemble::predict compares this with the column count, as the walks read features
        // without a bounds check.
        flat.max_feature = std::max(flat.max_feature, n.feature);
        // A placeholder that keeps scaled_values aligned with nodes, so one index serves both.
        flat.scaled_values.push_back(0.0);
      }
      flat.nodes.push_back(c);
    }
    const std::uint32_t depth = flat.tree_depth.back();
    // The complete form doubles with each level, so deep trees do without it. The markers are
    // still pushed to keep one entry per tree.
    if (depth > FlatEnsemble::kMaxLevelDepth) {
      flat.level_node_start.push_back(FlatEnsemble::kNoLevelForm);
      flat.level_value_start.push_back(FlatEnsemble::kNoLevelForm);
      continue;
    }
    const std::uint64_t node_start = flat.level_nodes.size();
    const std::uint64_t value_start = flat.level_values.size();
    const std::uint64_t leaves = std::uint64_t{1} << depth;
    // A depth of 3 takes 8 values and 7 nodes. Nodes not overwritten by the fill keep the +inf
    // threshold, which sends finite values left.
    flat.level_nodes.resize(node_start + leaves - 1, LevelNode{std::numeric_limits<double>::infinity(), 0});
    flat.level_values.resize(value_start + leaves, 0.0);
    // The pointers are taken after both resizes, since a resize may move the arrays.
    fill_level_form(tree, 0, 0, depth, flat.learning_rate, flat.level_nodes.data() + node_start,
                    flat.level_values.data() + value_start);
    flat.level_node_start.push_back(node_start);
    flat.level_value_start.push_back(value_start);
  }
  return flat;
}

// The caller must supply a matrix wide enough for max_feature, with finite values if missing-value
// directions matter, because the flat form has none.
std::vector<double> FlatEnsemble::predict(std::uint64_t rows, std::uint64_t cols, std::span<const double> values) const {
  VL_ASSERT(tree_start.size() == trees.size() && level_node_start.size() == trees.size(),
            "flat ensemble without its compact form");
  VL_ASSERT(trees.empty() || max_feature < cols, "flat ensemble reads a feature past the matrix");
  VL_ASSERT(rows * cols <= values.size(), "matrix smaller than rows x cols");
  std::vector<double> p(rows);
  const double* base = values.data();
  // A task covers four blocks, 256 rows. With 300 rows the second task holds 44, which form one
  // short block.
  parallel::parallel_chunks(0, rows, kBlockRows * 4, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t r = lo; r < hi; r += kBlockRows) {
      const std::size_t count = std::min<std::size_t>(kBlockRows, hi - r);
      predict_block(*this, base + r * cols, cols, count, p.data() + r);
      for (std::size_t k = 0; k < count; ++k) p[r + k] = apply_transform(prediction_transform, p[r + k]);
    }
  });
  return p;
}

// The dense column count must match exactly, while surplus sparse columns are accepted.
CoreResult<void> check_prediction_input(std::uint64_t feature_count, std::span<const Tree> trees, std::uint64_t n_cols,
                                        std::uint64_t sparse_columns) {
  if (n_cols != feature_count) return feature_count_error(n_cols, feature_count);
  return check_sparse_columns(sparse_columns_read(trees), sparse_columns);
}

CoreResult<void> check_prediction_input(const ClassifierView& m, std::uint64_t n_cols, std::uint64_t sparse_columns) {
  if (n_cols != m.feature_count) return feature_count_error(n_cols, m.feature_count);
  std::uint64_t read = 0;
  // The rounds read the same sparse columns, so the largest need over all of them counts.
  for (const auto& round : m.rounds) read = std::max(read, sparse_columns_read(round));
  return check_sparse_columns(read, sparse_columns);
}

CoreResult<std::vector<std::vector<double>>> decision_margins(const ClassifierView& m, const Dataset& d) {
  VL_CHECK(check_prediction_input(m, d.n_cols(), d.n_sparse_sets()));
  std::vector<std::vector<double>> out(d.n_rows());
  for_rows(d.n_rows(), [&](std::size_t r) {
    // Each row starts from its own copy of the initial margins, which the parallel tasks can then
    // change independently.
    std::vector<double> margin(m.init_margins.begin(), m.init_margins.end());
    // Tree k of a round adds to margin k. The loop stops at the shorter of the two, so a short
    // round leaves the later margins as they are.
    for (const auto& round : m.rounds)
      for (std::size_t k = 0; k < round.size() && k < margin.size(); ++k)
        margin[k] += round[k].root.predict_dataset_row(d, r) * m.learning_rate;
    out[r] = std::move(margin);
  });
  return out;
}

// Mode 0 returns the margins unchanged, mode 1 applies the logistic function to the first margin,
// and any other mode applies a softmax over all of them.
std::vector<double> class_probabilities_of_row(int mode, std::span<const double> margins) {
  if (mode == 0) return {margins.begin(), margins.end()};
  if (mode == 1) {
    double m = margins.empty() ? 0.0 : margins[0];
    // Both forms are the same function, chosen so that exp never gets a positive argument. At m =
    // 1000 the second form would be inf / inf, while the first gives 1; at m = 0 the result is
    // 0.5.
    double p = m >= 0.0 ? 1.0 / (1.0 + std::exp(-m)) : std::exp(m) / (1.0 + std::exp(m));
    // Class 0 comes first and the class favoured by a positive margin second.
    return {1.0 - p, p};
  }
  // Subtracting the largest margin leaves the ratios unchanged and caps the exponentials at 1.
  // Margins 1000 and 1000 become 0 and 0 and give 0.5 each, where exp(1000) itself would overflow.
  double top = -std::numeric_limits<double>::infinity();
  for (double v : margins)
    if (!std::isnan(v)) top = std::max(top, v);
  std::vector<double> out(margins.size());
  double sum = 0.0;
  for (std::size_t k = 0; k < margins.size(); ++k) {
    out[k] = std::exp(margins[k] - top);
    sum += out[k];
  }
  for (double& v : out) v /= sum;
  return out;
}

// Returns raw scores: prediction_transform is not applied. Unlike raw_dataset_row, the sum starts
// from init_prediction, so the two may round differently.
CoreResult<std::vector<double>> ranker_scores(const EnsembleView& m, const Dataset& d) {
  VL_CHECK(check_prediction_input(m.feature_count, m.trees, d.n_cols(), d.n_sparse_sets()));
  std::vector<double> out(d.n_rows());
  for_rows(d.n_rows(), [&](std::size_t r) {
    double s = m.init_prediction;
    for (const Tree& t : m.trees) s += t.root.predict_dataset_row(d, r) * m.learning_rate;
    out[r] = s;
  });
  return out;
}

}  // namespace venlora::core
