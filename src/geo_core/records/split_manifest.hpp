#pragma once
// Split folds, the provenance of a split and the manifest that carries both.
// Every manifest passes from_fields; none changes after it is built.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo_core/error.hpp"

namespace venlora::geo_core {

using DependencyVersions = std::map<std::string, std::string>;

struct SplitFold {
  std::string fold_id;
  std::vector<std::uint64_t> train_indices;
  std::vector<std::uint64_t> test_indices;

  friend bool operator==(const SplitFold&, const SplitFold&) = default;
};

// The provenance a split function builds from its caller's arguments before
// splitting; only build_split_metadata makes one.
struct SplitMetadata {
  std::uint64_t row_count = 0;  // rows of the caller's input
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  DependencyVersions dependency_versions;
  std::optional<std::uint64_t> random_seed;  // recorded only; never changes a fold
};

// Refuses a fingerprint without the "sha256:" prefix and a blank CRS note or
// model version.
GeoResult<SplitMetadata> build_split_metadata(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                              std::string model_version, DependencyVersions dependency_versions,
                                              std::optional<std::uint64_t> random_seed, std::uint64_t row_count);

struct SplitManifest {
  std::string split_id;
  std::string split_kind;
  std::uint64_t row_count = 0;
  std::vector<SplitFold> folds;
  std::string dataset_fingerprint;
  std::string coordinate_crs_note;
  std::string model_version;
  DependencyVersions dependency_versions;
  std::optional<std::uint64_t> random_seed;

  friend bool operator==(const SplitManifest&, const SplitManifest&) = default;

  // The validating constructor, fields in order.
  static GeoResult<SplitManifest> from_fields(std::string split_id, std::string split_kind, std::uint64_t row_count,
                                              std::vector<SplitFold> folds, std::string dataset_fingerprint,
                                              std::string coordinate_crs_note, std::string model_version,
                                              DependencyVersions dependency_versions,
                                              std::optional<std::uint64_t> random_seed);
  // The last step of every splitter: the folds with the metadata's provenance
  // (its row count is not consulted).
  static GeoResult<SplitManifest> make(std::string split_id, std::string split_kind, std::uint64_t row_count,
                                       std::vector<SplitFold> folds, SplitMetadata metadata);
  static GeoResult<SplitManifest> from_json(std::string_view text);
  GeoResult<std::string> to_json() const;
  // "sha256:" and four 64-bit FNV-1a passes over the compact JSON text: a
  // content fingerprint in the form of a dataset fingerprint, not a
  // cryptographic digest.
  GeoResult<std::string> hash() const;
};

// The four FNV-1a passes over bytes, as 64 lowercase hexadecimal digits.
std::string fnv1a_4x64_hex(std::string_view bytes);

}  // namespace venlora::geo_core
