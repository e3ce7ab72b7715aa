/*
 * Turns validation losses into expert weights that sum to one. compute_gating_weights takes the
 * scores of the narrowest scope that has any, sorts them best first, then lets the baseline gate
 * and the hard-winner gate, in that order, settle on a single expert. Failing that, it blends
 * inverse errors, normalises them and projects them into the bounds if both are set. It relies on
 * ranges checked beforehand by validation_score_table and validate_auto_forecast_gating_config.
 * The validation ensemble is a separate path that shares only the normaliser and the score order.
 */
#include "forecasting/gating/weights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <tuple>

#include "forecasting/gating/score_order.hpp"
#include "support/text.hpp"

namespace venlora::forecasting::gating {

namespace {

bool finite_non_negative(double v) { return std::isfinite(v) && v >= 0.0; }

// (r - c) / r floored at 0 for a positive reference; otherwise no gain for a
// challenger at or below zero and an infinitely bad one above.
double relative_gain(double challenger, double reference) {
  // A reference of 0.20 and a challenger of 0.15 give 0.25. Callers here pass the best score as
  // challenger, so a zero reference means a zero challenger and a gain of 0, which still meets a
  // threshold of 0.
  if (reference > 0.0) return std::max((reference - challenger) / reference, 0.0);
  return challenger <= 0.0 ? 0.0 : -std::numeric_limits<double>::infinity();
}

// The pointers refer into config.scores, so the config must outlive the result and its scores must
// not be changed meanwhile.
std::vector<const ValidationScore*> select_scores(const GatingConfig& config, const std::optional<std::string>& series,
                                                  std::optional<std::uint64_t> horizon) {
  std::vector<const ValidationScore*> out;
  auto take = [&](const std::optional<std::string>& s, std::optional<std::uint64_t> h) {
    // An absent series or horizon equals only another absent one, so scores of different scopes
    // are not mixed in one result.
    for (const auto& score : config.scores)
      if (score.metric == config.metric && score.series_id == s && score.horizon == h) out.push_back(&score);
    return !out.empty();
  };
  // The search widens from the exact scope to all series at this horizon, then this series over
  // all steps, then the overall scores. The first scope with a score for the metric wins, even if
  // it covers fewer experts than a wider one.
  if (take(series, horizon)) return out;
  if (series && take(std::nullopt, horizon)) return out;
  if (horizon && take(series, std::nullopt)) return out;
  take(std::nullopt, std::nullopt);
  return out;
}

WeightMap single(const std::string& name) { return WeightMap{{name, 1.0}}; }

CoreResult<WeightMap> bound_weights(WeightMap weights, double min_w, double max_w) {
  // Bounds can be met only if min * n <= 1 <= max * n, tested with a small slack for rounding.
  // Three experts capped at 0.3 reach 0.9 at most and are rejected.
  const double n = static_cast<double>(weights.size());
  if (min_w * n > 1.000000000001 || max_w * n < 0.999999999999)
    return invalid_input("gating weight bounds cannot satisfy the number of selected experts");
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  // These ends bracket the shift: at lo each weight clamps to max_w, so the sum is at least 1, and
  // at hi each clamps to min_w, so it is at most 1, up to the slack above. The sum never rises as
  // the shift grows, which makes halving valid.
  for (const auto& [name, w] : weights) {
    lo = std::min(lo, w - max_w);
    hi = std::max(hi, w - min_w);
  }
  // A common shift t with sum(clamp(w - t)) = 1, by a fixed number of halvings.
  for (int step = 0; step < 100; ++step) {
    // Weights {0.7, 0.2, 0.1} with bounds 0.1 and 0.5 settle at a shift of -0.1, giving {0.5, 0.3,
    // 0.2}.
    const double mid = (lo + hi) / 2.0;
    double s = -0.0;
    for (const auto& [name, w] : weights) s += std::clamp(w - mid, min_w, max_w);
    if (s > 1.0)
      lo = mid;
    else
      hi = mid;
  }
  const double t = (lo + hi) / 2.0;
  for (auto& [name, w] : weights) w = std::clamp(w - t, min_w, max_w);

  double total = -0.0;
  for (const auto& [name, w] : weights) total += w;
  // Clamping at a rounded shift can leave the sum slightly off 1. The remainder is handed out in
  // name order, and each weight takes no more than its distance to the bound, so the bounds still
  // hold.
  double r = 1.0 - total;
  if (r > 0.0) {
    for (auto& [name, w] : weights) {
      const double d = std::min(r, max_w - w);
      w += d;
      r -= d;
      if (r <= 1e-15) break;
    }
  } else if (r < 0.0) {
    for (auto& [name, w] : weights) {
      const double d = std::min(-r, w - min_w);
      w -= d;
      r += d;
      if (r >= -1e-15) break;
    }
  }
  if (std::fabs(r) > 1e-12)
    return invalid_input("gating bounded weights could not be projected onto the probability simplex");
  return weights;
}

}  // namespace

CoreResult<std::vector<ValidationScore>> validation_score_table(std::vector<ValidationScore> scores) {
  if (scores.empty()) return invalid_input("validation score table requires at least one score");
  using Key = std::tuple<std::optional<std::uint64_t>, std::string_view, std::optional<std::string_view>, std::string_view>;
  // The keys view strings owned by scores, so the vector must stay unmodified while the set is in
  // use.
  std::set<Key> seen;
  for (const auto& s : scores) {
    if (text::is_blank(s.expert)) return invalid_input("validation score experts must be non-empty");
    if (text::is_blank(s.metric)) return invalid_input("validation score metrics must be non-empty");
    if (!finite_non_negative(s.value)) return invalid_input("validation scores must be finite and non-negative");
    if (s.horizon && *s.horizon == 0) return invalid_input("validation score horizons must be positive");
    std::optional<std::string_view> series;
    // An absent series remains a key of its own, distinct from any given id, the empty string
    // included.
    if (s.series_id) series = *s.series_id;
    if (!seen.emplace(s.horizon, s.expert, series, s.metric).second)
      return invalid_input("duplicate validation score entry");
  }
  return scores;
}

// Only the settings are checked here; the scores are moved in as given.
CoreResult<GatingConfig> validate_auto_forecast_gating_config(std::string metric, std::vector<ValidationScore> scores,
                                                              std::optional<std::uint64_t> top_k,
                                                              std::optional<double> hard_winner_relative_gain,
                                                              std::optional<std::pair<double, double>> weight_bounds,
                                                              std::optional<double> baseline_displacement_gain,
                                                              std::optional<std::string> baseline, double error_floor) {
  if (text::is_blank(metric)) return invalid_input("gating metric must be non-empty");
  if (!std::isfinite(error_floor) || error_floor <= 0.0)
    return invalid_input("gating error_floor must be finite and positive");
  if (top_k && *top_k == 0) return invalid_input("gating top_k must be positive when provided");
  if (hard_winner_relative_gain) VL_TRY(check_unit_interval(*hard_winner_relative_gain, "hard_winner_relative_gain"));
  if (weight_bounds) {
    const auto [lo, hi] = *weight_bounds;
    // Equal bounds are accepted, but they fix the number of experts: 0.25 for both fits only a
    // blend of four.
    if (!std::isfinite(lo) || hi > 1.0 || lo > hi || lo < 0.0 || !std::isfinite(hi) || !(hi > 0.0))
      return invalid_input("gating weight bounds must satisfy 0 <= min <= max <= 1");
  }
  if (baseline && text::is_blank(*baseline)) return invalid_input("gating baseline must be non-empty");
  if (baseline_displacement_gain) {
    VL_TRY(check_unit_interval(*baseline_displacement_gain, "baseline_displacement_gain"));
    // The reverse is accepted: a baseline without a gain passes, and compute_gating_weights then
    // skips the baseline gate.
    if (!baseline) return invalid_input("baseline_displacement_gain requires a baseline");
  }
  GatingConfig config;
  config.metric = std::move(metric);
  config.scores = std::move(scores);
  config.top_k = top_k;
  config.hard_winner_relative_gain = hard_winner_relative_gain;
  // Both bounds are set together or both stay absent.
  if (weight_bounds) {
    config.min_weight = weight_bounds->first;
    config.max_weight = weight_bounds->second;
  }
  config.baseline = std::move(baseline);
  config.baseline_displacement_gain = baseline_displacement_gain;
  config.error_floor = error_floor;
  return config;
}

CoreResult<WeightMap> normalize_gating_weights(WeightMap weights) {
  if (weights.empty()) return invalid_input("gating produced no positive expert weights");
  for (const auto& [name, w] : weights)
    if (text::is_blank(name) || !finite_non_negative(w))
      return invalid_input("gating weights must have non-empty expert names and finite non-negative values");
  // Dividing by the largest weight first keeps the sum between 1 and the number of weights, so
  // large inputs such as two of 1e308 do not overflow. For {2, 6} the ratios 1/3 and 1 sum to 4/3
  // and give {0.25, 0.75}.
  double max = -std::numeric_limits<double>::infinity();
  for (const auto& [name, w] : weights) max = std::max(max, w);
  if (max <= 0.0) return invalid_input("gating produced no positive expert weights");
  double sum = -0.0;
  for (const auto& [name, w] : weights) sum += w / max;
  if (!std::isfinite(sum) || !(sum > 0.0)) return invalid_input("gating weights could not be normalized");
  for (auto& [name, w] : weights) w = (w / max) / sum;
  return weights;
}

CoreResult<WeightMap> validation_ensemble_weights(const ScoreMap& candidate_scores) {
  if (candidate_scores.empty()) return invalid_input("validation ensemble requires at least one candidate score");
  for (const auto& [name, score] : candidate_scores) {
    if (text::is_blank(name)) return invalid_input("validation ensemble candidate names must be non-empty");
    if (!finite_non_negative(score))
      return invalid_input("validation ensemble score for '" + name + "' must be finite and non-negative");
  }
  // The name pointers refer to keys of candidate_scores, which stays unchanged during the call.
  std::vector<std::pair<const std::string*, double>> ranked;
  ranked.reserve(candidate_scores.size());
  for (const auto& [name, score] : candidate_scores) ranked.emplace_back(&name, score);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return scored_before(a.second, *a.first, b.second, *b.first); });
  if (ranked.size() > 4) ranked.resize(4);

  const double b = ranked.front().second;
  WeightMap out;
  // A zero best score would make the ratio below 0/0. The zero scores among the kept candidates
  // share the weight equally instead and the others get none: {0, 0, 0.2} gives two weights of
  // 0.5.
  if (b == 0.0) {
    std::size_t z = 0;
    while (z < ranked.size() && ranked[z].second == 0.0) ++z;
    for (std::size_t i = 0; i < z; ++i) out.emplace(*ranked[i].first, 1.0 / static_cast<double>(z));
    return out;
  }
  for (const auto& [name, score] : ranked) {
    // The ratio lies between 0 and 1, so its square cannot overflow as an inverse square of a tiny
    // score could. Scores 0.1 and 0.2 give 1 and 0.25, normalised to 0.8 and 0.2.
    const double q = b / score;
    out.emplace(*name, q * q);
  }
  return normalize_gating_weights(std::move(out));
}

CoreResult<WeightMap> compute_gating_weights(const GatingConfig& config, const std::optional<std::string>& series_id,
                                             std::optional<std::uint64_t> horizon) {
  auto selected = select_scores(config, series_id, horizon);
  if (selected.empty()) return invalid_input("no validation scores found for gating metric '" + config.metric + "'");
  std::stable_sort(selected.begin(), selected.end(), [](const ValidationScore* a, const ValidationScore* b) {
    return scored_before(a->value, a->expert, b->value, b->expert);
  });
  const ValidationScore& best = *selected.front();

  if (config.baseline && config.baseline_displacement_gain) {
    // The baseline must have a score in the chosen scope; one in a wider scope does not count.
    const auto it = std::find_if(selected.begin(), selected.end(),
                                 [&](const ValidationScore* s) { return s->expert == *config.baseline; });
    if (it == selected.end())
      return invalid_input("gating baseline '" + *config.baseline + "' has no validation score for metric '" +
                           config.metric + "'");
    if (best.expert == *config.baseline) return single(*config.baseline);
    // With a baseline at 0.50 and the best at 0.47 the gain is 0.06, so a required gain of 0.10
    // keeps the baseline alone. Passing this gate does not pick the best expert; the steps below
    // still decide.
    if (relative_gain(best.value, (*it)->value) < *config.baseline_displacement_gain) return single(*config.baseline);
  }

  if (config.hard_winner_relative_gain) {
    if (selected.size() == 1) return single(best.expert);
    // The list is sorted, so the second entry is the runner-up. A best of 0.30 against 0.40 gains
    // 0.25 and wins alone at any threshold up to that.
    if (relative_gain(best.value, selected[1]->value) >= *config.hard_winner_relative_gain) return single(best.expert);
  }

  const std::size_t keep = config.top_k ? std::min<std::uint64_t>(selected.size(), *config.top_k) : selected.size();
  WeightMap raw;
  for (std::size_t i = 0; i < keep; ++i)
    raw.emplace(selected[i]->expert, 1.0 / std::max(selected[i]->value, config.error_floor));
  auto weights = VL_TRY(normalize_gating_weights(std::move(raw)));
  if (!config.min_weight || !config.max_weight) return weights;
  // The bounds must suit the experts kept after top_k, not the full list, so a minimum of 0.1
  // fails with eleven of them.
  return bound_weights(std::move(weights), *config.min_weight, *config.max_weight);
}

}  // namespace venlora::forecasting::gating
