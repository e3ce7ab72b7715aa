/*
 * Declares which JSON member holds each field of SpatialWeights and instantiates the codec here,
 * once, for the extern template declaration in the header.
 */
#include "geo_core/weights/spatial_weights_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::SpatialWeights> {
  using W = geo_core::SpatialWeights;
  static constexpr std::string_view name = "SpatialWeights";
  // node_ids alone is declared optional, in line with its std::optional type.
  static constexpr auto fields = std::tuple{
      required("n_nodes", &W::n_nodes), required("indptr", &W::indptr),     required("indices", &W::indices),
      required("data", &W::data),       optional("node_ids", &W::node_ids), required("row_normalized", &W::row_normalized),
  };
};

template struct DeclaredCodec<geo_core::SpatialWeights>;

}  // namespace venlora::json
