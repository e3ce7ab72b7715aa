/*
 * Gives each of the three graph records its JSON description: a type name and a tuple pairing each
 * JSON key with a member pointer. The keys are plain strings, so renaming a member leaves the JSON
 * unchanged, while reordering the tuple changes the field order.
 */
#include "core/tree/graph/regularization_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::CsrGraph> {
  using G = core::CsrGraph;
  static constexpr std::string_view name = "CsrGraph";
  static constexpr auto fields = std::tuple{required("node_count", &G::node_count), required("indptr", &G::indptr),
                                            required("indices", &G::indices), required("weights", &G::weights)};
};

template <>
struct RecordTraits<core::GraphSplitRegularization> {
  using G = core::GraphSplitRegularization;
  static constexpr std::string_view name = "GraphSplitRegularization";
  static constexpr auto fields = std::tuple{required("graph", &G::graph), required("lambda", &G::lambda)};
};

template <>
struct RecordTraits<core::GraphLeafSmoothing> {
  using G = core::GraphLeafSmoothing;
  static constexpr std::string_view name = "GraphLeafSmoothing";
  static constexpr auto fields =
      std::tuple{required("graph", &G::graph), required("lambda", &G::lambda), required("iterations", &G::iterations)};
};

// The header declares these instantiations extern, so other sources rely on the definitions
// emitted here; dropping one leaves its users with unresolved symbols.
template struct DeclaredCodec<core::CsrGraph>;
template struct DeclaredCodec<core::GraphSplitRegularization>;
template struct DeclaredCodec<core::GraphLeafSmoothing>;

}  // namespace venlora::json
