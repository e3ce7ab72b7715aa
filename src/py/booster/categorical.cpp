// The categorical encoding and feature-schema functions. They run wholly on
// the calling thread, attached: the work is a few linear passes, and the
// result is Python objects built on the same thread.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/data/categorical.hpp"
#include "core/data/categorical_json.hpp"
#include "core/data/feature_schema_json.hpp"
#include "py/interface/booster.hpp"
#include "py/runtime/args.hpp"
#include "py/runtime/errors.hpp"
#include "py/runtime/registry.hpp"
#include "py/runtime/results.hpp"

namespace venlora::py {

namespace categorical_functions {
namespace {

PyResult<core::CategoricalRows> to_text_rows(PyObject* o) { return to_list(o, to_text_list); }

// The dense values of the dataset as one list of floats per row.
Outcome dataset_rows(const core::Dataset& dataset) {
  return to_py(RowMajorRows{dataset.values(), dataset.n_rows(), dataset.n_cols()});
}

// The fit after argument conversion: owns the converted arguments, returns
// the pair or the exception to raise.
Outcome run_categorical_fit_transform(core::CategoricalRows rows, std::vector<double> targets,
                                      std::optional<std::string> schema_json,
                                      std::optional<std::vector<double>> sample_weight, std::uint64_t threshold,
                                      double smoothing) {
  std::optional<core::FeatureSchema> schema;
  if (schema_json) {
    auto parsed = core::parse_feature_schema_text(*schema_json);
    if (!parsed) return value_error("invalid feature_schema: " + parsed.error().message());
    schema = std::move(*parsed);
  }
  VL_PY(fit, core::CategoricalEncoder::fit_transform_rows(std::move(rows), std::move(targets), std::move(schema),
                                                          std::move(sample_weight), threshold, smoothing));
  // The compact writer fills a string and cannot fail short of memory.
  Ref text = new_str(core::categorical_encoder_compact_json(fit->encoder));
  VL_PY(encoded, dataset_rows(fit->dataset));
  return to_py(std::tuple{std::move(*encoded), std::move(text)});
}

Outcome body_categorical_fit_transform(PyObject*, const Call& call) {
  using A = args::categorical_fit_transform;
  VL_PY(rows, call.required(A::rows, to_text_rows));
  VL_PY(targets, call.required(A::targets, to_f64_list));
  VL_PY(schema_json, call.optional(A::feature_schema_json, to_text));
  VL_PY(sample_weight, call.optional(A::sample_weight, to_f64_list));
  VL_PY(threshold, call.with_default(A::low_cardinality_threshold, to_u64));
  VL_PY(smoothing, call.with_default(A::smoothing, to_f64));
  return run_categorical_fit_transform(std::move(*rows), std::move(*targets), std::move(*schema_json),
                                       std::move(*sample_weight), *threshold, *smoothing);
}

Outcome body_categorical_transform(PyObject*, const Call& call) {
  using A = args::categorical_transform;
  VL_PY(rows, call.required(A::rows, to_text_rows));
  VL_PY(encoder_json, call.required(A::encoder_json, to_text));
  auto encoder = core::parse_categorical_encoder_text(*encoder_json);
  if (!encoder) return value_error("invalid categorical encoder: " + encoder.error().message());
  VL_PY(dataset, encoder->transform_rows(std::move(*rows)));
  return dataset_rows(*dataset);
}

Outcome body_validate_feature_schema_json(PyObject*, const Call& call) {
  using A = args::validate_feature_schema_json;
  VL_PY(payload, call.required(A::payload, to_text));
  auto schema = core::parse_feature_schema_text(*payload);
  if (!schema) return value_error("invalid feature_schema JSON: " + schema.error().message());
  if (auto ok = core::FeatureSchema::validate(*schema); !ok) return fail(ok);
  return none();
}

}  // namespace
}  // namespace categorical_functions

void register_categorical(Registrar& r) {
  using namespace categorical_functions;
  r.function(ids::categorical_fit_transform, body_categorical_fit_transform);
  r.function(ids::categorical_transform, body_categorical_transform);
  r.function(ids::validate_feature_schema_json, body_validate_feature_schema_json);
}

}  // namespace venlora::py
