/*
 * Turns spatial regression models and their diagnostics into JSON and back, and saves and loads
 * artifact files. The trait tables tie each JSON member to a struct field, and the codecs
 * instantiated below them carry the conversions. Saving checks the model before writing, and
 * loading checks it after reading, while parsing a text leaves the structural check to the caller.
 * Failures from the JSON and file layers are converted to this module's own error type.
 */
#include "spatial_econ/model/model_json.hpp"

#include <array>

#include "accelerator/routing/backend_json.hpp"
#include "support/json/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct UnitEnumTraits<spatial_econ::SpatialModelKind> {
  using K = spatial_econ::SpatialModelKind;
  // These texts must stay equal to those of kind_name, which gives the same names for display. A
  // kind added to the enum needs an entry in both places and a larger array size here.
  static constexpr std::array<std::pair<std::string_view, K>, 5> variants{
      {{"Ols", K::Ols},
       {"SpatialLag", K::SpatialLag},
       {"SpatialError", K::SpatialError},
       {"SpatialDurbin", K::SpatialDurbin},
       {"SpatialTwoStageLeastSquares", K::SpatialTwoStageLeastSquares}}};
};

template <>
struct RecordTraits<spatial_econ::SpatialDiagnostics> {
  using D = spatial_econ::SpatialDiagnostics;
  static constexpr std::string_view name = "SpatialDiagnostics";
  static constexpr auto fields = std::tuple{
      required("residual_morans_i", &D::residual_morans_i),
      optional("log_likelihood", &D::log_likelihood),
      optional("aic", &D::aic),
      optional("bic", &D::bic),
      optional("rho", &D::rho),
      optional("lambda", &D::lambda),
      required("sigma2", &D::sigma2),
      required<U64Codec>("n_samples", &D::n_samples),
      required<U64Codec>("n_features", &D::n_features),
      required("isolated_rows", &D::isolated_rows),
      optional("direct_effects", &D::direct_effects),
      optional("indirect_effects", &D::indirect_effects),
      optional("total_effects", &D::total_effects)};
};

template <>
struct RecordTraits<spatial_econ::SpatialRegressionModel> {
  using M = spatial_econ::SpatialRegressionModel;
  static constexpr std::string_view name = "SpatialRegressionModel";
  // The member texts are the file format: changing one changes what saved files can supply, while
  // a struct field can be renamed freely as long as its pointer here follows.
  static constexpr auto fields = std::tuple{
      required("kind", &M::kind),
      required("intercept", &M::intercept),
      required("coefficients", &M::coefficients),
      required("durbin_coefficients", &M::durbin_coefficients),
      optional("rho", &M::rho),
      optional("lambda", &M::lambda),
      required("fitted_values", &M::fitted_values),
      required("residuals", &M::residuals),
      required("diagnostics", &M::diagnostics),
      // A file without a backend was fitted on the CPU.
      defaulted("backend", &M::backend, [] { return accelerator::cpu_backend_selection(); }),
      defaulted_omitted("prediction_rule", &M::prediction_rule)};
};

// Placed after the trait specialisations, which must be declared before their first use. These are
// the definitions that the header's extern template lines rely on for linking.
template struct DeclaredCodec<spatial_econ::SpatialDiagnostics>;
template struct DeclaredCodec<spatial_econ::SpatialRegressionModel>;

}  // namespace venlora::json

namespace venlora::spatial_econ {

namespace {

// Takes the error by value so that its content can be moved out. std::get throws if the variant
// holds another type, so is_io() is tested first.
SpatialEconError from_artifact_error(json::ArtifactError error) {
  if (error.is_io()) return SpatialEconError{Io{std::move(std::get<IoError>(error.value))}};
  return SpatialEconError{Serialization{std::move(std::get<json::JsonError>(error.value))}};
}

}  // namespace

std::string write_spatial_diagnostics(const SpatialDiagnostics& diagnostics) {
  return json::to_json(diagnostics, json::Layout::compact);
}

EconResult<SpatialRegressionModel> parse_spatial_regression_model(std::string_view text) {
  // The record reader skips unknown members without a nesting budget; one
  // generic pass first holds the whole text, skipped members included, to it.
  auto depth_check = json::parse_value_text(text);
  // Only the outcome of the first pass counts; its parsed value is dropped and the text is read
  // again into the record.
  if (!depth_check) return serialization_failure(std::move(depth_check.error()));
  auto model = json::parse_json_text<SpatialRegressionModel>(text);
  if (!model) return serialization_failure(std::move(model.error()));
  return std::move(*model);
}

EconStatus serialize_spatial_regression_model(const SpatialRegressionModel& model, const std::string& path) {
  // Every file written must load: non-finite numbers would be written as null.
  VL_TRY(validate_spatial_regression_model(model));
  auto status = json::save_artifact(path, model, json::Layout::pretty);
  if (!status) return std::unexpected(from_artifact_error(std::move(status.error())));
  return {};
}

EconResult<SpatialRegressionModel> load_spatial_regression_model(const std::string& path) {
  // The record reader skips unknown members without a nesting budget; the
  // generic pass first holds the whole text, skipped members included, to it.
  auto model = json::load_artifact<SpatialRegressionModel>(path, {.nesting_first = true});
  if (!model) return std::unexpected(from_artifact_error(std::move(model.error())));
  // A file can be well-formed JSON and still hold, say, 10 residuals for 12 fitted values; that is
  // refused here, once the record is complete.
  VL_TRY(validate_spatial_regression_model(*model));
  return std::move(*model);
}

}  // namespace venlora::spatial_econ
