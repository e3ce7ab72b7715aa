/*
 * Builds a graph time series frame from its parts and refuses it with a message at the first rule
 * it breaks. from_numpy moves the parts in and then calls validate, whose checks run in an order
 * where later ones index by shapes that earlier ones have established. Role names are decoded as
 * UTF-8 to find blank ones. Whether any cell is left to learn from is a separate question,
 * answered by check_some_target_active.
 */
#include "geo_st/graph/frame.hpp"

#include <cmath>


namespace venlora::geo_st {

namespace {

// Tests the first two axes only: for covariates each inner entry is itself a feature list, whose
// length validate compares later.
template <class R>
bool has_shape(const std::vector<R>& rows, std::size_t t, std::size_t n) {
  if (rows.size() != t) return false;
  for (const auto& r : rows)
    if (r.size() != n) return false;
  return true;
}

// Unicode white space, as the roles are trimmed at both ends: a role is
// blank when every code point is white space.
bool is_blank(const std::string& s);

}  // namespace

// Returns at the first cell that qualifies, so an empty target is refused too. validate does not
// call this, and a frame can pass there and still fail here.
GeoStStatus check_some_target_active(const GraphTemporalFrame& f, LearnedCells cells) {
  for (std::size_t t = 0; t < f.target.size(); ++t)
    for (std::size_t n = 0; n < f.target[t].size(); ++n)
      if (cells == LearnedCells::Active ? f.is_active(t, n) : f.is_observed(t, n)) return {};
  return invalid_frame("target mask must leave at least one target cell active");
}

GeoStResult<GraphTemporalFrame> GraphTemporalFrame::from_numpy(
    std::vector<std::string> node_ids, std::vector<std::int64_t> timestamps, Rows target,
    std::optional<std::vector<Rows>> covariates, CsrAdjacency adjacency, std::uint64_t horizon, std::string frequency,
    std::optional<std::vector<bool>> owner_mask, std::optional<MaskRows> target_mask,
    std::optional<MaskRows> imputed_mask, std::optional<Rows> target_weights,
    std::optional<std::vector<std::string>> covariate_roles) {
  GraphTemporalFrame f;
  f.node_ids = std::move(node_ids);
  f.timestamps = std::move(timestamps);
  f.target = std::move(target);
  f.adjacency = std::move(adjacency);
  f.horizon = horizon;
  f.frequency = std::move(frequency);
  f.covariates = std::move(covariates);
  f.owner_mask = std::move(owner_mask);
  f.target_mask = std::move(target_mask);
  f.imputed_mask = std::move(imputed_mask);
  f.target_weights = std::move(target_weights);
  f.covariate_roles = std::move(covariate_roles);
  // Validation needs the whole frame, since most checks compare one field with another. On failure
  // the frame is dropped together with the inputs moved into it.
  VL_TRY(f.validate());
  return f;
}

GeoStStatus GraphTemporalFrame::validate() const {
  const std::size_t n = node_ids.size();
  const std::size_t t = target.size();
  if (n == 0) return invalid_frame("node ids cannot be empty");
  if (owner_mask) {
    bool any = false;
    for (bool b : *owner_mask) any = any || b;
    // An empty mask leaves any false, and a mask of the right length with no owner is refused as
    // well.
    if (owner_mask->size() != n || !any)
      return invalid_frame("owner mask must match node ids and select at least one owner");
  }
  if (timestamps.size() != t) return invalid_frame("timestamps and target must have the same length");
  // With 10 time steps a horizon of 9 passes and 10 fails. Passing also means at least 2 steps,
  // which the access to the first covariate cell below relies on.
  if (horizon < 1 || horizon >= t) return invalid_frame("target length must exceed a positive horizon");
  // Both masks are checked before the target loop, which asks is_active about every cell.
  if (target_mask && !has_shape(*target_mask, t, n))
    return invalid_frame("target mask must have shape [time, node]");
  if (imputed_mask && !has_shape(*imputed_mask, t, n))
    return invalid_frame("imputed mask must have shape [time, node]");
  if (target_weights) {
    bool ok = target_weights->size() == t;
    // Testing ok first keeps the loop from indexing a weight list of the wrong length, and ends it
    // after the first bad row.
    for (std::size_t i = 0; ok && i < t; ++i) {
      const auto& row = (*target_weights)[i];
      if (row.size() != n) {
        ok = false;
        break;
      }
      // NaN needs the isfinite test, because it compares false with w < 0.0. A weight of zero is
      // allowed.
      for (double w : row)
        if (!std::isfinite(w) || w < 0.0) ok = false;
    }
    if (!ok) return invalid_frame("target weights must be finite, non-negative, and have shape [time, node]");
  }
  for (std::size_t i = 0; i < t; ++i) {
    const auto& row = target[i];
    if (row.size() != n) return invalid_frame("active target values must be finite with shape [time, node]");
    // Inactive cells may hold NaN or infinity. The width test above keeps row[j] in range.
    for (std::size_t j = 0; j < n; ++j)
      if (is_active(i, j) && !std::isfinite(row[j]))
        return invalid_frame("active target values must be finite with shape [time, node]");
  }
  VL_TRY(CsrAdjacency::check(adjacency.indptr, adjacency.indices, adjacency.data, n));
  if (!covariates && covariate_roles) return invalid_frame("covariate roles require covariates");
  if (covariates) {
    if (!has_shape(*covariates, t, n)) return invalid_frame("covariates must have shape [time, node, feature]");
    // The first cell sets the feature count that every other cell must match. It exists because
    // there is at least one node and one step by now.
    const std::size_t f = (*covariates)[0][0].size();
    bool ok = f >= 1;
    for (std::size_t i = 0; ok && i < t; ++i)
      for (const auto& entry : (*covariates)[i]) {
        if (entry.size() != f) {
          ok = false;
          // This leaves only the loop over nodes; the ok test in the outer loop then stops the
          // time steps.
          break;
        }
        for (double v : entry)
          if (!std::isfinite(v)) ok = false;
      }
    if (!ok) return invalid_frame("covariates must have a non-empty, finite, consistent feature axis");
    if (covariate_roles) {
      // One role is needed per feature, none of them blank; repeated names are accepted.
      bool roles_ok = covariate_roles->size() == f;
      for (const auto& r : *covariate_roles)
        if (is_blank(r)) roles_ok = false;
      if (!roles_ok) return invalid_frame("covariate roles must name every covariate channel");
    }
  }
  return {};
}

namespace {

// Takes a decoded code point, not a byte: 0xA0 alone is a space here, while as a byte it may be
// part of another character.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// An empty string never enters the loop and counts as blank; the first character that is not white
// space ends the scan.
bool is_blank(const std::string& s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length, and each following byte adds six bits. E3 80 80 has
    // length 3, starts at 3 and becomes 0x3000, which is white space.
    std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    // A sequence cut off by the end of the string makes the role non-blank and is not read past
    // the end.
    if (i + len > s.size()) return false;
    std::uint32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (!is_white_space(c)) return false;
    i += len;
  }
  return true;
}

}  // namespace

}  // namespace venlora::geo_st
