/*
 * Turns the directional pair records into JSON text and back. Each RecordTraits table pairs a
 * member with its JSON key and says what an absent key means: an error, an empty member or a
 * default value. The parse and write functions at the end hand the text or record to the generic
 * json templates, which find these tables by type, so the specialisations must stay above them.
 * Only the JSON form is settled here; widths and ranges are left to the code that fits or scores.
 */
#include "neural/deep/directional_pair/records_json.hpp"

#include "accelerator/routing/backend_json.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

namespace nd = neural::deep;

namespace {

// An optional number that, when present, is a number: null is refused as
// for any other float member, and none is left out of the written object.
struct PresentF64Codec {
  static constexpr std::string_view word = "f64";
  // emplace() puts 0.0 in the optional and hands that double to the reader to fill. After a failed
  // read the optional is therefore not empty, and only the returned status tells of the failure.
  static JsonStatus read(Reader& r, std::optional<double>& out) { return r.read_f64(out.emplace()); }
  static JsonStatus from_value(const Value& v, std::optional<double>& out) {
    return Codec<double>::from_value(v, out.emplace());
  }
  static void write(Writer& w, const std::optional<double>& v) {
    if (v) w.f64(*v);
    else w.null();
  }
};

}  // namespace

// Every reader refuses a repeated member at its key, before the value.
template <>
struct RecordTraits<nd::DeepDirectionalPairRow> {
  using C = nd::DeepDirectionalPairRow;
  static constexpr std::string_view name = "DeepDirectionalPairRow";
  static constexpr bool duplicate_at_key_end = true;
  // The optional members may be absent from an object; an array gives all.
  static constexpr auto fields =
      std::tuple{required("source_id", &C::source_id), required("target_id", &C::target_id),
                 optional("timestamp", &C::timestamp), required("features", &C::features),
                 optional("target", &C::target)};
};

// The defaults repeat the member initialisers in records.hpp, and a change to one must be made to
// the other, or a configuration built in code and one read from {} would differ. An array is read
// by position: ["shrinkage_effects", 8] sets architecture and embedding_dim and leaves the other
// members at their defaults.
template <>
struct RecordTraits<nd::DeepDirectionalPairConfig> {
  using C = nd::DeepDirectionalPairConfig;
  static constexpr std::string_view name = "DeepDirectionalPairConfig";
  static constexpr bool duplicate_at_key_end = true;
  // Every member defaulted, so an array may stop anywhere.
  static constexpr auto fields = std::tuple{
      defaulted("architecture", &C::architecture, [] { return std::string(nd::kDefaultPairArchitecture); }),
      defaulted("embedding_dim", &C::embedding_dim, [] { return std::uint64_t{4}; }),
      defaulted("pair_bucket_count", &C::pair_bucket_count, [] { return std::uint64_t{64}; }),
      defaulted("hidden_dim", &C::hidden_dim, [] { return std::uint64_t{12}; }),
      defaulted("epochs", &C::epochs, [] { return std::uint64_t{700}; }),
      defaulted("learning_rate", &C::learning_rate, [] { return 0.018; }),
      defaulted("weight_decay", &C::weight_decay, [] { return 0.0001; }),
      defaulted("gradient_clip", &C::gradient_clip, [] { return 1.0; }),
      defaulted("early_stopping_rounds", &C::early_stopping_rounds, [] { return std::uint64_t{80}; }),
      defaulted<U64Codec>("seed", &C::seed, [] { return std::uint64_t{0}; }),
      defaulted("loss", &C::loss, [] { return std::string(nd::kDefaultPairLoss); })};
};

// The members up to schema_hash, architecture aside, must be given, while the tables of the
// network architectures default to empty. An artifact that names a network architecture but lacks
// its tables therefore reads without error here and is refused by check_network_widths when it
// scores rows. New members belong at the end with a default, so that stored artifacts still read.
template <>
struct RecordTraits<nd::DeepDirectionalPairArtifact> {
  using C = nd::DeepDirectionalPairArtifact;
  static constexpr std::string_view name = "DeepDirectionalPairArtifact";
  static constexpr bool duplicate_at_key_end = true;
  static constexpr auto fields = std::tuple{
      required("model_class", &C::model_class),
      required("model_version", &C::model_version),
      defaulted("architecture", &C::architecture, [] { return std::string(nd::kDefaultPairArchitecture); }),
      required("pair_weights", &C::pair_weights),
      required("source_weights", &C::source_weights),
      required("target_weights", &C::target_weights),
      required("feature_means", &C::feature_means),
      required("feature_weights", &C::feature_weights),
      required("intercept", &C::intercept),
      required("global_mean", &C::global_mean),
      required("schema_hash", &C::schema_hash),
      defaulted("loss", &C::loss, [] { return std::string(); }),
      defaulted<U64Codec>("seed", &C::seed, [] { return std::uint64_t{0}; }),
      defaulted("source_id_map", &C::source_id_map, [] { return nd::IndexMap{}; }),
      defaulted("target_id_map", &C::target_id_map, [] { return nd::IndexMap{}; }),
      defaulted("pair_bucket_count", &C::pair_bucket_count, [] { return std::uint64_t{0}; }),
      defaulted("pair_global_bucket", &C::pair_global_bucket, [] { return std::uint64_t{0}; }),
      defaulted("embedding_dim", &C::embedding_dim, [] { return std::uint64_t{0}; }),
      defaulted("source_embeddings", &C::source_embeddings, [] { return nd::Matrix64{}; }),
      defaulted("target_embeddings", &C::target_embeddings, [] { return nd::Matrix64{}; }),
      defaulted("pair_bucket_embeddings", &C::pair_bucket_embeddings, [] { return nd::Matrix64{}; }),
      defaulted("dense_projection", &C::dense_projection, [] { return nd::Matrix64{}; }),
      defaulted("hidden_weights", &C::hidden_weights, [] { return nd::Matrix64{}; }),
      defaulted("hidden_biases", &C::hidden_biases, [] { return std::vector<double>{}; }),
      defaulted("output_weights", &C::output_weights, [] { return std::vector<double>{}; }),
      defaulted("train_metrics", &C::train_metrics, [] { return nd::NumberMap{}; }),
      // Absent: the automatic selection of the reading process.
      defaulted("backend", &C::backend, [] { return accelerator::default_backend_selection(); }),
      defaulted_omitted<PresentF64Codec>("day_scale", &C::day_scale)};
};

}  // namespace venlora::json

namespace venlora::neural::deep {

// Success means the right JSON shape only; predict_directional_pair_artifact checks the widths
// before scoring.
json::JsonResult<DeepDirectionalPairArtifact> parse_pair_artifact(std::string_view text) {
  return json::parse_json_text<DeepDirectionalPairArtifact>(text);
}

// An empty object gives the same values as default_directional_pair_config().
json::JsonResult<DeepDirectionalPairConfig> parse_pair_config(std::string_view text) {
  return json::parse_json_text<DeepDirectionalPairConfig>(text);
}

json::JsonResult<DirectionalPairRows> parse_pair_rows(std::string_view text) {
  return json::parse_json_text<DirectionalPairRows>(text);
}

// The caller must pass finite numbers: a non-finite one becomes null in the text, which the reader
// refuses.
std::string write_pair_artifact(const DeepDirectionalPairArtifact& artifact) { return json::to_json(artifact); }

}  // namespace venlora::neural::deep
