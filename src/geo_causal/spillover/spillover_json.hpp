#pragma once
// The JSON text of the spillover diagnostics.
#include <string>

#include "geo_causal/spillover/spillover.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<geo_causal::SpilloverDiagnostics> : DeclaredCodec<geo_causal::SpilloverDiagnostics> {};
extern template struct DeclaredCodec<geo_causal::SpilloverDiagnostics>;

}  // namespace venlora::json

namespace venlora::geo_causal {

// Pretty layout, members in field order; absent or non-finite numbers are null.
std::string write_spillover_diagnostics(const SpilloverDiagnostics& diagnostics);

}  // namespace venlora::geo_causal
