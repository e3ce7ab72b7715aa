#pragma once
// The representation report: features centred on their region's mean (with
// the overall mean added back), linear outcome models fitted on the raw and
// the centred features outside a held-out region, and their held-out errors.
// Closed form throughout: no draws, no training loop.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/routing/backend.hpp"
#include "geo_causal/error.hpp"

namespace venlora::geo_causal {

// From this much work on (t (m + 1)^2 products, scored rows x m, regions x
// m), a selected accelerator runs a step.
inline constexpr std::uint64_t kMinAcceleratedReportWork = 16384;

struct GeoCausalRepresentationReport {
  std::vector<std::vector<double>> transformed_features;
  std::string heldout_region;
  double raw_rmse = 0.0;
  double invariant_rmse = 0.0;
  double improvement = 0.0;
  std::map<std::string, double> losses;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> metadata;
};

using FeatureRows = std::vector<std::vector<double>>;

// `backend` none means "auto".
GeoCausalResult<GeoCausalRepresentationReport> build_representation_report(const FeatureRows& features,
                                                                           const std::vector<double>& outcomes,
                                                                           const std::vector<std::string>& regions,
                                                                           const std::string& heldout_region,
                                                                           std::optional<std::string_view> backend);
// The report as compact JSON.
GeoCausalResult<std::string> representation_report_json(const FeatureRows& features,
                                                        const std::vector<double>& outcomes,
                                                        const std::vector<std::string>& regions,
                                                        const std::string& heldout_region,
                                                        std::optional<std::string_view> backend);

// Per column, the sum over rows of value / n, one column per task.
std::vector<double> feature_column_means(const FeatureRows& rows);
// Per region (byte order), the mean row of its rows.
std::map<std::string, std::vector<double>> region_feature_means(const FeatureRows& rows,
                                                                const std::vector<std::string>& regions,
                                                                std::size_t width);

// Intercept first, then one weight per feature; ridge 1e-6 on the features.
GeoCausalResult<std::vector<double>> fit_ridge_coefficients(const FeatureRows& rows, const std::vector<double>& outcomes,
                                                            const std::vector<std::size_t>& training,
                                                            const accelerator::BackendSelection& selection);
GeoCausalResult<double> indexed_mean_squared_error(const FeatureRows& rows, const std::vector<double>& outcomes,
                                                   const std::vector<std::size_t>& indices,
                                                   const std::vector<double>& coefficients,
                                                   const accelerator::BackendSelection& selection);
// The mean Euclidean distance of the region means from the column means.
GeoCausalResult<double> region_centroid_distance_loss(const FeatureRows& rows, const std::vector<std::string>& regions,
                                                      const accelerator::BackendSelection& selection);
// The mean L1 distance between consecutive rows (0.0 below two rows).
double consecutive_row_smoothness(const FeatureRows& rows);

}  // namespace venlora::geo_causal
