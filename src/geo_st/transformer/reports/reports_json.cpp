/*
 * Renders the four report types as JSON text. Each type has a table pairing member names with
 * member pointers, and the write functions at the end pass their value, or a whole vector of
 * entries, to the same json::to_json call. The tables come before those functions because a
 * template specialization must be declared before its first use. Values are written as stored;
 * nothing is computed or checked on the way.
 */
#include "geo_st/transformer/reports/reports_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::ConformalForecastBands> {
  using R = geo_st::ConformalForecastBands;
  static constexpr std::string_view name = "GraphTransformerConformalForecast";
  // Renaming a struct member breaks the build here, because the pointer no longer resolves. A
  // member added to the struct but not to this list compiles and is silently missing from the
  // text.
  static constexpr auto fields =
      std::tuple{required("lower", &R::lower), required("median", &R::median), required("upper", &R::upper),
                 required("radius_by_horizon", &R::radius_by_horizon),
                 required("calibration_coverage_by_horizon", &R::calibration_coverage_by_horizon),
                 required("calibration_count_by_horizon", &R::calibration_count_by_horizon)};
};

template <>
struct RecordTraits<geo_st::ParameterInventoryEntry> {
  using R = geo_st::ParameterInventoryEntry;
  // The record name is a separate literal that differs from the C++ type name, so renaming the
  // struct does not change it.
  static constexpr std::string_view name = "GraphTransformerParameterEntry";
  static constexpr auto fields =
      std::tuple{required("name", &R::name), required("shape", &R::shape), required("byte_size", &R::byte_size),
                 required("ownership", &R::ownership), required("optimizer_ownership", &R::optimizer_ownership),
                 required("hash", &R::hash), required("node_count_dependent", &R::node_count_dependent)};
};

template <>
struct RecordTraits<geo_st::GraphTransformerMemoryTelemetry> {
  using R = geo_st::GraphTransformerMemoryTelemetry;
  static constexpr std::string_view name = "GraphTransformerMemoryTelemetry";
  // The total is written from its own member, not summed from the seven above it, so whoever fills
  // the struct must keep them in agreement.
  static constexpr auto fields = std::tuple{
      required("frame_storage_bytes", &R::frame_storage_bytes), required("parameter_bytes", &R::parameter_bytes),
      required("optimizer_moment_bytes", &R::optimizer_moment_bytes),
      required("activation_tape_bytes", &R::activation_tape_bytes),
      required("frozen_patch_cache_bytes", &R::frozen_patch_cache_bytes),
      required("graph_diffusion_workspace_bytes", &R::graph_diffusion_workspace_bytes),
      required("prediction_buffer_bytes", &R::prediction_buffer_bytes),
      required("total_accounted_bytes", &R::total_accounted_bytes)};
};

template <>
struct RecordTraits<geo_st::EdgeDiagnosticRow> {
  using R = geo_st::EdgeDiagnosticRow;
  static constexpr std::string_view name = "GraphTransformerEdgeDiagnostic";
  // The horizon sensitivities are a vector inside the row, so their number is set by the row's
  // data and not by this table.
  static constexpr auto fields = std::tuple{
      required("source", &R::source), required("target", &R::target),
      required("structural_prior", &R::structural_prior), required("forward_diffusion", &R::forward_diffusion),
      required("backward_diffusion", &R::backward_diffusion),
      required("learned_adaptive_contribution", &R::learned_adaptive_contribution),
      required("normalized_attention", &R::normalized_attention),
      required("horizon_sensitivity", &R::horizon_sensitivity)};
};

}  // namespace venlora::json

namespace venlora::geo_st {

std::string write_conformal_forecast(const ConformalForecastBands& bands) { return json::to_json(bands); }
// The vector goes over in one call, so the result is a single JSON text holding the entries in the
// order given.
std::string write_parameter_inventory(const std::vector<ParameterInventoryEntry>& entries) {
  return json::to_json(entries);
}
std::string write_memory_telemetry(const GraphTransformerMemoryTelemetry& telemetry) {
  return json::to_json(telemetry);
}
std::string write_edge_diagnostics(const std::vector<EdgeDiagnosticRow>& rows) { return json::to_json(rows); }

}  // namespace venlora::geo_st
