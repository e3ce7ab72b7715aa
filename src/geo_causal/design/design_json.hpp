#pragma once
// The JSON text of an experiment design.
#include <string>

#include "geo_causal/design/design.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_causal::GeoExperimentDesignSummary> : DeclaredCodec<geo_causal::GeoExperimentDesignSummary> {};
extern template struct DeclaredCodec<geo_causal::GeoExperimentDesignSummary>;

}  // namespace venlora::json

namespace venlora::geo_causal {

// Pretty layout, members in field order; non-finite or absent numbers are null.
std::string write_geo_experiment_design_summary(const GeoExperimentDesignSummary& summary);

}  // namespace venlora::geo_causal
