/*
 * Builds, checks, reads and writes split manifests. Plain fields, folds with metadata and JSON
 * text all end in from_fields, which checks the ids, then the provenance, then the folds. Folds
 * are checked either with a mark table or by sorting, depending on how row_count compares with the
 * number of indices, and both ways give the same verdict and message. The hash runs over the text
 * that to_json returns.
 */
#include "geo_core/records/split_manifest.hpp"

#include <algorithm>

#include "geo_core/records/json_text.hpp"
#include "geo_core/records/split_manifest_json.hpp"
#include "support/datetime.hpp"

namespace venlora::geo_core {

namespace {

constexpr std::string_view kFingerprintPrefix = "sha256:";

bool blank(std::string_view text) { return datetime::trim_unicode_whitespace(text).empty(); }

// Shared by build_split_metadata and from_fields, so provenance that reaches make inside a
// SplitMetadata is tested a second time.
GeoStatus check_provenance(std::string_view fingerprint, std::string_view crs_note, std::string_view model_version) {
  if (!fingerprint.starts_with(kFingerprintPrefix) || blank(crs_note) || blank(model_version))
    return invalid_input("metadata requires sha256 dataset_fingerprint, CRS note, and model version");
  return {};
}

// Sorted copy; false when an index repeats or the sequence is empty.
bool sorted_distinct(const std::vector<std::uint64_t>& indices, std::vector<std::uint64_t>& sorted) {
  sorted = indices;
  std::sort(sorted.begin(), sorted.end());
  // Sorting puts equal indices side by side, so comparing neighbours finds any repeat: {4, 1, 4}
  // becomes {1, 4, 4} and is refused.
  return !sorted.empty() && std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Both inputs must be ascending. The side with the smaller value advances, since that value cannot
// turn up later in the other. For {1, 4} and {2, 4}, 1 < 2 moves a, 4 > 2 moves b, then 4 meets 4
// and the answer is false.
bool disjoint(const std::vector<std::uint64_t>& a, const std::vector<std::uint64_t>& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i] == b[j]) return false;
    if (a[i] < b[j])
      ++i;
    else
      ++j;
  }
  return true;
}

// A malformed fold outranks an index outside the rows when both apply; the two checkers rely on
// this order to agree on the message.
GeoStatus fold_error(bool valid, bool inside) {
  if (!valid) return invalid_input("invalid split fold");
  if (!inside) return invalid_input("fold index outside row_count");
  return {};
}

// The fold checks by sorting: for row counts far above the fold sizes.
GeoStatus check_fold_sorted(const SplitFold& fold, std::uint64_t row_count) {
  std::vector<std::uint64_t> train, test;
  // The order of the conditions matters: disjoint needs both sorted copies, and back() below is
  // reached only when valid has shown that neither copy is empty.
  bool valid = !fold.fold_id.empty() && sorted_distinct(fold.train_indices, train) &&
               sorted_distinct(fold.test_indices, test) && disjoint(train, test);
  // The sorted sequences end in their largest index.
  return fold_error(valid, valid && train.back() < row_count && test.back() < row_count);
}

// The same checks with one mark per row (1 train, 2 test), reset after each
// fold; indices beyond the rows go to the sorted checks.
class FoldChecker {
 public:
  explicit FoldChecker(std::uint64_t row_count) : row_count_(row_count), marks_(row_count, 0) {}

  GeoStatus check(const SplitFold& fold) {
    bool valid = !fold.fold_id.empty() && !fold.train_indices.empty() && !fold.test_indices.empty();
    bool inside = true;
    for (std::uint64_t r : fold.train_indices) {
      if (r >= row_count_) {
        inside = false;
      } else {
        // A nonzero mark means the row already came up in this fold. Once false, valid stays
        // false, while marking goes on to the end.
        valid = valid && marks_[r] == 0;
        marks_[r] = 1;
      }
    }
    for (std::uint64_t r : fold.test_indices) {
      if (r >= row_count_) {
        inside = false;
      } else {
        // Either mark refuses the row: 2 is a repeat within test, 1 a row shared with train. Train
        // {0, 2} with test {2} finds marks_[2] == 1.
        valid = valid && marks_[r] == 0;
        marks_[r] = 2;
      }
    }
    // Clearing through the fold's own indices costs time by fold size, not by row_count. It has to
    // happen before the returns below, or the next fold would meet stale marks.
    for (std::uint64_t r : fold.train_indices)
      if (r < row_count_) marks_[r] = 0;
    for (std::uint64_t r : fold.test_indices)
      if (r < row_count_) marks_[r] = 0;
    // Repeats among the indices beyond the rows decide between the two messages.
    if (valid && !inside) return check_fold_sorted(fold, row_count_);
    return fold_error(valid, inside);
  }

 private:
  std::uint64_t row_count_;
  // All zero whenever check is entered.
  std::vector<std::uint8_t> marks_;
};

GeoStatus check_folds(const std::vector<SplitFold>& folds, std::uint64_t row_count) {
  std::uint64_t total = 0;
  for (const auto& fold : folds) total += fold.train_indices.size() + fold.test_indices.size();
  // Marks only for row counts the folds themselves bound (row_count comes
  // from outside input, so it never sizes an allocation on its own).
  if (row_count <= total + 4096) {
    // Two folds of 8 train and 2 test indices give a total of 20, so marks serve up to 4116 rows
    // and sorting takes over from 4117.
    FoldChecker checker(row_count);
    for (const auto& fold : folds) VL_CHECK(checker.check(fold));
    return {};
  }
  for (const auto& fold : folds) VL_CHECK(check_fold_sorted(fold, row_count));
  return {};
}

}  // namespace

GeoResult<SplitMetadata> build_split_metadata(std::string dataset_fingerprint, std::string coordinate_crs_note,
                                              std::string model_version, DependencyVersions dependency_versions,
                                              std::optional<std::uint64_t> random_seed, std::uint64_t row_count) {
  VL_CHECK(check_provenance(dataset_fingerprint, coordinate_crs_note, model_version));
  return SplitMetadata{row_count,
                       std::move(dataset_fingerprint),
                       std::move(coordinate_crs_note),
                       std::move(model_version),
                       std::move(dependency_versions),
                       random_seed};
}

GeoResult<SplitManifest> SplitManifest::from_fields(std::string split_id, std::string split_kind,
                                                    std::uint64_t row_count, std::vector<SplitFold> folds,
                                                    std::string dataset_fingerprint, std::string coordinate_crs_note,
                                                    std::string model_version, DependencyVersions dependency_versions,
                                                    std::optional<std::uint64_t> random_seed) {
  // The test for an empty list belongs here, because check_folds has nothing to loop over in that
  // case and would accept it.
  if (blank(split_id) || blank(split_kind) || folds.empty())
    return invalid_input("split manifests require ids and at least one fold");
  VL_CHECK(check_provenance(dataset_fingerprint, coordinate_crs_note, model_version));
  VL_CHECK(check_folds(folds, row_count));
  // The moves come last, since the checks above read the same parameters.
  return SplitManifest{std::move(split_id),
                       std::move(split_kind),
                       row_count,
                       std::move(folds),
                       std::move(dataset_fingerprint),
                       std::move(coordinate_crs_note),
                       std::move(model_version),
                       std::move(dependency_versions),
                       random_seed};
}

GeoResult<SplitManifest> SplitManifest::make(std::string split_id, std::string split_kind, std::uint64_t row_count,
                                             std::vector<SplitFold> folds, SplitMetadata metadata) {
  return from_fields(std::move(split_id), std::move(split_kind), row_count, std::move(folds),
                     std::move(metadata.dataset_fingerprint), std::move(metadata.coordinate_crs_note),
                     std::move(metadata.model_version), std::move(metadata.dependency_versions),
                     metadata.random_seed);
}

GeoResult<SplitManifest> SplitManifest::from_json(std::string_view text) {
  auto m = VL_TRY(read_record_text<SplitManifest>(text));
  // The parsed manifest has only been decoded so far; passing its fields on applies the same rules
  // as direct construction.
  return from_fields(std::move(m.split_id), std::move(m.split_kind), m.row_count, std::move(m.folds),
                     std::move(m.dataset_fingerprint), std::move(m.coordinate_crs_note), std::move(m.model_version),
                     std::move(m.dependency_versions), m.random_seed);
}

GeoResult<std::string> SplitManifest::to_json() const { return write_record_text(*this); }

std::string fnv1a_4x64_hex(std::string_view bytes) {
  constexpr std::uint64_t kOffset = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  // Four states run over the same bytes and differ only in their starting value; the products wrap
  // modulo 2^64.
  std::uint64_t h[4] = {kOffset, kOffset ^ 1, kOffset ^ 2, kOffset ^ 3};
  // Taking each byte as unsigned keeps values from 0x80 up from being sign-extended into the high
  // bits of v where char is signed.
  for (unsigned char b : bytes)
    for (auto& v : h) v = (v ^ b) * kPrime;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(64, '0');
  // The highest digit comes first: d = 0 shifts by 60 and d = 15 by 0. Pass p fills positions 16p
  // to 16p + 15, so leading zeros are kept.
  for (int p = 0; p < 4; ++p)
    for (int d = 0; d < 16; ++d) out[p * 16 + d] = kDigits[(h[p] >> (60 - 4 * d)) & 0xF];
  return out;
}

GeoResult<std::string> SplitManifest::hash() const {
  // Any change in how the JSON is written also changes the hash of an otherwise equal manifest.
  auto text = VL_TRY(to_json());
  return std::string(kFingerprintPrefix) + fnv1a_4x64_hex(text);
}

}  // namespace venlora::geo_core
