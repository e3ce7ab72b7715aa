/*
 * Turns a forecaster into JSON text or a file and back, and decides whether a model's parts agree
 * well enough to run. The tables in the json namespace drive both reading and writing. Writing
 * runs the compatibility check first and then refuses non-finite numbers, so nothing is emitted
 * for a model that fails either. Reading goes the other way: parse the record, expand the state's
 * compact form, then run the same compatibility check. The plain read functions stop after
 * parsing, so their result must still pass through finish_loaded_forecaster before use.
 */
#include "geo_st/transformer/forecaster_json.hpp"

#include <algorithm>
#include <cmath>

#include "geo_st/graph/backend_json.hpp"
#include "geo_st/graph/csr_adjacency_json.hpp"
#include "geo_st/graph/records.hpp"
#include "geo_st/records/non_finite.hpp"
#include "geo_st/transformer/state/state_json.hpp"
#include "geo_st/transformer/training/windows.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// The strings are the stored spelling of each profile; changing one makes existing records that
// carry it unreadable.
template <>
struct UnitEnumTraits<geo_st::PaperGraphTransformerProfile> {
  using P = geo_st::PaperGraphTransformerProfile;
  static constexpr std::array<std::pair<std::string_view, P>, 5> variants{{
      {"heterogeneous_mo_e", P::HeterogeneousMoE},
      {"efficient_high_order", P::EfficientHighOrder},
      {"long_short_fusion", P::LongShortFusion},
      {"gated_graph_temporal", P::GatedGraphTemporal},
      {"spatial_shift_graphon_mo_e", P::SpatialShiftGraphonMoE},
  }};
};

namespace {
// A callable rather than a value, because the constexpr field table below cannot hold a backend
// that is resolved at run time.
constexpr auto kDefaultBackend = [] { return geo_st::resolve_default_backend(); };
}  // namespace

// Fields marked required must be present in the text, while batch_size and backend may be missing.
// A new field that existing records lack needs a defaulted entry too, or those records stop
// loading.
template <>
struct RecordTraits<geo_st::PaperGraphTransformerConfig> {
  using C = geo_st::PaperGraphTransformerConfig;
  static constexpr std::string_view name = "PaperGraphTransformerConfig";
  static constexpr auto fields = std::tuple{
      required("profile", &C::profile),
      required("lookback", &C::lookback),
      required("hidden_size", &C::hidden_size),
      required("attention_heads", &C::attention_heads),
      required("graph_order", &C::graph_order),
      required("experts", &C::experts),
      required("periodicity", &C::periodicity),
      required("recent_window", &C::recent_window),
      required("epochs", &C::epochs),
      required("learning_rate", &C::learning_rate),
      required("weight_decay", &C::weight_decay),
      defaulted("batch_size", &C::batch_size),
      defaulted<geo_st::ComputeBackendSelectionCodec>("backend", &C::backend, kDefaultBackend)};
};

// The order of entries is the order of the array form, so moving one changes how such records are
// read. forecaster_non_finite_member walks the same order and has to follow any change to a
// floating-point field here.
template <>
struct RecordTraits<geo_st::PaperGraphTransformerForecaster> {
  using M = geo_st::PaperGraphTransformerForecaster;
  static constexpr std::string_view name = "PaperGraphTransformerForecaster";
  // In the sequence form `adjacency` must be reached while the three other
  // nullable members take none when the array has closed before them.
  static constexpr auto fields = std::tuple{required("config", &M::config),
                                            required("node_ids", &M::node_ids),
                                            required("frequency", &M::frequency),
                                            required("horizon", &M::horizon),
                                            optional("adjacency", &M::adjacency),
                                            defaulted("trainable_state", &M::trainable_state),
                                            required("history", &M::history),
                                            defaulted("history_time_features", &M::history_time_features),
                                            defaulted("covariate_roles", &M::covariate_roles),
                                            required("owner_mask", &M::owner_mask),
                                            required("fit_activation_tape_bytes", &M::fit_activation_tape_bytes),
                                            required("fit_frozen_patch_cache_bytes", &M::fit_frozen_patch_cache_bytes),
                                            required("target_mean", &M::target_mean),
                                            required("target_scale", &M::target_scale),
                                            defaulted_omitted("last_observed", &M::last_observed)};
};

// These explicit instantiations must stay below the trait specialisations, which have to be
// declared before anything instantiates a codec that uses them.
template struct DeclaredCodec<geo_st::PaperGraphTransformerProfile>;
template struct DeclaredCodec<geo_st::PaperGraphTransformerConfig>;
template struct DeclaredCodec<geo_st::PaperGraphTransformerForecaster>;

}  // namespace venlora::json

namespace venlora::geo_st {

namespace {

using Profile = PaperGraphTransformerProfile;
using Model = PaperGraphTransformerForecaster;

// The first member, in writing order, whose number would be written as null.
std::optional<std::string> forecaster_non_finite_member(const Model& m) {
  if (!std::isfinite(m.config.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(m.config.weight_decay)) return "config.weight_decay";
  if (m.adjacency && !all_finite(m.adjacency->data)) return "adjacency.data";
  // The state reports its own member name or null, and the prefix turns that into a full path: a
  // result of "x" becomes "trainable_state.x".
  if (m.trainable_state)
    if (const char* member = first_non_finite_member(*m.trainable_state))
      return std::string("trainable_state.") + member;
  if (!all_finite(m.history)) return "history";
  if (m.history_time_features && !all_finite(*m.history_time_features)) return "history_time_features";
  if (!std::isfinite(m.target_mean)) return "target_mean";
  if (!std::isfinite(m.target_scale)) return "target_scale";
  if (m.last_observed && !all_finite(*m.last_observed)) return "last_observed";
  return std::nullopt;
}

// True for an empty set of rows as well, so this alone does not prove that there is any history.
// With width 3, rows of 3, 3 and 2 values fail.
bool rows_of_width(const Rows& rows, std::uint64_t width) {
  return std::all_of(rows.begin(), rows.end(), [&](const auto& r) { return r.size() == width; });
}

}  // namespace

GeoStStatus Model::check_artifact_compatibility() const {
  // Without a state there are no dimensions to compare against, so none of the checks below run,
  // not even those on the configuration or history.
  if (!trainable_state) return {};
  const TrainableGraphTransformerState& s = *trainable_state;
  // Stored dimensions are outside input: a layout that overflows is simply
  // another architecture.
  const auto layout = checked_parameter_layout(s.dimensions());
  // The parameters and both moment vectors share one layout, so all three lengths must equal its
  // total: with a total of 1000, a second moment of 999 values is refused. The leading test of
  // layout keeps the later dereferences from running on an empty result.
  bool ok = layout && layout->total() == s.parameters.size() && layout->total() == s.first_moment.size() &&
            layout->total() == s.second_moment.size();
  // The state repeats sizes that the configuration and model also hold. Both copies must agree,
  // and later checks rely on this, using s.nodes and s.context_window for either.
  ok = ok && s.nodes == node_ids.size() && s.hidden == config.hidden_size &&
       s.attention_heads == config.attention_heads && s.periodicity == config.periodicity &&
       s.recent_window == config.recent_window && s.context_window == config.lookback && s.horizons == horizon;
  ok = ok && rows_of_width(history, s.nodes) && owner_mask.size() == s.nodes;
  ok = ok && (!history_time_features ||
              (history_time_features->size() == history.size() && rows_of_width(*history_time_features, s.nodes)));
  // Time features need a "time_of_day" role, so absent roles are refused as well as a list without
  // it. This returns before ok is examined, so a model with both problems gets the time-of-day
  // message.
  if (history_time_features &&
      !(covariate_roles && std::find(covariate_roles->begin(), covariate_roles->end(), "time_of_day") !=
                               covariate_roles->end()))
    return invalid_frame(kArtifactTimeOfDay);
  if (!ok) return invalid_frame(kArtifactIncompatible);
  // A base of another length is a damaged file rather than another build's.
  if (last_observed && last_observed->size() != s.nodes)
    return invalid_frame("stored last_observed must hold one value for each of the " + std::to_string(s.nodes) +
                         " nodes");
  // Lengths alone would let a forward pass index out of range: the graph
  // must be one over the nodes, the configuration one the constructor
  // takes, the history long enough for a window, and the dimensions that
  // the profile reads usable.
  if (adjacency && !CsrAdjacency::check(adjacency->indptr, adjacency->indices, adjacency->data, s.nodes))
    return invalid_frame(kArtifactIncompatible);
  if (!valid_graph_transformer_config(config)) return invalid_frame(kArtifactIncompatible);
  // A window needs context_window rows: with a lookback of 12, 11 rows are refused and 12 pass.
  // This also catches the empty history that rows_of_width lets through.
  if (history.size() < s.context_window) return invalid_frame(kArtifactIncompatible);
  // Expert count and graph order are checked only for the profiles named here; for the others a
  // zero in the state is accepted at this point.
  const bool mixture = config.profile == Profile::HeterogeneousMoE || config.profile == Profile::SpatialShiftGraphonMoE;
  if (mixture && s.experts == 0) return invalid_frame(kArtifactIncompatible);
  if (config.profile == Profile::EfficientHighOrder && s.graph_order == 0) return invalid_frame(kArtifactIncompatible);
  return check_unobserved_history_cells(s, history.size());
}

// Checks finiteness only, not compatibility; to_json does that before calling here.
GeoStResult<std::string> forecaster_record_text(const Model& model, json::Layout layout) {
  VL_TRY(refuse_non_finite(forecaster_non_finite_member(model)));
  return json::to_json(model, layout);
}

json::Value config_json_value(const PaperGraphTransformerConfig& config) { return json::to_value(config); }

// A parse failure comes back as a serialization error carrying the parser's own error.
GeoStResult<Model> read_forecaster_record(std::string_view text) {
  auto r = json::parse_json_text<Model>(text);
  if (!r) return std::unexpected(GeoStError::serialization(std::move(r.error())));
  return std::move(*r);
}

GeoStResult<Model> read_forecaster_record_file(const std::string& path) { return load_record_file<Model>(path); }

// Expansion comes first because the check compares the state's full vector lengths with its
// layout. The model is changed in place.
GeoStStatus finish_loaded_forecaster(Model& model) {
  if (model.trainable_state) VL_TRY(model.trainable_state->expand_compact_local_state());
  return model.check_artifact_compatibility();
}

GeoStResult<std::string> Model::to_json() const {
  VL_TRY(check_artifact_compatibility());
  return forecaster_record_text(*this, json::Layout::compact);
}

GeoStResult<Model> Model::from_json(std::string_view text) {
  Model model = VL_TRY(read_forecaster_record(text));
  VL_TRY(finish_loaded_forecaster(model));
  return model;
}

// Both checks finish before save_record_file is called, so a refused model leaves whatever is
// already at the path untouched.
GeoStStatus Model::run_save(const std::string& path) const {
  VL_TRY(check_artifact_compatibility());
  VL_TRY(refuse_non_finite(forecaster_non_finite_member(*this)));
  return save_record_file(path, *this);
}

GeoStResult<Model> Model::run_load(const std::string& path) {
  Model model = VL_TRY(read_forecaster_record_file(path));
  VL_TRY(finish_loaded_forecaster(model));
  return model;
}

}  // namespace venlora::geo_st
