/*
 * Maps a forecaster to and from its stored JSON record, as text or as a file. Writing first looks
 * for a non-finite number and refuses the record by naming the member; reading parses the whole
 * record and then applies the model's own shape check. The field table drives the encoding, while
 * the non-finite scan is a separate hand-written list, so a new floating-point member has to be
 * added to both.
 */
#include "geo_st/networks/staeformer_json.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "geo_st/graph/csr_adjacency_json.hpp"
#include "geo_st/graph/records.hpp"
#include "geo_st/networks/configs_json.hpp"
#include "geo_st/networks/record_steps.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// Ties each JSON key to its member, so renaming a key changes the stored form. Only the adjacency
// is optional, because a model that has not been fitted has none.
template <>
struct RecordTraits<geo_st::STAEformerForecaster> {
  using M = geo_st::STAEformerForecaster;
  static constexpr std::string_view name = "STAEformerForecaster";
  static constexpr auto fields = std::tuple{required("config", &M::config),
                                            required("node_ids", &M::node_ids),
                                            required("frequency", &M::frequency),
                                            required("horizon", &M::horizon),
                                            optional("adjacency", &M::adjacency),
                                            required("weights", &M::weights),
                                            required("intercepts", &M::intercepts),
                                            required("temporal_queries", &M::temporal_queries),
                                            required("temporal_keys", &M::temporal_keys),
                                            required("spatial_weights", &M::spatial_weights),
                                            required("history", &M::history),
                                            required("target_mean", &M::target_mean),
                                            required("target_scale", &M::target_scale)};
};

// Has to follow the traits specialisation above, which must be declared before anything
// instantiates code that uses it.
template struct DeclaredCodec<geo_st::STAEformerForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// Goes through the members in the order of the field table, so the first offender in writing order
// is the one reported. Strings and integer members need no test. The returned names are literals
// and stay valid after the call.
std::optional<std::string_view> staeformer_non_finite_member(const STAEformerForecaster& m) {
  const auto& c = m.config;
  if (!std::isfinite(c.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(c.ridge)) return "config.ridge";
  // Tests for presence first; an absent adjacency has no values to look at.
  if (m.adjacency && !all_finite(m.adjacency->data)) return "adjacency";
  if (!all_finite(m.weights)) return "weights";
  if (!all_finite(m.intercepts)) return "intercepts";
  if (!all_finite(m.temporal_queries)) return "temporal_queries";
  if (!all_finite(m.temporal_keys)) return "temporal_keys";
  if (!all_finite(m.spatial_weights)) return "spatial_weights";
  if (!all_finite(m.history)) return "history";
  if (!std::isfinite(m.target_mean)) return "target_mean";
  if (!std::isfinite(m.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

GeoStResult<std::string> staeformer_to_json(const STAEformerForecaster& model) {
  return checked_record_text(model, staeformer_non_finite_member);
}

GeoStResult<STAEformerForecaster> staeformer_from_json(const std::string& text) {
  return checked_record_from_text<STAEformerForecaster>(text, check_read_staeformer);
}

// The scan runs before the file step, so a refused model never reaches the code that writes to the
// path.
GeoStStatus save_staeformer(const STAEformerForecaster& model, const std::string& path) {
  return save_checked_record(model, path, staeformer_non_finite_member);
}

GeoStResult<STAEformerForecaster> load_staeformer(const std::string& path) {
  return load_checked_record<STAEformerForecaster>(path, check_read_staeformer);
}

}  // namespace venlora::geo_st
