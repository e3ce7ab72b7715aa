#include "core/metrics/rank_portfolio_json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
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
// Keys are written without escaping.
template <std::size_t N>
constexpr bool plain_keys(const std::array<std::string_view, N>& keys) {
  for (std::string_view key : keys)
    for (char c : key)
      if (!((c >= 'a' && c <= 'z') || c == '_')) return false;
  return true;
}
static_assert(plain_keys(kAssetKeys) && plain_keys(kDecisionKeys) && plain_keys(kPortfolioKeys) &&
              plain_keys(kHitRateKeys) && plain_keys(kSummaryKeys));
static_assert(std::ranges::is_sorted(kAssetKeys) && std::ranges::is_sorted(kDecisionKeys) &&
              std::ranges::is_sorted(kPortfolioKeys) && std::ranges::is_sorted(kHitRateKeys) &&
              std::ranges::is_sorted(kSummaryKeys));

// The texts are plain members of plain objects, so they are appended
// directly with the writer's number and string texts: the same bytes as the
// compact writer, without its per-value layout bookkeeping.
void put_key(std::string& out, std::string_view key, bool first) {
  out += first ? "{\"" : ",\"";
  out += key;
  out += "\":";
}

void put_f64(std::string& out, std::string_view key, double v, bool first = false) {
  put_key(out, key, first);
  json::format_f64(v, out);
}

void put_u64(std::string& out, std::string_view key, std::uint64_t v, bool first = false) {
  put_key(out, key, first);
  json::format_u64(v, out);
}

void put_text(std::string& out, std::string_view key, std::string_view v) {
  put_key(out, key, false);
  json::write_string(v, out);
}

// The texts of recently written numbers, by bit pattern. An asset's
// probabilities and score depend only on its two buckets, and returns are
// often rounded, so across a run of assets the same numbers recur; their text
// is copied instead of being formatted again. A hit needs the very same bits (so -0.0 never stands for
// 0.0): the bytes are those of the number's own text.
class NumberTexts {
 public:
  void append(std::string& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    Slot& slot = slots_[(bits * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
    if (slot.length == 0 || slot.bits != bits) {
      scratch_.clear();
      json::format_f64(v, scratch_);
      if (scratch_.size() > sizeof(slot.text)) {
        out += scratch_;
        return;
      }
      slot.bits = bits;
      slot.length = static_cast<std::uint8_t>(scratch_.size());
      std::memcpy(slot.text, scratch_.data(), scratch_.size());
    }
    out.append(slot.text, slot.length);
  }

 private:
  static constexpr unsigned kSlotBits = 8;
  struct Slot {
    std::uint64_t bits = 0;
    std::uint8_t length = 0;  // 0: empty
    char text[31];
  };
  std::array<Slot, std::size_t{1} << kSlotBits> slots_{};
  std::string scratch_;
};

void write_asset(std::string& out, const RankScoredAsset& a, NumberTexts& numbers) {
  const auto& k = kAssetKeys;
  put_key(out, k[0], true);
  numbers.append(out, a.actual_return);
  put_u64(out, k[1], a.observed_rank_bucket);
  put_u64(out, k[2], a.predicted_rank_bucket);
  put_key(out, k[3], false);
  numbers.append(out, a.predicted_return);
  put_key(out, k[4], false);
  out.push_back('[');
  for (std::size_t i = 0; i < a.rank_probabilities.size(); ++i) {
    if (i > 0) out.push_back(',');
    numbers.append(out, a.rank_probabilities[i]);
  }
  out.push_back(']');
  put_key(out, k[5], false);
  numbers.append(out, a.rps);
  put_text(out, k[6], a.series_id);
  out.push_back('}');
}

void write_decision(std::string& out, const PortfolioDecision& d) {
  const auto& k = kDecisionKeys;
  put_f64(out, k[0], d.actual_return, true);
  put_f64(out, k[1], d.predicted_return);
  put_text(out, k[2], d.series_id);
  put_text(out, k[3], portfolio_side_text(d.side));
  put_f64(out, k[4], d.weight);
  out.push_back('}');
}

void write_portfolio(std::string& out, const PortfolioSummary& s) {
  const auto& k = kPortfolioKeys;
  put_f64(out, k[0], s.gross_exposure, true);
  put_u64(out, k[1], s.long_count);
  put_f64(out, k[2], s.long_return);
  put_f64(out, k[3], s.net_exposure);
  put_f64(out, k[4], s.net_return);
  put_u64(out, k[5], s.short_count);
  put_f64(out, k[6], s.short_return);
  out.push_back('}');
}

void write_hit_rates(std::string& out, const RankHitRates& r) {
  const auto& k = kHitRateKeys;
  put_u64(out, k[0], r.asset_count, true);
  put_u64(out, k[1], r.directional_extreme_count);
  put_f64(out, k[2], r.directional_extreme_rate);
  put_f64(out, k[3], r.exact_bucket_rate);
  put_f64(out, k[4], r.within_one_bucket_rate);
  out.push_back('}');
}

// A generous guess of one asset's text: keys, two returns, the score, the
// identifier and 24 bytes per probability.
std::size_t asset_text_guess(const RankScoredAsset& a) {
  return 192 + a.series_id.size() + 24 * a.rank_probabilities.size();
}

// Assets per piece of text written in parallel. Fixed, so the pieces (and the
// text they concatenate to) never depend on the thread count.
constexpr std::size_t kAssetChunk = 1024;

void write_asset_run(std::string& out, std::span<const RankScoredAsset> assets) {
  auto numbers = std::make_unique<NumberTexts>();
  for (std::size_t i = 0; i < assets.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_asset(out, assets[i], *numbers);
  }
}

std::size_t text_guess(std::span<const RankScoredAsset> assets) {
  std::size_t guess = 0;
  for (const RankScoredAsset& a : assets) guess += asset_text_guess(a);
  return guess;
}

// Appends the array of the assets. On several threads the objects are
// written in pieces of kAssetChunk in parallel and joined in order; on one
// the run goes straight into the text. The bytes are the same either way.
// `tail` is room kept for what follows the array.
void append_assets(std::string& out, std::span<const RankScoredAsset> assets, std::size_t tail) {
  out.push_back('[');
  if (assets.size() <= kAssetChunk || parallel::current_concurrency() == 1) {
    out.reserve(out.size() + text_guess(assets) + 1 + tail);
    write_asset_run(out, assets);
  } else {
    const std::size_t chunks = (assets.size() + kAssetChunk - 1) / kAssetChunk;
    std::vector<std::string> pieces(chunks);
    parallel::parallel_for(0, chunks, [&](std::size_t c) {
      const auto run = assets.subspan(c * kAssetChunk, std::min(kAssetChunk, assets.size() - c * kAssetChunk));
      pieces[c].reserve(text_guess(run));
      write_asset_run(pieces[c], run);
    });
    std::size_t total = out.size() + chunks + 1 + tail;
    for (const std::string& p : pieces) total += p.size();
    out.reserve(total);
    for (std::size_t c = 0; c < chunks; ++c) {
      if (c > 0) out.push_back(',');
      out += pieces[c];
    }
  }
  out.push_back(']');
}

}  // namespace

std::string write_rank_scored_assets(std::span<const RankScoredAsset> assets) {
  std::string out;
  append_assets(out, assets, 0);
  return out;
}

std::string write_rank_portfolio_summary(const RankPortfolioSummary& s) {
  std::size_t tail = 1024;
  for (const PortfolioDecision& d : s.decisions) tail += 160 + d.series_id.size();
  std::string out;
  const auto& k = kSummaryKeys;
  put_u64(out, k[0], s.asset_count, true);
  put_key(out, k[1], false);
  append_assets(out, s.assets, tail);
  put_f64(out, k[2], s.portfolio.net_return);
  put_key(out, k[3], false);
  out.push_back('[');
  for (std::size_t i = 0; i < s.decisions.size(); ++i) {
    if (i > 0) out.push_back(',');
    write_decision(out, s.decisions[i]);
  }
  out.push_back(']');
  put_f64(out, k[4], s.mean_rps);
  put_key(out, k[5], false);
  write_portfolio(out, s.portfolio);
  put_key(out, k[6], false);
  write_hit_rates(out, s.rank_hit_rates);
  out.push_back('}');
  return out;
}

}  // namespace venlora::core::metrics
