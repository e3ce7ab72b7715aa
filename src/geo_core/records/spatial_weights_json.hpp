/*
 * Maps the JSON members of the spatial weights record to its fields, with node_ids the one
 * optional member. A source file that instantiates the codec for this record needs this table
 * declared first.
 */
#pragma once
#include "geo_core/records/spatial_weights.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::SpatialWeights> {
  static constexpr std::string_view name = "SpatialWeights";
  static constexpr auto fields = std::tuple{
      required("n_nodes", &geo_core::SpatialWeights::n_nodes),
      required("indptr", &geo_core::SpatialWeights::indptr),
      required("indices", &geo_core::SpatialWeights::indices),
      required("data", &geo_core::SpatialWeights::data),
      optional("node_ids", &geo_core::SpatialWeights::node_ids),
      required("row_normalized", &geo_core::SpatialWeights::row_normalized),
  };
};

}  // namespace venlora::json
