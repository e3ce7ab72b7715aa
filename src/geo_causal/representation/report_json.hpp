#pragma once
// The JSON text of the representation report.
#include <string>

#include "geo_causal/representation/report.hpp"

namespace venlora::geo_causal {

// Compact, members in field order; non-finite numbers are null.
std::string write_representation_report(const GeoCausalRepresentationReport& report);

}  // namespace venlora::geo_causal
