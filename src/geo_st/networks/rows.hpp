#pragma once
// Row operations the graph network forecasters share: one f64 per node, in
// the frame's node order.
#include <cstdint>
#include <span>
#include <vector>

#include "geo_st/error.hpp"
#include "geo_st/graph/frame.hpp"

namespace venlora::geo_st {

struct Standardisation {
  double mean = 0.0;
  double scale = 1.0;
};

// Mean and population deviation (floored as `floored_target_scale` says) of
// the observed target cells, each sum in time then node order; 0 and 1
// without any. Cells under a false target mask stay out, so an unmasked
// frame uses every cell.
Standardisation target_standardisation(const GraphTemporalFrame& frame);

// (x - mean) / scale for every value; no floor here.
Rows standardize_rows(const Rows& rows, double mean, double scale);

// The standardised target with unobserved cells at the standardised mean 0.
Rows standardized_target(const GraphTemporalFrame& frame, Standardisation s);

// The count x width weight rows as the input-major matrix a dense layer
// takes: the weight of input t for output k at t * count + k.
std::vector<double> flatten_transposed_weights(const Rows& rows, std::uint64_t count, std::uint64_t width);

// One value per row: rows[r][node].
std::vector<double> node_series_of_rows(const Rows& rows, std::uint64_t node);

}  // namespace venlora::geo_st
