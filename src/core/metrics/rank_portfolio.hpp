#pragma once
// A cross-section of assets judged two ways: calibrated rank-bucket
// probabilities with their ranked probability scores, and the extreme
// long/short portfolio its predictions imply.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/metrics/rank_buckets.hpp"

namespace venlora::core::metrics {

struct RankAssetRow {
  std::string series_id;
  double actual_return = 0.0;
  double predicted_return = 0.0;
};

struct RankScoredAsset {
  std::string series_id;
  double actual_return = 0.0;
  double predicted_return = 0.0;
  std::uint64_t observed_rank_bucket = 0;
  std::uint64_t predicted_rank_bucket = 0;
  std::vector<double> rank_probabilities;
  double rps = 0.0;
};

// Long orders before short.
enum class PortfolioSide : std::uint8_t { Long, Short };

std::string_view portfolio_side_text(PortfolioSide side);

struct PortfolioPosition {
  PortfolioSide side = PortfolioSide::Long;
  double weight = 0.0;
  double actual_return = 0.0;
  double predicted_return = 0.0;
};

struct PortfolioDecision {
  std::string series_id;
  PortfolioSide side = PortfolioSide::Long;
  double weight = 0.0;
  double actual_return = 0.0;
  double predicted_return = 0.0;
};

struct PortfolioSummary {
  std::uint64_t long_count = 0;
  std::uint64_t short_count = 0;
  double gross_exposure = 0.0;
  double net_exposure = 0.0;
  double long_return = 0.0;
  double short_return = 0.0;
  double net_return = 0.0;
};

struct RankPortfolioSummary {
  std::vector<RankScoredAsset> assets;
  std::vector<PortfolioDecision> decisions;
  double mean_rps = 0.0;  // NaN without rows
  std::uint64_t asset_count = 0;
  PortfolioSummary portfolio;
  RankHitRates rank_hit_rates;
};

// The scored assets hold asset_count * bucket_count probabilities: more are
// refused before they are allocated.
inline constexpr std::uint64_t kMaxRankProbabilityCells = std::uint64_t{1} << 28;

// One asset's record: its calibrated probabilities under the row of its
// predicted bucket and their ranked probability score against its observed
// bucket; the identifier and returns copied.
CoreResult<RankScoredAsset> rank_scored_asset_record(const RankAssetRow& row, std::uint64_t observed_bucket,
                                                     std::uint64_t predicted_bucket, std::uint64_t bucket_count,
                                                     std::span<const std::vector<double>> calibration_probabilities,
                                                     double shrinkage);

CoreResult<std::vector<RankScoredAsset>> rank_scored_assets(
    std::span<const RankAssetRow> rows, std::uint64_t bucket_count,
    std::span<const std::vector<double>> calibration_probabilities, double shrinkage);

// The lowest-predicted fifth sold short and the highest-predicted fifth
// bought (at least one each), each side with gross weight 0.5; longs first,
// then by identifier bytes.
CoreResult<std::vector<PortfolioDecision>> extreme_portfolio_decisions(std::span<const RankAssetRow> rows);

CoreResult<PortfolioSummary> portfolio_summary(std::span<const PortfolioPosition> positions);

CoreResult<RankPortfolioSummary> rank_portfolio_summary(std::span<const RankAssetRow> rows,
                                                        std::uint64_t bucket_count,
                                                        std::span<const std::vector<double>> calibration_probabilities,
                                                        double shrinkage);

// rps_tiebreak_weight * mean_rps - net portfolio return: lower is better.
CoreResult<double> rank_portfolio_decision_loss(std::span<const RankAssetRow> rows, std::uint64_t bucket_count,
                                                std::span<const std::vector<double>> calibration_probabilities,
                                                double shrinkage, double rps_tiebreak_weight);

}  // namespace venlora::core::metrics
