/*
 * Maps each deep record to its JSON members through RecordTraits tables, and puts the parse, read
 * and write functions of the deep models on top of the shared codec. Each table lists names and
 * member pointers in the struct's declaration order, which fixes both the order of written members
 * and the positions in the array form. Artifacts and rows have readers and so set a rule for
 * repeated members; predictions are just written. The templates are defined here, so the explicit
 * instantiations further down decide which types other sources can link against.
 */
#include "neural/deep/records_json.hpp"

#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace nd = neural::deep;

// Every reader refuses a repeated member at its key, before the value.
namespace {

// Absent: the automatic selection of the reading process; null is refused.
template <class C>
constexpr auto backend_member() {
  // The default is a captureless lambda because the field table is constexpr, while a backend
  // selection is made when the lambda is called.
  return defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); });
}

// The three network members, empty when absent (a model without a hidden
// layer).
template <class C>
constexpr auto network_members() {
  // Each of the three defaults on its own, so these entries do not insist that they come together.
  // The response curve and service residual predictions call check_artifact_widths before they use
  // the network.
  return std::tuple{defaulted("hidden_weights", &C::hidden_weights), defaulted("hidden_biases", &C::hidden_biases),
                    defaulted("output_weights", &C::output_weights)};
}

}  // namespace

// The tables of the three artifacts are joined from a leading part, the shared network members and
// a closing part. The join must follow the struct: a member added to DeepEventArtifact needs its
// entry at the same place here, or the text order and the declaration order part ways.
template <>
struct RecordTraits<nd::DeepEventArtifact> {
  using C = nd::DeepEventArtifact;
  static constexpr std::string_view name = "DeepEventArtifact";
  static constexpr bool duplicate_at_key_end = true;
  // tuple_cat keeps the order of its parts, so the network members land between intercept and
  // temperature, as in the struct.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{required("model_class", &C::model_class), required("model_version", &C::model_version),
                 required("feature_means", &C::feature_means), required("feature_weights", &C::feature_weights),
                 required("intercept", &C::intercept)},
      network_members<C>(),
      std::tuple{required("temperature", &C::temperature), required("calibration", &C::calibration),
                 required("schema_hash", &C::schema_hash), backend_member<C>()});
};

template <>
struct RecordTraits<nd::DeepResponseArtifact> {
  using C = nd::DeepResponseArtifact;
  static constexpr std::string_view name = "DeepResponseArtifact";
  static constexpr bool duplicate_at_key_end = true;
  // `monotone` is defaulted so that a short array reads it as none.
  static constexpr auto fields = std::tuple_cat(
      std::tuple{required("model_class", &C::model_class), required("model_version", &C::model_version),
                 required("response_type", &C::response_type), defaulted("monotone", &C::monotone),
                 required("feature_means", &C::feature_means), required("feature_weights", &C::feature_weights),
                 required("intercept", &C::intercept), required("candidate_slope", &C::candidate_slope)},
      network_members<C>(),
      std::tuple{required("calibration", &C::calibration), required("schema_hash", &C::schema_hash),
                 backend_member<C>()});
};

// baseline_weight and residual_scale are required although the struct gives them initial values:
// those values serve a record built in code, not a text that leaves the members out.
template <>
struct RecordTraits<nd::DeepServiceResidualArtifact> {
  using C = nd::DeepServiceResidualArtifact;
  static constexpr std::string_view name = "DeepServiceResidualArtifact";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple_cat(
      std::tuple{required("model_class", &C::model_class), required("model_version", &C::model_version),
                 required("feature_means", &C::feature_means), required("feature_weights", &C::feature_weights),
                 required("intercept", &C::intercept), required("baseline_weight", &C::baseline_weight)},
      network_members<C>(),
      std::tuple{required("residual_scale", &C::residual_scale), required("schema_hash", &C::schema_hash),
                 backend_member<C>()});
};

// Rows: the optional members may be absent from an object, but an array
// gives every member.
template <>
struct RecordTraits<nd::DeepResponseRow> {
  using C = nd::DeepResponseRow;
  static constexpr std::string_view name = "DeepResponseRow";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields =
      std::tuple{required("features", &C::features), required("candidate_value", &C::candidate_value),
                 optional("response", &C::response), optional("group_id", &C::group_id),
                 optional("candidate_id", &C::candidate_id)};
};

template <>
struct RecordTraits<nd::DeepServiceResidualRow> {
  using C = nd::DeepServiceResidualRow;
  static constexpr std::string_view name = "DeepServiceResidualRow";
  static constexpr bool duplicate_at_key_end = true;
  // In array form the features come third, after the actual value, although they are required and
  // it is not.
  static constexpr auto fields = std::tuple{required("baseline_value", &C::baseline_value),
                                            optional("actual_value", &C::actual_value),
                                            required("features", &C::features)};
};

// The three prediction tables set no rule for repeated members, since predictions are written in
// this code and not parsed.
template <>
struct RecordTraits<nd::DeepEventPrediction> {
  using C = nd::DeepEventPrediction;
  static constexpr std::string_view name = "DeepEventPrediction";
  static constexpr auto fields =
      std::tuple{required("logit", &C::logit), required("probability", &C::probability),
                 required("calibrated_probability", &C::calibrated_probability)};
};

template <>
struct RecordTraits<nd::DeepResponsePrediction> {
  using C = nd::DeepResponsePrediction;
  static constexpr std::string_view name = "DeepResponsePrediction";
  // Both probabilities are empty for a response type other than "binary", hence optional here,
  // while the candidate value and the score are set for each row.
  static constexpr auto fields =
      std::tuple{optional("group_id", &C::group_id), optional("candidate_id", &C::candidate_id),
                 required("candidate_value", &C::candidate_value), required("response_score", &C::response_score),
                 optional("response_probability", &C::response_probability),
                 optional("calibrated_probability", &C::calibrated_probability)};
};

template <>
struct RecordTraits<nd::DeepServiceResidualPrediction> {
  using C = nd::DeepServiceResidualPrediction;
  static constexpr std::string_view name = "DeepServiceResidualPrediction";
  static constexpr auto fields =
      std::tuple{required("prediction", &C::prediction), required("residual_mean", &C::residual_mean),
                 required("lower_quantile", &C::lower_quantile), required("upper_quantile", &C::upper_quantile)};
};

}  // namespace venlora::json

namespace venlora::neural::deep {

// Returns the value inside the result, so a caller sees either a whole T or an error;
// read_deep_json suits a caller that already owns the record.
template <class T>
json::JsonResult<T> parse_deep_json(std::string_view text) {
  return json::parse_json_text<T>(text);
}

// Reads the value first and then lets finish() refuse what follows it. For the feature matrix text
// "[[1,2]] x" the matrix is already in out when finish() fails, so out must not be used unless the
// returned status is a success.
template <class T>
json::JsonStatus read_deep_json(std::string_view text, T& out) {
  json::Reader r(text);
  VL_CHECK(json::Codec<T>::read(r, out));
  return r.finish();
}

// One parse and one read instantiation per readable type; a new one needs its pair here, or its
// callers fail at link time. The parse lines give T through the return type, from which it is
// deduced. The row lists rely on the row tables above, while FeatureMatrix is nested vectors of
// numbers and needs no table of its own.
template json::JsonResult<DeepEventArtifact> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, DeepEventArtifact&);
template json::JsonResult<DeepResponseArtifact> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, DeepResponseArtifact&);
template json::JsonResult<DeepServiceResidualArtifact> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, DeepServiceResidualArtifact&);
template json::JsonResult<FeatureMatrix> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, FeatureMatrix&);
template json::JsonResult<ResponseRows> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, ResponseRows&);
template json::JsonResult<ServiceResidualRows> parse_deep_json(std::string_view);
template json::JsonStatus read_deep_json(std::string_view, ServiceResidualRows&);

// These writers report no failure, and a non-finite number would come out as null. The JSON fit
// functions of the response curve and the service residual therefore run check_finite_artifact
// before they call them.
std::string write_deep_json(const DeepEventArtifact& a) { return json::to_json(a); }
std::string write_deep_json(const DeepResponseArtifact& a) { return json::to_json(a); }
std::string write_deep_json(const DeepServiceResidualArtifact& a) { return json::to_json(a); }
// Prediction lists keep the order of the vector, which is the order of the input rows in the
// response curve and service residual models.
std::string write_deep_json(const std::vector<DeepEventPrediction>& rows) { return json::to_json(rows); }
std::string write_deep_json(const std::vector<DeepResponsePrediction>& rows) { return json::to_json(rows); }
std::string write_deep_json(const std::vector<DeepServiceResidualPrediction>& rows) { return json::to_json(rows); }

}  // namespace venlora::neural::deep
