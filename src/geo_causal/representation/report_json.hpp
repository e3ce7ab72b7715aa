#pragma once
// The JSON text of the representation report.
#include <string>

#include "geo_causal/representation/report.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_causal::GeoCausalRepresentationReport> : DeclaredCodec<geo_causal::GeoCausalRepresentationReport> {};
extern template struct DeclaredCodec<geo_causal::GeoCausalRepresentationReport>;

}  // namespace venlora::json

namespace venlora::geo_causal {

// Compact, members in field order; non-finite numbers are null.
std::string write_representation_report(const GeoCausalRepresentationReport& report);

}  // namespace venlora::geo_causal
