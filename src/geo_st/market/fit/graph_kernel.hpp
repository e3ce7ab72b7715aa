#pragma once
// The neural lane kernel: a GraphSAGE encoder trained without supervision on
// the lanes (six standardised geometric and level features each) linked by
// the provisional relationships; its rows become the lanes' embeddings.
#include <cstdint>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/market/frame/frame.hpp"
#include "geo_st/market/records/model.hpp"

namespace venlora::geo_st {

// The six descriptor columns standardised over the lanes (deviation floored
// at 1e-6), in lane order.
std::vector<std::vector<float>> standardized_lane_descriptors(const MarketPanelFrame& frame,
                                                              const std::vector<double>& primary_means,
                                                              const std::vector<double>& secondary_means);

// Without any edge the standardised descriptors themselves.
GeoStResult<std::vector<std::vector<float>>> fit_market_graph_kernel(
    const MarketPanelFrame& frame, const std::vector<double>& primary_means, const std::vector<double>& secondary_means,
    const std::vector<std::vector<MarketRelationship>>& relationships, std::uint64_t hidden_dim,
    std::uint64_t epochs, const std::string& backend);

}  // namespace venlora::geo_st
