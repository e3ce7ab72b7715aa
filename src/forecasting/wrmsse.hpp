#pragma once
// Root mean squared scaled error, its weighted sum over series, the equal-weight
// aggregate over hierarchy levels, and the ordering of named weights.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting {

struct WrmsseSeriesInput {
  std::string series_id;
  std::vector<double> train;
  std::vector<double> actual;
  std::vector<double> forecast;
  double weight = 0.0;
};

struct WrmsseSeriesScore {
  std::string series_id;
  double weight = 0.0;
  double normalized_weight = 0.0;
  double scale = 0.0;
  double rmsse = 0.0;
  double contribution = 0.0;
};

struct WrmsseReport {
  std::vector<WrmsseSeriesScore> series;
  double wrmsse = 0.0;
};

struct HierarchyLevelScore {
  std::string level;
  double wrmsse = 0.0;
  double level_weight = 0.0;
  double contribution = 0.0;
};

struct AggregateWrmsseReport {
  std::vector<HierarchyLevelScore> levels;
  double wrmsse = 0.0;
};

CoreResult<double> rmsse_scale(const std::vector<double>& train, std::uint64_t seasonal_period);
CoreResult<WrmsseReport> wrmsse(const std::vector<WrmsseSeriesInput>& series, std::uint64_t seasonal_period);
CoreResult<AggregateWrmsseReport> aggregate_equal_level_wrmsse(
    const std::vector<std::pair<std::string, double>>& level_scores);

// One clipped weight per id, in the order of ids; all 1.0 when none is positive.
CoreResult<std::vector<std::pair<std::string, double>>> ordered_nonnegative_weights(
    const std::vector<std::string>& ids, const std::vector<std::pair<std::string, double>>& raw_weights);

// The same weights divided by their sum (all 1.0 when none is positive).
CoreResult<std::vector<std::pair<std::string, double>>> normalized_ordered_weights(
    const std::vector<std::string>& ids, const std::vector<std::pair<std::string, double>>& raw_weights);

}  // namespace venlora::forecasting
