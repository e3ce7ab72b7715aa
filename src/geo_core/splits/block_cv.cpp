#include "geo_core/splits/block_cv.hpp"

#include <algorithm>
#include <bit>
#include <map>
#include <string_view>
#include <tuple>

namespace venlora::geo_core {

namespace {

// Maps a coordinate onto a signed integer whose order is the IEEE total
// order, except that -0.0 and +0.0 share the key of +0.0: rounding a small
// negative coordinate gives -0.0, and it names the same point as 0.0. Frames
// with one zero only keep the order and sites they had.
std::int64_t coordinate_order_key(double v) {
  if (v == 0.0) v = 0.0;
  auto bits = std::bit_cast<std::int64_t>(v);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

// floor(k n / K) in exact arithmetic for k <= K <= n.
std::uint64_t block_boundary(std::uint64_t k, std::uint64_t n, std::uint64_t folds) {
  std::uint64_t q = n / folds, r = n % folds;
  // k q <= n fits; k r < K^2 may not, so that part is divided bit by bit.
  if (r == 0 || k <= UINT64_MAX / r) return k * q + k * r / folds;
  std::uint64_t quotient = 0, remainder = 0;
  for (int bit = 63; bit >= 0; --bit) {
    // k r built bit by bit from the top as quotient * folds + remainder,
    // remainder < folds: double, then add r for a set bit of k.
    bool carry = remainder >> 63;
    remainder <<= 1;
    quotient <<= 1;
    if (carry || remainder >= folds) {
      remainder -= folds;
      quotient |= 1;
    }
    if ((k >> bit) & 1) {
      std::uint64_t sum = remainder + r;
      bool wrapped = sum < remainder;
      if (wrapped || sum >= folds) {
        sum -= folds;
        quotient += 1;
      }
      remainder = sum;
    }
  }
  return k * q + quotient;
}

}  // namespace

GeoResult<SplitManifest> spatial_block_cv(const CoordinateMatrix& coords, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id) {
  const std::uint64_t n = coords.x.size();
  if (n_folds < 2 || n_folds > n) return invalid_input("n_folds must be between 2 and row count");

  struct Key {
    std::int64_t x, y;
    std::uint64_t row;
  };
  std::vector<Key> keys(n);
  for (std::uint64_t i = 0; i < n; ++i) keys[i] = {coordinate_order_key(coords.x[i]), coordinate_order_key(coords.y[i]), i};
  // The row position as last key makes the sort stable.
  std::sort(keys.begin(), keys.end(),
            [](const Key& a, const Key& b) { return std::tie(a.x, a.y, a.row) < std::tie(b.x, b.y, b.row); });
  std::vector<std::uint64_t> order(n);
  for (std::uint64_t i = 0; i < n; ++i) order[i] = keys[i].row;

  // Rows of equal coordinates (one site) are one run of the order and never
  // straddle a cut. site_start holds the first position of every run, then n.
  std::vector<std::uint64_t> site_start{0};
  for (std::uint64_t i = 1; i < n; ++i)
    if (keys[i].x != keys[i - 1].x || keys[i].y != keys[i - 1].y) site_start.push_back(i);
  site_start.push_back(n);
  const std::uint64_t sites = site_start.size() - 1;
  if (n_folds > sites) return invalid_input("n_folds must fit the number of distinct points");

  // Cut k of the equal-count blocks moves to the nearest site boundary (back
  // on a tie, so the site joins the later block). A cut already between sites
  // stays, so such frames keep the equal-count folds. A site larger than a
  // block can draw two cuts to one boundary, or one to an end: each cut then
  // takes at least the boundary after the previous cut and leaves one site
  // for every block after it, so that no block is empty.
  std::vector<std::uint64_t> cut(n_folds + 1, 0);  // indices into site_start
  cut[n_folds] = sites;
  for (std::uint64_t k = 1; k < n_folds; ++k) {
    const std::uint64_t at = block_boundary(k, n, n_folds);
    auto j = static_cast<std::uint64_t>(std::lower_bound(site_start.begin(), site_start.end(), at) - site_start.begin());
    if (site_start[j] != at && at - site_start[j - 1] <= site_start[j] - at) --j;
    cut[k] = std::max(std::clamp(j, k, sites - n_folds + k), cut[k - 1] + 1);
  }

  std::vector<SplitFold> folds(n_folds);
  for (std::uint64_t k = 0; k < n_folds; ++k) {
    const std::uint64_t lo = site_start[cut[k]], hi = site_start[cut[k + 1]];
    SplitFold& fold = folds[k];
    fold.fold_id = "block_" + std::to_string(k);
    fold.test_indices.assign(order.begin() + lo, order.begin() + hi);
    std::sort(fold.test_indices.begin(), fold.test_indices.end());
    fold.train_indices.reserve(n - (hi - lo));
    fold.train_indices.insert(fold.train_indices.end(), order.begin(), order.begin() + lo);
    fold.train_indices.insert(fold.train_indices.end(), order.begin() + hi, order.end());
  }
  return SplitManifest::make(std::move(split_id), "spatial_block_cv", n, std::move(folds), std::move(metadata));
}

GeoResult<SplitManifest> group_spatial_cv(std::span<const std::string> labels, std::uint64_t n_folds,
                                          SplitMetadata metadata, std::string split_id) {
  const std::uint64_t n = labels.size();
  if (n != metadata.row_count) return invalid_input("groups length must match row_count");
  // Byte-wise order of the labels (std::string_view compares as unsigned bytes).
  std::map<std::string_view, std::uint64_t> distinct;
  for (const auto& label : labels) distinct.emplace(label, 0);
  if (n_folds < 2 || n_folds > distinct.size()) return invalid_input("n_folds must fit the number of groups");
  std::uint64_t position = 0;
  for (auto& [label, fold] : distinct) fold = position++ % n_folds;
  std::vector<std::uint64_t> fold_of_row(n);
  for (std::uint64_t r = 0; r < n; ++r) fold_of_row[r] = distinct.find(labels[r])->second;

  std::vector<SplitFold> folds(n_folds);
  for (std::uint64_t k = 0; k < n_folds; ++k) {
    SplitFold& fold = folds[k];
    fold.fold_id = "group_" + std::to_string(k);
    for (std::uint64_t r = 0; r < n; ++r) (fold_of_row[r] == k ? fold.test_indices : fold.train_indices).push_back(r);
  }
  return SplitManifest::make(std::move(split_id), "group_spatial_cv", n, std::move(folds), std::move(metadata));
}

}  // namespace venlora::geo_core
