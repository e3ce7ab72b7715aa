/*
 * Turns trees, nodes, splits, fuzzy kernels and prediction transforms into JSON and back, and
 * checks trees for values or shapes that would not survive saving or use. A record with variants
 * is written as an object whose single key names the variant and whose value is the variant's
 * body. Reading has two entry families, one for a streaming Reader and one for an already parsed
 * Value. Both resolve the variant name to a table index and then share the same body templates,
 * which come back through read_nested for nested records. Names, key order, case numbers and
 * enumerator values are tied together by position, so they have to change together. The checks at
 * the end walk the tree recursively and stop at the first fault.
 */
#include "core/tree/records.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "core/records_common.hpp"

namespace venlora::core {

namespace {

using json::JsonStatus;
using json::Reader;
using json::Value;
using records::read_member;

// The order has to match the alternatives of Split::value: write_split looks a name up by
// value.index(), while read_split_body uses the position of a matched name as its case number.
// Index 3, for example, must mean PeriodicInterval in all three places.
constexpr std::array<std::string_view, 7> kSplitNames = {
    "Axis", "Diagonal2D", "Gaussian2D", "PeriodicInterval", "SparseSetContainsAny", "SparseListContainsAny", "Fuzzy"};
// Parallel to kSplitNames: the same index picks the text that tells the body reader which record
// it was expecting.
constexpr std::array<std::string_view, 7> kSplitExpected = {
    "struct variant Split::Axis",
    "struct variant Split::Diagonal2D",
    "struct variant Split::Gaussian2D",
    "struct variant Split::PeriodicInterval",
    "struct variant Split::SparseSetContainsAny",
    "struct variant Split::SparseListContainsAny",
    "struct variant Split::Fuzzy"};
// In this and the following key tables a key's position is the case number in the matching read
// lambda, with the last keys often falling to `default`. Swapping two keys here without swapping
// their cases would store a value in the wrong member.
constexpr std::array<std::string_view, 3> kAxisKeys = {"feature", "threshold", "missing_goes_left"};
constexpr std::array<std::string_view, 6> kDiagonalKeys = {"x_feature", "y_feature", "normal_x",
                                                           "normal_y",  "threshold", "missing_goes_left"};
constexpr std::array<std::string_view, 6> kGaussianKeys = {"x_feature", "y_feature", "center_x",
                                                           "center_y",  "radius",    "missing_goes_left"};
constexpr std::array<std::string_view, 5> kPeriodicKeys = {"feature", "period", "start", "end", "missing_goes_left"};
constexpr std::array<std::string_view, 3> kSparseSetKeys = {"feature", "ids", "missing_goes_left"};
constexpr std::array<std::string_view, 3> kSparseListKeys = {"sparse_feature", "ids", "missing_goes_left"};
// No missing_goes_left here: a fuzzy split wraps another split, and the flag is read as part of
// that base.
constexpr std::array<std::string_view, 3> kFuzzyKeys = {"base", "bandwidth", "kernel"};

// "triangular" is an alias of Linear on reading.
constexpr std::array<std::string_view, 7> kKernelNames = {"Linear",   "triangular",   "Gaussian", "Exponential",
                                                          "Bisquare", "Epanechnikov", "Tricube"};
// Indexed by the numeric value of FuzzyKernel, so it has one entry per kernel and no alias. A
// kernel read as "triangular" is therefore written back as "Linear".
constexpr std::array<std::string_view, 6> kKernelWritten = {"Linear",   "Gaussian",     "Exponential",
                                                            "Bisquare", "Epanechnikov", "Tricube"};

// Positions follow the alternatives of Node::value, as write_node indexes by value.index() and
// read_node_body switches on the same number.
constexpr std::array<std::string_view, 3> kNodeNames = {"Leaf", "LinearLeaf", "Branch"};
constexpr std::array<std::string_view, 3> kNodeExpected = {
    "struct variant Node::Leaf", "struct variant Node::LinearLeaf", "struct variant Node::Branch"};
constexpr std::array<std::string_view, 3> kLeafKeys = {"value", "sample_weight_sum", "training_loss"};
constexpr std::array<std::string_view, 3> kLinearLeafKeys = {"model", "sample_weight_sum", "training_loss"};
constexpr std::array<std::string_view, 5> kBranchKeys = {"split", "left", "right", "gain", "sample_weight_sum"};
constexpr std::array<std::string_view, 3> kLinearModelKeys = {"intercept", "coefficients", "features"};
constexpr std::array<std::string_view, 1> kTreeKeys = {"root"};
// Positions equal the PredictionTransform enumerators (Identity 0, Expm1 1), since the index is
// cast to the enum on reading and the enum to an index on writing.
constexpr std::array<std::string_view, 2> kTransformNames = {"Identity", "Expm1"};

// Mask with the lowest n bits set, one bit per position in a key table: all_of(3) is 0b111 = 7 and
// all_of(6) is 63. n has to stay below the bit width of unsigned int, because a shift by the full
// width is undefined.
constexpr std::uint32_t all_of(std::size_t n) { return (1u << n) - 1u; }

// Maps a position in kKernelNames to its enumerator. Positions 0 and 1 ("Linear" and its alias)
// both give 0, and every later one moves down by one: "Gaussian" at 2 becomes 1, "Tricube" at 6
// becomes 5.
FuzzyKernel kernel_of(std::size_t index) { return static_cast<FuzzyKernel>(index == 0 ? 0 : index - 1); }

// Nested records, per source.
JsonStatus read_nested(Reader& r, Split& s) { return read_split(r, s); }
// Overload resolution on the source type keeps a recursion within its family: a body template
// reading from a Value reaches the *_value readers, one reading from a Reader the streaming ones.
// A new nested record type needs both overloads, or one instantiation of the template fails to
// compile.
JsonStatus read_nested(const Value& v, Split& s) { return read_split_value(v, s); }
JsonStatus read_nested(Reader& r, FuzzyKernel& k) { return read_fuzzy_kernel(r, k); }
JsonStatus read_nested(const Value& v, FuzzyKernel& k) { return read_fuzzy_kernel_value(v, k); }
JsonStatus read_nested(Reader& r, Node& n) { return read_node(r, n); }
JsonStatus read_nested(const Value& v, Node& n) { return read_node_value(v, n); }
JsonStatus read_nested(Reader& r, LinearLeafModel& m) { return read_linear_leaf_model(r, m); }
JsonStatus read_nested(const Value& v, LinearLeafModel& m) { return read_linear_leaf_model_value(v, m); }

// Fills `out` with the variant at `index`, a position in kSplitNames. The alternative is emplaced
// before its members are read, so the previous content of `out` is gone even if the read fails,
// and `out` may then be partly filled.
template <class Src>
JsonStatus read_split_body(Src& src, std::size_t index, Split& out) {
  const std::string_view expected = kSplitExpected[index];
  switch (index) {
    case 0: {
      // `s` refers into out.value and is captured by the lambda, here and in the other cases, so
      // nothing may emplace or assign out.value again until the body has been read.
      auto& s = out.value.template emplace<AxisSplit>();
      return records::read_variant_body(src, expected, kAxisKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.feature);
          case 1: return read_member(e, s.threshold);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    case 1: {
      auto& s = out.value.template emplace<Diagonal2DSplit>();
      return records::read_variant_body(src, expected, kDiagonalKeys, all_of(6), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.x_feature);
          case 1: return read_member(e, s.y_feature);
          case 2: return read_member(e, s.normal_x);
          case 3: return read_member(e, s.normal_y);
          case 4: return read_member(e, s.threshold);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    case 2: {
      auto& s = out.value.template emplace<Gaussian2DSplit>();
      return records::read_variant_body(src, expected, kGaussianKeys, all_of(6), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.x_feature);
          case 1: return read_member(e, s.y_feature);
          case 2: return read_member(e, s.center_x);
          case 3: return read_member(e, s.center_y);
          case 4: return read_member(e, s.radius);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    case 3: {
      auto& s = out.value.template emplace<PeriodicIntervalSplit>();
      return records::read_variant_body(src, expected, kPeriodicKeys, all_of(5), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.feature);
          case 1: return read_member(e, s.period);
          case 2: return read_member(e, s.start);
          case 3: return read_member(e, s.end);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    case 4: {
      auto& s = out.value.template emplace<SparseSetContainsAnySplit>();
      return records::read_variant_body(src, expected, kSparseSetKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.feature);
          case 1: return read_member(e, s.ids);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    case 5: {
      auto& s = out.value.template emplace<SparseListContainsAnySplit>();
      return records::read_variant_body(src, expected, kSparseListKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, s.sparse_feature);
          case 1: return read_member(e, s.ids);
          default: return read_member(e, s.missing_goes_left);
        }
      });
    }
    // Takes index 6, the last of the seven names.
    default: {
      auto& s = out.value.template emplace<FuzzySplit>();
      return records::read_variant_body(src, expected, kFuzzyKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: {
            // The base is read into a box of its own and moved into the split after the read
            // succeeds. It may itself be fuzzy, in which case the reading recurses through
            // read_split or read_split_value back into this template.
            Box<Split> base{Split{}};
            VL_CHECK(read_nested(e, *base));
            s.base = std::move(base);
            return {};
          }
          case 1: return read_member(e, s.bandwidth);
          default: return read_nested(e, s.kernel);
        }
      });
    }
  }
}

// A plain struct without a variant name, hence read_body instead of read_variant_body. The lengths
// of the two arrays are not compared here; feature_fault does that.
template <class Src>
JsonStatus read_linear_model_body(Src& src, LinearLeafModel& out) {
  return records::read_body(src, "struct LinearLeafModel", kLinearModelKeys, all_of(3),
                            [&](auto& e, std::size_t i) -> JsonStatus {
                              switch (i) {
                                case 0: return read_member(e, out.intercept);
                                case 1: return read_member(e, out.coefficients);
                                default: return read_member(e, out.features);
                              }
                            });
}

// Counterpart of read_split_body for nodes, with the same emplace-first behaviour. Children are
// read by recursion, so the call stack grows with the depth of the tree.
template <class Src>
JsonStatus read_node_body(Src& src, std::size_t index, Node& out) {
  const std::string_view expected = kNodeExpected[index];
  switch (index) {
    case 0: {
      auto& n = out.value.template emplace<Leaf>();
      return records::read_variant_body(src, expected, kLeafKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_member(e, n.value);
          case 1: return read_member(e, n.sample_weight_sum);
          default: return read_member(e, n.training_loss);
        }
      });
    }
    case 1: {
      auto& n = out.value.template emplace<LinearLeaf>();
      return records::read_variant_body(src, expected, kLinearLeafKeys, all_of(3), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_nested(e, n.model);
          case 1: return read_member(e, n.sample_weight_sum);
          default: return read_member(e, n.training_loss);
        }
      });
    }
    default: {
      auto& n = out.value.template emplace<Branch>();
      return records::read_variant_body(src, expected, kBranchKeys, all_of(5), [&](auto& e, std::size_t i) -> JsonStatus {
        switch (i) {
          case 0: return read_nested(e, n.split);
          case 1:
          case 2: {
            // Both child keys share this code. The child is completed in a local box, then the
            // key's position chooses the owner: 1 goes to `left`, 2 to `right`.
            Box<Node> child{Node{}};
            VL_CHECK(read_nested(e, *child));
            (i == 1 ? n.left : n.right) = std::move(child);
            return {};
          }
          case 3: return read_member(e, n.gain);
          default: return read_member(e, n.sample_weight_sum);
        }
      });
    }
  }
}

template <class Src>
JsonStatus read_tree_body(Src& src, Tree& out) {
  // With a single key the mask is just 1u, the same as all_of(1), and the lambda can ignore the
  // key's position.
  return records::read_body(src, "struct Tree", kTreeKeys, 1u,
                            [&](auto& e, std::size_t) -> JsonStatus { return read_nested(e, out.root); });
}

template <class Src>
JsonStatus read_tree_list(Src& src, std::vector<Tree>& out) {
  return records::read_list(src, out, [](auto& e, Tree& t) -> JsonStatus { return read_tree_body(e, t); });
}

}  // namespace

// ---------------------------------------------------------------- writing

void write_fuzzy_kernel(json::Writer& w, FuzzyKernel kernel) { w.string(kKernelWritten[static_cast<std::size_t>(kernel)]); }

// Produces, for an axis split, {"Axis":{"feature":2,"threshold":0.5,"missing_goes_left":true}}.
// The member names are spelled out here separately from the key tables, so a renamed key has to be
// changed in both or the output can no longer be read back.
void write_split(json::Writer& w, const Split& split) {
  w.begin_object();
  w.key(kSplitNames[split.value.index()]);
  w.begin_object();
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, AxisSplit>) {
          w.field_u64("feature", s.feature);
          w.field_f64("threshold", s.threshold);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else if constexpr (std::is_same_v<S, Diagonal2DSplit>) {
          w.field_u64("x_feature", s.x_feature);
          w.field_u64("y_feature", s.y_feature);
          w.field_f64("normal_x", s.normal_x);
          w.field_f64("normal_y", s.normal_y);
          w.field_f64("threshold", s.threshold);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else if constexpr (std::is_same_v<S, Gaussian2DSplit>) {
          w.field_u64("x_feature", s.x_feature);
          w.field_u64("y_feature", s.y_feature);
          w.field_f64("center_x", s.center_x);
          w.field_f64("center_y", s.center_y);
          w.field_f64("radius", s.radius);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else if constexpr (std::is_same_v<S, PeriodicIntervalSplit>) {
          w.field_u64("feature", s.feature);
          w.field_f64("period", s.period);
          w.field_f64("start", s.start);
          w.field_f64("end", s.end);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else if constexpr (std::is_same_v<S, SparseSetContainsAnySplit>) {
          w.field_u64("feature", s.feature);
          w.key("ids");
          w.u64_array(s.ids);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else if constexpr (std::is_same_v<S, SparseListContainsAnySplit>) {
          w.field_u64("sparse_feature", s.sparse_feature);
          w.key("ids");
          w.u64_array(s.ids);
          w.field_bool("missing_goes_left", s.missing_goes_left);
        } else {
          // Writing dereferences the base, so it must be present. FiniteCheck passes over an empty
          // base without a message; feature_fault is the check that reports one. Each fuzzy layer
          // adds two nested objects, which split_depth counts.
          VL_ASSERT(static_cast<bool>(s.base), "fuzzy split without a base split");
          w.key("base");
          write_split(w, *s.base);
          w.field_f64("bandwidth", s.bandwidth);
          w.key("kernel");
          write_fuzzy_kernel(w, s.kernel);
        }
      },
      split.value);
  w.end_object();
  w.end_object();
}

// Writes a bare object without a variant name; write_node puts it under the key "model".
void write_linear_leaf_model(json::Writer& w, const LinearLeafModel& model) {
  w.begin_object();
  w.field_f64("intercept", model.intercept);
  w.key("coefficients");
  w.f64_array(model.coefficients);
  w.key("features");
  w.u64_array(model.features);
  w.end_object();
}

// Recurses depth first, left subtree before right. A branch's own gain and weight come after both
// subtrees in the output, following the order of kBranchKeys.
void write_node(json::Writer& w, const Node& node) {
  w.begin_object();
  w.key(kNodeNames[node.value.index()]);
  w.begin_object();
  if (const auto* leaf = std::get_if<Leaf>(&node.value)) {
    w.field_f64("value", leaf->value);
    w.field_f64("sample_weight_sum", leaf->sample_weight_sum);
    w.field_f64("training_loss", leaf->training_loss);
  } else if (const auto* lin = std::get_if<LinearLeaf>(&node.value)) {
    w.key("model");
    write_linear_leaf_model(w, lin->model);
    w.field_f64("sample_weight_sum", lin->sample_weight_sum);
    w.field_f64("training_loss", lin->training_loss);
  } else {
    const auto& b = std::get<Branch>(node.value);
    // Both children are dereferenced below, so a half-built branch must not get here.
    VL_ASSERT(b.left && b.right, "branch without two children");
    w.key("split");
    write_split(w, b.split);
    w.key("left");
    write_node(w, *b.left);
    w.key("right");
    write_node(w, *b.right);
    w.field_f64("gain", b.gain);
    w.field_f64("sample_weight_sum", b.sample_weight_sum);
  }
  w.end_object();
  w.end_object();
}

// The tree adds one object around its root node, as in {"root":{"Leaf":{...}}}; tree_json_depth
// accounts for it.
void write_tree(json::Writer& w, const Tree& tree) {
  w.begin_object();
  w.key("root");
  write_node(w, tree.root);
  w.end_object();
}

void write_prediction_transform(json::Writer& w, PredictionTransform transform) {
  w.string(kTransformNames[static_cast<std::size_t>(transform)]);
}

// ---------------------------------------------------------------- names

std::optional<std::size_t> match_prediction_transform_variant(std::string_view name) {
  // match_name answers an unknown name with the size of the table. The match_*_variant functions
  // turn that into nullopt, so callers need not know the table sizes.
  std::size_t i = records::match_name(name, kTransformNames);
  if (i == kTransformNames.size()) return std::nullopt;
  return i;
}

std::optional<std::size_t> match_split_variant(std::string_view name) {
  std::size_t i = records::match_name(name, kSplitNames);
  if (i == kSplitNames.size()) return std::nullopt;
  return i;
}

std::optional<std::size_t> match_fuzzy_kernel_variant(std::string_view name) {
  std::size_t i = records::match_name(name, kKernelNames);
  if (i == kKernelNames.size()) return std::nullopt;
  // Returns the enumerator's value, not the position in kKernelNames: "Tricube" is found at 6 and
  // returned as 5, while "Linear" and "triangular" both return 0.
  return static_cast<std::size_t>(kernel_of(i));
}

std::optional<std::size_t> match_node_variant(std::string_view name) {
  std::size_t i = records::match_name(name, kNodeNames);
  if (i == kNodeNames.size()) return std::nullopt;
  return i;
}

// Unlike the variant matchers, these three pass the result of match_name through unchanged. An
// unknown key comes back as the table size, 5 for a branch and 6 for the two planar splits, and
// has to be compared with that by the caller.
std::size_t match_branch_field_name(std::string_view key) { return records::match_name(key, kBranchKeys); }
std::size_t match_diagonal2d_field_name(std::string_view key) { return records::match_name(key, kDiagonalKeys); }
std::size_t match_gaussian2d_field_name(std::string_view key) { return records::match_name(key, kGaussianKeys); }

// ---------------------------------------------------------------- text and file paths

JsonStatus read_fuzzy_kernel(Reader& r, FuzzyKernel& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kKernelNames));
  // A kernel may come as a bare string, the form write_fuzzy_kernel emits, or as the key of an
  // object. In the second case the empty body and the end of the object still have to be consumed
  // before the reader can go on to the next member.
  if (head.wrapped) {
    VL_CHECK(records::read_unit_body(r));
    VL_CHECK(records::read_variant_close(r));
  }
  out = kernel_of(head.index);
  return {};
}

// Head, body and close must be read in this order because the Reader moves forward through the
// text. A bare name such as "Axis" is refused, since a split cannot be built without its members.
JsonStatus read_split(Reader& r, Split& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kSplitNames));
  if (!head.wrapped) return records::fail(r, "invalid type: unit variant, expected struct variant");
  VL_CHECK(read_split_body(r, head.index, out));
  return records::read_variant_close(r);
}

JsonStatus read_linear_leaf_model(Reader& r, LinearLeafModel& out) { return read_linear_model_body(r, out); }

// Same three steps as read_split; the recursion for children enters here again through
// read_nested.
JsonStatus read_node(Reader& r, Node& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kNodeNames));
  if (!head.wrapped) return records::fail(r, "invalid type: unit variant, expected struct variant");
  VL_CHECK(read_node_body(r, head.index, out));
  return records::read_variant_close(r);
}

JsonStatus read_tree(Reader& r, Tree& out) { return read_tree_body(r, out); }
JsonStatus read_trees(Reader& r, std::vector<Tree>& out) { return read_tree_list(r, out); }

JsonStatus read_prediction_transform(Reader& r, PredictionTransform& out) {
  records::VariantHead head = VL_TRY(records::read_variant_head(r, kTransformNames));
  if (head.wrapped) {
    VL_CHECK(records::read_unit_body(r));
    VL_CHECK(records::read_variant_close(r));
  }
  // Assigned last, so a failed read leaves `out` as it was. The cast relies on kTransformNames
  // following the enumerator order.
  out = static_cast<PredictionTransform>(head.index);
  return {};
}

// ---------------------------------------------------------------- parsed-value path

JsonStatus read_fuzzy_kernel_value(const Value& v, FuzzyKernel& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kKernelNames));
  VL_CHECK(records::value_unit_body(head.body));
  out = kernel_of(head.index);
  return {};
}

// The parsed-value twin of read_split. A null body means the name stood alone, without members.
// There is no closing step, because the value was parsed in full beforehand and no stream position
// has to be advanced.
JsonStatus read_split_value(const Value& v, Split& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kSplitNames));
  if (!head.body) return records::value_fail("invalid type: unit variant, expected struct variant");
  return read_split_body(*head.body, head.index, out);
}

JsonStatus read_linear_leaf_model_value(const Value& v, LinearLeafModel& out) { return read_linear_model_body(v, out); }

JsonStatus read_node_value(const Value& v, Node& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kNodeNames));
  if (!head.body) return records::value_fail("invalid type: unit variant, expected struct variant");
  return read_node_body(*head.body, head.index, out);
}

JsonStatus read_tree_value(const Value& v, Tree& out) { return read_tree_body(v, out); }
JsonStatus read_trees_value(const Value& v, std::vector<Tree>& out) { return read_tree_list(v, out); }

JsonStatus read_prediction_transform_value(const Value& v, PredictionTransform& out) {
  records::ValueVariant head = VL_TRY(records::value_variant_head(v, kTransformNames));
  VL_CHECK(records::value_unit_body(head.body));
  out = static_cast<PredictionTransform>(head.index);
  return {};
}

// Text and file input both use read_tree as the record reader, so a standalone tree follows the
// same rules as one streamed from within a larger record.
json::JsonResult<Tree> parse_tree_text(std::string_view text) { return records::parse_text<Tree>(text, read_tree); }
json::JsonResult<Tree> read_tree_file(std::FILE* file) { return records::parse_file<Tree>(file, read_tree); }

// ---------------------------------------------------------------- checks

namespace {

// Containers from a split's variant object down: the object and its body,
// an ids array, and a fuzzy split's base below its body.
std::size_t split_depth(const Split& split) {
  // An axis split counts 2 and a sparse one 3 because of its ids array. A fuzzy split adds 2 to
  // its base: 4 over an axis split, 5 over a sparse set.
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
  const auto& b = std::get<Branch>(node.value);
  // The split and the two children are siblings inside the branch body, so the deepest of them
  // counts, not their sum. A branch with an axis split and two leaves gives 2 + max(2, 2, 2) = 4.
  std::size_t below = split_depth(b.split);
  if (b.left) below = std::max(below, node_depth(*b.left));
  if (b.right) below = std::max(below, node_depth(*b.right));
  return 2 + below;
}

// Looks for the first NaN or infinity in a tree, as JSON numbers can express neither. A false
// result means `found` holds the message. `path` follows the walk and is not restored after a
// fault, so use a fresh object for each tree.
struct FiniteCheck {
  std::string path = "root";
  std::optional<std::string> found;

  // `member` is the JSON key and `where` the kind of record. A NaN threshold in the root's left
  // child is reported as a non-finite `threshold` in the split at root.left.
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
            // The base is checked before the bandwidth, and a fault in it is reported under the
            // path of the same node, as splits add nothing to `path`.
            return (!x.base || split(*x.base)) && check(x.bandwidth, "bandwidth", "split");
          } else {
            // The two sparse splits hold integers and a flag, so there is no floating-point member
            // to test.
            return true;
          }
        },
        s.value);
  }

  // Visits the split, then the left and right subtrees, then the branch's own gain and weight. A
  // fault deep in a child is thus reported ahead of one in its parent's gain.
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
      // An absent child has no numbers to check and is not treated as a fault here.
      if (!child) continue;
      // One string serves the whole recursion: it grows for a child and is cut back to the saved
      // length afterwards, so "root" becomes "root.left", then "root" again, then "root.right".
      std::size_t len = path.size();
      path += side == 0 ? ".left" : ".right";
      if (!node(*child)) return false;
      path.resize(len);
    }
    return check(b.gain, "gain", "branch") && check(b.sample_weight_sum, "sample_weight_sum", "branch");
  }
};

// Returns the first structural fault as text, or nullopt if there is none: a feature index out of
// range, a linear leaf with lists of unequal length, a missing child or a missing fuzzy base.
// `path` must name `node` on entry, and is back at that value when no fault is found.
std::optional<std::string> feature_fault(const Node& node, std::uint64_t n_features, std::string& path) {
  auto index_fault = [&](std::uint64_t f, std::string_view member) -> std::optional<std::string> {
    // Indices are zero-based: with 3 features, 0 to 2 pass and 3 is a fault. With 0 features every
    // index is one.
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
  // Has to come before the recursion below, which dereferences both children.
  if (!b.left || !b.right) return fmt::format("branch at {} lacks a child", path);
  const Split* s = &b.split;
  // Peels off fuzzy layers until `s` points at a split that is not fuzzy, then checks that one and
  // leaves the loop. `s` merely borrows from the tree.
  for (;;) {
    std::optional<std::string> e;
    if (const auto* f = std::get_if<FuzzySplit>(&s->value)) {
      if (!f->base) return fmt::format("fuzzy split at {} lacks its base split", path);
      s = f->base.get();
      continue;
    }
    // A split holds one alternative at a time, so at most one of these tests matches and `e` is
    // not overwritten by a later one.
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
    // A SparseListContainsAnySplit has no test here: its sparse_feature counts sparse-set columns,
    // which n_features does not cover.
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

// The 1 is the object around "root". A single leaf gives 3, and an axis split with two leaves
// gives 1 + 4 = 5.
std::size_t tree_json_depth(const Tree& tree) { return 1 + node_depth(tree.root); }

// `enclosing_levels` is the number of containers the caller opens around the tree, so a tree of
// depth 5 inside 2 levels is judged as 7. A depth equal to the limit still passes. Finiteness is
// tested first, so its message wins if both checks would fail.
CoreResult<void> check_tree_writable(const Tree& tree, std::size_t enclosing_levels) {
  FiniteCheck finite;
  // `found` can be dereferenced because every false result of node() goes back to a check() call
  // that has just set it.
  if (!finite.node(tree.root)) return invalid_input(*finite.found);
  const std::size_t limit = static_cast<std::size_t>(json::kNestingBudget - 1);
  std::size_t depth = enclosing_levels + tree_json_depth(tree);
  if (depth > limit)
    return invalid_input(fmt::format(
        "tree is too deep to be saved: its JSON form nests {} levels, more than the {} that can be read back", depth,
        limit));
  return {};
}

// Covers structure and feature range. Finite values and nesting depth are left to
// check_tree_writable, so passing one check says nothing about the other.
CoreResult<void> validate_tree_for_features(const Tree& tree, std::uint64_t n_features) {
  std::string path = "root";
  if (auto e = feature_fault(tree.root, n_features, path)) return invalid_input(*e);
  return {};
}

}  // namespace venlora::core
