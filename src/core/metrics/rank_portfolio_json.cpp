#include "core/metrics/rank_portfolio_json.hpp"

#include "support/json/write.hpp"

namespace venlora::core::metrics {

namespace {

json::Value f64_array(const std::vector<double>& values) {
  json::Array out;
  out.reserve(values.size());
  for (double v : values) out.emplace_back(v);
  return json::Value(std::move(out));
}

}  // namespace

json::Value scored_asset_row_json(RankScoredAsset&& asset) {
  json::Value row = json::Value::object();
  row.set("series_id", json::Value(std::move(asset.series_id)));
  row.set("actual_return", asset.actual_return);
  row.set("predicted_return", asset.predicted_return);
  row.set("observed_rank_bucket", asset.observed_rank_bucket);
  row.set("predicted_rank_bucket", asset.predicted_rank_bucket);
  row.set("rank_probabilities", f64_array(asset.rank_probabilities));
  row.set("rps", asset.rps);
  return row;
}

json::Value portfolio_decision_row_json(PortfolioDecision&& decision) {
  json::Value row = json::Value::object();
  row.set("series_id", json::Value(std::move(decision.series_id)));
  row.set("side", portfolio_side_text(decision.side));
  row.set("weight", decision.weight);
  row.set("actual_return", decision.actual_return);
  row.set("predicted_return", decision.predicted_return);
  return row;
}

json::Value portfolio_summary_json(const PortfolioSummary& s) {
  json::Value out = json::Value::object();
  out.set("long_count", s.long_count);
  out.set("short_count", s.short_count);
  out.set("gross_exposure", s.gross_exposure);
  out.set("net_exposure", s.net_exposure);
  out.set("long_return", s.long_return);
  out.set("short_return", s.short_return);
  out.set("net_return", s.net_return);
  return out;
}

json::Value rank_hit_rates_json(const RankHitRates& r) {
  json::Value out = json::Value::object();
  out.set("asset_count", r.asset_count);
  out.set("exact_bucket_rate", r.exact_bucket_rate);
  out.set("within_one_bucket_rate", r.within_one_bucket_rate);
  out.set("directional_extreme_count", r.directional_extreme_count);
  out.set("directional_extreme_rate", r.directional_extreme_rate);
  return out;
}

namespace {

json::Value scored_assets_json(std::vector<RankScoredAsset>&& assets) {
  json::Array rows;
  rows.reserve(assets.size());
  for (RankScoredAsset& a : assets) rows.push_back(scored_asset_row_json(std::move(a)));
  return json::Value(std::move(rows));
}

}  // namespace

std::string write_rank_scored_assets(std::vector<RankScoredAsset>&& assets) {
  return json::write_compact(scored_assets_json(std::move(assets)));
}

std::string write_rank_portfolio_summary(RankPortfolioSummary&& summary) {
  json::Array decisions;
  decisions.reserve(summary.decisions.size());
  for (PortfolioDecision& d : summary.decisions) decisions.push_back(portfolio_decision_row_json(std::move(d)));
  json::Value out = json::Value::object();
  out.set("assets", scored_assets_json(std::move(summary.assets)));
  out.set("decisions", json::Value(std::move(decisions)));
  out.set("mean_rps", summary.mean_rps);
  out.set("asset_count", summary.asset_count);
  out.set("portfolio", portfolio_summary_json(summary.portfolio));
  out.set("decision_return", summary.portfolio.net_return);
  out.set("rank_hit_rates", rank_hit_rates_json(summary.rank_hit_rates));
  return json::write_compact(out);
}

}  // namespace venlora::core::metrics
