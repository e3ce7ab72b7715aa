#pragma once
// The compact JSON texts of the graph transformer's reports: members in
// declaration order, non-finite numbers as null.
#include <string>
#include <vector>

#include "geo_st/transformer/reports/diagnostics.hpp"

namespace venlora::geo_st {

std::string write_conformal_forecast(const ConformalForecastBands& bands);
std::string write_parameter_inventory(const std::vector<ParameterInventoryEntry>& entries);
std::string write_memory_telemetry(const GraphTransformerMemoryTelemetry& telemetry);
std::string write_edge_diagnostics(const std::vector<EdgeDiagnosticRow>& rows);

}  // namespace venlora::geo_st
