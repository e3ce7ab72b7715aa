#pragma once
// The records of the market-structure model: the learned lane relationships,
// the joint output heads, the shift calibration and the whole model, plus the
// rows of its views. Their JSON forms are in model_json.hpp.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/expert.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/config.hpp"

namespace venlora::geo_st {

// The evidence behind a relationship, in this order.
enum class MarketRelationshipKind {
  shared_origin,
  shared_destination,
  reverse_lane,
  geographic,
  residual_correlation,
  neural_kernel,
  expert
};
inline constexpr std::size_t kMarketRelationshipKindCount = 7;

struct MarketRelationship {
  std::string source_lane_id;
  std::string target_lane_id;
  double weight = 0.0;                  // share of the source lane's total score
  std::vector<double> periodic_weights;  // one factor per weekday 0 .. 6
  std::vector<MarketRelationshipKind> kinds;
  friend bool operator==(const MarketRelationship&, const MarketRelationship&) = default;
};

struct JointMarketHeads {
  std::vector<double> primary_huber;
  std::vector<double> secondary_huber;
  std::vector<std::vector<double>> primary_quantiles;  // one per quantile level
  std::vector<std::vector<double>> secondary_quantiles;
  // Per feature position, what the heads subtract from the feature and divide
  // it by before they read it: the mix's and each calendar column's (not 0/1)
  // mean and deviation over the training samples, 0 and 1 elsewhere. Absent in
  // heads saved before, which read every feature as given.
  std::optional<std::vector<double>> feature_means = std::nullopt;
  std::optional<std::vector<double>> feature_scales = std::nullopt;
  friend bool operator==(const JointMarketHeads&, const JointMarketHeads&) = default;
};

// Per shift mode: the market, local and mix magnitudes over the lane's
// primary scale, averaged over that mode's labels; none with fewer than two.
using ShiftMagnitudes = std::array<double, 3>;
struct ExpertShiftCalibration {
  std::optional<ShiftMagnitudes> market;
  std::optional<ShiftMagnitudes> local_or_mix;
  std::optional<ShiftMagnitudes> no_shift;
  friend bool operator==(const ExpertShiftCalibration&, const ExpertShiftCalibration&) = default;
};

// What a pooled lane's primary deviations (its weekday, calendar, mix and
// coupling terms, its local term, its messages to related lanes and the
// heads' inputs) are measured about: its own observed mean, or its entry of
// `primary_means`, the shrunk level, as in models saved before pooled lanes
// were centred on their own mean. Without hierarchy groups the two agree.
enum class MarketDeviationCentre { observed_mean, primary_mean };

// What the deviation a step carries to the next (the local and coupling
// terms, the messages and the heads' deviation inputs) is measured about: the
// lane's mean with the previous step's weekday and calendar terms
// (net_of_season) or the mean alone (with_season), as in models saved before,
// which carried the previous day's weekday term into the next.
enum class MarketCarriedDeviation { with_season, net_of_season };

struct MarketStructureForecaster {
  MarketStructureConfig config;
  std::vector<std::string> lane_ids;
  std::vector<std::string> origin_ids;
  std::vector<std::string> destination_ids;
  std::vector<LaneCoordinates> coordinates;
  std::vector<std::vector<std::string>> hierarchy_groups;
  std::vector<std::int64_t> timestamps;
  std::string frequency;
  std::vector<std::vector<MarketRelationship>> relationships;  // per source lane
  std::vector<std::string> target_names;
  std::vector<double> primary_means;
  std::vector<double> secondary_means;
  std::vector<double> primary_scales;
  std::vector<double> primary_interval_radii;
  double interval_calibration_multiplier = 1.0;
  std::vector<double> secondary_scales;
  MarketRows weekly_primary;    // [weekday][lane]
  MarketRows weekly_secondary;  // [weekday][lane]
  std::vector<double> primary_calendar_weights;
  std::vector<double> secondary_calendar_weights;
  MarketRows primary_history;  // [time][lane] log primary, 0.0 where missing
  std::vector<std::vector<bool>> primary_observed;
  MarketRows secondary_history;  // [time][lane] log(secondary + 1)
  std::uint64_t calendar_width = 0;
  std::vector<double> last_calendar;
  std::vector<double> mix_coefficients;
  std::vector<double> cross_target_couplings;
  std::optional<std::vector<double>> last_mix;
  std::vector<std::vector<float>> neural_embeddings;  // empty without a neural kernel
  std::optional<JointMarketHeads> joint_heads;
  std::optional<ExpertShiftCalibration> expert_shift_calibration;
  std::vector<ExpertEventLabel> expert_labels;
  // Per lane, the mean of its first mix feature over its observed rows, about
  // which its coefficient is the slope; absent (read as 0) in models saved
  // before and in fits without a mix.
  std::optional<std::vector<double>> mix_means;
  // Set by a fit; absent in models saved before, which carry with_season.
  std::optional<MarketCarriedDeviation> carried_deviation;
  // Per lane, the factor on its radius, set by a calibrated fit in which some
  // lane (a flat one, or one whose errors lie beyond the others') is widened
  // by its own errors alone; absent otherwise and in models saved before,
  // whose lanes all take interval_calibration_multiplier.
  std::optional<std::vector<double>> interval_calibration_multipliers;
  // Per calendar feature, the value its weights are read about (its mean over
  // the fitted rows; 0 for a 0/1 column, read as given); absent when every
  // column is 0/1 and in models saved before, which read raw values.
  std::optional<std::vector<double>> calendar_means;
  // Set for a model with hierarchy groups: a fit sets observed_mean, a reader
  // the rule the stored values show (settle_deviation_centre). Not a member
  // of the record, whose values tell the two apart; none without groups.
  std::optional<MarketDeviationCentre> deviation_centre;

  // Checks the configuration, resolves its backend for the dense operation
  // and keeps the selected name; the model is unfitted.
  static GeoStResult<MarketStructureForecaster> create(MarketStructureConfig config);

  friend bool operator==(const MarketStructureForecaster&, const MarketStructureForecaster&) = default;
};

// Before a view reads a fitted record, every per-lane list, the seven weekday
// rows, the [time][lane] histories, the quantile heads and the embeddings
// must match the lanes, time stamps and levels (InvalidFrame naming the first
// member that does not).
GeoStStatus check_market_view_shapes(const MarketStructureForecaster& model);

// The check of a record read from JSON: its calibration factors and radii
// must be ones a fit writes (InvalidFrame naming the member); a fitted one
// must also hold what its views rely on, refused with the error the first
// view would give, while an unfitted one is otherwise taken as it is.
GeoStStatus check_read_market_model(const MarketStructureForecaster& model);

// Rows of the market views; written, never read.
enum class NowcastSupport { lane, hierarchy };

struct MarketForecastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;
  std::uint64_t horizon = 0;
  double primary = 0.0;
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  double secondary = 0.0;
};

struct MarketNowcastRow {
  std::string lane_id;
  std::int64_t timestamp = 0;
  std::optional<double> observed_primary;
  NowcastSupport support = NowcastSupport::lane;
  double smoothed_primary = 0.0;
  double market_component = 0.0;
  double local_or_mix_component = 0.0;
  double seasonal_component = 0.0;
  double residual_component = 0.0;
  double uncertainty = 0.0;
  ExpertShiftMode shift = ExpertShiftMode::no_shift;
  std::vector<MarketRelationship> top_relationships;
  std::optional<ExpertEventLabel> expert_label;
};

struct MarketWeeklyRollup {
  std::string lane_id;
  std::int64_t week_start_timestamp = 0;
  std::uint64_t days = 0;
  double primary = 0.0;
  double primary_lower = 0.0;
  double primary_upper = 0.0;
  double secondary = 0.0;
};

}  // namespace venlora::geo_st
