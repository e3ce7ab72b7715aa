/*
 * Judges one cross-section of assets two ways and joins the results in a summary and a single
 * loss. The scoring path buckets actual and predicted returns separately, then gives each row
 * calibrated probabilities and a score; the portfolio path orders the rows by prediction and takes
 * both ends. portfolio_summary then adds up the weighted returns of those positions.
 * rank_portfolio_summary runs scoring first, so a bad row is reported with the rank-scored text,
 * and rank_portfolio_decision_loss reduces the summary to one number. Nothing is kept between
 * calls.
 */
#include "core/metrics/rank_portfolio.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/loss/loss.hpp"
#include "core/metrics/rank_calibration.hpp"
#include "support/datetime.hpp"

namespace venlora::core::metrics {

namespace {

// Error texts for one caller of validate_rows, so that both paths share the checks yet name their
// own stage. The pointers refer to string literals and need no owner.
struct RowMessages {
  const char* blank_id;
  const char* returns;
};

constexpr RowMessages kScoredMessages{"rank portfolio rank-scored asset ids must be non-empty",
                                      "rank portfolio rank-scored asset returns must be finite"};
constexpr RowMessages kPortfolioMessages{"rank portfolio portfolio asset ids must be non-empty",
                                         "rank portfolio portfolio asset returns must be finite"};

// Blank when nothing but Unicode white space is left; an identifier that
// starts with a printable ASCII character is not, without decoding it.
bool blank_id(const std::string& id) {
  if (!id.empty()) {
    const auto c = static_cast<unsigned char>(id.front());
    if (c > 0x20 && c < 0x7F) return false;
  }
  // Reached by an empty identifier and by one starting with a space, a control character or a
  // non-ASCII byte. Only the test uses the trimmed text: " A" passes and is stored with its space.
  return datetime::trim_unicode_whitespace(id).empty();
}

// Row by row: the identifier, then both returns.
CoreResult<void> validate_rows(std::span<const RankAssetRow> rows, const RowMessages& messages) {
  for (const RankAssetRow& row : rows) {
    if (blank_id(row.series_id)) return invalid_input(messages.blank_id);
    if (!std::isfinite(row.actual_return) || !std::isfinite(row.predicted_return))
      return invalid_input(messages.returns);
  }
  return {};
}

}  // namespace

// Any value other than Long reads as "short". The JSON writer puts this text in a decision's side
// member.
std::string_view portfolio_side_text(PortfolioSide side) { return side == PortfolioSide::Long ? "long" : "short"; }

CoreResult<RankScoredAsset> rank_scored_asset_record(const RankAssetRow& row, std::uint64_t observed_bucket,
                                                     std::uint64_t predicted_bucket, std::uint64_t bucket_count,
                                                     std::span<const std::vector<double>> calibration_probabilities,
                                                     double shrinkage) {
  auto probabilities = VL_TRY(
      calibrated_rank_bucket_probabilities(predicted_bucket, bucket_count, calibration_probabilities, shrinkage));
  auto rps = ranked_probability_score(probabilities, observed_bucket);
  // The score's error is wrapped by invalid_input here instead of being passed on by VL_TRY.
  if (!rps) return invalid_input(std::move(rps.error()));
  // The values are matched to the members of RankScoredAsset by position, so reordering the struct
  // means reordering this list. The probabilities can be moved because the score has already been
  // computed from them.
  return RankScoredAsset{row.series_id,     row.actual_return,        row.predicted_return, observed_bucket,
                         predicted_bucket, std::move(probabilities), *rps};
}

CoreResult<std::vector<RankScoredAsset>> rank_scored_assets(
    std::span<const RankAssetRow> rows, std::uint64_t bucket_count,
    std::span<const std::vector<double>> calibration_probabilities, double shrinkage) {
  std::vector<RankScoredAsset> out;
  // No rows is a valid input with an empty result, whatever the bucket count. Returning here also
  // keeps the division by rows.size() below away from zero.
  if (rows.empty()) return out;
  VL_CHECK(validate_rows(rows, kScoredMessages));
  std::vector<double> actual(rows.size()), predicted(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    actual[i] = rows[i].actual_return;
    predicted[i] = rows[i].predicted_return;
  }
  // Each column of returns is bucketed on its own, and both results are read by row index below,
  // so element i must stay with rows[i].
  const auto observed = VL_TRY(rank_buckets(actual, bucket_count));
  const auto predicted_buckets = VL_TRY(rank_buckets(predicted, bucket_count));
  // Dividing the limit avoids a product that could wrap around. With 1000 assets the quotient is
  // 268435, so 268435 buckets pass and 268436 are refused.
  if (bucket_count > kMaxRankProbabilityCells / rows.size())
    return invalid_input(fmt::format(
        "rank portfolio probabilities of {} assets by {} buckets exceed the supported maximum of {} values",
        rows.size(), bucket_count, kMaxRankProbabilityCells));
  out.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    out.push_back(VL_TRY(rank_scored_asset_record(rows[i], observed[i], predicted_buckets[i], bucket_count,
                                                  calibration_probabilities, shrinkage)));
  return out;
}

CoreResult<std::vector<PortfolioDecision>> extreme_portfolio_decisions(std::span<const RankAssetRow> rows) {
  std::vector<PortfolioDecision> out;
  if (rows.empty()) return out;
  VL_CHECK(validate_rows(rows, kPortfolioMessages));
  // The stable order by prediction then identifier, made a strict total order
  // by the position; only its first and last k entries are needed, so each
  // end is selected and then sorted.
  struct Entry {
    std::uint64_t key;
    std::size_t position;
  };
  const std::size_t n = rows.size();
  std::vector<Entry> order(n);
  // The position leads back to the row, so sorting moves small entries and leaves the rows and
  // their strings in place.
  for (std::size_t i = 0; i < n; ++i) order[i] = {total_order_key(rows[i].predicted_return), i};
  auto before = [&](const Entry& a, const Entry& b) {
    if (a.key != b.key) return a.key < b.key;
    // Byte order: char_traits<char> compares as unsigned char.
    const int c = rows[a.position].series_id.compare(rows[b.position].series_id);
    return c != 0 ? c < 0 : a.position < b.position;
  };
  // The fifth is rounded down but never to zero: 12 rows give k = 2, and 4 rows give k = 1.
  const std::size_t k = std::max<std::size_t>(n / 5, 1);
  // Holds only for one or two rows. A single row would put low after high, an invalid range for
  // the second selection. That row then fills both sides, with weights 0.5 and -0.5.
  if (2 * k >= n) {
    std::sort(order.begin(), order.end(), before);
  } else {
    const auto low = order.begin() + static_cast<std::ptrdiff_t>(k);
    const auto high = order.end() - static_cast<std::ptrdiff_t>(k);
    std::nth_element(order.begin(), low, order.end(), before);
    // The first selection left the k lowest entries before low, so this one searches only the rest
    // and leaves the k highest from high onwards. The middle stays unsorted and must not be read
    // as ranked.
    std::nth_element(low, high, order.end(), before);
    std::sort(order.begin(), low, before);
    std::sort(high, order.end(), before);
  }
  // Decisions list longs before shorts, each side by identifier bytes; the
  // stable sorts keep a side's own order (highest prediction first for the
  // longs, lowest first for the shorts) among equal identifiers.
  auto row_at = [&](std::size_t slot) -> const RankAssetRow& { return rows[order[slot].position]; };
  auto by_id = [&](std::size_t a, std::size_t b) { return row_at(a).series_id < row_at(b).series_id; };
  std::vector<std::size_t> longs(k), shorts(k);
  for (std::size_t i = 0; i < k; ++i) {
    // Slots count from the lowest prediction, so longs are filled from the top down. For n = 12
    // and k = 2, longs start as 11, 10 and shorts as 0, 1.
    longs[i] = n - 1 - i;
    shorts[i] = i;
  }
  std::stable_sort(longs.begin(), longs.end(), by_id);
  std::stable_sort(shorts.begin(), shorts.end(), by_id);
  // Each side shares 0.5 equally: k = 2 gives 0.25 per long and -0.25 per short. Gross exposure is
  // therefore 1 and net exposure 0, up to rounding.
  const double weight = 0.5 / static_cast<double>(k);
  out.reserve(2 * k);
  auto emit = [&](const std::vector<std::size_t>& slots, PortfolioSide side, double w) {
    for (std::size_t slot : slots) {
      const RankAssetRow& row = row_at(slot);
      out.push_back({row.series_id, side, w, row.actual_return, row.predicted_return});
    }
  };
  emit(longs, PortfolioSide::Long, weight);
  emit(shorts, PortfolioSide::Short, -weight);
  return out;
}

// Adds up positions from any source, without requiring that the weights balance or that a weight's
// sign fits its side. No positions leave every total at zero.
CoreResult<PortfolioSummary> portfolio_summary(std::span<const PortfolioPosition> positions) {
  PortfolioSummary s;
  for (const PortfolioPosition& p : positions) {
    if (!std::isfinite(p.weight) || !std::isfinite(p.actual_return) || !std::isfinite(p.predicted_return))
      return invalid_input("rank portfolio decision weights and returns must be finite");
    // The weight carries the sign: a short of -0.25 on an asset that returned -0.10 contributes
    // +0.025. Both side returns are thus already signed, and the net return is their sum, not
    // their difference.
    const double contribution = p.actual_return * p.weight;
    if (p.side == PortfolioSide::Long) {
      ++s.long_count;
      s.long_return += contribution;
    } else {
      ++s.short_count;
      s.short_return += contribution;
    }
    s.gross_exposure += std::fabs(p.weight);
    s.net_exposure += p.weight;
  }
  s.net_return = s.short_return + s.long_return;
  return s;
}

CoreResult<RankPortfolioSummary> rank_portfolio_summary(std::span<const RankAssetRow> rows,
                                                        std::uint64_t bucket_count,
                                                        std::span<const std::vector<double>> calibration_probabilities,
                                                        double shrinkage) {
  RankPortfolioSummary out;
  out.assets = VL_TRY(rank_scored_assets(rows, bucket_count, calibration_probabilities, shrinkage));
  if (out.assets.empty()) {
    // The mean of no scores is undefined. NaN marks that case, where zero would read as a real
    // score.
    out.mean_rps = std::numeric_limits<double>::quiet_NaN();
  } else {
    double sum = 0.0;
    for (const RankScoredAsset& a : out.assets) sum += a.rps;
    out.mean_rps = sum / static_cast<double>(out.assets.size());
  }
  out.decisions = VL_TRY(extreme_portfolio_decisions(rows));
  // portfolio_summary takes positions without identifiers, so the decisions are copied down to the
  // fields it needs.
  std::vector<PortfolioPosition> positions;
  positions.reserve(out.decisions.size());
  for (const PortfolioDecision& d : out.decisions)
    positions.push_back({d.side, d.weight, d.actual_return, d.predicted_return});
  out.portfolio = VL_TRY(portfolio_summary(positions));
  std::vector<RankBucketPair> pairs;
  pairs.reserve(out.assets.size());
  for (const RankScoredAsset& a : out.assets) pairs.push_back({a.observed_rank_bucket, a.predicted_rank_bucket});
  out.rank_hit_rates = VL_TRY(rank_hit_rates(pairs, bucket_count));
  out.asset_count = rows.size();
  return out;
}

CoreResult<double> rank_portfolio_decision_loss(std::span<const RankAssetRow> rows, std::uint64_t bucket_count,
                                                std::span<const std::vector<double>> calibration_probabilities,
                                                double shrinkage, double rps_tiebreak_weight) {
  if (!std::isfinite(rps_tiebreak_weight) || rps_tiebreak_weight < 0.0)
    return invalid_input("rank portfolio RPS tie-break weight must be finite and non-negative");
  const auto summary = VL_TRY(rank_portfolio_summary(rows, bucket_count, calibration_probabilities, shrinkage));
  if (!std::isfinite(summary.portfolio.net_return))
    return invalid_input("rank portfolio investment decision return must be finite");
  // Refuses the NaN mean that no rows would give. The test applies even when the tie-break weight
  // is zero.
  if (!std::isfinite(summary.mean_rps)) return invalid_input("rank portfolio rank probability score must be finite");
  // The return is subtracted so that a larger gain lowers the loss. With weight 0.1, mean score
  // 0.2 and net return 0.03 the loss is 0.02 - 0.03 = -0.01.
  return rps_tiebreak_weight * summary.mean_rps - summary.portfolio.net_return;
}

}  // namespace venlora::core::metrics
