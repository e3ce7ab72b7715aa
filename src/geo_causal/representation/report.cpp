/*
 * Compares two linear outcome models on one held-out region: one fitted on the features as given,
 * the other after each region's own mean is swapped for the overall mean. The input is validated
 * first, then the centred rows are built from the column and region means, both models are fitted
 * on the training rows, and each is scored on the held-out rows. One backend selection is shared
 * by the fits, the scoring and the region distance. The JSON entry point runs the same build and
 * writes its result.
 */
#include "geo_causal/representation/report.hpp"

#include <array>
#include <cmath>

#include "geo_causal/representation/report_json.hpp"
#include "support/parallel.hpp"

namespace venlora::geo_causal {

namespace {

constexpr std::string_view kWarning =
    "Representation learning does not prove causal identification; use it only as a supplement to an identified "
    "design.";

GeoCausalStatus validate(const FeatureRows& features, const std::vector<double>& outcomes,
                         const std::vector<std::string>& regions, const std::string& heldout_region) {
  // front() may be read only once the matrix is known to have a row, so the emptiness test comes
  // first.
  if (features.empty() || features.front().empty()) return geo_causal_error("features must be a non-empty matrix");
  const std::size_t m = features.front().size();
  if (outcomes.size() != features.size() || regions.size() != features.size())
    return geo_causal_error("features, outcomes, and regions must have matching row counts");
  for (const auto& row : features) {
    // A row of the wrong width and a NaN or infinity share one error. The fixed width is what lets
    // later loops index any row up to the first row's width.
    bool ok = row.size() == m;
    for (double v : row) ok = ok && std::isfinite(v);
    if (!ok) return geo_causal_error("feature rows must be finite with fixed width");
  }
  for (double y : outcomes)
    if (!std::isfinite(y)) return geo_causal_error("outcomes must be finite");
  bool heldout = false, training = false;
  // The conditional picks the flag to set. Neither side may be empty, since the mean squared
  // errors divide by the number of rows on their side.
  for (const std::string& region : regions) (region == heldout_region ? heldout : training) = true;
  if (!heldout || !training) return geo_causal_error("heldout_region must have both held-out and training rows");
  return {};
}

FeatureRows region_centered_features(const FeatureRows& rows, const std::vector<std::string>& regions,
                                     const std::map<std::string, std::vector<double>>& region_means,
                                     const std::vector<double>& column_means) {
  FeatureRows out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // at() throws for a region without means, so the map has to be built from the same regions.
    const auto& mean = region_means.at(regions[i]);
    out[i].resize(rows[i].size());
    // With a region mean of 10 and a column mean of 6, a value of 12 becomes 8. Afterwards each
    // region's mean equals the column mean up to rounding, while differences within a region are
    // kept.
    for (std::size_t j = 0; j < rows[i].size(); ++j) out[i][j] = (rows[i][j] - mean[j]) + column_means[j];
  }
  return out;
}

}  // namespace

std::vector<double> feature_column_means(const FeatureRows& rows) {
  const std::size_t m = rows.front().size();
  const double n = static_cast<double>(rows.size());
  std::vector<double> means(m);
  // One column per task, each summed in row order: the same for any thread count.
  parallel::cached_pool(parallel::default_thread_count()).run([&] {
    // Each task writes only its own element of the presized vector, so no lock is needed.
    parallel::parallel_for(0, m, [&](std::size_t j) {
      double sum = -0.0;
      // Dividing before adding keeps large values in range: two rows of 1e308 average to 1e308,
      // while their plain sum would overflow.
      for (const auto& row : rows) sum += row[j] / n;
      means[j] = sum;
    });
  });
  return means;
}

std::map<std::string, std::vector<double>> region_feature_means(const FeatureRows& rows,
                                                                const std::vector<std::string>& regions,
                                                                std::size_t width) {
  std::map<std::string, std::pair<std::vector<double>, std::size_t>> sums;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The zero row is inserted only when a region is first seen; later rows add to the existing
    // sums. Each region therefore has a count of at least one when it is divided below.
    auto [it, fresh] = sums.try_emplace(regions[i], std::vector<double>(width, 0.0), 0);
    for (std::size_t j = 0; j < width; ++j) it->second.first[j] += rows[i][j];
    ++it->second.second;
  }
  std::map<std::string, std::vector<double>> means;
  for (auto& [region, sum] : sums) {
    const double count = static_cast<double>(sum.second);
    for (double& v : sum.first) v /= count;
    means.emplace(region, std::move(sum.first));
  }
  return means;
}

double consecutive_row_smoothness(const FeatureRows& rows) {
  if (rows.size() < 2) return 0.0;
  double total = -0.0;
  // Writing the bound as i + 1 avoids unsigned wrap-around. Rows (1,2), (3,5), (3,4) give
  // distances 5 and 1, so the result is 6 / 2 = 3.
  for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
    const std::size_t width = std::min(rows[i].size(), rows[i + 1].size());
    double l1 = -0.0;
    for (std::size_t j = 0; j < width; ++j) l1 += std::fabs(rows[i][j] - rows[i + 1][j]);
    total += l1;
  }
  return total / static_cast<double>(rows.size() - 1);
}

GeoCausalResult<GeoCausalRepresentationReport> build_representation_report(const FeatureRows& features,
                                                                           const std::vector<double>& outcomes,
                                                                           const std::vector<std::string>& regions,
                                                                           const std::string& heldout_region,
                                                                           std::optional<std::string_view> backend) {
  // Must come first: the steps below read features.front() and index outcomes and regions by
  // feature row.
  VL_CHECK(validate(features, outcomes, regions, heldout_region));
  using accelerator::AcceleratorOperation;
  // The selection is made for all three operations together: dense products for the fits, affine
  // scoring for the errors and pairwise distances for the region loss.
  constexpr std::array ops{AcceleratorOperation::Affine, AcceleratorOperation::Dense,
                           AcceleratorOperation::PairwiseDistance};
  const auto selection = VL_TRY(from_accelerator(accelerator::select_backend_for_operations(backend, ops)));

  const std::size_t m = features.front().size();
  const auto column_means = feature_column_means(features);
  const auto region_means = region_feature_means(features, regions, m);
  GeoCausalRepresentationReport report;
  // The means cover all rows, so held-out features take part in the centring, though held-out
  // outcomes enter neither fit.
  report.transformed_features = region_centered_features(features, regions, region_means, column_means);
  // A reference into the report, not a copy: the rows must stay in place and unchanged until the
  // last loss is computed.
  const FeatureRows& invariant = report.transformed_features;
  std::vector<std::size_t> training, heldout;
  // Centring keeps the row order, so the same index lists serve the raw and the centred features.
  for (std::size_t i = 0; i < regions.size(); ++i) (regions[i] == heldout_region ? heldout : training).push_back(i);

  const auto raw_coefficients = VL_TRY(fit_ridge_coefficients(features, outcomes, training, selection));
  const auto invariant_coefficients = VL_TRY(fit_ridge_coefficients(invariant, outcomes, training, selection));
  const double raw_mse = VL_TRY(indexed_mean_squared_error(features, outcomes, heldout, raw_coefficients, selection));
  const double invariant_mse =
      VL_TRY(indexed_mean_squared_error(invariant, outcomes, heldout, invariant_coefficients, selection));
  report.heldout_region = heldout_region;
  report.raw_rmse = std::sqrt(raw_mse);
  report.invariant_rmse = std::sqrt(invariant_mse);
  // Positive when centring lowers the held-out error: 5.0 raw against 3.5 centred gives 1.5.
  report.improvement = report.raw_rmse - report.invariant_rmse;

  const double supervised =
      VL_TRY(indexed_mean_squared_error(invariant, outcomes, training, invariant_coefficients, selection));
  const double domain = VL_TRY(region_centroid_distance_loss(invariant, regions, selection));
  const double smoothness = consecutive_row_smoothness(invariant);
  // The region distance is stored under two keys, and the risk penalty keeps only the size of the
  // improvement, so -1.5 and 1.5 both give 1.5.
  report.losses = {{"domain_adversarial_loss", domain},
                   {"invariant_risk_penalty", std::fabs(report.improvement)},
                   {"representation_smoothness_penalty", smoothness},
                   {"supervised_outcome_loss", supervised},
                   {"treatment_balance_penalty", domain}};
  report.warnings.emplace_back(kWarning);
  // Only the two backend entries vary between reports. The list of accelerated operations is fixed
  // text and reads the same when the CPU was selected.
  report.metadata = {{"accelerated_operations", "dense_ridge_products,affine_scoring,pairwise_domain_distance"},
                     {"backend_requested", selection.requested},
                     {"backend_selected", selection.selected},
                     {"counterfactual_net", "CounterfactualRepresentationNet"},
                     {"domain_encoder", "DomainAdversarialGeoEncoder"},
                     {"model_class", "InvariantRiskEncoder"},
                     {"supplements", "SyntheticDIDEstimator,GeoExperimentDesigner"},
                     {"treatment_head", "TreatmentEffectRepresentationHead"}};
  return report;
}

GeoCausalResult<std::string> representation_report_json(const FeatureRows& features,
                                                        const std::vector<double>& outcomes,
                                                        const std::vector<std::string>& regions,
                                                        const std::string& heldout_region,
                                                        std::optional<std::string_view> backend) {
  auto report = VL_TRY(build_representation_report(features, outcomes, regions, heldout_region, backend));
  return write_representation_report(report);
}

}  // namespace venlora::geo_causal
