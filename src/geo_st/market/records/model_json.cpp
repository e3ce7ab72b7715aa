/*
 * Converts the market model, its parts and its view rows to and from JSON through one table of
 * named members per record, and guards the way in and out. The tables come first, then the codec
 * instantiations that use them, then the functions that callers see. A model read from text or
 * from a file is parsed, checked by check_read_market_model and then given its deviation centre by
 * settle_deviation_centre, in that order. On the way out, the checked text and the save first
 * search for a non-finite number, while market_model_to_json writes without looking.
 */
#include "geo_st/market/records/model_json.hpp"

#include <cmath>

#include "geo_st/graph/records.hpp"
#include "geo_st/market/records/centring.hpp"
#include "geo_st/records/non_finite.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

// Only backend may be missing from the text, and then takes default_backend_name(). Each other
// setting has to be present, so a setting added here as required would make every model already
// saved unreadable.
template <>
struct RecordTraits<geo_st::MarketStructureConfig> {
  using C = geo_st::MarketStructureConfig;
  static constexpr std::string_view name = "MarketStructureConfig";
  static constexpr auto fields = std::tuple{
      defaulted("backend", &C::backend, [] { return geo_st::default_backend_name(); }),
      required("top_k", &C::top_k),
      required("neural_hidden_dim", &C::neural_hidden_dim),
      required("neural_epochs", &C::neural_epochs),
      required("head_epochs", &C::head_epochs),
      required("head_learning_rate", &C::head_learning_rate),
      required("huber_delta", &C::huber_delta),
      required("quantile_levels", &C::quantile_levels),
      required("graph_strength", &C::graph_strength),
      required("local_strength", &C::local_strength),
      required("correlation_floor", &C::correlation_floor),
      required("shift_zscore", &C::shift_zscore),
      required("calibrate_intervals", &C::calibrate_intervals)};
};

// The strings are the stored form of a kind, so renaming one breaks saved models, while the
// enumerators themselves can be renamed freely.
template <>
struct UnitEnumTraits<geo_st::MarketRelationshipKind> {
  using K = geo_st::MarketRelationshipKind;
  // The size comes from kMarketRelationshipKindCount, so one pair too many does not compile. One
  // too few does compile: the last entry would then be an empty name paired with shared_origin, so
  // a new kind needs the count and a pair here together.
  static constexpr std::array<std::pair<std::string_view, K>, geo_st::kMarketRelationshipKindCount> variants{
      {{"shared_origin", K::shared_origin},
       {"shared_destination", K::shared_destination},
       {"reverse_lane", K::reverse_lane},
       {"geographic", K::geographic},
       {"residual_correlation", K::residual_correlation},
       {"neural_kernel", K::neural_kernel},
       {"expert", K::expert}}};
};

template <>
struct UnitEnumTraits<geo_st::NowcastSupport> {
  using S = geo_st::NowcastSupport;
  static constexpr std::array<std::pair<std::string_view, S>, 2> variants{
      {{"lane", S::lane}, {"hierarchy", S::hierarchy}}};
};

// Stored under carried_deviation in the model. A model without that member holds none rather than
// either of these names, and such models carry with_season.
template <>
struct UnitEnumTraits<geo_st::MarketCarriedDeviation> {
  using D = geo_st::MarketCarriedDeviation;
  static constexpr std::array<std::pair<std::string_view, D>, 2> variants{
      {{"with_season", D::with_season}, {"net_of_season", D::net_of_season}}};
};

// The source lane is stored in each relationship although the model already groups them by source
// lane, so a row still stands alone once the lists are flattened for a view.
template <>
struct RecordTraits<geo_st::MarketRelationship> {
  using R = geo_st::MarketRelationship;
  static constexpr std::string_view name = "MarketRelationship";
  static constexpr auto fields = std::tuple{required("source_lane_id", &R::source_lane_id),
                                            required("target_lane_id", &R::target_lane_id),
                                            required("weight", &R::weight),
                                            required("periodic_weights", &R::periodic_weights),
                                            required("kinds", &R::kinds)};
};

// The two feature members were added after the four lists and are left out when absent, so heads
// without them are written back without them. That keeps them apart from heads whose means are all
// 0 and scales all 1, even though both read their features alike.
template <>
struct RecordTraits<geo_st::JointMarketHeads> {
  using H = geo_st::JointMarketHeads;
  static constexpr std::string_view name = "JointMarketHeads";
  static constexpr auto fields = std::tuple{
      required("primary_huber", &H::primary_huber), required("secondary_huber", &H::secondary_huber),
      required("primary_quantiles", &H::primary_quantiles),
      required("secondary_quantiles", &H::secondary_quantiles),
      defaulted_omitted("feature_means", &H::feature_means),
      defaulted_omitted("feature_scales", &H::feature_scales)};
};

// Each mode is optional on its own, since a mode with fewer than two labels has no magnitudes
// while the others may have them.
template <>
struct RecordTraits<geo_st::ExpertShiftCalibration> {
  using S = geo_st::ExpertShiftCalibration;
  static constexpr std::string_view name = "ExpertShiftCalibration";
  static constexpr auto fields = std::tuple{optional("market", &S::market),
                                            optional("local_or_mix", &S::local_or_mix),
                                            optional("no_shift", &S::no_shift)};
};

// deviation_centre has no entry here, so parsing leaves it empty and each reader must call
// settle_deviation_centre afterwards. Equality does compare it, so a model with hierarchy groups
// would not equal its own round trip before that step.
template <>
struct RecordTraits<geo_st::MarketStructureForecaster> {
  using M = geo_st::MarketStructureForecaster;
  static constexpr std::string_view name = "MarketStructureForecaster";
  // The order here is the writing order, which market_model_non_finite_member follows by hand: a
  // new member holding numbers needs an entry here and a test at the matching place there. A
  // member added later should be defaulted_omitted like the last four, as a required one would
  // refuse the models saved before it.
  static constexpr auto fields = std::tuple{
      required("config", &M::config),
      required("lane_ids", &M::lane_ids),
      defaulted("origin_ids", &M::origin_ids),
      defaulted("destination_ids", &M::destination_ids),
      defaulted("coordinates", &M::coordinates),
      required("hierarchy_groups", &M::hierarchy_groups),
      required("timestamps", &M::timestamps),
      required("frequency", &M::frequency),
      required("relationships", &M::relationships),
      required("target_names", &M::target_names),
      required("primary_means", &M::primary_means),
      required("secondary_means", &M::secondary_means),
      required("primary_scales", &M::primary_scales),
      required("primary_interval_radii", &M::primary_interval_radii),
      required("interval_calibration_multiplier", &M::interval_calibration_multiplier),
      required("secondary_scales", &M::secondary_scales),
      required("weekly_primary", &M::weekly_primary),
      required("weekly_secondary", &M::weekly_secondary),
      required("primary_calendar_weights", &M::primary_calendar_weights),
      required("secondary_calendar_weights", &M::secondary_calendar_weights),
      required("primary_history", &M::primary_history),
      required("primary_observed", &M::primary_observed),
      required("secondary_history", &M::secondary_history),
      required("calendar_width", &M::calendar_width),
      required("last_calendar", &M::last_calendar),
      required("mix_coefficients", &M::mix_coefficients),
      required("cross_target_couplings", &M::cross_target_couplings),
      optional("last_mix", &M::last_mix),
      required("neural_embeddings", &M::neural_embeddings),
      optional("joint_heads", &M::joint_heads),
      optional("expert_shift_calibration", &M::expert_shift_calibration),
      required("expert_labels", &M::expert_labels),
      defaulted_omitted("mix_means", &M::mix_means),
      defaulted_omitted("carried_deviation", &M::carried_deviation),
      defaulted_omitted("interval_calibration_multipliers", &M::interval_calibration_multipliers),
      defaulted_omitted("calendar_means", &M::calendar_means)};
};

template <>
struct RecordTraits<geo_st::MarketForecastRow> {
  using R = geo_st::MarketForecastRow;
  static constexpr std::string_view name = "MarketForecastRow";
  static constexpr auto fields = std::tuple{
      required("lane_id", &R::lane_id),       required("timestamp", &R::timestamp),
      required("horizon", &R::horizon),       required("primary", &R::primary),
      required("primary_lower", &R::primary_lower), required("primary_upper", &R::primary_upper),
      required("secondary", &R::secondary)};
};

// observed_primary and expert_label are the members a row can lack: a lane may have no observation
// at that time stamp, or no label. The nested relationships use the table above.
template <>
struct RecordTraits<geo_st::MarketNowcastRow> {
  using R = geo_st::MarketNowcastRow;
  static constexpr std::string_view name = "MarketNowcastRow";
  static constexpr auto fields = std::tuple{required("lane_id", &R::lane_id),
                                            required("timestamp", &R::timestamp),
                                            optional("observed_primary", &R::observed_primary),
                                            required("support", &R::support),
                                            required("smoothed_primary", &R::smoothed_primary),
                                            required("market_component", &R::market_component),
                                            required("local_or_mix_component", &R::local_or_mix_component),
                                            required("seasonal_component", &R::seasonal_component),
                                            required("residual_component", &R::residual_component),
                                            required("uncertainty", &R::uncertainty),
                                            required("shift", &R::shift),
                                            required("top_relationships", &R::top_relationships),
                                            optional("expert_label", &R::expert_label)};
};

// days is written beside the averages because a week at either end of the forecast can hold fewer
// than seven, and a reader needs it to turn the mean primary back into a total.
template <>
struct RecordTraits<geo_st::MarketWeeklyRollup> {
  using R = geo_st::MarketWeeklyRollup;
  static constexpr std::string_view name = "MarketWeeklyRollup";
  static constexpr auto fields = std::tuple{
      required("lane_id", &R::lane_id),       required("week_start_timestamp", &R::week_start_timestamp),
      required("days", &R::days),             required("primary", &R::primary),
      required("primary_lower", &R::primary_lower), required("primary_upper", &R::primary_upper),
      required("secondary", &R::secondary)};
};

// The header declares these instantiations extern, so each type listed there with VL_MARKET_CODEC
// needs its line here or its users fail to link. They stand after all the tables because
// instantiating a codec reads the table of its type, which must be specialised by then.
template struct DeclaredCodec<geo_st::MarketStructureConfig>;
template struct DeclaredCodec<geo_st::MarketRelationshipKind>;
template struct DeclaredCodec<geo_st::MarketRelationship>;
template struct DeclaredCodec<geo_st::JointMarketHeads>;
template struct DeclaredCodec<geo_st::ExpertShiftCalibration>;
template struct DeclaredCodec<geo_st::MarketStructureForecaster>;
template struct DeclaredCodec<geo_st::NowcastSupport>;
template struct DeclaredCodec<geo_st::MarketCarriedDeviation>;
template struct DeclaredCodec<geo_st::MarketForecastRow>;
template struct DeclaredCodec<geo_st::MarketNowcastRow>;
template struct DeclaredCodec<geo_st::MarketWeeklyRollup>;

}  // namespace venlora::json

namespace venlora::geo_st {

// No check is made here, so a NaN becomes null and the text no longer reads back as a model. Use
// checked_market_model_json where the text has to be read again.
std::string market_model_to_json(const MarketStructureForecaster& model) {
  return json::to_json(model, json::Layout::compact);
}

// A parse failure is reported as a Serialization error, while the two later steps return their own
// errors unchanged.
GeoStResult<MarketStructureForecaster> market_model_from_json(std::string_view text) {
  auto r = json::parse_json_text<MarketStructureForecaster>(text);
  if (!r) return std::unexpected(GeoStError::serialization(std::move(r.error())));
  // The check comes before the centre is settled, because settling draws on the stored values and
  // should see only a record whose members have passed.
  VL_TRY(check_read_market_model(*r));
  VL_TRY(settle_deviation_centre(*r));
  // Dereferencing the result gives an lvalue, so without the move the whole model, histories
  // included, would be copied.
  return std::move(*r);
}

// The row lists are written without a search for non-finite numbers, unlike a saved model. An
// empty list gives an empty array.
std::string forecast_rows_json(const std::vector<MarketForecastRow>& rows) { return json::to_json(rows); }
std::string nowcast_rows_json(const std::vector<MarketNowcastRow>& rows) { return json::to_json(rows); }
std::string weekly_rollups_json(const std::vector<MarketWeeklyRollup>& rows) { return json::to_json(rows); }
std::string relationships_json(const std::vector<MarketRelationship>& rows) { return json::to_json(rows); }

// These build a value instead of text, so that a caller can place single records inside a larger
// document, as market_explorer does with relationships, forecast rows and nowcast rows.
json::Value relationship_value(const MarketRelationship& r) { return json::to_value(r); }
json::Value forecast_row_value(const MarketForecastRow& r) { return json::to_value(r); }
json::Value nowcast_row_value(const MarketNowcastRow& r) { return json::to_value(r); }
json::Value label_value(const ExpertEventLabel& l) { return json::to_value(l); }

}  // namespace venlora::geo_st

namespace venlora::geo_st {

// Stops at the first hit and returns the member's name alone, without lane or index; none means
// that no tested number is NaN or infinite. The tests run in the order of the record tables, so
// with a NaN in both primary_scales and last_mix the answer is primary_scales.
std::optional<std::string> market_model_non_finite_member(const MarketStructureForecaster& m) {
  const auto& c = m.config;
  // The plain configuration numbers are split into two groups because quantile_levels is written
  // between them. With a NaN in both quantile_levels and shift_zscore, quantile_levels is the one
  // named.
  const std::pair<const char*, double> numbers[] = {
      {"config.head_learning_rate", c.head_learning_rate}, {"config.huber_delta", c.huber_delta}};
  for (const auto& [name, v] : numbers)
    if (!std::isfinite(v)) return name;
  if (!all_finite(c.quantile_levels)) return "config.quantile_levels";
  const std::pair<const char*, double> more[] = {{"config.graph_strength", c.graph_strength},
                                                 {"config.local_strength", c.local_strength},
                                                 {"config.correlation_floor", c.correlation_floor},
                                                 {"config.shift_zscore", c.shift_zscore}};
  for (const auto& [name, v] : more)
    if (!std::isfinite(v)) return name;
  for (const auto& xy : m.coordinates)
    for (double v : xy)
      if (!std::isfinite(v)) return "coordinates";
  for (const auto& list : m.relationships)
    for (const auto& r : list)
      if (!std::isfinite(r.weight) || !all_finite(r.periodic_weights)) return "relationships";
  // These four lists are adjacent in the record, so one loop keeps the order. Pointers are held to
  // avoid copying the lists.
  const std::pair<const char*, const std::vector<double>*> lists[] = {
      {"primary_means", &m.primary_means},
      {"secondary_means", &m.secondary_means},
      {"primary_scales", &m.primary_scales},
      {"primary_interval_radii", &m.primary_interval_radii}};
  for (const auto& [name, v] : lists)
    if (!all_finite(*v)) return name;
  if (!std::isfinite(m.interval_calibration_multiplier)) return "interval_calibration_multiplier";
  if (!all_finite(m.secondary_scales)) return "secondary_scales";
  if (!all_finite(m.weekly_primary)) return "weekly_primary";
  if (!all_finite(m.weekly_secondary)) return "weekly_secondary";
  if (!all_finite(m.primary_calendar_weights)) return "primary_calendar_weights";
  if (!all_finite(m.secondary_calendar_weights)) return "secondary_calendar_weights";
  // primary_observed is written between the two histories but holds only flags, so it has nothing
  // to test.
  if (!all_finite(m.primary_history)) return "primary_history";
  if (!all_finite(m.secondary_history)) return "secondary_history";
  if (!all_finite(m.last_calendar)) return "last_calendar";
  if (!all_finite(m.mix_coefficients)) return "mix_coefficients";
  if (!all_finite(m.cross_target_couplings)) return "cross_target_couplings";
  // An absent optional passes, here and below, since absence is a valid state and not a number
  // that failed to be written.
  if (m.last_mix && !all_finite(*m.last_mix)) return "last_mix";
  for (const auto& row : m.neural_embeddings)
    for (float v : row)
      if (!std::isfinite(v)) return "neural_embeddings";
  // The heads are reported as one member whichever of their lists holds the number, and the two
  // optional feature lists are tested only when present.
  if (m.joint_heads) {
    const auto& h = *m.joint_heads;
    if (!all_finite(h.primary_huber) || !all_finite(h.secondary_huber) || !all_finite(h.primary_quantiles) ||
        !all_finite(h.secondary_quantiles) || (h.feature_means && !all_finite(*h.feature_means)) ||
        (h.feature_scales && !all_finite(*h.feature_scales)))
      return "joint_heads";
  }
  if (m.expert_shift_calibration) {
    const auto& e = *m.expert_shift_calibration;
    // Each entry points at an optional, so the first dereference asks whether the mode has
    // magnitudes and the second reaches its three numbers.
    for (const auto* member : {&e.market, &e.local_or_mix, &e.no_shift})
      if (*member)
        for (double v : **member)
          if (!std::isfinite(v)) return "expert_shift_calibration";
  }
  // These come last because they stand at the end of the model's table, after the labels.
  if (m.mix_means && !all_finite(*m.mix_means)) return "mix_means";
  if (m.interval_calibration_multipliers && !all_finite(*m.interval_calibration_multipliers))
    return "interval_calibration_multipliers";
  if (m.calendar_means && !all_finite(*m.calendar_means)) return "calendar_means";
  return std::nullopt;
}

namespace {

// Shared by the text and file writers, so both refuse the same model with the same error. No
// member found means success.
GeoStStatus refuse_non_finite_market_member(const MarketStructureForecaster& m) {
  const std::optional<std::string> member = market_model_non_finite_member(m);
  return refuse_non_finite(member);
}

}  // namespace

// The search has to run on the model and not on the text, where a NaN has already turned into
// null.
GeoStResult<std::string> checked_market_model_json(const MarketStructureForecaster& model) {
  VL_TRY(refuse_non_finite_market_member(model));
  return market_model_to_json(model);
}

// The refusal comes before save_artifact is called, so a model with a non-finite number leaves a
// file already at the path as it was.
GeoStStatus save_market_model(const MarketStructureForecaster& model, const std::string& path) {
  VL_TRY(refuse_non_finite_market_member(model));
  auto r = json::save_artifact(path, model, json::Layout::compact);
  if (!r) return std::unexpected(from_artifact_error(std::move(r.error())));
  return {};
}

// Takes the same two steps after parsing as market_model_from_json. The two functions must stay in
// step, or a model would behave differently when loaded from a file than when read from text.
GeoStResult<MarketStructureForecaster> load_market_model(const std::string& path) {
  MarketStructureForecaster model = VL_TRY(load_record_file<MarketStructureForecaster>(path));
  VL_TRY(check_read_market_model(model));
  VL_TRY(settle_deviation_centre(model));
  return model;
}

}  // namespace venlora::geo_st
