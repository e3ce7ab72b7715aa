#include "core/tree/search.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "core/diagnostics/profile.hpp"
#include "core/tree/candidates/node_orders.hpp"
#include "core/tree/candidates/periodic_sparse.hpp"
#include "core/tree/candidates/spatial.hpp"
#include "core/tree/leaf.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

namespace {

// Per-column results land in per-column slots, so offering them in slot order
// is offering them by ascending column whatever the scheduling.
template <class Eval>
void offer_per_column(std::uint64_t n_cols, Eval&& eval, std::optional<SplitCandidate>& best) {
  std::vector<std::optional<std::pair<std::uint64_t, SplitCandidate>>> results(n_cols);
  parallel::parallel_for(0, n_cols, [&](std::size_t c) { results[c] = eval(c); });
  for (auto& r : results)
    if (r) offer_split_candidate(best, std::move(r->second));
}

// Soft splits are scored by routing every row with its membership weights,
// which bin sums cannot give: the bins only propose the thresholds.
bool histogram_needs_full_evaluation(const TreeConfig& c) {
  return !c.loss.is_squared() || c.graph_split_regularization.has_value() || !c.monotonic_constraints.empty() ||
         (c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0);
}

// The body of materialize_histogram_split over either width of row ids. With
// `in_place` the partition writes the children's rows into the node's twin
// range and the candidate records the left side's size instead of row lists.
// A node histogram taken from the fit's pool, given back when the last
// holder lets go: a deferred candidate may still need it as the parent of
// its children's histograms.
struct PooledHistogram {
  const SplitSearchContext* context;
  Histogram histogram;
  PooledHistogram(const SplitSearchContext& ctx, Histogram h) : context(&ctx), histogram(std::move(h)) {}
  PooledHistogram(const PooledHistogram&) = delete;
  PooledHistogram& operator=(const PooledHistogram&) = delete;
  ~PooledHistogram() {
    if (!histogram.empty()) give_histogram(*context, std::move(histogram));
  }
};

// With `defer_rows` (row lists, never in place) the candidate's row lists and
// child histograms wait for finish_candidate_rows; `keep_parent` holds
// `parent` alive until then when it is the node's own pooled histogram.
template <class Id>
void materialize_split(std::optional<HistogramSplitCandidate>& proposal_slot, const SplitSearchContext& ctx,
                       std::uint32_t bins, std::span<const Id> rows, const RowRange<Id>* in_place,
                       std::span<const double> targets, std::span<const double> weights, const Histogram* parent,
                       double constant_lambda_l2, std::uint64_t msl, bool children_may_split,
                       std::span<double> row_predictions, std::optional<SplitCandidate>& best,
                       bool defer_rows = false, std::shared_ptr<PooledHistogram> keep_parent = nullptr) {
  PhaseTimer timer(ProfilePhase::Materialize);
  std::optional<HistogramSplitCandidate> proposal = std::move(proposal_slot);
  proposal_slot.reset();
  const AxisSplit* axis = proposal ? std::get_if<AxisSplit>(&proposal->split.value) : nullptr;
  if (!proposal || !axis || axis->feature >= ctx.binned_columns.size() || !ctx.binned_columns[axis->feature] ||
      (best && !(proposal->gain > best->gain + 1e-12))) {
    timer.cancel();
    return;
  }
  const BinnedColumn& column = *ctx.binned_columns[axis->feature];
  SplitCandidate cand;
  cand.left_statistics = proposal->left;
  cand.right_statistics = proposal->right;
  cand.gain = proposal->gain;
  if (!row_predictions.empty() && ctx.all_features_binned) {
    const double lambda = std::max(constant_lambda_l2, 0.0);
    auto value_of = [&](const BinStats& s) { return s.sum_w > 0.0 ? s.sum_wy / (s.sum_w + lambda) : 0.0; };
    const double lv = value_of(proposal->left), rv = value_of(proposal->right);
    {
      PhaseTimer t(ProfilePhase::MaterializePartition);
      const std::uint32_t bin = proposal->bin;
      auto write_leaf_values = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
          const std::uint64_t r = rows[i];
          VL_ASSERT(r < column.codes.size() && r < row_predictions.size(),
                    "leaf row outside codes or row_predictions");
          std::uint16_t code = column.codes[r];
          row_predictions[r] = (code != kMissingBin && code <= bin) ? lv : rv;
        }
      };
      // Every row owns its slot and the node's rows are distinct, so large
      // nodes write in parallel with the same result.
      if (rows.size() >= kParallelHistogramRows)
        parallel::parallel_chunks(0, rows.size(), kMinHistogramChunk, write_leaf_values);
      else
        write_leaf_values(0, rows.size());
    }
    auto loss_of = [](const BinStats& s) { return s.sum_w > 0.0 ? sse(s) : 0.0; };
    cand.left_child = Node{Leaf{lv, proposal->left.sum_w, loss_of(proposal->left)}};
    cand.right_child = Node{Leaf{rv, proposal->right.sum_w, loss_of(proposal->right)}};
    cand.split = std::move(proposal->split);
    best = std::move(cand);
    return;
  }
  cand.split = proposal->split;
  auto write = [&ctx, bins, rows, in_place, targets, weights, parent, msl, children_may_split,
                keep_parent = std::move(keep_parent), proposal = std::move(*proposal)](SplitCandidate& cand) {
    const BinnedColumn& column = *ctx.binned_columns[std::get<AxisSplit>(proposal.split.value).feature];
    const std::uint64_t lc = proposal.left_count, rc = proposal.right_count;
    SmallerChild smaller = SmallerChild::Neither;
    std::optional<Histogram> prepared;
    if (rc >= 2 * msl && lc >= 2 * msl && parent && children_may_split && ctx.all_features_binned) {
      smaller = rc >= lc ? SmallerChild::Left : SmallerChild::Right;
      PhaseTimer t(ProfilePhase::HistPrepare);
      prepared = take_histogram(ctx, static_cast<std::size_t>(ctx.n_features) * bins, true);
    }
    std::span<const Id> left_rows, right_rows;
    {
      PhaseTimer t(ProfilePhase::MaterializePartition);
      if constexpr (std::is_same_v<Id, std::uint64_t>) {
        if (!in_place) {
          auto [l, r] = partition_rows_by_bin(ctx, rows, column, proposal.bin, lc, rc);
          cand.left_rows = std::move(l);
          cand.right_rows = std::move(r);
          left_rows = cand.left_rows;
          right_rows = cand.right_rows;
        }
      }
      VL_ASSERT((in_place || std::is_same_v<Id, std::uint64_t>), "narrow row ids outside a tree's row buffer");
      if (in_place) {
        const std::size_t left_size = partition_rows_in_place(ctx, *in_place, column, proposal.bin);
        cand.left_size = left_size;
        left_rows = std::span<const Id>(in_place->scratch).first(left_size);
        right_rows = std::span<const Id>(in_place->scratch).subspan(left_size);
      }
    }
    {
      PhaseTimer t(ProfilePhase::MaterializeChildHist);
      auto [lh, rh] = build_child_histograms(smaller, std::move(prepared), left_rows, right_rows, ctx, bins, targets,
                                             weights, parent);
      cand.left_histogram = std::move(lh);
      cand.right_histogram = std::move(rh);
    }
  };
  if (defer_rows && !in_place) {
    timer.cancel();
    cand.pending_rows = [held = std::make_shared<decltype(write)>(std::move(write))](SplitCandidate& c) {
      PhaseTimer t(ProfilePhase::Materialize);
      (*held)(c);
    };
  } else {
    write(cand);
  }
  best = std::move(cand);
}

// The histogram pass every squared-loss histogram search shares: the node's
// histogram (handed down, else accumulated from its rows) scored feature by
// feature, and its best proposal materialized. With `in_place` the node's
// rows are a range of the tree's buffer, partitioned into its twin range.
// With `defer_rows` the proposal's row lists wait for finish_candidate_rows.
template <class Id>
void histogram_shared_path(const TreeConfig& c, const SplitSearchContext& ctx, std::span<const double> targets,
                           std::span<const double> weights, std::span<const Id> rows, const RowRange<Id>* in_place,
                           double parent_loss, const Histogram* node_histogram, bool children_may_split,
                           std::span<double> row_predictions, std::span<const std::uint64_t> path,
                           std::optional<SplitCandidate>& best, bool defer_rows = false) {
  // The codes were made with the context's bin count, which fixes the stride.
  const std::uint32_t bins = ctx.bins;
  PhaseTimer histogram_timer(ProfilePhase::Histogram);
  std::shared_ptr<PooledHistogram> local;
  const Histogram* hist = node_histogram;
  if (hist == nullptr) {
    {
      PhaseTimer t(ProfilePhase::HistPrepare);
      local = std::make_shared<PooledHistogram>(
          ctx, take_histogram(ctx, static_cast<std::size_t>(ctx.n_features) * bins, true));
    }
    {
      PhaseTimer t(ProfilePhase::HistAccumulate);
      accumulate_node_histogram(ctx, rows, bins, targets, weights, local->histogram);
    }
    hist = &local->histogram;
  }
  std::optional<HistogramSplitCandidate> pending;
  {
    PhaseTimer t(ProfilePhase::HistScore);
    histogram_all_features(ctx, bins, *hist, parent_loss, path, best, pending, c);
  }
  histogram_timer.stop();
  materialize_split(pending, ctx, bins, rows, in_place, targets, weights, hist, c.tree.constant_lambda_l2,
                    c.tree.min_samples_leaf, children_may_split, row_predictions, best, defer_rows, local);
}

void search_histogram_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                             std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                             const SplitSearchContext& ctx, const Histogram* node_histogram, bool children_may_split,
                             std::span<double> row_predictions, std::span<const std::uint64_t> path,
                             std::uint32_t bins, std::optional<SplitCandidate>& best, bool defer_rows = false) {
  // Without codes in the context the shared path cannot run; the full path is always sound.
  if (histogram_needs_full_evaluation(c) || !ctx.histogram_enabled) {
    offer_per_column(
        d.n_cols(),
        [&](std::uint64_t col) {
          return evaluate_axis_bin_thresholds(c, d, targets, weights, rows, parent_loss, path, ctx, col, bins);
        },
        best);
    return;
  }
  histogram_shared_path<std::uint64_t>(c, ctx, targets, weights, rows, nullptr, parent_loss, node_histogram,
                                       children_may_split, row_predictions, path, best, defer_rows);
}

// Families whose candidates depend only on the node, never on what was offered
// before them: the oblique and disc searches on their fast path, the periodic
// and identifier drivers always.
bool searches_alone(const TreeConfig& c, const SplitterKind& s) {
  if (std::holds_alternative<Diagonal2DSplitter>(s.value) || std::holds_alternative<Gaussian2DSplitter>(s.value))
    return !spatial_needs_exact(c);
  return std::holds_alternative<PeriodicSplitter>(s.value) || std::holds_alternative<SparseSetSplitter>(s.value);
}

// The order such families start in: the longest first, on the calling thread,
// so that when the pool is busy with sibling nodes the node is not left
// waiting on a long search that started last. Discs sort up to three lists,
// oblique lines scan three; identifier and periodic searches are one pass.
int start_rank(const SplitterKind& s) {
  if (std::holds_alternative<Gaussian2DSplitter>(s.value)) return 0;
  if (std::holds_alternative<Diagonal2DSplitter>(s.value)) return 1;
  if (std::holds_alternative<SparseSetSplitter>(s.value)) return 2;
  return 3;
}

// What one such family offers, in its own order, with the row lists deferred:
// only the candidate the node keeps writes them.
std::vector<SplitCandidate> family_offers(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                          std::span<const double> weights, std::span<const std::uint64_t> rows,
                                          double parent_loss, const SplitSearchContext& ctx,
                                          std::span<const std::uint64_t> path, const SplitterKind& s,
                                          std::span<const NodeTerm> terms, bool unit_weights,
                                          ObliqueHandOff oblique) {
  std::vector<SplitCandidate> out;
  std::optional<SplitCandidate> winner;
  if (std::holds_alternative<Diagonal2DSplitter>(s.value))
    winner = diagonal_fast_winner(c, d, targets, weights, rows, parent_loss, path, ctx.diagonal_orders.get(), true,
                                  unit_weights, oblique.from_parent, oblique.for_children);
  else if (std::holds_alternative<Gaussian2DSplitter>(s.value))
    winner = gaussian_fast_winner(c, d, targets, weights, rows, parent_loss, path, ctx.diagonal_orders.get(), true,
                                  terms);
  else if (const auto* p = std::get_if<PeriodicSplitter>(&s.value))
    out = periodic_offers(c, d, targets, weights, rows, parent_loss, p->period, path, ctx.diagonal_orders.get(),
                          true);
  else if (std::holds_alternative<SparseSetSplitter>(s.value))
    out = sparse_set_offers(c, d, targets, weights, rows, parent_loss, path, ctx.diagonal_orders.get(), true, terms);
  if (winner) out.push_back(std::move(*winner));
  return out;
}

}  // namespace

void materialize_histogram_split(std::optional<HistogramSplitCandidate>& proposal_slot, const SplitSearchContext& ctx,
                                 std::uint32_t bins, std::span<const std::uint64_t> rows,
                                 std::span<const double> targets, std::span<const double> weights,
                                 const Histogram* parent, double constant_lambda_l2, std::uint64_t msl,
                                 bool children_may_split, std::span<double> row_predictions,
                                 std::optional<SplitCandidate>& best) {
  materialize_split<std::uint64_t>(proposal_slot, ctx, bins, rows, nullptr, targets, weights, parent,
                                   constant_lambda_l2, msl, children_may_split, row_predictions, best);
}

void search_axis_splits_full(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                             std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                             const SplitSearchContext& ctx, std::span<const std::uint64_t> path,
                             std::optional<SplitCandidate>& best) {
  auto mask = node_row_mask(d, rows);
  offer_per_column(
      d.n_cols(),
      [&](std::uint64_t col) {
        return evaluate_axis_midpoints(c, d, targets, weights, rows, mask, parent_loss, path, ctx, col);
      },
      best);
}

void search_axis_splits(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                        std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                        const SplitSearchContext& ctx, std::span<const std::uint64_t> path,
                        std::optional<SplitCandidate>& best, const NodeOrder* order) {
  if (!c.interaction_constraints.empty() || !c.loss.is_squared() || !c.monotonic_constraints.empty() ||
      c.graph_split_regularization) {
    search_axis_splits_full(c, d, targets, weights, rows, parent_loss, ctx, path, best);
    return;
  }
  const bool fuzzy = c.tree.fuzzy && c.tree.fuzzy_bandwidth > 0.0;
  // With the node's orders at hand the scan needs no mask of its rows.
  std::vector<std::uint8_t> mask;
  if (fuzzy || !order) mask = node_row_mask(d, rows);
  if (fuzzy) {
    offer_per_column(
        d.n_cols(),
        [&](std::uint64_t col) {
          return evaluate_axis_midpoints(c, d, targets, weights, rows, mask, parent_loss, path, ctx, col);
        },
        best);
    return;
  }
  const std::uint64_t nc = d.n_cols();
  std::vector<std::optional<SortedAxisProposal>> proposals(nc);
  if (order) {
    // Features in blocks, each block's lists walked a few at a time.
    constexpr std::size_t kBlock = 16;
    std::vector<std::uint64_t> listed;
    listed.reserve(nc);
    for (std::uint64_t col = 0; col < nc; ++col)
      if (order->tree->has_list(col)) listed.push_back(col);
    auto order_of = [&](std::uint64_t f) { return order->rows(f); };
    auto column_of = [&](std::uint64_t f) { return order->tree->column(f); };
    parallel::parallel_for(0, (listed.size() + kBlock - 1) / kBlock, [&](std::size_t b) {
      const std::size_t lo = b * kBlock, count = std::min(kBlock, listed.size() - lo);
      scan_sorted_axis_lists(c, targets, weights, parent_loss, std::span<const std::uint64_t>(listed).subspan(lo, count),
                             order_of, column_of, proposals);
    });
  } else {
    parallel::parallel_for(0, nc, [&](std::size_t col) {
      proposals[col] = scan_sorted_axis_feature(c, d, targets, weights, col, parent_loss, ctx, rows, mask);
    });
  }
  std::optional<SortedAxisProposal> winner;
  for (auto& p : proposals) {
    if (!p) continue;
    if (best && !candidate_beats(p->split, p->gain, best->split, best->gain)) continue;
    if (!winner || candidate_beats(p->split, p->gain, winner->split, winner->gain)) winner = std::move(p);
  }
  if (!winner) return;
  if (best && !candidate_beats(winner->split, winner->gain, best->split, best->gain)) return;
  if (winner->feature >= ctx.presorted_rows.size() || !ctx.presorted_rows[winner->feature]) return;
  PhaseTimer timer(ProfilePhase::Materialize);
  SplitCandidate cand;
  if (order) {
    const auto sorted = order->rows(winner->feature);
    const std::size_t left_count = winner->split_position + 1;
    cand.left_rows.assign(sorted.begin(), sorted.begin() + left_count);
    cand.right_rows.assign(sorted.begin() + left_count, sorted.end());
    cand.split = std::move(winner->split);
    cand.gain = winner->gain;
    best = std::move(cand);
    return;
  }
  cand.left_rows.reserve(winner->left_count);
  cand.right_rows.reserve(winner->right_count);
  std::uint64_t seen = 0;
  std::vector<std::uint64_t> scratch;
  visit_in_feature_order(d, ctx, winner->feature, rows, mask, scratch, [&](std::uint64_t r) {
    (seen <= winner->split_position ? cand.left_rows : cand.right_rows).push_back(r);
    ++seen;
  });
  cand.split = std::move(winner->split);
  cand.gain = winner->gain;
  best = std::move(cand);
}

namespace {

// find_best_split before the kept candidate's row lists are written.
std::optional<SplitCandidate> best_split_deferred(const TreeConfig& c, const Dataset& d,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::span<const std::uint64_t> rows, const SplitSearchContext& ctx,
                                                  const Histogram* node_histogram, bool children_may_split,
                                                  std::span<double> row_predictions,
                                                  std::span<const std::uint64_t> path, bool unit_weights,
                                                  ObliqueHandOff oblique, const NodeOrder* order) {
  std::optional<SplitCandidate> best;
  const bool all_histogram = c.only_histogram_splitters();
  // The histogram scans derive the parent loss from the histogram themselves,
  // but only on their shared path; the full-evaluation path needs the real one.
  // A large node's (target, weight) pairs, gathered once in node order, give
  // the parent loss and the families that read them in node order.
  // With every weight 1 only the targets are read, so any node's pairs are
  // gathered: the loss then reads them twice in sequence.
  ScratchArray<NodeTerm> terms;
  const bool gather_terms = c.loss.is_squared() &&
                            (unit_weights || rows.size() >= kParallelNodeRows) &&
                            std::any_of(c.tree.splitters.begin(), c.tree.splitters.end(), [](const SplitterKind& s) {
                              return std::holds_alternative<Gaussian2DSplitter>(s.value) ||
                                     std::holds_alternative<SparseSetSplitter>(s.value);
                            });
  double parent_loss = 0.0;
  if (!(all_histogram && c.loss.is_squared() && !histogram_needs_full_evaluation(c))) {
    PhaseTimer t(ProfilePhase::ParentSse);
    if (gather_terms) {
      terms.resize(rows.size());
      if (unit_weights)
        gather_unit_weighted_values(targets, rows, std::span<NodeTerm>(terms));
      else
        gather_weighted_values(targets, weights, rows, std::span<NodeTerm>(terms));
      parent_loss = squared_node_loss(std::span<const NodeTerm>(terms));
    } else {
      parent_loss = node_loss(c, targets, weights, rows);
    }
  }
  const bool direct_leaves = all_histogram && !children_may_split && c.tree.leaf_predictor == LeafPredictorKind::Constant &&
                             c.loss.is_squared() && !c.graph_split_regularization && c.monotonic_constraints.empty();
  std::span<double> leaf_output = direct_leaves ? row_predictions : std::span<double>();
  if (c.tree.splitters.empty()) {
    search_axis_splits(c, d, targets, weights, rows, parent_loss, ctx, path, best, order);
    return best;
  }
  const auto& splitters = c.tree.splitters;
  // Only the first oblique splitter of the list hands its lists down.
  const std::size_t first_oblique = static_cast<std::size_t>(
      std::find_if(splitters.begin(), splitters.end(),
                   [](const SplitterKind& s) { return std::holds_alternative<Diagonal2DSplitter>(s.value); }) -
      splitters.begin());
  auto stops = [&] { return best && best->gain >= std::max(parent_loss, 0.0) - 1e-12; };
  // Families whose candidates do not depend on earlier ones are searched side
  // by side, then offered in list order with the early stop after each, as
  // one after the other would; `run_end` is where such a run from `first` ends.
  auto run_end = [&](std::size_t first) {
    std::size_t end = first;
    while (end < splitters.size() && searches_alone(c, splitters[end])) ++end;
    return end;
  };
  auto search_run = [&](std::size_t first, std::size_t end) {
    std::vector<std::vector<SplitCandidate>> offers(end - first);
    std::vector<std::size_t> order(offers.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      return start_rank(splitters[first + x]) < start_rank(splitters[first + y]);
    });
    parallel::parallel_for(0, offers.size(), [&](std::size_t j) {
      const std::size_t i = order[j];
      parallel::isolated([&] {
        offers[i] = family_offers(c, d, targets, weights, rows, parent_loss, ctx, path, splitters[first + i], terms,
                                  unit_weights, first + i == first_oblique ? oblique : ObliqueHandOff{});
      });
    });
    return offers;
  };
  // True when the early stop ended the offers before the run's last family.
  auto offer_run = [&](std::vector<std::vector<SplitCandidate>>& offers) {
    for (std::size_t i = 0; i < offers.size(); ++i) {
      for (auto& cand : offers[i]) offer_split_candidate(best, std::move(cand));
      if (i + 1 < offers.size() && stops()) return true;
    }
    return false;
  };
  for (std::size_t k = 0; k < splitters.size(); ++k) {
    const auto& splitter = splitters[k];
    if (splitter.is_exact_axis()) {
      PhaseTimer t(ProfilePhase::Axis);
      search_axis_splits(c, d, targets, weights, rows, parent_loss, ctx, path, best, order);
    } else if (const auto* h = std::get_if<AxisHistogramSplitter>(&splitter.value)) {
      auto bins = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(h->bins, 2, 1024));
      auto histogram_search = [&] {
        parallel::isolated([&] {
          search_histogram_splits(c, d, targets, weights, rows, parent_loss, ctx, node_histogram, children_may_split,
                                  leaf_output, path, bins, best, true);
        });
      };
      const std::size_t end = run_end(k + 1);
      if (end == k + 1) {
        histogram_search();
      } else {
        // The families after it do not depend on what it offers either: they
        // are searched while it runs and offered after it.
        std::vector<std::vector<SplitCandidate>> offers;
        parallel::join(histogram_search, [&] { offers = search_run(k + 1, end); });
        if (stops() || offer_run(offers)) return best;
        k = end - 1;
      }
    } else if (k + 1 < splitters.size() && searches_alone(c, splitter) && searches_alone(c, splitters[k + 1])) {
      const std::size_t end = run_end(k);
      std::vector<std::vector<SplitCandidate>> offers = search_run(k, end);
      if (offer_run(offers)) return best;
      k = end - 1;
    } else if (std::holds_alternative<Diagonal2DSplitter>(splitter.value)) {
      search_diagonal_splits(c, d, targets, weights, rows, parent_loss, path, best, ctx.diagonal_orders.get());
    } else if (std::holds_alternative<Gaussian2DSplitter>(splitter.value)) {
      search_gaussian_splits(c, d, targets, weights, rows, parent_loss, path, best);
    } else if (const auto* p = std::get_if<PeriodicSplitter>(&splitter.value)) {
      search_periodic_splits(c, d, targets, weights, rows, parent_loss, p->period, path, best);
    } else if (std::holds_alternative<SparseSetSplitter>(splitter.value)) {
      search_sparse_set_splits(c, d, targets, weights, rows, parent_loss, path, best);
    }
    if (stops()) break;
  }
  return best;
}

}  // namespace

std::optional<SplitCandidate> find_best_split(const TreeConfig& c, const Dataset& d, std::span<const double> targets,
                                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                                              const SplitSearchContext& ctx, const Histogram* node_histogram,
                                              bool children_may_split, std::span<double> row_predictions,
                                              std::span<const std::uint64_t> path, bool unit_weights,
                                              ObliqueHandOff oblique, const NodeOrder* order) {
  auto best = best_split_deferred(c, d, targets, weights, rows, ctx, node_histogram, children_may_split,
                                  row_predictions, path, unit_weights, oblique, order);
  if (best) {
    PhaseTimer timer(ProfilePhase::Materialize);
    finish_candidate_rows(*best);
  }
  return best;
}

bool histogram_splits_in_place(const TreeConfig& c, const SplitSearchContext& ctx) {
  return c.only_histogram_splitters() && ctx.histogram_enabled && !histogram_needs_full_evaluation(c);
}

template <class Id>
std::optional<SplitCandidate> find_best_split_in_place(const TreeConfig& c, std::span<const double> targets,
                                                       std::span<const double> weights, RowRange<Id> node,
                                                       const SplitSearchContext& ctx, const Histogram* node_histogram,
                                                       bool children_may_split, std::span<double> row_predictions,
                                                       std::span<const std::uint64_t> path) {
  // find_best_split on this configuration: every splitter runs the shared
  // histogram pass with a parent loss of 0, and the search stops at the first
  // candidate whose gain is not below -1e-12.
  std::optional<SplitCandidate> best;
  const bool direct_leaves = !children_may_split && c.tree.leaf_predictor == LeafPredictorKind::Constant;
  std::span<double> leaf_output = direct_leaves ? row_predictions : std::span<double>();
  const std::span<const Id> rows(node.rows);
  for (std::size_t k = 0; k < c.tree.splitters.size(); ++k) {
    histogram_shared_path<Id>(c, ctx, targets, weights, rows, &node, 0.0, node_histogram, children_may_split,
                              leaf_output, path, best);
    if (best && best->gain >= -1e-12) break;
  }
  return best;
}

template std::optional<SplitCandidate> find_best_split_in_place(const TreeConfig&, std::span<const double>,
                                                                std::span<const double>, RowRange<std::uint32_t>,
                                                                const SplitSearchContext&, const Histogram*, bool,
                                                                std::span<double>, std::span<const std::uint64_t>);
template std::optional<SplitCandidate> find_best_split_in_place(const TreeConfig&, std::span<const double>,
                                                                std::span<const double>, RowRange<std::uint64_t>,
                                                                const SplitSearchContext&, const Histogram*, bool,
                                                                std::span<double>, std::span<const std::uint64_t>);

}  // namespace venlora::core
