/*
 * Converts a DcrnnForecaster to JSON text or a file and back. A single table of names and member
 * pointers describes the record to the codec. The writing entry points hand the shared record
 * helpers a scan that names a non-finite member, while the reading ones hand them
 * check_read_dcrnn, so each direction has its own acceptance test.
 */
#include "geo_st/networks/dcrnn_json.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "geo_st/graph/csr_adjacency_json.hpp"
#include "geo_st/graph/records.hpp"
#include "geo_st/networks/configs_json.hpp"
#include "geo_st/networks/record_steps.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::DcrnnForecaster> {
  using M = geo_st::DcrnnForecaster;
  static constexpr std::string_view name = "DcrnnForecaster";
  // Each entry ties a JSON key to a member. The two adjacencies are std::optional in the struct,
  // which is why they alone are declared optional here. Renaming a key makes records already
  // stored under the old one unreadable.
  static constexpr auto fields = std::tuple{required("config", &M::config),
                                            required("node_ids", &M::node_ids),
                                            required("frequency", &M::frequency),
                                            required("horizon", &M::horizon),
                                            optional("adjacency", &M::adjacency),
                                            optional("reverse_adjacency", &M::reverse_adjacency),
                                            required("weights", &M::weights),
                                            required("intercepts", &M::intercepts),
                                            required("encoder_weights", &M::encoder_weights),
                                            required("recurrent_weights", &M::recurrent_weights),
                                            required("history", &M::history),
                                            required("target_mean", &M::target_mean),
                                            required("target_scale", &M::target_scale)};
};

// The header declares this instantiation extern, so other units link against the one made here. It
// has to follow the RecordTraits specialisation, which the codec needs to see.
template struct DeclaredCodec<geo_st::DcrnnForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// The first member, in writing order, that holds a non-finite number.
std::optional<std::string_view> dcrnn_non_finite_member(const DcrnnForecaster& m) {
  // The order of the tests decides which name is reported: with a NaN ridge and an infinite
  // history cell the answer is "config.ridge".
  const auto& c = m.config;
  if (!std::isfinite(c.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(c.teacher_forcing_start)) return "config.teacher_forcing_start";
  if (!std::isfinite(c.teacher_forcing_end)) return "config.teacher_forcing_end";
  if (!std::isfinite(c.ridge)) return "config.ridge";
  // An absent adjacency is skipped, and a present one is tested on its stored values alone, not on
  // its index arrays.
  if (m.adjacency && !all_finite(m.adjacency->data)) return "adjacency";
  if (m.reverse_adjacency && !all_finite(m.reverse_adjacency->data)) return "reverse_adjacency";
  if (!all_finite(m.weights)) return "weights";
  if (!all_finite(m.intercepts)) return "intercepts";
  if (!all_finite(m.encoder_weights)) return "encoder_weights";
  if (!all_finite(m.recurrent_weights)) return "recurrent_weights";
  if (!all_finite(m.history)) return "history";
  if (!std::isfinite(m.target_mean)) return "target_mean";
  if (!std::isfinite(m.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

GeoStResult<std::string> dcrnn_to_json(const DcrnnForecaster& model) {
  return checked_record_text(model, dcrnn_non_finite_member);
}

// An unfitted record is accepted as well, since check_read_dcrnn takes it as it is.
GeoStResult<DcrnnForecaster> dcrnn_from_json(const std::string& text) {
  return checked_record_from_text<DcrnnForecaster>(text, check_read_dcrnn);
}

GeoStStatus save_dcrnn(const DcrnnForecaster& model, const std::string& path) {
  return save_checked_record(model, path, dcrnn_non_finite_member);
}

GeoStResult<DcrnnForecaster> load_dcrnn(const std::string& path) {
  return load_checked_record<DcrnnForecaster>(path, check_read_dcrnn);
}

}  // namespace venlora::geo_st
