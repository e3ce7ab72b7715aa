#pragma once
// The lag features that L prior observations allow: the automatic
// forecaster shortens the lookback of candidates validated on short origins.
#include <cstddef>

#include "forecasting/lag_features/validation.hpp"

namespace venlora::forecasting {

// Lags and mean, minimum and maximum windows keep 1 <= x <= L; standard
// deviation and trend windows 2 <= x <= L; difference lags 1 <= x < L;
// partial windows all (none when L is 0); the rest is copied. Numeric lists
// are sorted and deduplicated. A configuration left with no feature at all
// (L >= 1) falls back to the lag [1].
LagFeatureConfig restrict_lag_features(const LagFeatureConfig& config, std::size_t max_lag);

}  // namespace venlora::forecasting
