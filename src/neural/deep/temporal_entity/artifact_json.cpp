/*
 * Maps the fitted temporal artifact to and from JSON through one table of fields, which the codec
 * uses for both directions. The read and write functions below are thin wrappers over that codec,
 * and forecast rows go out as a plain matrix without a table.
 */
#include "accelerator/routing/backend_json.hpp"
#include "neural/deep/temporal_entity/artifact.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// A member added to the artifact needs an entry here to be stored and read back.
template <>
struct RecordTraits<neural::deep::DeepTemporalEntityArtifact> {
  using C = neural::deep::DeepTemporalEntityArtifact;
  static constexpr std::string_view name = "DeepTemporalEntityArtifact";
  static constexpr bool duplicate_at_key_end = true;
  // Only the backend has a default: absent, the automatic selection of the
  // reading process.
  static constexpr auto fields = std::tuple{
      required("model_class", &C::model_class),
      required("model_version", &C::model_version),
      required("lookback", &C::lookback),
      required("horizon", &C::horizon),
      required("entity_count", &C::entity_count),
      required("attention_heads", &C::attention_heads),
      required("attention_queries", &C::attention_queries),
      required("attention_keys", &C::attention_keys),
      required("decoder_weights", &C::decoder_weights),
      required("intercepts", &C::intercepts),
      required("residual_scales", &C::residual_scales),
      required("last_window", &C::last_window),
      required("schema_hash", &C::schema_hash),
      defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); })};
};

}  // namespace venlora::json

namespace venlora::neural::deep {

json::JsonStatus read_temporal_entity_json(std::string_view text, DeepTemporalEntityArtifact& out) {
  json::Reader r(text);
  VL_CHECK(json::Codec<DeepTemporalEntityArtifact>::read(r, out));
  // The codec reads a single value, so this last step is what refuses further text after it.
  return r.finish();
}

// Values are not examined here; the fit's JSON entry point checks that the numeric members are
// finite before it calls this.
std::string write_temporal_entity_json(const DeepTemporalEntityArtifact& artifact) { return json::to_json(artifact); }

std::string write_forecast_rows_json(const Matrix64& rows) { return json::to_json(rows); }

}  // namespace venlora::neural::deep
