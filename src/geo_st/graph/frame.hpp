#pragma once
// The input of every spatio-temporal graph model: one target observed on the
// N nodes of a weighted directed graph at T time steps, stored time-major,
// with the forecast horizon and optional covariates, masks, weights, owner
// flags and covariate roles. Built once and checked by from_numpy, then only
// read (models validate it again when they fit).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/csr_adjacency.hpp"

namespace venlora::geo_st {

using Rows = std::vector<std::vector<double>>;
using MaskRows = std::vector<std::vector<bool>>;

struct GraphTemporalFrame {
  std::vector<std::string> node_ids;
  std::vector<std::int64_t> timestamps;
  Rows target;  // [time][node]
  CsrAdjacency adjacency;
  std::uint64_t horizon = 0;
  std::string frequency;
  std::optional<std::vector<Rows>> covariates;  // [time][node][feature]
  std::optional<std::vector<bool>> owner_mask;
  std::optional<MaskRows> target_mask;  // true where the cell is observed
  std::optional<MaskRows> imputed_mask;
  std::optional<Rows> target_weights;
  std::optional<std::vector<std::string>> covariate_roles;

  // Moves the parts into a frame and validates it.
  static GeoStResult<GraphTemporalFrame> from_numpy(
      std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, Rows target,
      std::optional<std::vector<Rows>> covariates, CsrAdjacency adjacency, std::uint64_t horizon,
      std::string frequency, std::optional<std::vector<bool>> owner_mask, std::optional<MaskRows> target_mask,
      std::optional<MaskRows> imputed_mask, std::optional<Rows> target_weights,
      std::optional<std::vector<std::string>> covariate_roles);

  // The first violated check, in the documented order; reads only.
  GeoStStatus validate() const;

  // Whether the target cell is observed (every cell without a mask).
  bool is_active(std::size_t t, std::size_t n) const { return !target_mask || (*target_mask)[t][n]; }
  // Active and not marked imputed: the cells the graph transformer learns from.
  bool is_observed(std::size_t t, std::size_t n) const {
    return is_active(t, n) && !(imputed_mask && (*imputed_mask)[t][n]);
  }
};

// Which cells a fit learns from: the graph networks read every active cell,
// the graph transformer leaves imputed ones out too.
enum class LearnedCells { Active, Observed };

// A frame with no cell to learn from has nothing to fit: the normalisation
// would fall back to 0 and 1 and every forecast would be about 0.
GeoStStatus check_some_target_active(const GraphTemporalFrame& frame, LearnedCells cells = LearnedCells::Active);

}  // namespace venlora::geo_st
