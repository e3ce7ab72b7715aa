#pragma once
// The fixed candidate vocabulary of automatic forecasting: the shared names,
// the names selectable for a model and source, the complexity ranks, the
// best-scored choice and the range check of the gating tolerances.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "forecasting/error.hpp"

namespace venlora::forecasting::gating {

// Ordered by the names' bytes; every walk and sum over a map follows that order.
using ScoreMap = std::map<std::string, double>;

inline constexpr std::string_view kLagCandidate = "venlora_lag";
inline constexpr std::string_view kAutoForecastModel = "venlora_auto_forecast";

std::vector<std::string> shared_candidate_names();
std::vector<std::string> selectable_candidate_names(std::string_view model, std::string_view source);
// Lower is simpler; a name outside the table ranks 20.
std::uint64_t candidate_complexity_rank(std::string_view candidate);
// The smallest score under the total order, ties to the first name. The map
// must not be empty (callers check that first).
std::string best_scored_candidate(const ScoreMap& scores);
// A finite value in [0, 1], else "gating {name} must be finite and between 0 and 1".
CoreResult<void> check_unit_interval(double value, std::string_view name);

}  // namespace venlora::forecasting::gating
