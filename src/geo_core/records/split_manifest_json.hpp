#pragma once
#include "geo_core/records/split_manifest.hpp"
#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::SplitFold> {
  static constexpr std::string_view name = "SplitFold";
  static constexpr auto fields = std::tuple{
      required("fold_id", &geo_core::SplitFold::fold_id),
      required("train_indices", &geo_core::SplitFold::train_indices),
      required("test_indices", &geo_core::SplitFold::test_indices),
  };
};

template <>
struct RecordTraits<geo_core::SplitManifest> {
  static constexpr std::string_view name = "SplitManifest";
  static constexpr auto fields = std::tuple{
      required("split_id", &geo_core::SplitManifest::split_id),
      required("split_kind", &geo_core::SplitManifest::split_kind),
      required("row_count", &geo_core::SplitManifest::row_count),
      required("folds", &geo_core::SplitManifest::folds),
      required("dataset_fingerprint", &geo_core::SplitManifest::dataset_fingerprint),
      required("coordinate_crs_note", &geo_core::SplitManifest::coordinate_crs_note),
      required("model_version", &geo_core::SplitManifest::model_version),
      required("dependency_versions", &geo_core::SplitManifest::dependency_versions),
      optional("random_seed", &geo_core::SplitManifest::random_seed),
  };
};

}  // namespace venlora::json
