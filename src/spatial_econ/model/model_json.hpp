#pragma once
// The JSON forms of the spatial regression records: the pretty artifact file,
// the compact diagnostics text and the strict reader. Declared in
// model_json.cpp.
#include <string>
#include <string_view>

#include "spatial_econ/model/model.hpp"
#include "support/json/codec.hpp"

namespace venlora::json {

template <>
struct Codec<spatial_econ::SpatialDiagnostics> : DeclaredCodec<spatial_econ::SpatialDiagnostics> {};
extern template struct DeclaredCodec<spatial_econ::SpatialDiagnostics>;
template <>
struct Codec<spatial_econ::SpatialRegressionModel> : DeclaredCodec<spatial_econ::SpatialRegressionModel> {};
extern template struct DeclaredCodec<spatial_econ::SpatialRegressionModel>;

}  // namespace venlora::json

namespace venlora::spatial_econ {

std::string write_spatial_diagnostics(const SpatialDiagnostics& diagnostics);
// The model from an artifact text, by the reading rules, before the structural check.
EconResult<SpatialRegressionModel> parse_spatial_regression_model(std::string_view text);
// Refuses a model that would not load again; then writes the pretty text to
// a sibling temporary file renamed over `path`.
EconStatus serialize_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path);
// Reads, parses and checks an artifact file.
EconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path);

}  // namespace venlora::spatial_econ
