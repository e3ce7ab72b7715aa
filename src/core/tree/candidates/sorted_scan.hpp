#pragma once
// The sorted-list scan shared by the oblique-line and disc searches, and its cut rules.
#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "core/tree/candidates/keyed_search.hpp"
#include "core/tree/candidates/scratch.hpp"
#include "core/tree/config.hpp"
#include "core/tree/value_order.hpp"
#include "support/parallel.hpp"

namespace venlora::core {

// The fast path's winner of one value list.
struct SpatialProposal {
  Split split;
  double gain = 0.0;
  std::uint64_t split_position = 0;
  std::uint64_t left_count = 0;
  std::uint64_t right_count = 0;
  BinStats left;
  BinStats right;
};

// A cut c with (low - c) <= 0 and !((high - c) <= 0), the routing of a margin
// value - cut: the midpoint when it does, else another finite cut, else none.
std::optional<double> separating_cut(double low, double high);
// The same for radii over squared distances, routed by sqrt(q) - radius.
std::optional<double> separating_radius(double low_squared, double high_squared);

// The two cut rules as the scans take them. A scan asks at every boundary
// that would replace its winner whether a cut exists, and computes the cut of
// the final winner only; `exists` settles the common cases without the cut's
// arithmetic and defers to the rule otherwise.
struct LineCut {
  std::optional<double> operator()(double low, double high) const { return separating_cut(low, high); }
  // Finite low < high: low itself separates them.
  static bool exists(double low, double high) {
    return (std::isfinite(low) && std::isfinite(high) && low < high) || separating_cut(low, high).has_value();
  }
};
struct RadiusCut {
  std::optional<double> operator()(double low_q, double high_q) const { return separating_radius(low_q, high_q); }
  // With low_q zero or normal and high_q finite and more than a relative
  // 2^-40 above it, the two square roots round apart, and the lower one separates.
  static bool exists(double low_q, double high_q) {
    const bool apart = (low_q == 0.0 || low_q >= std::numeric_limits<double>::min()) && std::isfinite(high_q) &&
                       high_q > low_q * (1.0 + 0x1p-40);
    return apart || separating_radius(low_q, high_q).has_value();
  }
};
template <class CutOf>
bool cut_exists(CutOf& cut_of, double low, double high) {
  using Rule = std::remove_cvref_t<CutOf>;
  if constexpr (std::is_same_v<Rule, LineCut> || std::is_same_v<Rule, RadiusCut>)
    return Rule::exists(low, high);
  else
    return cut_of(low, high).has_value();
}

// Gains of up to kGainBlock consecutive boundaries from their left sums
// (weight, w*y, w*y^2) and the list's totals, each exactly
// parent - sse(left) - sse(totals - left); AVX2 where the processor has it,
// lane for lane the same operations. True when some gain exceeds `top` (a
// NaN exceeds nothing).
inline constexpr std::size_t kGainBlock = 64;
struct GainBlock {
  double w[kGainBlock], wy[kGainBlock], wy2[kGainBlock], gain[kGainBlock];
};
bool block_gains(GainBlock& b, std::size_t count, const BinStats& totals, double parent, double top);

// One entry of a sorted list as the scan reads it: its value and its row's
// weight and target. The scan forms the terms w*y and y*(w*y) as it adds
// them: the list is read twice, and a narrower entry is less to read.
struct ScanEntry {
  double value, w, y;
};
// The same where every weight is exactly 1: the sums come out the same, the
// entry a third narrower.
struct UnitScanEntry {
  double value, y;
  static constexpr double w = 1.0;
};

// Scans sorted entries (ScanEntry or UnitScanEntry) once; `make_split(cut)`
// builds the split of a boundary, `cut_of(low, high)` its cut. `right_extra`
// holds rows outside the list that route right at every cut.
template <class Entry, class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_entries(std::span<const Entry> entries, const BinStats& right_extra,
                                                   std::uint64_t min_samples_leaf, double parent_loss,
                                                   CutOf&& cut_of, MakeSplit&& make_split);

// The same over a sorted (value, row) list, the terms read from the rows.
template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t min_samples_leaf, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split);

template <class Entry, class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_entries(std::span<const Entry> e, const BinStats& right_extra,
                                                   std::uint64_t m, double parent_loss, CutOf&& cut_of,
                                                   MakeSplit&& make_split) {
  const std::uint64_t n = e.size();
  const std::uint64_t total_count = n + right_extra.count;
  if (total_count < 2 * m || n < 1) return std::nullopt;
  // The running sums after each chunk's first entries are the running totals
  // there: the same additions in the same order as one pass.
  const std::size_t chunks = (n + kNodeRowChunk - 1) / kNodeRowChunk;
  std::vector<BinStats> chunk_start(chunks);
  auto add = [&](BinStats& s, std::uint64_t i) {
    const double wy = e[i].w * e[i].y;
    s.count += 1;
    s.sum_w += e[i].w;
    s.sum_wy += wy;
    s.sum_wy2 += e[i].y * wy;
  };
  BinStats totals;
  for (std::size_t k = 0; k < chunks; ++k) {
    chunk_start[k] = totals;
    const std::uint64_t hi = std::min<std::uint64_t>(n, (k + 1) * kNodeRowChunk);
    for (std::uint64_t i = k * kNodeRowChunk; i < hi; ++i) add(totals, i);
  }
  totals += right_extra;
  const double parent = parent_loss == 0.0 ? sse(totals) : parent_loss;
  // A boundary after entry i is scored when the values differ and both sides
  // hold enough rows, and takes part when a cut separates them. Chunks score
  // their boundaries side by side, each resuming from its running sums.
  //
  // In one pass in list order a boundary replaces the winner only when its
  // gain exceeds every earlier gain that took part (the winner stays within
  // 1e-12 above each of those, or is a NaN that nothing replaces). So each
  // chunk keeps its first boundary that takes part and those whose gain
  // exceeds every earlier one of the chunk, and the keep-better rule walks
  // just those, in list order: the winner is the one pass's.
  struct Scored {
    std::uint64_t position;
    double gain;
  };
  std::vector<std::vector<Scored>> kept(chunks);
  // The running sums of a block of boundaries are added one after the other,
  // then their gains are formed side by side; a block whose gains exceed no
  // earlier one of the chunk holds no boundary the chunk keeps.
  auto score_chunk = [&](std::size_t k) {
    const Entry* p = e.data();
    const std::uint64_t lo = k * kNodeRowChunk;
    const std::uint64_t hi = std::min<std::uint64_t>(n - 1, (k + 1) * kNodeRowChunk);
    double lw = chunk_start[k].sum_w, lwy = chunk_start[k].sum_wy, lwy2 = chunk_start[k].sum_wy2;
    const std::uint64_t tc = total_count, mm = m;
    double top = -std::numeric_limits<double>::infinity();
    bool any = false;
    std::vector<Scored>& out = kept[k];
    GainBlock block;
    for (std::uint64_t b0 = lo; b0 < hi; b0 += kGainBlock) {
      const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kGainBlock, hi - b0));
      for (std::size_t j = 0; j < count; ++j) {
        const double w = p[b0 + j].w, y = p[b0 + j].y, wy = w * y;
        lw += w;
        lwy += wy;
        lwy2 += y * wy;
        block.w[j] = lw;
        block.wy[j] = lwy;
        block.wy2[j] = lwy2;
      }
      if (!block_gains(block, count, totals, parent, top) && any) continue;
      for (std::size_t j = 0; j < count; ++j) {
        const std::uint64_t i = b0 + j, lc = i + 1, rc = tc - lc;
        if (!(p[i].value != p[i + 1].value && lc >= mm && rc >= mm)) continue;
        const double g = block.gain[j];
        if (any && !(g > top)) continue;
        if (!cut_exists(cut_of, p[i].value, p[i + 1].value)) continue;
        out.push_back({i, g});
        any = true;
        if (g > top) top = g;
      }
    }
  };
  if (n >= kParallelNodeRows)
    parallel::parallel_for(0, chunks, score_chunk);
  else
    for (std::size_t k = 0; k < chunks; ++k) score_chunk(k);
  std::optional<SpatialProposal> out;
  for (const std::vector<Scored>& chunk : kept) {
    for (const auto& [i, gain] : chunk) {
      if (out && !(gain > out->gain + 1e-12)) continue;
      if (!out) out.emplace();
      out->gain = gain;
      out->split_position = i;
      out->left_count = i + 1;
      out->right_count = total_count - (i + 1);
    }
  }
  if (!out) return out;
  const double best_cut = *cut_of(e[out->split_position].value, e[out->split_position + 1].value);
  // Only the winner's left sums are needed: resumed from its chunk.
  const std::size_t k = out->split_position / kNodeRowChunk;
  BinStats left = chunk_start[k];
  for (std::uint64_t i = k * kNodeRowChunk; i <= out->split_position; ++i) add(left, i);
  out->left = left;
  out->right = totals - out->left;
  out->split = make_split(best_cut);
  return out;
}

template <class CutOf, class MakeSplit>
std::optional<SpatialProposal> scan_sorted_values(std::span<const ValueRow> list, const BinStats& right_extra,
                                                  std::span<const double> targets, std::span<const double> weights,
                                                  std::uint64_t m, double parent_loss, CutOf&& cut_of,
                                                  MakeSplit&& make_split) {
  const std::uint64_t n = list.size();
  if (n + right_extra.count < 2 * m || n < 1) return std::nullopt;
  // Each row's weight and target gathered once in list order, in parallel
  // chunks (the reads are scattered).
  ScratchArray<ScanEntry> entries;
  fill_per_position(n, entries, [&](std::size_t i) {
    return ScanEntry{list[i].value, weights[list[i].row], targets[list[i].row]};
  });
  return scan_sorted_entries(std::span<const ScanEntry>(entries), right_extra, m, parent_loss, cut_of, make_split);
}

}  // namespace venlora::core
