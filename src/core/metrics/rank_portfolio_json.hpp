#pragma once
// The JSON texts of the rank and portfolio results. They are generic values,
// not records: every object's members come out in ascending byte order of
// their keys (unlike records, which keep their field order). Non-finite
// numbers become null; counts and buckets are integers. Compact layout.
#include <span>
#include <string>

#include "core/metrics/rank_portfolio.hpp"

namespace venlora::core::metrics {

// An array of one object per asset, in row order; "[]" when empty.
std::string write_rank_scored_assets(std::span<const RankScoredAsset> assets);

// The summary object, with decision_return beside the portfolio's own
// net_return.
std::string write_rank_portfolio_summary(const RankPortfolioSummary& summary);

}  // namespace venlora::core::metrics
