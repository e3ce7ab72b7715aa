/*
 * Lists the fields of the calibration and of its metadata for the JSON layer, and writes a
 * calibration as compact text. The calibration's record nests the metadata's, and both must be
 * declared before the writer calls to_json.
 */
#include "core/metrics/rank_calibration_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<core::metrics::RankCalibrationMetadata> {
  using M = core::metrics::RankCalibrationMetadata;
  static constexpr std::string_view name = "RankCalibrationMetadata";
  static constexpr auto fields = std::tuple{
      required("method", &M::method),
      required<U64Codec>("bucket_count", &M::bucket_count),
      required<U64Codec>("validation_support", &M::validation_support),
      required("dirichlet_prior", &M::dirichlet_prior),
      required("shrinkage_to_confusion", &M::shrinkage_to_confusion),
      required("fallback", &M::fallback),
  };
};

template <>
struct RecordTraits<core::metrics::RankProbabilityCalibration> {
  using C = core::metrics::RankProbabilityCalibration;
  static constexpr std::string_view name = "RankProbabilityCalibration";
  // The shrinkage appears twice in the text, here and as shrinkage_to_confusion in the metadata;
  // rank_probability_calibration sets both to the same value.
  static constexpr auto fields = std::tuple{
      required("probabilities", &C::probabilities),
      required("shrinkage", &C::shrinkage),
      required("metadata", &C::metadata),
  };
};

}  // namespace venlora::json

namespace venlora::core::metrics {

std::string write_rank_probability_calibration(const RankProbabilityCalibration& calibration) {
  return json::to_json(calibration, json::Layout::compact);
}

}  // namespace venlora::core::metrics
