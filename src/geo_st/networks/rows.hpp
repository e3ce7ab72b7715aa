#pragma once
// Row operations the graph network forecasters share: one f64 per node, in
// the frame's node order.
#include <cstdint>
#include <span>
#include <string_view>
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
// frame uses every cell. A sum that overflows is formed again over the
// values divided by their largest magnitude, so finite targets up to the
// double range give a finite mean and scale.
Standardisation target_standardisation(const GraphTemporalFrame& frame);

// Nothing when the mean, the scale and every standardised cell are finite;
// else InvalidFrame "<model> cannot hold this target in finite numbers: its
// spread is beyond the double range", before anything is trained.
GeoStStatus check_standardised_target(std::string_view model, Standardisation s, const Rows& z);

// Nothing when every fitted value is finite; else InvalidFrame "<model> fit
// produced non-finite values; the target or the graph weights are too large
// for it", before the fit keeps anything.
GeoStStatus check_fitted_values(std::string_view model, const Rows& values);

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
