/*
 * Gives the Graph WaveNet forecaster its JSON form, as text and as a file. The field table drives
 * the generated codec; saving passes through a scan that names the first non-finite member, and
 * loading passes through check_read_graph_wavenet, which tests the shapes of a fitted record.
 */
#include "geo_st/networks/graph_wavenet_json.hpp"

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
struct RecordTraits<geo_st::GraphWaveNetForecaster> {
  using M = geo_st::GraphWaveNetForecaster;
  static constexpr std::string_view name = "GraphWaveNetForecaster";
  // adjacency is the one optional member, since a model has none before it is fitted. fitted()
  // needs both weights and an adjacency, so a record with weights alone counts as unfitted:
  // reading skips the shape check, and predict answers with the not-fitted error.
  static constexpr auto fields = std::tuple{required("config", &M::config),
                                            required("node_ids", &M::node_ids),
                                            required("frequency", &M::frequency),
                                            required("horizon", &M::horizon),
                                            optional("adjacency", &M::adjacency),
                                            required("weights", &M::weights),
                                            required("intercepts", &M::intercepts),
                                            required("history", &M::history),
                                            required("target_mean", &M::target_mean),
                                            required("target_scale", &M::target_scale)};
};

// The explicit instantiation has to follow the RecordTraits specialisation above, which supplies
// its name and fields.
template struct DeclaredCodec<geo_st::GraphWaveNetForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

// Returns the name of the first member holding a NaN or infinity, or nothing when the model can be
// written. The tests follow the order of the field table, and a new floating-point member needs a
// test here as well.
std::optional<std::string_view> graph_wavenet_non_finite_member(const GraphWaveNetForecaster& m) {
  const auto& c = m.config;
  if (!std::isfinite(c.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(c.ridge)) return "config.ridge";
  // The optional is tested before its data is read, so an unfitted model can be saved too.
  if (m.adjacency && !all_finite(m.adjacency->data)) return "adjacency";
  if (!all_finite(m.weights)) return "weights";
  if (!all_finite(m.intercepts)) return "intercepts";
  if (!all_finite(m.history)) return "history";
  if (!std::isfinite(m.target_mean)) return "target_mean";
  if (!std::isfinite(m.target_scale)) return "target_scale";
  return std::nullopt;
}

}  // namespace

GeoStResult<std::string> graph_wavenet_to_json(const GraphWaveNetForecaster& model) {
  return checked_record_text(model, graph_wavenet_non_finite_member);
}

GeoStResult<GraphWaveNetForecaster> graph_wavenet_from_json(const std::string& text) {
  // The check runs on the parsed record, so text that is valid JSON is still refused if, say, the
  // intercepts and weight rows of a fitted model differ in number.
  return checked_record_from_text<GraphWaveNetForecaster>(text, check_read_graph_wavenet);
}

GeoStStatus save_graph_wavenet(const GraphWaveNetForecaster& model, const std::string& path) {
  return save_checked_record(model, path, graph_wavenet_non_finite_member);
}

GeoStResult<GraphWaveNetForecaster> load_graph_wavenet(const std::string& path) {
  return load_checked_record<GraphWaveNetForecaster>(path, check_read_graph_wavenet);
}

}  // namespace venlora::geo_st
