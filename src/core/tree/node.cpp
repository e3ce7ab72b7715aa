/*
 * Routes rows through a tree's splits and turns the leaves they reach into predictions. The
 * margin, routing and prediction logic is written once as templates over a small source type, and
 * the public overloads for a bare row, a matrix view and a dataset only choose that source.
 * Prediction walks down from a node, asking each branch either for one side or, for a fuzzy split,
 * for a pair of weights that blends both subtrees. Missing input is passed around as NaN and
 * becomes an empty margin, which the split's own missing direction then settles. Nothing here
 * changes the tree or keeps state between calls.
 */
#include "core/tree/node.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/squares.hpp"

namespace venlora::core {

// The plain root is used while the sum of squares is finite. With dx = 1e200 the square overflows
// to infinity although the distance itself is representable, so planar_length takes over.
double disc_centre_distance(double dx, double dy) {
  const double squares = dx * dx + dy * dy;
  return std::isfinite(squares) ? std::sqrt(squares) : support::planar_length(dx, dy);
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The three input forms differ only in where a value or a sparse list comes from.
struct SliceSource {
  // A feature index past the end of the row reads as NaN, so a short row behaves as if its tail
  // were missing.
  std::span<const double> row;
  static constexpr bool kHasSparseLists = false;
  double value(std::uint64_t f) const { return f < row.size() ? row[f] : kNaN; }
  std::uint64_t width() const { return row.size(); }
  std::optional<std::span<const std::uint64_t>> list(std::uint64_t) const { return std::nullopt; }
};

struct MatrixSource {
  const MatrixView& m;
  std::uint64_t r;
  static constexpr bool kHasSparseLists = true;
  double value(std::uint64_t f) const {
    // Without this check a column index past the width would land in the next row's values, since
    // the storage is row-major.
    if (f >= m.cols) return kNaN;
    std::uint64_t index = r * m.cols + f;
    return index < m.values.size() ? m.values[index] : kNaN;
  }
  std::uint64_t width() const { return m.cols; }
  std::optional<std::span<const std::uint64_t>> list(std::uint64_t s) const {
    if (s >= m.sparse_offsets.size() || s >= m.sparse_ids.size()) return std::nullopt;
    const auto& offsets = m.sparse_offsets[s];
    const auto& ids = m.sparse_ids[s];
    // Row r needs both offsets[r] and offsets[r + 1]. With offsets {0, 2, 5}, row 1 owns ids 2 to
    // 4. Offsets that are too short, decreasing or past the ids yield no list instead of a bad
    // span.
    if (offsets.size() < r + 2) return std::nullopt;
    std::uint64_t lo = offsets[r], hi = offsets[r + 1];
    if (lo > hi || hi > ids.size()) return std::nullopt;
    return std::span<const std::uint64_t>(ids).subspan(lo, hi - lo);
  }
};

struct DatasetSource {
  const Dataset& d;
  std::uint64_t r;
  static constexpr bool kHasSparseLists = true;
  // Only the column is bounded here; r goes to the dataset unchecked, so the caller must pass an
  // existing row.
  double value(std::uint64_t f) const { return f < d.n_cols() ? d.value(r, f) : kNaN; }
  std::uint64_t width() const { return d.n_cols(); }
  std::optional<std::span<const std::uint64_t>> list(std::uint64_t s) const {
    if (s >= d.n_sparse_sets() || r >= d.sparse_sets()[s].size()) return std::nullopt;
    return std::span<const std::uint64_t>(d.sparse_set(s, r));
  }
};

bool is_sorted(std::span<const std::uint64_t> ids) { return std::is_sorted(ids.begin(), ids.end()); }

// The merge relies on both lists ascending: it drops the smaller head because nothing later in the
// other list can equal it. For {3, 7} and {5, 7} it drops 3, then 5, then meets 7. If either list
// is unsorted that reasoning fails, and each id is searched for linearly. An empty list never
// intersects.
bool lists_intersect(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b) {
  if (is_sorted(a) && is_sorted(b)) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i] == b[j]) return true;
      if (a[i] < b[j])
        ++i;
      else
        ++j;
    }
    return false;
  }
  if (a.size() > b.size()) std::swap(a, b);
  for (std::uint64_t id : a)
    if (std::find(b.begin(), b.end(), id) != b.end()) return true;
  return false;
}

// fmod keeps the sign of a, so negative results are shifted up by one period: phase(-1, 24) is -1
// + 24 = 23. A tiny negative a can round up to exactly p in that addition.
double phase(double a, double p) {
  double m = std::fmod(a, p);
  if (m < 0.0) m += std::fabs(p);
  return m;
}

// Infinities count as missing here, just as NaN does.
bool present(double v) { return std::isfinite(v); }

// Signed distance to the split's boundary, zero or negative on the left side. An empty result
// means a value is missing or the split kind has no distance, which covers the sparse kinds and
// the fuzzy wrapper itself.
template <class Src>
std::optional<double> margin_of(const Split& split, const Src& src) {
  struct Visitor {
    const Src& src;
    std::optional<double> operator()(const AxisSplit& s) const {
      double v = src.value(s.feature);
      if (!present(v)) return std::nullopt;
      return v - s.threshold;
    }
    std::optional<double> operator()(const Diagonal2DSplit& s) const {
      double x = src.value(s.x_feature), y = src.value(s.y_feature);
      if (!present(x) || !present(y)) return std::nullopt;
      return (s.normal_x * x + s.normal_y * y) - s.threshold;
    }
    std::optional<double> operator()(const Gaussian2DSplit& s) const {
      double x = src.value(s.x_feature), y = src.value(s.y_feature);
      if (!present(x) || !present(y)) return std::nullopt;
      return disc_centre_distance(x - s.center_x, y - s.center_y) - s.radius;
    }
    std::optional<double> operator()(const PeriodicIntervalSplit& s) const {
      double v = src.value(s.feature);
      if (!present(v)) return std::nullopt;
      double p = s.period;
      // NaN, not an empty result, keeps an unusable period distinguishable from a missing value.
      if (!(std::isfinite(p) && p > 0.0)) return kNaN;
      // The second reduction brings a phase that rounded up to p back to 0, so the distances below
      // start from values under one period.
      double st = phase(phase(s.start, p), p), en = phase(phase(s.end, p), p), w = phase(phase(v, p), p);
      // Distance around the circle, by the shorter way. With p = 24, a start of 22, an end of 4
      // and a value of 23, the distances are 1 and min(19, 5) = 5, so d is 1, negated when the
      // value lies in the interval.
      auto delta = [p](double a, double b) {
        double d = std::fabs(a - b);
        return std::min(d, p - d);
      };
      double d = std::min(delta(w, st), delta(w, en));
      return in_periodic_interval(st, en, w) ? -d : d;
    }
    std::optional<double> operator()(const SparseSetContainsAnySplit&) const { return std::nullopt; }
    std::optional<double> operator()(const SparseListContainsAnySplit&) const { return std::nullopt; }
    std::optional<double> operator()(const FuzzySplit&) const { return std::nullopt; }
  };
  return std::visit(Visitor{src}, split.value);
}

template <class Src>
bool goes_left_of(const Split& split, const Src& src) {
  struct Visitor {
    const Src& src;
    const Split& split;
    // A NaN margin fails the comparison and so goes right; only an empty one follows the missing
    // direction.
    bool by_margin(bool missing_goes_left) const {
      auto m = margin_of(split, src);
      return m ? *m <= 0.0 : missing_goes_left;
    }
    bool operator()(const AxisSplit& s) const {
      double v = src.value(s.feature);
      return present(v) ? v <= s.threshold : s.missing_goes_left;
    }
    bool operator()(const Diagonal2DSplit& s) const { return by_margin(s.missing_goes_left); }
    bool operator()(const Gaussian2DSplit& s) const { return by_margin(s.missing_goes_left); }
    bool operator()(const PeriodicIntervalSplit& s) const {
      double v = src.value(s.feature);
      if (!present(v)) return s.missing_goes_left;
      double p = s.period;
      if (!(std::isfinite(p) && p > 0.0)) return false;
      // The interval test is asked directly because the margin is 0 at both end points, whether or
      // not they belong to the interval.
      return in_periodic_interval(phase(s.start, p), phase(s.end, p), phase(v, p));
    }
    bool operator()(const SparseSetContainsAnySplit& s) const {
      double v = src.value(s.feature);
      if (!present(v)) return s.missing_goes_left;
      return sparse_id_matches(v, s.ids);
    }
    bool operator()(const SparseListContainsAnySplit& s) const {
      // A source without sparse lists cannot answer this split, so its rows take the missing
      // direction. Where lists are supported, a row whose list is absent or empty goes right
      // instead.
      if constexpr (!Src::kHasSparseLists) {
        return s.missing_goes_left;
      } else {
        if (s.ids.empty()) return s.missing_goes_left;
        auto list = src.list(s.sparse_feature);
        if (!list || list->empty()) return false;
        return lists_intersect(*list, s.ids);
      }
    }
    // A wrapper without a base (only a malformed record has one) routes right.
    bool operator()(const FuzzySplit& s) const { return s.base ? goes_left_of(*s.base, src) : false; }
  };
  return std::visit(Visitor{src, split}, split.value);
}

// Returns the left and right weights, which sum to 1. Splits that are not fuzzy give exactly 1 and
// 0. A fuzzy base that is itself fuzzy has no margin, so it is routed hard through its own base.
template <class Src>
std::pair<double, double> routing_weights_of(const Split& split, const Src& src) {
  const auto* fuzzy = std::get_if<FuzzySplit>(&split.value);
  if (!fuzzy) return goes_left_of(split, src) ? std::pair{1.0, 0.0} : std::pair{0.0, 1.0};
  if (!fuzzy->base) return std::pair{0.0, 1.0};
  const Split& base = *fuzzy->base;
  auto m = margin_of(base, src);
  // No margin, or an undefined one (a periodic base without a usable period): hard routing by the base.
  if (!m || std::isnan(*m)) return goes_left_of(base, src) ? std::pair{1.0, 0.0} : std::pair{0.0, 1.0};
  double h = fuzzy->bandwidth;
  double margin = *m;
  // Outside the band, or without a usable bandwidth, the margin's sign decides alone.
  if (!(std::isfinite(h) && h > 0.0) || std::fabs(margin) >= h)
    return margin <= 0.0 ? std::pair{1.0, 0.0} : std::pair{0.0, 1.0};
  double u = std::clamp(margin / h, -1.0, 1.0);
  double k = std::clamp(fuzzy_kernel_weight(fuzzy->kernel, std::fabs(u)), 0.0, 1.0);
  // Blends an even share with the hard side, k being the even part. With a linear kernel, h = 2
  // and a margin of -0.5, k is 0.75 and left is 0.375 + 0.25 = 0.625; a margin of +0.5 gives
  // 0.375.
  double left = 0.5 * k + (1.0 - k) * (margin <= 0.0 ? 1.0 : 0.0);
  return {left, 1.0 - left};
}

// Loops through hard splits and recurses only at fuzzy ones, whose weights multiply along the
// path. Both children of a branch must be set, as they are followed unchecked.
template <class Src>
double predict_of(const Node* node, const Src& src) {
  for (;;) {
    if (const auto* leaf = std::get_if<Leaf>(&node->value)) return leaf->value;
    if (const auto* lin = std::get_if<LinearLeaf>(&node->value)) {
      const auto& model = lin->model;
      std::size_t n = std::min(model.coefficients.size(), model.features.size());
      std::uint64_t width = src.width();
      // One feature beyond the input's width drops the whole linear part, not just that term.
      for (std::size_t i = 0; i < n; ++i)
        if (model.features[i] >= width) return model.intercept;
      double out = model.intercept;
      for (std::size_t i = 0; i < n; ++i) out += model.coefficients[i] * src.value(model.features[i]);
      return out;
    }
    const auto& branch = std::get<Branch>(node->value);
    if (!std::holds_alternative<FuzzySplit>(branch.split.value)) {
      // Hard routing: the unit weight leaves the child's value unchanged.
      node = goes_left_of(branch.split, src) ? branch.left.get() : branch.right.get();
      continue;
    }
    auto [l, r] = routing_weights_of(branch.split, src);
    // A side of weight 0 is not evaluated, which saves its subtree and keeps an infinite or NaN
    // value there from turning the sum into NaN. Weights 0.625 and 0.375 over leaves 10 and 2 give
    // 6.25 + 0.75 = 7.
    if (l == 0.0) return r * predict_of(branch.right.get(), src);
    double out = l * predict_of(branch.left.get(), src);
    if (r != 0.0) out += r * predict_of(branch.right.get(), src);
    return out;
  }
}

}  // namespace

// Expects t in [0, 1], the margin's share of the bandwidth. Each kernel is 1 at t = 0, an even
// split. Gaussian and Exponential are still about 0.04 and 0.05 at t = 1, so the routing weight
// steps slightly at the band's edge, while the others reach 0.
double fuzzy_kernel_weight(FuzzyKernel kernel, double t) {
  switch (kernel) {
    case FuzzyKernel::Linear:
      return 1.0 - t;
    case FuzzyKernel::Gaussian:
      return std::exp(-0.5 * (2.5 * t) * (2.5 * t));
    case FuzzyKernel::Exponential:
      return std::exp(-3.0 * t);
    case FuzzyKernel::Bisquare: {
      double a = 1.0 - t * t;
      return a * a;
    }
    case FuzzyKernel::Epanechnikov:
      return 1.0 - t * t;
    case FuzzyKernel::Tricube: {
      double a = 1.0 - t * t * t;
      return a * a * a;
    }
  }
  return 0.0;
}

bool sparse_id_matches(double v, std::span<const std::uint64_t> ids) {
  // The bound is 2^64: converting a double that large, or a negative one such as -1, to a 64-bit
  // unsigned integer is undefined, so this must precede the cast.
  if (!std::isfinite(v) || v < 0.0 || v >= 18446744073709551616.0) return false;
  auto id = static_cast<std::uint64_t>(v);
  // Fractions never match: 3.5 truncates to 3, which does not convert back to 3.5.
  if (static_cast<double>(id) != v) return false;
  if (is_sorted(ids)) return std::binary_search(ids.begin(), ids.end(), id);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

const Split& Split::innermost() const {
  const Split* s = this;
  while (const auto* f = std::get_if<FuzzySplit>(&s->value)) {
    // A wrapper without a base is returned itself, so callers may still receive a FuzzySplit.
    if (!f->base) break;
    s = f->base.get();
  }
  return *s;
}

std::optional<double> Split::margin(std::span<const double> row) const { return margin_of(*this, SliceSource{row}); }
std::optional<double> Split::margin(const MatrixView& m, std::uint64_t r) const { return margin_of(*this, MatrixSource{m, r}); }
std::optional<double> Split::margin(const Dataset& d, std::uint64_t r) const { return margin_of(*this, DatasetSource{d, r}); }

bool Split::goes_left(std::span<const double> row) const { return goes_left_of(*this, SliceSource{row}); }
bool Split::goes_left(const MatrixView& m, std::uint64_t r) const { return goes_left_of(*this, MatrixSource{m, r}); }
bool Split::goes_left(const Dataset& d, std::uint64_t r) const { return goes_left_of(*this, DatasetSource{d, r}); }

std::pair<double, double> Split::routing_weights(std::span<const double> row) const {
  return routing_weights_of(*this, SliceSource{row});
}
std::pair<double, double> Split::routing_weights(const MatrixView& m, std::uint64_t r) const {
  return routing_weights_of(*this, MatrixSource{m, r});
}
std::pair<double, double> Split::routing_weights(const Dataset& d, std::uint64_t r) const {
  return routing_weights_of(*this, DatasetSource{d, r});
}

double Node::predict_slice(std::span<const double> row) const { return predict_of(this, SliceSource{row}); }
double Node::predict_row(const MatrixView& m, std::uint64_t r) const { return predict_of(this, MatrixSource{m, r}); }
double Node::predict_dataset_row(const Dataset& d, std::uint64_t r) const { return predict_of(this, DatasetSource{d, r}); }

// Looks through fuzzy wrappers, so a wrapped list split counts too.
bool tree_has_sparse_list_split(const Node& node) {
  const auto* branch = std::get_if<Branch>(&node.value);
  if (!branch) return false;
  if (std::holds_alternative<SparseListContainsAnySplit>(branch->split.innermost().value)) return true;
  return tree_has_sparse_list_split(*branch->left) || tree_has_sparse_list_split(*branch->right);
}

std::uint64_t sparse_list_columns_read(const Node& node) {
  const auto* branch = std::get_if<Branch>(&node.value);
  if (!branch) return 0;
  std::uint64_t read = 0;
  if (const auto* s = std::get_if<SparseListContainsAnySplit>(&branch->split.innermost().value))
    read = s->sparse_feature == std::numeric_limits<std::uint64_t>::max() ? s->sparse_feature : s->sparse_feature + 1;
  return std::max({read, sparse_list_columns_read(*branch->left), sparse_list_columns_read(*branch->right)});
}

}  // namespace venlora::core
