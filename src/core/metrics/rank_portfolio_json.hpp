#pragma once
// The JSON forms of the rank and portfolio results: generic values whose
// members come out in ascending byte order of their keys (unlike records,
// which keep their field order). Non-finite numbers become null; counts and
// buckets are integers.
#include <span>
#include <string>
#include <vector>

#include "core/metrics/rank_portfolio.hpp"
#include "support/json/value.hpp"

namespace venlora::core::metrics {

json::Value scored_asset_row_json(RankScoredAsset&& asset);
json::Value portfolio_decision_row_json(PortfolioDecision&& decision);
json::Value portfolio_summary_json(const PortfolioSummary& summary);
json::Value rank_hit_rates_json(const RankHitRates& rates);

// The compact text of the scored assets: an array in row order, "[]" when empty.
std::string write_rank_scored_assets(std::vector<RankScoredAsset>&& assets);

// The compact text of a rank portfolio summary, with decision_return beside
// the portfolio's own net_return.
std::string write_rank_portfolio_summary(RankPortfolioSummary&& summary);

}  // namespace venlora::core::metrics
