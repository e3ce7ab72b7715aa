/*
 * Declares the JSON members of folds and manifests and instantiates both codecs, which the header
 * declares as extern templates. The tables state names and presence only; rules on content apply
 * later, when SplitManifest::from_json passes the fields to from_fields.
 */
#include "geo_core/records/split_manifest_json.hpp"

#include "support/json/record.hpp"

namespace venlora::json {

template <>
struct RecordTraits<geo_core::SplitFold> {
  using F = geo_core::SplitFold;
  static constexpr std::string_view name = "SplitFold";
  static constexpr auto fields = std::tuple{required("fold_id", &F::fold_id),
                                            required("train_indices", &F::train_indices),
                                            required("test_indices", &F::test_indices)};
};

template <>
struct RecordTraits<geo_core::SplitManifest> {
  using M = geo_core::SplitManifest;
  static constexpr std::string_view name = "SplitManifest";
  static constexpr auto fields = std::tuple{
      required("split_id", &M::split_id),
      required("split_kind", &M::split_kind),
      required("row_count", &M::row_count),
      required("folds", &M::folds),
      required("dataset_fingerprint", &M::dataset_fingerprint),
      required("coordinate_crs_note", &M::coordinate_crs_note),
      required("model_version", &M::model_version),
      required("dependency_versions", &M::dependency_versions),
      optional("random_seed", &M::random_seed),
  };
};

// The instantiations follow both tables, because a specialization must be declared before the
// first use that would otherwise instantiate the primary template.
template struct DeclaredCodec<geo_core::SplitFold>;
template struct DeclaredCodec<geo_core::SplitManifest>;

}  // namespace venlora::json
