/*
 * Finds, for each lane, the related lanes with the highest evidence scores and turns those scores
 * into shares of their sum. search_lane_relationships first indexes the lanes by id and the priors
 * by lane pair, then transposes the residual rows into one column per lane. After that it maps
 * score_lane_candidates over the lanes; those calls share the lookup, the columns and the frame
 * read-only, so the indexing has to be finished before the map starts. column_correlation supplies
 * both the score's residual evidence and the base that weekday_comovement_weights blends into its
 * seven factors.
 */
#include "geo_st/market/lanes/relationships.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <utility>

#include "geo_st/market/lanes/weekday_weights.hpp"
#include "support/parallel.hpp"
#include "support/result.hpp"

namespace venlora::geo_st {

namespace {

using Kind = MarketRelationshipKind;

struct LaneCandidate {
  std::size_t lane = 0;
  double score = 0.0;
  std::vector<Kind> kinds;
};

// Built once on the calling thread, then only read by the lanes' searches.
struct Lookup {
  std::map<std::string, std::vector<std::size_t>> by_origin;
  std::map<std::string, std::vector<std::size_t>> by_destination;
  std::map<std::pair<std::string, std::string>, std::vector<std::size_t>> by_pair;
  // Keyed by (source, target), so a prior counts in its source lane's search only. The pointers
  // refer into the frame's expert_priors, which must outlive the lookup.
  std::map<std::pair<std::size_t, std::size_t>, const ExpertRelationshipPrior*> priors;
};

// The residuals and flags lane by lane, so that each pair's passes run over
// contiguous memory; the same values in the same time order as the rows.
struct Columns {
  std::size_t steps = 0;
  // Lane k fills elements k * steps up to (k + 1) * steps: with 3 steps, lane 2 is elements 6 to
  // 8.
  std::vector<double> values;
  std::vector<std::uint8_t> seen;
  std::vector<std::uint8_t> weekdays;  // of the steps the timestamps reach
  LaneColumn lane(std::size_t k) const {
    return {std::span(values).subspan(k * steps, steps), std::span(seen).subspan(k * steps, steps)};
  }
};

Columns lane_columns(const ValueRows& residuals, const FlagRows& observed, const std::vector<std::int64_t>& ts,
                     std::size_t lanes) {
  Columns c;
  c.steps = std::min(residuals.size(), observed.size());
  c.values.resize(lanes * c.steps);
  c.seen.resize(lanes * c.steps);
  for (std::size_t t = 0; t < c.steps; ++t) {
    VL_ASSERT(residuals[t].size() >= lanes && observed[t].size() >= lanes, "a row shorter than the lanes");
    for (std::size_t k = 0; k < lanes; ++k) {
      c.values[k * c.steps + t] = residuals[t][k];
      c.seen[k * c.steps + t] = observed[t][k];
    }
  }
  for (std::size_t t = 0; t < std::min(c.steps, ts.size()); ++t)
    c.weekdays.push_back(static_cast<std::uint8_t>(weekday_class(ts[t])));
  return c;
}

// One-pass Pearson correlation from running sums. For x = 1, 2, 3 and y = 2, 4, 6 the centred sums
// are vx = 14 - 36 / 3 = 2 and vy = 56 - 144 / 3 = 8, and (28 - 72 / 3) / sqrt(16) = 1.
double column_correlation(LaneColumn x, LaneColumn y) {
  double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0, syy = 0.0;
  std::size_t count = 0;
  for (std::size_t t = 0; t < x.values.size(); ++t) {
    if (!x.seen[t] || !y.seen[t]) continue;
    const double a = x.values[t], b = y.values[t];
    ++count;
    sx += a;
    sy += b;
    sxy += a * b;
    sxx += a * a;
    syy += b * b;
  }
  if (count <= 2) return 0.0;
  const double n = static_cast<double>(count);
  const double vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
  // Written as negated comparisons so that a NaN variance also returns 0.
  if (!(vx > 1e-12) || !(vy > 1e-12)) return 0.0;
  return (sxy - sx * sy / n) / std::sqrt(vx * vy);
}

struct Inputs {
  const MarketPanelFrame& frame;
  const Columns& columns;
  std::uint64_t top_k;
  double correlation_floor;
  const std::vector<std::vector<float>>* embeddings;
  const Lookup& lookup;
};

void append(std::vector<std::size_t>& out, const auto& map, const auto& key) {
  if (auto it = map.find(key); it != map.end()) out.insert(out.end(), it->second.begin(), it->second.end());
}

double geographic_distance(const LaneCoordinates& a, const LaneCoordinates& c) {
  double sum = 0.0;
  for (std::size_t i = 0; i < 4; ++i) sum += (a[i] - c[i]) * (a[i] - c[i]);
  return std::sqrt(sum / 2.0);
}

// Over the shorter of the two rows; 0 when either is (nearly) zero.
double embedding_cosine(const std::vector<float>& a, const std::vector<float>& c) {
  const std::size_t n = std::min(a.size(), c.size());
  double dot = 0.0, na = 0.0, nc = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = a[i], y = c[i];
    dot += x * y;
    na += x * x;
    nc += y * y;
  }
  if (na <= 1e-12 || nc <= 1e-12) return 0.0;
  return dot / std::sqrt(na * nc);
}

std::vector<MarketRelationship> score_lane_candidates(std::size_t a, const Inputs& in) {
  const MarketPanelFrame& f = in.frame;
  const Lookup& lk = in.lookup;
  std::vector<std::size_t> candidates;
  append(candidates, lk.by_origin, f.origin_ids[a]);
  append(candidates, lk.by_destination, f.destination_ids[a]);
  // Reversed key: a lane from A to B looks up (B, A).
  append(candidates, lk.by_pair, std::pair{f.destination_ids[a], f.origin_ids[a]});
  // Index 0 is the smallest target, so lower_bound lands on a's first prior, and the run ends
  // where the source changes.
  for (auto it = lk.priors.lower_bound({a, 0}); it != lk.priors.end() && it->first.first == a; ++it)
    candidates.push_back(it->first.second);
  // A lane that shares both origin and destination is listed at least twice and would otherwise be
  // scored and returned twice.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());

  const auto* emb = in.embeddings;
  std::vector<LaneCandidate> kept;
  std::vector<double> correlations;  // of the kept candidates, for their weekday weights
  for (std::size_t c : candidates) {
    if (c == a) continue;
    const auto prior = lk.priors.find({a, c});
    // A disallowed prior vetoes the pair whatever else the two lanes share.
    if (prior != lk.priors.end() && !prior->second->allowed) continue;
    LaneCandidate cand{c, 0.0, {}};
    auto add = [&](Kind k, double v) {
      cand.kinds.push_back(k);
      cand.score += v;
    };
    if (f.origin_ids[a] == f.origin_ids[c]) add(Kind::shared_origin, 0.35);
    if (f.destination_ids[a] == f.destination_ids[c]) add(Kind::shared_destination, 0.35);
    if (f.origin_ids[a] == f.destination_ids[c] && f.destination_ids[a] == f.origin_ids[c])
      add(Kind::reverse_lane, 0.45);
    const double dist = geographic_distance(f.coordinates[a], f.coordinates[c]);
    // Nearness only adds to a lane already found by id or prior. It gives 0.2 at distance 0, 0.1
    // at 1 and nothing from 2 on.
    if (dist < 2.0) add(Kind::geographic, 0.2 / (dist + 1.0));
    const double r = column_correlation(in.columns.lane(a), in.columns.lane(c));
    if (r >= in.correlation_floor) add(Kind::residual_correlation, 0.5 * r);
    // A short list (a loaded or edited record) is never read past its end.
    if (emb && a < emb->size() && c < emb->size()) {
      const double s = embedding_cosine((*emb)[a], (*emb)[c]);
      if (s > 0.0) add(Kind::neural_kernel, 0.2 * s);
    }
    // The floor lets an allowed prior of zero or negative weight still count as evidence.
    if (prior != lk.priors.end()) add(Kind::expert, std::max(prior->second->weight, 0.01));
    // Under a negative correlation floor a negative r can pull the score to zero or below; such a
    // lane is dropped, as the shares need positive scores.
    if (!cand.kinds.empty() && cand.score > 0.0) {
      kept.push_back(std::move(cand));
      correlations.push_back(r);
    }
  }

  // Sorting indices rather than the candidates keeps kept and correlations aligned.
  std::vector<std::size_t> order(kept.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Highest score first, equal scores by lane id; lanes with the same id stay in index order
  // because the sort is stable and the candidates were ascending.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const double sx = kept[x].score, sy = kept[y].score;
    if (sx > sy) return true;
    if (sy > sx) return false;
    return f.lane_ids[kept[x].lane] < f.lane_ids[kept[y].lane];
  });
  if (order.size() > in.top_k) order.resize(static_cast<std::size_t>(in.top_k));
  // Summed after the cut to top_k, so the shares of the lanes that remain add up to 1: scores of
  // 0.7 and 0.35 give 0.7 / 1.05 = 0.667 and 0.333.
  double total = 0.0;
  for (std::size_t i : order) total += kept[i].score;
  const double denominator = std::max(total, 1e-12);

  std::vector<MarketRelationship> out;
  out.reserve(order.size());
  for (std::size_t i : order) {
    LaneCandidate& cand = kept[i];
    const double r = correlations[i];
    // Negative values become 0 as well, because the weekday weights need a base of at least 0.
    const double base = r > 0.0 ? r : 0.0;  // NaN counts as 0
    out.push_back(MarketRelationship{
        f.lane_ids[a], f.lane_ids[cand.lane], cand.score / denominator,
        weekday_comovement_weights(in.columns.lane(a), in.columns.lane(cand.lane), in.columns.weekdays, base),
        std::move(cand.kinds)});
  }
  return out;
}

}  // namespace

// Copies the two lanes into local columns so that the same column_correlation serves here and in
// the search; at() throws for a row too short for a or b.
double observed_pair_correlation(const ValueRows& residuals, const FlagRows& observed, std::size_t a,
                                 std::size_t b) {
  const std::size_t steps = std::min(residuals.size(), observed.size());
  std::vector<double> xs(steps), ys(steps);
  std::vector<std::uint8_t> xo(steps), yo(steps);
  for (std::size_t t = 0; t < steps; ++t) {
    xo[t] = observed[t].at(a);
    yo[t] = observed[t].at(b);
    xs[t] = residuals[t].at(a);
    ys[t] = residuals[t].at(b);
  }
  return column_correlation(LaneColumn{xs, xo}, LaneColumn{ys, yo});
}

GeoStResult<std::vector<std::vector<MarketRelationship>>> search_lane_relationships(
    const MarketPanelFrame& frame, const ValueRows& residuals, const FlagRows& observed, std::uint64_t top_k,
    double correlation_floor, const std::vector<std::vector<float>>* embeddings) {
  const std::size_t lanes = frame.n_lanes();
  std::map<std::string_view, std::size_t> lane_index;
  for (std::size_t k = 0; k < lanes; ++k) lane_index[frame.lane_ids[k]] = k;  // the last lane of an id wins
  Lookup lookup;
  for (std::size_t k = 0; k < lanes; ++k) {
    lookup.by_origin[frame.origin_ids[k]].push_back(k);
    lookup.by_destination[frame.destination_ids[k]].push_back(k);
    lookup.by_pair[{frame.origin_ids[k], frame.destination_ids[k]}].push_back(k);
  }
  // Priors are resolved in frame order, and the first one with an unknown lane ends the search
  // before any scoring.
  for (const auto& p : frame.expert_priors) {
    const auto source = lane_index.find(p.source_lane_id);
    if (source == lane_index.end()) return invalid_frame("unknown expert source");
    const auto target = lane_index.find(p.target_lane_id);
    if (target == lane_index.end()) return invalid_frame("unknown expert target");
    lookup.priors[{source->second, target->second}] = &p;  // a later prior replaces an earlier one
  }
  const Columns columns = lane_columns(residuals, observed, frame.timestamps, lanes);
  const Inputs in{frame, columns, top_k, correlation_floor, embeddings, lookup};
  return parallel::try_map<std::vector<MarketRelationship>, GeoStError>(
      lanes, [&](std::size_t a) -> GeoStResult<std::vector<MarketRelationship>> { return score_lane_candidates(a, in); });
}

}  // namespace venlora::geo_st
