#pragma once
// The two calibrations that close a market fit: the factor that widens the
// interval radii until held-out errors fall inside them, from refits on
// earlier cuts of the frame; and the typical market, local and mix magnitudes
// of each kind of expert-labelled shift.
#include <cstdint>
#include <optional>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/fit/heads.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/config.hpp"
#include "geo_st/market/records/model.hpp"

namespace venlora::geo_st {

// The step h and the cut row counts, ascending; no cut when T <= 2h + 1.
struct CalibrationPlan {
  std::uint64_t step = 1;
  std::vector<std::uint64_t> origins;
};
CalibrationPlan interval_calibration_plan(std::uint64_t rows, std::uint64_t horizon);

// The ceil(9 (n + 1) / 10)-th smallest ratio (the largest past n), at least
// 1.0; 1.0 with fewer than eight ratios.
double interval_multiplier_from_ratios(std::vector<double> ratios);

// The frame's first c rows with horizon h and the labels on kept rows.
MarketPanelFrame cut_market_frame(const MarketPanelFrame& frame, std::size_t c, std::uint64_t h);

// The pooled multiplier and, when some lane's errors are not measured on the
// pool's footing, one multiplier per lane.
struct IntervalCalibration {
  double multiplier = 1.0;
  std::optional<std::vector<double>> lane_multipliers;
};

// From each lane's error ratios, whether its history is flat and its radius
// on the latest cut: a flat lane, or one with three or more ratios whose
// median exceeds twice both 1 and the 90 % rank of the other non-flat lanes'
// ratios, or one with three or more ratios whose radius is below a third of
// the (lower) median radius of the other lanes still pooled (of the lanes
// above the gap, for a lane below the widest ratio of at least 3 between
// neighbouring pooled radii) and whose ratios lift the 90 % rank of the lanes
// neither set apart nor so steady (when those hold eight ratios or more),
// is widened by its own 90 % rank (its largest below ten ratios, at least 1)
// and left out of the pool that every other lane shares. Fewer than eight ratios in all give 1.0 everywhere;
// without radii no lane is judged steadier.
IntervalCalibration interval_calibration_from_lane_ratios(const std::vector<std::vector<double>>& ratios,
                                                          const std::vector<bool>& flat,
                                                          const std::vector<double>& radii = {});

// Per lane: its observed log primary values' squared deviations about their
// mean sum to at most 1e-12.
std::vector<bool> flat_primary_lanes(const MarketPanelFrame& frame);

// Refits without calibration on each cut and ranks the error ratios of
// their forecasts of the rows that follow, each row scored against the lane
// at its position; a lane the cut shows fewer than twice adds none.
GeoStResult<IntervalCalibration> calibrate_interval_multiplier(const MarketPanelFrame& frame,
                                                               const MarketStructureConfig& config);

struct ShiftCalibrationInputs {
  const ValueRows& primary_history;
  const FlagRows& primary_observed;
  const std::vector<double>& primary_means;
  const std::vector<double>& primary_centres;  // what the messages' deviations are measured about
  const std::vector<double>& primary_scales;
  const ValueRows& weekly_primary;
  const std::vector<double>& primary_calendar_weights;
  const std::vector<double>& mix_coefficients;
  const std::optional<std::vector<double>>& mix_means;
  const std::vector<double>& calendar_centres;
  const std::vector<std::vector<MarketRelationship>>& relationships;
  const RelationshipTargets& targets;
  double graph_strength;
};

// Absent unless at least two of the three kinds have two usable labels.
std::optional<ExpertShiftCalibration> fit_expert_shift_calibration(const MarketPanelFrame& frame,
                                                                   const ShiftCalibrationInputs& in);

}  // namespace venlora::geo_st
