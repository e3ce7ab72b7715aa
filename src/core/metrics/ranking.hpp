#pragma once
// Ranking targets and query groups, and the three ranking metrics averaged
// over groups: NDCG (no cut-off), MAP and MRR. A row is relevant when its
// target is above 0; a group's rows are placed by score, highest first, ties
// in input order, under the IEEE total order.
#include <cstdint>
#include <span>
#include <vector>

#include "core/error.hpp"
#include "core/objectives/ranking.hpp"

namespace venlora::core::metrics {

struct RankingMetrics {
  double ndcg = 0.0;
  double map = 0.0;
  double mrr = 0.0;
};

CoreResult<void> validate_ranking_targets(std::span<const double> targets);
CoreResult<void> validate_ranking_groups(std::span<const std::uint64_t> groups, std::uint64_t rows);
CoreResult<std::vector<RowRange>> ranking_group_bounds(std::span<const std::uint64_t> groups, std::uint64_t rows);

CoreResult<RankingMetrics> compute_ranking_metrics(std::span<const double> targets, std::span<const double> scores,
                                                   std::span<const std::uint64_t> groups);
CoreResult<double> ranking_ndcg(std::span<const double> targets, std::span<const double> scores,
                                std::span<const std::uint64_t> groups);
CoreResult<double> ranking_map(std::span<const double> targets, std::span<const double> scores,
                               std::span<const std::uint64_t> groups);
CoreResult<double> ranking_mrr(std::span<const double> targets, std::span<const double> scores,
                               std::span<const std::uint64_t> groups);

}  // namespace venlora::core::metrics
