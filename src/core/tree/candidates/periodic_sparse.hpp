#pragma once
// Cyclic-interval splits of periodic columns and identifier-membership splits
// of dense identifier columns and sparse-list columns.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/data/matrix.hpp"
#include "core/tree/config.hpp"

namespace venlora::core {

struct DiagonalOrders;

using KeyedCandidate = std::optional<std::pair<std::uint64_t, SplitCandidate>>;

void search_periodic_splits(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                            std::span<const double> weights, std::span<const std::uint64_t> rows, double parent_loss,
                            double period, std::span<const std::uint64_t> path_features,
                            std::optional<SplitCandidate>& best);
void search_sparse_set_splits(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                              std::span<const double> weights, std::span<const std::uint64_t> rows,
                              double parent_loss, std::span<const std::uint64_t> path_features,
                              std::optional<SplitCandidate>& best);

// The candidates each driver offers, in the order it offers them. They do not
// depend on earlier candidates, so drivers may search side by side.
// `orders`, the per-fit record, supplies column copies and flat lists. With
// `defer_rows` the candidates' row lists wait for finish_candidate_rows.
std::vector<SplitCandidate> periodic_offers(const TreeConfig& config, const Dataset& dataset,
                                            std::span<const double> targets, std::span<const double> weights,
                                            std::span<const std::uint64_t> rows, double parent_loss, double period,
                                            std::span<const std::uint64_t> path_features,
                                            const DiagonalOrders* orders = nullptr, bool defer_rows = false);
// `terms`, when given, holds the node rows' (target, weight) in node order.
std::vector<SplitCandidate> sparse_set_offers(const TreeConfig& config, const Dataset& dataset,
                                              std::span<const double> targets, std::span<const double> weights,
                                              std::span<const std::uint64_t> rows, double parent_loss,
                                              std::span<const std::uint64_t> path_features,
                                              const DiagonalOrders* orders = nullptr, bool defer_rows = false,
                                              std::span<const NodeTerm> terms = {});

bool periodic_sparse_needs_exact(const TreeConfig& config);

KeyedCandidate search_periodic_exact(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                                     std::span<const double> weights, std::span<const std::uint64_t> rows,
                                     std::span<const std::uint64_t> path_features, std::uint64_t column,
                                     double parent_loss, double period);
KeyedCandidate search_periodic_fast(const TreeConfig& config, const Dataset& dataset, std::span<const double> targets,
                                    std::span<const double> weights, std::span<const std::uint64_t> rows,
                                    std::span<const std::uint64_t> path_features, std::uint64_t column,
                                    double parent_loss, double period, const DiagonalOrders* orders = nullptr,
                                    bool defer_rows = false);
KeyedCandidate search_sparse_set_exact(const TreeConfig& config, const Dataset& dataset,
                                       std::span<const double> targets, std::span<const double> weights,
                                       std::span<const std::uint64_t> rows,
                                       std::span<const std::uint64_t> path_features, std::uint64_t column,
                                       double parent_loss);
KeyedCandidate search_sparse_set_fast(const TreeConfig& config, const Dataset& dataset,
                                      std::span<const double> targets, std::span<const double> weights,
                                      std::span<const std::uint64_t> rows,
                                      std::span<const std::uint64_t> path_features, std::uint64_t column,
                                      const BinStats& node_totals, const DiagonalOrders* orders = nullptr,
                                      bool defer_rows = false);
KeyedCandidate search_sparse_list_exact(const TreeConfig& config, const Dataset& dataset,
                                        std::span<const double> targets, std::span<const double> weights,
                                        std::span<const std::uint64_t> rows,
                                        std::span<const std::uint64_t> path_features, std::uint64_t sparse_column,
                                        double parent_loss);
KeyedCandidate search_sparse_list_fast(const TreeConfig& config, const Dataset& dataset,
                                       std::span<const double> targets, std::span<const double> weights,
                                       std::span<const std::uint64_t> rows,
                                       std::span<const std::uint64_t> path_features, std::uint64_t sparse_column,
                                       const BinStats& node_totals, const DiagonalOrders* orders = nullptr,
                                       bool defer_rows = false, std::span<const NodeTerm> terms = {});

// The codes of a column's values reduced into a cycle of `period` (see
// DiagonalOrders::CycleCodes); `code` stays empty when the column holds more
// distinct reduced values than the codes can name.
void build_cycle_codes(std::span<const double> column, double period, std::vector<std::uint8_t>& code,
                       std::vector<double>& values);

// v reduced into [0, period]: the remainder with the sign of v, plus the period when negative.
double reduce_into_cycle(double v, double period);
// The 2k boundaries of sorted distinct reduced values: the values, then the circular midpoints.
std::vector<double> periodic_boundaries(std::span<const double> distinct_values, double period);
// The period a periodic split of column c uses at this node, or none when the column is not cyclic.
std::optional<double> periodic_period(const Dataset& dataset, std::span<const std::uint64_t> rows,
                                      std::uint64_t column, double period, const DiagonalOrders* orders = nullptr);
// The identifier of a dense value, under the routing's rule.
std::optional<std::uint64_t> dense_identifier(double v);
std::optional<SplitCandidate> candidate_from_statistics(std::uint64_t min_samples_leaf, Split split,
                                                        const BinStats& left, const BinStats& totals);

}  // namespace venlora::core
