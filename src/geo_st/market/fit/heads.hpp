#pragma once
// The structural one-step values of the market model and the joint heads that
// learn what they miss: a Huber head per target correcting the point value and
// one pinball head per quantile level and target, all linear in one shared
// feature vector per lane and step, in the fit's log spaces.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/config.hpp"
#include "geo_st/market/records/model.hpp"
#include "geo_st/rows/step_means.hpp"

namespace venlora::geo_st {

// For each lane and each of its relationships, the first lane carrying the
// target id (kNoLane when none does): built once, so that a message costs
// O(relationships) rather than a scan over the lanes.
inline constexpr std::size_t kNoLane = static_cast<std::size_t>(-1);
struct RelationshipTargets {
  std::vector<std::vector<std::size_t>> lanes;

  static RelationshipTargets build(const std::vector<std::string>& lane_ids,
                                   const std::vector<std::vector<MarketRelationship>>& relationships);
};

// Sum over lane l's relationships of weight × the weekday's periodic weight
// (1.0 without that slot) × (values[i] - means[i]) of the related lane i.
double relationship_message(std::size_t l, std::span<const double> values, std::span<const double> means,
                            const std::vector<std::vector<MarketRelationship>>& relationships,
                            const RelationshipTargets& targets, std::int64_t ts);

// What the structural values and the features read of a fitted model.
struct MarketStructure {
  const std::vector<double>& primary_means;
  const std::vector<double>& secondary_means;
  const ValueRows& weekly_primary;
  const ValueRows& weekly_secondary;
  const std::vector<double>& primary_calendar_weights;
  const std::vector<double>& secondary_calendar_weights;
  const std::vector<double>& cross_target_couplings;
  const std::vector<std::vector<MarketRelationship>>& relationships;
  const RelationshipTargets& targets;
  const std::vector<std::vector<float>>& embeddings;
  double graph_strength;
  double local_strength;
  // What the primary deviations (the local and coupling terms, the messages
  // and the head features) are measured about; empty: the primary means.
  std::vector<double> primary_centres{};
  // The carried deviations are taken net of the previous step's weekday and
  // calendar terms (MarketCarriedDeviation::net_of_season).
  bool net_of_season = false;
  // What each calendar weight multiplies the value less; empty: 0 for all.
  std::vector<double> calendar_centres{};

  const std::vector<double>& primary_deviation_centres() const {
    return primary_centres.empty() ? primary_means : primary_centres;
  }
};

// The structure of model m, fitted or in its fit once the members above and
// its histories and hierarchy groups are set, over its relationships'
// targets; it refers to both, which must outlive it. A lane whose level
// pooling shrank deviates about its own observed mean, unless the model was
// fitted about the shrunk level (market_deviation_centres).
MarketStructure market_structure(const MarketStructureForecaster& m, const RelationshipTargets& targets);

// Lane l's weekday and calendar terms at a step of time stamp ts and
// calendar row cal (the calendar over the shorter list).
double primary_season(const MarketStructure& m, std::size_t l, std::int64_t ts, std::span<const double> cal);
double secondary_season(const MarketStructure& m, std::size_t l, std::int64_t ts, std::span<const double> cal);

// Per lane, what its previous primary and secondary values deviate about in
// the terms a step carries: its centre and secondary mean, plus, net of
// season, the previous step's weekday and calendar terms. A previous primary
// value standing in at the centre (a lane unobserved there) deviates by 0.
struct CarriedReferences {
  std::vector<double> primary;
  std::vector<double> secondary;
};
// For previous values all at one step of time stamp ts and calendar row cal;
// `observed` (null: every lane) marks the lanes whose primary value is there.
void carried_references(const MarketStructure& m, std::int64_t ts, std::span<const double> cal,
                        const std::vector<bool>* observed, CarriedReferences& out);

// Lane l's two relationship messages for previous values p and s.
struct LaneMessages {
  double primary = 0.0;
  double secondary = 0.0;
};
LaneMessages lane_messages(const MarketStructure& m, std::size_t l, std::span<const double> p,
                           std::span<const double> s, const CarriedReferences& refs, std::int64_t ts);

double structural_primary(const MarketStructure& m, std::size_t l, std::span<const double> p,
                          const CarriedReferences& refs, const LaneMessages& msg, std::int64_t ts,
                          std::span<const double> cal);
double structural_secondary(const MarketStructure& m, std::size_t l, std::span<const double> p,
                            std::span<const double> s, const CarriedReferences& refs, const LaneMessages& msg,
                            std::int64_t ts, std::span<const double> cal);

// 1, the two own deviations with their messages, the mix value, the calendar
// row, then the lane's embedding when it has one; written into `out`.
void joint_head_features(const MarketStructure& m, std::size_t l, std::span<const double> p,
                         std::span<const double> s, const CarriedReferences& refs, const LaneMessages& msg,
                         std::span<const double> cal, const std::vector<double>* mix, std::vector<double>& out);

// The features as standardised heads read them: each less its stored mean and
// over its stored scale; as given for heads that store none.
void standardise_head_features(const JointMarketHeads& heads, std::vector<double>& x);

// A stored primary row with every lane unobserved in it at its entry of
// `means` (the deviation centres), so that such a lane deviates by nothing, as
// in the forecast's start state; its stored 0.0 would read as a rate of 1 and
// pull its related lanes' messages.
void primary_row_at_means(std::span<const double> history, const std::vector<bool>& observed,
                          std::span<const double> means, std::vector<double>& out);

// Over the first min(lengths) positions.
double head_dot(std::span<const double> w, std::span<const double> x);

// The calendar term: each weight times the value less its centre, over the
// shorter of weights and values; without centres head_dot(w, cal) itself.
double calendar_term(std::span<const double> w, std::span<const double> cal, std::span<const double> centres);

// Feature values a fit keeps across epochs (256 MiB); past that each epoch
// computes its samples again, to the same weights.
inline constexpr std::size_t kMaxCachedHeadValues = std::size_t{1} << 25;

// Per-sample subgradient descent: epochs, then steps ascending, then lanes
// ascending; stops on request once per epoch. The mix and every calendar
// column that is not 0/1 over the samples are read about their mean over the
// samples and over their deviation there (kept with the heads), so that their
// unit and level do not set the size of the steps.
GeoStResult<JointMarketHeads> train_joint_heads(const MarketPanelFrame& frame, const ValueRows& primary_history,
                                                const FlagRows& primary_observed, const ValueRows& secondary_history,
                                                const MarketStructure& structure, const MarketStructureConfig& config,
                                                std::size_t max_cached_values = kMaxCachedHeadValues);

}  // namespace venlora::geo_st
