#pragma once
// The lane relationship search: for every lane, up to top_k related lanes
// among those sharing its origin, its destination or its reverse direction
// and those an expert prior names, scored by the evidence they share.
#include <optional>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/model.hpp"
#include "geo_st/rows/step_means.hpp"

namespace venlora::geo_st {

// Pearson correlation of two lanes' residuals over the steps where both are
// observed; 0 with two or fewer such steps or a flat series.
double observed_pair_correlation(const ValueRows& residuals, const FlagRows& observed, std::size_t a,
                                 std::size_t b);

// One list per lane, in lane order, the same for any thread count; fails only
// on a prior naming no lane ("unknown expert source" checked first). A lane
// without an embedding row (a short list) gets no neural_kernel evidence.
GeoStResult<std::vector<std::vector<MarketRelationship>>> search_lane_relationships(
    const MarketPanelFrame& frame, const ValueRows& residuals, const FlagRows& observed, std::uint64_t top_k,
    double correlation_floor, const std::vector<std::vector<float>>* embeddings = nullptr);

}  // namespace venlora::geo_st
