#include "core/metrics/rank_portfolio_json.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "support/json/write.hpp"
#include "support/parallel.hpp"

namespace venlora::core::metrics {

namespace {

// The members of each object, in the byte order in which a generic value
// keeps them; the writers below emit them in this order, by index.
constexpr std::array<std::string_view, 7> kAssetKeys{"actual_return",     "observed_rank_bucket",
                                                     "predicted_rank_bucket", "predicted_return",
                                                     "rank_probabilities", "rps",
                                                     "series_id"};
constexpr std::array<std::string_view, 5> kDecisionKeys{"actual_return", "predicted_return", "series_id", "side",
                                                        "weight"};
constexpr std::array<std::string_view, 7> kPortfolioKeys{"gross_exposure", "long_count",   "long_return",
                                                         "net_exposure",   "net_return",   "short_count",
                                                         "short_return"};
constexpr std::array<std::string_view, 5> kHitRateKeys{"asset_count", "directional_extreme_count",
                                                       "directional_extreme_rate", "exact_bucket_rate",
                                                       "within_one_bucket_rate"};
constexpr std::array<std::string_view, 7> kSummaryKeys{"asset_count", "assets",    "decision_return", "decisions",
                                                       "mean_rps",    "portfolio", "rank_hit_rates"};
static_assert(std::ranges::is_sorted(kAssetKeys) && std::ranges::is_sorted(kDecisionKeys) &&
              std::ranges::is_sorted(kPortfolioKeys) && std::ranges::is_sorted(kHitRateKeys) &&
              std::ranges::is_sorted(kSummaryKeys));

void write_asset(json::Writer& w, const RankScoredAsset& a) {
  const auto& k = kAssetKeys;
  w.begin_object();
  w.field_f64(k[0], a.actual_return);
  w.field_u64(k[1], a.observed_rank_bucket);
  w.field_u64(k[2], a.predicted_rank_bucket);
  w.field_f64(k[3], a.predicted_return);
  w.key(k[4]);
  w.f64_array(a.rank_probabilities);
  w.field_f64(k[5], a.rps);
  w.field_string(k[6], a.series_id);
  w.end_object();
}

// A generous guess of one asset's text: keys, two returns, the score, the
// identifier and 24 bytes per probability.
std::size_t asset_text_guess(const RankScoredAsset& a) { return 192 + a.series_id.size() + 24 * a.rank_probabilities.size(); }

// Assets per piece of text written in parallel. Fixed, so the pieces (and the
// text they concatenate to) never depend on the thread count.
constexpr std::size_t kAssetChunk = 1024;

// The objects of the assets, comma-separated, in pieces of kAssetChunk
// written in parallel.
std::vector<std::string> asset_pieces(std::span<const RankScoredAsset> assets) {
  const std::size_t chunks = (assets.size() + kAssetChunk - 1) / kAssetChunk;
  std::vector<std::string> pieces(chunks);
  parallel::parallel_for(0, chunks, [&](std::size_t c) {
    const std::size_t lo = c * kAssetChunk, hi = std::min(assets.size(), lo + kAssetChunk);
    std::string& text = pieces[c];
    std::size_t guess = 0;
    for (std::size_t i = lo; i < hi; ++i) guess += asset_text_guess(assets[i]);
    text.reserve(guess);
    json::Writer w(text, json::Layout::compact);
    for (std::size_t i = lo; i < hi; ++i) {
      if (i > lo) text.push_back(',');
      write_asset(w, assets[i]);
    }
  });
  return pieces;
}

std::size_t array_text_size(const std::vector<std::string>& pieces) {
  std::size_t total = 2 + pieces.size();
  for (const std::string& p : pieces) total += p.size();
  return total;
}

// Appends the array of the pieces, joined in order.
void append_array(std::string& out, const std::vector<std::string>& pieces) {
  out.push_back('[');
  for (std::size_t c = 0; c < pieces.size(); ++c) {
    if (c > 0) out.push_back(',');
    out += pieces[c];
  }
  out.push_back(']');
}

void write_decision(json::Writer& w, const PortfolioDecision& d) {
  const auto& k = kDecisionKeys;
  w.begin_object();
  w.field_f64(k[0], d.actual_return);
  w.field_f64(k[1], d.predicted_return);
  w.field_string(k[2], d.series_id);
  w.field_string(k[3], portfolio_side_text(d.side));
  w.field_f64(k[4], d.weight);
  w.end_object();
}

void write_portfolio(json::Writer& w, const PortfolioSummary& s) {
  const auto& k = kPortfolioKeys;
  w.begin_object();
  w.field_f64(k[0], s.gross_exposure);
  w.field_u64(k[1], s.long_count);
  w.field_f64(k[2], s.long_return);
  w.field_f64(k[3], s.net_exposure);
  w.field_f64(k[4], s.net_return);
  w.field_u64(k[5], s.short_count);
  w.field_f64(k[6], s.short_return);
  w.end_object();
}

void write_hit_rates(json::Writer& w, const RankHitRates& r) {
  const auto& k = kHitRateKeys;
  w.begin_object();
  w.field_u64(k[0], r.asset_count);
  w.field_u64(k[1], r.directional_extreme_count);
  w.field_f64(k[2], r.directional_extreme_rate);
  w.field_f64(k[3], r.exact_bucket_rate);
  w.field_f64(k[4], r.within_one_bucket_rate);
  w.end_object();
}

}  // namespace

std::string write_rank_scored_assets(std::span<const RankScoredAsset> assets) {
  const auto pieces = asset_pieces(assets);
  std::string out;
  out.reserve(array_text_size(pieces));
  append_array(out, pieces);
  return out;
}

std::string write_rank_portfolio_summary(const RankPortfolioSummary& s) {
  const auto pieces = asset_pieces(s.assets);
  std::size_t guess = array_text_size(pieces) + 1024;
  for (const PortfolioDecision& d : s.decisions) guess += 160 + d.series_id.size();
  std::string out;
  out.reserve(guess);
  json::Writer w(out, json::Layout::compact);
  const auto& k = kSummaryKeys;
  w.begin_object();
  w.field_u64(k[0], s.asset_count);
  w.key(k[1]);
  // The array goes straight into the writer's text: an empty raw value takes
  // the member's place, the pieces follow it.
  w.raw("");
  append_array(out, pieces);
  w.field_f64(k[2], s.portfolio.net_return);
  w.key(k[3]);
  w.begin_array();
  for (const PortfolioDecision& d : s.decisions) write_decision(w, d);
  w.end_array();
  w.field_f64(k[4], s.mean_rps);
  w.key(k[5]);
  write_portfolio(w, s.portfolio);
  w.key(k[6]);
  write_hit_rates(w, s.rank_hit_rates);
  w.end_object();
  return out;
}

}  // namespace venlora::core::metrics
