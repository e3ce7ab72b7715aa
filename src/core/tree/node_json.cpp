/*
 * Maps fitted trees to and from JSON through compile-time tables, and checks a tree around saving
 * and loading. The traits pair JSON names with members or variant positions, and the explicit
 * instantiations turn them into the codecs that the header declares. Nesting follows the data: a
 * node's variant leads to a branch, whose boxed children lead back to nodes, and a fuzzy split
 * leads back to a split in the same way. The checks walk that same shape by hand, so a new node or
 * split kind has to be added to the tables and to the depth, finiteness and feature walks
 * together.
 */
#include "core/tree/node_json.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "support/json/record.hpp"

namespace venlora::json {

// A boxed member reads into a fresh value; writing needs one.
template <class T>
struct Codec<core::Box<T>> {
  // Reading fills an object in place, so the box gets a default-constructed one first. Whatever
  // the box held before is gone, even when the read then fails. For child nodes and fuzzy bases
  // this is the step that makes the codec recursive.
  static JsonStatus read(Reader& r, core::Box<T>& out) {
    out = core::Box<T>(T{});
    return Codec<T>::read(r, *out);
  }
  static JsonStatus from_value(const Value& v, core::Box<T>& out) {
    out = core::Box<T>(T{});
    return Codec<T>::from_value(v, *out);
  }
  static void write(Writer& w, const core::Box<T>& b) {
    // Writing dereferences the box, and the format has no spelling for an absent child or base.
    VL_ASSERT(static_cast<bool>(b), "a tree record without its boxed member");
    Codec<T>::write(w, *b);
  }
};

// The spellings are derived from kFuzzyKernels at compile time, so a kernel added there is read
// and written without a change here.
template <>
struct UnitEnumTraits<core::FuzzyKernel> {
  using K = core::FuzzyKernel;
  // One entry per kernel plus one per alias: three kernels of which one has an alias would give 4.
  // The count must follow the same rule as the fill loop below, since a larger one would leave
  // blank entries at the end and a smaller one would not compile.
  static constexpr std::size_t kCount = [] {
    std::size_t n = 0;
    for (const auto& k : core::kFuzzyKernels) n += k.alias.empty() ? 1 : 2;
    return n;
  }();
  // Each tag, then its alias: the first spelling of a kernel is the one written.
  static constexpr auto variants = [] {
    std::array<std::pair<std::string_view, K>, kCount> v{};
    std::size_t i = 0;
    for (const auto& k : core::kFuzzyKernels) {
      v[i++] = {k.json_tag, k.kernel};
      if (!k.alias.empty()) v[i++] = {k.alias, k.kernel};
    }
    return v;
  }();
};

template <>
struct UnitEnumTraits<core::PredictionTransform> {
  using P = core::PredictionTransform;
  static constexpr std::array<std::pair<std::string_view, P>, 2> variants{
      {{"Identity", P::Identity}, {"Expm1", P::Expm1}}};
};

// For this and the records below, the quoted names are the keys in saved files, while the member
// pointers tie them to the C++ fields. Renaming a C++ member is harmless to the format; changing a
// quoted name is not.
template <>
struct RecordTraits<core::AxisSplit> {
  using S = core::AxisSplit;
  static constexpr std::string_view name = "Split::Axis";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("feature", &S::feature), required("threshold", &S::threshold),
                                            required("missing_goes_left", &S::missing_goes_left)};
};

template <>
struct RecordTraits<core::Diagonal2DSplit> {
  using S = core::Diagonal2DSplit;
  static constexpr std::string_view name = "Split::Diagonal2D";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{required("x_feature", &S::x_feature), required("y_feature", &S::y_feature),
                 required("normal_x", &S::normal_x),   required("normal_y", &S::normal_y),
                 required("threshold", &S::threshold), required("missing_goes_left", &S::missing_goes_left)};
};

template <>
struct RecordTraits<core::Gaussian2DSplit> {
  using S = core::Gaussian2DSplit;
  static constexpr std::string_view name = "Split::Gaussian2D";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{required("x_feature", &S::x_feature), required("y_feature", &S::y_feature),
                 required("center_x", &S::center_x),   required("center_y", &S::center_y),
                 required("radius", &S::radius),       required("missing_goes_left", &S::missing_goes_left)};
};

template <>
struct RecordTraits<core::PeriodicIntervalSplit> {
  using S = core::PeriodicIntervalSplit;
  static constexpr std::string_view name = "Split::PeriodicInterval";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{required("feature", &S::feature), required("period", &S::period), required("start", &S::start),
                 required("end", &S::end), required("missing_goes_left", &S::missing_goes_left)};
};

template <>
struct RecordTraits<core::SparseSetContainsAnySplit> {
  using S = core::SparseSetContainsAnySplit;
  static constexpr std::string_view name = "Split::SparseSetContainsAny";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("feature", &S::feature), required("ids", &S::ids),
                                            required("missing_goes_left", &S::missing_goes_left)};
};

// The key is `sparse_feature`, not `feature`, because the index counts list-valued sparse columns
// rather than dense ones.
template <>
struct RecordTraits<core::SparseListContainsAnySplit> {
  using S = core::SparseListContainsAnySplit;
  static constexpr std::string_view name = "Split::SparseListContainsAny";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("sparse_feature", &S::sparse_feature), required("ids", &S::ids),
                                            required("missing_goes_left", &S::missing_goes_left)};
};

// `base` is a Box<Split>, so it passes through the box codec above and comes back to the split
// tables; fuzzy splits may therefore nest.
template <>
struct RecordTraits<core::FuzzySplit> {
  using S = core::FuzzySplit;
  static constexpr std::string_view name = "Split::Fuzzy";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{required("base", &S::base), required("bandwidth", &S::bandwidth), required("kernel", &S::kernel)};
};

template <>
struct EnumTraits<decltype(core::Split::value)> {
  static constexpr std::string_view name = "Split";
  // The number is the alternative's position in Split::value, so this table and the variant's
  // declaration must keep the same order. Inserting a kind in the middle of the variant shifts the
  // numbers of the kinds after it: FuzzySplit is the seventh alternative, hence 6.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 7> variants{
      {{"Axis", 0},
       {"Diagonal2D", 1},
       {"Gaussian2D", 2},
       {"PeriodicInterval", 3},
       {"SparseSetContainsAny", 4},
       {"SparseListContainsAny", 5},
       {"Fuzzy", 6}}};
};

template <>
struct TransparentTraits<core::Split> {
  // A Split is written as its variant alone, giving {"Axis":{...}} with no level for `value`.
  // split_depth counts on this when it gives a plain split two containers.
  static constexpr auto member = &core::Split::value;
};

// Coefficients and features are two parallel arrays in the file. Nothing in this table ties their
// lengths together; feature_fault compares them after loading.
template <>
struct RecordTraits<core::LinearLeafModel> {
  using M = core::LinearLeafModel;
  static constexpr std::string_view name = "LinearLeafModel";
  static constexpr auto fields = std::tuple{required("intercept", &M::intercept),
                                            required("coefficients", &M::coefficients),
                                            required("features", &M::features)};
};

template <>
struct RecordTraits<core::Leaf> {
  using L = core::Leaf;
  static constexpr std::string_view name = "Node::Leaf";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("value", &L::value),
                                            required("sample_weight_sum", &L::sample_weight_sum),
                                            required("training_loss", &L::training_loss)};
};

template <>
struct RecordTraits<core::LinearLeaf> {
  using L = core::LinearLeaf;
  static constexpr std::string_view name = "Node::LinearLeaf";
  static constexpr bool struct_variant = true;
  static constexpr auto fields = std::tuple{required("model", &L::model),
                                            required("sample_weight_sum", &L::sample_weight_sum),
                                            required("training_loss", &L::training_loss)};
};

template <>
struct RecordTraits<core::Branch> {
  using B = core::Branch;
  static constexpr std::string_view name = "Node::Branch";
  static constexpr bool struct_variant = true;
  static constexpr auto fields =
      std::tuple{required("split", &B::split), required("left", &B::left), required("right", &B::right),
                 required("gain", &B::gain), required("sample_weight_sum", &B::sample_weight_sum)};
};

template <>
struct EnumTraits<decltype(core::Node::value)> {
  static constexpr std::string_view name = "Node";
  // Positions in Node::value, under the same ordering rule as the split table.
  static constexpr std::array<std::pair<std::string_view, std::size_t>, 3> variants{
      {{"Leaf", 0}, {"LinearLeaf", 1}, {"Branch", 2}}};
};

template <>
struct TransparentTraits<core::Node> {
  static constexpr auto member = &core::Node::value;
};

// Not a variant body, so the tree is a plain object around its root; that object is the 1 added in
// tree_json_depth.
template <>
struct RecordTraits<core::Tree> {
  static constexpr std::string_view name = "Tree";
  static constexpr auto fields = std::tuple{required("root", &core::Tree::root)};
};

// The header declares these as extern templates, so their code comes from here. They must stay
// below the traits, because a specialization has to be declared before the first use that would
// instantiate it.
template struct DeclaredCodec<core::FuzzyKernel>;
template struct DeclaredCodec<core::PredictionTransform>;
template struct DeclaredCodec<core::Split>;
template struct DeclaredCodec<core::LinearLeafModel>;
template struct DeclaredCodec<core::Node>;
template struct DeclaredCodec<core::Tree>;

}  // namespace venlora::json

namespace venlora::core {

// ---------------------------------------------------------------- checks

namespace {

// Containers from a split's variant object down: the object and its body,
// an ids array, and a fuzzy split's base below its body.
std::size_t split_depth(const Split& split) {
  // A fuzzy split over an axis split gives 2 + 2 = 4, and over a sparse set 2 + 3 = 5. A missing
  // base adds nothing.
  if (const auto* f = std::get_if<FuzzySplit>(&split.value)) return 2 + (f->base ? split_depth(*f->base) : 0);
  if (std::holds_alternative<SparseSetContainsAnySplit>(split.value) ||
      std::holds_alternative<SparseListContainsAnySplit>(split.value))
    return 3;
  return 2;
}

// Containers from a node's variant object down.
std::size_t node_depth(const Node& node) {
  if (std::holds_alternative<Leaf>(node.value)) return 2;
  if (std::holds_alternative<LinearLeaf>(node.value)) return 4;  // model object, then its arrays
  // Split and children are siblings in the branch body, so only the deepest of the three counts. A
  // branch with an axis split and two constant leaves gives 2 + max(2, 2, 2) = 4.
  const auto& b = std::get<Branch>(node.value);
  std::size_t below = split_depth(b.split);
  if (b.left) below = std::max(below, node_depth(*b.left));
  if (b.right) below = std::max(below, node_depth(*b.right));
  return 2 + below;
}

// Walks a tree depth first and stops at the first NaN or infinity, neither of which JSON numbers
// can express. `path` names the node being visited, and `found` is set exactly when a check
// returns false.
struct FiniteCheck {
  std::string path = "root";
  std::optional<std::string> found;

  bool check(double v, std::string_view member, std::string_view where) {
    if (std::isfinite(v)) return true;
    found = fmt::format("tree holds a non-finite `{}` in the {} at {}, which cannot be saved", member, where, path);
    return false;
  }

  bool split(const Split& s) {
    return std::visit(
        [&](const auto& x) -> bool {
          using S = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<S, AxisSplit>) {
            return check(x.threshold, "threshold", "split");
          } else if constexpr (std::is_same_v<S, Diagonal2DSplit>) {
            return check(x.normal_x, "normal_x", "split") && check(x.normal_y, "normal_y", "split") &&
                   check(x.threshold, "threshold", "split");
          } else if constexpr (std::is_same_v<S, Gaussian2DSplit>) {
            return check(x.center_x, "center_x", "split") && check(x.center_y, "center_y", "split") &&
                   check(x.radius, "radius", "split");
          } else if constexpr (std::is_same_v<S, PeriodicIntervalSplit>) {
            return check(x.period, "period", "split") && check(x.start, "start", "split") &&
                   check(x.end, "end", "split");
          } else if constexpr (std::is_same_v<S, FuzzySplit>) {
            // A base is reported under the path of the node that holds it, since splits add no
            // step to the path. An absent base passes here; feature_fault is the check that
            // reports it.
            return (!x.base || split(*x.base)) && check(x.bandwidth, "bandwidth", "split");
          } else {
            // The two sparse kinds hold only integers and a flag. A new split kind with a
            // floating-point member would also land here and pass unchecked, so it needs a branch
            // of its own above.
            return true;
          }
        },
        s.value);
  }

  bool node(const Node& n) {
    if (const auto* leaf = std::get_if<Leaf>(&n.value))
      return check(leaf->value, "value", "leaf") && check(leaf->sample_weight_sum, "sample_weight_sum", "leaf") &&
             check(leaf->training_loss, "training_loss", "leaf");
    if (const auto* lin = std::get_if<LinearLeaf>(&n.value)) {
      if (!check(lin->model.intercept, "intercept", "linear leaf")) return false;
      for (double c : lin->model.coefficients)
        if (!check(c, "coefficients", "linear leaf")) return false;
      return check(lin->sample_weight_sum, "sample_weight_sum", "linear leaf") &&
             check(lin->training_loss, "training_loss", "linear leaf");
    }
    const auto& b = std::get<Branch>(n.value);
    if (!split(b.split)) return false;
    for (int side = 0; side < 2; ++side) {
      const Box<Node>& child = side == 0 ? b.left : b.right;
      if (!child) continue;
      std::size_t len = path.size();
      path += side == 0 ? ".left" : ".right";
      // On failure the path is left extended; the message has already been built from it and the
      // walk ends.
      if (!node(*child)) return false;
      // Cuts the path back to this node so the sibling starts from the same prefix: root.left
      // becomes root, then root.right.
      path.resize(len);
    }
    // The branch's own numbers come after its children, so a fault further down is the one
    // reported when both exist.
    return check(b.gain, "gain", "branch") && check(b.sample_weight_sum, "sample_weight_sum", "branch");
  }
};

// Returns the message for the first fault found, or nothing. `path` is extended and cut back
// around each child as in FiniteCheck.
std::optional<std::string> feature_fault(const Node& node, std::uint64_t n_features, std::string& path) {
  auto index_fault = [&](std::uint64_t f, std::string_view member) -> std::optional<std::string> {
    // Valid indices run from 0 to n_features - 1, so with 0 features any dense index is a fault.
    if (f < n_features) return std::nullopt;
    return fmt::format("tree node at {} uses feature {} in `{}`, but the model has {} features", path, f, member,
                       n_features);
  };
  if (std::holds_alternative<Leaf>(node.value)) return std::nullopt;
  if (const auto* lin = std::get_if<LinearLeaf>(&node.value)) {
    if (lin->model.coefficients.size() != lin->model.features.size())
      return fmt::format("linear leaf at {} has {} coefficients but {} features", path, lin->model.coefficients.size(),
                         lin->model.features.size());
    for (std::uint64_t f : lin->model.features)
      if (auto e = index_fault(f, "features")) return e;
    return std::nullopt;
  }
  const auto& b = std::get<Branch>(node.value);
  // Must come before the recursion below, which dereferences both children.
  if (!b.left || !b.right) return fmt::format("branch at {} lacks a child", path);
  const Split* s = &b.split;
  // Steps through fuzzy wrappers in a loop until it reaches a split that reads features, then
  // tests that one and leaves. A SparseListContainsAnySplit matches none of the tests: its index
  // refers to sparse columns, which n_features does not count.
  for (;;) {
    std::optional<std::string> e;
    if (const auto* f = std::get_if<FuzzySplit>(&s->value)) {
      if (!f->base) return fmt::format("fuzzy split at {} lacks its base split", path);
      s = f->base.get();
      continue;
    }
    if (const auto* x = std::get_if<AxisSplit>(&s->value)) e = index_fault(x->feature, "feature");
    if (const auto* x = std::get_if<Diagonal2DSplit>(&s->value)) {
      e = index_fault(x->x_feature, "x_feature");
      if (!e) e = index_fault(x->y_feature, "y_feature");
    }
    if (const auto* x = std::get_if<Gaussian2DSplit>(&s->value)) {
      e = index_fault(x->x_feature, "x_feature");
      if (!e) e = index_fault(x->y_feature, "y_feature");
    }
    if (const auto* x = std::get_if<PeriodicIntervalSplit>(&s->value)) e = index_fault(x->feature, "feature");
    if (const auto* x = std::get_if<SparseSetContainsAnySplit>(&s->value)) e = index_fault(x->feature, "feature");
    if (e) return e;
    break;
  }
  for (int side = 0; side < 2; ++side) {
    std::size_t len = path.size();
    path += side == 0 ? ".left" : ".right";
    if (auto e = feature_fault(side == 0 ? *b.left : *b.right, n_features, path)) return e;
    path.resize(len);
  }
  return std::nullopt;
}

}  // namespace

// A branch with an axis split and two constant leaves nests 1 + 4 = 5 levels.
std::size_t tree_json_depth(const Tree& tree) { return 1 + node_depth(tree.root); }

CoreResult<void> check_tree_writable(const Tree& tree, std::size_t enclosing_levels) {
  FiniteCheck finite;
  // When the walk fails, `found` is set, so the dereference holds.
  if (!finite.node(tree.root)) return invalid_input(*finite.found);
  const std::size_t limit = static_cast<std::size_t>(json::kNestingBudget - 1);
  // A tree of 5 levels inside 2 enclosing containers counts as 7. A depth equal to the limit is
  // still accepted.
  std::size_t depth = enclosing_levels + tree_json_depth(tree);
  if (depth > limit)
    return invalid_input(fmt::format(
        "tree is too deep to be saved: its JSON form nests {} levels, more than the {} that can be read back", depth,
        limit));
  return {};
}

CoreResult<void> validate_tree_for_features(const Tree& tree, std::uint64_t n_features) {
  std::string path = "root";
  if (auto e = feature_fault(tree.root, n_features, path)) return invalid_input(*e);
  return {};
}

}  // namespace venlora::core
