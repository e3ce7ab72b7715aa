/*
 * Derives the pair values that fit and prediction must compute alike: keys, hashed buckets, unit
 * hash features and extra row columns. Expansion appends to a copy of the rows, so a row's own
 * features keep their positions. The day scale is measured on rows expanded with scale 1 and is
 * then passed to a later expansion.
 */
#include "neural/deep/directional_pair/features.hpp"

#include <cmath>

#include "neural/deep/schema_hash.hpp"

namespace venlora::neural::deep {

bool is_pair_network_architecture(std::string_view a) {
  return a == kPairEmbeddingMlp || is_pair_expanding_architecture(a);
}

bool is_pair_expanding_architecture(std::string_view a) { return a == kPairTemporalSsm || a == kPairRegimeMoe; }

// These widths must match the number of values append_calendar and append_identity push.
std::size_t pair_expansion_width(std::string_view a) {
  if (a == kPairTemporalSsm) return 4;
  if (a == kPairRegimeMoe) return 5;
  return 0;
}

std::string pair_key(std::string_view source_id, std::string_view target_id) {
  std::string key;
  key.reserve(source_id.size() + 2 + target_id.size());
  key.append(source_id).append("->").append(target_id);
  return key;
}

std::uint64_t pair_bucket_index(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count) {
  if (bucket_count < 2) return 0;
  // Hashed pairs land in 1 to count - 1, leaving bucket 0 free. With 8 buckets, a digest of 20
  // gives 20 % 7 + 1 = 7.
  return pair_text_digest(pair_key(source_id, target_id)) % (bucket_count - 1) + 1;
}

double hash_unit_feature(std::string_view text) {
  // Digests close to 2^64 round up when converted to double, so the result can be exactly 1.
  return static_cast<double>(pair_text_digest(text)) * 0x1.0p-64;
}

namespace {

void append_calendar(const DeepDirectionalPairRow& row, double day_scale, std::vector<double>& out) {
  const double days = row.timestamp ? static_cast<double>(*row.timestamp) / 86400.0 : 0.0;
  // Only this value is scaled; the waves below use the unscaled days, and a missing timestamp
  // counts as day 0. It must stay first of the four, as pair_day_scale finds it by its distance
  // from the end.
  out.push_back(days / day_scale);
  out.push_back(std::sin(days / 7.0));
  out.push_back(std::cos(days / 7.0));
  out.push_back(std::sin(days / 30.0));
}

void append_identity(const DeepDirectionalPairRow& row, std::size_t own, std::vector<double>& out) {
  out.push_back(hash_unit_feature(row.source_id));
  out.push_back(hash_unit_feature(row.target_id));
  out.push_back(hash_unit_feature(pair_key(row.source_id, row.target_id)));
  double sum = 0.0;
  // The output is the row's own feature vector, already grown by three hashes here, so the loop
  // stops at the count taken before expansion.
  for (std::size_t k = 0; k < own; ++k) sum += std::abs(row.features[k]);
  out.push_back(own == 0 ? 0.0 : sum / static_cast<double>(own));
  out.push_back(row.source_id == row.target_id ? 1.0 : 0.0);
}

}  // namespace

DirectionalPairRows expand_directional_pair_rows(const DirectionalPairRows& rows, std::string_view architecture,
                                                 double day_scale) {
  DirectionalPairRows out(rows);
  const bool temporal = architecture == kPairTemporalSsm;
  if (!temporal && architecture != kPairRegimeMoe) return out;
  for (auto& row : out) {
    const std::size_t own = row.features.size();
    row.features.reserve(own + pair_expansion_width(architecture));
    if (temporal) append_calendar(row, day_scale, row.features);
    else append_identity(row, own, row.features);
  }
  return out;
}

double pair_day_scale(const DirectionalPairRows& expanded, std::size_t count) {
  // The day value stands fourth from the end of every expanded row.
  double sum = 0.0;
  // Each row needs at least four features, which the temporal expansion guarantees.
  for (std::size_t i = 0; i < count; ++i) sum += expanded[i].features[expanded[i].features.size() - 4];
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double d = expanded[i].features[expanded[i].features.size() - 4] - mean;
    squares += d * d;
  }
  const double sd = std::sqrt(squares / static_cast<double>(count));
  // Days 1 and 3 have mean 2 and deviation 1; identical days give 0 and fall back to 1.
  return sd > 0.0 && std::isfinite(sd) ? sd : 1.0;
}

}  // namespace venlora::neural::deep
