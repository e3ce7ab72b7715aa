/*
 * Gives a propagation-delay model and its edge-delay report their JSON form. The field tables tie
 * each JSON name to a member, and the codecs are generated from them. The entry points pair the
 * shared record helpers with one test per direction: writing, to text or to a file, goes through
 * the non-finite scan, and reading, from either, goes through check_read_delay_aware, so both
 * forms obey the same rules.
 */
#include "geo_st/networks/delay_aware_json.hpp"

#include <cmath>
#include <optional>
#include <string_view>

#include "geo_st/graph/records.hpp"
#include "geo_st/networks/configs_json.hpp"
#include "geo_st/networks/record_steps.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_st::DelayAwareGraphTransformer> {
  using M = geo_st::DelayAwareGraphTransformer;
  static constexpr std::string_view name = "DelayAwareGraphTransformer";
  // This order is the writing order that delay_aware_non_finite_member follows. A floating-point
  // member added here needs its own line there too.
  static constexpr auto fields = std::tuple{
      required("config", &M::config),           required("node_ids", &M::node_ids),
      required("frequency", &M::frequency),     required("edges", &M::edges),
      required("edge_weights", &M::edge_weights), required("coefficients", &M::coefficients),
      required("history", &M::history),         required("target_mean", &M::target_mean),
      required("target_scale", &M::target_scale)};
};

template <>
struct RecordTraits<geo_st::EdgeDelaySensitivity> {
  using R = geo_st::EdgeDelaySensitivity;
  static constexpr std::string_view name = "EdgeDelaySensitivity";
  static constexpr auto fields = std::tuple{required("graph_signal_coefficient", &R::graph_signal_coefficient),
                                            required("delay_counts", &R::delay_counts)};
};

// The header declares these instantiations extern, so they are emitted here for every user of the
// codecs. They must come after the RecordTraits specialisations they are built from.
template struct DeclaredCodec<geo_st::DelayAwareGraphTransformer>;
template struct DeclaredCodec<geo_st::EdgeDelaySensitivity>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// The first member, in writing order, that holds a non-finite number.
std::optional<std::string_view> delay_aware_non_finite_member(const DelayAwareGraphTransformer& m) {
  // The scan stops at the first hit: a NaN in both edge_weights and history is reported as
  // edge_weights.
  if (!std::isfinite(m.config.ridge)) return "config.ridge";
  if (!all_finite(m.edge_weights)) return "edge_weights";
  if (!all_finite(m.coefficients)) return "coefficients";
  if (!all_finite(m.history)) return "history";
  if (!std::isfinite(m.target_mean)) return "target_mean";
  if (!std::isfinite(m.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

GeoStResult<std::string> delay_aware_to_json(const DelayAwareGraphTransformer& model) {
  return checked_record_text(model, delay_aware_non_finite_member);
}

GeoStResult<DelayAwareGraphTransformer> delay_aware_from_json(const std::string& text) {
  return checked_record_from_text<DelayAwareGraphTransformer>(text, check_read_delay_aware);
}

GeoStStatus save_delay_aware(const DelayAwareGraphTransformer& model, const std::string& path) {
  return save_checked_record(model, path, delay_aware_non_finite_member);
}

GeoStResult<DelayAwareGraphTransformer> load_delay_aware(const std::string& path) {
  return load_checked_record<DelayAwareGraphTransformer>(path, check_read_delay_aware);
}

std::string write_edge_delay_sensitivity(const EdgeDelaySensitivity& report) { return json::to_json(report); }

}  // namespace venlora::geo_st
