// The JSON values of member details, keyed for the combination.
#include <algorithm>

#include "forecasting/ensemble/combine.hpp"
#include "forecasting/result_json.hpp"
#include "support/json/record.hpp"

namespace venlora::forecasting::ensemble {

// Turns each detail into JSON beside its series, timestamp and horizon, sorts the pairs by that
// key and loads them into a map.
CoreResult<std::map<EnsembleKey, json::Value>> index_details_by_key(const std::vector<ForecastPredictionDetail>& details) {
  std::vector<std::pair<EnsembleKey, json::Value>> entries;
  entries.reserve(details.size());
  for (const auto& d : details) entries.emplace_back(EnsembleKey{d.series_id, d.timestamp, d.horizon}, json::to_value(d));
  // Stability keeps equal keys in input order, which is what lets insert_or_assign leave the later
  // detail in the map.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::map<EnsembleKey, json::Value> out;
  for (auto& [key, value] : entries) out.insert_or_assign(out.end(), std::move(key), std::move(value));
  return out;
}

}  // namespace venlora::forecasting::ensemble
